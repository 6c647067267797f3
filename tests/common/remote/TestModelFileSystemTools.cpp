// The model file system over back stores on the RAM file system and on a temporary local folder.

#include <QDir>
#include <QFile>

#include "common/TimeTools.h"
#include "common/WideTools.h"
#include "common/remote/ModelFileSystemTools.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"
#include "tests/common/remote/FakeRemoteFileSystem.h"
#include "tests/common/remote/VaultTestPeer.h"

namespace {

// The three kinds of items, and a folder beside the document.
const QByteArray kCatalog = R"(<?xml version="1.0" encoding="UTF-8"?>
<Items>
  <Item FileName="site.url" ItemType="url" UpdateDate="2024.05.01 10:00:00">
    <Link>https://example.org/start?x=1</Link>
  </Item>
  <Note>ignored</Note>
  <item FileName="hello.txt" ItemType="DATA" UpdateDate="2024.05.02 11:30:00">
    <Data>aGVsbG8g
      d29ybGQ=</Data>
  </item>
  <Item FileName="remote.bin" ItemType="File" UpdateDate="2024.05.03 12:00:00" FileSize="42">
    <Link>https://example.org/remote.bin</Link>
  </Item>
</Items>
)";

// What site.url must read as: the link put into a shortcut text, 55 bytes with both line ends. No
// such file lies in the back store.
const QByteArray kShortcut = "[InternetShortcut]\r\nURL=https://example.org/start?x=1\r\n";

// A document with one item.
QByteArray OneItem(const QByteArray& attributes, const QByteArray& body) {
  // The text goes in unescaped, so callers pass ready XML and can leave out an attribute or an
  // element on purpose.
  return "<Items><Item " + attributes + ">" + body + "</Item></Items>";
}

// Where the documents are kept.
class TBackStore {
 public:
  virtual ~TBackStore() = default;
  virtual QString URL() = 0;
  // Writes a file below the back store (relative path with "/").
  virtual void Put(const QString& path, const QByteArray& bytes) = 0;
  virtual void MakeFolder(const QString& path) = 0;
};

class TRAMBackStore final : public TBackStore {
 public:
  QString URL() override { return FRoot->GetFullName(); }
  void Put(const QString& path, const QByteArray& bytes) override {
    WriteBytes(*Folder(ExtractPathParent(path))->CreateFile(ExtractLastPathItem(path)), bytes);
  }
  void MakeFolder(const QString& path) override {
    ASSERT_TRUE(Folder(ExtractPathParent(path))->CreateFolder(ExtractLastPathItem(path)));
  }

 private:
  std::shared_ptr<ICommonFolderFSItem> Folder(const QString& path) {
    // Walks down from the root one name at a time. Empty parts are skipped, so an empty path gives
    // the root itself. The folders on the way must exist already: a missing name leaves no folder
    // to go on from, so MakeFolder comes before Put.
    std::shared_ptr<ICommonFolderFSItem> folder = FRoot;
    for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
      folder = Supports<ICommonFolderFSItem>(folder->GetChildByShortName(name));
    return folder;
  }
  std::shared_ptr<ICommonFolderFSItem> FRoot = NewRAMTestFolder();
};

class TLocalBackStore final : public TBackStore {
 public:
  TLocalBackStore() { RegisteredLocalFileSystem(); }
  QString URL() override { return FFolder.Path(); }
  void Put(const QString& path, const QByteArray& bytes) override { WriteFileBytes(FFolder.FilePath(path), bytes); }
  void MakeFolder(const QString& path) override { ASSERT_TRUE(QDir().mkpath(FFolder.FilePath(path))); }

 private:
  TempFolder FFolder;
};

class ModelFileSystem : public ::testing::Test {
 protected:
  // Starts without hosts: the settings file an earlier test left is deleted first, and Personalize
  // then reads the state anew. The other order would load that test's host.
  ModelFileSystem() {
    GetFileSystemManager();  // registers the per-user settings folder
    QFile::remove(FS->GetSettingsFileName());
    FS->Personalize();
  }
  ~ModelFileSystem() override { FS->Dispose(); }

  // Writes the host file with one model host and loads it.
  std::shared_ptr<TModelHost> UseHost(const QString& backStoreURL, const QString& ownKeys = QString()) {
    // Both markers are filled in one pass, so a percent sign in the address or in the extra keys
    // is not taken for a marker. ownKeys lands at the end of the host's section and must bring its
    // own line ends.
    const QString text = QStringLiteral("[EndPoints]\r\nFolder1=Folder1\r\n\r\n[EndPoint/Folder1]\r\n"
                                        "Host=models\r\nPort=0\r\nName=catalog\r\nBackStoreURL=%1\r\n%2")
                             .arg(backStoreURL, ownKeys);
    QDir().mkpath(QFileInfo(FS->GetSettingsFileName()).path());
    WriteFileBytes(FS->GetSettingsFileName(), text.toUtf8());
    // Loads what was just written. A further UseHost in the same test replaces the host, which the
    // check for exactly one host confirms. The null result for an empty list lets a test end by
    // its own ASSERT_NE instead of reading a front that is not there.
    FS->Personalize();
    const auto hosts = FS->Hosts();
    EXPECT_EQ(hosts->size(), 1u);
    return hosts->empty() ? nullptr : std::static_pointer_cast<TModelHost>(hosts->front());
  }
  template <class I = ICommonFSItem>
  std::shared_ptr<I> Item(const QString& fullName) {
    return Supports<I>(FS->GetItemByFullName(fullName));
  }
  static QByteArray Content(ICommonFileFSItem& file) { return ReadToEnd(*file.OpenStream(false)); }

  std::shared_ptr<TModelFileSystem> FS = TModelFileSystem::Create();
};

std::vector<std::pair<const char*, std::function<std::unique_ptr<TBackStore>()>>> BackStores() {
  // Functions and not finished stores, so that each round of the loop builds its own and drops it
  // at the end of the round.
  return {{"RAM", [] { return std::make_unique<TRAMBackStore>(); }},
          {"local folder", [] { return std::make_unique<TLocalBackStore>(); }}};
}

TEST_F(ModelFileSystem, ItemsOfTheDocumentsBecomeFilesBesideTheBackStoresFolders) {
  for (const auto& [kind, make] : BackStores()) {
    SCOPED_TRACE(kind);
    const std::unique_ptr<TBackStore> store = make();
    // The root gets one document with three items and a subfolder with a second document; the
    // items' paths follow the folders and not the documents' names. An item element in small
    // letters and the type DATA are taken like the others, and the Note element between them is
    // passed over.
    store->Put(QStringLiteral("catalog.xml"), kCatalog);
    store->MakeFolder(QStringLiteral("more"));
    store->Put(QStringLiteral("more/one.xml"), OneItem(R"(FileName="deep.txt" ItemType="Data" UpdateDate="x")", "<Data>QQ==</Data>"));
    const auto host = UseHost(store->URL());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->GetFullName(), QStringLiteral("model://catalog"));
    EXPECT_EQ(host->GetShortTitle(), QStringLiteral("catalog"));

    EXPECT_EQ(ListNames(*host), (QStringList{QStringLiteral("site.url"), QStringLiteral("hello.txt"),
                                             QStringLiteral("remote.bin"), QStringLiteral("more")}));
    struct TExpected {
      const char* Name;
      int64_t Size;
      const char* Update;
    };
    // Three ways to a size: the length of the shortcut text, the decoded data (6 bytes "hello "
    // and 5 bytes "world", with the line break inside the base64 ignored) and the stated FileSize
    // of 42, taken without opening the link.
    for (const TExpected& e : {TExpected{"site.url", int64_t(kShortcut.size()), "2024.05.01 10:00:00"},
                               TExpected{"hello.txt", 11, "2024.05.02 11:30:00"},
                               TExpected{"remote.bin", 42, "2024.05.03 12:00:00"}}) {
      const auto file = Item<ICommonFileFSItem>(QStringLiteral("model://catalog/") + QLatin1String(e.Name));
      ASSERT_NE(file, nullptr) << e.Name;
      EXPECT_EQ(file->GetSize(), e.Size) << e.Name;
      DateTime creation = 0, access = 0, update = 0;
      Supports<ICommonFSElement>(file)->GetGMTTimes(creation, access, update);
      EXPECT_EQ(update, ParseDateTimeText(QString::fromLatin1(e.Update))) << e.Name;
      EXPECT_EQ(creation, update);
      EXPECT_EQ(access, update);
      EXPECT_EQ(Supports<IModelItem>(file)->GetHostPath(), QLatin1Char('/') + QLatin1String(e.Name));
    }
    EXPECT_EQ(Content(*Item<ICommonFileFSItem>(QStringLiteral("model://catalog/site.url"))), kShortcut);
    EXPECT_EQ(Content(*Item<ICommonFileFSItem>(QStringLiteral("model://catalog/hello.txt"))), QByteArray("hello world"));

    const auto deep = Item<ICommonFileFSItem>(QStringLiteral("model://catalog/more/deep.txt"));
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(Content(*deep), QByteArray("A"));
    EXPECT_EQ(Supports<ICommonFSElement>(deep)->GetUpdateDateTimeGMT(), 0.0) << "an unreadable date reads as none";
    EXPECT_EQ(Supports<IModelItem>(Item(QStringLiteral("model://catalog/more")))->GetHostPath(), QStringLiteral("/more"));
    EXPECT_EQ(Item(QStringLiteral("model://catalog/catalog.xml")), nullptr) << "the document itself is not shown";
    // A path with .. must not reach the hidden document by a detour either.
    EXPECT_EQ(Item(QStringLiteral("model://catalog/more/../catalog.xml")), nullptr);
  }
}

TEST_F(ModelFileSystem, OnlyPlainHttpLinksAndNoWritesOpen) {
  TRAMBackStore store;
  store.Put(QStringLiteral("c.xml"), kCatalog);
  // Two documents in one folder: their items appear side by side under the same host. The type
  // Picture has no way to be opened, yet the item still becomes a file and refuses at OpenStream.
  store.Put(QStringLiteral("d.xml"),
            OneItem(R"(FileName="odd" ItemType="Picture" UpdateDate="x" FileSize="1")", "<Data>QQ==</Data>"));
  UseHost(store.URL());
  EXPECT_THROW(Item<ICommonFileFSItem>(QStringLiteral("model://catalog/remote.bin"))->OpenStream(false), ENotImplemented)
      << "https";
  EXPECT_THROW(Item<ICommonFileFSItem>(QStringLiteral("model://catalog/odd"))->OpenStream(false), ENotImplemented);
  for (const char* name : {"site.url", "hello.txt", "remote.bin"})
    EXPECT_THROW(Item<ICommonFileFSItem>(QStringLiteral("model://catalog/") + QLatin1String(name))->OpenStream(true),
                 ENotImplemented)
        << name;
}

TEST_F(ModelFileSystem, EveryChangeIsRefused) {
  TRAMBackStore store;
  store.Put(QStringLiteral("c.xml"), kCatalog);
  store.MakeFolder(QStringLiteral("more"));
  UseHost(store.URL());
  const auto file = Item<ICommonFSElement>(QStringLiteral("model://catalog/hello.txt"));
  const auto folder = Item<ICommonFolderFSItem>(QStringLiteral("model://catalog/more"));
  ASSERT_NE(file, nullptr);
  ASSERT_NE(folder, nullptr);
  const auto folderElement = Supports<ICommonFSElement>(folder);
  // Each change is kept as a function so that it runs inside EXPECT_THROW below and a failure is
  // reported with its name. The functions hold file, folder and folderElement by reference, so
  // they must run in this scope. The read after the loop shows that the refused changes left the
  // file as it was.
  const std::vector<std::pair<const char*, std::function<void()>>> changes{
      {"delete file", [&] { file->Delete(); }},
      {"rename file", [&] { file->Rename(QStringLiteral("x")); }},
      {"file flags", [&] { file->ModifyFlags(1, 0); }},
      {"delete folder", [&] { folderElement->Delete(); }},
      {"rename folder", [&] { folderElement->Rename(QStringLiteral("x")); }},
      {"folder flags", [&] { folderElement->ModifyFlags(1, 0); }},
      {"create folder", [&] { folder->CreateFolder(QStringLiteral("x")); }},
      {"create file", [&] { folder->CreateFile(QStringLiteral("x")); }},
      {"replace file", [&] { folder->CreateReplacement(QStringLiteral("hello.txt"), 45000, nullptr); }},
      {"set time", [&] { folder->SetChildUpdateDateTimeGMT(QStringLiteral("x"), 45000); }},
  };
  for (const auto& [name, change] : changes) EXPECT_THROW(change(), ENotImplemented) << name;
  EXPECT_EQ(ReadToEnd(*Supports<ICommonFileFSItem>(file)->OpenStream(false)), QByteArray("hello world"));
}

TEST_F(ModelFileSystem, WhatCannotBeReadFailsTheListingInsteadOfListingEmpty) {
  struct TCase {
    const char* Name;
    QByteArray Document;  // empty: the back store is missing
  };
  // Each document has one flaw; the first case has no document at all. A URL item needs a Link and
  // a Data item needs Data, and the other element does not stand in for it. Broken base64 already
  // matters for the listing when no FileSize is given, since the size then comes from decoding.
  // Names that are empty, hold a slash or are .. could not stand for a single item in a path.
  const std::vector<TCase> cases{
      {"missing back store", {}},
      {"not XML", "<Items><Item"},
      {"no FileName", OneItem(R"(ItemType="Data" UpdateDate="x")", "<Data>QQ==</Data>")},
      {"no ItemType", OneItem(R"(FileName="a" UpdateDate="x")", "<Data>QQ==</Data>")},
      {"no UpdateDate", OneItem(R"(FileName="a" ItemType="Data")", "<Data>QQ==</Data>")},
      {"no Link", OneItem(R"(FileName="a" ItemType="URL" UpdateDate="x")", "<Data>QQ==</Data>")},
      {"no Data", OneItem(R"(FileName="a" ItemType="Data" UpdateDate="x")", "<Link>http://x/</Link>")},
      {"bad size", OneItem(R"(FileName="a" ItemType="Data" UpdateDate="x" FileSize="-3")", "<Data>QQ==</Data>")},
      {"bad base64 without size", OneItem(R"(FileName="a" ItemType="Data" UpdateDate="x")", "<Data>Q!==</Data>")},
      {"name with a separator", OneItem(R"(FileName="a/b" ItemType="Data" UpdateDate="x")", "<Data>QQ==</Data>")},
      {"parent name", OneItem(R"(FileName=".." ItemType="Data" UpdateDate="x")", "<Data>QQ==</Data>")},
      {"empty name", OneItem(R"(FileName="" ItemType="Data" UpdateDate="x")", "<Data>QQ==</Data>")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRAMBackStore store;
    // The good document lies beside the bad one in the same folder, so the test also notices a
    // listing that keeps the three good items and drops the rest.
    store.Put(QStringLiteral("good.xml"), kCatalog);
    if (!c.Document.isEmpty()) store.Put(QStringLiteral("bad.xml"), c.Document);
    const auto host = UseHost(c.Document.isEmpty() ? store.URL() + QStringLiteral("/gone") : store.URL());
    TUTF8NamedInterfaceList items;
    EXPECT_THROW(host->EnumerateItems(QString(), QString(), false, items, nullptr, false), ECustomRemoteException);
    // The list stays empty on failure, with no partial result for a caller that catches the error.
    EXPECT_EQ(items.Count(), 0);
  }
}

TEST_F(ModelFileSystem, TheBackStoreOfEachUserAndTheHostSettings) {
  TRAMBackStore store;
  store.MakeFolder(QStringLiteral("alice"));
  store.Put(QStringLiteral("alice/mine.xml"), OneItem(R"(FileName="a.txt" ItemType="Data" UpdateDate="x")", "<Data>QQ==</Data>"));
  // The postfix is a pattern: %s is replaced by the user name, and the result is appended to the
  // back store's address after a slash, so this host lists the folder alice and not the root.
  // GetBackStoreURL still gives the address as configured.
  const auto host = UseHost(store.URL(), QStringLiteral("ReadOnly=True\r\nPerUserBackStorePostfix=%s\r\n"
                                                        "Username=alice\r\n"));
  EXPECT_TRUE(host->GetReadOnly());
  EXPECT_EQ(host->GetBackStoreURL(), store.URL());
  EXPECT_EQ(host->GetEffectiveBackStoreURL(), store.URL() + QStringLiteral("/alice"));
  EXPECT_EQ(ListNames(*host), QStringList{QStringLiteral("a.txt")});

  // Saving writes the model's own keys, never the name.
  host->SetPerUserBackStorePostfix(QStringLiteral("users/%s"));
  host->Save();
  const QString saved = QString::fromUtf8(ReadFileBytes(FS->GetSettingsFileName()));
  for (const char* line : {"ReadOnly=True", "PerUserBackStorePostfix=users/%s"})
    EXPECT_TRUE(saved.contains(QLatin1String(line))) << line;
  EXPECT_TRUE(saved.contains(QStringLiteral("BackStoreURL=") + store.URL()));
  // The host is fetched anew after saving. The folder users/alice does not exist in the store,
  // which does not matter here: the address is put together from text and nothing is listed.
  const auto reloaded = std::static_pointer_cast<TModelHost>(FS->Hosts()->front());
  EXPECT_EQ(reloaded->GetEffectiveBackStoreURL(), store.URL() + QStringLiteral("/users/alice"));
}

TEST_F(ModelFileSystem, FileItemsOfHttpLinksReadTheResourcesAlsoEmptyOnes) {
  TVaultPeer peer;
  const QByteArray picture = QByteArray("PNG-bytes-").repeated(300);
  peer.PutStatic(QStringLiteral("logo.png"), picture);
  // An empty resource answers the size probe with 416 and "Content-Range: bytes */0".
  peer.PutStatic(QStringLiteral("empty.txt"), QByteArray());
  TRAMBackStore store;
  // One name serves as the file's name and as the name on the peer. FileSize is left out, so the
  // size has to come from the resource.
  const auto item = [&](const char* name) {
    return R"(<Item FileName=")" + QByteArray(name) + R"(" ItemType="File" UpdateDate="2024.05.03 12:00:00"><Link>)" +
           peer.StaticUrl(QString::fromLatin1(name)).toUtf8() + "</Link></Item>";
  };
  store.Put(QStringLiteral("c.xml"), "<Items>" + item("logo.png") + item("empty.txt") + "</Items>");
  UseHost(store.URL());
  const auto host = Item<ICommonContainerFSItem>(QStringLiteral("model://catalog"));
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(ListNames(*host), (QStringList{QStringLiteral("logo.png"), QStringLiteral("empty.txt")}));
  // 10 bytes repeated 300 times make 3000, which in steps of 1024 arrive as 1024, 1024 and 952.
  // The empty file has to give size 0 and no bytes instead of an error, although its probe is
  // answered with 416.
  const struct {
    const char* name;
    QByteArray content;
  } cases[] = {{"logo.png", picture}, {"empty.txt", QByteArray()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = Item<ICommonFileFSItem>(QStringLiteral("model://catalog/") + QString::fromLatin1(c.name));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetSize(), c.content.size()) << "measured by the stream without a stated size";
    // Each read is one ranged request: a few large pieces, not hundreds of small ones.
    EXPECT_EQ(ReadToEnd(*file->OpenStream(false), 1024), c.content);
  }
}

TEST_F(ModelFileSystem, BackStoreContainersThatAreNoFoldersBecomeModelContainers) {
  // The fake file system's root holds hosts: containers, not folders.
  TFakeRemoteFileSystem& fake = RegisteredFakeFileSystem();
  // The fake root shows this host as shelf:21, name and port joined, and the model keeps that as
  // the item's name. One document goes into docs and one beside it, to have both kinds of child
  // below the container.
  AddFakeHost(fake, QStringLiteral("shelf"), 21);
  fake.Server(QStringLiteral("shelf"))->PutFolder(QStringLiteral("/docs"));
  fake.Server(QStringLiteral("shelf"))->PutFile(QStringLiteral("/docs/c.xml"), kCatalog, 40000);
  fake.Server(QStringLiteral("shelf"))->PutFile(QStringLiteral("/top.xml"), kCatalog, 40000);
  UseHost(QStringLiteral("fake://"));
  const auto shelf = Item<ICommonContainerFSItem>(QStringLiteral("model://catalog/shelf:21"));
  ASSERT_NE(shelf, nullptr);
  EXPECT_EQ(Supports<ICommonFolderFSItem>(shelf), nullptr);
  EXPECT_EQ(Supports<IModelItem>(shelf)->GetHostPath(), QStringLiteral("/shelf:21"));
  EXPECT_EQ(Supports<IModelContainerItem>(shelf)->GetModelHost(), FS->Hosts()->front());
  EXPECT_EQ(Supports<ICommonFSColumns>(shelf)->GetColumnCount(), 4);
  // docs comes first here, while the folder more came last in the first test: folders are not
  // sorted to one side, and the order in both tests is the one in which the entries were put.
  EXPECT_EQ(ListNames(*shelf), (QStringList{QStringLiteral("docs"), QStringLiteral("site.url"), QStringLiteral("hello.txt"),
                                            QStringLiteral("remote.bin")}));
  const auto file = Item<ICommonFileFSItem>(QStringLiteral("model://catalog/shelf:21/docs/hello.txt"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Content(*file), QByteArray("hello world"));
  // Compares the object itself: the lookup of docs has to find the container that shelf still
  // holds as its parent, not an equal copy.
  EXPECT_EQ(Supports<ICommonFSChild>(Item(QStringLiteral("model://catalog/shelf:21/docs")))->GetParent(), shelf);
}

}  // namespace
