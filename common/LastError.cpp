#include "common/LastError.h"

#include <cerrno>
#include <cstring>

namespace {
thread_local int tLastError = 0;
}

int GetLastError() { return tLastError; }

void SetLastError(int errorCode) { tLastError = errorCode; }

bool FailWithErrno() {
  tLastError = errno;
  return false;
}

bool FailKeepingLastError(int errorCode) {
  if (tLastError == 0) tLastError = errorCode;
  return false;
}

QString SysErrorMessage(int errorCode) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(errorCode, buf, sizeof buf);
  return QString::fromLocal8Bit(text);
}
