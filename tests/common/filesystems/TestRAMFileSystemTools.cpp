/*
 * Checks the in-memory file system from names and paths up to streams, list columns and use by
 * many threads. Most fixture tests work in a folder of their own inside the tree registered with
 * the process's manager, so name lookups there run through the manager as well. Tests that look at
 * the root, rename it or dispose of the tree make a separate instance and leave the shared one
 * alone. Failures reach callers in three ways that the tests keep apart: a false result with a
 * last-error code, a stream result code, or an exception where a method has to return a stream.
 */
#include "tests/common/filesystems/FileSystemTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "common/LastError.h"
#include "common/ShellTools.h"
#include "common/TimeTools.h"
#include "common/filesystems/RAMFileSystemTools.h"

namespace {

// Asks the process's manager and not one file system, so a lookup also covers the manager's way
// from a full name to the RAM tree.
ICommonFSItemPtr Resolve(const QString& fullName) { return GetFileSystemManager()->GetItemByFullName(fullName); }

template <class I>
std::shared_ptr<I> ResolveAs(const QString& fullName) {
  // Gives null both when nothing has that name and when the item is of another kind, so a null
  // result doesn't tell the two apart.
  return Supports<I>(Resolve(fullName));
}

// A folder of its own below ram://Local, reached through the process's manager.
class RAMFileSystem : public ::testing::Test {
 protected:
  // A file of that name in folder holding bytes.
  std::shared_ptr<ICommonFileFSItem> MakeFile(ICommonFolderFSItem& folder, const QString& name,
                                              const QByteArray& bytes = QByteArray()) {
    // Writes from position 0 and cuts nothing off, so calling this for a longer file that exists
    // replaces only its beginning.
    WriteBytes(*folder.CreateFile(name), bytes);
    // CreateFile hands back a stream and not the item, so the item has to be looked up by name.
    return Supports<ICommonFileFSItem>(folder.GetChildByShortName(name));
  }
  std::shared_ptr<ICommonFolderFSItem> MakeFolder(ICommonFolderFSItem& folder, const QString& name) {
    // Must be EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and
    // so don't compile in a function that returns one. CreateFolder also answers true for a folder
    // that exists, which is then the one returned.
    EXPECT_TRUE(folder.CreateFolder(name));
    return Supports<ICommonFolderFSItem>(folder.GetChildByShortName(name));
  }
  QString Path(const QString& relative) const { return Folder->GetFullName() + QLatin1Char('/') + relative; }

  // Made anew for each test, because the registered tree is shared by the whole process and the
  // tests reuse short names such as "f" and "d".
  std::shared_ptr<ICommonFolderFSItem> Folder = NewRAMTestFolder();
};

TEST(RAMFileSystemFresh, HoldsOnlyTheEmptyRootFolderLocal) {
  const ICommonFileSystemPtr fileSystem = CreateRAMFileSystem();
  EXPECT_EQ(fileSystem->GetShortName(), QStringLiteral("RAM"));
  EXPECT_EQ(fileSystem->GetFullName(), QStringLiteral("RAM"));
  EXPECT_EQ(fileSystem->GetShortTitle(), QStringLiteral("RAM"));
  EXPECT_EQ(fileSystem->GetDescription(), QStringLiteral("RAM File System"));
  // The parent is the process's manager although the test itself registers nothing; the null file
  // system in its own test has no parent.
  EXPECT_EQ(Supports<ICommonFSChild>(fileSystem)->GetParent(), GetFileSystemManager());
  EXPECT_EQ(Supports<ICommonFSChild>(fileSystem)->GetFileSystem(), fileSystem);
  EXPECT_EQ(Supports<ICommonFolderFSItem>(fileSystem), nullptr);  // nothing is made beside "Local"

  TProgressRecorder progress;
  EXPECT_EQ(ListNames(*fileSystem, QString(), QString(), false, &progress), QStringList({QStringLiteral("Local")}));
  // Progress receives full names, while the listing itself gives short ones.
  EXPECT_EQ(progress.Names, QStringList({QStringLiteral("ram://Local")}));
  auto local = Supports<ICommonFolderFSItem>(fileSystem->GetChildByShortName(QStringLiteral("Local")));
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->GetFullName(), QStringLiteral("ram://Local"));
  EXPECT_EQ(Supports<ICommonFSChild>(local)->GetParent(), fileSystem);
  EXPECT_EQ(Supports<ICommonFSChild>(local)->GetFileSystem(), fileSystem);
  EXPECT_EQ(ListNames(*local), QStringList());
}

TEST(RAMFileSystemFresh, ClaimsNamesBeginningWithItsPrefixInAnyCase) {
  const ICommonFileSystemPtr fileSystem = CreateRAMFileSystem();
  // Only the beginning of the text counts, in capitals or not; whether the rest names an item
  // plays no part.
  for (const char* name : {"ram://", "RAM://x", "Ram://Local/a"}) EXPECT_TRUE(fileSystem->IsMyPrefix(QString::fromUtf8(name))) << name;
  for (const char* name : {"", "ram:/", "ram", "RAM", " ram://", "null://"}) EXPECT_FALSE(fileSystem->IsMyPrefix(QString::fromUtf8(name))) << name;
}

TEST(RAMFileSystemFresh, JoinsPathsWithSlashes) {
  const ICommonFileSystemPtr fileSystem = CreateRAMFileSystem();
  EXPECT_EQ(fileSystem->GetSeparator(), QLatin1Char('/'));
  // AddSeparator adds a slash only where none ends the text, and leaves empty text empty.
  // ExcludeSeparator takes off one slash, so "a//" becomes "a/". A backslash is no separator to
  // either: "a\" gains a slash and loses nothing.
  const struct {
    const char *Source, *Added, *Excluded;
  } cases[] = {{"", "", ""}, {"a", "a/", "a"}, {"a/", "a/", "a"}, {"a//", "a//", "a/"}, {"a\\", "a\\/", "a\\"}};
  for (const auto& c : cases) {
    EXPECT_EQ(fileSystem->AddSeparator(QString::fromUtf8(c.Source)), QString::fromUtf8(c.Added)) << c.Source;
    EXPECT_EQ(fileSystem->ExcludeSeparator(QString::fromUtf8(c.Source)), QString::fromUtf8(c.Excluded)) << c.Source;
  }
  EXPECT_EQ(fileSystem->JoinPath(QStringLiteral("ram://Local"), QStringLiteral("a")), QStringLiteral("ram://Local/a"));
  EXPECT_EQ(fileSystem->JoinPath(QStringLiteral("ram://"), QStringLiteral("a")), QStringLiteral("ram://a"));
  EXPECT_EQ(fileSystem->JoinPath(QString(), QStringLiteral("a")), QStringLiteral("a"));
}

TEST_F(RAMFileSystem, ResolvesFullNamesWithExactChildNames) {
  auto docs = MakeFolder(*Folder, QStringLiteral("Docs"));
  auto file = MakeFile(*docs, QStringLiteral("a.txt"));
  const QString base = Folder->GetFullName();  // ram://Local/testN
  // Holds the prefix in capitals and the rest in its exact case, since only the prefix is compared
  // without regard to case.
  const QString lowerBase = QStringLiteral("RAM://Local/") + Folder->GetShortName();
  // Doubled slashes, a slash at the end and one backslash at the end are passed over. A backslash
  // between names doesn't separate them, "." and ".." are not followed, and a file has nothing
  // below it, so "Docs/a.txt/x" finds nothing.
  const struct {
    QString FullName;
    ICommonFSItemPtr Expected;
  } cases[] = {
      {QStringLiteral("ram://Local"), Resolve(QStringLiteral("RAM://Local/"))},
      {base + QStringLiteral("/Docs"), docs},
      {lowerBase + QStringLiteral("/Docs/"), docs},
      {base + QStringLiteral("//Docs//a.txt"), file},
      {base + QStringLiteral("/Docs\\"), docs},
      {base + QStringLiteral("/docs"), nullptr},
      {QStringLiteral("ram://local/"), nullptr},
      {base + QStringLiteral("/Docs/a.txt/x"), nullptr},
      {base + QStringLiteral("/Docs/../Docs"), nullptr},
      {base + QStringLiteral("/./Docs"), nullptr},
      {base + QStringLiteral("/Docs\\a.txt"), nullptr},
      {QStringLiteral("ram://"), nullptr},
      {QStringLiteral("ram:///"), nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(c.FullName), c.Expected) << c.FullName.toStdString();
  // The first row compares two lookups with each other and would also hold if both gave null; this
  // makes sure that "Local" is really found.
  EXPECT_NE(Resolve(QStringLiteral("ram://Local")), nullptr);
}

TEST_F(RAMFileSystem, GivesEveryItemAFullNameThatFindsItAgain) {
  auto a = MakeFolder(*Folder, QStringLiteral("a"));
  auto b = MakeFolder(*a, QStringLiteral("b b"));
  const std::vector<ICommonFSItemPtr> items = {Folder, a, b, MakeFile(*Folder, QStringLiteral("f")),
                                               MakeFile(*b, QStringLiteral("g.tar.gz"))};
  for (const ICommonFSItemPtr& item : items) {
    // Compares pointers, so the lookup must return the same object as before and not merely an
    // equal one. That identity lets a held item see later changes.
    EXPECT_EQ(Resolve(item->GetFullName()), item) << item->GetFullName().toStdString();
    EXPECT_EQ(item->GetShortTitle(), item->GetShortName());
  }
  EXPECT_EQ(items[4]->GetFullName(), Path(QStringLiteral("a/b b/g.tar.gz")));
  EXPECT_EQ(Supports<ICommonFSChild>(items[4])->GetParent(), b);
  EXPECT_EQ(Supports<ICommonFSChild>(items[4])->GetFileSystem(), RegisteredRAMFileSystem());
  EXPECT_EQ(GetFileSystemManager()->GetFileSystemByItem(items[4]), RegisteredRAMFileSystem());
}

TEST_F(RAMFileSystem, ListsChildrenInTheOrderTheyWereMadeThroughTheMasks) {
  MakeFile(*Folder, QStringLiteral("a.txt"));
  MakeFile(*Folder, QStringLiteral("README"));
  MakeFolder(*Folder, QStringLiteral("docs"));
  MakeFile(*Folder, QStringLiteral("B.TXT"));
  const QStringList all = {QStringLiteral("a.txt"), QStringLiteral("README"), QStringLiteral("docs"), QStringLiteral("B.TXT")};
  // Masks ignore case, are split at semicolons, and "*.*" also takes names without a dot, while
  // "readme." takes README because the dot at the end stands for no extension. With
  // MasksForContainers false, folders skip both masks: in the last row "docs" stays although "*"
  // excludes everything. In the row with "b*", B.TXT passes the first mask and is then taken out
  // by the second.
  const struct {
    QString Include, Exclude;
    bool MasksForContainers;
    QStringList Expected;
  } cases[] = {
      {QString(), QString(), false, all},
      {QStringLiteral("*.txt"), QString(), false, {QStringLiteral("a.txt"), QStringLiteral("docs"), QStringLiteral("B.TXT")}},
      {QStringLiteral("*.txt"), QString(), true, {QStringLiteral("a.txt"), QStringLiteral("B.TXT")}},
      {QString(), QStringLiteral("*.txt"), false, {QStringLiteral("README"), QStringLiteral("docs")}},
      {QStringLiteral("*.*"), QString(), true, all},
      {QStringLiteral("*.txt; readme."), QStringLiteral("b*"), true, {QStringLiteral("a.txt"), QStringLiteral("README")}},
      {QStringLiteral("x*"), QStringLiteral("*"), false, {QStringLiteral("docs")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.Include + QLatin1Char('|') + c.Exclude).toStdString());
    TProgressRecorder progress;
    EXPECT_EQ(ListNames(*Folder, c.Include, c.Exclude, c.MasksForContainers, &progress), c.Expected);
    // Progress is told of all four children in each case, including those the masks leave out, so
    // it follows the work done and not the result.
    QStringList fullNames;
    for (const QString& name : all) fullNames << Path(name);
    EXPECT_EQ(progress.Names, fullNames);
  }
}

TEST_F(RAMFileSystem, FindsChildrenByExactNameAndRefusesNamesThatAreNoChildNames) {
  auto file = MakeFile(*Folder, QStringLiteral("Name"));
  EXPECT_EQ(Folder->GetChildByShortName(QStringLiteral("Name")), file);
  // Wrong case, a space at the end, the empty name, dots and names with separators all give null;
  // nothing is trimmed or resolved as a path.
  for (const char* name : {"name", "NAME", "Name ", "", ".", "..", "Name/", "/Name", "\\"})
    EXPECT_EQ(Folder->GetChildByShortName(QString::fromUtf8(name)), nullptr) << name;
}

TEST_F(RAMFileSystem, CreatesFoldersOnceAndNeverOverAFile) {
  MakeFile(*Folder, QStringLiteral("f"));
  EXPECT_TRUE(Folder->CreateFolder(QStringLiteral("d")));
  // Asking again for a folder that exists counts as success, so callers needn't look first. Only a
  // file under that name makes it fail, with EEXIST.
  EXPECT_TRUE(Folder->CreateFolder(QStringLiteral("d")));
  SetLastError(0);
  EXPECT_FALSE(Folder->CreateFolder(QStringLiteral("f")));
  EXPECT_EQ(GetLastError(), EEXIST);
  for (const char* name : {"", ".", "..", "x/y", "x\\y"}) {
    // The code is cleared in each round, or EINVAL left by the previous name would satisfy the
    // check.
    SetLastError(0);
    EXPECT_FALSE(Folder->CreateFolder(QString::fromUtf8(name))) << name;
    EXPECT_EQ(GetLastError(), EINVAL) << name;
  }
  // One "d" after two calls, and no trace of the refused names.
  EXPECT_EQ(ListNames(*Folder), QStringList({QStringLiteral("f"), QStringLiteral("d")}));
  auto d = Supports<ICommonFSElement>(Folder->GetChildByShortName(QStringLiteral("d")));
  // A new folder has no flags at all, so its kind shows in the interfaces it supports and not in
  // an attribute bit.
  EXPECT_EQ(d->GetFlags(), 0u);
  EXPECT_FALSE(d->IsDeleted());
}

TEST_F(RAMFileSystem, CreatesFilesOrReopensThemWithTheirContent) {
  auto file = MakeFile(*Folder, QStringLiteral("f"), QByteArray("0123456789"));
  // Reopening keeps the content and starts at position 0: "abc" covers the first three of ten
  // digits, the other seven stay, and the size remains 10.
  WriteBytes(*Folder->CreateFile(QStringLiteral("f")), QByteArray("abc"));
  EXPECT_EQ(Folder->GetChildByShortName(QStringLiteral("f")), file);
  EXPECT_EQ(file->GetSize(), 10);
  EXPECT_EQ(ReadToEnd(*file->OpenStream(false)), QByteArray("abc3456789"));

  MakeFolder(*Folder, QStringLiteral("d"));
  // CreateFile has to return a stream, so it reports a folder of that name or an invalid name by
  // an exception, where CreateFolder returns false.
  EXPECT_EQ(RaisedMessage<Exception>([&] { Folder->CreateFile(QStringLiteral("d")); }), QStringLiteral("Not file"));
  EXPECT_EQ(RaisedMessage<Exception>([&] { Folder->CreateFile(QStringLiteral("..")); }), QStringLiteral("Invalid name: .."));
  EXPECT_EQ(RaisedMessage<Exception>([&] { Folder->CreateFile(QStringLiteral("a/b")); }), QStringLiteral("Invalid name: a/b"));
}

TEST_F(RAMFileSystem, RenamesInPlaceAndNeverOntoAnotherChildsName) {
  auto a = MakeFolder(*Folder, QStringLiteral("a"));
  auto sub = MakeFolder(*a, QStringLiteral("sub"));
  auto deep = MakeFile(*sub, QStringLiteral("deep"), QByteArray("x"));
  auto f = MakeFile(*Folder, QStringLiteral("f"));
  auto g = MakeFile(*Folder, QStringLiteral("g"));

  auto aElement = Supports<ICommonFSElement>(a);
  // Only the folder changes its name, yet the full names of "sub" and "deep" follow, as a full
  // name is put together from the parents the item has. Items held from before remain valid and
  // are found under the new path.
  ASSERT_TRUE(aElement->Rename(QStringLiteral("A2")));
  EXPECT_EQ(a->GetShortName(), QStringLiteral("A2"));
  EXPECT_EQ(sub->GetFullName(), Path(QStringLiteral("A2/sub")));
  EXPECT_EQ(deep->GetFullName(), Path(QStringLiteral("A2/sub/deep")));
  EXPECT_EQ(Resolve(Path(QStringLiteral("A2/sub/deep"))), deep);
  EXPECT_EQ(Resolve(Path(QStringLiteral("a"))), nullptr);

  auto fElement = Supports<ICommonFSElement>(f);
  // A name that a sibling has, file or folder, gives EEXIST; one that no child can have gives
  // EINVAL. After each refusal the file must still be found as "f".
  const struct {
    const char* Name;
    int Error;
  } refused[] = {{"g", EEXIST}, {"A2", EEXIST}, {"", EINVAL}, {".", EINVAL}, {"..", EINVAL}, {"x/y", EINVAL}, {"x\\y", EINVAL}};
  for (const auto& r : refused) {
    SetLastError(0);
    EXPECT_FALSE(fElement->Rename(QString::fromUtf8(r.Name))) << r.Name;
    EXPECT_EQ(GetLastError(), r.Error) << r.Name;
  }
  EXPECT_EQ(Folder->GetChildByShortName(QStringLiteral("f")), f);
  EXPECT_EQ(Folder->GetChildByShortName(QStringLiteral("g")), g);

  EXPECT_TRUE(fElement->Rename(QStringLiteral("f")));  // its own name
  // Names are compared exactly, so a change of case alone is a real rename: afterwards "F" is
  // found and "f" is not.
  EXPECT_TRUE(fElement->Rename(QStringLiteral("F")));
  EXPECT_EQ(Folder->GetChildByShortName(QStringLiteral("F")), f);
  EXPECT_EQ(Folder->GetChildByShortName(QStringLiteral("f")), nullptr);
  // Renamed children keep their places in the order of creation; they are not moved to the end.
  EXPECT_EQ(ListNames(*Folder), QStringList({QStringLiteral("A2"), QStringLiteral("F"), QStringLiteral("g")}));
}

TEST(RAMFileSystemFresh, RenamesTheRootFolderBelowThePrefix) {
  // Needs an instance of its own: renaming "Local" in the registered tree would break the paths
  // that the fixture's tests build on.
  const ICommonFileSystemPtr fileSystem = CreateRAMFileSystem();
  auto local = Supports<ICommonFolderFSItem>(fileSystem->GetItemByFullName(QStringLiteral("ram://Local")));
  ASSERT_TRUE(local->CreateFolder(QStringLiteral("a")));
  ASSERT_TRUE(Supports<ICommonFSElement>(local)->Rename(QStringLiteral("Other")));
  EXPECT_EQ(local->GetFullName(), QStringLiteral("ram://Other"));
  EXPECT_EQ(fileSystem->GetItemByFullName(QStringLiteral("ram://Other/a"))->GetFullName(), QStringLiteral("ram://Other/a"));
}

TEST_F(RAMFileSystem, PutsAReplacementInPlaceOnlyWhenItIsCommitted) {
  const DateTime time = EncodeDateTime(2021, 6, 7, 8, 9, 10);
  const auto old = MakeFile(*Folder, QStringLiteral("f"), "old");
  const auto readOnly = MakeFile(*Folder, QStringLiteral("source"));
  // The read-only flag on "source" is there to be copied: CreateReplacement takes it from the item
  // passed last, and the check after the commit finds it on "f".
  ASSERT_EQ(Supports<ICommonFSElement>(readOnly)->ModifyFlags(FILE_ATTRIBUTE_READONLY, 0), 0);

  IStreamPtr stream = Folder->CreateReplacement(QStringLiteral("f"), time, readOnly);
  WriteBytes(*stream, "new content");
  // Until the commit the written bytes are visible nowhere: the old content is still read, and the
  // listing shows no extra file.
  EXPECT_EQ(ReadToEnd(*old->OpenStream(false)), "old");
  EXPECT_EQ(ListNames(*Folder), (QStringList{"f", "source"}));
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  // The item held before sees the new content, time and read-only flag.
  EXPECT_EQ(ReadToEnd(*old->OpenStream(false)), "new content");
  EXPECT_EQ(Supports<ICommonFSElement>(old)->GetUpdateDateTimeGMT(), time);
  EXPECT_EQ(Supports<ICommonFSElement>(old)->GetFlags(), FILE_ATTRIBUTE_READONLY);
  // A commit ends the replacement, so later writes and a second commit are refused with
  // STG_E_REVERTED.
  EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_REVERTED);
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), STG_E_REVERTED);

  // A new name appears only at the commit; one never committed never appears.
  stream = Folder->CreateReplacement(QStringLiteral("g"), time, nullptr);
  WriteBytes(*stream, "g");
  EXPECT_EQ(Folder->GetChildByShortName(QStringLiteral("g")), nullptr);
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(ReadToEnd(*ResolveAs<ICommonFileFSItem>(Path(QStringLiteral("g")))->OpenStream(false)), "g");
  // Both ways to give up are tried with the same name: an explicit Revert, and merely letting go
  // of the stream without a commit. Neither leaves an "h" behind.
  for (const bool revert : {true, false}) {
    stream = Folder->CreateReplacement(QStringLiteral("h"), time, nullptr);
    WriteBytes(*stream, "h");
    if (revert) {
      EXPECT_EQ(stream->Revert(), S_OK);
    }
    stream.reset();
  }
  EXPECT_EQ(ListNames(*Folder), (QStringList{"f", "source", "g"}));

  // A folder that takes the name fails the commit; names a folder has or no child can have
  // fail at once.
  stream = Folder->CreateReplacement(QStringLiteral("d"), time, nullptr);
  MakeFolder(*Folder, QStringLiteral("d"));
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), STG_E_CANTSAVE);
  EXPECT_EQ(GetLastError(), EISDIR);
  for (const auto& [name, error] : {std::pair{"d", EISDIR}, std::pair{"..", EINVAL}, std::pair{"a/b", EINVAL}}) {
    SCOPED_TRACE(name);
    // When the clash or the bad name is there from the start, CreateReplacement raises EOSError
    // with the same kind of code, before the caller writes anything.
    EXPECT_EQ(RaisedErrorCode<EOSError>([&] { Folder->CreateReplacement(name, time, nullptr); }), error);
  }
}

TEST_F(RAMFileSystem, AReplacementCommittedOnlyIfCurrentTakesAFreeNameOnly) {
  const DateTime time = EncodeDateTime(2021, 6, 7, 8, 9, 10);
  IStreamPtr stream = Folder->CreateReplacement(QStringLiteral("new"), time, nullptr);
  WriteBytes(*stream, "ours");
  EXPECT_EQ(stream->Commit(STGC_ONLYIFCURRENT), S_OK);
  EXPECT_EQ(ReadToEnd(*ResolveAs<ICommonFileFSItem>(Path(QStringLiteral("new")))->OpenStream(false)), "ours");

  // A file or folder that took the name after the replacement began keeps it.
  stream = Folder->CreateReplacement(QStringLiteral("f"), time, nullptr);
  WriteBytes(*stream, "ours");
  const auto theirs = MakeFile(*Folder, QStringLiteral("f"), "theirs");
  // A default commit would replace this file's content. With STGC_ONLYIFCURRENT a taken name is a
  // failure, and the other writer's bytes stay.
  EXPECT_EQ(stream->Commit(STGC_ONLYIFCURRENT), STG_E_CANTSAVE);
  EXPECT_EQ(GetLastError(), EEXIST);
  EXPECT_EQ(ReadToEnd(*theirs->OpenStream(false)), "theirs");
  stream = Folder->CreateReplacement(QStringLiteral("d"), time, nullptr);
  MakeFolder(*Folder, QStringLiteral("d"));
  EXPECT_EQ(stream->Commit(STGC_ONLYIFCURRENT), STG_E_CANTSAVE);
  // The flag also changes the reason given for a folder: EEXIST here, where a default commit
  // reports EISDIR. So EEXIST means that the name was taken, by whatever kind of item.
  EXPECT_EQ(GetLastError(), EEXIST);
  EXPECT_EQ(ListNames(*Folder), (QStringList{"new", "f", "d"}));
}

TEST_F(RAMFileSystem, DeletesFilesAndOnlyEmptyFolders) {
  auto d = MakeFolder(*Folder, QStringLiteral("d"));
  auto f = MakeFile(*d, QStringLiteral("f"), QByteArray("kept"));
  auto dElement = Supports<ICommonFSElement>(d);
  auto fElement = Supports<ICommonFSElement>(f);

  SetLastError(0);
  // The folder still holds "f". Delete never removes a tree, so a caller has to delete the
  // children first, as the steps below do.
  EXPECT_FALSE(dElement->Delete());
  EXPECT_EQ(GetLastError(), ENOTEMPTY);
  EXPECT_FALSE(dElement->IsDeleted());

  ASSERT_TRUE(fElement->Delete());
  EXPECT_TRUE(fElement->IsDeleted());
  // Deleting cuts the file off from its parent, but the test's own reference keeps the object
  // alive with its name and content. A second Delete or a Rename then has nothing to act on and
  // fails.
  EXPECT_EQ(fElement->GetParent(), nullptr);
  EXPECT_EQ(f->GetFullName(), Path(QStringLiteral("d/f")));  // the last name it had
  EXPECT_EQ(Resolve(Path(QStringLiteral("d/f"))), nullptr);
  EXPECT_EQ(ReadToEnd(*f->OpenStream(false)), QByteArray("kept"));
  SetLastError(0);
  EXPECT_FALSE(fElement->Delete());
  EXPECT_EQ(GetLastError(), ENOENT);
  EXPECT_FALSE(fElement->Rename(QStringLiteral("back")));

  // Memory needs no flush; the whole tree is one volume, until a folder leaves it.
  EXPECT_TRUE(d->FlushFileSystem());
  EXPECT_EQ(d->GetVolumeId(), Folder->GetVolumeId());
  EXPECT_FALSE(d->GetVolumeId().isEmpty());

  ASSERT_TRUE(dElement->Delete());
  EXPECT_EQ(ListNames(*Folder), QStringList());
  // A deleted folder takes no new children, which could never be reached through the tree.
  // CreateFolder says so by false and ENOENT, CreateFile by an exception, and the volume id
  // becomes empty.
  EXPECT_FALSE(d->CreateFolder(QStringLiteral("x")));
  EXPECT_EQ(GetLastError(), ENOENT);
  EXPECT_THROW(d->CreateFile(QStringLiteral("x")), Exception);
  EXPECT_FALSE(d->FlushFileSystem());
  EXPECT_EQ(GetLastError(), ENOENT);
  EXPECT_EQ(d->GetVolumeId(), QString());
}

TEST(RAMFileSystemFresh, LetsItemsOutliveTheTreeWithoutTheirParents) {
  ICommonFileSystemPtr fileSystem = CreateRAMFileSystem();
  auto local = Supports<ICommonFolderFSItem>(fileSystem->GetItemByFullName(QStringLiteral("ram://Local")));
  ASSERT_TRUE(local->CreateFolder(QStringLiteral("a")));
  auto a = Supports<ICommonFolderFSItem>(local->GetChildByShortName(QStringLiteral("a")));
  WriteBytes(*a->CreateFile(QStringLiteral("f")), QByteArray("data"));
  auto f = Supports<ICommonFileFSItem>(a->GetChildByShortName(QStringLiteral("f")));
  // The test's references to the folders must go first, or they would keep the file's parents
  // alive and the null checks below would fail.
  local.reset();
  a.reset();

  // Dispose empties the tree while the file system object itself still exists, so it can be listed
  // once more and shows nothing, not even "Local".
  fileSystem->Dispose();
  EXPECT_EQ(ListNames(*fileSystem), QStringList());
  fileSystem.reset();
  // Everything above the file is gone; it keeps its name and content.
  EXPECT_EQ(Supports<ICommonFSChild>(f)->GetParent(), nullptr);
  EXPECT_EQ(Supports<ICommonFSChild>(f)->GetFileSystem(), nullptr);
  // With no parent left to ask, the file answers with the full name it had before the tree went.
  EXPECT_EQ(f->GetFullName(), QStringLiteral("ram://Local/a/f"));
  EXPECT_EQ(ReadToEnd(*f->OpenStream(false)), QByteArray("data"));
}

TEST_F(RAMFileSystem, KeepsTimesUntilTheyAreSet) {
  // The two readings enclose the creation, which gives bounds for a time that can't be predicted
  // exactly.
  const DateTime before = NowGMT();
  auto f = MakeFile(*Folder, QStringLiteral("f"), QByteArray("abc"));
  const DateTime after = NowGMT();
  auto element = Supports<ICommonFSElement>(f);
  DateTime created, accessed, modified;
  element->GetGMTTimes(created, accessed, modified);
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
  EXPECT_EQ(accessed, created);
  EXPECT_EQ(modified, created);

  // Writing leaves the modification time alone, so code that wants a new time after a write must
  // set it itself.
  WriteBytes(*f->OpenStream(true), QByteArray("more"));  // content changes no time
  EXPECT_EQ(element->GetUpdateDateTimeGMT(), created);

  const DateTime when = EncodeDateTime(2024, 7, 1, 12, 30, 15, 250);
  EXPECT_TRUE(Folder->SetChildUpdateDateTimeGMT(QStringLiteral("f"), when));
  EXPECT_EQ(element->GetUpdateDateTimeGMT(), when);
  EXPECT_EQ(element->GetUpdateDateTimeLocal(), GMTToLocal(when));
  // An unknown name and ".." both give false; neither creates a child nor reaches the parent.
  EXPECT_FALSE(Folder->SetChildUpdateDateTimeGMT(QStringLiteral("missing"), when));
  EXPECT_FALSE(Folder->SetChildUpdateDateTimeGMT(QStringLiteral(".."), when));

  auto ram = Supports<IRAMFSItem>(f);
  // Two different times are set, so the checks below show that each setter changes its own value
  // and leaves the other.
  ram->SetUpdateDateTimeGMT(when + 1);
  ram->SetLastAccessDateTimeGMT(when + 2);
  element->GetGMTTimes(created, accessed, modified);
  EXPECT_EQ(modified, when + 1);
  EXPECT_EQ(accessed, when + 2);
}

TEST_F(RAMFileSystem, ChangesFlagsAndAnswersZero) {
  auto element = Supports<ICommonFSElement>(MakeFile(*Folder, QStringLiteral("f")));
  // The steps build on each other, since the flags carry over from row to row. The second row
  // starts with read-only and system, adds hidden and drops system, which leaves read-only and
  // hidden.
  const struct {
    uint32_t Set, Clear, Expected;
  } steps[] = {
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM, 0, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM},
      {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
      {0, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN},
      {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_HIDDEN},  // clearing wins
  };
  for (const auto& step : steps) {
    EXPECT_EQ(element->ModifyFlags(step.Set, step.Clear), 0);
    EXPECT_EQ(element->GetFlags(), step.Expected);
  }
}

TEST_F(RAMFileSystem, StreamsReadAndWriteAtTheirOwnPositions) {
  auto file = MakeFile(*Folder, QStringLiteral("f"), QByteArray("hello world"));
  const IStreamPtr stream = file->OpenStream(true);
  // Both streams share the file's content but not a position, so this one still stands at 0 after
  // all the writes below and reads the finished text.
  const IStreamPtr other = file->OpenStream(false);
  uint64_t position = 0;

  EXPECT_EQ(stream->Seek(6, STREAM_SEEK_SET, &position), S_OK);
  EXPECT_EQ(position, 6u);
  WriteBytes(*stream, QByteArray("W"));
  // The file has 11 bytes, so 3 back from the end is 8. Four bytes written there end at 12 and
  // lengthen the file by one, and from there 12 back is 0 again.
  EXPECT_EQ(stream->Seek(-3, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 8u);
  WriteBytes(*stream, QByteArray("RLD!"));  // past the old end
  EXPECT_EQ(stream->Seek(-12, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position, 0u);
  WriteBytes(*stream, QByteArray("H"));
  EXPECT_EQ(ReadToEnd(*other), QByteArray("hello WoRLD!").replace(0, 1, "H"));
  EXPECT_EQ(file->GetSize(), 12);

  char buffer[4] = {'x', 'x', 'x', 'x'};
  uint32_t count = 99;
  // A read at the end gives S_OK and a count of 0 but still clears the whole buffer, so its
  // earlier contents don't survive.
  EXPECT_EQ(other->Read(buffer, 4, &count), S_OK);  // at the end
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(QByteArray(buffer, 4), QByteArray(4, '\0'));

  // Seeking past the end changes the file itself and not just the position: the size goes from 12
  // to 20, even through a stream opened with false.
  EXPECT_EQ(other->Seek(20, STREAM_SEEK_SET, nullptr), S_OK);  // lengthens with zeros
  EXPECT_EQ(file->GetSize(), 20);
  EXPECT_EQ(stream->SetSize(5), S_OK);
  EXPECT_EQ(ReadToEnd(*file->OpenStream(false)), QByteArray("Hello"));
  // Growing again after the cut to 5 must bring zeros and not the old bytes " W" that stood there
  // before.
  EXPECT_EQ(stream->SetSize(7), S_OK);
  // The length is given because a QByteArray made from the literal alone would end at the first
  // zero byte.
  EXPECT_EQ(ReadToEnd(*file->OpenStream(false)), QByteArray("Hello\0\0", 7));
  EXPECT_EQ(ReadToEnd(*other), QByteArray());  // its position lies beyond the end now

  IStreamPtr clone;
  // The clone reads from the first byte although the original has moved on, so it starts with a
  // position of its own at 0.
  EXPECT_EQ(stream->Clone(&clone), S_OK);
  EXPECT_EQ(ReadToEnd(*clone), QByteArray("Hello\0\0", 7));
}

TEST_F(RAMFileSystem, StreamsRefuseWhatTheyCannotDo) {
  auto file = MakeFile(*Folder, QStringLiteral("f"), QByteArray("abc"));
  const IStreamPtr stream = file->OpenStream(false);
  uint64_t position = 0;
  EXPECT_EQ(stream->Seek(1, STREAM_SEEK_SET, &position), S_OK);
  // From position 1 in a file of 3 bytes, -2 from the current position and -4 from the end both
  // lead to -1. Adding INT64_MAX to 1 would overflow, so that must be noticed without relying on
  // the sum. A position of 2^31 is one more than a signed 32-bit size can hold and counts as a
  // full medium, not as a bad call.
  const struct {
    int64_t Move;
    uint32_t Origin;
    HRESULT Result;
  } seeks[] = {
      {-2, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION},
      {-4, STREAM_SEEK_END, STG_E_INVALIDFUNCTION},
      {0, 3, STG_E_INVALIDFUNCTION},
      {INT64_MAX, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION},
      {int64_t(1) << 31, STREAM_SEEK_SET, STG_E_MEDIUMFULL},
  };
  for (const auto& s : seeks) {
    EXPECT_EQ(stream->Seek(s.Move, s.Origin, &position), s.Result) << s.Move;
    // A move of 0 reads the position back: a refused Seek must leave it at 1, and the next row
    // counts on that.
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position, 1u) << s.Move;
  }
  EXPECT_EQ(stream->SetSize(uint64_t(1) << 31), STG_E_MEDIUMFULL);
  // The refused SetSize, like the refused seeks, must not have changed the size.
  EXPECT_EQ(file->GetSize(), 3);

  STATSTG stat;
  // A value other than 0, so the check shows that a failing Stat still clears the structure.
  stat.cbSize = 7;
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), E_FAIL);
  EXPECT_EQ(stat.cbSize, 0u);
  EXPECT_EQ(stat.type, 0u);
  EXPECT_EQ(stream->CopyTo(file->OpenStream(true), 1, nullptr, nullptr), E_FAIL);
  // Writes to an ordinary stream reach the file at once, so Commit and Revert have nothing to do
  // and just succeed. Only streams from CreateReplacement give them an effect.
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(stream->Revert(), S_OK);
  EXPECT_EQ(stream->LockRegion(0, 1, 0), S_OK);
  EXPECT_EQ(stream->UnlockRegion(0, 1, 0), S_OK);
}

TEST_F(RAMFileSystem, ShowsFourColumns) {
  auto big = MakeFile(*Folder, QStringLiteral("big.txt"), QByteArray(300, 'x'));
  auto small = MakeFile(*Folder, QStringLiteral("README"), QByteArray("s"));
  auto folder = MakeFolder(*Folder, QStringLiteral("docs.d"));
  // Stored as GMT but shown in local time: 3:04:05 appears as 4:04:05 AM in the table below, since
  // Berlin is one hour ahead in January.
  Folder->SetChildUpdateDateTimeGMT(QStringLiteral("big.txt"), EncodeDateTime(2024, 1, 2, 3, 4, 5));
  Folder->SetChildUpdateDateTimeGMT(QStringLiteral("README"), EncodeDateTime(2023, 1, 2, 3, 4, 5));
  auto columns = Supports<ICommonFSColumns>(Folder);
  ASSERT_NE(columns, nullptr);
  EXPECT_EQ(columns->GetColumnCount(), 4);

  const struct {
    QString Title;
    int Size, Align;
    QString BigValue, FolderValue;
  } expected[] = {
      {QStringLiteral("Title"), 200, 0, QStringLiteral("big.txt"), QStringLiteral("docs.d")},
      // The user's default date-time format, as every list shows times (Berlin, United States).
      {QStringLiteral("Modified"), 130, 0, QStringLiteral("1/2/24 4:04:05 AM"), QString()},
      {QStringLiteral("Type"), 60, 0, QStringLiteral(".txt"), QStringLiteral(".d")},
      {QStringLiteral("Size"), 120, 2, QStringLiteral("300"), QString()},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::shared_ptr<IColumnDetails> details = columns->GetColumnDetails(i);
    EXPECT_EQ(details->GetTitle(), expected[i].Title);
    EXPECT_EQ(details->GetSize(), expected[i].Size);
    EXPECT_EQ(details->GetAlign(), expected[i].Align);
    EXPECT_EQ(columns->GetColumnValue(i, big), expected[i].BigValue);
    // The folder's time was never set and is the moment it was made, so there is no fixed text to
    // compare in column 1.
    if (i != 1) { EXPECT_EQ(columns->GetColumnValue(i, folder), expected[i].FolderValue); }
  }
  // A name without a dot has no type. The folder "docs.d" does show ".d", so the type comes from
  // the name whatever the kind of item.
  EXPECT_EQ(columns->GetColumnValue(2, small), QString());
  EXPECT_EQ(columns->GetColumnValue(1, RegisteredRAMFileSystem()), QString());  // no times
  // Icons by kind and extension.
  EXPECT_EQ(IconNameOfIndex(columns->GetImageIndex(true, folder)), QStringLiteral("folder"));
  EXPECT_EQ(IconNameOfIndex(columns->GetImageIndex(false, big)), QStringLiteral("text-plain"));

  // An item that lacks the compared value comes before those that have it, and two that lack it
  // are equal. The file system serves as such an item, having neither times nor a size.
  const struct {
    int Column;
    ICommonFSItemPtr A, B;
    int Sign;
  } comparisons[] = {
      {0, small, big, -1},                    // "R" before "b": with regard to case
      {1, small, big, -1},                    // older first
      {1, RegisteredRAMFileSystem(), big, -1},  // items without times first
      {2, small, big, -1},                    // "" before ".txt"
      {3, small, big, -1},
      {3, folder, small, -1},  // items without size first
      {3, folder, RegisteredRAMFileSystem(), 0},
      {3, big, big, 0},
  };
  for (const auto& c : comparisons) {
    const int result = columns->CompareItems(c.Column, c.A, c.B);
    // Only the sign of the result counts, so it is reduced to -1, 0 or 1 before comparing.
    EXPECT_EQ((result > 0) - (result < 0), c.Sign) << c.Column << " " << c.A->GetShortName().toStdString();
    // Swapping the items must turn the sign round; a sort whose comparison breaks this gives no
    // dependable order.
    const int reverse = columns->CompareItems(c.Column, c.B, c.A);
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.Sign) << c.Column;
  }

  // Valid columns are 0 to 3, so 4 is the first one past the end and -1 the last one before the
  // start.
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { columns->GetColumnDetails(4); }), QStringLiteral("Bad Column Index"));
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { columns->GetColumnValue(-1, big); }), QStringLiteral("Unknown Column Index"));
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { columns->CompareItems(4, big, big); }), QStringLiteral("Unknown Column Index"));
}

TEST_F(RAMFileSystem, CreatesTheFoldersOfARelativePathOrFullName) {
  const ICommonFileSystemPtr fileSystem = RegisteredRAMFileSystem();
  // Stands in the way of the rows that go through "file" or end at it: a file is neither passed
  // through nor accepted as the folder asked for.
  MakeFile(*Folder, QStringLiteral("file"));
  // The rows run in order on one tree, so "a/b" in the fifth row exists already and still gives
  // true. A full name works with or without the folder. The path "h/../i" stops at "..", but "h"
  // has been made by then and stays, so false doesn't mean that nothing has changed.
  const struct {
    bool WithFolder;
    QString Path;
    bool Result;
    QString Made;  // a folder that exists afterwards, relative to Folder
  } cases[] = {
      {false, Path(QStringLiteral("a/b")), true, QStringLiteral("a/b")},
      {true, QStringLiteral("c/d"), true, QStringLiteral("c/d")},
      {true, QStringLiteral("c//e/"), true, QStringLiteral("c/e")},
      {true, Path(QStringLiteral("f/g")), true, QStringLiteral("f/g")},
      {true, QStringLiteral("a/b"), true, QStringLiteral("a/b")},
      {true, QStringLiteral("file/x"), false, QString()},
      {true, QStringLiteral("file"), false, QString()},
      {true, QStringLiteral("h/../i"), false, QStringLiteral("h")},
      {true, QString(), false, QString()},
      {true, Folder->GetFullName(), false, QString()},  // no names below the folder
      {false, QStringLiteral("ram://"), false, QString()},
      {false, QStringLiteral("ram://Nowhere/x"), false, QString()},  // nothing is made beside "Local"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path.toStdString());
    EXPECT_EQ(fileSystem->CreateFolderByRelativePath(c.WithFolder ? Folder : nullptr, c.Path), c.Result);
    if (!c.Made.isEmpty()) { EXPECT_NE(ResolveAs<ICommonFolderFSItem>(Path(c.Made)), nullptr); }
  }
  // A relative path with no folder to start from raises an assertion instead of giving false, as
  // does a full name that doesn't lie below the folder passed with it.
  EXPECT_THROW(fileSystem->CreateFolderByRelativePath(nullptr, QStringLiteral("x")), EAssertionFailed);
  EXPECT_THROW(fileSystem->CreateFolderByRelativePath(Folder, QStringLiteral("ram://Local/elsewhere")), EAssertionFailed);
}

// Several threads make, write, read, list, rename and delete files in shared folders at once. Every
// file's content names the file and its writer, so a read that sees another file's bytes, a torn
// write or a lost child fails the test; the sanitizer builds catch races and freed memory.
TEST_F(RAMFileSystem, ServesManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  std::vector<std::shared_ptr<ICommonFolderFSItem>> shared = {MakeFolder(*Folder, QStringLiteral("s0")),
                                                              MakeFolder(*Folder, QStringLiteral("s1"))};
  // The threads only count failures here, and the main thread checks the number after joining
  // them. It has to be atomic because all the threads may add to it at once.
  std::atomic<int> failures{0};
  auto check = [&](bool ok) {
    if (!ok) ++failures;
  };
  auto content = [](int thread, int round) {
    // The length varies with the round, from 1 to 40 copies. In round 41, thread 3 writes two
    // copies of an 18-byte text, 36 bytes in all, split 18 and 18 below.
    return QStringLiteral("thread %1 round %2 ").arg(thread).arg(round).toUtf8().repeated(1 + round % 40);
  };

  auto work = [&](int thread) {
    for (int round = 0; round < kRounds; ++round) {
      // Even rounds use the first folder and odd rounds the second, so threads that have drifted
      // apart by a round still meet others in both.
      ICommonFolderFSItem& folder = *shared[round % 2];
      const QString name = QStringLiteral("f%1_%2").arg(thread).arg(round);
      const QByteArray bytes = content(thread, round);
      const IStreamPtr stream = folder.CreateFile(name);
      // Written in two pieces, the second at its own position.
      const qsizetype half = bytes.size() / 2;
      uint32_t written = 0;
      // Seeking past the end of the new, empty file fills it with zeros up to half, which is what
      // other threads may read before the first part is written.
      check(stream->Seek(half, STREAM_SEEK_SET, nullptr) == S_OK);
      check(stream->Write(bytes.constData() + half, uint32_t(bytes.size() - half), &written) == S_OK);
      check(stream->Seek(0, STREAM_SEEK_SET, nullptr) == S_OK);
      check(stream->Write(bytes.constData(), uint32_t(half), &written) == S_OK);

      const ICommonFSItemPtr item = Resolve(folder.GetFullName() + QLatin1Char('/') + name);
      auto file = Supports<ICommonFileFSItem>(item);
      // The full comparison is possible because only this thread writes to this file and both
      // parts are in place by now.
      check(file != nullptr && ReadToEnd(*file->OpenStream(false)) == bytes);

      // Read some of what the others have written so far.
      TUTF8NamedInterfaceList items;
      // The mask picks the files that still have their first name and passes over the "d" folders.
      // The list holds references, so a file that another thread deletes or renames meanwhile can
      // still be read.
      folder.EnumerateItems(QStringLiteral("f*"), QString(), true, items, nullptr, true);
      // The step is more than a third of the count, so at most three files are read. With 20 items
      // and a start of 3 they are 3, 10 and 17.
      for (int i = round % 7; i < items.Count(); i += items.Count() / 3 + 1) {
        auto other = Supports<ICommonFileFSItem>(items.GetItem(i));
        check(other != nullptr);
        if (!other) continue;
        const QByteArray otherBytes = ReadToEnd(*other->OpenStream(false));
        // A file caught between its two writes reads zeros where its first half will go.
        check(otherBytes.isEmpty() || otherBytes.startsWith("thread ") || otherBytes.startsWith('\0'));
      }

      auto element = Supports<ICommonFSElement>(item);
      // The round decides the file's fate, the same for all threads: deleted, renamed to a name of
      // its own, or sent into a contest for one name. The checks after the join rely on this
      // pattern.
      if (round % 3 == 0) {
        check(element->Delete());
        check(element->IsDeleted());
      } else if (round % 3 == 1) {
        check(element->Rename(QStringLiteral("r%1_%2").arg(thread).arg(round)));
      } else {
        // Every thread tries the same name; one of them gets it.
        element->Rename(QStringLiteral("c%1").arg(round));
      }
      // Folders come and go beside the files.
      const QString folderName = QStringLiteral("d%1").arg(thread);
      // The name belongs to this thread, so no other can remove the folder between these two
      // calls. Nothing is put into it, so Delete can't meet ENOTEMPTY, and none of these folders
      // is left for the final count.
      check(folder.CreateFolder(folderName));
      check(Supports<ICommonFSElement>(folder.GetChildByShortName(folderName))->Delete());
    }
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  // The final checks read the folders and the shared state without further care, which works only
  // once all the threads have ended.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  // Each round left its own file under its first or second name, with its content; of the files
  // that tried one name, exactly one has it.
  for (int round = 0; round < kRounds; ++round) {
    ICommonFolderFSItem& folder = *shared[round % 2];
    int kept = 0;
    for (int t = 0; t < kThreads; ++t) {
      // Rebuilds the name that the file should have by now: "r" where each thread renamed its own,
      // "f" where it was deleted or entered the contest.
      const QString name = QStringLiteral("%1%2_%3").arg(round % 3 == 1 ? QLatin1Char('r') : QLatin1Char('f')).arg(t).arg(round);
      auto file = Supports<ICommonFileFSItem>(folder.GetChildByShortName(name));
      if (round % 3 == 0) {
        EXPECT_EQ(file, nullptr) << name.toStdString();
        continue;
      }
      if (file) {
        ++kept;
        EXPECT_EQ(ReadToEnd(*file->OpenStream(false)), content(t, round)) << name.toStdString();
      }
    }
    if (round % 3 == 1) { EXPECT_EQ(kept, kThreads); }
    if (round % 3 == 2) {
      // One of the eight won the common name, so seven are left under "f". Which thread won is
      // open, and so only the start of the content is checked below.
      EXPECT_EQ(kept, kThreads - 1);
      auto contested = Supports<ICommonFileFSItem>(folder.GetChildByShortName(QStringLiteral("c%1").arg(round)));
      ASSERT_NE(contested, nullptr) << round;
      EXPECT_TRUE(ReadToEnd(*contested->OpenStream(false)).startsWith("thread "));
    }
  }
  // Of 8 * 150 = 1200 files, the 50 rounds divisible by 3 deleted 400, which leaves 800. As the
  // listing includes folders too, a "d" folder left behind would also upset the sum.
  EXPECT_EQ(ListNames(*shared[0]).size() + ListNames(*shared[1]).size(), kThreads * kRounds * 2 / 3);
}

}  // namespace
