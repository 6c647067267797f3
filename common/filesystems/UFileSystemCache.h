#pragma once
// The per-user caches of the remote file systems: short-lived item properties in memory, and
// ranges of remote file contents in a block cache on disk. The file-system manager owns one
// TFileSystemCacheManager and hands out the cache of the current user
// (IFileSystemManager::GetContextedCache).
//
// Caches are shared: a holder keeps a cache valid after the manager has dropped it (Empty), so a
// worker thread never sees one freed under it; only its purge thread has stopped by then.
//
// The block cache lives below GetUserCacheFolder() + "Vaultora/Cache/" + the instance hash + "/",
// one folder per user (folders made 0700). It stores only while a size limit above 0 is set, and
// no part of the program sets one: so it stores nothing, and each new cache empties what an
// earlier run left there. Its folders are reached without following symbolic links below that
// root, and only its own files ("cache.ini" and "*.tmp") are counted or deleted.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "common/DateTimes.h"
#include "common/Streams.h"
#include "common/ThreadTools.h"

// What a cache takes from its surroundings; tests replace parts of it.
struct TFileSystemCacheEnvironment {
  // The 32-bit millisecond tick that ages are counted in; called from any thread.
  TTickSource TickCount = GetTickCount;
  // How long the purge thread waits between two passes.
  uint32_t PurgeIntervalMs = 60000;
  // Bytes free on the volume of a folder, 0 when unknown; empty: asked of the disk.
  std::function<int64_t(const QString& AFolder)> FreeDiskSpace;
};

// The cached properties of one path.
class TFileSystemCacheItem {
 public:
  // A property name the item lacks is added and makes ACurrentTick the item's tick; a name it has
  // only gets the new value, so changing a value does not extend the item's life.
  void SetProperty(const QString& APropertyName, const QString& ASource, uint32_t ACurrentTick);
  // The value, or an empty text when the item lacks the property.
  QString ReceiveProperty(const QString& APropertyName) const;
  // When the item last got a new property.
  uint32_t Tick() const { return FTick; }

 private:
  uint32_t FTick = 0;
  std::unordered_map<QString, QString> FProperties;  // by LowerOrdinal of the name
};

// The cache of one user: its property list with a purge thread, and its part of the block cache.
// Paths are the full names the remote file systems give their items; they and property names
// compare ignoring case. Every operation may be called from any thread.
class TFileSystemCache {
 public:
  // How long an item's properties live.
  static constexpr uint32_t CacheTimeoutSecs = 60;

  // Starts the purge thread at once; its first work is RescanCacheFolder.
  explicit TFileSystemCache(QString AUsername, TFileSystemCacheEnvironment AEnvironment = {});
  // Stops the purge thread (StopPurgeThread) before anything is freed.
  ~TFileSystemCache();
  TFileSystemCache(const TFileSystemCache&) = delete;
  TFileSystemCache& operator=(const TFileSystemCache&) = delete;

  // The user name the cache was made for.
  const QString& GetUsername() const { return FUsername; }
  // The user's folder of the block cache, ending with "/"; empty when the per-user cache folder
  // cannot be found (then the block cache stores nothing).
  const QString& CacheFolder() const { return FCacheFolder; }

  // Ends the purge thread and waits for it: at once while it waits, else after its current pass.
  // The cache stays usable; its items then expire only when read. Idempotent; not from the
  // purge thread.
  void StopPurgeThread();

  // ---- Properties. They never fail: a missing path or property gives an empty text. ----

  // Sets one property of the path, adding the path when it is not cached.
  void SetItem(const QString& AFullPath, const QString& APropertyName, const QString& ASource);
  // The property of a path whose item is younger than ACacheTimeoutSecs seconds (0: the
  // CacheTimeoutSecs); an older item gives an empty text and is dropped with PathInfoObsoleteHandler.
  QString ReceiveItem(const QString& AFullPath, const QString& APropertyName, uint32_t ACacheTimeoutSecs = 0);
  // Drops every cached path that AFullPath begins with (ignoring case): the path itself and every
  // path above it, whose listings a change of the item makes stale.
  void PathInfoObsoleteHandler(const QString& AFullPath);

  // ---- The block cache ----

  // Stores ASource as the bytes of the file's content from AStreamPosition, valid for the file's
  // modification time AModifyUTC. Does nothing while the limit is 0 or when the bytes would pass
  // it after a scan. Never raises: a failed store scans the cache folder again instead.
  void SetPermanentBuffer(const QString& AFullPath, int64_t AStreamPosition, QByteArrayView ASource,
                          DateTime AModifyUTC);
  // SetPermanentBuffer of the whole content of ASource (from its start; a memory stream's data as
  // it is). Raises what reading ASource raises.
  void SetPermanentStream(const QString& AFullPath, int64_t AStreamPosition, TStream& ASource, DateTime AModifyUTC);
  // The AInterestSize bytes from AStreamPosition when every one of them is cached for AModifyUTC
  // or a later time, else an empty array (at once while the limit is 0). Cached ranges older than
  // AModifyUTC are deleted on the way. A negative AInterestSize raises EAssertionFailed; a cache
  // folder or index that cannot be read raises EOSError (or what the options store raises).
  QByteArray ReceivePermanentBuffer(const QString& AFullPath, int64_t AStreamPosition, int32_t AInterestSize,
                                    DateTime AModifyUTC);
  // The same bytes in a new memory stream at position 0, or null when they are not all cached.
  std::unique_ptr<TMemoryStream> ReceivePermanentStream(const QString& AFullPath, int64_t AStreamPosition,
                                                        int32_t AInterestSize, DateTime AModifyUTC);
  // Whether cached ranges cover those bytes for AModifyUTC (without reading them, and whatever the
  // limit); deletes outdated ranges as ReceivePermanentBuffer does.
  bool IsPermanentBufferExists(const QString& AFullPath, int64_t AStreamPosition, int32_t AInterestSize,
                               DateTime AModifyUTC);

  // The size limit of the block cache, shared by every cache of the process; 0 at start.
  static int64_t MaxCacheFolderSize() { return FMaxCacheFolderSize.load(); }
  // Sets that limit, kept at least 512 MiB below the free space of the cache's volume (when the
  // free space is known) and at least 0.
  void SetMaxCacheFolderSize(int64_t ASize);

 private:
  struct TPathHash {
    using is_transparent = void;
    size_t operator()(QStringView APath) const { return qHash(APath); }
  };
  // Cached items by LowerOrdinal of the path.
  using TItemMap = std::unordered_map<QString, TFileSystemCacheItem, TPathHash, std::equal_to<>>;

  void Execute();
  // Removes every item at least CacheTimeoutSecs old, in one pass under the write lock.
  void PurgeExpiredItems();
  // Walks the whole block cache of the process, deletes its oldest files until the rest is below
  // the limit, and notes the rest's size; a failure leaves the size at INT64_MAX. Write lock held.
  void RescanCacheFolder();
  static bool IsAlive(const TFileSystemCacheItem& AItem, uint32_t ANow, uint64_t ATimeoutMs);
  // Reads a range under the write lock (outdated blocks are deleted on the way).
  QByteArray ReceiveBuffer(const QString& AFullPath, int64_t AStreamPosition, int32_t AInterestSize,
                           DateTime AModifyUTC, bool AActuallyRead);

  static inline std::atomic<int64_t> FMaxCacheFolderSize{0};

  TLoggingMREWSync FSync;
  TItemMap FItems;
  TIEvent FEvent{true, false};  // set once: the purge thread must end
  const QString FUsername;
  const TFileSystemCacheEnvironment FEnvironment;
  QString FCacheRoot;    // the block cache of the process, ending with "/"; empty when unknown
  QString FUserFolder;   // the user's folder name below FCacheRoot
  QString FCacheFolder;  // FCacheRoot + FUserFolder + "/"
  int64_t FCacheFolderSize = 0;  // bytes the block cache is believed to hold; under FSync
  std::mutex FThreadLock;        // serialises StopPurgeThread
  std::thread FThread;
};

// The caches of all users, by user name (ignoring case). Thread-safe.
class TFileSystemCacheManager {
 public:
  TFileSystemCacheManager() = default;
  // Empties the manager.
  ~TFileSystemCacheManager();
  TFileSystemCacheManager(const TFileSystemCacheManager&) = delete;
  TFileSystemCacheManager& operator=(const TFileSystemCacheManager&) = delete;

  // The cache of that user, made on first use; names that differ only in case share one cache.
  std::shared_ptr<TFileSystemCache> GetCache(const QString& AUsername);
  // Drops every cache after stopping its purge thread; later GetCache calls make new ones.
  // A cache that someone still holds stays valid for that holder.
  void Empty();

 private:
  TLoggingMREWSync FSync;
  std::unordered_map<QString, std::shared_ptr<TFileSystemCache>> FCaches;  // by LowerOrdinal of the name
};
