#pragma once
// The thread's last operating-system error: file operations that report failure by returning false
// leave an errno value here for the caller to read and turn into text.

#include <QString>

int GetLastError();
void SetLastError(int errorCode);
// Stores errno as the last error and returns false, for "return false with the OS error" paths.
bool FailWithErrno();
// Keeps the last error a failing call left, or stores errorCode when there is none (0), and
// returns false: for failures found by the caller after calls that may or may not set one.
bool FailKeepingLastError(int errorCode);
// The system's text for an errno value.
QString SysErrorMessage(int errorCode);
