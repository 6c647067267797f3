#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include "common/LastError.h"
#include "common/Streams.h"
#include "common/WinTools.h"

namespace {

TEST(LastWin32Error, KeepsTheCodeAndTextOfAFailedCall) {
  TempFolder dir;
  SetLastError(0);
  ASSERT_EQ(::open(dir.FilePath(QStringLiteral("missing")).toUtf8().constData(), O_RDONLY), -1);
  FailWithErrno();
  const ELastWin32Error error;
  EXPECT_EQ(error.ErrorCode(), ENOENT);
  EXPECT_EQ(error.Message(), GetOSErrorText(ENOENT));
  EXPECT_EQ(error.Message(), GetLastErrorText());
  EXPECT_EQ(error.Message(),
            QStringLiteral("Win32 error code 2 message \"%1\" occured").arg(SysErrorMessage(ENOENT)));
  EXPECT_FALSE(SysErrorMessage(ENOENT).isEmpty());
  EXPECT_EQ(error.ClassName(), QStringLiteral("ELastWin32Error"));

  SetLastError(123456);  // a code the system has no text for
  EXPECT_EQ(ELastWin32Error().ErrorCode(), 123456);
}

TEST(Win32OleCheck, PassesSuccessAndRaisesTheBestKnownError) {
  SetLastError(0);
  EXPECT_NO_THROW(Win32OleCheck(S_OK));
  EXPECT_NO_THROW(Win32OleCheck(S_FALSE));

  try {
    Win32OleCheck(E_FAIL);
    ADD_FAILURE() << "E_FAIL passed";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), E_FAIL);
    EXPECT_EQ(e.Message(), QStringLiteral("OLE error 80004005"));
  }

  SetLastError(EACCES);
  try {
    Win32OleCheck(STG_E_ACCESSDENIED);
    ADD_FAILURE() << "STG_E_ACCESSDENIED passed";
  } catch (const ELastWin32Error& e) {
    EXPECT_EQ(e.ErrorCode(), EACCES);
  }
  SetLastError(0);
}

}  // namespace
