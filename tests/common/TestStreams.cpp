#include <gtest/gtest.h>

#include "common/Exceptions.h"
#include "common/LastError.h"
#include "common/Streams.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(MemoryStream, ReadsWritesSeeksAndGrows) {
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.GetSize(), 5);
  s.SetPosition(1);
  char buf[3];
  s.ReadBuffer(buf, 3);
  EXPECT_EQ(QByteArray(buf, 3), QByteArray("ell"));
  EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
  s.Seek(2, TSeekOrigin::soEnd);
  s.WriteBuffer("!", 1);
  EXPECT_EQ(s.Data(), QByteArray("hello\0\0!", 8));
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.Data(), QByteArray("he"));
}

TEST(FileStream, CreatesPrivateFileAndReadsItBack) {
  TempFolder dir;
  const QString name = dir.FilePath(QStringLiteral("f.bin"));
  {
    TFileStream out(name, TFileMode::fmCreate);
    out.WriteBuffer("abcdef", 6);
    out.SetSize(4);
  }
  TFileStream in(name, TFileMode::fmOpenRead);
  EXPECT_EQ(in.GetSize(), 4);
  EXPECT_EQ(in.ReadAll(), QByteArray("abcd"));
  struct stat st{};
  ASSERT_EQ(::stat(name.toUtf8().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TMemoryStream copy;
  EXPECT_EQ(copy.CopyFrom(in, 0), 4);
  EXPECT_EQ(copy.Data(), QByteArray("abcd"));
}

TEST(FileStream, MissingFileRaisesWithNameAndSystemText) {
  TempFolder dir;
  const QString name = dir.FilePath(QStringLiteral("missing"));
  try {
    TFileStream in(name, TFileMode::fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(name)));
    EXPECT_EQ(GetLastError(), ENOENT);
  }
  EXPECT_THROW(TFileStream(dir.FilePath(QStringLiteral("no/such/dir")), TFileMode::fmCreate), EFCreateError);
}

}  // namespace
