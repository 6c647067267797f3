#pragma once
// Operating-system error texts and result-code checks.

#include <QString>
#include <cstdint>

#include "common/Exceptions.h"

// "Win32 error code %d message "%s" occured" with the code and the system's text for it.
QString GetOSErrorText(int errorCode);
// GetOSErrorText of the thread's last error.
QString GetLastErrorText();

// A failed OLE result code that came with no operating-system error: "OLE error %.8x".
class EOleSysError : public Exception {
 public:
  explicit EOleSysError(int32_t errorCode);
  int32_t ErrorCode() const { return FErrorCode; }
  QString ClassName() const override { return QStringLiteral("EOleSysError"); }

 private:
  int32_t FErrorCode;
};

// Passes a non-negative result code. A negative one raises ELastWin32Error when the thread has a
// last error (common/LastError.h), EOleSysError with the code otherwise.
void Win32OleCheck(int32_t code);
