/*
 * Pins down how FTP directory listings become TFtpListItem values, by feeding literal server lines
 * to the parsers and comparing the fields they fill in. LIST lines are checked from a table
 * against a fixed date, while MLSX lines run in sequence through one reused item. The remaining
 * tests cover the 14-digit time format and the name checks, which work on plain strings and need
 * no item.
 */
#include <gtest/gtest.h>

#include "common/remote/FtpListParsers.h"
#include "tests/support/TestSupport.h"

namespace {

struct TListCase {
  const char* Line;
  bool Parsed;
  const char* Name;
  TFtpItemType Type;
  // In expected values, -1 means the line gave no size, as for a DOS directory, which differs from
  // a real size of 0.
  int64_t Size;
  DateTime Modified;
};

// Fixed so that lines without a year give the same result on any day: Mar 01 falls before it and
// stays in 2024, while Sep 30 falls after it and becomes 2023.
const QDate kToday(2024, 3, 10);

}  // namespace

TEST(FtpListParsers, ListLinesInUnixAndDosFormats) {
  // Rows with Parsed false stop after the return value is checked, so their other fields are
  // fillers. An unreadable time need not reject a line: 121000 still yields a file, with Modified
  // 0. One space ends the date, and further spaces belong to the name.
  const TListCase cases[] = {
      // Unix, with and without owner and group, the year rule, links, devices, pipes
      {"-rw-r--r--    1 ftp      ftp          1234 Jan 05 14:30 notes.txt", true, "notes.txt", TFtpItemType::File, 1234,
       EncodeDateTime(2024, 1, 5, 14, 30)},
      {"-rw-r--r-- 1 owner 5 Dec 24  2023 old file.txt", true, "old file.txt", TFtpItemType::File, 5,
       EncodeDateTime(2023, 12, 24)},
      {"drwxr-xr-x 2 ftp ftp 4096 Sep 30 08:00 later", true, "later", TFtpItemType::Directory, 4096,
       EncodeDateTime(2023, 9, 30, 8, 0)},  // a date after today is last year's
      {"lrwxrwxrwx 1 ftp ftp 7 Mar 01 10:00 link -> target", true, "link", TFtpItemType::SymLink, 7,
       EncodeDateTime(2024, 3, 1, 10, 0)},
      {"-rw-r--r-- 1 ftp ftp 3 Mar 01 10:00  two  spaces ", true, " two  spaces ", TFtpItemType::File, 3,
       EncodeDateTime(2024, 3, 1, 10, 0)},
      {"crw-rw-rw- 1 root root 1, 3 Jan 01 2020 null", true, "null", TFtpItemType::Device, 3, EncodeDateTime(2020, 1, 1)},
      {"prw-r--r-- 1 root root 0 Jan 01 2020 fifo", true, "fifo", TFtpItemType::Pipe, 0, EncodeDateTime(2020, 1, 1)},
      {"-rw-r--r--+ 1 ftp ftp 9 Feb 29 23:59 acl", true, "acl", TFtpItemType::File, 9, EncodeDateTime(2024, 2, 29, 23, 59)},
      {"-rw-r--r-- 1 ftp ftp 5 Jan 15 121000 far future", true, "far future", TFtpItemType::File, 5, 0},  // no time
      // DOS / IIS
      {"01-15-20  03:45PM       <DIR>          Folder", true, "Folder", TFtpItemType::Directory, -1,
       EncodeDateTime(2020, 1, 15, 15, 45)},
      {"12-31-1999  12:05AM             42 year end.doc", true, "year end.doc", TFtpItemType::File, 42,
       EncodeDateTime(1999, 12, 31, 0, 5)},
      {"02-03-24  17:10                 7 h24", true, "h24", TFtpItemType::File, 7, EncodeDateTime(2024, 2, 3, 17, 10)},
      // neither
      {"total 12", false, "", TFtpItemType::Unknown, -1, 0},
      {"", false, "", TFtpItemType::Unknown, -1, 0},
      {"-rw-r--r-- 1 ftp ftp 1234 Foo 05 14:30 x", false, "", TFtpItemType::Unknown, -1, 0},
      {"-rw-r--r-- 1 ftp ftp 1234 Jan 05 14:30", false, "", TFtpItemType::Unknown, -1, 0},
  };
  for (const TListCase& c : cases) {
    SCOPED_TRACE(c.Line);
    TFtpListItem item;
    // A wrong return value ends the whole test, leaving later rows unrun; the EXPECT checks below
    // let the loop go on.
    ASSERT_EQ(ParseListLine(QString::fromUtf8(c.Line), kToday, item), c.Parsed);
    if (!c.Parsed) continue;
    EXPECT_EQ(item.Name, QString::fromUtf8(c.Name));
    EXPECT_EQ(item.Type, c.Type);
    EXPECT_EQ(item.Size, c.Size);
    EXPECT_EQ(item.Modified, c.Modified);
    EXPECT_FALSE(item.ModifiedIsGMT);  // LIST times are the server's wall clock
    EXPECT_FALSE(item.HasWin32Attributes);
  }
}

TEST(FtpListParsers, MlsxFacts) {
  TFtpListItem item;
  // Fact names match in any letter case, and the name starts after the space that follows the last
  // semicolon, so its own spaces survive.
  ASSERT_TRUE(ParseMlsxLine(QStringLiteral(" Type=file;Size=1024;Modify=20240310123456.789;win32.ea=0x00000021; a b.txt"), item));
  EXPECT_EQ(item.Name, QStringLiteral("a b.txt"));
  EXPECT_EQ(item.Type, TFtpItemType::File);
  EXPECT_EQ(item.Size, 1024);
  EXPECT_EQ(item.Modified, EncodeDateTime(2024, 3, 10, 12, 34, 56, 789));
  EXPECT_TRUE(item.ModifiedIsGMT);
  EXPECT_TRUE(item.HasWin32Attributes);
  EXPECT_EQ(item.Win32Attributes, 0x21u);

  // The item still holds the previous line's values, so the 0 and -1 expected below also prove
  // that parsing resets it. A bad modify value drops the time but keeps the entry.
  ASSERT_TRUE(ParseMlsxLine(QStringLiteral("type=dir;win32.ea=18;modify=bad; /srv/dir"), item));
  EXPECT_EQ(item.Type, TFtpItemType::Directory);
  EXPECT_EQ(item.Name, QStringLiteral("/srv/dir"));
  EXPECT_EQ(item.Win32Attributes, 18u);  // decimal as well as hex
  EXPECT_EQ(item.Modified, 0);
  EXPECT_FALSE(item.ModifiedIsGMT);
  EXPECT_EQ(item.Size, -1);

  for (const char* type : {"cdir", "pdir", "OS.unix=slink:/x"}) {
    ASSERT_TRUE(ParseMlsxLine(QStringLiteral("type=%1; x").arg(QLatin1String(type)), item));
    EXPECT_NE(item.Type, TFtpItemType::File) << type;
  }
  EXPECT_FALSE(ParseMlsxLine(QStringLiteral("250 End"), item));
  EXPECT_FALSE(ParseMlsxLine(QStringLiteral("no facts here"), item));
}

TEST(FtpListParsers, FtpTimes) {
  EXPECT_EQ(ParseFtpTime(QStringLiteral("20240229235959")), EncodeDateTime(2024, 2, 29, 23, 59, 59));
  // February 30 does not exist, so the result is 0, the same value as for text that is too short.
  EXPECT_EQ(ParseFtpTime(QStringLiteral("20240230000000")), 0);
  EXPECT_EQ(ParseFtpTime(QStringLiteral("2024")), 0);
  EXPECT_EQ(FormatFtpTime(EncodeDateTime(2001, 2, 3, 4, 5, 6)), QStringLiteral("20010203040506"));
}

TEST(FtpListParsers, UnsafeNamesAreRecognised) {
  // A hex escape takes in every hex digit after it, so a name continuing with a to f would need a
  // split literal.
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "bad\x01name", "tab\tname", "del\x7f"})
    EXPECT_FALSE(IsSafeListName(QString::fromUtf8(name))) << name;
  for (const char* name : {"...", ".hidden", "ü name", "a..b"}) EXPECT_TRUE(IsSafeListName(QString::fromUtf8(name))) << name;
  // Joined from pieces because a plain C string would end at the null character and test just
  // "nul".
  EXPECT_FALSE(IsSafeListName(QStringLiteral("nul") + QChar(0) + QStringLiteral("x")));
  EXPECT_EQ(ListNameOfPath(QStringLiteral("/a/b.txt")), QStringLiteral("b.txt"));
  // A trailing slash is ignored, yet the root stays "/" instead of becoming empty.
  EXPECT_EQ(ListNameOfPath(QStringLiteral("/a/dir/")), QStringLiteral("dir"));
  EXPECT_EQ(ListNameOfPath(QStringLiteral("/")), QStringLiteral("/"));
  EXPECT_EQ(ListNameOfPath(QStringLiteral(".")), QStringLiteral("."));
}
