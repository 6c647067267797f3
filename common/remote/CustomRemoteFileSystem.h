#pragma once
// The base of every file system whose items live on configured remote end points (hosts): the
// file system, which is the root container whose children are the current user's hosts; the host
// with its settings and the per-user host INI file; and the bases of folders, files and streams.
//
// Full names: scheme, "://", the host's short name ("%s:%d" of host name and port) and the path of
// the item on the host, beginning with "/" (fake://backup:21/docs/report.txt). The separator is
// always "/". The scheme is matched without regard to case.
//
// Ownership: the host list owns the hosts, a host owns the caches of its root folder, a folder owns
// the cache of its children. An item holds its parent and its host, so that it keeps working for as
// long as someone holds it, whatever the caches and host lists do meanwhile (a recycled host list
// makes new hosts; old items keep theirs). An item a cache keeps would keep the cache's owner alive
// through the owner's own cache, so in a cache its links up only point, and the cache hands it out
// as a handle that holds the owner's handle (TRemoteCacheableItem). A host does not hold its file
// system, which the manager keeps.
//
// Every method may be called from any thread.

#include <QHash>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/OptionsTools.h"
#include "common/ThreadTools.h"
#include "common/filesystems/CommonFileSystemTools.h"

class TCustomRemoteContainer;
class TCustomRemoteFileSystem;
class TCustomRemoteHost;

// A link from an item up to its parent or host: it holds its target until the item enters a
// folder's cache, then only points at it (the handles the cache hands out hold the target then).
template <class T>
class TRemoteUpLink {
 public:
  explicit TRemoteUpLink(const std::shared_ptr<T>& target) : FStrong(target), FWeak(target) {}
  std::shared_ptr<T> Get() const {
    std::lock_guard lock(FSync);
    return FStrong ? FStrong : FWeak.lock();
  }
  // Points at target without holding it.
  void Loosen(const std::shared_ptr<T>& target) {
    std::lock_guard lock(FSync);
    FWeak = target;
    FStrong.reset();
  }

 private:
  mutable std::mutex FSync;
  std::shared_ptr<T> FStrong;
  std::weak_ptr<T> FWeak;
};

// An item a folder's cache may keep. The cache keeps the item itself and loosens its links up
// (EnterCache); whoever gets the item from the cache gets a handle: the item together with the
// handle of the cache's owner, so that holding an item holds its whole parent chain and host.
// While a handle lives, every hand-out gives that same handle.
class TRemoteCacheableItem {
 public:
  virtual ~TRemoteCacheableItem() = default;
  // Called by the cache of owner as it takes the item in.
  virtual void EnterCache(const std::shared_ptr<TCustomRemoteContainer>& owner) = 0;
  // The handle handed out while one lives, else null.
  ICommonFSItemPtr LiveHandle();
  // The live handle, else a new one holding self (this item) and ownerHandle.
  ICommonFSItemPtr HandOut(const ICommonFSItemPtr& self, const ICommonFSItemPtr& ownerHandle);

 private:
  std::mutex FHandleSync;
  std::weak_ptr<ICommonFSItem> FHandle;
};

// item as its holders should have it: its live handle when a cache handed one out, else item.
template <class T>
std::shared_ptr<T> RemoteHandleOf(const std::shared_ptr<T>& item) {
  if (const auto cacheable = std::dynamic_pointer_cast<TRemoteCacheableItem>(item))
    if (const auto handle = std::dynamic_pointer_cast<T>(cacheable->LiveHandle())) return handle;
  return item;
}

// The error of the remote file systems: a failed request, a lost connection, a host that is gone.
// Carries an errno value (EIO unless the cause is known), which file operations report.
class ECustomRemoteException : public EOSError {
 public:
  explicit ECustomRemoteException(QString message, int errorCode = EIO) : EOSError(std::move(message), errorCode) {}
  QString ClassName() const override { return QStringLiteral("ECustomRemoteException"); }
};

// host, as a link up gave it; raises ECustomRemoteException "The host of %s is no longer
// available", naming what, when the link gave none.
template <class T>
std::shared_ptr<T> HostOrRaise(std::shared_ptr<T> host, const QString& what) {
  if (!host) throw ECustomRemoteException(Format(QStringLiteral("The host of %s is no longer available"), {what}));
  return host;
}

// The clock and the lifetimes of the folder caches and client pools. Tests give their own ticks.
struct TRemoteTimings {
  // Milliseconds on a 32-bit counter that wraps around.
  TTickSource Ticks = GetTickCount;
  // A folder's listing is listed again at the first request after this long.
  uint32_t ListingLifetimeMs = 30000;
  // An idle pooled client is closed after this long.
  uint32_t ClientIdleLimitMs = 10000;
  // How often the pool's janitor looks for idle clients.
  uint32_t JanitorPeriodMs = 10000;
};

// Milliseconds from then to now on a counter that wraps around.
inline uint32_t TicksSince(uint32_t then, uint32_t now) { return now - then; }

// ---- Interfaces ----

struct ICustomRemoteFileSystem : virtual ICommonFileSystem {
  // The per-user host INI store; ECheckError "Personalization configuration is still not loaded"
  // when there is none.
  virtual ICommonOptionsPtr GetOptions() = 0;
  // A new, empty host of this file system (not in any list), for a setup form.
  virtual std::shared_ptr<TCustomRemoteHost> CreateHost() = 0;
  // The full name without the scheme.
  virtual QString ExcludePrefix(const QString& fullName) = 0;
  // Drops every user's host list; the next request builds it again.
  virtual void RecycleHosts() = 0;
  // <per-user settings>/RemoteFileSystem/<short name>.ini
  virtual QString GetSettingsFileName() = 0;
};

struct ICustomRemoteHost : virtual ICommonContainerFSItem {
  // Reads the host's settings from the section "EndPoint/<sectionName>" of options.
  virtual void LoadFromOptions(const ICommonOptionsPtr& options, const QString& sectionName) = 0;
  virtual QString GetDescription() = 0;
  // The item at a path on the host ("/docs/a.txt"), asked of the server, or null when the server
  // says there is none; any other failure raises. An empty path or "/" gives the host itself.
  virtual ICommonFSItemPtr GetItemByPath(const QString& path) = 0;
  // The path of a full name on this host ("/docs/a.txt"; empty for the host itself); ECheckError
  // "%s not starts with %s" for a full name of another host.
  virtual QString GetHostRelativePath(const QString& fullName) = 0;
  virtual void EnsureConnected() = 0;
  virtual void Disconnect() = 0;
  // Forgets every cached listing of the host.
  virtual void ResetCaches() = 0;
  // The text behind the last separator of path; a path without one is handed to GetHostRelativePath.
  virtual QString GetPathInHost(const QString& path) = 0;
};

// The mark of a remote file.
struct ICustomRemoteFileFSItem : virtual ICommonFileFSItem {};

// The stream of a remote file.
struct ICustomRemoteStream : virtual IStream {
  virtual void Open(bool writeMode) = 0;
  virtual void Truncate() = 0;
};

// A host's settings as the connection-setup forms edit them.
struct ICustomRemoteHostSettings : virtual IInterface {
  virtual QString GetTitle() = 0;
  virtual void SetTitle(const QString& value) = 0;
  virtual int GetConnectTimeout() = 0;
  virtual void SetConnectTimeout(int value) = 0;
  virtual QString GetHost() = 0;
  // Setting host or port recomputes the short name.
  virtual void SetHost(const QString& value) = 0;
  virtual int GetPort() = 0;
  virtual void SetPort(int value) = 0;
  // With context-based authentication: the authentication context's user and password.
  virtual QString GetUsername() = 0;
  virtual void SetUsername(const QString& value) = 0;
  virtual QString GetPassword() = 0;
  virtual void SetPassword(const QString& value) = 0;
  virtual bool GetContextBasedAuthentication() = 0;
  virtual void SetContextBasedAuthentication(bool value) = 0;
  // Gives a new host a section of its own ("Folder" + 32 hexadecimal digits).
  virtual void AssignNewSection() = 0;
  // Writes the host into the store and the file, drops the host lists and reads the host back.
  virtual void Save() = 0;
  // Removes the host from the store and the file and drops the host lists.
  virtual void Delete() = 0;
};

// ---- Containers ----

// What folders, hosts and the file system share: names, the parent and the file system.
class TCustomRemoteContainer : public TCountedInterfacedObject,
                               public TRemoteCacheableItem,
                               public virtual ICommonFSChild,
                               public virtual ICommonContainerFSItem,
                               public virtual ICommonFSColumns {
 public:
  QString GetShortName() override;
  QString GetShortTitle() override;
  QString GetFullName() override;
  // The parent folder; null for the file system.
  ICommonContainerFSItemPtr GetParent() override;
  // The parent's file system, or the parent itself when it is one; "No FileSystem found" otherwise.
  ICommonFileSystemPtr GetFileSystem() override;
  void EnterCache(const std::shared_ptr<TCustomRemoteContainer>& owner) override { FParentFolder.Loosen(owner); }

 protected:
  // Short name and caption are shortName; the full name is the parent's file system's JoinPath of
  // the parent's full name and shortName (shortName alone without a parent).
  TCustomRemoteContainer(const std::shared_ptr<TCustomRemoteContainer>& parentFolder, const QString& shortName);
  // After a rename.
  void SetNames(const QString& shortName, const QString& fullName);
  // A host's short name; its full name follows from it.
  void SetShortName(const QString& shortName);
  void SetShortCaption(const QString& caption);
  std::shared_ptr<TCustomRemoteContainer> ParentFolder() const { return FParentFolder.Get(); }

 private:
  mutable std::mutex FNameSync;
  QString FShortName;
  QString FShortCaption;
  QString FFullName;
  TRemoteUpLink<TCustomRemoteContainer> FParentFolder;
};

// The lazily read times of a folder or file: a listing may leave the update time unknown (0),
// and the first request of it asks the server once.
class TRemoteItemTimes {
 public:
  TRemoteItemTimes(DateTime creation, DateTime lastAccess, DateTime update)
      : FCreation(creation), FLastAccess(lastAccess), FUpdate(update) {}
  // The update time; when unknown, fetch fills all three times first (once).
  template <class Fetch>
  DateTime UpdateTime(Fetch&& fetch) {
    {
      std::lock_guard lock(FSync);
      if (FUpdate != 0) return FUpdate;
    }
    DateTime creation = 0, lastAccess = 0, update = 0;
    fetch(creation, lastAccess, update);
    Set(creation, lastAccess, update);
    return update;
  }
  void Get(DateTime& creation, DateTime& lastAccess, DateTime& update) const;
  void Set(DateTime creation, DateTime lastAccess, DateTime update);
  void SetUpdate(DateTime update);

 private:
  mutable std::mutex FSync;
  DateTime FCreation, FLastAccess, FUpdate;
};

// A container below a host whose children are files and folders: the four columns of remote
// folders (title, modified, type, size).
class TCustomRemoteListingContainer : public TCustomRemoteContainer {
 public:
  int GetColumnCount() override { return 4; }
  std::shared_ptr<IColumnDetails> GetColumnDetails(int index) override;
  QString GetColumnValue(int index, const ICommonFSItemPtr& item) override;
  int CompareItems(int index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2) override;

 protected:
  using TCustomRemoteContainer::TCustomRemoteContainer;
};

// A folder on a host. A derived file system supplies the listing (through its host and the folder
// cache), the operations on children and the replacement steps below.
class TCustomRemoteFolder : public TCustomRemoteListingContainer,
                            public virtual ICommonFSElement,
                            public virtual ICommonFolderFSItem {
 public:
  ICommonContainerFSItemPtr GetParent() override;
  DateTime GetUpdateDateTimeGMT() override;
  void EnterCache(const std::shared_ptr<TCustomRemoteContainer>& owner) override;
  DateTime GetUpdateDateTimeLocal() override;
  bool IsDeleted() override { return FDeleted.Value(); }

  int GetImageIndex(bool large, const ICommonFSItemPtr& item) override;

  // The new content goes to a hidden temporary sibling (NewReplacementName) through
  // OpenNewFileStream. Commit stores it there, sets its time and puts it in place: renamed over
  // the file where the server can (RenameChildOver), else the file is renamed aside to another
  // temporary, the new one renamed to its name and the old one deleted. A failure that leaves the
  // file under its name (put back from aside when needed) drops the temporary; when the old file
  // can be put back neither, Commit raises ECustomRemoteException naming the temporaries that hold
  // the old and the complete new content. Whether the file exists is taken from the folder's
  // listing, so a new file costs no look-up. Remote files keep no permissions, so
  // permissionSource is not used.
  IStreamPtr CreateReplacement(const QString& shortName, DateTime updateDateTimeGMT,
                               const ICommonFSItemPtr& permissionSource) override;
  // A server keeps nothing in a cache of ours: true at once, false (ENOENT) when deleted.
  bool FlushFileSystem() override;
  // One volume per host: the host's full name; empty when deleted.
  QString GetVolumeId() override;

  std::shared_ptr<TCustomRemoteHost> Host();

 protected:
  TCustomRemoteFolder(const std::shared_ptr<TCustomRemoteContainer>& parentFolder,
                      const std::shared_ptr<TCustomRemoteHost>& hostInFolder, const QString& shortName,
                      DateTime updateTimeGMT = 0);

  // ---- Replacement steps a derived folder supplies ----
  // An unfiltered write stream on a new file shortName of this folder; its Commit stores the
  // content on the server. Raises when the file cannot be made.
  virtual IStreamPtr OpenNewFileStream(const QString& shortName) = 0;
  // Renames the child from over the existing child to in one step. False with ENOTSUP when the
  // server cannot rename over a file (the default); false with another error when it failed.
  virtual bool RenameChildOver(const QString& from, const QString& to);
  // Brings this folder's cached child shortName up to date after a change the server made.
  virtual void RefreshChild(const QString& shortName) = 0;
  // Renames the child from to to (which does not exist), and deletes a child: false with the last
  // error when the server refused, raises when it could not be asked. By default through the
  // child's item.
  virtual bool RenameChild(const QString& from, const QString& to);
  virtual bool DeleteChild(const QString& shortName);
  // The child of that name as the folder's listing shows it, without asking the server for that
  // one child; by default GetChildByShortName.
  virtual ICommonFSItemPtr ListedChild(const QString& shortName) { return GetChildByShortName(shortName); }
  // Whether the file system's streams pass the stream-filter chain.
  virtual bool UsesStreamFilters() const { return false; }

  TRemoteItemTimes FTimes;
  TSafeBoolean FDeleted;

 private:
  friend class TCustomRemoteReplacementStream;
  // The element at shortName asked of the server, or null when there is none.
  std::shared_ptr<ICommonFSElement> ServerChild(const QString& shortName);
  // Puts the committed temporary in place of target, a file when targetExists (see
  // CreateReplacement); with onlyIfFree a file found under the name keeps it (EEXIST), as far as
  // the server's rename refuses to replace. False with the last error when target is as it was.
  bool PutReplacementInPlace(const QString& temporary, const QString& target, bool targetExists,
                             DateTime updateDateTimeGMT, bool onlyIfFree);
  // RenameChild with its exceptions as false and their text as reason.
  bool TryRenameChild(const QString& from, const QString& to, QString& reason) noexcept;
  // Removes a temporary; errors are dropped (a leftover is recognisable by its name).
  void DropTemporary(const QString& temporary) noexcept;

  TRemoteUpLink<TCustomRemoteHost> FHostInFolder;
};

// A file on a host.
class TCustomRemoteFile : public TCountedInterfacedObject,
                          public TRemoteCacheableItem,
                          public virtual ICommonFSElement,
                          public virtual ICustomRemoteFileFSItem {
 public:
  QString GetShortName() override;
  QString GetShortTitle() override { return GetShortName(); }
  QString GetFullName() override { return FFullName; }
  ICommonContainerFSItemPtr GetParent() override;
  void EnterCache(const std::shared_ptr<TCustomRemoteContainer>& owner) override;
  ICommonFileSystemPtr GetFileSystem() override;
  DateTime GetUpdateDateTimeGMT() override;
  DateTime GetUpdateDateTimeLocal() override;
  bool IsDeleted() override { return FDeleted.Value(); }
  int64_t GetSize() override { return FSize.load(); }

  std::shared_ptr<TCustomRemoteHost> Host() const;

 protected:
  // size -1: not known.
  TCustomRemoteFile(const std::shared_ptr<TCustomRemoteContainer>& parent,
                    const std::shared_ptr<TCustomRemoteHost>& host, const QString& shortName, int64_t size = -1,
                    DateTime updateTimeGMT = 0);

  // After a rename: the full name stays that of the old name.
  void SetShortName(const QString& shortName);

  const QString FFullName;
  TRemoteUpLink<TCustomRemoteContainer> FParent;
  TRemoteUpLink<TCustomRemoteHost> FHost;
  std::atomic<int64_t> FSize;
  TRemoteItemTimes FTimes;
  TSafeBoolean FDeleted;

 private:
  mutable std::mutex FNameSync;
  QString FShortName;
};

// The stream of a remote file with a plain byte stream behind it: Read, Write, Seek and SetSize
// pass to the inner stream (its errors raise), Commit does nothing; CopyTo, Revert, the region
// locks, Stat and Clone answer E_NOTIMPL.
class TCustomRemoteStream : public TCountedInterfacedObject, public virtual ICustomRemoteStream {
 public:
  HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override;
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override;
  HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) override;
  HRESULT SetSize(uint64_t libNewSize) override;
  HRESULT CopyTo(const std::shared_ptr<IStream>& stm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) override;
  HRESULT Commit(uint32_t grfCommitFlags) override;
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(uint64_t, uint64_t, uint32_t) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(uint64_t, uint64_t, uint32_t) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* pstatstg, uint32_t grfStatFlag) override;
  HRESULT Clone(std::shared_ptr<IStream>* ppstm) override;

 protected:
  TCustomRemoteStream(const std::shared_ptr<TCustomRemoteHost>& host, QString path, bool writeMode,
                      std::unique_ptr<TStream> innerStream);

  const QString FPath;
  const bool FWriteMode;
  std::unique_ptr<TStream> FInnerStream;
  const std::shared_ptr<TCustomRemoteHost> FHost;
};

// ---- Hosts ----

class TCustomRemoteHost : public TCustomRemoteContainer,
                          public virtual ICustomRemoteHost,
                          public virtual ICustomRemoteHostSettings {
 public:
  // Derived hosts call Disconnect and ResetCaches in their own destructors.
  ~TCustomRemoteHost() override;

  // Scheme + short name.
  QString GetFullName() override;
  // One column, "Title" (120 wide); ECheckError "No column" for any other index.
  int GetColumnCount() override { return 1; }
  std::shared_ptr<IColumnDetails> GetColumnDetails(int index) override;
  QString GetColumnValue(int index, const ICommonFSItemPtr& item) override;
  int CompareItems(int index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2) override;
  int GetImageIndex(bool large, const ICommonFSItemPtr& item) override;

  // Under the host's write lock: Disconnect, then the keys of the section, then ReadOwnSettings.
  // A protected password that does not unprotect reads as empty; with context-based
  // authentication the user and password read are forgotten.
  void LoadFromOptions(const ICommonOptionsPtr& options, const QString& sectionName) override;
  QString GetDescription() override { return QString(); }
  QString GetHostRelativePath(const QString& fullName) override;
  QString GetPathInHost(const QString& path) override;

  QString GetTitle() override { return GetShortTitle(); }
  void SetTitle(const QString& value) override { SetShortCaption(value); }
  int GetConnectTimeout() override;
  void SetConnectTimeout(int value) override;
  QString GetHost() override;
  void SetHost(const QString& value) override;
  int GetPort() override;
  void SetPort(int value) override;
  QString GetUsername() override;
  void SetUsername(const QString& value) override;
  QString GetPassword() override;
  void SetPassword(const QString& value) override;
  bool GetContextBasedAuthentication() override;
  void SetContextBasedAuthentication(bool value) override;
  void AssignNewSection() override;
  // Writes ReadOwnSettings' keys first, then "Host", "Port", "ConnectTimeout", "Title"; without
  // context-based authentication "Username" and "ProtectedPassword" (never a plain "Password",
  // which is removed); with it both password keys are removed; then "ContextBasedAuthentication".
  void Save() override;
  void Delete() override;

  // Copies the settings into target (a host of the same file system).
  virtual void AssignTo(TCustomRemoteHost& target);
  // Lists the children of the folder at path into result (short name, item), made with parent as
  // their parent. Raises for every failure but a folder that is empty.
  virtual void ListFolder(const QString& path, const QString& mask, const ICommonContainerFSItemPtr& parent,
                          TUTF8NamedInterfaceList& result) = 0;

  TLoggingMREWSync& Lock() { return FLock; }
  TRoutingCriticalSectionPool& RoutingCriticalSectionPool() { return FRoutingCriticalSectionPool; }
  const TRemoteTimings& Timings() const { return FTimings; }
  std::shared_ptr<TCustomRemoteFileSystem> RemoteFileSystem() const;

 protected:
  // A new host: short name "Host_" + 32 hexadecimal digits, connect time-out 15000 ms.
  explicit TCustomRemoteHost(const std::shared_ptr<TCustomRemoteFileSystem>& fileSystem);

  // Hooks of derived hosts for their own keys in the section (sectionPath ends with "/").
  virtual void ReadOwnSettings(ICommonOptions& options, const QString& sectionPath);
  virtual void WriteOwnSettings(ICommonOptions& options, const QString& sectionPath);

 private:
  // Short name (and so full name) from host and port.
  void UpdateShortName();
  QString SectionPath() const;
  // Fills user and password from the authentication context when it is used.
  void FetchContextCredentials();

  const std::weak_ptr<TCustomRemoteFileSystem> FFileSystem;
  const TRemoteTimings FTimings;
  TLoggingMREWSync FLock;
  TRoutingCriticalSectionPool FRoutingCriticalSectionPool{30};
  mutable std::mutex FSettingsSync;  // the fields below
  bool FContextBasedAuthentication = false;
  QString FUsername;
  QString FPassword;
  QString FSectionName;
  int FPort = 0;
  QString FHost;
  int FConnectTimeout = 15000;
  ICommonOptionsPtr FOptions;
};

using THostList = std::vector<std::shared_ptr<TCustomRemoteHost>>;

// The hosts of each authentication context (user and password), built from the host INI store at
// a context's first request.
class TCustomFileSystemHostManager {
 public:
  explicit TCustomFileSystemHostManager(TCustomRemoteFileSystem& fileSystem);
  ~TCustomFileSystemHostManager();
  TCustomFileSystemHostManager(const TCustomFileSystemHostManager&) = delete;
  TCustomFileSystemHostManager& operator=(const TCustomFileSystemHostManager&) = delete;

  // The current context's hosts: those of the login known now (listing the hosts never asks the
  // user for one); a user known with another password gets a new list. A holder keeps its list
  // even after it is dropped.
  std::shared_ptr<const THostList> GetHosts();
  void Recycle();
  // Every context's list built anew from the store.
  void Personalize();

  // The key texts of a user or password: "\" doubled, "#" and "@" after "\", "=" as "\#@".
  static QString EscapeKey(const QString& text);
  static QString UnescapeKey(const QString& text);

 private:
  struct TUserHosts {
    QString User;
    QString EscapedPassword;
    std::shared_ptr<const THostList> Hosts;
  };

  TCustomRemoteFileSystem& FFileSystem;
  std::mutex FLock;
  // By the escaped user name, ignoring case.
  QHash<QString, TUserHosts> FUserHosts;
  const QString FDefaultKey;
};

// ---- The file system ----

class TCustomRemoteFileSystem : public TCustomRemoteContainer,
                                public TSlashPathFileSystem,
                                public virtual ICustomRemoteFileSystem {
 public:
  ~TCustomRemoteFileSystem() override;

  // The scheme of full names, lower case with "://" ("fake://").
  virtual QString GetScheme() = 0;

  QString GetShortTitle() override;
  QString GetDescription() override;
  // ENotSupported (a derived file system may answer the manager).
  ICommonContainerFSItemPtr GetParent() override;
  ICommonFileSystemPtr GetFileSystem() override;
  // An empty name gives the file system; otherwise the first host of the current user's list with
  // that short name, or null.
  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override;
  // The current user's hosts in list order; masks apply to their short names only with
  // masksForContainers; progress hears every host's full name.
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress,
                      bool raiseOnError) override;
  // Two columns: "Title" (120) and "Description" (360); Exception "Unknown column" otherwise.
  int GetColumnCount() override { return 2; }
  std::shared_ptr<IColumnDetails> GetColumnDetails(int index) override;
  QString GetColumnValue(int index, const ICommonFSItemPtr& item) override;
  int CompareItems(int index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2) override;
  int GetImageIndex(bool large, const ICommonFSItemPtr& item) override;

  // True when prefix begins with the scheme, ignoring case.
  bool IsMyPrefix(const QString& prefix) override;
  // The file system for the bare scheme, a host for "scheme://host:port" (and ".../"), else the
  // host's item at the path; null for a host that is not configured.
  ICommonFSItemPtr GetItemByFullName(const QString& fullPath) override;
  // Loads the host INI store anew and rebuilds the host lists.
  void Personalize() override;
  void Dispose() override;
  // ExcludeSeparator(path1) + path2 when path2 begins with "/", else AddSeparator(path1) + path2.
  QString JoinPath(const QString& path1, const QString& path2) override;
  // True when every folder of relativePath exists or was made; false at a file in the way, a
  // refused creation, or a first component naming no host.
  bool CreateFolderByRelativePath(const std::shared_ptr<ICommonFolderFSItem>& folder,
                                  const QString& relativePath) override;

  ICommonOptionsPtr GetOptions() override;
  QString ExcludePrefix(const QString& fullName) override;
  void RecycleHosts() override;
  QString GetSettingsFileName() override;

  // The current user's hosts.
  std::shared_ptr<const THostList> Hosts() { return FHostManager->GetHosts(); }
  // The store's hosts in "EndPoints" order, each made by CreateHost and loaded.
  THostList LoadHosts(const QString& username, const QString& password);
  const TRemoteTimings& Timings() const { return FTimings; }

 protected:
  TCustomRemoteFileSystem(const QString& shortName, const QString& shortCaptionKey, const QString& shortCaptionDef,
                          const QString& descriptionKey, const QString& descriptionDef,
                          TRemoteTimings timings = {});

 private:
  // fullName with its scheme in lower case.
  QString NormalizedScheme(const QString& fullName);

  const QString FShortCaptionKey, FShortCaptionDef, FDescriptionKey, FDescriptionDef;
  const TRemoteTimings FTimings;
  mutable std::mutex FOptionsSync;
  ICommonOptionsPtr FOptions;
  std::unique_ptr<TCustomFileSystemHostManager> FHostManager;
};
