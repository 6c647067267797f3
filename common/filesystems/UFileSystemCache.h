#pragma once
// The per-user caches of the file systems. The file-system manager owns one TFileSystemCacheManager
// and hands out the cache of the current user (IFileSystemManager::GetContextedCache).
//
// Caches are shared: a holder keeps a cache valid after the manager has dropped it (Empty), so a
// worker thread never sees one freed under it.

#include <QString>
#include <map>
#include <memory>
#include <mutex>

// The cache of one user.
class TFileSystemCache {
 public:
  explicit TFileSystemCache(QString username) : FUsername(std::move(username)) {}
  TFileSystemCache(const TFileSystemCache&) = delete;
  TFileSystemCache& operator=(const TFileSystemCache&) = delete;

  // The user name the cache was made for.
  const QString& GetUsername() const { return FUsername; }

 private:
  const QString FUsername;
};

// The caches of all users, by user name. Thread-safe.
class TFileSystemCacheManager {
 public:
  // The cache of that user, made on first use; names that differ only in case share one cache.
  std::shared_ptr<TFileSystemCache> GetCache(const QString& username);
  // Drops every cache; later GetCache calls make new ones.
  void Empty();

 private:
  std::mutex FSync;
  std::map<QString, std::shared_ptr<TFileSystemCache>> FCaches;  // by LowerOrdinal of the name
};
