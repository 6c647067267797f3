#include "common/WinTools.h"

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LastError.h"

QString GetOSErrorText(int errorCode) {
  return Format(QStringLiteral("Win32 error code %d message \"%s\" occured"), {errorCode, SysErrorMessage(errorCode)});
}

QString GetLastErrorText() { return GetOSErrorText(GetLastError()); }

ELastWin32Error::ELastWin32Error() : EOSError(GetOSErrorText(GetLastError()), GetLastError()) {}

EOleSysError::EOleSysError(int32_t errorCode)
    : Exception(Format(QStringLiteral("OLE error %.8x"), {errorCode})), FErrorCode(errorCode) {}

void Win32OleCheck(int32_t code) {
  if (code >= 0) return;
  if (GetLastError() != 0) throw ELastWin32Error();
  throw EOleSysError(code);
}
