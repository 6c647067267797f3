#pragma once
// The online storage ("vaultora://host:port/path"): its end points (hosts) with the wire protocol,
// its containers, folders and files, and their streams.
//
// The protocol: GET queries answered by XHTML pages (the version page, listings, properties) or by
// content ranges, and POSTed commands answered by a result page. Paths are sent with each segment
// percent-encoded on its own, so no name can change a query. Over HTTPS the server's certificate
// is checked (or pinned), and the server key and Basic credentials are only trusted or sent there.
//
// Listings that fail raise; only a folder the server does not know (404) lists nothing. Names from
// the server that could not be names of a file (empty, ".", "..", holding "/") are left out.

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <pugixml.hpp>

#include "common/remote/CustomRemoteFileSystem.h"
#include "common/remote/HTTPTools.h"
#include "common/remote/RemoteItemCaches.h"

class TVaultiqHost;
class TVaultiqFileSystem;

// The protocol's error: an unreadable reply, a reply without the item asked for, a failed command.
class EVaultiqError : public ECustomRemoteException {
 public:
  using ECustomRemoteException::ECustomRemoteException;
  QString ClassName() const override { return QStringLiteral("EVaultiqError"); }
};

// A request that failed for good, after its retries: the message names the operation, the URL and
// the status or the transport's error. ErrorCode: ENOENT for 404, EACCES for 401 and 403, else
// EREMOTEIO (another attempt at once will not do better).
class EVaultiqRequestError : public EVaultiqError {
 public:
  EVaultiqRequestError(int status, const QString& message);
  // The reply's status; 0 when there was no reply.
  int Status() const { return FStatus; }
  QString ClassName() const override { return QStringLiteral("EVaultiqRequestError"); }

 private:
  int FStatus;
};

using TVaultiqItemCache = TTemplateRemoteItemCache<TVaultiqHost, TCustomRemoteContainer>;

// ---- Interfaces ----

struct IVaultiqItem : virtual ICommonFSItem {
  // The path on the host ("/docs/a.txt"; "/" for the host); ENotSupported for the file system.
  virtual QString GetHostPath() = 0;
};

// GetVaultiqHost: a host's GetHost is its host name already.
struct IVaultiqContainerItem : virtual ICommonContainerFSItem {
  virtual std::shared_ptr<TVaultiqHost> GetVaultiqHost() = 0;
  // The cache of the container's children.
  virtual std::shared_ptr<TVaultiqItemCache> ChildCache() = 0;
};

struct IVaultiqFileItem : virtual ICustomRemoteFileFSItem {
  virtual std::shared_ptr<TVaultiqHost> GetVaultiqHost() = 0;
};

struct IVaultiqHostSettings : virtual ICustomRemoteHostSettings {
  virtual bool GetUseSSL() = 0;
  // Stores the flag and disconnects.
  virtual void SetUseSSL(bool value) = 0;
  virtual QString GetKnownServerKey() = 0;
  virtual void SetKnownServerKey(const QString& value) = 0;
};

// ---- Replies ----

// A reply page as a document; EVaultiqError naming url when it is not one.
std::shared_ptr<pugi::xml_document> LoadVaultiqReply(const QByteArray& reply, const QString& url);
// A compressed content block (a zlib stream) inflated; EVaultiqError when it is damaged or cut
// short, ECheckError when it would inflate to 10 MiB or more.
QByteArray InflateVaultiqBlock(const QByteArray& compressed, const QString& url);
// The version the server's version page (a reply to "/vaultiq/?Version") announces; empty when the
// page has no version node. EVaultiqError for a reply that is no document.
QString ReadVaultiqVersion(const QByteArray& reply, const QString& url);
// Whether a client of this protocol can talk to a server of that version ("1.0." and above).
inline bool IsSupportedVaultiqVersion(const QString& version) { return version >= QLatin1String("1.0."); }

// ---- The end point ----

class TVaultiqClientPool;

class TVaultiqHost final : public TCustomRemoteHost,
                           public virtual IVaultiqItem,
                           public virtual IVaultiqContainerItem,
                           public virtual ICommonFolderMaker,
                           public virtual IVaultiqHostSettings {
 public:
  static std::shared_ptr<TVaultiqHost> Create(const std::shared_ptr<TVaultiqFileSystem>& fileSystem);
  ~TVaultiqHost() override;

  // ---- The container ----
  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override;
  // A folder at the top level, as a folder's CreateFolder: a project's root may be made there.
  bool CreateFolder(const QString& shortName) override;
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress,
                      bool raiseOnError) override;
  QString GetHostPath() override { return QStringLiteral("/"); }
  std::shared_ptr<TVaultiqHost> GetVaultiqHost() override { return SharedThis<TVaultiqHost>(); }
  std::shared_ptr<TVaultiqItemCache> ChildCache() override;

  // ---- The remote host ----
  void LoadFromOptions(const ICommonOptionsPtr& options, const QString& sectionName) override;
  // The item at a host path, from its properties; null when the server has none (404).
  ICommonFSItemPtr GetItemByPath(const QString& path) override;
  // The version check, at most once in 30 minutes.
  void EnsureConnected() override { EnsureConnected(false); }
  void Disconnect() override;
  void ResetCaches() override;
  void AssignTo(TCustomRemoteHost& target) override;
  // Raises for every failure; a folder the server does not know lists nothing.
  void ListFolder(const QString& path, const QString& mask, const ICommonContainerFSItemPtr& parent,
                  TUTF8NamedInterfaceList& result) override;

  // ---- Settings ----
  bool GetUseSSL() override;
  void SetUseSSL(bool value) override;
  QString GetKnownServerKey() override;
  void SetKnownServerKey(const QString& value) override;
  // The SHA-256 fingerprint of the server certificate, in place of the chain check.
  QString GetPinnedCertificate();

  // ---- The protocol ----

  // A new client, configured for this end point (over HTTPS after an OPTIONS request that shows
  // the TLS settings work). The caller owns it.
  std::unique_ptr<THttpClient> CreateHTTPClient();
  // The reply page of a GET of path with the query; replies are kept 60 seconds. With raiseErrors
  // off, a failure gives null; a failed version check always raises.
  std::shared_ptr<pugi::xml_document> GetDocument(const QString& path, const QString& query, bool raiseErrors);
  // count bytes of a file's content from position (fewer at its end), through the block cache.
  QByteArray GetBodyBlock(THttpClient& client, const QString& path, DateTime modifyTime, int64_t count,
                          int64_t position);
  // One command POSTed to path: a form, or a multipart form with data attached, over a pooled
  // client or over ownClient (a stream's). Raises for a failed request; the caller judges the
  // reply's code.
  std::shared_ptr<pugi::xml_document> PostCommand(const QString& path, const THttpFields& fields,
                                                  const QByteArray* data = nullptr, THttpClient* ownClient = nullptr);
  TVaultiqClientPool& ClientPool() { return *FClientPool; }
  // The pause before the first repeat of a request that may pass on retry, for every end point
  // (500 ms); each further repeat waits twice as long.
  static void SetRetryPause(int ms) { FRetryPauseMs = ms; }
  // "/vaultora" unless the server names another root.
  QString RootFolder();
  // The items of a listing reply of the folder at folderPath, below parent: elements of another
  // class and names no file may have are left out; EVaultiqError for an element without its parts.
  void ReadListing(const pugi::xml_document& reply, const std::shared_ptr<TCustomRemoteContainer>& parent,
                   const QString& folderPath, TUTF8NamedInterfaceList& result);
  // The item of a properties reply of an item in folderPath, below parent; null when it holds none.
  ICommonFSItemPtr ReadProperties(const pugi::xml_document& reply, const std::shared_ptr<TCustomRemoteContainer>& parent,
                                  const QString& folderPath);

 protected:
  void ReadOwnSettings(ICommonOptions& options, const QString& sectionPath) override;
  void WriteOwnSettings(ICommonOptions& options, const QString& sectionPath) override;

 private:
  class TRootCaches;
  explicit TVaultiqHost(const std::shared_ptr<TVaultiqFileSystem>& fileSystem);
  void EnsureConnected(bool oldFormat);
  // The item of a reply element ("Folder", "File", "Container") below parent, listed in the
  // folder at folderPath; null for another class or a name no file may have.
  ICommonFSItemPtr MakeItem(const pugi::xml_node& element, const std::shared_ptr<TCustomRemoteContainer>& parent,
                            const QString& folderPath);
  // The URL of a host path and query.
  QString Url(const QString& path, const QString& query);
  QString ServerPath(const QString& path);
  void Authorize(QString& user, QString& password);
  // The key of a path's replies in the context cache: the host's full name and the server path.
  QString ItemKey(const QString& path);
  QStringList HostCookies();
  // Runs send (one request of client) until it passes: a 403 renews the session once (a
  // version check, whose cookie the client takes) and repeats it; a lost connection, a time-out,
  // 502, 503, 504 and a first 500 are tried again on the same client after a growing pause, a few
  // times. What still fails raises EVaultiqRequestError naming operation and URL.
  QByteArray Request(THttpClient& client, const QString& operation, const std::function<QByteArray()>& send, bool renewSession = true);

  bool FUseSSL = false;
  QString FKnownServerKey;
  QString FPinnedCertificate;
  std::unique_ptr<THttpClient> FHTTPClient;  // the template of new clients; never sends
  std::unique_ptr<TVaultiqClientPool> FClientPool;
  std::unique_ptr<TRootCaches> FItemCaches;
  QString FHostURL;
  QString FRootFolder = QStringLiteral("/vaultora");
  bool FVersionVerified = false;
  uint32_t FVersionVerifiedTicks = 0;
  QStringList FCookies;
  static inline std::atomic<int> FRetryPauseMs{500};
};

class TVaultiqClientPool final : public TTemplateRemoteClientPool<TVaultiqHost, IIdHTTPClient> {
 public:
  explicit TVaultiqClientPool(TVaultiqHost& host) : TTemplateRemoteClientPool(host), FVaultHost(host) {}

 protected:
  TClientPtr CreateClient() override;
  void PrepareClient(const TClientPtr&) override {}
  // Only after a 404: the connection is sound.
  bool IsClientStillUsable(const std::exception_ptr& failure) override;

 private:
  TVaultiqHost& FVaultHost;
};

// ---- The file system ----

class TVaultiqFileSystem final : public TCustomRemoteFileSystem, public virtual IVaultiqItem {
 public:
  static std::shared_ptr<TVaultiqFileSystem> Create(TRemoteTimings timings = {});

  QString GetScheme() override { return QStringLiteral("vaultora://"); }
  bool IsMyItem(const ICommonFSItemPtr& item) override { return Supports<IVaultiqItem>(item) != nullptr; }
  std::shared_ptr<TCustomRemoteHost> CreateHost() override;
  ICommonContainerFSItemPtr GetParent() override;
  QString GetHostPath() override { throw ENotSupported(); }

 private:
  using TCustomRemoteFileSystem::TCustomRemoteFileSystem;
};

// Makes the file system and registers it with the file-system manager (once; later calls give the
// same one).
std::shared_ptr<TVaultiqFileSystem> RegisterVaultiqFileSystem();
