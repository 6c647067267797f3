#include "common/WinTools.h"

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LastError.h"

QString GetOSErrorText(int errorCode) {
  return Format(QStringLiteral("Win32 error code %d message \"%s\" occured"), {errorCode, SysErrorMessage(errorCode)});
}

QString GetLastErrorText() { return GetOSErrorText(GetLastError()); }

ELastWin32Error::ELastWin32Error() : EOSError(GetOSErrorText(GetLastError()), GetLastError()) {}
