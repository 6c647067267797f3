/*
 * Tests the file system manager: how it finds file systems and items by name, forces folders,
 * hands out caches and streams, loads and saves settings files and shuts down. Most tests use a
 * fixture whose own manager holds the RAM and null file systems and two recording fakes. The fakes
 * write to one shared log, which shows the order of calls across them. The process's manager is
 * finalized only in the child process of a death test, since it can't be had again afterwards. The
 * rules for enumeration masks and child names are checked last, without a manager.
 */
#include "tests/common/filesystems/FileSystemTestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QHash>
#include <cstdio>
#include <cstdlib>

#include "common/ApplicationInstanceTools.h"
#include "common/DirTreeTools.h"
#include "common/LiteTools.h"
#include "common/OptionsTools.h"
#include "common/WideTools.h"
#include "common/filesystems/CommonFileSystemTools.h"
#include "common/filesystems/NullFileSystemTools.h"
#include "common/filesystems/RAMFileSystemTools.h"

namespace {

// A file system under a prefix of its choice. It finds only the items it is given, records the
// names it is asked for and what the manager tells it, and raises for names ending in "fail"
// (ECheckError) or "abort" (the user's cancel).
class TFakeFileSystem : public TCountedInterfacedObject, public TSlashPathFileSystem {
 public:
  // The constructor is private, so a fake is always held by a shared_ptr. Fakes given the same log
  // show the order of calls across them; without one, each fake gets a log of its own, as a
  // default argument is evaluated anew at each call.
  static std::shared_ptr<TFakeFileSystem> Create(const QString& shortName, const QString& prefix,
                                                 std::shared_ptr<QStringList> log = std::make_shared<QStringList>()) {
    auto fileSystem = std::shared_ptr<TFakeFileSystem>(new TFakeFileSystem());
    fileSystem->FShortName = shortName;
    fileSystem->FPrefix = prefix;
    fileSystem->Log = std::move(log);
    return fileSystem;
  }

  QString GetShortName() override { return FShortName; }
  QString GetShortTitle() override { return FShortName + QStringLiteral(" title"); }
  QString GetFullName() override { return FShortName; }
  ICommonFSItemPtr GetChildByShortName(const QString&) override { return nullptr; }
  void EnumerateItems(const QString&, const QString&, bool, TUTF8NamedInterfaceList&, ICommonFSEnumerateItemsProgress*,
                      bool) override {}
  QString GetDescription() override { return FShortName + QStringLiteral(" description"); }
  bool IsMyPrefix(const QString& prefix) override { return WideStartsText(FPrefix, prefix); }
  // No item is ever claimed, so a search for the file system of an item passes the fakes by.
  bool IsMyItem(const ICommonFSItemPtr&) override { return false; }
  ICommonFSItemPtr GetItemByFullName(const QString& fullPath) override {
    // Recorded before anything is raised, so that failed lookups show up too. A name that isn't in
    // Items gives nullptr, the default value of the hash.
    Asked << fullPath;
    if (fullPath.endsWith(QLatin1String("abort"))) throw EAbort();
    if (fullPath.endsWith(QLatin1String("fail"))) throw ECheckError(QStringLiteral("lookup failed"));
    return Items.value(fullPath);
  }
  void Personalize() override { *Log << QStringLiteral("Personalize ") + FShortName; }
  void Dispose() override { *Log << QStringLiteral("Dispose ") + FShortName; }
  bool CreateFolderByRelativePath(const std::shared_ptr<ICommonFolderFSItem>&, const QString&) override { return false; }

  QHash<QString, ICommonFSItemPtr> Items;
  QStringList Asked;
  std::shared_ptr<QStringList> Log;

 private:
  TFakeFileSystem() = default;
  QString FShortName;
  QString FPrefix;
};

// An authentication context that gives a fixed login, or raises the user's cancel.
class TFakeAuthentication : public IAuthenticationContextManager {
 public:
  explicit TFakeAuthentication(QString login, bool cancel = false) : FLogin(std::move(login)), FCancel(cancel) {}
  void GetCredentials(QString& login, QString& password) override {
    if (FCancel) throw EAbort();
    login = FLogin;
    // The password is the same for each login, so when two contexts get different caches, the
    // login must have made the difference.
    password = QStringLiteral("secret");
  }

 private:
  QString FLogin;
  bool FCancel;
};

// A manager of its own with the RAM and null file systems and two fakes that both claim "t://".
class FileSystemManager : public ::testing::Test {
 protected:
  // The order of registration counts: First comes before Second and so wins the names both claim.
  // Listing and personalizing follow this order, and disposing reverses it.
  void SetUp() override {
    Manager->RegisterFileSystem(RAM);
    Manager->RegisterFileSystem(Null);
    Manager->RegisterFileSystem(First);
    Manager->RegisterFileSystem(Second);
  }

  std::shared_ptr<TInprocessFileSystemManager> Manager = TInprocessFileSystemManager::Create();
  ICommonFileSystemPtr RAM = CreateRAMFileSystem();
  ICommonFileSystemPtr Null = CreateNullFileSystem();
  // Has to be declared before the fakes: members are initialized in order of declaration, and the
  // initializers of First and Second copy this pointer.
  std::shared_ptr<QStringList> Log = std::make_shared<QStringList>();
  std::shared_ptr<TFakeFileSystem> First = TFakeFileSystem::Create(QStringLiteral("T1"), QStringLiteral("t://"), Log);
  std::shared_ptr<TFakeFileSystem> Second = TFakeFileSystem::Create(QStringLiteral("T2"), QStringLiteral("t://"), Log);
};

TEST_F(FileSystemManager, NamesARootByItsShortNameAndAnyOtherNameByTheFirstFileSystemClaimingIt) {
  ICommonFSItemPtr item = RAM->GetItemByFullName(QStringLiteral("ram://Local"));
  First->Items.insert(QStringLiteral("t://x"), item);
  Second->Items.insert(QStringLiteral("t://x"), RAM);

  // A short name in any case gives the file system itself, a longer name an item in it. "ram:" is
  // no short name and finds nothing, like the empty name and a prefix that no file system claims.
  const struct {
    QString FullName;
    ICommonFSItemPtr Expected;
  } cases[] = {
      {QStringLiteral("RAM"), RAM},      {QStringLiteral("ram"), RAM},           {QStringLiteral("nULL"), Null},
      {QStringLiteral("t2"), Second},    {QStringLiteral("ram://Local"), item},  {QStringLiteral("t://x"), item},
      {QStringLiteral("x://y"), nullptr}, {QString(), nullptr},                   {QStringLiteral("ram:"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.FullName.toStdString());
    EXPECT_EQ(Manager->GetItemByFullName(c.FullName), c.Expected);
    EXPECT_EQ(Manager->TryGetItemByFullName(c.FullName), c.Expected);
  }
  EXPECT_TRUE(Second->Asked.isEmpty());
  EXPECT_EQ(Manager->GetFileSystemByPrefix(QStringLiteral("T://anything")), First);
  EXPECT_EQ(Manager->GetFileSystemByFullName(QStringLiteral("null://x")), Null);
  EXPECT_EQ(Manager->GetFileSystemByPrefix(QStringLiteral("x://")), nullptr);
  EXPECT_EQ(Manager->GetChildByShortName(QStringLiteral("t1")), First);
  // A child name must match in full: "t" only begins the names of the fakes.
  EXPECT_EQ(Manager->GetChildByShortName(QStringLiteral("t")), nullptr);
}

TEST_F(FileSystemManager, PassesOnWhatAFileSystemRaisesUnlessAskedToTryAndNeverSwallowsACancel) {
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { Manager->GetItemByFullName(QStringLiteral("t://fail")); }),
            QStringLiteral("lookup failed"));
  EXPECT_EQ(Manager->TryGetItemByFullName(QStringLiteral("t://fail")), nullptr);
  // A cancel has to get through even here: as nullptr it would look like a missing item, and the
  // caller would carry on with what the user wanted to stop.
  EXPECT_THROW(Manager->TryGetItemByFullName(QStringLiteral("t://abort")), EAbort);
}

TEST_F(FileSystemManager, FindsTheFileSystemOfAnItem) {
  auto nullFile = Supports<INullFileSystem>(Null)->CreateNullFile(QStringLiteral("x"));
  EXPECT_EQ(Manager->GetFileSystemByItem(RAM->GetItemByFullName(QStringLiteral("ram://Local"))), RAM);
  EXPECT_EQ(Manager->GetFileSystemByItem(nullFile), Null);
  // First is registered, yet being registered isn't enough: the search goes by what IsMyItem
  // answers, and no file system here claims the fake.
  EXPECT_EQ(Manager->GetFileSystemByItem(First), nullptr);
}

TEST_F(FileSystemManager, ListsItsFileSystemsAndPutsThemToTheMasksOnlyWhenContainersAreMasked) {
  const QStringList all = {QStringLiteral("RAM"), QStringLiteral("Null"), QStringLiteral("T1"), QStringLiteral("T2")};
  // A name without an extension is tested with a dot added. The exclusion "RAM" therefore misses
  // "RAM.", while "ram." takes it. In the last case the include masks take Null, T1 and T2, and
  // "T2*" then removes T2; the result keeps the order of registration, not that of the masks.
  const struct {
    QString Include, Exclude;
    bool MasksForContainers;
    QStringList Expected;
  } cases[] = {
      {QStringLiteral("*.zzz"), QString(), false, all},
      {QStringLiteral("*.zzz"), QString(), true, {}},
      {QStringLiteral("*."), QString(), true, all},  // "RAM" is tested as "RAM."
      {QString(), QStringLiteral("RAM"), true, all},
      {QString(), QStringLiteral("ram."), true, {QStringLiteral("Null"), QStringLiteral("T1"), QStringLiteral("T2")}},
      {QStringLiteral("t*; null*"), QStringLiteral("T2*"), true, {QStringLiteral("Null"), QStringLiteral("T1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.Include + QLatin1Char('|') + c.Exclude).toStdString());
    TProgressRecorder progress;
    EXPECT_EQ(ListNames(*Manager, c.Include, c.Exclude, c.MasksForContainers, &progress), c.Expected);
    // Progress is reported for each file system, including those that the masks leave out.
    EXPECT_EQ(progress.Names, all);
  }
}

TEST_F(FileSystemManager, ForcesAFolderWithItsMissingParents) {
  // Neither a nor b exists yet, so a has to be made before b can be. The separator at the end is
  // accepted and adds no further level.
  Manager->ForceFolderByFullName(QStringLiteral("ram://Local/a/b/"));
  auto b = Supports<ICommonFolderFSItem>(Manager->GetItemByFullName(QStringLiteral("ram://Local/a/b")));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Supports<ICommonFSChild>(b)->GetParent(), Manager->GetItemByFullName(QStringLiteral("ram://Local/a")));
  Manager->ForceFolderByFullName(QStringLiteral("ram://Local/a/b"));  // nothing left to make
  EXPECT_EQ(ListNames(*b), QStringList());

  // With f a file, the way down to g is blocked. The message names f, the item that is in the way,
  // and not the folder asked for.
  b->CreateFile(QStringLiteral("f"));
  EXPECT_EQ(RaisedMessage<Exception>([&] { Manager->ForceFolderByFullName(QStringLiteral("ram://Local/a/b/f/g")); }),
            QStringLiteral("Not folder: ram://Local/a/b/f"));
  // ".." isn't resolved to the parent, which exists and would make the call succeed. It is taken
  // as the name of a child, and no folder can be made under it.
  EXPECT_EQ(RaisedMessage<Exception>([&] { Manager->ForceFolderByFullName(QStringLiteral("ram://Local/a/..")); }),
            QStringLiteral("Can't create folder: ram://Local/a/.."));
}

TEST_F(FileSystemManager, StopsForcingAtTheTopmostNameNoFileSystemCanMakeAndNamesTheFolderAsked) {
  EXPECT_EQ(RaisedMessage<Exception>([&] { Manager->ForceFolderByFullName(QStringLiteral("t://a/b/")); }),
            QStringLiteral("Can't create folder: t://a/b"));
  EXPECT_EQ(First->Asked, QStringList({QStringLiteral("t://a/b"), QStringLiteral("t://a")}));
  EXPECT_EQ(RaisedMessage<Exception>([&] { Manager->ForceFolderByFullName(QStringLiteral("nowhere")); }),
            QStringLiteral("Can't create folder: nowhere"));
  // A file system root is no folder.
  EXPECT_EQ(RaisedMessage<Exception>([&] { Manager->ForceFolderByFullName(QStringLiteral("RAM/x")); }),
            QStringLiteral("Not folder: RAM"));
}

TEST_F(FileSystemManager, GivesOneCachePerLoginAndTheSameOneWhenNoUserIsKnown) {
  const std::shared_ptr<TFileSystemCache> anonymous = Manager->GetContextedCache();
  EXPECT_EQ(anonymous->GetUsername(), QStringLiteral("./.CC4BE7A5EA514EB88420F4AB1D226AE4.\\."));
  // An empty login counts as no user known, so it leads to the very cache given when no context
  // manager is set.
  Manager->SetAuthenticationContextManager(std::make_shared<TFakeAuthentication>(QString()));
  EXPECT_EQ(Manager->GetContextedCache(), anonymous);

  Manager->SetAuthenticationContextManager(std::make_shared<TFakeAuthentication>(QStringLiteral("ann")));
  const std::shared_ptr<TFileSystemCache> ann = Manager->GetContextedCache();
  EXPECT_NE(ann, anonymous);
  // Case makes no difference in logins: "ANN" gets the cache made for "ann", while "bob" gets
  // another one.
  Manager->SetAuthenticationContextManager(std::make_shared<TFakeAuthentication>(QStringLiteral("ANN")));
  EXPECT_EQ(Manager->GetContextedCache(), ann);
  Manager->SetAuthenticationContextManager(std::make_shared<TFakeAuthentication>(QStringLiteral("bob")));
  EXPECT_NE(Manager->GetContextedCache(), ann);

  Manager->SetAuthenticationContextManager(std::make_shared<TFakeAuthentication>(QString(), true));
  // The cancel comes out of GetCredentials and must reach the caller; the anonymous cache is no
  // substitute for it.
  EXPECT_THROW(Manager->GetContextedCache(), EAbort);
}

TEST_F(FileSystemManager, PersonalizesAndDisposesItsFileSystemsInOrderAndDropsTheCaches) {
  const std::shared_ptr<TFileSystemCache> before = Manager->GetContextedCache();
  Manager->Personalize();
  // Only the two fakes write to this log, so RAM and Null leave no trace in it although they are
  // registered first.
  EXPECT_EQ(*Log, QStringList({QStringLiteral("Personalize T1"), QStringLiteral("Personalize T2")}));
  // The variable before still holds a share of the old cache. That keeps the object usable, and it
  // keeps its address from being used again, so that different pointers do mean a new cache.
  EXPECT_NE(Manager->GetContextedCache(), before);
  EXPECT_EQ(before->GetUsername(), QStringLiteral("./.CC4BE7A5EA514EB88420F4AB1D226AE4.\\."));  // still valid

  Log->clear();
  const std::shared_ptr<TFileSystemCache> beforeDispose = Manager->GetContextedCache();
  Manager->Dispose();
  // Disposing goes backwards through the registrations, so the file system registered last is told
  // first.
  EXPECT_EQ(*Log, QStringList({QStringLiteral("Dispose T2"), QStringLiteral("Dispose T1")}));
  EXPECT_NE(Manager->GetContextedCache(), beforeDispose);
  EXPECT_EQ(ListNames(*Manager), QStringList());
  EXPECT_EQ(Manager->GetItemByFullName(QStringLiteral("ram://Local")), nullptr);

  Log->clear();
  // The first call emptied the list of file systems, so a second one has nobody left to tell.
  Manager->Dispose();
  EXPECT_TRUE(Log->isEmpty());
}

TEST(FileSystemManagerAlone, RegistersTheSettingsFolderOfTheFileSystemsForTheInstance) {
  const QString root = GetUserAppDataFolder();
  auto manager = TInprocessFileSystemManager::Create();
  // Creating a manager is enough to have the folder registered; nothing needs to be called on it
  // first.
  EXPECT_EQ(ApplicationInstance().GetFolder(QStringLiteral("VaultoraUserSettings")), root + QStringLiteral("Bexmoor/Vaultora/"));
  ApplicationInstance().SetInstanceName(QStringLiteral("Work"));
  // The new name shows in the folder once the manager is personalized: "Work" adds
  // "CustomInstances/Work/" to the path.
  manager->Personalize();
  EXPECT_EQ(ApplicationInstance().GetFolder(QStringLiteral("VaultoraUserSettings")),
            root + QStringLiteral("Bexmoor/Vaultora/CustomInstances/Work/"));
  // The application instance belongs to the whole process. The name is cleared and the folder
  // registered again, or later tests would find the settings folder of "Work".
  ApplicationInstance().SetInstanceName(QString());
  manager->Personalize();
  EXPECT_EQ(ApplicationInstance().GetFolder(QStringLiteral("VaultoraUserSettings")), root + QStringLiteral("Bexmoor/Vaultora/"));
}

TEST(FileSystemManagerAlone, KeepsTheCachesWhenPersonalizedWithoutFileSystems) {
  auto manager = TInprocessFileSystemManager::Create();
  const std::shared_ptr<TFileSystemCache> cache = manager->GetContextedCache();
  manager->Personalize();
  // The same call replaces the cache when file systems are registered, as the fixture's test
  // shows; here the very same object must come back.
  EXPECT_EQ(manager->GetContextedCache(), cache);
}

TEST_F(FileSystemManager, HandsStreamsOutUnfilteredUntilFilterRulesExist) {
  // Registering a filter wraps nothing by itself. While no rules name it, the chain is empty and
  // the result is the same stream object that was passed in.
  Manager->RegisterStreamFilter({QStringLiteral("TSomeFilter"), nullptr});
  auto local = Supports<ICommonFolderFSItem>(RAM->GetItemByFullName(QStringLiteral("ram://Local")));
  const IStreamPtr stream = local->CreateFile(QStringLiteral("s"));
  EXPECT_EQ(Manager->BuildStreamFilterChain(stream, QStringLiteral("ram://Local/s")), stream);
}

// An outside configuration-file manager that records what it is asked.
class TFakeConfigurationFiles : public IConfigurationFileManager {
 public:
  std::shared_ptr<ICommonOptions> LoadConfigurationFile(const QString& fileName) override {
    Calls << QStringLiteral("Load ") + fileName;
    return Store;
  }
  void SaveConfigurationFile(const std::shared_ptr<ICommonOptions>& options) override {
    // Compares pointers, not contents: it tells whether the object to save is the very one that
    // LoadConfigurationFile gave out.
    Calls << (options == Store ? QStringLiteral("Save store") : QStringLiteral("Save other"));
  }
  std::shared_ptr<ICommonOptions> Store = std::make_shared<TINIOptions>();
  QStringList Calls;
};

TEST_F(FileSystemManager, LoadsAndSavesSettingsFilesMakingTheirFoldersPrivate) {
  TempFolder temp;
  const QString fileName = temp.FilePath(QStringLiteral("Bexmoor/Vaultora/hosts.ini"));
  std::shared_ptr<ICommonOptions> options = Manager->LoadConfigurationFile(fileName);
  EXPECT_FALSE(options->SectionExists(QStringLiteral("Hosts")));  // a missing file reads empty
  options->SetValue(QStringLiteral("Hosts/Count"), QStringLiteral("2"));
  Manager->SaveConfigurationFile(options);
  // Saving had to make both folders. The mask 0x7777 keeps the bits for owner, user, group and
  // others, so the comparison also fails when the group or others have any access. QFile reports
  // the owner's rights and those of the current user separately, which is why both sets are
  // expected.
  for (const QString& folder : {temp.FilePath(QStringLiteral("Bexmoor")), temp.FilePath(QStringLiteral("Bexmoor/Vaultora"))})
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                          QFile::ReadUser | QFile::WriteUser | QFile::ExeUser)
        << folder.toStdString();
  EXPECT_EQ(Manager->LoadConfigurationFile(fileName)->GetAsString(QStringLiteral("Hosts/Count")), QStringLiteral("2"));

  // A plain file stands where a folder is needed, so "file/sub" can't be made, whatever rights the
  // tests run with.
  WriteFileBytes(temp.FilePath(QStringLiteral("file")), QByteArray());
  auto blocked = std::make_shared<TINIOptions>();
  blocked->SetFileName(temp.FilePath(QStringLiteral("file/sub/x.ini")));
  EXPECT_THROW(Manager->SaveConfigurationFile(blocked), EOSError);

  // By now hosts.ini exists with a count of 2. Getting Store back for its name shows that the
  // outside manager's answer has replaced what a read from the disk would give, and saving goes to
  // the outside manager too.
  auto outside = std::make_shared<TFakeConfigurationFiles>();
  Manager->SetConfigurationFileManager(outside);
  EXPECT_EQ(Manager->LoadConfigurationFile(fileName), outside->Store);
  Manager->SaveConfigurationFile(outside->Store);
  EXPECT_EQ(outside->Calls, QStringList({QStringLiteral("Load ") + fileName, QStringLiteral("Save store")}));
}

TEST_F(FileSystemManager, NamesItselfAndShowsTwoColumns) {
  EXPECT_EQ(Manager->GetShortName(), QStringLiteral("Available file systems"));
  EXPECT_EQ(Manager->GetFullName(), QStringLiteral("Available file systems"));
  EXPECT_EQ(Manager->GetShortTitle(), QStringLiteral("Files and folders"));

  EXPECT_EQ(Manager->GetColumnCount(), 2);
  const struct {
    QString Title, RAMValue;
  } columns[] = {{QStringLiteral("File source"), QStringLiteral("RAM")},
                 {QStringLiteral("Description"), QStringLiteral("RAM File System")}};
  for (int i = 0; i < 2; ++i) {
    const std::shared_ptr<IColumnDetails> details = Manager->GetColumnDetails(i);
    EXPECT_EQ(details->GetTitle(), columns[i].Title);
    EXPECT_EQ(details->GetSize(), 40);
    EXPECT_EQ(details->GetAlign(), 0);
    EXPECT_EQ(Manager->GetColumnValue(i, RAM), columns[i].RAMValue);
  }
  // A negative result puts the first item before the second. Column 0 compares the short names and
  // column 1 the descriptions.
  EXPECT_LT(Manager->CompareItems(0, Null, RAM), 0);  // "Null" before "RAM"
  EXPECT_LT(Manager->CompareItems(1, RAM, First), 0);  // "RAM File System" before "T1 description"
  EXPECT_EQ(Manager->GetImageIndex(true, RAM), 0);

  // Only columns 0 and 1 exist; an index on either side of them raises instead of giving an empty
  // value.
  EXPECT_THROW(Manager->GetColumnDetails(2), ENotImplemented);
  EXPECT_THROW(Manager->GetColumnValue(-1, RAM), ENotImplemented);
  EXPECT_THROW(Manager->CompareItems(2, RAM, Null), ENotImplemented);
  EXPECT_THROW(Manager->GetColumnValue(0, RAM->GetItemByFullName(QStringLiteral("ram://Local"))), EInvalidCast);
}

TEST(FileSystemManagerProcess, IsOneForTheProcessAndGoneForGoodOnceFinalized) {
  EXPECT_EQ(GetFileSystemManager(), GetFileSystemManager());
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // other tests may have left threads running
  // Finalizing can't be undone, so it happens in a child process, and the parent keeps its manager
  // for the tests that follow. The second call to finalize must do no harm.
  EXPECT_EXIT(
      {
        auto log = std::make_shared<QStringList>();
        GetFileSystemManager()->RegisterFileSystem(TFakeFileSystem::Create(QStringLiteral("T1"), QStringLiteral("t://"), log));
        FinalizeFileSystemManager();
        FinalizeFileSystemManager();
        try {
          // The child exits with 0 only if this raises; should a manager still be given, it ends
          // with 1 and the test fails. The log and the message go to stderr, where the pattern is
          // looked for.
          GetFileSystemManager();
        } catch (const Exception& e) {
          std::fprintf(stderr, "%s; %s\n", qPrintable(log->join(QLatin1Char(','))), qPrintable(e.Message()));
          std::exit(0);
        }
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "Dispose T1; File System Manager is finalized");
}

// The masks that take everything are not matched name by name: they must take what matching takes.
TEST(EnumerateMasks, EverythingMasksTakeWhatMatchingTakes) {
  // Names that a shortcut could get wrong: without an extension, with a dot at the start or end,
  // made of dots, holding mask characters, outside ASCII (two umlauts as UTF-8) or just a space.
  const char* const names[] = {"a.txt", "noext", ".hidden", "trailing.", "..", "[x].y", "\xc3\x84\xc3\xb6", "a*b?c", " "};
  for (const char* const mask : {"*.*", "*"}) {
    for (const char* const utf8 : names) {
      const QString name = QString::fromUtf8(utf8);
      // The matcher itself is the reference, given the name as an enumeration tests it: "noext"
      // becomes "noext.", which is why "*.*" takes it as well.
      const bool matched = WideMatchesMask(AppendDotIfNoExtension(name), QString::fromLatin1(mask));
      EXPECT_TRUE(matched) << mask << " / " << utf8;
      EXPECT_EQ(PassesEnumerateMasks(name, false, QString::fromLatin1(mask), QString(), true), matched) << mask << " / " << utf8;
      // An exclusion still counts.
      EXPECT_FALSE(PassesEnumerateMasks(name, false, QString::fromLatin1(mask), QStringLiteral("*"), true)) << utf8;
    }
    // For an empty name no answer is laid down; the shortcut only has to agree with the matcher,
    // which gets the name here without an added dot.
    EXPECT_EQ(PassesEnumerateMasks(QString(), false, QString::fromLatin1(mask), QString(), true),
              WideMatchesMask(QString(), QString::fromLatin1(mask)))
        << mask;
  }
  // The counterpart: a mask that doesn't take everything still refuses a name that doesn't fit.
  EXPECT_FALSE(PassesEnumerateMasks(QStringLiteral("a.txt"), false, QStringLiteral("*.doc"), QString(), true));
}

TEST(ChildNames, AreRefusedWhenEmptyDotsOrHoldingASeparator) {
  // A backslash counts as a separator just as a slash does, wherever it stands in the name.
  for (const char* name : {"", ".", "..", "a/b", "/", "a\\b", "\\"}) EXPECT_FALSE(IsValidChildName(QString::fromUtf8(name))) << name;
  // Only the names "." and ".." are reserved. Three dots, a dot at the start or end and a lone
  // space are ordinary names.
  for (const char* name : {"a", "...", ".a", "a.", " ", "a b", "ä"}) EXPECT_TRUE(IsValidChildName(QString::fromUtf8(name))) << name;
  EXPECT_EQ(RaisedMessage<Exception>([] { CheckValidChildName(QStringLiteral("..")); }), QStringLiteral("Invalid name: .."));
}

}  // namespace
