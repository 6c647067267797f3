// The remote base on the fake file system: full names and their resolution, paths, host
// enumeration, columns, folder creation along a path, lazy times, flags, volumes and replacing
// files.

#include "tests/common/remote/RemoteTestSupport.h"

#include <QRegularExpression>

#include "common/Exceptions.h"
#include "common/LastError.h"

namespace {

// The checks run from the most specific kind to the least, and the first interface an item
// supports names it. An item can support several of these at once, so the order is part of the
// result: moving the folder check above the host check would report any host that is also a folder
// as "folder".
QString KindOf(const ICommonFSItemPtr& item) {
  if (!item) return QStringLiteral("none");
  if (Supports<ICommonFileSystem>(item)) return QStringLiteral("file system");
  if (Supports<ICustomRemoteHost>(item)) return QStringLiteral("host");
  if (Supports<ICommonFolderFSItem>(item)) return QStringLiteral("folder");
  if (Supports<ICustomRemoteFileFSItem>(item)) return QStringLiteral("file");
  return QStringLiteral("other");
}

}  // namespace

using CustomRemoteFileSystem = TRemoteTest;

TEST_F(CustomRemoteFileSystem, FullNamesResolveToTheFileSystemHostsAndItems) {
  Host(QStringLiteral("backup"), 21, QStringLiteral("First"));
  Host(QStringLiteral("backup"), 21, QStringLiteral("Second"));
  Host(QStringLiteral("other"), 2121);
  Server()->PutFile(QStringLiteral("/docs/report.txt"), "r", 40000);
  struct TCase {
    const char* fullName;
    const char* kind;
    const char* resolvedFullName;  // the item's own full name
    const char* title;             // for hosts
  };
  const TCase cases[] = {
      {"fake://", "file system", "FakeFolders", ""},
      {"FAKE://", "file system", "FakeFolders", ""},
      {"fake://backup:21", "host", "fake://backup:21", "First"},  // the first of two equal hosts
      {"fake://backup:21/", "host", "fake://backup:21", "First"},
      {"Fake://backup:21/docs", "folder", "fake://backup:21/docs", ""},
      {"fake://backup:21/docs/report.txt", "file", "fake://backup:21/docs/report.txt", ""},
      {"FAKE://backup:21/docs/report.txt", "file", "fake://backup:21/docs/report.txt", ""},
      {"fake://backup:21/docs/missing.txt", "none", "", ""},
      {"fake://backup:21/nothing/report.txt", "none", "", ""},
      {"fake://backup:2/docs", "none", "", ""},
      {"fake://unknown:21/docs", "none", "", ""},
      {"fake://other:2121", "host", "fake://other:2121", "other:2121"},  // no title: the short name
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fullName);
    const ICommonFSItemPtr item = Item(QString::fromUtf8(c.fullName));
    EXPECT_EQ(KindOf(item), QString::fromUtf8(c.kind));
    // The rows of kind "none" end here, as there is no item left to ask for a name.
    if (!item) continue;
    EXPECT_EQ(item->GetFullName(), QString::fromUtf8(c.resolvedFullName));
    if (KindOf(item) == QLatin1String("host")) {
      EXPECT_EQ(item->GetShortTitle(), QString::fromUtf8(c.title));
    }
  }
}

TEST_F(CustomRemoteFileSystem, ItemsKnowTheirParentsHostAndFileSystem) {
  const auto host = Host();
  Server()->PutFile(QStringLiteral("/docs/report.txt"), "r", 40000);
  const auto file = Item<ICommonFSChild>(QStringLiteral("fake://backup:21/docs/report.txt"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetParent()->GetFullName(), QStringLiteral("fake://backup:21/docs"));
  // The cast brings both sides to the same interface pointer, so this compares the identity of the
  // object and not just its name.
  EXPECT_EQ(file->GetFileSystem().get(), static_cast<ICommonFileSystem*>(FS.get()));
  const auto folder = Item<ICommonFSChild>(QStringLiteral("fake://backup:21/docs"));
  // Both sides are converted to one interface before they are compared, because pointers to
  // different interfaces of one object need not be equal. The parent has to be the very host
  // object that was saved, not another one with the same name.
  EXPECT_EQ(Supports<ICommonFSItem>(folder->GetParent()), Supports<ICommonFSItem>(host));
  EXPECT_EQ(host->GetParent()->GetFullName(), FS->GetFullName());
  EXPECT_TRUE(FS->IsMyItem(file));
  EXPECT_TRUE(FS->IsMyPrefix(QStringLiteral("FAKE://x")));
  EXPECT_FALSE(FS->IsMyPrefix(QStringLiteral("ram://Local")));
}

TEST_F(CustomRemoteFileSystem, PathsJoinWithOneSeparator) {
  struct TCase {
    const char *a, *b, *joined;
  };
  for (const TCase& c : {TCase{"a/", "/b", "a/b"}, TCase{"a", "b", "a/b"}, TCase{"a/", "b", "a/b"},
                         TCase{"a", "/b", "a/b"}, TCase{"", "b", "b"}, TCase{"fake://", "h:1", "fake://h:1"}}) {
    EXPECT_EQ(FS->JoinPath(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), QString::fromUtf8(c.joined))
        << c.a << " + " << c.b;
  }
  // An empty path stays empty; a separator added here would turn a relative path into one that
  // starts at the root.
  EXPECT_EQ(FS->AddSeparator(QString()), QString());
  EXPECT_EQ(FS->AddSeparator(QStringLiteral("a")), QStringLiteral("a/"));
  EXPECT_EQ(FS->AddSeparator(QStringLiteral("a/")), QStringLiteral("a/"));
  EXPECT_EQ(FS->ExcludeSeparator(QStringLiteral("a/")), QStringLiteral("a"));
  EXPECT_EQ(FS->ExcludePrefix(QStringLiteral("Fake://h:1/x")), QStringLiteral("h:1/x"));
}

TEST_F(CustomRemoteFileSystem, HostRelativePathsBelongToTheHostOnly) {
  const auto host = Host();
  // The host's own full name gives an empty path, not "/".
  EXPECT_EQ(host->GetHostRelativePath(QStringLiteral("fake://backup:21")), QString());
  EXPECT_EQ(host->GetHostRelativePath(QStringLiteral("fake://backup:21/a/b")), QStringLiteral("/a/b"));
  for (const char* foreign : {"fake://backup:210/a", "fake://other:21/a", "ram://Local/a"}) {
    EXPECT_EQ(RaisedMessage<ECheckError>([&] { host->GetHostRelativePath(QString::fromUtf8(foreign)); }),
              QString::fromUtf8(foreign) + QStringLiteral(" not starts with fake://backup:21"));
  }
  // Unlike GetHostRelativePath, which keeps the whole "/a/b.txt", this gives just the last
  // component.
  EXPECT_EQ(host->GetPathInHost(QStringLiteral("fake://backup:21/a/b.txt")), QStringLiteral("b.txt"));
}

TEST_F(CustomRemoteFileSystem, HostsAreListedInOrderAndMaskedOnlyAsContainers) {
  Host(QStringLiteral("alpha"), 21);
  Host(QStringLiteral("beta"), 22);
  Host(QStringLiteral("gamma.example"), 23);
  struct TCase {
    const char *include, *exclude;
    bool masksForContainers;
    const char* names;
  };
  // Masks are applied to the short name, port included, and exclusion wins over inclusion: "a*;g*"
  // lets alpha:21 and gamma.example:23 in, then "*:23" drops the second. With "*.", alpha:21 is
  // matched as "alpha:21." and passes, while gamma.example:23 already has a dot and does not end
  // in one.
  const TCase cases[] = {
      {"", "", false, "alpha:21 beta:22 gamma.example:23"},
      {"b*", "", false, "alpha:21 beta:22 gamma.example:23"},  // hosts are containers
      {"b*", "", true, "beta:22"},
      {"", "b*", true, "alpha:21 gamma.example:23"},
      {"*.", "", true, "alpha:21 beta:22"},  // a name without "." is matched with one appended
      {"*.example:*", "", true, "gamma.example:23"},
      {"a*;g*", "*:23", true, "alpha:21"},
  };
  for (const TCase& c : cases) {
    TProgressRecorder progress;
    const QStringList names = ListNames(*FS, QString::fromUtf8(c.include), QString::fromUtf8(c.exclude),
                                        c.masksForContainers, &progress);
    EXPECT_EQ(names.join(QLatin1Char(' ')), QString::fromUtf8(c.names)) << c.include << " / " << c.exclude;
    // Progress is reported for each host in order, by full name, even for those the masks leave
    // out of the result.
    EXPECT_EQ(progress.Names, (QStringList{"fake://alpha:21", "fake://beta:22", "fake://gamma.example:23"}));
  }
}

TEST_F(CustomRemoteFileSystem, ColumnsOfTheFileSystemHostsAndFolders) {
  const auto host = Host(QStringLiteral("backup"), 21, QStringLiteral("Backup"));
  // The three entries differ in name, extension, size and time, so that each column has an order
  // of its own to be checked below.
  Server()->PutFile(QStringLiteral("/big.txt"), QByteArray(300, 'b'), 40001);
  Server()->PutFile(QStringLiteral("/small.dat"), "s", 40002);
  Server()->PutFolder(QStringLiteral("/sub.d"), 40000);
  const auto folder = Item<ICommonFSColumns>(QStringLiteral("fake://backup:21/sub.d"));
  const auto big = Item(QStringLiteral("fake://backup:21/big.txt"));
  const auto small = Item(QStringLiteral("fake://backup:21/small.dat"));
  const auto sub = Item(QStringLiteral("fake://backup:21/sub.d"));

  // The owner is a plain pointer; FS, host and folder keep the objects alive for as long as the
  // table is used.
  struct TColumn {
    ICommonFSColumns* owner;
    int index;
    const char* title;
    int size, align;
  };
  const TColumn columns[] = {
      {FS.get(), 0, "Title", 120, 0},       {FS.get(), 1, "Description", 360, 0}, {host.get(), 0, "Title", 120, 0},
      {folder.get(), 0, "Title", 200, 0},   {folder.get(), 1, "Modified", 130, 0}, {folder.get(), 2, "Type", 60, 0},
      {folder.get(), 3, "Size", 120, 2},
  };
  for (const TColumn& c : columns) {
    const auto details = c.owner->GetColumnDetails(c.index);
    EXPECT_EQ(details->GetTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(details->GetSize(), c.size) << c.title;
    EXPECT_EQ(details->GetAlign(), c.align) << c.title;
  }
  EXPECT_EQ(FS->GetColumnCount(), 2);
  EXPECT_EQ(host->GetColumnCount(), 1);
  EXPECT_EQ(folder->GetColumnCount(), 4);

  EXPECT_EQ(FS->GetColumnValue(0, host), QStringLiteral("Backup"));
  EXPECT_EQ(FS->GetColumnValue(1, host), QString());
  EXPECT_EQ(host->GetColumnValue(0, big), QStringLiteral("big.txt"));
  EXPECT_EQ(folder->GetColumnValue(2, big), QStringLiteral(".txt"));
  EXPECT_EQ(folder->GetColumnValue(3, big), QStringLiteral("300"));
  // A folder has no size to show, so the column is empty instead of "0".
  EXPECT_EQ(folder->GetColumnValue(3, sub), QString());
  EXPECT_EQ(folder->GetColumnValue(2, sub), QStringLiteral(".d"));
  // Only the presence of a date is checked, not its text.
  EXPECT_FALSE(folder->GetColumnValue(1, big).isEmpty());

  struct TOrder {
    int index;
    ICommonFSItemPtr a, b;
    int expected;
  };
  // The numbers behind the rows: by name, big comes before small; by time, 40000 (sub), 40001
  // (big), 40002 (small); by type, ".txt" comes after ".dat"; by size, 300 is more than 1. In the
  // size column a folder sorts before a file whichever side it is on, so the last two rows are
  // mirror images.
  const TOrder orders[] = {
      {0, big, small, -1}, {1, big, small, -1}, {1, sub, big, -1},  // older first
      {2, big, small, 1},  {3, big, small, 1},  {3, sub, small, -1}, {3, small, sub, 1},  // files after folders
  };
  for (const TOrder& o : orders)
    EXPECT_EQ(folder->CompareItems(o.index, o.a, o.b), o.expected) << o.index << " " << o.a->GetShortName().toStdString();

  // A bad index raises an error instead of giving an empty column. The message depends on the
  // owner, and for a folder also on the method: GetColumnDetails has its own text, while
  // GetColumnValue and CompareItems share one.
  EXPECT_EQ(RaisedMessage<Exception>([&] { FS->GetColumnDetails(2); }), QStringLiteral("Unknown column"));
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { host->GetColumnDetails(1); }), QStringLiteral("No column"));
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { folder->GetColumnDetails(4); }), QStringLiteral("Bad Column Index"));
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { folder->GetColumnValue(4, big); }), QStringLiteral("Unknown Column Index"));
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { folder->CompareItems(-1, big, small); }),
            QStringLiteral("Unknown Column Index"));
}

TEST_F(CustomRemoteFileSystem, CreateFolderByRelativePathMakesOnlyWhatIsMissing) {
  const auto host = Host();
  Server()->PutFolder(QStringLiteral("/a/b"), 40000);
  Server()->PutFile(QStringLiteral("/a/file"), "f", 40000);
  // The paths at the start, to prove that the next two calls create nothing on the server.
  const QStringList before = Server()->Paths();

  // A path that already exists counts as success.
  EXPECT_TRUE(FS->CreateFolderByRelativePath(nullptr, QStringLiteral("fake://backup:21/a/b")));
  EXPECT_EQ(Server()->Paths(), before);

  // A file stands in the middle of the path. The call returns false without raising, and leaves no
  // half-made "c" or "d" behind.
  EXPECT_FALSE(FS->CreateFolderByRelativePath(nullptr, QStringLiteral("fake://backup:21/a/file/c/d")));
  EXPECT_EQ(Server()->Paths(), before);

  // A first component that names no host: the file system cannot make one.
  EXPECT_FALSE(FS->CreateFolderByRelativePath(nullptr, QStringLiteral("fake://nohost:1/x")));

  // Two levels are missing here, and both are made in one call.
  EXPECT_TRUE(FS->CreateFolderByRelativePath(nullptr, QStringLiteral("FAKE://backup:21/a/b/c/d")));
  EXPECT_TRUE(Server()->Entry(QStringLiteral("/a/b/c/d")).value().Folder);

  const auto base = Item<ICommonFolderFSItem>(QStringLiteral("fake://backup:21/a"));
  // With a base folder the path may be relative to it, or a full name that lies below it, as in
  // the call for "/a/g".
  EXPECT_TRUE(FS->CreateFolderByRelativePath(base, QStringLiteral("e/f")));
  EXPECT_TRUE(Server()->Entry(QStringLiteral("/a/e/f")).value().Folder);
  EXPECT_TRUE(FS->CreateFolderByRelativePath(base, QStringLiteral("fake://backup:21/a/g")));
  EXPECT_TRUE(Server()->Entry(QStringLiteral("/a/g")).has_value());
  // These two are misuse by the caller, so they fail an assertion instead of returning false: a
  // full name outside the base folder, and a relative path with no base to start from.
  EXPECT_THROW(FS->CreateFolderByRelativePath(base, QStringLiteral("fake://backup:21/elsewhere")), EAssertionFailed);
  EXPECT_THROW(FS->CreateFolderByRelativePath(nullptr, QStringLiteral("a/b")), EAssertionFailed);
}

TEST_F(CustomRemoteFileSystem, TimesMissingFromTheListingAreAskedOnceAtTheFirstRequest) {
  Host();
  // Three starting points: a time known from the start, a file whose time of 0 stands for none,
  // and a folder put without a time.
  Server()->PutFile(QStringLiteral("/known"), "k", 40000.5);
  Server()->PutFile(QStringLiteral("/unknown"), "u", 0);
  Server()->PutFolder(QStringLiteral("/folder"));
  // The items have to be fetched before SetTime is called. Fetched later, they could take the new
  // times from the listing, and nothing would be left to ask for.
  const auto known = Item<ICommonFSElement>(QStringLiteral("fake://backup:21/known"));
  const auto unknown = Item<ICommonFSElement>(QStringLiteral("fake://backup:21/unknown"));
  const auto folder = Item<ICommonFSElement>(QStringLiteral("fake://backup:21/folder"));
  Server()->SetTime(QStringLiteral("/unknown"), 41000);
  Server()->SetTime(QStringLiteral("/folder"), 42000);
  // Counted after the items are resolved, so that lookups made while finding them do not matter.
  const int lookups = Server()->Lookups;
  EXPECT_EQ(known->GetUpdateDateTimeGMT(), 40000.5);
  EXPECT_EQ(Server()->Lookups, lookups);
  EXPECT_EQ(unknown->GetUpdateDateTimeGMT(), 41000);
  EXPECT_EQ(unknown->GetUpdateDateTimeGMT(), 41000);
  EXPECT_EQ(folder->GetUpdateDateTimeGMT(), 42000);
  EXPECT_EQ(folder->GetUpdateDateTimeGMT(), 42000);
  // Four requests cost two lookups, one for the unknown file and one for the folder; the second
  // request to each is answered from the item.
  EXPECT_EQ(Server()->Lookups, lookups + 2);
}

TEST_F(CustomRemoteFileSystem, ModifyFlagsSetsAndClearsAndReturnsAnErrorCode) {
  Host();
  Server()->PutFile(QStringLiteral("/f"), "f", 40000);
  const auto file = Item<ICommonFSElement>(QStringLiteral("fake://backup:21/f"));
  struct TCase {
    uint32_t set, clear, flags;
  };
  // The rows build on each other, since the file keeps its flags between them. With read-only 1,
  // hidden 2 and system 4: 1 + 2 = 3; then 4 is added and 1 cleared, giving 6; setting and
  // clearing 1 together leaves 6; clearing all bits gives 0.
  for (const TCase& c : {TCase{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 0, 3u},
                         TCase{FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_READONLY, 6u},
                         TCase{FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY, 6u},  // clear wins
                         TCase{0, 0xFFFFFFFFu, 0u}}) {
    EXPECT_EQ(file->ModifyFlags(c.set, c.clear), 0);
    EXPECT_EQ(file->GetFlags(), c.flags);
  }
  ASSERT_TRUE(file->Delete());
  // A file that is gone is reported through the returned code, not by an exception.
  EXPECT_EQ(file->ModifyFlags(FILE_ATTRIBUTE_READONLY, 0), ENOENT);
}

TEST_F(CustomRemoteFileSystem, FoldersOfOneHostShareOneVolume) {
  Host(QStringLiteral("backup"), 21);
  Host(QStringLiteral("other"), 21);
  Server()->PutFolder(QStringLiteral("/a/b"));
  Server(QStringLiteral("other"))->PutFolder(QStringLiteral("/a"));
  const auto a = Item<ICommonFolderFSItem>(QStringLiteral("fake://backup:21/a"));
  const auto b = Item<ICommonFolderFSItem>(QStringLiteral("fake://backup:21/a/b"));
  const auto other = Item<ICommonFolderFSItem>(QStringLiteral("fake://other:21/a"));
  EXPECT_EQ(a->GetVolumeId(), b->GetVolumeId());
  // The two folders have the same path and port, so only the host can tell their volumes apart.
  EXPECT_NE(a->GetVolumeId(), other->GetVolumeId());
  EXPECT_TRUE(b->FlushFileSystem());
  ASSERT_TRUE(Supports<ICommonFSElement>(b)->Delete());
  // Once its folder is deleted, the item has no volume: the id is empty, and a flush fails with
  // the reason left in the last error. That error is read straight after the flush, before another
  // call can change it.
  EXPECT_EQ(b->GetVolumeId(), QString());
  EXPECT_FALSE(b->FlushFileSystem());
  EXPECT_EQ(GetLastError(), ENOENT);
}

TEST_F(CustomRemoteFileSystem, ANewHostHasItsOwnNameAndTheDefaultTimeout) {
  const auto first = FS->CreateHost();
  const auto second = FS->CreateHost();
  // Until a host name is set, the short name is a generated one of "Host_" and 32 upper-case
  // hexadecimal digits, which keeps two new hosts apart.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Host_[0-9A-F]{32}$")).match(first->GetShortName()).hasMatch());
  EXPECT_NE(first->GetShortName(), second->GetShortName());
  EXPECT_EQ(first->GetConnectTimeout(), 15000);
  EXPECT_EQ(first->GetParent()->GetFullName(), FS->GetFullName());
  first->SetHost(QStringLiteral("h"));
  first->SetPort(990);
  // The names are worked out from the current host name and port, so they follow the setters at
  // once.
  EXPECT_EQ(first->GetShortName(), QStringLiteral("h:990"));
  EXPECT_EQ(first->GetFullName(), QStringLiteral("fake://h:990"));
}

// ---- Replacing files ----

namespace {

// Chooses the value of the fake server's RenamesOver flag. Each replacement test runs once per
// kind and expects the same outcome from both.
enum class TServerKind { RenamesOver, DeletesFirst };

}  // namespace

class RemoteReplacement : public TRemoteTest, public ::testing::WithParamInterface<TServerKind> {
 protected:
  // The order matters: the host must be saved before its server is set up, and "/docs" must exist
  // before Folder is resolved, or Folder would be null and each test would crash on it.
  RemoteReplacement() {
    Host();
    Server()->RenamesOver = GetParam() == TServerKind::RenamesOver;
    Server()->PutFolder(QStringLiteral("/docs"), 40000);
    Folder = Item<ICommonFolderFSItem>(QStringLiteral("fake://backup:21/docs"));
  }
  // Returns the stream written but not committed, so the test decides how it ends: by Commit, by
  // Revert or by releasing it. The default time has a fraction, which shows whether the time of
  // day survives the commit.
  IStreamPtr Replace(const QString& name, const QByteArray& content, DateTime time = 44000.25) {
    IStreamPtr stream = Folder->CreateReplacement(name, time, nullptr);
    WriteBytes(*stream, content);
    return stream;
  }
  // Looks through the whole server, not just "/docs". The leading slash in the pattern ties it to
  // the start of a name.
  QStringList Temporaries() {
    return Server()->Paths().filter(QRegularExpression(QStringLiteral("/\\.~orv-replacing-")));
  }
  std::shared_ptr<ICommonFolderFSItem> Folder;
};

TEST_P(RemoteReplacement, CommitPutsTheContentInPlaceWithItsTime) {
  Server()->PutFile(QStringLiteral("/docs/old.txt"), "old content", 40000);
  EXPECT_EQ(ListNames(*Folder), QStringList{"old.txt"});
  // "old.txt" replaces an existing file, while "new.txt" has nothing to replace; both must end the
  // same way.
  for (const char* name : {"old.txt", "new.txt"}) {
    SCOPED_TRACE(name);
    const IStreamPtr stream = Replace(QString::fromUtf8(name), "new content");
    // Until the commit the file stays as it was and the temporary shows in no listing.
    EXPECT_EQ(Temporaries().size(), 1);
    EXPECT_EQ(ListNames(*Folder).filter(QStringLiteral(".orv")), QStringList());
    ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    const auto entry = Server()->Entry(QStringLiteral("/docs/") + QString::fromUtf8(name));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Content, QByteArray("new content"));
    EXPECT_EQ(entry->UpdateTime, 44000.25);
    EXPECT_EQ(Temporaries(), QStringList());
    // A stream can be committed once; after that it answers as a reverted one does.
    EXPECT_EQ(stream->Commit(STGC_DEFAULT), STG_E_REVERTED);
    const auto file = Supports<ICommonFileFSItem>(Folder->GetChildByShortName(QString::fromUtf8(name)));
    ASSERT_TRUE(file);
    // "new content" is 11 bytes. The folder was listed before the commit, so for "new.txt" this
    // also shows that the lookup finds a file the earlier listing did not have.
    EXPECT_EQ(file->GetSize(), 11);
  }
}

TEST_P(RemoteReplacement, AReplacementNotCommittedLeavesTheFileAsItWas) {
  Server()->PutFile(QStringLiteral("/docs/a.txt"), "old", 40000);
  // Releasing the last reference without a commit drops the new content along with its temporary.
  Replace(QStringLiteral("a.txt"), "new").reset();
  EXPECT_EQ(Server()->Entry(QStringLiteral("/docs/a.txt"))->Content, QByteArray("old"));
  const IStreamPtr reverted = Replace(QStringLiteral("a.txt"), "new");
  EXPECT_EQ(reverted->Revert(), S_OK);
  EXPECT_EQ(reverted->Commit(STGC_DEFAULT), STG_E_REVERTED);
  EXPECT_EQ(Server()->Entry(QStringLiteral("/docs/a.txt"))->Content, QByteArray("old"));
  EXPECT_EQ(Temporaries(), QStringList());
}

TEST_P(RemoteReplacement, NamesThatCannotBeReplacedAreRefused) {
  Server()->PutFolder(QStringLiteral("/docs/sub"));
  struct TCase {
    const char* name;
    int error;
  };
  // An existing folder gives EISDIR. The others are not usable as a name inside the folder: empty,
  // the parent, a path of two components, and a name in the form kept for the temporaries, which
  // would be taken for one of them.
  for (const TCase& c : {TCase{"sub", EISDIR}, TCase{"", EINVAL}, TCase{"..", EINVAL}, TCase{"a/b", EINVAL},
                         TCase{".~orv-replacing-0123456789ab-1-0123456789abcdef", EINVAL}}) {
    EXPECT_EQ(RaisedErrorCode<EOSError>([&] { Folder->CreateReplacement(QString::fromUtf8(c.name), 1, nullptr); }),
              c.error)
        << c.name;
  }
  // The refusal comes before anything is created on the server.
  EXPECT_EQ(Temporaries(), QStringList());
  // Only the exact name counts: a file beside a folder whose name differs in case is fine.
  const IStreamPtr beside = Replace(QStringLiteral("SUB"), "file");
  ASSERT_EQ(beside->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(Server()->Entry(QStringLiteral("/docs/SUB"))->Content, QByteArray("file"));
  EXPECT_TRUE(Server()->Entry(QStringLiteral("/docs/sub"))->Folder);
}

INSTANTIATE_TEST_SUITE_P(ServerKinds, RemoteReplacement,
                         ::testing::Values(TServerKind::RenamesOver, TServerKind::DeletesFirst));

using RemoteReplacementHalfway = TRemoteTest;

// The worst outcome of a replacement: "/docs/a.txt" exists under neither its old nor its new
// content. Nothing may be lost then, and the error has to tell the user where both contents are.
TEST_F(RemoteReplacementHalfway, ALostConnectionPutsTheOldFileBackOrNamesTheTemporariesHoldingBothContents) {
  Host();
  Server()->PutFile(QStringLiteral("/docs/a.txt"), "old", 40000);
  const auto folder = Item<ICommonFolderFSItem>(QStringLiteral("fake://backup:21/docs"));
  const auto temporaries = [&] {
    return Server()->Paths().filter(QRegularExpression(QStringLiteral("^/docs/\\.~orv-replacing-")));
  };
  // The old file goes aside, then the connection is lost: the new content has no name, and the
  // old one cannot be put back either.
  Server()->RenamesBeforeFailure = 1;
  const IStreamPtr stream = folder->CreateReplacement(QStringLiteral("a.txt"), 44000, nullptr);
  WriteBytes(*stream, "new content");
  const std::optional<ECustomRemoteException> error =
      Raised<ECustomRemoteException>([&] { stream->Commit(STGC_DEFAULT); });
  ASSERT_TRUE(error);
  // One temporary holds the old file that was moved aside, the other the new content that never
  // got its name.
  ASSERT_EQ(temporaries().size(), 2);
  QList<QByteArray> contents;
  for (const QString& temporary : temporaries()) {
    // The message must give each temporary by its full name, host included, so that the user can
    // find it again.
    EXPECT_TRUE(error->Message().contains(QStringLiteral("fake://backup:21") + temporary)) << error->Message().toStdString();
    contents << Server()->Entry(temporary)->Content;
  }
  // Which temporary is listed first is not fixed, so the contents are checked as a set.
  EXPECT_TRUE(contents.contains("old") && contents.contains("new content"));
  EXPECT_TRUE(error->Message().startsWith(QStringLiteral("fake://backup:21/docs/a.txt is missing")))
      << error->Message().toStdString();
  // The longer message does not hide the cause: the error code is still that of the lost
  // connection.
  EXPECT_EQ(error->ErrorCode(), ECONNRESET);
  // Releasing the stream leaves both contents alone.
  const_cast<IStreamPtr&>(stream).reset();
  EXPECT_EQ(temporaries().size(), 2);
}
