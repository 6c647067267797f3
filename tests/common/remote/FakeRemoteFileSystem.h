#pragma once
// A remote file system for tests, "fake://": its hosts talk to servers in memory, one per host
// name, whose listings and look-ups are counted and can be made to fail or to wait. The protocol
// file systems' tests reuse it for what the remote base does on their behalf.

#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/remote/CustomRemoteFileSystem.h"
#include "common/remote/RemoteItemCaches.h"

// One server's files and folders by path ("/docs/a.txt"; the root "" is always a folder).
class TFakeServer {
 public:
  struct TEntry {
    bool Folder = false;
    QByteArray Content;
    DateTime UpdateTime = 0;
    uint32_t Flags = 0;
  };

  // Puts a folder or file (with missing parent folders) in place.
  void PutFolder(const QString& path, DateTime updateTime = 0);
  void PutFile(const QString& path, const QByteArray& content, DateTime updateTime);
  std::optional<TEntry> Entry(const QString& path);
  // Every path, sorted.
  QStringList Paths();

  // ---- What the fake hosts ask (each raises ECustomRemoteException for an injected fault) ----
  // The children of a folder in name order; ENOENT when it is no folder.
  std::vector<std::pair<QString, TEntry>> List(const QString& path);
  // The entry, or nothing when there is none.
  std::optional<TEntry> Lookup(const QString& path);
  void Connect();
  // False with the last error (ENOENT, EEXIST, ENOTEMPTY, ENOTSUP).
  bool MakeFolder(const QString& path);
  bool Remove(const QString& path);
  bool Rename(const QString& from, const QString& to, bool over);
  bool SetTime(const QString& path, DateTime updateTime);
  bool ModifyFlags(const QString& path, uint32_t set, uint32_t clear);
  void Store(const QString& path, const QByteArray& content);

  // ---- Counters ----
  int ListCalls(const QString& path);
  std::atomic<int> Lookups{0};
  std::atomic<int> Connects{0};

  // ---- Faults and server kinds ----
  // The next count listings raise (a dropped connection).
  std::atomic<int> FailListings{0};
  // The next listing of that path raises (a dropped connection).
  void FailNextListingOf(const QString& path);
  // The next count look-ups raise (a time-out).
  std::atomic<int> FailLookups{0};
  std::atomic<int> FailConnects{0};
  // Whether a rename may replace a file (as a server with an atomic rename can).
  std::atomic<bool> RenamesOver{false};
  // Renames raise once this many have passed (a connection lost between the steps); -1: never.
  std::atomic<int> RenamesBeforeFailure{-1};
  // The time stores stamp on files.
  std::atomic<double> Now{45000.0};

  // While held, listings wait at their start; Entered tells that one is waiting.
  void HoldListings();
  void ReleaseListings();
  void WaitUntilListingHeld();

 private:
  void Fault(std::atomic<int>& counter, const char* what);

  std::mutex FLock;
  std::condition_variable FChanged;
  std::map<QString, TEntry> FEntries;
  std::map<QString, int> FListCalls;
  QString FFailingListing;
  bool FHold = false;
  int FHeld = 0;
  int FRenames = 0;
};

class TFakeRemoteHost;
using TFakeItemCache = TTemplateRemoteItemCache<TFakeRemoteHost, TCustomRemoteContainer>;

// The fake's mark on its items.
struct IFakeRemoteItem : virtual IInterface {};

// What the fake's folders and its hosts share: the cache of their children.
struct IFakeContainer : virtual IInterface {
  virtual std::shared_ptr<TFakeItemCache> ChildCache() = 0;
};

class TFakeRemoteFileSystem final : public TCustomRemoteFileSystem, public IFakeRemoteItem {
 public:
  static std::shared_ptr<TFakeRemoteFileSystem> Create(TRemoteTimings timings = {});

  QString GetScheme() override { return QStringLiteral("fake://"); }
  bool IsMyItem(const ICommonFSItemPtr& item) override { return Supports<IFakeRemoteItem>(item) != nullptr; }
  std::shared_ptr<TCustomRemoteHost> CreateHost() override;
  // The manager, as the FTP file system answers.
  ICommonContainerFSItemPtr GetParent() override;

  // The server of a host name, made on first use.
  std::shared_ptr<TFakeServer> Server(const QString& hostName);

 private:
  using TCustomRemoteFileSystem::TCustomRemoteFileSystem;
  std::mutex FServersSync;
  std::map<QString, std::shared_ptr<TFakeServer>> FServers;
};

class TFakeRemoteHost final : public TCustomRemoteHost, public IFakeRemoteItem, public IFakeContainer {
 public:
  static std::shared_ptr<TFakeRemoteHost> Create(const std::shared_ptr<TFakeRemoteFileSystem>& fileSystem);
  ~TFakeRemoteHost() override;

  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override;
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress,
                      bool raiseOnError) override;
  ICommonFSItemPtr GetItemByPath(const QString& path) override;
  void EnsureConnected() override;
  void Disconnect() override {}
  void ResetCaches() override { FRootCaches.Empty(); }
  void ListFolder(const QString& path, const QString& mask, const ICommonContainerFSItemPtr& parent,
                  TUTF8NamedInterfaceList& result) override;

  std::shared_ptr<TFakeServer> Server();
  // The cache of the root for the current user.
  std::shared_ptr<TFakeItemCache> ChildCache() override { return FRootCaches.GetCache(GetUsername()); }
  // The item made from a server entry below parent.
  ICommonFSItemPtr MakeItem(const std::shared_ptr<TCustomRemoteContainer>& parent, const QString& name,
                            const TFakeServer::TEntry& entry);

 private:
  class TRootCaches final : public TTemplateRemoteItemCacheList<TFakeItemCache> {
   public:
    explicit TRootCaches(TFakeRemoteHost& host) : FHost(host) {}

   protected:
    std::shared_ptr<TFakeItemCache> CreateCache() override {
      return std::make_shared<TFakeItemCache>(FHost.SharedThis<TFakeRemoteHost>(), FHost);
    }

   private:
    TFakeRemoteHost& FHost;
  };

  using TCustomRemoteHost::TCustomRemoteHost;
  TRootCaches FRootCaches{*this};
};

// ---- Pooled clients ----

struct IFakeClient : virtual IInterface {
  virtual int Id() = 0;
};

struct TFakeClientCounts {
  std::atomic<int> Created{0};
  std::atomic<int> Prepared{0};
  std::atomic<int> Destroyed{0};
  // The next count PrepareClient calls raise.
  std::atomic<int> FailPrepares{0};
  // Runs when a client is destroyed (as closing a connection may call back into the pool).
  std::function<void()> OnDestroy;
};

// Clients that count their making, preparing and destruction. A failure whose message is "keep"
// leaves the client usable.
class TFakeClientPool final : public TTemplateRemoteClientPool<TFakeRemoteHost, IFakeClient> {
 public:
  TFakeClientPool(TFakeRemoteHost& host, std::shared_ptr<TFakeClientCounts> counts)
      : TTemplateRemoteClientPool(host), FCounts(std::move(counts)) {}

 protected:
  TClientPtr CreateClient() override;
  void PrepareClient(const TClientPtr& client) override;
  bool IsClientStillUsable(const std::exception_ptr& failure) override;

 private:
  std::shared_ptr<TFakeClientCounts> FCounts;
};

// ---- Test helpers ----

// The fake file system registered with the process's manager (made on first use), with the user's
// settings folder below a temporary folder of the process.
TFakeRemoteFileSystem& RegisteredFakeFileSystem();
// A host saved into fileSystem's store with that host name and port; hosts of earlier calls stay.
std::shared_ptr<TCustomRemoteHost> AddFakeHost(TCustomRemoteFileSystem& fileSystem, const QString& hostName, int port,
                                               const QString& title = QString());
