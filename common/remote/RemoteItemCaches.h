#pragma once
// The building blocks every remote file system instantiates for its own host, folder and client
// types: the cache of one folder's children, the per-user set of a host root's caches, and the
// per-user pool of protocol clients with its janitor.
//
// What the types must offer:
//   THost: GetHostRelativePath, GetItemByPath, GetFileSystem, ListFolder (TCustomRemoteHost),
//          and for pools GetUsername and EnsureConnected;
//   TFolder: a TCustomRemoteContainer (the cache's owner, so it outlives the cache).

#include <QHash>
#include <QString>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/Format.h"
#include "common/TextCompare.h"
#include "common/UTF8Lists.h"
#include "common/remote/CustomRemoteFileSystem.h"

// ---- The cache of a folder's children ----

// The children of one folder as its last listing gave them, in listing order, for
// TRemoteTimings::ListingLifetimeMs from the start of that listing. Names compare exactly; a
// lookup falls back to a match without regard to case only when no child has the exact name.
// The cache keeps the children with their links up loosened and hands them out as handles that
// hold the folder's handle (TRemoteCacheableItem).
template <class THost, class TFolder>
class TTemplateRemoteItemCache {
 public:
  TTemplateRemoteItemCache(const std::shared_ptr<THost>& host, TFolder& folder)
      : FHost(host),
        FFolder(folder),
        FTimings(host->Timings()),
        FContextedCache(GetFileSystemManager()->GetContextedCache()) {
    FItemCache.AsStrings().SetCaseSensitive(true);
  }
  TTemplateRemoteItemCache(const TTemplateRemoteItemCache&) = delete;
  TTemplateRemoteItemCache& operator=(const TTemplateRemoteItemCache&) = delete;

  // Lists the folder unless a listing younger than the lifetime is cached. While another thread
  // lists the folder, waits for its listing. A failed listing raises and leaves the cache
  // unfilled, so that the next request lists again.
  void EnsureListCacheFilled() {
    std::unique_lock lock(FLock);
    for (;;) {
      const uint32_t started = FTimings.Ticks();
      if (FState == TState::Filled && TicksSince(FLoadTicks, started) > FTimings.ListingLifetimeMs) {
        lock.unlock();
        EmptyListCache();
        lock.lock();
        continue;
      }
      if (FState == TState::Filled) return;
      if (FState == TState::Loading) {
        FChanged.wait(lock);
        continue;
      }
      FState = TState::Loading;
      const uint64_t generation = FGeneration;
      lock.unlock();
      TUTF8NamedInterfaceList fresh;
      fresh.AsStrings().SetCaseSensitive(true);
      try {
        List(fresh);
      } catch (...) {
        lock.lock();
        if (generation == FGeneration) FState = TState::Empty;
        FChanged.notify_all();
        throw;
      }
      lock.lock();
      FChanged.notify_all();
      // An EmptyListCache during the listing asks for a newer one: list again.
      if (generation != FGeneration) continue;
      FItemCache.Clear();
      FItemCache.AddStrings(fresh);
      FFolded.reset();
      FLoadTicks = started;
      FState = TState::Filled;
      return;
    }
  }

  void ReloadListCache() {
    EmptyListCache();
    EnsureListCacheFilled();
  }

  // Forgets the children; a listing under way is not put in.
  void EmptyListCache() {
    MarkPathInfoObsolete();
    std::lock_guard lock(FLock);
    ++FGeneration;
    FItemCache.Clear();
    FFolded.reset();
    FState = TState::Empty;
    FChanged.notify_all();
  }

  // Asks the server for one child: it replaces the cached child of that name or is added at the
  // end; when the server says there is none, the cached child goes. Any other failure raises and
  // leaves the cache as it was (a lost connection is no deletion).
  void UpdateItemInCache(const QString& childShortName) {
    MarkPathInfoObsolete();
    const std::shared_ptr<THost> host = Host();
    const QString fullName = host->GetFileSystem()->JoinPath(FFolder.GetFullName(), childShortName);
    const ICommonFSItemPtr item = host->GetItemByPath(host->GetHostRelativePath(fullName));
    if (item) TakeIn(item);
    std::lock_guard lock(FLock);
    const int index = FItemCache.IndexOf(childShortName);
    if (item && index >= 0) {
      FItemCache.SetItem(index, item);
    } else if (item) {
      FItemCache.Add(childShortName, item);
    } else if (index >= 0) {
      FItemCache.Delete(index);
    }
    FFolded.reset();
  }

  // The cached child of that exact name, else the first whose name matches without regard to
  // case, else null. Does not list: callers fill the cache first.
  ICommonFSItemPtr FindItemInCacheByShortName(const QString& childShortName) {
    std::lock_guard lock(FLock);
    return FindLocked(childShortName);
  }

  // The child of that name, listing the folder first when needed; null for an invalid name.
  ICommonFSItemPtr GetChildByShortName(const QString& childShortName) {
    if (!IsValidChildName(childShortName)) return nullptr;
    return WhenFilled([&] { return FindLocked(childShortName); });
  }

  // GetChildByShortName, and when the listing lacks the child, UpdateItemInCache of it first: for
  // walking a path to a child that another object of the same folder has just made.
  ICommonFSItemPtr FindChildOrAskServer(const QString& childShortName) {
    if (ICommonFSItemPtr child = GetChildByShortName(childShortName)) return child;
    if (!IsValidChildName(childShortName)) return nullptr;
    UpdateItemInCache(childShortName);
    return FindItemInCacheByShortName(childShortName);
  }

  // ICommonContainerFSItem::EnumerateItems from the cache, listing first when needed. A failed
  // listing always raises: an unreadable folder must never look empty to a comparison.
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress) {
    const std::unique_ptr<TUTF8NamedInterfaceList> children = WhenFilled([&] { return CopyLocked(); });
    for (int i = 0; i < children->Count(); ++i) {
      const auto item = std::dynamic_pointer_cast<ICommonFSItem>(children->GetItem(i));
      const bool isContainer = Supports<ICommonContainerFSItem>(item) != nullptr;
      if (PassesEnumerateMasks(children->GetName(i), isContainer, includeMasks, excludeMasks, masksForContainers))
        items.Add(children->GetName(i), item);
      if (progress) progress->ScanProgress(item->GetFullName());
    }
  }

  // A copy of the cached children, to walk without the cache's lock.
  std::unique_ptr<TUTF8NamedInterfaceList> GetItemsCopy() {
    std::lock_guard lock(FLock);
    return CopyLocked();
  }

 private:
  enum class TState { Empty, Loading, Filled };

  std::shared_ptr<THost> Host() const { return HostOrRaise(FHost.lock(), FFolder.GetFullName()); }

  // body's answer, given under the lock from a filled cache (another thread may empty it between
  // a filling and the look at it).
  template <class Body>
  auto WhenFilled(Body&& body) {
    for (;;) {
      EnsureListCacheFilled();
      std::lock_guard lock(FLock);
      if (FState == TState::Filled) return body();
    }
  }

  ICommonFSItemPtr FindLocked(const QString& childShortName) {
    int index = FItemCache.IndexOf(childShortName);
    if (index < 0) index = FoldedIndexLocked(childShortName);
    return index < 0 ? nullptr : HandOut(FItemCache.GetItem(index), OwnerHandle());
  }

  std::unique_ptr<TUTF8NamedInterfaceList> CopyLocked() {
    auto copy = std::make_unique<TUTF8NamedInterfaceList>();
    copy->AsStrings().SetCaseSensitive(true);
    copy->SetCapacity(FItemCache.Count());
    const ICommonFSItemPtr owner = OwnerHandle();
    for (int i = 0; i < FItemCache.Count(); ++i) copy->Add(FItemCache.GetName(i), HandOut(FItemCache.GetItem(i), owner));
    return copy;
  }

  // The handle of the cache's folder, which the handed-out children hold.
  ICommonFSItemPtr OwnerHandle() { return RemoteHandleOf(FFolder.template SharedThis<ICommonFSItem>()); }

  static ICommonFSItemPtr HandOut(const std::shared_ptr<IInterface>& kept, const ICommonFSItemPtr& owner) {
    const auto item = std::dynamic_pointer_cast<ICommonFSItem>(kept);
    const auto cacheable = std::dynamic_pointer_cast<TRemoteCacheableItem>(kept);
    return cacheable ? cacheable->HandOut(item, owner) : item;
  }

  // A child made for this folder goes into the cache with its links up loosened.
  void TakeIn(const ICommonFSItemPtr& item) {
    if (const auto cacheable = std::dynamic_pointer_cast<TRemoteCacheableItem>(item))
      cacheable->EnterCache(FFolder.template SharedThis<TCustomRemoteContainer>());
  }

  void List(TUTF8NamedInterfaceList& result) {
    const std::shared_ptr<THost> host = Host();
    TUTF8NamedInterfaceList listed;
    host->ListFolder(host->GetHostRelativePath(FFolder.GetFullName()), QStringLiteral("*.*"),
                     FFolder.template SharedThis<ICommonContainerFSItem>(), listed);
    result.SetCapacity(listed.Count());
    for (int i = 0; i < listed.Count(); ++i) {
      if (IsReplacementName(listed.GetName(i))) {
        // Never shown; a file that a gone writer of this machine left goes, as on the local disk.
        if (IsStaleReplacementName(listed.GetName(i))) RemoveStale(listed.GetItem(i));
        continue;
      }
      TakeIn(std::dynamic_pointer_cast<ICommonFSItem>(listed.GetItem(i)));
      result.Add(listed.GetName(i), listed.GetItem(i));
    }
  }

  static void RemoveStale(const std::shared_ptr<IInterface>& listed) {
    const auto element = Supports<ICommonFSElement>(listed);
    if (!element || !Supports<ICommonFileFSItem>(listed)) return;
    try {
      element->Delete();
    } catch (const Exception&) {
      // It stays hidden; a later listing tries again.
    }
  }

  void MarkPathInfoObsolete() {
    if (FContextedCache) FContextedCache->PathInfoObsoleteHandler(FFolder.GetFullName());
  }

  // The first index of each name folded to lower case, made at the first fallback lookup.
  int FoldedIndexLocked(const QString& name) {
    if (!FFolded) {
      FFolded = std::make_unique<QHash<QString, int>>();
      FFolded->reserve(FItemCache.Count());
      for (int i = FItemCache.Count() - 1; i >= 0; --i) FFolded->insert(LowerOrdinal(FItemCache.GetName(i)), i);
    }
    return FFolded->value(LowerOrdinal(name), -1);
  }

  const std::weak_ptr<THost> FHost;
  TFolder& FFolder;
  const TRemoteTimings FTimings;
  const std::shared_ptr<TFileSystemCache> FContextedCache;
  std::mutex FLock;  // the fields below
  std::condition_variable FChanged;
  TUTF8NamedInterfaceList FItemCache;
  std::unique_ptr<QHash<QString, int>> FFolded;
  TState FState = TState::Empty;
  uint64_t FGeneration = 0;  // counts EmptyListCache, so that an older listing is not put in
  uint32_t FLoadTicks = 0;
};

// ---- The per-user caches of a host's root ----

// One cache per user, made at the user's first request; Empty drops them all. Holders of a
// dropped cache keep it until they let go.
template <class TCache>
class TTemplateRemoteItemCacheList {
 public:
  TTemplateRemoteItemCacheList() = default;
  virtual ~TTemplateRemoteItemCacheList() = default;
  TTemplateRemoteItemCacheList(const TTemplateRemoteItemCacheList&) = delete;
  TTemplateRemoteItemCacheList& operator=(const TTemplateRemoteItemCacheList&) = delete;

  std::shared_ptr<TCache> GetCache(const QString& username) {
    {
      TReadLockGuard guard(FLock);
      const auto found = FCacheList.find(username);
      if (found != FCacheList.end()) return found->second;
    }
    TWriteLockGuard guard(FLock);
    std::shared_ptr<TCache>& cache = FCacheList[username];
    if (!cache) cache = CreateCache();
    return cache;
  }

  void Empty() {
    std::map<QString, std::shared_ptr<TCache>> dropped;
    TWriteLockGuard guard(FLock);
    dropped.swap(FCacheList);
  }

 protected:
  virtual std::shared_ptr<TCache> CreateCache() = 0;

 private:
  TLoggingMREWSync FLock;
  // By the exact user name: a cache filled under one login is never shown to another.
  std::map<QString, std::shared_ptr<TCache>> FCacheList;
};

// ---- The per-user client pool ----

// Open protocol clients per user: GetClient hands out an idle one (or a new one), ReturnClient
// takes it back. A client returned under a failure is dropped with every idle client of its user,
// unless IsClientStillUsable keeps it. A janitor thread closes clients idle for
// TRemoteTimings::ClientIdleLimitMs or more; clients in use are never closed by it. Clients are
// closed (released) outside the pool's lock.
template <class THost, class TClient>
class TTemplateRemoteClientPool {
 public:
  using TClientPtr = std::shared_ptr<TClient>;

  // Starts the janitor at once. host outlives the pool.
  explicit TTemplateRemoteClientPool(THost& host) : FHost(host), FTimings(host.Timings()) {
    FJanitor = std::thread([this] { Execute(); });
  }
  // Stops the janitor, then releases every client, idle or handed out.
  virtual ~TTemplateRemoteClientPool() {
    {
      std::lock_guard lock(FStopLock);
      FStopping = true;
    }
    FStopEvent.notify_all();
    FJanitor.join();
  }
  TTemplateRemoteClientPool(const TTemplateRemoteClientPool&) = delete;
  TTemplateRemoteClientPool& operator=(const TTemplateRemoteClientPool&) = delete;

  // An idle client of the host's current user (the oldest returned), else a new one after the
  // host's EnsureConnected; PrepareClient runs on it outside the lock. When PrepareClient fails,
  // the client goes back as by ReturnClient under that failure, and the failure passes on.
  TClientPtr GetClient() {
    const QString user = FHost.GetUsername();
    TClientPtr client;
    {
      std::lock_guard lock(FLock);
      TUserPools& pools = FPools[user];
      if (!pools.Free.empty()) {
        pools.Used.push_back(pools.Free.front());
        pools.Free.erase(pools.Free.begin());
        client = pools.Used.back().Client;
      }
    }
    if (!client) {
      FHost.EnsureConnected();
      client = CreateClient();
      std::lock_guard lock(FLock);
      FPools[user].Used.push_back(TTemplateRemotePoolItem{client, FTimings.Ticks()});
    }
    try {
      PrepareClient(client);
    } catch (...) {
      ReturnClient(client, std::current_exception());
      throw;
    }
    return client;
  }

  // Takes back a client of GetClient; failure is the error that ended its use, if any. A client
  // the pool did not hand out is ignored.
  void ReturnClient(const TClientPtr& client, std::exception_ptr failure = nullptr) {
    const bool spoilt = failure && !IsClientStillUsable(failure);
    std::vector<TTemplateRemotePoolItem> dropped;  // released after the lock is left
    std::lock_guard lock(FLock);
    for (auto& [user, pools] : FPools) {
      const auto found = std::find_if(pools.Used.rbegin(), pools.Used.rend(),
                                      [&](const TTemplateRemotePoolItem& item) { return item.Client == client; });
      if (found == pools.Used.rend()) continue;
      TTemplateRemotePoolItem item = std::move(*found);
      pools.Used.erase(std::next(found).base());
      if (spoilt) {
        dropped.swap(pools.Free);
        dropped.push_back(std::move(item));
      } else {
        item.Tick = FTimings.Ticks();
        pools.Free.push_back(std::move(item));
      }
      return;
    }
  }

  // The janitor's round: closes every idle client returned ClientIdleLimitMs or more ago.
  void DropIdleClients() {
    std::vector<TTemplateRemotePoolItem> dropped;  // released after the lock is left
    {
      std::lock_guard lock(FLock);
      const uint32_t now = FTimings.Ticks();
      for (auto& [user, pools] : FPools) {
        auto& free = pools.Free;
        const auto idle = [&](const TTemplateRemotePoolItem& item) {
          return TicksSince(item.Tick, now) >= FTimings.ClientIdleLimitMs;
        };
        for (auto& item : free)
          if (idle(item)) dropped.push_back(std::move(item));
        free.erase(std::remove_if(free.begin(), free.end(), [](const auto& item) { return !item.Client; }), free.end());
      }
    }
  }

 protected:
  // A new client for the host's current user.
  virtual TClientPtr CreateClient() = 0;
  // Makes a client ready for use (connects, checks the connection).
  virtual void PrepareClient(const TClientPtr& client) = 0;
  // Whether a client whose use ended with failure may serve again.
  virtual bool IsClientStillUsable(const std::exception_ptr& failure) = 0;

 private:
  struct TTemplateRemotePoolItem {
    TClientPtr Client;
    uint32_t Tick;  // of the last return to the pool, or of the creation
  };
  struct TUserPools {
    std::vector<TTemplateRemotePoolItem> Free;
    std::vector<TTemplateRemotePoolItem> Used;
  };

  // The janitor: a round every JanitorPeriodMs until the pool is destroyed.
  void Execute() {
    std::unique_lock lock(FStopLock);
    while (!FStopEvent.wait_for(lock, std::chrono::milliseconds(FTimings.JanitorPeriodMs), [this] { return FStopping; })) {
      lock.unlock();
      try {
        DropIdleClients();
      } catch (...) {
        ReportThreadException();
      }
      lock.lock();
    }
  }

  THost& FHost;
  const TRemoteTimings FTimings;
  std::mutex FLock;  // FPools
  // By the exact user name: a connection logged in for one user is never handed to another.
  std::map<QString, TUserPools> FPools;
  std::mutex FStopLock;
  std::condition_variable FStopEvent;
  bool FStopping = false;
  std::thread FJanitor;
};

// Holds a pooled client for a scope and returns it at the end: with the failure given to Release,
// or, when the scope is left by an exception without Release, as failed.
template <class TPool>
class TPooledClient {
 public:
  explicit TPooledClient(TPool& pool) : FPool(pool), FClient(pool.GetClient()) {}
  ~TPooledClient() {
    if (!FClient) return;
    try {
      FPool.ReturnClient(FClient, std::uncaught_exceptions() > FUncaught
                                      ? std::make_exception_ptr(ECustomRemoteException(
                                            QStringLiteral("The operation failed while the client was in use")))
                                      : nullptr);
    } catch (...) {
      ReportThreadException();
    }
  }
  TPooledClient(const TPooledClient&) = delete;
  TPooledClient& operator=(const TPooledClient&) = delete;

  const typename TPool::TClientPtr& operator->() const { return FClient; }
  const typename TPool::TClientPtr& Client() const { return FClient; }
  // Returns the client now, with the failure that ended its use (call in a catch block with
  // std::current_exception()).
  void Release(std::exception_ptr failure = nullptr) {
    if (FClient) FPool.ReturnClient(std::exchange(FClient, nullptr), failure);
  }

 private:
  TPool& FPool;
  typename TPool::TClientPtr FClient;
  const int FUncaught = std::uncaught_exceptions();
};
