/*
 * Keeps each server's tree in one map, sorted by path and guarded by a mutex, and lets host,
 * folder and file items work on it as if across a network. A path is walked from the host through
 * cached listings to the parent, and the item itself is then looked up on the server. Deletes and
 * renames reach the server first, so that a cache refreshed afterwards reads the new state. A
 * refused change sets the last error and returns false, while a lost connection throws
 * ECustomRemoteException. Tests arm faults through counters, and a matching call uses one up
 * before it throws.
 */
#include "tests/common/remote/FakeRemoteFileSystem.h"

#include <cerrno>

#include "common/Format.h"
#include "common/LastError.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"

namespace {

// Returns false so that a caller can set the error and leave in one statement.
bool FailWith(int error) {
  SetLastError(error);
  return false;
}

// "/docs/a.txt" gives "/docs", and "/docs" gives the empty path of the root. Without a slash
// lastIndexOf returns -1, which is raised to 0 because left() with a negative length returns the
// whole string.
QString ParentPath(const QString& path) { return path.left(std::max<qsizetype>(path.lastIndexOf(QLatin1Char('/')), 0)); }

// The root is the empty path, so its children get a single leading slash, as in "/docs".
QString ChildPath(const QString& folderPath, const QString& name) { return folderPath + QLatin1Char('/') + name; }

}  // namespace

// ---- TFakeServer ----

void TFakeServer::PutFolder(const QString& path, DateTime updateTime) {
  // The root has no entry of its own, and the recursion up the parents ends here.
  if (path.isEmpty()) return;
  // Must come before the lock, because FLock isn't recursive and each level locks it for itself.
  PutFolder(ParentPath(path));
  std::lock_guard lock(FLock);
  // Finds the entry or makes it, so putting a folder again keeps its flags. The parents are put
  // with time 0, which leaves the time they already have.
  TEntry& entry = FEntries[path];
  entry.Folder = true;
  if (updateTime != 0) entry.UpdateTime = updateTime;
}

void TFakeServer::PutFile(const QString& path, const QByteArray& content, DateTime updateTime) {
  PutFolder(ParentPath(path));
  std::lock_guard lock(FLock);
  // Replaces the whole entry, so putting a file again also clears its flags.
  FEntries[path] = TEntry{false, content, updateTime, 0};
}

// Returns a copy, which stays valid after the lock is gone. Unlike Lookup it counts nothing and
// meets no injected fault, so a test can inspect the server without disturbing what it measures.
std::optional<TFakeServer::TEntry> TFakeServer::Entry(const QString& path) {
  std::lock_guard lock(FLock);
  if (path.isEmpty()) return TEntry{true, {}, 0, 0};
  const auto found = FEntries.find(path);
  return found == FEntries.end() ? std::nullopt : std::optional(found->second);
}

QStringList TFakeServer::Paths() {
  std::lock_guard lock(FLock);
  QStringList paths;
  for (const auto& [path, entry] : FEntries) paths << path;
  return paths;
}

// Takes one fault from the counter and throws, or returns when there is none. With the counter at
// 2, two calls lower it to 1 and then 0 and throw, and the third passes.
void TFakeServer::Fault(std::atomic<int>& counter, const char* what) {
  int left = counter.load();
  // A failed exchange reloads left, so the loop goes on until this thread has taken a fault or
  // others have used them up. Left keeps the value from before the decrement, so above 0 it means
  // that this call took one.
  while (left > 0 && !counter.compare_exchange_weak(left, left - 1)) {
  }
  if (left > 0) throw ECustomRemoteException(QString::fromUtf8(what), ETIMEDOUT);
}

std::vector<std::pair<QString, TFakeServer::TEntry>> TFakeServer::List(const QString& path) {
  {
    std::unique_lock lock(FLock);
    // Counted before the wait and the faults, so a listing that is held or fails counts too.
    ++FListCalls[path];
    ++FHeld;
    // Wakes WaitUntilListingHeld, which sleeps on the same condition variable.
    FChanged.notify_all();
    // Waiting gives up the lock, so other calls to the server go on while a listing is held. When
    // nothing is held the lock is kept, and no other thread sees FHeld raised.
    FChanged.wait(lock, [this] { return !FHold; });
    --FHeld;
  }
  // Comes before the fault for a single path, which therefore stays armed when this one throws.
  Fault(FailListings, "The connection was lost while listing");
  std::lock_guard lock(FLock);
  // A null string means that no path is armed. It has to be tested for, because Qt compares null
  // and empty strings as equal and the root's path is empty.
  if (!FFailingListing.isNull() && FFailingListing == path) {
    // Cleared before the throw, so the next listing of the path goes through.
    FFailingListing = QString();
    throw ECustomRemoteException(QStringLiteral("The connection was lost while listing"), ECONNRESET);
  }
  if (!path.isEmpty()) {
    const auto found = FEntries.find(path);
    if (found == FEntries.end() || !found->second.Folder)
      throw ECustomRemoteException(Format(QStringLiteral("No folder %s"), {path}), ENOENT);
  }
  std::vector<std::pair<QString, TEntry>> children;
  const QString prefix = path + QLatin1Char('/');
  // Sorting puts the paths below the folder next to each other, so the scan can stop at the first
  // one outside. The slash in the prefix "/docs/" keeps out a neighbour such as "/docs2".
  for (auto it = FEntries.lower_bound(prefix); it != FEntries.end() && it->first.startsWith(prefix); ++it) {
    const QString name = it->first.mid(prefix.size());
    // Deeper paths share the prefix as well: below "/docs", "/docs/sub/b.txt" leaves "sub/b.txt",
    // whose slash rules it out as a direct child.
    if (!name.contains(QLatin1Char('/'))) children.emplace_back(name, it->second);
  }
  return children;
}

std::optional<TFakeServer::TEntry> TFakeServer::Lookup(const QString& path) {
  // Counted before the fault, so look-ups that time out are included.
  ++Lookups;
  Fault(FailLookups, "The server did not answer in time");
  return Entry(path);
}

void TFakeServer::Connect() {
  ++Connects;
  Fault(FailConnects, "The server refused the connection");
}

bool TFakeServer::MakeFolder(const QString& path) {
  std::lock_guard lock(FLock);
  const QString parent = ParentPath(path);
  // An empty parent is the root, which needs no entry. Testing count() first keeps operator[] from
  // adding the missing parent to the map.
  if (!parent.isEmpty() && (!FEntries.count(parent) || !FEntries[parent].Folder)) return FailWith(ENOENT);
  if (FEntries.count(path)) return FailWith(EEXIST);
  FEntries[path] = TEntry{true, {}, Now.load(), 0};
  return true;
}

bool TFakeServer::Remove(const QString& path) {
  std::lock_guard lock(FLock);
  const auto found = FEntries.find(path);
  if (found == FEntries.end()) return FailWith(ENOENT);
  const auto next = std::next(found);
  if (found->second.Folder && next != FEntries.end() && next->first.startsWith(path + QLatin1Char('/')))
    return FailWith(ENOTEMPTY);
  FEntries.erase(found);
  return true;
}

bool TFakeServer::Rename(const QString& from, const QString& to, bool over) {
  std::lock_guard lock(FLock);
  // Counts only while a limit is set. With a limit of 1 the first rename passes and the second
  // throws, as do those after it until the limit changes. Renames refused further down have been
  // counted too.
  if (RenamesBeforeFailure >= 0 && FRenames++ >= RenamesBeforeFailure)
    throw ECustomRemoteException(QStringLiteral("The connection was lost"), ECONNRESET);
  const auto found = FEntries.find(from);
  if (found == FEntries.end()) return FailWith(ENOENT);
  if (FEntries.count(to) && !over) return FailWith(EEXIST);
  // Replacing takes both the caller's over and a server that allows it. Without the latter the
  // answer is ENOTSUP even if the new name is free.
  if (over && !RenamesOver) return FailWith(ENOTSUP);
  // Copied because the erase destroys the original. Erasing before storing also keeps the entry
  // when both names are the same.
  TEntry entry = found->second;
  FEntries.erase(found);
  FEntries[to] = entry;
  return true;
}

bool TFakeServer::SetTime(const QString& path, DateTime updateTime) {
  std::lock_guard lock(FLock);
  const auto found = FEntries.find(path);
  if (found == FEntries.end()) return FailWith(ENOENT);
  found->second.UpdateTime = updateTime;
  return true;
}

bool TFakeServer::ModifyFlags(const QString& path, uint32_t set, uint32_t clear) {
  std::lock_guard lock(FLock);
  const auto found = FEntries.find(path);
  if (found == FEntries.end()) return FailWith(ENOENT);
  // Clear wins over set: flags 1 with set 2 and clear 3 end as 0.
  found->second.Flags = (found->second.Flags | set) & ~clear;
  return true;
}

// Replaces what stands at path with a file that has no flags and is stamped with Now. Uploads call
// it again for each write, so the file's time follows the last one.
void TFakeServer::Store(const QString& path, const QByteArray& content) {
  std::lock_guard lock(FLock);
  if (!FEntries.count(ParentPath(path)) && !ParentPath(path).isEmpty())
    throw ECustomRemoteException(Format(QStringLiteral("No folder for %s"), {path}), ENOENT);
  FEntries[path] = TEntry{false, content, Now.load(), 0};
}

void TFakeServer::FailNextListingOf(const QString& path) {
  std::lock_guard lock(FLock);
  FFailingListing = path;
}

int TFakeServer::ListCalls(const QString& path) {
  std::lock_guard lock(FLock);
  // A path never listed gives 0, which operator[] adds for it.
  return FListCalls[path];
}

// Has to be called before the listing in question starts. A test then waits in
// WaitUntilListingHeld, does what should happen meanwhile, and calls ReleaseListings.
void TFakeServer::HoldListings() {
  std::lock_guard lock(FLock);
  FHold = true;
}

void TFakeServer::ReleaseListings() {
  std::lock_guard lock(FLock);
  FHold = false;
  // Wakes all waiters, since several listings may be held and the waiting test shares the
  // variable. Waking just one could pick the wrong one.
  FChanged.notify_all();
}

// Needs HoldListings first, as a listing that isn't held passes unnoticed and this would go on
// waiting.
void TFakeServer::WaitUntilListingHeld() {
  std::unique_lock lock(FLock);
  FChanged.wait(lock, [this] { return FHeld > 0; });
}

// ---- Items ----

namespace {

QString ServerPathOf(TCustomRemoteHost& host, const QString& fullName) { return host.GetHostRelativePath(fullName); }

// Brings the named child up to date in the cache of item's parent, when the parent is still there.
void RefreshInParent(const ICommonContainerFSItemPtr& parent, const QString& name) {
  // A parent without the fake's cache is passed over without an error.
  if (const auto container = Supports<IFakeContainer>(parent)) container->ChildCache()->UpdateItemInCache(name);
}

// Writes go to the server at once, as the bytes of an upload arrive.
class TFakeRemoteStream final : public TCustomRemoteStream {
 public:
  // The stream works on its own copy of the content, so reads show the file as it was when opened.
  // Filling the inner stream directly bypasses Write, so opening uploads nothing.
  TFakeRemoteStream(const std::shared_ptr<TFakeRemoteHost>& host, const QString& path, bool writeMode,
                    const QByteArray& content)
      : TCustomRemoteStream(host, path, writeMode, std::make_unique<TMemoryStream>()) {
    FInnerStream->WriteBuffer(content.constData(), content.size());
    FInnerStream->SetPosition(0);
  }
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override {
    const HRESULT result = TCustomRemoteStream::Write(pv, cb, pcbWritten);
    Upload();
    return result;
  }
  HRESULT SetSize(uint64_t libNewSize) override {
    const HRESULT result = TCustomRemoteStream::SetSize(libNewSize);
    Upload();
    return result;
  }
  // Nothing is left to open, as the constructor already has the content.
  void Open(bool) override {}
  void Truncate() override { SetSize(0); }

 private:
  // Stores the whole memory stream each time, not just the newest bytes, so an upload that breaks
  // off leaves a partial file on the server.
  void Upload() {
    if (!FWriteMode) throw ECustomRemoteException(Format(QStringLiteral("%s is open for reading"), {FPath}), EBADF);
    const auto host = std::static_pointer_cast<TFakeRemoteHost>(FHost);
    // The cast holds because the constructor hands the base a TMemoryStream.
    host->Server()->Store(FPath, static_cast<TMemoryStream&>(*FInnerStream).Data());
  }
};

class TFakeRemoteFolder final : public TCustomRemoteFolder, public IFakeRemoteItem, public IFakeContainer {
 public:
  // The cache takes a reference to the folder, so it is made in a second step, once the folder
  // exists and has an owner. Until then FCache is null and most methods would crash, so folders
  // have to be made through here.
  static std::shared_ptr<TFakeRemoteFolder> Create(const std::shared_ptr<TCustomRemoteContainer>& parent,
                                                   const std::shared_ptr<TFakeRemoteHost>& host,
                                                   const QString& shortName, DateTime updateTime) {
    std::shared_ptr<TFakeRemoteFolder> folder(new TFakeRemoteFolder(parent, host, shortName, updateTime));
    folder->FCache = std::make_unique<TFakeItemCache>(host, *folder);
    return folder;
  }

  std::shared_ptr<TFakeItemCache> ChildCache() override {
    // The pointer leads to the cache but shares ownership of the folder, so whoever keeps the
    // cache keeps the folder alive. FCache alone deletes the cache.
    return std::shared_ptr<TFakeItemCache>(SharedThis<TFakeRemoteFolder>(), FCache.get());
  }
  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override { return FCache->GetChildByShortName(shortName); }
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress, bool) override {
    FCache->EnumerateItems(includeMasks, excludeMasks, masksForContainers, items, progress);
  }
  // The server keeps a single time, which serves for all three, and 0 stands for an entry that is
  // gone. The call asks the server afresh and so counts as a look-up.
  void GetGMTTimes(DateTime& creation, DateTime& lastAccess, DateTime& update) override {
    const auto entry = FakeHost()->Server()->Lookup(ServerPath());
    creation = lastAccess = update = entry ? entry->UpdateTime : 0;
  }
  bool Delete() override {
    // On a refusal the last error set by the server stays for the caller, and neither the item nor
    // the cache changes.
    if (!FakeHost()->Server()->Remove(ServerPath())) return false;
    FDeleted.SetValue(true);
    RefreshInParent(GetParent(), GetShortName());
    return true;
  }
  bool Rename(const QString& newShortName) override {
    if (!IsValidChildName(newShortName)) return FailWith(EINVAL);
    // Without over, a name already taken is refused with EEXIST.
    if (!FakeHost()->Server()->Rename(ServerPath(), ChildPath(ParentPath(ServerPath()), newShortName), false))
      return false;
    const QString oldName = GetShortName();
    const auto parent = GetParent();
    // Both names are refreshed: the old one has to leave the parent's cache and the new one has to
    // enter it.
    RefreshInParent(parent, oldName);
    RefreshInParent(parent, newShortName);
    return true;
  }
  int ModifyFlags(uint32_t set, uint32_t clear) override {
    // Returns 0 or the error code that FailWith has just set, not a success flag.
    return FakeHost()->Server()->ModifyFlags(ServerPath(), set, clear) ? 0 : GetLastError();
  }
  uint32_t GetFlags() override {
    const auto entry = FakeHost()->Server()->Lookup(ServerPath());
    // The server's flags needn't contain the directory bit, so it is added here, even when the
    // entry is gone.
    return FILE_ATTRIBUTE_DIRECTORY | (entry ? entry->Flags : 0);
  }
  bool SetChildUpdateDateTimeGMT(const QString& shortName, DateTime dateTime) override {
    if (!FakeHost()->Server()->SetTime(ChildPath(ServerPath(), shortName), dateTime)) return false;
    if (!IsReplacementName(shortName)) FCache->UpdateItemInCache(shortName);
    return true;
  }
  bool CreateFolder(const QString& shortName) override {
    if (!IsValidChildName(shortName)) return FailWith(EINVAL);
    // A folder that already exists counts as success. A file of that name isn't a folder item, so
    // it goes on to the server and fails with EEXIST.
    if (Supports<ICommonFolderFSItem>(GetChildByShortName(shortName))) return true;
    if (!FakeHost()->Server()->MakeFolder(ChildPath(ServerPath(), shortName))) return false;
    FCache->UpdateItemInCache(shortName);
    return true;
  }
  IStreamPtr CreateFile(const QString& shortName) override {
    CheckValidChildName(shortName);
    IStreamPtr stream = OpenNewFileStream(shortName);
    // The empty file is on the server by now, so the refresh finds it before anything is written.
    FCache->UpdateItemInCache(shortName);
    return stream;
  }

 protected:
  IStreamPtr OpenNewFileStream(const QString& shortName) override {
    const QString path = ChildPath(ServerPath(), shortName);
    // Stored at once, so the file exists even if nothing is ever written, and a missing folder is
    // reported here instead of at the first write.
    FakeHost()->Server()->Store(path, QByteArray());
    return std::make_shared<TFakeRemoteStream>(FakeHost(), path, true, QByteArray());
  }
  bool RenameChildOver(const QString& from, const QString& to) override {
    const auto server = FakeHost()->Server();
    // Asked before the server's Rename, so a refusal for this reason doesn't count towards
    // RenamesBeforeFailure.
    if (!server->RenamesOver) return FailWith(ENOTSUP);
    return server->Rename(ChildPath(ServerPath(), from), ChildPath(ServerPath(), to), true);
  }
  void RefreshChild(const QString& shortName) override { FCache->UpdateItemInCache(shortName); }

 private:
  using TCustomRemoteFolder::TCustomRemoteFolder;
  std::shared_ptr<TFakeRemoteHost> FakeHost() { return std::static_pointer_cast<TFakeRemoteHost>(Host()); }
  QString ServerPath() { return ServerPathOf(*Host(), GetFullName()); }

  std::unique_ptr<TFakeItemCache> FCache;
};

// Keeps no content of its own: streams, times and flags are fetched from the server when asked
// for, while the size is the one given at creation.
class TFakeRemoteFile final : public TCustomRemoteFile, public IFakeRemoteItem {
 public:
  TFakeRemoteFile(const std::shared_ptr<TCustomRemoteContainer>& parent, const std::shared_ptr<TFakeRemoteHost>& host,
                  const QString& shortName, int64_t size, DateTime updateTime)
      : TCustomRemoteFile(parent, host, shortName, size, updateTime) {}

  void GetGMTTimes(DateTime& creation, DateTime& lastAccess, DateTime& update) override {
    const auto entry = FakeHost()->Server()->Lookup(ServerPath());
    creation = lastAccess = update = entry ? entry->UpdateTime : 0;
  }
  int ModifyFlags(uint32_t set, uint32_t clear) override {
    return FakeHost()->Server()->ModifyFlags(ServerPath(), set, clear) ? 0 : GetLastError();
  }
  uint32_t GetFlags() override {
    const auto entry = FakeHost()->Server()->Lookup(ServerPath());
    return entry ? entry->Flags : 0;
  }
  bool Delete() override {
    if (!FakeHost()->Server()->Remove(ServerPath())) return false;
    FDeleted.SetValue(true);
    if (!IsReplacementName(GetShortName())) RefreshInParent(GetParent(), GetShortName());
    return true;
  }
  bool Rename(const QString& newShortName) override {
    if (!IsValidChildName(newShortName)) return FailWith(EINVAL);
    if (!FakeHost()->Server()->Rename(ServerPath(), ChildPath(ParentPath(ServerPath()), newShortName), false))
      return false;
    const auto parent = GetParent();
    // Read before SetShortName replaces it, since the cache still knows the file by its old name.
    const QString oldName = GetShortName();
    SetShortName(newShortName);
    if (!IsReplacementName(oldName)) RefreshInParent(parent, oldName);
    RefreshInParent(parent, newShortName);
    return true;
  }
  IStreamPtr OpenStream(bool write) override {
    const auto entry = FakeHost()->Server()->Lookup(ServerPath());
    // Applies to writing as well, so a stream can't bring a deleted file back; new files come from
    // the folder's CreateFile.
    if (!entry || entry->Folder)
      throw ECustomRemoteException(Format(QStringLiteral("No file %s"), {FFullName}), ENOENT);
    // A stream for writing also starts with the present content, so replacing the content as a
    // whole takes a Truncate first.
    return std::make_shared<TFakeRemoteStream>(FakeHost(), ServerPath(), write, entry->Content);
  }

 private:
  std::shared_ptr<TFakeRemoteHost> FakeHost() { return std::static_pointer_cast<TFakeRemoteHost>(Host()); }
  QString ServerPath() { return ServerPathOf(*Host(), FFullName); }
};

}  // namespace

// ---- TFakeRemoteFileSystem ----

std::shared_ptr<TFakeRemoteFileSystem> TFakeRemoteFileSystem::Create(TRemoteTimings timings) {
  return std::shared_ptr<TFakeRemoteFileSystem>(new TFakeRemoteFileSystem(
      QStringLiteral("FakeFolders"), QStringLiteral("FakeFileSystem_Caption"), QStringLiteral("Fake servers"),
      QStringLiteral("FakeFileSystem_Description"), QStringLiteral("Servers in memory"), std::move(timings)));
}

std::shared_ptr<TCustomRemoteHost> TFakeRemoteFileSystem::CreateHost() {
  return TFakeRemoteHost::Create(SharedThis<TFakeRemoteFileSystem>());
}

ICommonContainerFSItemPtr TFakeRemoteFileSystem::GetParent() { return GetFileSystemManager(); }

std::shared_ptr<TFakeServer> TFakeRemoteFileSystem::Server(const QString& hostName) {
  std::lock_guard lock(FServersSync);
  // A reference into the map, so filling it also stores the new server. Hosts with the same name
  // share that server and its counters, and it outlives them.
  std::shared_ptr<TFakeServer>& server = FServers[hostName];
  if (!server) server = std::make_shared<TFakeServer>();
  return server;
}

// ---- TFakeRemoteHost ----

std::shared_ptr<TFakeRemoteHost> TFakeRemoteHost::Create(const std::shared_ptr<TFakeRemoteFileSystem>& fileSystem) {
  return std::shared_ptr<TFakeRemoteHost>(new TFakeRemoteHost(fileSystem));
}

TFakeRemoteHost::~TFakeRemoteHost() {
  // Called here because virtual calls in a destructor go no further down than the class being
  // destroyed; the base's destructor would no longer reach these overrides.
  Disconnect();
  ResetCaches();
}

std::shared_ptr<TFakeServer> TFakeRemoteHost::Server() {
  // Looked up by the present host name each time, so a renamed host talks to another server from
  // then on.
  return std::static_pointer_cast<TFakeRemoteFileSystem>(RemoteFileSystem())->Server(GetHost());
}

ICommonFSItemPtr TFakeRemoteHost::GetChildByShortName(const QString& shortName) {
  return ChildCache()->GetChildByShortName(shortName);
}

void TFakeRemoteHost::EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                                     TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress, bool) {
  ChildCache()->EnumerateItems(includeMasks, excludeMasks, masksForContainers, items, progress);
}

// Makes a new item on each call and enters it in no cache; that is left to the callers. A file
// takes its size from the entry's content at this moment.
ICommonFSItemPtr TFakeRemoteHost::MakeItem(const std::shared_ptr<TCustomRemoteContainer>& parent, const QString& name,
                                           const TFakeServer::TEntry& entry) {
  const auto host = SharedThis<TFakeRemoteHost>();
  if (entry.Folder) return TFakeRemoteFolder::Create(parent, host, name, entry.UpdateTime);
  return std::make_shared<TFakeRemoteFile>(parent, host, name, entry.Content.size(), entry.UpdateTime);
}

ICommonFSItemPtr TFakeRemoteHost::GetItemByPath(const QString& path) {
  if (path.isEmpty() || path == QLatin1String("/")) return SharedThis<ICommonFSItem>();
  // The parent through the cached listings (which hold it), the item itself asked of the server.
  QStringList names = path.mid(1).split(QLatin1Char('/'));
  // For "/docs/sub/a.txt" this takes "a.txt" off the end and leaves "docs" and "sub" to be walked.
  const QString name = names.takeLast();
  if (!IsValidChildName(name)) return nullptr;
  ICommonFSItemPtr parent = SharedThis<ICommonFSItem>();
  for (const QString& folderName : names) {
    const auto container = Supports<IFakeContainer>(parent);
    // A file in the middle of the path has no child cache, so nothing can lie below it.
    if (!container) return nullptr;
    parent = container->ChildCache()->FindChildOrAskServer(folderName);
  }
  const auto container = std::dynamic_pointer_cast<TCustomRemoteContainer>(parent);
  if (!container) return nullptr;
  const auto entry = Server()->Lookup(ChildPath(GetHostRelativePath(container->GetFullName()), name));
  return entry ? MakeItem(container, name, *entry) : nullptr;
}

// There is no connection state, so each call counts as a connect and can meet an injected refusal.
void TFakeRemoteHost::EnsureConnected() { Server()->Connect(); }

void TFakeRemoteHost::ListFolder(const QString& path, const QString&, const ICommonContainerFSItemPtr& parent,
                                 TUTF8NamedInterfaceList& result) {
  const auto container = std::dynamic_pointer_cast<TCustomRemoteContainer>(parent);
  // List finishes before the first item is added, so a failing listing leaves the result as it
  // was. The mask isn't applied.
  for (const auto& [name, entry] : Server()->List(path)) result.Add(name, MakeItem(container, name, entry));
}

// ---- TFakeClientPool ----

namespace {

class TFakeClient final : public TCountedInterfacedObject, public IFakeClient {
 public:
  // FCounts is declared before FId and so is set first, which the increment relies on. Ids start
  // at 1 for fresh counts.
  TFakeClient(std::shared_ptr<TFakeClientCounts> counts) : FCounts(std::move(counts)), FId(++FCounts->Created) {}
  ~TFakeClient() override {
    // Runs before the count rises, so a test that sees Destroyed go up knows the callback has
    // returned.
    if (FCounts->OnDestroy) FCounts->OnDestroy();
    ++FCounts->Destroyed;
  }
  int Id() override { return FId; }

 private:
  std::shared_ptr<TFakeClientCounts> FCounts;
  const int FId;
};

}  // namespace

TFakeClientPool::TClientPtr TFakeClientPool::CreateClient() { return std::make_shared<TFakeClient>(FCounts); }

void TFakeClientPool::PrepareClient(const TClientPtr&) {
  // Failed attempts count as well. The loop below takes one armed failure, in the same way as
  // TFakeServer::Fault.
  ++FCounts->Prepared;
  int left = FCounts->FailPrepares.load();
  while (left > 0 && !FCounts->FailPrepares.compare_exchange_weak(left, left - 1)) {
  }
  if (left > 0) throw ECustomRemoteException(QStringLiteral("The connection was lost while preparing"));
}

bool TFakeClientPool::IsClientStillUsable(const std::exception_ptr& failure) {
  try {
    // Rethrowing is the way to look inside an exception_ptr, and it must not be null. Nothing
    // escapes, as the last handler takes whatever isn't an Exception and reports the client as
    // unusable.
    std::rethrow_exception(failure);
  } catch (const Exception& e) {
    return e.Message() == QLatin1String("keep");
  } catch (...) {
    return false;
  }
}

// ---- Test helpers ----

TFakeRemoteFileSystem& RegisteredFakeFileSystem() {
  // Made once even if threads race for it, so the manager gets it a single time. The tests of a
  // process therefore share its servers.
  static const std::shared_ptr<TFakeRemoteFileSystem> fileSystem = [] {
    auto made = TFakeRemoteFileSystem::Create();
    GetFileSystemManager()->RegisterFileSystem(made);
    return made;
  }();
  return *fileSystem;
}

std::shared_ptr<TCustomRemoteHost> AddFakeHost(TCustomRemoteFileSystem& fileSystem, const QString& hostName, int port,
                                               const QString& title) {
  const std::shared_ptr<TCustomRemoteHost> host = fileSystem.CreateHost();
  host->AssignNewSection();
  host->SetHost(hostName);
  host->SetPort(port);
  host->SetTitle(title);
  // Comes last, so that the host name, port and title are set when the host is saved.
  host->Save();
  return host;
}
