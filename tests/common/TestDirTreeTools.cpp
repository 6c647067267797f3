/*
 * Tests folder scanning, file attributes and file times against real files in a scratch folder.
 * ScanFolder builds the files from a list of names and turns results back into paths relative to
 * its root, so that expectations can be written as plain lists. The scanner is tested through
 * TFTDirTree, and ReadFolderEntries also directly with an open DIR. Failures caused by permissions
 * are provoked in a child that runs as another user, because root is not held back by file modes;
 * the child answers with a number that the test compares.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "common/DirTreeTools.h"
#include "common/LastError.h"
#include "common/TextCompare.h"
#include "common/filesystems/CommonFileSystemTools.h"
#include "tests/support/TestSupport.h"

namespace {

QString S(const char* text) { return QString::fromUtf8(text); }

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

mode_t ModeOf(const QString& path) {
  struct stat st {};
  // lstat looks at a link itself, not at its target. The mask below drops the file type and keeps
  // the permission, set-id and sticky bits.
  EXPECT_EQ(lstat(Native(path).constData(), &st), 0) << path.toStdString();
  return st.st_mode & 07777;
}

void SetMode(const QString& path, mode_t mode) { ASSERT_EQ(chmod(Native(path).constData(), mode), 0); }

// A scratch folder holding the files and folders named in a listing: names ending in "/" are
// folders, the others files.
class ScanFolder {
 public:
  explicit ScanFolder(std::initializer_list<const char*> names) {
    for (const char* name : names) Add(S(name));
  }
  void Add(const QString& name) {
    if (name.endsWith(QLatin1Char('/')))
      QDir().mkpath(Path(name));
    else
      WriteFileBytes(Path(name), "x");
  }
  // Root() + name.
  QString Path(const QString& name) const { return Root() + name; }
  // Ends in a slash, so that a name can be appended directly and the root folder itself turns into
  // an empty string in Relative.
  QString Root() const { return FDir.Path() + QLatin1Char('/'); }
  // The items of the list with Root() cut off.
  QStringList Relative(const TUTF8Strings& list) const {
    QStringList result;
    for (int i = 0; i < list.Count(); ++i) {
      const QString item = list.Strings(i);
      // An item not under the root keeps its full path behind a marker, so it cannot match an
      // expected relative name.
      result << (item.startsWith(Root()) ? item.mid(Root().size()) : QStringLiteral("outside:") + item);
    }
    return result;
  }
  QStringList Files(const TFTDirTree& tree) const {
    TUTF8StringList list;
    // With true the list takes in the files of the scanned subfolders; with false it has those of
    // the top folder alone.
    tree.SaveFileList(list, true);
    return Relative(list);
  }
  QStringList Folders(const TFTDirTree& tree) const {
    TUTF8StringList list;
    tree.SaveFolderList(list, true);
    return Relative(list);
  }

 private:
  TempFolder FDir;
};

QStringList L(std::initializer_list<const char*> items) {
  QStringList result;
  for (const char* item : items) result << S(item);
  return result;
}

// ---- Scanner ----

TEST(TFTDirTree, ListsTheProjectFilesOfOneFolder) {
  ScanFolder dir{"a.ini", "b.txt", "sub/", "sub/c.ini"};
  TFTDirTree tree;
  // Depth 1 is the given folder alone, so sub is not entered although one subfolder would be
  // allowed.
  tree.ScanDir(dir.Root(), 1, 1, -1, S("*.ini"), QString());
  EXPECT_EQ(dir.Files(tree), L({"a.ini"}));
  EXPECT_EQ(tree.DirCount(), 0);
  EXPECT_EQ(tree.FolderPath(), dir.Root());

  tree.ScanDir(dir.Path(S("sub")), -1, -1, -1, S("*.ini"), QString());  // no trailing separator given
  EXPECT_EQ(tree.FolderPath(), dir.Path(S("sub/")));
  EXPECT_EQ(dir.Files(tree), L({"sub/c.ini"}));
}

TEST(TFTDirTree, WholeTreeListsFilesAndFoldersDepthFirstInNameOrder) {
  ScanFolder dir{"b.ini",     "A.ini",     "a.ini",          "C.ini", "sub/",
                 "sub/c.ini", "sub/deep/", "sub/deep/d.ini", "Sub2/", "Sub2/e.ini"};
  TFTDirTree tree;
  tree.ScanDir(dir.Root(), -1, -1, -1, QString(), QString());
  // Case is ignored at first and then settles ties, so A.ini precedes a.ini and both precede
  // b.ini. A folder's own files come before those of its subfolders, and sub sorts before Sub2
  // because it is the shorter name.
  EXPECT_EQ(dir.Files(tree),
            L({"A.ini", "a.ini", "b.ini", "C.ini", "sub/c.ini", "sub/deep/d.ini", "Sub2/e.ini"}));
  EXPECT_EQ(dir.Folders(tree), L({"", "sub/", "sub/deep/", "Sub2/"}));

  TUTF8StringList own;
  tree.SaveFileList(own, false);
  EXPECT_EQ(dir.Relative(own), L({"A.ini", "a.ini", "b.ini", "C.ini"}));
  TUTF8StringList shallow;
  tree.SaveFolderList(shallow, false);
  // Unlike SaveFileList, the shallow folder list still goes one level down: the folder itself and
  // its direct children, without sub/deep/.
  EXPECT_EQ(dir.Relative(shallow), L({"", "sub/", "Sub2/"}));

  ASSERT_EQ(tree.DirCount(), 2);
  EXPECT_EQ(tree.Dirs(0).FolderPath(), dir.Path(S("sub/")));
  EXPECT_EQ(tree.Files(1).FilePath(), dir.Path(S("a.ini")));
  // Indices run from 0 to the count less one, so 2 and -1 fall outside.
  EXPECT_THROW(tree.Dirs(2), EListError);
  EXPECT_THROW(tree.Files(-1), EListError);
}

TEST(TFTDirTree, DepthAndCountLimits) {
  ScanFolder dir{"f1.txt", "f2.ini",      "f3.txt", "f4.txt",   "d1/", "d1/g.txt",
                 "d1/dd/", "d1/dd/h.txt", "d2/",    "d2/i.txt", "d3/"};
  // A limit of -1 means no limit. Depth counts levels including the scanned folder: 0 takes
  // nothing, 1 the root's files, 2 also those of d1 and d2 but not of d1/dd. The folder limit
  // applies in each folder separately: with 1, the root keeps d1 and d1 keeps dd. With two *.txt
  // files allowed, f1.txt and f3.txt use up the limit, f2.ini is not counted and f4.txt is left
  // out.
  const struct {
    int depth, dirs, files;
    const char* include;
    QStringList files_, folders;
  } cases[] = {
      {0, -1, -1, "", {}, L({""})},
      {1, -1, -1, "", L({"f1.txt", "f2.ini", "f3.txt", "f4.txt"}), L({""})},
      {2, -1, -1, "", L({"f1.txt", "f2.ini", "f3.txt", "f4.txt", "d1/g.txt", "d2/i.txt"}),
       L({"", "d1/", "d2/", "d3/"})},
      {-1, -1, -1, "", L({"f1.txt", "f2.ini", "f3.txt", "f4.txt", "d1/g.txt", "d1/dd/h.txt", "d2/i.txt"}),
       L({"", "d1/", "d1/dd/", "d2/", "d3/"})},
      {-1, 1, -1, "", L({"f1.txt", "f2.ini", "f3.txt", "f4.txt", "d1/g.txt", "d1/dd/h.txt"}),
       L({"", "d1/", "d1/dd/"})},
      {-1, 0, -1, "", L({"f1.txt", "f2.ini", "f3.txt", "f4.txt"}), L({""})},
      // the file limit counts taken files only, in each folder on its own
      {-1, -1, 2, "*.txt", L({"f1.txt", "f3.txt", "d1/g.txt", "d1/dd/h.txt", "d2/i.txt"}),
       L({"", "d1/", "d1/dd/", "d2/", "d3/"})},
      {2, 2, 0, "", {}, L({"", "d1/", "d2/"})},
  };
  for (const auto& c : cases) {
    TFTDirTree tree;
    tree.ScanDir(dir.Root(), c.depth, c.dirs, c.files, S(c.include), QString());
    EXPECT_EQ(dir.Files(tree), c.files_) << c.depth << " " << c.dirs << " " << c.files;
    EXPECT_EQ(dir.Folders(tree), c.folders) << c.depth << " " << c.dirs << " " << c.files;
  }
}

TEST(TFTDirTree, IncludeAndExcludeMasks) {
  ScanFolder dir{"abc", "bcd", "cde", "x.tmp", "a.tmp", "My File.txt", "README"};
  // An empty include list takes everything, and the exclude list wins over the include list: a*,b*
  // fits a.tmp, abc and bcd, but *.tmp removes a.tmp. The mask *.* asks for a real dot, so README
  // and abc do not match it.
  const struct {
    const char* include;
    const char* exclude;
    QStringList files;
  } cases[] = {
      {"a*, b*", "", L({"a.tmp", "abc", "bcd"})},
      {"a*,b*", "*.tmp", L({"abc", "bcd"})},
      {"", "*.tmp", L({"abc", "bcd", "cde", "My File.txt", "README"})},
      {"*.tmp x.*", "", L({"a.tmp", "x.tmp"})},  // blanks separate masks too
      {"\"my file*\"", "", L({"My File.txt"})},  // a quoted mask keeps its blank; case is ignored
      {"*.*", "", L({"a.tmp", "My File.txt", "x.tmp"})},
      {"", "*", {}},
  };
  for (const auto& c : cases) {
    TFTDirTree tree;
    tree.ScanDir(dir.Root(), 1, -1, -1, S(c.include), S(c.exclude));
    EXPECT_EQ(dir.Files(tree), c.files) << c.include << " / " << c.exclude;
  }
  TFTDirTree tree;
  // An unclosed bracket raises in either list, even behind a valid mask.
  EXPECT_THROW(tree.ScanDir(dir.Root(), 1, -1, -1, S("[a"), QString()), EMaskException);
  EXPECT_THROW(tree.ScanDir(dir.Root(), 1, -1, -1, QString(), S("*.txt,[")), EMaskException);
}

TEST(TFTDirTree, IsMatchesMaskReadsACommaList) {
  // Here an empty list matches nothing, while ScanDir reads an empty include list as everything.
  // An unquoted blank splits, so a b becomes the masks a and b, and neither fits the name a b.
  // Quotes keep the inner blank, but blanks and control characters at the ends are cut off. Empty
  // items are skipped unless they are quoted.
  const struct {
    const char* name;
    const char* masks;
    bool matches;
  } cases[] = {
      {"abc", "a*, b*", true},    {"bcd", "a*, b*", true},
      {"cde", "a*, b*", false},   {"x.TMP", "*.tmp", true},
      {"a b", "\" a b \"", true}, {"a b", "a b", false},
      {"abc", "", false},         {"abc", " , abc", true},
      {"", "\"\"", true},         {"abc", "\"\tabc\x01\"", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TFTDirTree::IsMatchesMask(S(c.name), S(c.masks)), c.matches) << c.name << " / " << c.masks;
  EXPECT_THROW(TFTDirTree::IsMatchesMask(S("a"), S("[!")), EMaskException);
}

TEST(TFTDirTree, ProgressReportsTheTopTreeBeforeAndAfterEachEntry) {
  ScanFolder dir{"a.txt", "b.txt", "sub/", "sub/c.txt", "sub/d.txt"};
  TFTDirTree tree;
  int calls = 0;
  tree.ScanDir(dir.Root(), -1, -1, -1, QString(), QString(), [&](TObject* sender) {
    EXPECT_EQ(sender, &tree);
    ++calls;
  });
  EXPECT_EQ(calls, 1 + 3);  // once before the folder, once after each of its three entries
  // sub was entered and its two files were found, yet they added no calls: progress counts the
  // entries of the top folder.
  EXPECT_EQ(tree.Dirs(0).FileCount(), 2);

  calls = 0;
  tree.ScanDir(dir.Root(), 0, -1, -1, QString(), QString(), [&](TObject*) { ++calls; });
  EXPECT_EQ(calls, 0);  // depth 0 scans nothing

  int objectEvents = 0;
  tree.SetOnObjectEvent([&] { ++objectEvents; });
  tree.ScanDirWithObjectProgress(dir.Root(), 1, -1, -1, QString(), QString());
  EXPECT_EQ(objectEvents, 4);

  // A handler that raises ends the scan.
  int seen = 0;
  EXPECT_THROW(tree.ScanDir(dir.Root(), -1, -1, -1, QString(), QString(),
                            [&](TObject*) {
                              if (++seen == 2) throw EAbort();
                            }),
               EAbort);
  // The first call comes before the folder and the second after a.txt; the exception leaves
  // ScanDir there and no further call follows.
  EXPECT_EQ(seen, 2);
}

TEST(TFTDirTree, LinksAndSpecialFilesAreNotDescendedOrOpened) {
  ScanFolder dir{"sub/", "sub/inner/", "sub/inner/f.txt", "real.txt"};
  // a loop back to an ancestor, a link to a file, a dangling link and a FIFO without writer
  ASSERT_EQ(symlink("../..", Native(dir.Path(S("sub/inner/up"))).constData()), 0);
  ASSERT_EQ(symlink(Native(dir.Path(S("sub"))).constData(), Native(dir.Path(S("linkdir"))).constData()), 0);
  ASSERT_EQ(symlink("real.txt", Native(dir.Path(S("link.txt"))).constData()), 0);
  ASSERT_EQ(symlink("missing", Native(dir.Path(S("dangling.txt"))).constData()), 0);
  ASSERT_EQ(mkfifo(Native(dir.Path(S("pipe.txt"))).constData(), 0600), 0);

  TFTDirTree tree;
  tree.ScanDir(dir.Root(), -1, -1, -1, QString(), QString());  // a FIFO opened for reading would block here
  // A link to a file counts as a file. The dangling link, the FIFO and the links to folders appear
  // in neither list.
  EXPECT_EQ(dir.Files(tree), L({"link.txt", "real.txt", "sub/inner/f.txt"}));
  EXPECT_EQ(dir.Folders(tree), L({"", "sub/", "sub/inner/"}));

  // The scanned folder itself may be given through a link.
  tree.ScanDir(dir.Path(S("linkdir")), -1, -1, -1, QString(), QString());
  // The path keeps the link's name and is not resolved to sub/.
  EXPECT_EQ(tree.FolderPath(), dir.Path(S("linkdir/")));
  EXPECT_EQ(dir.Files(tree), L({"linkdir/inner/f.txt"}));
}

TEST(TFTDirTree, NamesThatAreNotUTF8AreSkipped) {
  ScanFolder dir{"good.txt"};
  // The byte 0xFF cannot occur in UTF-8 and a QString could not carry it, so the file is made with
  // raw bytes through open.
  const QByteArray bad = Native(dir.Root()) + "bad\xff.txt";
  const int fd = open(bad.constData(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  TFTDirTree tree;
  int calls = 0;
  tree.ScanDir(dir.Root(), 1, -1, -1, QString(), QString(), [&](TObject*) { ++calls; });
  EXPECT_EQ(dir.Files(tree), L({"good.txt"}));
  // One call before the folder and one for each of the two entries: the skipped name still counts
  // as progress.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(unlink(bad.constData()), 0);  // the fixture cannot remove a name it cannot decode
}

TEST(ReadFolderEntries, TellsEachKindOfEntryInNameOrder) {
  ScanFolder dir{"b-folder/", "A-file.txt"};
  ASSERT_EQ(symlink("b-folder", Native(dir.Path(S("c-folderlink"))).constData()), 0);
  ASSERT_EQ(symlink("A-file.txt", Native(dir.Path(S("d-filelink"))).constData()), 0);
  ASSERT_EQ(symlink("missing", Native(dir.Path(S("e-dangling"))).constData()), 0);
  ASSERT_EQ(mkfifo(Native(dir.Path(S("f-fifo"))).constData(), 0600), 0);
  ASSERT_EQ(symlink("f-fifo", Native(dir.Path(S("g-fifolink"))).constData()), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray socketPath = Native(dir.Path(S("h-socket")));
  // sun_path is a small fixed array. Strictly less leaves room for the terminating zero, which the
  // zeroed struct supplies.
  ASSERT_LT(size_t(socketPath.size()), sizeof(address.sun_path));
  memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // bind has made the file, and it stays after the socket is closed.
  close(sock);
  const QByteArray bad = Native(dir.Root()) + "i-bad\xff";
  const int fd = open(bad.constData(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);

  DIR* folder = opendir(Native(dir.Root()).constData());
  ASSERT_NE(folder, nullptr);
  std::vector<TFolderEntry> entries;
  // The caller opens and closes the DIR; ReadFolderEntries reads from it in between.
  EXPECT_TRUE(ReadFolderEntries(folder, entries));
  closedir(folder);
  EXPECT_EQ(unlink(bad.constData()), 0);  // the fixture cannot remove a name it cannot decode

  QStringList seen;
  for (const TFolderEntry& entry : entries) seen << entry.Text + QLatin1Char(':') + QString::number(int(entry.Kind));
  const auto item = [](const char* name, TFolderEntryKind kind) { return S(name) + QLatin1Char(':') + QString::number(int(kind)); };
  EXPECT_EQ(seen, QStringList({item("A-file.txt", TFolderEntryKind::File), item("b-folder", TFolderEntryKind::Folder),
                               item("c-folderlink", TFolderEntryKind::FolderLink),
                               item("d-filelink", TFolderEntryKind::File),
                               item("e-dangling", TFolderEntryKind::Unreadable),
                               item("f-fifo", TFolderEntryKind::Special), item("g-fifolink", TFolderEntryKind::Special),
                               item("h-socket", TFolderEntryKind::Special),
                               S("i-bad\uFFFD:") + QString::number(int(TFolderEntryKind::InvalidName))}));
  // Nine names were made, so the entries . and .. are left out. The count is asserted because
  // entry 8 is read next.
  ASSERT_EQ(entries.size(), size_t(9));
  // Text shows the bad byte as U+FFFD, while Name keeps the raw bytes needed to reach the file.
  EXPECT_EQ(entries[8].Name, QByteArray("i-bad\xff"));
}

// The order is the lower-cased names' code units, ties by the names' own code units: digits and
// "[" or "_" before letters, a name before its longer names, surrogates (non-BMP) before U+E000,
// simple lower-case mappings (Kelvin sign, dotted I, sharp S, titlecase) and names that differ
// only after their eighth unit. A folder of more entries than are read before counting them is
// read again once counted: among many others, the same names come in the same order.
TEST(ReadFolderEntries, SortsAwkwardNamesByLowerCaseThenByCodeUnit) {
  // For example K, k and the Kelvin sign U+212A share the lower case k, so their own units 004B,
  // 006B and 212A decide.
  const char* const sorted[] = {"1", "10", "9", "A", "a", "a[", "a_", "AB", "Ab", "aB", "ab", "abcdefgh",
                                "abcdefghi", "ABCDEFGHIJ", "abcdefghiJ", "abcdefghij", "abcdefgh\U0001F600",
                                "abcdefgh\uFFFD", "aZ", "az", "B", "b", "e", "f", "i", "K", "k", "\u212A", "\u00DF",
                                "\u1E9E", "\u00C9", "\u00E9", "\u0130", "\u01C4", "\u01C5", "\u01C6", "\U0001F600",
                                "\uE000", "\uFFFD"};
  for (const int others : {0, 1500}) {
    SCOPED_TRACE(others);
    QStringList expected;
    for (const char* name : sorted) expected << S(name);
    ScanFolder dir{};
    // Made in an order of their own, so that the order read is not simply the order made.
    const size_t count = std::size(sorted);
    // The 39 names are made from the last one back: indices 38, 36 and so on to 0, then 37, 35 and
    // so on to 1.
    for (size_t i = 0; i < count; i += 2) dir.Add(S(sorted[count - 1 - i]));
    for (size_t i = 1; i < count; i += 2) dir.Add(S(sorted[count - 1 - i]));
    for (int i = others - 1; i >= 0; --i) {
      // Four padded digits make these names sort as their numbers do, P0000 to P1499.
      const QString name = S("P%1").arg(i, 4, 10, QLatin1Char('0'));
      dir.Add(name);
      expected << name;
    }
    // The expected order comes from CompareTextOrdinalThenCase, so the test holds
    // ReadFolderEntries to the same order as that function.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const QString& a, const QString& b) { return CompareTextOrdinalThenCase(a, b) < 0; });

    DIR* folder = opendir(Native(dir.Root()).constData());
    ASSERT_NE(folder, nullptr);
    std::vector<TFolderEntry> entries;
    EXPECT_TRUE(ReadFolderEntries(folder, entries));
    closedir(folder);
    QStringList seen;
    for (const TFolderEntry& entry : entries) {
      seen << entry.Text;
      EXPECT_EQ(entry.Name, entry.Text.toUtf8());
      EXPECT_EQ(entry.Kind, TFolderEntryKind::File);
    }
    EXPECT_EQ(seen, expected);
  }
}

TEST(TFTDirTree, MissingAndUnreadableFoldersYieldNothing) {
  ScanFolder dir{"open/", "open/a.txt", "closed/", "closed/b.txt"};
  TFTDirTree tree;
  tree.ScanDir(dir.Path(S("missing")), -1, -1, -1, QString(), QString());
  EXPECT_EQ(tree.FolderPath(), dir.Path(S("missing/")));
  EXPECT_EQ(tree.FileCount() + tree.DirCount(), 0);
  // An empty path stays empty; with a separator added it would become /, the root of the file
  // system.
  tree.ScanDir(QString(), -1, -1, -1, QString(), QString());
  EXPECT_EQ(tree.FolderPath(), QString());
  EXPECT_EQ(tree.FileCount() + tree.DirCount(), 0);

  // Only a user that is not root is kept out of a folder by its mode.
  SetMode(dir.Root(), 0755);
  SetMode(dir.Path(S("closed")), 0);
  const int code = RunInChildAsNobody([&] {
    TFTDirTree child;
    child.ScanDir(dir.Root(), -1, -1, -1, QString(), QString());
    // closed/ is still listed, since its name comes from the parent folder; its contents are what
    // cannot be read.
    if (dir.Folders(child) != L({"", "closed/", "open/"})) return 1;
    if (dir.Files(child) != L({"open/a.txt"})) return 2;
    return 0;
  });
  // Put back before the check, so that the scratch folder can be emptied.
  SetMode(dir.Path(S("closed")), 0755);
  EXPECT_EQ(code, 0);
}

// ---- Attributes ----

TEST(FileAttributes, MapTheFileTypeModeAndName) {
  // The link bit comes from the entry's mode; the folder and read-only bits come from the
  // target's, which is 0 for a dangling link. A leading dot makes a name hidden. NORMAL stands
  // alone, when no other bit is set. Mode 0464 is read-only although the group may write, as the
  // owner's write bit is missing.
  const struct {
    const char* name;
    mode_t entry, target;
    uint32_t expected;
  } cases[] = {
      {"a.txt", S_IFREG | 0644, S_IFREG | 0644, FILE_ATTRIBUTE_NORMAL},
      {"a.txt", S_IFREG | 0464, S_IFREG | 0464, FILE_ATTRIBUTE_READONLY},  // only the owner's bit counts
      {"a.txt", S_IFREG | 0200, S_IFREG | 0200, FILE_ATTRIBUTE_NORMAL},
      {".profile", S_IFREG | 0600, S_IFREG | 0600, FILE_ATTRIBUTE_HIDDEN},
      {".cache", S_IFDIR | 0500, S_IFDIR | 0500,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY},
      {"dir", S_IFDIR | 0755, S_IFDIR | 0755, FILE_ATTRIBUTE_DIRECTORY},
      {"link", S_IFLNK | 0777, S_IFREG | 0444, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY},
      {"link", S_IFLNK | 0777, S_IFDIR | 0755, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
      {"dangling", S_IFLNK | 0777, 0, FILE_ATTRIBUTE_REPARSE_POINT},
      {"pipe", S_IFIFO | 0644, S_IFIFO | 0644, FILE_ATTRIBUTE_NORMAL},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileAttributesFromModes(S(c.name), c.entry, c.target), c.expected) << c.name << " " << c.entry;
}

TEST(FileAttributes, ReadFromTheDisk) {
  ScanFolder dir{".hidden", "plain", "sub/"};
  SetMode(dir.Path(S("plain")), 0444);
  ASSERT_EQ(symlink("plain", Native(dir.Path(S("link"))).constData()), 0);
  EXPECT_EQ(ReadFileAttributes(dir.Path(S(".hidden"))), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(ReadFileAttributes(dir.Path(S("plain"))), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(ReadFileAttributes(dir.Path(S("sub/"))), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(ReadFileAttributes(dir.Path(S("link"))), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY);
  // Cleared so that the ENOENT below stems from this call and not from an earlier one.
  SetLastError(0);
  EXPECT_EQ(ReadFileAttributes(dir.Path(S("missing"))), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ENOENT);
}

TEST(FileAttributes, ModifyChangesOnlyTheReadOnlyBit) {
  constexpr uint32_t RO = FILE_ATTRIBUTE_READONLY;
  // Setting read-only removes the write bits of owner, group and others, while clearing it gives
  // back the owner's alone: 0664 becomes 0444 and from there 0644, not 0664. Attributes without a
  // mode bit, such as hidden, are accepted and change nothing.
  const struct {
    mode_t before;
    uint32_t set, clear;
    mode_t after;
  } cases[] = {
      {0664, RO, 0, 0444},
      {0444, 0, RO, 0644},
      {0644, RO, RO, 0644},  // clearing wins
      {0444, RO, RO, 0644},
      {0640, 0, RO, 0640},
      {0444, RO, 0, 0444},
      {0644, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE, 0, 0644},
      {0444, 0, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 0444},
  };
  ScanFolder dir{"f"};
  const QString file = dir.Path(S("f"));
  for (const auto& c : cases) {
    SetMode(file, c.before);
    EXPECT_EQ(ModifyFileAttributes(file, c.set, c.clear), 0);
    EXPECT_EQ(ModeOf(file), c.after) << std::oct << c.before << " " << c.set << " " << c.clear;
  }
  EXPECT_EQ(ModifyFileAttributes(TUnicodeString(file), RO, 0), 0);
  EXPECT_EQ(ModeOf(file), mode_t(0444));
  EXPECT_EQ(ModifyFileAttributes(dir.Path(S("missing")), 0, RO), ENOENT);
  EXPECT_EQ(GetLastError(), ENOENT);
}

TEST(FileAttributes, ModifyReportsAFileTheUserMayNotChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own a file that the test's user may not change";
  ScanFolder dir{"f"};
  // The other user has to pass through the scratch folder to reach the file.
  SetMode(dir.Root(), 0755);
  SetMode(dir.Path(S("f")), 0444);
  const QString file = dir.Path(S("f"));
  const int code = RunInChildAsNobody([&] { return ModifyFileAttributes(file, 0, FILE_ATTRIBUTE_READONLY); });
  EXPECT_EQ(code, EPERM);
  EXPECT_EQ(ModeOf(file), mode_t(0444));
}

TEST(AppendDotIfNoExtension, AddsADotToNamesWithoutOne) {
  EXPECT_EQ(AppendDotIfNoExtension(S("README")), S("README."));
  EXPECT_EQ(AppendDotIfNoExtension(QString()), QString());
  EXPECT_EQ(AppendDotIfNoExtension(S("a.b")), S("a.b"));
  EXPECT_EQ(AppendDotIfNoExtension(S(".profile")), S(".profile"));
}

// ---- Time stamps ----

timespec TimeOf(const QString& path, bool access) {
  struct stat st {};
  EXPECT_EQ(stat(Native(path).constData(), &st), 0);
  return access ? st.st_atim : st.st_mtim;
}

TEST(SetFileDateTime, SetsOneTimeToTheMillisecond) {
  ScanFolder dir{"f", "sub/"};
  const QString file = dir.Path(S("f"));
  // On this date 01:30 does not exist as local time in London, so a detour through a local zone
  // could shift the result.
  const DateTime when = EncodeDateTime(2021, 3, 28, 1, 30, 15, 123);  // UTC, no zone applied
  const timespec expected{1616895015, 123'000'000};

  const timespec accessBefore = TimeOf(file, true);
  // The third argument chooses how a failure to open or set is told: true raises, false returns
  // false.
  EXPECT_TRUE(SetFileDateTime(file, ftLastWriteTime, true, when));
  EXPECT_EQ(TimeOf(file, false).tv_sec, expected.tv_sec);
  EXPECT_EQ(TimeOf(file, false).tv_nsec, expected.tv_nsec);
  EXPECT_EQ(TimeOf(file, true).tv_nsec, accessBefore.tv_nsec);  // the other times stay

  const DateTime older = EncodeDateTime(1999, 12, 31, 23, 59, 59, 999);
  EXPECT_TRUE(SetFileDateTime(file, ftLastAccessTime, false, older));
  // One second before 2000-01-01 00:00 UTC, which is 946684800.
  EXPECT_EQ(TimeOf(file, true).tv_sec, 946684799);
  EXPECT_EQ(TimeOf(file, true).tv_nsec, 999'000'000);
  EXPECT_EQ(TimeOf(file, false).tv_sec, expected.tv_sec);

  // A folder is opened only when asked for one.
  const QString sub = dir.Path(S("sub"));
  SetLastError(0);
  EXPECT_FALSE(SetFileDateTime(sub, ftLastWriteTime, false, when));
  EXPECT_EQ(GetLastError(), EISDIR);
  EXPECT_TRUE(SetFileDateTimeEx(sub, ftLastWriteTime, true, true, when));
  EXPECT_EQ(TimeOf(sub, false).tv_sec, expected.tv_sec);
}

TEST(SetFileDateTime, Failures) {
  ScanFolder dir{"f"};
  const QString file = dir.Path(S("f"));
  const QString missing = dir.Path(S("missing"));
  const DateTime when = EncodeDateTime(2020, 1, 1);

  EXPECT_EQ(RaisedMessage<EFOpenError>([&] { SetFileDateTime(missing, ftLastWriteTime, true, when); }),
            S("Failed to open file name ") + missing);
  SetLastError(0);
  EXPECT_FALSE(SetFileDateTime(missing, ftLastWriteTime, false, when));
  EXPECT_EQ(GetLastError(), ENOENT);
  EXPECT_FALSE(SetFileDateTime(QString(), ftLastWriteTime, false, when));

  // 3 and -1 are not among the known kinds of time, and they follow the same flag: an exception
  // with true, a false result without.
  EXPECT_EQ(RaisedMessage<Exception>([&] { SetFileDateTime(file, 3, true, when); }),
            S("Failed to set file time"));
  EXPECT_FALSE(SetFileDateTime(file, -1, false, when));

  // A date that does not fit raises even though the flag is false. The three are day -109206, one
  // before the FileTime zero, a serial beyond 9999-12-31 (2958465), and NaN.
  for (const DateTime bad :
       {EncodeDateTime(1600, 12, 31), 3'000'000.0, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(RaisedMessage<ECheckError>([&] { SetFileDateTime(file, ftLastWriteTime, false, bad); }),
              S("Failed to convert file time"));

  // Linux has no call that sets a creation time.
  const QString text = RaisedMessage<EOSError>([&] { SetFileDateTime(file, ftCreationTime, false, when); });
  // This too raises with the flag false. The text ends with a blank, which belongs to the message.
  EXPECT_EQ(text, S("Failed to set date/time of file. ") + SysErrorMessage(EOPNOTSUPP) + S(" "));
}

TEST(SetFileDateTime, AFileOfAnotherUserCannotBeOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own a file that the test's user may not change";
  ScanFolder dir{"f"};
  SetMode(dir.Root(), 0755);
  const QString file = dir.Path(S("f"));
  // The return values 1 to 3 mark the step that went wrong; 0 is success.
  const int code = RunInChildAsNobody([&] {
    if (SetFileDateTime(file, ftLastWriteTime, false, EncodeDateTime(2020, 1, 1))) return 1;
    // Explicit times may be set by the owner or root, so the answer is EPERM; with raising on, it
    // appears as an open failure.
    if (GetLastError() != EPERM) return 2;
    try {
      SetFileDateTime(file, ftLastWriteTime, true, EncodeDateTime(2020, 1, 1));
      return 3;
    } catch (const EFOpenError&) {
      return 0;
    }
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
