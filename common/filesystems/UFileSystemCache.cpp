#include "common/filesystems/UFileSystemCache.h"

#include "common/TextCompare.h"

std::shared_ptr<TFileSystemCache> TFileSystemCacheManager::GetCache(const QString& username) {
  const QString key = LowerOrdinal(username);
  std::lock_guard lock(FSync);
  std::shared_ptr<TFileSystemCache>& cache = FCaches[key];
  if (!cache) cache = std::make_shared<TFileSystemCache>(username);
  return cache;
}

void TFileSystemCacheManager::Empty() {
  std::map<QString, std::shared_ptr<TFileSystemCache>> dropped;
  {
    std::lock_guard lock(FSync);
    dropped.swap(FCaches);
  }
  // The caches go (for those nobody else holds) outside the lock.
}
