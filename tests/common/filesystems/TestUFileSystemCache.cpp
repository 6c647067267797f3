/*
 * Tests a cache that keeps properties of remote paths in memory and blocks of file content on
 * disk. Time, purge interval and free disk space come in through an environment object, so expiry
 * and limits can be tested without waiting or filling a disk. Properties expire on reading or by a
 * purge thread, which also scans the cache folder when it starts. The size limit and the cache
 * root are shared by the whole process, so the fixture redirects the root before a test and resets
 * both afterwards. The manager tests cover sharing one cache per user between holders.
 */
#include "tests/common/filesystems/FileSystemTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/ApplicationInstanceTools.h"
#include "common/DirTreeTools.h"
#include "common/OptionsTools.h"
#include "common/WideTools.h"
#include "common/filesystems/UFileSystemCache.h"

namespace {

QString S(const char* text) { return QString::fromUtf8(text); }

// A tick counter the test moves by hand. It counts the reads of other threads (the purge thread
// reads it once at the start of each pass), so a test can wait for whole purge passes.
class TFakeTicks {
 public:
  explicit TFakeTicks(uint32_t AStart) : FNow(AStart) {}

  // The returned function keeps a pointer to this object, so the counter must outlive each cache
  // that uses it. Fixture tests meet this by holding caches as locals, which go before the
  // fixture's members.
  TTickSource Source() {
    return [this] {
      std::lock_guard lock(FLock);
      // The test's own SetItem and ReceiveItem calls may read the clock too; counting them would
      // let the wait below end too early.
      if (std::this_thread::get_id() != FTestThread) {
        ++FForeignReads;
        FRead.notify_all();
      }
      return FNow;
    };
  }
  void Set(uint32_t ANow) {
    std::lock_guard lock(FLock);
    FNow = ANow;
  }
  // Returns once a purge pass that started after this call has ended: the pass after it started.
  void WaitForWholePurgePass() {
    std::unique_lock lock(FLock);
    // Suppose 5 reads were seen. A pass already running made one of those 5, so read 6 opens a
    // pass that began after this call, and read 7 shows that this pass is over. One more read
    // would prove only a start. The purge thread must be running, or the wait does not end.
    const int64_t seen = FForeignReads;
    FRead.wait(lock, [&] { return FForeignReads >= seen + 2; });
  }

 private:
  // Taken when the object is made, so it must be made on the thread that runs the test.
  const std::thread::id FTestThread = std::this_thread::get_id();
  std::mutex FLock;
  std::condition_variable FRead;
  uint32_t FNow;
  int64_t FForeignReads = 0;
};

// Every test has a per-user cache folder of its own; the block cache's limit is 0 unless a test sets one.
class FileSystemCacheTest : public ::testing::Test {
 protected:
  // The old value is read in the initializer list, before the body overwrites the variable.
  FileSystemCacheTest() : FSavedCacheRoot(qgetenv("ORV_USER_CACHE")) {
    qputenv("ORV_USER_CACHE", FUserCache.Path().toUtf8());
  }
  ~FileSystemCacheTest() override {
    // Must come before the variable is restored: the cache made in SetLimit scans the cache root
    // when it starts, and with a limit of 0 that scan deletes cache files. The root must still be
    // the test's own folder then.
    SetLimit(0);
    qputenv("ORV_USER_CACHE", FSavedCacheRoot);
  }

  // The block cache of the process.
  static QString CacheRoot() {
    return GetUserCacheFolder() + S("Vaultora/Cache/") + ApplicationInstance().InstanceHash() + S("/");
  }
  // Sets the process-wide limit as asked (the free space is taken as plenty).
  static void SetLimit(int64_t ALimit) {
    TFileSystemCacheEnvironment environment;
    // 1 << 50 bytes is far above the limits used here, so the reserve kept for free space does not
    // cut them.
    environment.FreeDiskSpace = [](const QString&) { return int64_t(1) << 50; };
    // The limit belongs to the class and not to the object, so a cache that lives for this one
    // statement is enough to set it.
    TFileSystemCache(S("limit setter"), environment).SetMaxCacheFolderSize(ALimit);
  }
  // With the default interval of a minute the purge thread hardly takes part, so what a test sees
  // expire was dropped by its own read. Purge tests pass 1 instead.
  std::unique_ptr<TFileSystemCache> NewCache(const QString& AUser = S("ann"), uint32_t APurgeIntervalMs = 60000) {
    TFileSystemCacheEnvironment environment;
    environment.TickCount = Ticks.Source();
    environment.PurgeIntervalMs = APurgeIntervalMs;
    return std::make_unique<TFileSystemCache>(AUser, environment);
  }

  TFakeTicks Ticks{1000};

 private:
  TempFolder FUserCache;
  const QByteArray FSavedCacheRoot;
};

// ---- Properties ----

using FileSystemCacheProperties = FileSystemCacheTest;

TEST_F(FileSystemCacheProperties, AnswerTheLatestValueIgnoringTheCaseOfPathsAndNames) {
  const auto cache = NewCache();
  const QString path = S("ftp://host:21/Dir/File.txt");
  cache->SetItem(path, S("Properties"), S("v1"));
  cache->SetItem(path, S("Size"), S("10"));
  EXPECT_EQ(cache->ReceiveItem(S("FTP://HOST:21/dir/file.TXT"), S("properties")), S("v1"));
  EXPECT_EQ(cache->ReceiveItem(path, S("Size")), S("10"));
  EXPECT_EQ(cache->ReceiveItem(path, S("Missing")), QString());
  EXPECT_EQ(cache->ReceiveItem(S("ftp://host:21/Dir/Other.txt"), S("Properties")), QString());
  // A name in other letter case replaces the value stored before and does not add a second
  // property.
  cache->SetItem(path, S("PROPERTIES"), S("v2"));
  EXPECT_EQ(cache->ReceiveItem(path, S("Properties")), S("v2"));
}

TEST_F(FileSystemCacheProperties, ExpireAtTheirAgeAcrossTheTickWrapAroundAndAreThenDropped) {
  struct TCase {
    uint32_t Start;
    uint32_t Age;
    uint32_t TimeoutSecs;  // as passed to ReceiveItem
    bool Alive;
  };
  // An item is dead as soon as its age reaches the timeout, and a timeout of 0 acts as 60 seconds.
  // In the wrapping rows the start lies 4096 ticks below the end of the 32-bit range, so 59999
  // ticks later the clock shows 55903; the unsigned difference is still 59999 and the item lives.
  const TCase cases[] = {
      {1000, 59999, 0, true},       {1000, 60000, 0, false},       {0xFFFFF000u, 59999, 0, true},
      {0xFFFFF000u, 60000, 0, false}, {1000, 4999, 5, true},       {1000, 5000, 5, false},
      {1000, 60000, 61, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.Start << ", age " << c.Age << ", timeout " << c.TimeoutSecs);
    Ticks.Set(c.Start);
    const auto cache = NewCache();
    cache->SetItem(S("ftp://h/f"), S("P"), S("v"));
    Ticks.Set(c.Start + c.Age);
    EXPECT_EQ(cache->ReceiveItem(S("ftp://h/f"), S("P"), c.TimeoutSecs), c.Alive ? S("v") : QString());
    Ticks.Set(c.Start);  // a dropped item does not come back when the clock does
    EXPECT_EQ(cache->ReceiveItem(S("ftp://h/f"), S("P"), c.TimeoutSecs), c.Alive ? S("v") : QString());
  }
}

TEST_F(FileSystemCacheProperties, AgeFromTheirLastNewPropertyNotFromAChangedValue) {
  const auto cache = NewCache();
  cache->SetItem(S("ftp://h/changed"), S("P"), S("v1"));
  cache->SetItem(S("ftp://h/extended"), S("P"), S("v1"));
  Ticks.Set(1000 + 30000);
  // A new value for a known property leaves the age alone: at tick 61000 this path is 60000 old,
  // counted from 1000, and gone.
  cache->SetItem(S("ftp://h/changed"), S("P"), S("v2"));
  // A new property restarts the age of the whole path, so P, stored at 1000, is still answered at
  // 61000, when the path counts as 30000 old. At 91000 it reaches 60000 and goes.
  cache->SetItem(S("ftp://h/extended"), S("Q"), S("w"));
  Ticks.Set(1000 + 60000);
  EXPECT_EQ(cache->ReceiveItem(S("ftp://h/changed"), S("P")), QString());
  EXPECT_EQ(cache->ReceiveItem(S("ftp://h/extended"), S("P")), S("v1"));
  Ticks.Set(1000 + 90000);
  EXPECT_EQ(cache->ReceiveItem(S("ftp://h/extended"), S("Q")), QString());
}

TEST_F(FileSystemCacheProperties, AChangeDropsThePathAndEveryPathAboveItButNoSibling) {
  const auto cache = NewCache();
  const QStringList paths = {S("ftp://h/"), S("ftp://h/a"), S("ftp://h/a/b"), S("ftp://h/a/b/f.txt"),
                             S("ftp://h/a/b/g.txt"), S("ftp://h/a/c"), S("ftp://other/a")};
  for (const QString& path : paths) cache->SetItem(path, S("P"), path);
  // Given in capitals to show that the match ignores case here too. The file, its two folders and
  // the host root go; g.txt and the folder c lie beside that line and stay.
  cache->PathInfoObsoleteHandler(S("FTP://H/A/B/F.TXT"));
  QStringList kept;
  for (const QString& path : paths)
    if (!cache->ReceiveItem(path, S("P")).isEmpty()) kept << path;
  EXPECT_EQ(kept, QStringList({S("ftp://h/a/b/g.txt"), S("ftp://h/a/c"), S("ftp://other/a")}));
}

TEST_F(FileSystemCacheProperties, AStaleReadAlsoDropsTheYoungerPathsAboveIt) {
  const auto cache = NewCache();
  cache->SetItem(S("ftp://h/a/f.txt"), S("P"), S("old"));
  Ticks.Set(1000 + 30000);
  cache->SetItem(S("ftp://h/a"), S("P"), S("listing"));
  cache->SetItem(S("ftp://h/a/g.txt"), S("P"), S("sibling"));
  Ticks.Set(1000 + 60000);
  // At tick 61000 the file is 60000 old and its folder 30000. Reading the file treats it as
  // changed, so the folder above it goes as well, though by its own age it would still be
  // answered.
  EXPECT_EQ(cache->ReceiveItem(S("ftp://h/a/f.txt"), S("P")), QString());
  EXPECT_EQ(cache->ReceiveItem(S("ftp://h/a"), S("P")), QString());
  EXPECT_EQ(cache->ReceiveItem(S("ftp://h/a/g.txt"), S("P")), S("sibling"));
}

// ---- The purge thread ----

TEST_F(FileSystemCacheTest, PurgeThreadRemovesExpiredItemsAndKeepsYoungOnes) {
  const auto cache = NewCache(S("ann"), 1);
  cache->SetItem(S("ftp://h/old"), S("P"), S("old"));
  Ticks.Set(1000 + 1);
  cache->SetItem(S("ftp://h/young"), S("P"), S("young"));
  // The old item is now exactly 60000 ticks of age and due, the young one 59999 and not yet due.
  Ticks.Set(1000 + 60000);
  Ticks.WaitForWholePurgePass();
  // One millisecond back, the old item would be alive again had the purge not removed it.
  Ticks.Set(1000 + 59999);
  EXPECT_EQ(cache->ReceiveItem(S("ftp://h/old"), S("P")), QString());
  EXPECT_EQ(cache->ReceiveItem(S("ftp://h/young"), S("P")), S("young"));
}

TEST_F(FileSystemCacheTest, StoppedPurgeThreadLeavesAUsableCache) {
  const auto cache = NewCache(S("ann"), 1);
  cache->StopPurgeThread();
  // A second stop must be harmless, since the thread has already ended.
  cache->StopPurgeThread();
  cache->SetItem(S("ftp://h/f"), S("P"), S("v"));
  // Without the thread, expiry still works because each read checks the age itself.
  Ticks.Set(1000 + 59999);
  EXPECT_EQ(cache->ReceiveItem(S("ftp://h/f"), S("P")), S("v"));
  Ticks.Set(1000 + 60000);
  EXPECT_EQ(cache->ReceiveItem(S("ftp://h/f"), S("P")), QString());
}

// Caches freed while their purge threads run and while other threads still work on them; the
// sanitizer builds report any use of a freed cache.
TEST(FileSystemCacheThreads, CachesAreFreedOnlyAfterTheirPurgeThreadsEnd) {
  for (int round = 0; round < 20; ++round) {
    TFileSystemCacheEnvironment environment;
    environment.PurgeIntervalMs = 0;  // the thread purges without pause
    auto cache = std::make_shared<TFileSystemCache>(S("ann"), environment);
    // A weak reference lets the test see when the cache is gone without keeping it alive.
    const std::weak_ptr<TFileSystemCache> watched = cache;
    std::atomic<int> wrongAnswers{0};
    // The worker captures its own copy of the pointer; mutable is needed so that it can reset that
    // copy.
    std::thread worker([cache, &wrongAnswers]() mutable {
      for (int i = 0; i < 200; ++i) {
        const QString path = QStringLiteral("ftp://h/%1").arg(i);
        cache->SetItem(path, S("P"), S("v"));
        // The real clock cannot age an item 60 s here, so the purge never takes it.
        if (cache->ReceiveItem(path, S("P")) != S("v")) ++wrongAnswers;
      }
      cache.reset();  // the last reference: the cache goes in this thread, its purge thread first
    });
    // Given up without waiting for the worker, so the cache lives on through the worker's copy
    // while that is still in use. After the join neither reference is left, which makes the
    // expired check below reliable.
    cache.reset();
    worker.join();
    EXPECT_EQ(wrongAnswers.load(), 0);
    // Nothing, its own purge thread included, keeps the cache alive.
    EXPECT_TRUE(watched.expired());
  }
}

TEST(FileSystemCacheThreads, ManyThreadsReadAndWritePropertiesAtOnce) {
  TFileSystemCacheEnvironment environment;
  environment.PurgeIntervalMs = 0;
  TFileSystemCache cache(S("ann"), environment);
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  std::atomic<int> wrongAnswers{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const QString own = QStringLiteral("ftp://h/t%1/file").arg(t);
      // Eight threads meet on three paths: threads 0, 3 and 6 use f0, threads 1, 4 and 7 use f1,
      // threads 2 and 5 use f2.
      const QString shared = QStringLiteral("ftp://h/shared/f%1").arg(t % 3);
      for (int i = 0; i < kRounds; ++i) {
        const QString value = QString::number(i);
        cache.SetItem(own, S("P"), value);
        cache.SetItem(shared, S("P"), value);
        // Nobody else touches this path, and the real clock cannot age it 60 s here.
        if (cache.ReceiveItem(own, S("P")) != value) ++wrongAnswers;
        // The answer is not checked, because another thread may have replaced or dropped the value
        // since it was set.
        cache.ReceiveItem(shared, S("P"));
        // Reporting a change below the shared path drops that path and those above it, so removals
        // run against the writes. The own paths are not above it and must survive.
        cache.PathInfoObsoleteHandler(shared + S("/child"));
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrongAnswers.load(), 0);
}

// ---- The cache manager ----

TEST_F(FileSystemCacheTest, ManagerGivesOneCachePerUserIgnoringCaseAndNewOnesAfterEmpty) {
  TFileSystemCacheManager manager;
  const std::shared_ptr<TFileSystemCache> ann = manager.GetCache(S("Ann"));
  EXPECT_EQ(manager.GetCache(S("ANN")), ann);
  // The cache keeps the spelling of the first request, even after a request in other letter case
  // found it.
  EXPECT_EQ(ann->GetUsername(), S("Ann"));
  EXPECT_NE(manager.GetCache(S("bob")), ann);

  ann->SetItem(S("ftp://h/f"), S("P"), S("v"));
  // Empty lets go of the manager's references only. The cache held by the test lives on with its
  // items, while the next request gets a new, empty one.
  manager.Empty();
  const std::shared_ptr<TFileSystemCache> fresh = manager.GetCache(S("ann"));
  EXPECT_NE(fresh, ann);
  EXPECT_EQ(fresh->ReceiveItem(S("ftp://h/f"), S("P")), QString());
  EXPECT_EQ(ann->ReceiveItem(S("ftp://h/f"), S("P")), S("v"));  // the holder's cache is still valid
}

TEST(FileSystemCacheManagerThreads, HoldersKeepWorkingWhileTheManagerIsEmptied) {
  TFileSystemCacheManager manager;
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::atomic<int> wrongAnswers{0};
  std::vector<std::thread> holders;
  for (int t = 0; t < 4; ++t)
    holders.emplace_back([&, t] {
      // Two spellings of one user, so all four holders ask for the same cache while the manager is
      // being emptied.
      const QString user = t % 2 == 0 ? S("ann") : S("ANN");
      const QString path = QStringLiteral("ftp://h/holder%1").arg(t);
      // The 50 calls of Empty may be over before a holder has run at all. Asking for at least 4
      // rounds in total keeps the final check from depending on thread timing.
      while (!stop.load() || rounds.load() < 4) {
        const std::shared_ptr<TFileSystemCache> cache = manager.GetCache(user);
        cache->SetItem(path, S("P"), S("v"));
        // The cache held answers what was put in it, emptied manager or not.
        if (cache->ReceiveItem(path, S("P")) != S("v")) ++wrongAnswers;
        ++rounds;
      }
    });
  for (int i = 0; i < 50; ++i) manager.Empty();
  stop.store(true);
  for (std::thread& holder : holders) holder.join();
  EXPECT_EQ(wrongAnswers.load(), 0);
  EXPECT_GE(rounds.load(), 4);
}

// ---- The block cache ----

using FileSystemBlockCache = FileSystemCacheTest;

// A file with bytes and a modification time, with its folders.
void PlantFile(const QString& APath, const QByteArray& ABytes, std::optional<DateTime> AModified = std::nullopt) {
  // ASSERT leaves this function only; the calling test goes on.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(APath).path()));
  WriteFileBytes(APath, ABytes);
  // Set after the write, which would otherwise put the current time on the file.
  if (AModified) SetFileDateTime(APath, ftLastWriteTime, true, *AModified);
}

// The files below AFolder, relative to it, sorted; links are listed, not followed.
QStringList FilesBelow(const QString& AFolder) {
  QStringList files;
  // Without the FollowSymlinks flag the iterator does not enter linked folders. A link to a folder
  // is not listed as a file either, so a test has to look for one separately.
  QDirIterator it(AFolder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(AFolder).relativeFilePath(it.next());
  files.sort();
  return files;
}

// The 250 milliseconds are there to show that a stored file time keeps fractions of a second.
const DateTime kMonday = EncodeDateTime(2024, 1, 8, 10, 0, 0, 250);
const DateTime kTuesday = EncodeDateTime(2024, 1, 9, 10, 0, 0, 0);

// The letters run through 26 values and start again, so byte 26 equals byte 0. Starting at 'A' or
// 'a' gives contents that differ at each position below.
QByteArray Bytes(int ACount, char AFirst) {
  QByteArray bytes;
  for (int i = 0; i < ACount; ++i) bytes.append(char(AFirst + i % 26));
  return bytes;
}

TEST_F(FileSystemBlockCache, NewCacheEmptiesTheCacheRootWithoutFollowingLinksOutOfIt) {
  TempFolder outside;
  PlantFile(outside.FilePath(S("victim.tmp")), "keep");
  PlantFile(outside.FilePath(S("target.tmp")), "keep");
  const QString root = CacheRoot();
  PlantFile(root + S("ann/AB/ABCD/cache.ini"), "[File]\r\n");
  PlantFile(root + S("ann/AB/ABCD/0123_0-4.tmp"), "data");
  PlantFile(root + S("bob/CD/CDEF/4567_10-2.tmp"), "xy");
  PlantFile(root + S("notes.txt"), "not the cache's");
  // One link leads to a folder and one to a file. A scan that followed the first would delete
  // victim.tmp, which lies outside the root.
  ASSERT_EQ(symlink(QFile::encodeName(outside.Path()).constData(), QFile::encodeName(root + S("ann/linked")).constData()), 0);
  ASSERT_EQ(symlink(QFile::encodeName(outside.FilePath(S("target.tmp"))).constData(),
                    QFile::encodeName(root + S("bob/link.tmp")).constData()),
            0);

  NewCache()->StopPurgeThread();  // the start-up scan has run when the thread has ended

  // With a limit of 0 the index and the block files all go. The text file stays because it is not
  // a cache file, and link.tmp stays, in spite of its name, because it is a link.
  EXPECT_EQ(FilesBelow(root), QStringList({S("bob/link.tmp"), S("notes.txt")}));
  EXPECT_EQ(FilesBelow(outside.Path()), QStringList({S("target.tmp"), S("victim.tmp")}));
  EXPECT_TRUE(QFileInfo(root + S("ann/linked")).isSymLink());
}

TEST_F(FileSystemBlockCache, StoresAndAnswersNothingWhileTheLimitIsZero) {
  const auto cache = NewCache();
  cache->StopPurgeThread();
  cache->SetPermanentBuffer(S("ftp://h/d/f"), 0, Bytes(10, 'a'), kMonday);
  // Not even the root folder is made while the limit is 0.
  EXPECT_FALSE(QFileInfo::exists(CacheRoot()));
  EXPECT_EQ(cache->ReceivePermanentBuffer(S("ftp://h/d/f"), 0, 10, kMonday), QByteArray());
  EXPECT_EQ(cache->ReceivePermanentStream(S("ftp://h/d/f"), 0, 10, kMonday), nullptr);
}

TEST_F(FileSystemBlockCache, LimitStaysHalfAGibibyteBelowTheFreeSpaceAndAboveZero) {
  constexpr int64_t MiB = 1 << 20;
  struct TCase {
    int64_t Free;
    int64_t Asked;
    int64_t Set;
  };
  // 2048 MiB free less the reserve of 512 leaves 1536, so 1600 is cut to 1536 and 1024 passes.
  // With 100 or 512 MiB free nothing is left and the limit becomes 0. A free space of 0 cuts
  // nothing, and a negative request becomes 0.
  const TCase cases[] = {
      {2048 * MiB, 1024 * MiB, 1024 * MiB}, {2048 * MiB, 1600 * MiB, 1536 * MiB}, {2048 * MiB, 1536 * MiB, 1536 * MiB},
      {100 * MiB, 1024, 0},                 {512 * MiB, 1, 0},                    {0, 5000 * MiB, 5000 * MiB},
      {0, -5, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "free " << c.Free << ", asked " << c.Asked);
    TFileSystemCacheEnvironment environment;
    environment.FreeDiskSpace = [&](const QString& folder) {
      EXPECT_EQ(folder, CacheRoot());
      return c.Free;
    };
    TFileSystemCache cache(S("ann"), environment);
    cache.SetMaxCacheFolderSize(c.Asked);
    // Read through the class, after the set through one object, since the limit is process-wide.
    EXPECT_EQ(TFileSystemCache::MaxCacheFolderSize(), c.Set);
  }
}

TEST_F(FileSystemBlockCache, StoresRangesInPrivateFoldersUnderTheirIndex) {
  SetLimit(1 << 20);
  const auto cache = NewCache(S("Ann.Other"));
  cache->SetPermanentBuffer(S("ftp://h/dir/My=File.txt"), 100, Bytes(10, 'a'), kMonday);

  // The digest is taken from the path of the folder, without the file name, so files of one remote
  // folder share a cache folder and its index. Its first two digits form a level of their own
  // above it.
  const QString digest = HexEncode(QCryptographicHash::hash(QByteArray("ftp://h/dir"), QCryptographicHash::Md5));
  const QString folder = CacheRoot() + S("Ann_2EOther/") + digest.left(2) + S("/") + digest + S("/");
  EXPECT_EQ(cache->CacheFolder(), CacheRoot() + S("Ann_2EOther/"));
  TINIOptions index;
  index.SetFileName(folder + S("cache.ini"));
  index.Load();
  // The index is read in two steps. The section named after the hex form of the folder path has
  // one entry, whose name is the folder's key and whose value is the path. That key leads to the
  // file entry, whose value is the base name of the file's blocks.
  const std::unique_ptr<TUTF8StringList> folders = index.GetAsStrings(S("Folder/") + UTF8HexEncode(S("ftp://h/dir")));
  ASSERT_NE(folders, nullptr);
  ASSERT_EQ(folders->Count(), 1);
  EXPECT_EQ(folders->ValueFromIndex(0), S("ftp://h/dir"));
  const QString base = index.GetAsString(S("File/") + folders->Names(0) + S("/My_5C#@File_2Etxt"));
  EXPECT_EQ(base.size(), 32);

  // A block's name carries its range as position and size: 100-10 holds bytes 100 to 109.
  EXPECT_EQ(FilesBelow(folder), QStringList({base + S("_100-10.tmp"), S("cache.ini")}));
  EXPECT_EQ(ReadFileBytes(folder + base + S("_100-10.tmp")), Bytes(10, 'a'));
  struct stat info {};
  ASSERT_EQ(stat(QFile::encodeName(folder + base + S("_100-10.tmp")).constData(), &info), 0);
  // Compared in milliseconds, so the 250 of kMonday must have reached the disk.
  EXPECT_EQ(DateTimeToUnixMs(kMonday), int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000);
  for (const QString& made : {CacheRoot() + S("Ann_2EOther"), folder}) {
    ASSERT_EQ(stat(QFile::encodeName(made).constData(), &info), 0);
    // The mask drops the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made.toStdString();
  }
}

TEST_F(FileSystemBlockCache, AnswersRangesWhollyCoveredByCurrentBlocks) {
  SetLimit(1 << 20);
  const auto cache = NewCache();
  const QString path = S("ftp://h/d/f");
  const QByteArray content = Bytes(100, 'a');
  cache->SetPermanentBuffer(path, 0, content.left(40), kMonday);
  cache->SetPermanentBuffer(path, 40, content.mid(40, 30), kMonday);

  struct TCase {
    int64_t Position;
    int32_t Size;
    bool Cached;
  };
  // The two blocks cover bytes 0 to 69. A read from 10 of 50 bytes takes 30 from the first and 20
  // from the second. One from 60 of 20 would need bytes up to 79 and gets nothing, not the 10 that
  // are there.
  const TCase cases[] = {{0, 40, true}, {10, 50, true}, {0, 70, true}, {69, 1, true},
                         {60, 20, false}, {70, 1, false}, {-5, 10, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.Position << ", size " << c.Size);
    EXPECT_EQ(cache->ReceivePermanentBuffer(path, c.Position, c.Size, kMonday),
              c.Cached ? content.mid(c.Position, c.Size) : QByteArray());
    EXPECT_EQ(cache->IsPermanentBufferExists(path, c.Position, c.Size, kMonday), c.Cached);
  }
  // Blocks newer than the time asked for still serve; the file's other names do not.
  EXPECT_EQ(cache->ReceivePermanentBuffer(path, 0, 70, kMonday - 1), content.left(70));
  EXPECT_EQ(cache->ReceivePermanentBuffer(S("ftp://h/d/g"), 0, 10, kMonday), QByteArray());
  EXPECT_EQ(cache->ReceivePermanentBuffer(S("ftp://h/e/f"), 0, 10, kMonday), QByteArray());
  const std::unique_ptr<TMemoryStream> stream = cache->ReceivePermanentStream(path, 5, 10, kMonday);
  ASSERT_NE(stream, nullptr);
  // The stream is handed over at its start, so the caller can read at once.
  EXPECT_EQ(stream->Position(), 0);
  EXPECT_EQ(stream->Data(), content.mid(5, 10));
}

TEST_F(FileSystemBlockCache, OverlappingStoresFillKnownBlocksAndMakeBlocksOfTheGapsOnly) {
  SetLimit(1 << 20);
  const auto cache = NewCache();
  const QString path = S("ftp://h/d/f");
  QByteArray content = Bytes(100, 'a');
  cache->SetPermanentBuffer(path, 10, content.mid(10, 10), kMonday);
  cache->SetPermanentBuffer(path, 40, content.mid(40, 10), kMonday);
  // The first 60 bytes now differ from what the two blocks hold, so the last check fails if a
  // known block keeps its old bytes.
  content.replace(0, 60, Bytes(60, 'A'));
  cache->SetPermanentBuffer(path, 0, content.left(60), kMonday);

  QStringList blocks;
  // The part before the last underscore is the file's generated base name; cutting it off leaves
  // the range, which the test can predict.
  for (const QString& file : FilesBelow(cache->CacheFolder()))
    if (file.endsWith(S(".tmp"))) blocks << file.mid(file.lastIndexOf(QLatin1Char('_')));
  blocks.sort();
  // Bytes 10 to 19 and 40 to 49 keep their blocks and get new content. The gaps 0 to 9, 20 to 39
  // and 50 to 59 become blocks of their own.
  EXPECT_EQ(blocks, QStringList({S("_0-10.tmp"), S("_10-10.tmp"), S("_20-20.tmp"), S("_40-10.tmp"), S("_50-10.tmp")}));
  EXPECT_EQ(cache->ReceivePermanentBuffer(path, 0, 60, kMonday), content.left(60));
}

TEST_F(FileSystemBlockCache, OutdatedBlocksAreNeitherAnsweredNorMixedWithNewBytesAndGetDeleted) {
  SetLimit(1 << 20);
  const auto cache = NewCache();
  const QString path = S("ftp://h/d/f");
  cache->SetPermanentBuffer(path, 0, Bytes(10, 'a'), kMonday);
  cache->SetPermanentBuffer(path, 20, Bytes(10, 'k'), kMonday);
  // Tuesday's content begins differently; Monday's block over it must not pass for Tuesday's.
  cache->SetPermanentBuffer(path, 0, Bytes(4, 'A'), kTuesday);
  // Tuesday's bytes reach from 0 to 3. Filling up 4 to 9 from Monday's block would mix two
  // versions of the file, so the answer is empty.
  EXPECT_EQ(cache->ReceivePermanentBuffer(path, 0, 10, kTuesday), QByteArray());
  EXPECT_EQ(cache->ReceivePermanentBuffer(path, 0, 4, kTuesday), Bytes(4, 'A'));

  QStringList blocks;
  for (const QString& file : FilesBelow(cache->CacheFolder()))
    if (file.endsWith(S(".tmp"))) blocks << file.mid(file.lastIndexOf(QLatin1Char('_')));
  EXPECT_EQ(blocks, QStringList({S("_0-4.tmp")}));  // Monday's second block went with the read
}

TEST_F(FileSystemBlockCache, StoresAWholeStreamOfAnyKind) {
  SetLimit(1 << 20);
  const auto cache = NewCache();
  TempFolder folder;
  WriteFileBytes(folder.FilePath(S("source")), Bytes(300, 'a'));
  TFileStream source(folder.FilePath(S("source")), TFileMode::fmOpenRead);
  // Moved away from the start to show that the store takes all 300 bytes and not just the 180
  // after the current position.
  source.SetPosition(120);
  cache->SetPermanentStream(S("ftp://h/d/f"), 1000, source, kMonday);
  EXPECT_EQ(cache->ReceivePermanentBuffer(S("ftp://h/d/f"), 1000, 300, kMonday), Bytes(300, 'a'));
}

TEST_F(FileSystemBlockCache, ScanDeletesTheOldestFilesUntilTheRestIsBelowTheLimit) {
  // Set before the files are planted, because SetLimit makes a cache whose own start-up scan would
  // otherwise meet them.
  SetLimit(25);
  const QString root = CacheRoot();
  PlantFile(root + S("ann/AB/AB1/X_0-10.tmp"), Bytes(10, 'a'), kTuesday);
  PlantFile(root + S("bob/CD/CD1/Y_0-10.tmp"), Bytes(10, 'a'), kMonday);
  PlantFile(root + S("bob/CD/CD1/cache.ini"), Bytes(10, 'a'), kTuesday + 1);
  NewCache()->StopPurgeThread();
  // The three files take 30 bytes together. Deleting Monday's, the oldest, leaves 20, which is
  // below 25, so the scan stops there. The index counts towards the size like a block.
  EXPECT_EQ(FilesBelow(root), QStringList({S("ann/AB/AB1/X_0-10.tmp"), S("bob/CD/CD1/cache.ini")}));
}

TEST_F(FileSystemBlockCache, StoresNothingThatWouldPassTheLimit) {
  SetLimit(10000);
  const auto cache = NewCache();
  cache->SetPermanentBuffer(S("ftp://h/d/first"), 0, Bytes(8000, 'a'), kMonday);
  // 8000 and 3000 bytes would pass 10000. The new block is refused; the older one is not deleted
  // to make room.
  cache->SetPermanentBuffer(S("ftp://h/d/second"), 0, Bytes(3000, 'a'), kMonday);
  EXPECT_EQ(cache->ReceivePermanentBuffer(S("ftp://h/d/first"), 0, 8000, kMonday), Bytes(8000, 'a'));
  EXPECT_EQ(cache->ReceivePermanentBuffer(S("ftp://h/d/second"), 0, 3000, kMonday), QByteArray());
}

TEST_F(FileSystemBlockCache, AFailedStoreRaisesNothingAndStoresNothing) {
  SetLimit(1 << 20);
  // A plain file takes the place of the folder the cache has to create, so the store cannot
  // succeed. Its name is not that of a cache file, so the start-up scan leaves it there.
  PlantFile(CacheRoot() + S("ann"), "a file where the user's folder belongs");
  const auto cache = NewCache();
  cache->SetPermanentBuffer(S("ftp://h/d/f"), 0, Bytes(10, 'a'), kMonday);
  EXPECT_EQ(cache->ReceivePermanentBuffer(S("ftp://h/d/f"), 0, 10, kMonday), QByteArray());
  EXPECT_EQ(FilesBelow(CacheRoot()), QStringList({S("ann")}));
}

}  // namespace
