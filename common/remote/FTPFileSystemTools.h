#pragma once
// Folders on FTP servers: the file system "ftp://" ("FTPFolders"), its hosts (one per configured
// server), folders and files. Full names are "ftp://host:port/path"; an item's FTP path is its
// path on the server with a leading "/".
//
// A host's template client probes the server before the pool makes a client, which then takes
// the probed connection over. The pool hands out clients (one connection each) to the operations;
// every operation takes a client for its duration, so operations of several threads run on
// separate connections. A negative server reply ("refused") makes folder creation and deletion
// answer false and stream opening answer no stream; lost connections and time-outs raise.

#include <QString>
#include <memory>

#include "common/remote/CustomRemoteFileSystem.h"
#include "common/remote/IdFTPAsync.h"
#include "common/remote/RemoteItemCaches.h"

class TFTPFSHost;
class TFTPClientPool;

// ---- Interfaces ----

// The mark of every FTP item.
struct IFTPFSItem : virtual ICommonFSItem {
  // The item's path on the server ("/docs/a.txt", "/" for a host); ENotSupported for the file
  // system itself.
  virtual QString GetFTPPath() = 0;
};

// The FTP settings of a host, as the setup form edits them.
struct IFTPFSHostSettings : virtual IInterface {
  // Explicit TLS on the control and data connections.
  virtual bool GetUseSSL() = 0;
  virtual void SetUseSSL(bool value) = 0;
  // Active (the server connects back) instead of passive data connections.
  virtual bool GetActiveFTP() = 0;
  virtual void SetActiveFTP(bool value) = 0;
  // The SHA-256 fingerprint of the server's certificate, accepted in place of the chain check
  // (hex digits; colons and case do not matter); empty: the chain and host name are verified.
  virtual QString GetPinnedSha256() = 0;
  virtual void SetPinnedSha256(const QString& value) = 0;
};

struct IFTPFSHost : virtual ICustomRemoteHost {
  // A new client configured like the host's template: the template's connection when it holds one
  // with the host's current settings (the template starts afresh), else an unconnected client.
  virtual std::unique_ptr<TIdFTPAsync> CreateClient() = 0;
  virtual TFTPClientPool& GetClientPool() = 0;
};

struct IFTPFSFolder : virtual ICommonFolderFSItem {
  virtual std::shared_ptr<TFTPFSHost> GetHost() = 0;
};

// The modification time of a listing entry in GMT: machine-readable listings give GMT already,
// LIST gives the server's wall-clock time, taken as local time here. 0 when not given.
DateTime ListedTimeGMT(const TFtpListItem& entry);

// ---- Caches and pools ----

using TFTPItemCache = TTemplateRemoteItemCache<TFTPFSHost, TCustomRemoteContainer>;

// The caches of a host's top folder, one per user.
class TFTPItemCacheList final : public TTemplateRemoteItemCacheList<TFTPItemCache> {
 public:
  explicit TFTPItemCacheList(TFTPFSHost& host) : FHost(host) {}

 protected:
  std::shared_ptr<TFTPItemCache> CreateCache() override;

 private:
  TFTPFSHost& FHost;
};

// Connected clients of a host per user. A client quiet for a minute or more is checked with NOOP
// before it is handed out, and a client whose connection is gone is connected again. A client
// returned under a failure is dropped, unless the failure was the server's refusal: its reply
// leaves the conversation in step (a missing file asked for is one).
class TFTPClientPool final : public TTemplateRemoteClientPool<TFTPFSHost, IIdFTPClient> {
 public:
  explicit TFTPClientPool(TFTPFSHost& host) : TTemplateRemoteClientPool(host), FHost(host) {}

 protected:
  TClientPtr CreateClient() override;
  void PrepareClient(const TClientPtr& client) override;
  bool IsClientStillUsable(const std::exception_ptr& failure) override;

 private:
  TFTPFSHost& FHost;
};

using TFTPPooledClient = TPooledClient<TFTPClientPool>;

// ---- The file system ----

class TFTPFSFileSystem final : public TCustomRemoteFileSystem, public IFTPFSItem {
 public:
  static std::shared_ptr<TFTPFSFileSystem> Create(TRemoteTimings timings = {});

  QString GetScheme() override { return QStringLiteral("ftp://"); }
  bool IsMyItem(const ICommonFSItemPtr& item) override { return Supports<IFTPFSItem>(item) != nullptr; }
  std::shared_ptr<TCustomRemoteHost> CreateHost() override;
  // Drops the first six characters ("ftp://" in any case).
  QString ExcludePrefix(const QString& fullName) override { return fullName.mid(6); }
  // The file-system manager.
  ICommonContainerFSItemPtr GetParent() override;
  QString GetFTPPath() override { throw ENotSupported(); }

 private:
  using TCustomRemoteFileSystem::TCustomRemoteFileSystem;
};

// Registers a new FTP file system with the manager. Start-up registers it after the online
// storage and before the null file system.
void RegisterFTPFileSystem();

// ---- Hosts ----

// The host is the server's root: no folder of its own (it has no parent folder, times or
// name on the server), but folders are made in it as in any folder.
class TFTPFSHost final : public TCustomRemoteHost,
                         public IFTPFSHost,
                         public IFTPFSHostSettings,
                         public IFTPFSItem,
                         public virtual ICommonFolderMaker {
 public:
  static std::shared_ptr<TFTPFSHost> Create(const std::shared_ptr<TFTPFSFileSystem>& fileSystem);
  ~TFTPFSHost() override;

  // The base path with a leading "/" ("/" for the host itself).
  QString GetHostRelativePath(const QString& fullName) override;
  QString GetFTPPath() override { return QStringLiteral("/"); }

  // Through the current user's cache of the top folder; a child missing from the cached listing
  // is asked of the server once.
  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override;
  // Listing failures always raise, whatever raiseOnError says.
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress,
                      bool raiseOnError) override;
  // The item at path, asked of the server by listing its directory; null when the server has no
  // such item or refuses to change into the directory.
  ICommonFSItemPtr GetItemByPath(const QString& path) override;
  // MKD at the server's root, as a folder's CreateFolder.
  bool CreateFolder(const QString& shortName) override;
  void ListFolder(const QString& path, const QString& mask, const ICommonContainerFSItemPtr& parent,
                  TUTF8NamedInterfaceList& result) override;

  // Under the host's write lock: probes the template connection with NOOP (connecting again when
  // it is gone) or connects it.
  void EnsureConnected() override;
  void Disconnect() override;
  // Forgets every user's cached listings of the top folder.
  void ResetCaches() override;

  // Reads "UseSSL", "ActiveFTP" (strictly Boolean: other text raises EConvertError) and
  // "TLSPinnedSHA256", then configures the template client.
  void LoadFromOptions(const ICommonOptionsPtr& options, const QString& sectionName) override;
  void AssignTo(TCustomRemoteHost& target) override;

  std::unique_ptr<TIdFTPAsync> CreateClient() override;
  TFTPClientPool& GetClientPool() override { return *FClientPool; }

  bool GetUseSSL() override;
  void SetUseSSL(bool value) override;
  bool GetActiveFTP() override;
  void SetActiveFTP(bool value) override;
  QString GetPinnedSha256() override;
  void SetPinnedSha256(const QString& value) override;

  // The cache of the top folder for the current user.
  std::shared_ptr<TFTPItemCache> ItemCache() { return FItemCaches.GetCache(GetUsername()); }
  // The folder or file of a listing entry below parent; null for other kinds (devices, pipes).
  ICommonFSItemPtr MakeItem(const std::shared_ptr<TCustomRemoteContainer>& parent, const TFtpListItem& entry);

 protected:
  void ReadOwnSettings(ICommonOptions& options, const QString& sectionPath) override;
  void WriteOwnSettings(ICommonOptions& options, const QString& sectionPath) override;

 private:
  explicit TFTPFSHost(const std::shared_ptr<TFTPFSFileSystem>& fileSystem);
  // The template's settings from the host's; under the write lock.
  void ConfigureTemplate();
  TFtpClientSettings ClientSettings();

  mutable std::mutex FFlagsSync;  // the three settings below
  bool FUseSSL = false;
  bool FActiveFTP = false;
  QString FPinnedSha256;
  std::unique_ptr<TIdFTPAsync> FFTPClient;  // the template, under the write lock
  TFTPItemCacheList FItemCaches{*this};
  std::unique_ptr<TFTPClientPool> FClientPool;
  // What every client of this host learnt of names in the server's own bytes.
  const std::shared_ptr<TFtpForeignNames> FForeignNames = std::make_shared<TFtpForeignNames>();
};

// ---- Folders and files ----

class TFTPFSFolder final : public TCustomRemoteFolder, public IFTPFSItem, public IFTPFSFolder {
 public:
  static std::shared_ptr<TFTPFSFolder> Create(const std::shared_ptr<TCustomRemoteContainer>& parentFolder,
                                              const std::shared_ptr<TFTPFSHost>& host, const QString& shortName,
                                              DateTime updateGMT, uint32_t flags);
  ~TFTPFSFolder() override;

  QString GetFTPPath() override;
  std::shared_ptr<TFTPFSHost> GetHost() override;
  TFTPItemCache& ItemCache() { return *FItemCache; }

  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override;
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress,
                      bool raiseOnError) override;
  // The server's modification time (MDTM) as all three times.
  void GetGMTTimes(DateTime& creation, DateTime& lastAccess, DateTime& update) override;
  uint32_t GetFlags() override;
  // RMD; refused: false (EACCES). The folder's own cache is emptied either way.
  bool Delete() override;
  // RNFR/RNTO from within the parent folder.
  bool Rename(const QString& newShortName) override;
  // (current | set) & ~clear, sent with "MFF Win32.ea=%d %s" whatever the server answers; 0.
  int ModifyFlags(uint32_t set, uint32_t clear) override;
  // MKD; refused: false (EACCES); an existing folder of that name: true.
  bool CreateFolder(const QString& shortName) override;
  // An empty file on the server and the write stream replacing it; refused: null.
  IStreamPtr CreateFile(const QString& shortName) override;
  // MFMT (or MDTM with a time); a server's refusal for a child folder is no error: most servers
  // keep their own times for folders. Other errors raise.
  bool SetChildUpdateDateTimeGMT(const QString& shortName, DateTime dateTime) override;

 protected:
  IStreamPtr OpenNewFileStream(const QString& shortName) override;
  // RNFR/RNTO over the existing file; a refusal answers ENOTSUP so that the base deletes the file
  // and renames.
  bool RenameChildOver(const QString& from, const QString& to) override;
  void RefreshChild(const QString& shortName) override;
  bool UsesStreamFilters() const override { return true; }

 private:
  TFTPFSFolder(const std::shared_ptr<TCustomRemoteContainer>& parentFolder, const std::shared_ptr<TFTPFSHost>& host,
               const QString& shortName, DateTime updateGMT, uint32_t flags);
  QString ChildPath(const QString& shortName);

  std::unique_ptr<TFTPItemCache> FItemCache;
  std::atomic<uint32_t> FFlags;
};

class TFTPFSFile final : public TCustomRemoteFile, public IFTPFSItem {
 public:
  // size -1: not known; the first request of size, times or flags lists the parent folder.
  TFTPFSFile(const std::shared_ptr<TCustomRemoteContainer>& parent, const std::shared_ptr<TFTPFSHost>& host,
             const QString& shortName, DateTime updateGMT, int64_t size, uint32_t flags);

  QString GetFTPPath() override;
  std::shared_ptr<TFTPFSHost> GetHost();

  int64_t GetSize() override;
  void GetGMTTimes(DateTime& creation, DateTime& lastAccess, DateTime& update) override;
  uint32_t GetFlags() override;
  // DELE; errors raise.
  bool Delete() override;
  // RNFR/RNTO from within the parent folder; the object keeps its name (a snapshot), the parent's
  // listing learns the change.
  bool Rename(const QString& newShortName) override;
  int ModifyFlags(uint32_t set, uint32_t clear) override;
  // A refused opening gives null.
  IStreamPtr OpenStream(bool write) override;

 private:
  // Lists the parent folder for size, time and flags while the size is unknown.
  void EnsureDetails();

  std::atomic<uint32_t> FFlags;
};
