#pragma once
// Operating-system error texts.

#include <QString>

// "Win32 error code %d message "%s" occured" with the code and the system's text for it.
QString GetOSErrorText(int errorCode);
// GetOSErrorText of the thread's last error.
QString GetLastErrorText();
