// Folder caches on the fake file system: their lifetime on a wrapping tick counter, failed
// listings, single-child updates, exact names before names in another case, a second thread
// waiting for a running listing, and many threads at once.

#include "tests/common/remote/RemoteTestSupport.h"

#include <thread>

namespace {

QStringList Names(TFakeItemCache& cache) {
  const auto items = cache.GetItemsCopy();
  QStringList names;
  for (int i = 0; i < items->Count(); ++i) names << items->GetName(i);
  return names;
}

}  // namespace

class RemoteItemCache : public TRemoteTest {
 protected:
  RemoteItemCache() {
    Host();
    Server()->PutFile(QStringLiteral("/docs/a.txt"), "a", 40000);
    Server()->PutFile(QStringLiteral("/docs/b.txt"), "b", 40000);
    Docs = Item<ICommonFolderFSItem>(QStringLiteral("fake://backup:21/docs"));
    Cache = Supports<IFakeContainer>(Docs)->ChildCache();
  }
  int Listings() { return Server()->ListCalls(QStringLiteral("/docs")); }

  std::shared_ptr<ICommonFolderFSItem> Docs;
  std::shared_ptr<TFakeItemCache> Cache;
};

TEST_F(RemoteItemCache, AListingLivesThirtySecondsFromItsStartAlsoAcrossTheCounterWrap) {
  struct TCase {
    uint32_t start;
    const char* name;
  };
  for (const TCase& c : {TCase{1000, "plain"}, TCase{0xFFFFFFFFu - 10000, "wrapping"}, TCase{0xFFFFFFFFu, "at the top"}}) {
    SCOPED_TRACE(c.name);
    Cache->EmptyListCache();
    const int before = Listings();
    struct TStep {
      uint32_t after;  // ms after the first listing began
      int listings;    // listings so far
    };
    for (const TStep& step : {TStep{0, 1}, TStep{5000, 1}, TStep{30000, 1}, TStep{30001, 2}, TStep{35000, 2},
                              TStep{60001, 2}, TStep{60002, 3}}) {
      Ticks->store(c.start + step.after);
      EXPECT_EQ(ListNames(*Docs), (QStringList{"a.txt", "b.txt"}));
      EXPECT_EQ(Listings() - before, step.listings) << step.after;
    }
  }
}

TEST_F(RemoteItemCache, AFailedListingRaisesAndLeavesTheCacheUnfilled) {
  Server()->FailListings = 1;
  EXPECT_EQ(RaisedErrorCode<ECustomRemoteException>([&] { ListNames(*Docs); }), ETIMEDOUT);
  EXPECT_EQ(Names(*Cache), QStringList());
  EXPECT_EQ(ListNames(*Docs), (QStringList{"a.txt", "b.txt"}));
  EXPECT_EQ(Listings(), 2);

  // Once expired, a failing listing raises again rather than answering with the old children.
  Ticks->fetch_add(30001);
  Server()->FailListings = 1;
  EXPECT_THROW(Docs->GetChildByShortName(QStringLiteral("a.txt")), ECustomRemoteException);
  EXPECT_TRUE(Docs->GetChildByShortName(QStringLiteral("a.txt")));
}

TEST_F(RemoteItemCache, UpdateItemInCacheAddsReplacesAndRemovesOnlyOnADefiniteAnswer) {
  ASSERT_EQ(ListNames(*Docs), (QStringList{"a.txt", "b.txt"}));
  Server()->PutFile(QStringLiteral("/docs/0-new.txt"), "new", 40000);
  Server()->PutFile(QStringLiteral("/docs/a.txt"), "longer", 40000);
  Server()->Remove(QStringLiteral("/docs/b.txt"));

  Cache->UpdateItemInCache(QStringLiteral("0-new.txt"));
  Cache->UpdateItemInCache(QStringLiteral("a.txt"));
  EXPECT_EQ(Names(*Cache), (QStringList{"a.txt", "b.txt", "0-new.txt"}));  // new children at the end
  EXPECT_EQ(Supports<ICommonFileFSItem>(Cache->FindItemInCacheByShortName(QStringLiteral("a.txt")))->GetSize(), 6);

  // A time-out is no deletion: the child stays and the failure passes on.
  Server()->FailLookups = 1;
  EXPECT_THROW(Cache->UpdateItemInCache(QStringLiteral("b.txt")), ECustomRemoteException);
  EXPECT_EQ(Names(*Cache), (QStringList{"a.txt", "b.txt", "0-new.txt"}));

  Cache->UpdateItemInCache(QStringLiteral("b.txt"));
  EXPECT_EQ(Names(*Cache), (QStringList{"a.txt", "0-new.txt"}));
  EXPECT_EQ(Listings(), 1);
}

TEST_F(RemoteItemCache, ExactNamesWinOverNamesInAnotherCase) {
  Server()->PutFile(QStringLiteral("/docs/README"), "upper", 40000);
  Server()->PutFile(QStringLiteral("/docs/Readme"), "mixed", 40000);
  Cache->EnsureListCacheFilled();
  struct TCase {
    const char *asked, *found;
  };
  for (const TCase& c : {TCase{"README", "README"}, TCase{"Readme", "Readme"},
                         TCase{"readme", "README"},  // the first in listing order
                         TCase{"A.TXT", "a.txt"}, TCase{"c.txt", ""}}) {
    const ICommonFSItemPtr item = Cache->FindItemInCacheByShortName(QString::fromUtf8(c.asked));
    EXPECT_EQ(item ? item->GetShortName() : QString(), QString::fromUtf8(c.found)) << c.asked;
  }
  // A child added later in another case is found by its exact name too.
  Server()->PutFile(QStringLiteral("/docs/A.TXT"), "A", 40000);
  Cache->UpdateItemInCache(QStringLiteral("A.TXT"));
  EXPECT_EQ(Cache->FindItemInCacheByShortName(QStringLiteral("A.TXT"))->GetShortName(), QStringLiteral("A.TXT"));
  EXPECT_EQ(Cache->FindItemInCacheByShortName(QStringLiteral("a.txt"))->GetShortName(), QStringLiteral("a.txt"));
}

TEST(RemoteItemCacheThreads, ASecondThreadWaitsForTheRunningListing) {
  // The ticks tell when the second thread has looked at the cache: it reads them holding the
  // cache's lock, which the first listing needs to put its children in.
  auto ticks = std::make_shared<std::atomic<uint32_t>>(1000);
  auto reads = std::make_shared<std::atomic<int>>(0);
  TRemoteTimings timings;
  timings.Ticks = [ticks, reads] {
    ++*reads;
    return ticks->load();
  };
  GetFileSystemManager();
  const auto fileSystem = TFakeRemoteFileSystem::Create(timings);
  QFile::remove(fileSystem->GetSettingsFileName());
  fileSystem->Personalize();
  AddFakeHost(*fileSystem, QStringLiteral("slow"), 21);
  const auto server = fileSystem->Server(QStringLiteral("slow"));
  server->PutFile(QStringLiteral("/d/x"), "x", 40000);
  const auto folder = Supports<ICommonFolderFSItem>(fileSystem->GetItemByFullName(QStringLiteral("fake://slow:21/d")));
  ASSERT_TRUE(folder);

  server->HoldListings();
  QStringList first, second;
  std::thread firstThread([&] { first = ListNames(*folder); });
  server->WaitUntilListingHeld();
  const int readsBefore = reads->load();
  std::thread secondThread([&] { second = ListNames(*folder); });
  while (reads->load() == readsBefore) std::this_thread::yield();
  server->ReleaseListings();
  firstThread.join();
  secondThread.join();
  EXPECT_EQ(first, QStringList{"x"});
  EXPECT_EQ(second, QStringList{"x"});
  EXPECT_EQ(server->ListCalls(QStringLiteral("/d")), 1);
  fileSystem->Dispose();
}

TEST_F(RemoteItemCache, ManyThreadsListUpdateAndEmptyOneFolder) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        try {
          switch ((t + i) % 4) {
            case 0: {
              const QStringList names = ListNames(*Docs);
              if (!names.contains(QStringLiteral("a.txt"))) ++failures;
              break;
            }
            case 1: Cache->UpdateItemInCache(QStringLiteral("b.txt")); break;
            case 2: Cache->EmptyListCache(); break;
            case 3: Ticks->fetch_add(10000); break;
          }
        } catch (const Exception&) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

// ---- The per-user caches of a host's root ----

TEST_F(RemoteItemCache, EachUserHasTheRootCacheOfItsOwn) {
  const auto host = std::static_pointer_cast<TFakeRemoteHost>(FS->Hosts()->front());
  const auto alice = host->ChildCache();
  EXPECT_EQ(host->ChildCache(), alice);
  host->SetUsername(QStringLiteral("bob"));
  const auto bob = host->ChildCache();
  EXPECT_NE(bob, alice);
  host->SetUsername(QStringLiteral("Bob"));
  EXPECT_NE(host->ChildCache(), bob);  // another login, even when only the case differs
  host->ResetCaches();
  host->SetUsername(QStringLiteral("bob"));
  EXPECT_NE(host->ChildCache(), bob);
}

// Items taken from caches are held by whoever holds them: the cached listings may expire and the
// host list be built anew, the items keep their folders up to the host and keep working on it;
// once let go, nothing is left holding itself (the caches hold their children, the children do not
// hold the caches' owners).
using RemoteItemLifetime = TRemoteTest;

TEST_F(RemoteItemLifetime, ItemsKeepTheirFoldersAndHostAcrossCacheRefillsAndHostListRecyclesAndThenGo) {
  const std::weak_ptr<TFakeRemoteHost> oldHost = Host();
  Server()->PutFile(QStringLiteral("/a/b/c/f.txt"), "f", 40000);
  ICommonFSItemPtr item = std::static_pointer_cast<ICommonFSItem>(oldHost.lock());
  for (const char* name : {"a", "b", "c", "f.txt"})
    item = Supports<ICommonContainerFSItem>(item)->GetChildByShortName(QString::fromUtf8(name));
  std::shared_ptr<ICommonFSChild> file = Supports<ICommonFSChild>(item);
  item.reset();
  ASSERT_TRUE(file);
  const std::weak_ptr<ICommonFSItem> folderC = file->GetParent();

  *Ticks += 31000;  // every cached listing has expired
  EXPECT_EQ(Item(QStringLiteral("fake://backup:21/a/b"))->GetFullName(), QStringLiteral("fake://backup:21/a/b"));
  FS->RecycleHosts();
  EXPECT_NE(FS->Hosts()->back(), oldHost.lock());

  std::shared_ptr<ICommonFolderFSItem> c = Supports<ICommonFolderFSItem>(file->GetParent());
  ASSERT_TRUE(c);
  EXPECT_EQ(Supports<ICommonFSChild>(Supports<ICommonFSChild>(c)->GetParent())->GetParent()->GetFullName(),
            QStringLiteral("fake://backup:21/a"));
  EXPECT_EQ(file->GetFileSystem().get(), static_cast<ICommonFileSystem*>(FS.get()));
  IStreamPtr stream = c->CreateReplacement(QStringLiteral("g.txt"), 44000, nullptr);
  WriteBytes(*stream, "g");
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(Server()->Entry(QStringLiteral("/a/b/c/g.txt"))->Content, QByteArray("g"));
  std::shared_ptr<ICommonFSChild> g = Supports<ICommonFSChild>(c->GetChildByShortName(QStringLiteral("g.txt")));
  ASSERT_TRUE(g);
  EXPECT_EQ(Supports<ICommonFSItem>(g->GetParent()), Supports<ICommonFSItem>(c));

  EXPECT_FALSE(oldHost.expired());
  EXPECT_FALSE(folderC.expired());
  c.reset();
  stream.reset();
  file.reset();
  EXPECT_FALSE(folderC.expired());  // g holds it
  g.reset();
  EXPECT_TRUE(folderC.expired());
  EXPECT_TRUE(oldHost.expired());
}
