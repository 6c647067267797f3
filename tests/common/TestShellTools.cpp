/*
 * Tests helpers for item paths, display text and icons. Item lists are split and joined without
 * loss, and marks in front of digits are removed from text. Icons are handled as numbers that
 * stand for names: the tests go from a file or folder to an index and back to the name, and 0
 * means that there is no icon.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <thread>
#include <vector>

#include "common/ShellTools.h"
#include "tests/support/TestSupport.h"

namespace {

// Keeps the tables short; it decodes UTF-8, so literals may hold other letters than ASCII.
QString S(const char* text) { return QString::fromUtf8(text); }

TEST(ShellToolsTest, ItemIdListsSplitAndJoinByItems) {
  const TItemIdList path{{S("::{Computer}"), S("/"), S("home")}};
  EXPECT_EQ(GetPIDLItemCount(path), 3);
  EXPECT_EQ(GetPIDLItemCount(TItemIdList{}), 0);
  EXPECT_EQ(CopyLastPIDLItem(path), TItemIdList{{S("home")}});
  // The parent is the list without its last item, so joining it with that item gives the original
  // path again.
  EXPECT_EQ(CopyParentPIDL(path), (TItemIdList{{S("::{Computer}"), S("/")}}));
  EXPECT_EQ(ConcatPIDLs(CopyParentPIDL(path), CopyLastPIDLItem(path)), path);
  EXPECT_EQ(ConcatPIDLs(TItemIdList{}, path), path);
  TItemIdList empty;
  // Stripping or copying the last item of an empty list is allowed and gives an empty list.
  StripLastPIDLItem(empty);
  EXPECT_EQ(empty, TItemIdList{});
  EXPECT_EQ(CopyLastPIDLItem(empty), TItemIdList{});
}

TEST(ShellToolsTest, StrRetToTextDropsDirectionMarksOnlyBeforeDigits) {
  // A question mark or a direction mark goes when a digit comes next, also when two marks stand in
  // a row before "13:00". In "a?1" the question mark stays, as it follows a letter.
  struct Case {
    QString Given;
    QString Expected;
  } cases[] = {
      {S("?12.05.2020"), S("12.05.2020")},
      {QString(QChar(0x200E)) + S("12.05.2020 ") + QChar(0x200F) + S("?13:00"), S("12.05.2020 13:00")},
      {QString(QChar(0x200F)) + S("3 KB"), S("3 KB")},
      {S("?a.txt"), S("?a.txt")},
      {S("a?1"), S("a?1")},
      {S("?"), S("?")},
      {QString(), QString()},
  };
  for (const Case& c : cases) {
    TStrRet record;
    record.Wide = c.Given;
    EXPECT_EQ(StrRetToText(record), c.Expected) << c.Given.toStdString();
  }
  TStrRet ansi;
  ansi.Kind = TStrRet::srAnsi;
  // Four bytes: "?", "7", a blank and E4, which is an incomplete sequence in UTF-8.
  ansi.Ansi = QByteArray("?7 \xE4", 4);  // not UTF-8: read as Windows-1252
  EXPECT_EQ(StrRetToText(ansi), S("7 ä"));
}

TEST(ShellToolsTest, IsUserAnAdminWhenRunAsRoot) { EXPECT_EQ(IsUserAnAdmin(), geteuid() == 0); }

TEST(ShellToolsTest, IconIndexesAreStableAndNamed) {
  EXPECT_EQ(IconNameOfIndex(0), QString());
  const int folder = IconIndexOfName(S("folder"));
  EXPECT_GE(folder, 1);
  // Asking again must give the same index, since callers may keep it.
  EXPECT_EQ(IconIndexOfName(S("folder")), folder);
  EXPECT_EQ(IconNameOfIndex(folder), S("folder"));
  EXPECT_NE(IconIndexOfName(S("text-plain")), folder);
  // An index that was not handed out gives an empty name instead of reading past the table.
  EXPECT_EQ(IconNameOfIndex(1 << 30), QString());
}

TEST(ShellToolsTest, IconIndexesAreSharedBetweenThreads) {
  // Each thread writes its own element, so the vector needs no lock; it is read after all threads
  // are joined.
  std::vector<int> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&seen, i] { seen[size_t(i)] = IconIndexOfName(S("shared-between-threads")); });
  for (std::thread& thread : threads) thread.join();
  for (int index : seen) EXPECT_EQ(index, seen[0]);
}

// The names need not exist on disk: the kind is passed in, and the type follows from the file's
// extension, in either case.
TEST(ShellToolsTest, ItemIconsByKindAndMimeType) {
  EXPECT_EQ(IconNameOfIndex(GetItemIconIndex(S("docs"), true, false)), S("folder"));
  EXPECT_EQ(IconNameOfIndex(GetItemIconIndex(S("docs"), true, true)), S("folder-open"));
  EXPECT_EQ(IconNameOfIndex(GetItemIconIndex(S("a.txt"), false, false)), S("text-plain"));
  EXPECT_EQ(IconNameOfIndex(GetItemIconIndex(S("b.png"), false, false)), S("image-png"));
  // Two files of one type share the index.
  EXPECT_EQ(GetItemIconIndex(S("a.txt"), false, false), GetItemIconIndex(S("other.TXT"), false, false));
}

TEST(ShellToolsTest, SystemIconIndexOfPathsOnDisk) {
  TempFolder dir;
  ASSERT_TRUE(QDir(dir.Path()).mkdir(S("sub")));
  WriteFileBytes(dir.FilePath(S("a.txt")), "x");
  EXPECT_EQ(IconNameOfIndex(GetSystemIconIndex(dir.FilePath(S("a.txt")), false, true)), S("text-plain"));
  EXPECT_EQ(IconNameOfIndex(GetSystemIconIndex(dir.FilePath(S("sub")), false, false)), S("folder"));
  EXPECT_EQ(IconNameOfIndex(GetSystemIconIndex(dir.FilePath(S("sub")), true, false)), S("folder-open"));
  EXPECT_EQ(IconNameOfIndex(GetSystemIconIndex(S("/"), false, false)), S("drive-harddisk"));
  // A missing path gives 0 here, unlike the calls above that go by the name alone.
  EXPECT_EQ(GetSystemIconIndex(dir.FilePath(S("missing")), false, false), 0);
  EXPECT_EQ(GetSystemIconIndex(QString(), false, false), 0);
}

}  // namespace
