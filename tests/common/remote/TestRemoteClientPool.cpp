// The client pool on a fake host: reuse, clients dropped after failures, failed preparations, the
// janitor on fake ticks and on its own thread, users kept apart, and many threads at once.

#include "tests/common/remote/RemoteTestSupport.h"

#include <thread>

// Takes clients from a fake pool, gives them back with or without a failure, and judges the pool
// by the counts of clients created, prepared and destroyed and by the server's connections. The
// members depend on their order: Counts and FHost are declared before Pool, which is built from
// both. Time is the shared tick counter, so most tests move it by hand and call DropIdleClients
// themselves. The two tests that need the janitor's thread build a file system, host and pool of
// their own with a period of 1 ms.
class RemoteClientPool : public TRemoteTest {
 protected:
  RemoteClientPool() : FHost(Host()), Pool(std::make_unique<TFakeClientPool>(*FHost, Counts)) {}
  ~RemoteClientPool() override { Pool.reset(); }

  int Connects() { return Server()->Connects; }

  std::shared_ptr<TFakeClientCounts> Counts = std::make_shared<TFakeClientCounts>();

 private:
  std::shared_ptr<TFakeRemoteHost> FHost;

 protected:
  std::unique_ptr<TFakeClientPool> Pool;
  TFakeRemoteHost& PoolHost() { return *FHost; }
};

namespace {

// The message matters to the pool: a failure reading "keep" leaves the client pooled, the other
// texts used here drop it.
std::exception_ptr Failure(const char* message) {
  return std::make_exception_ptr(ECustomRemoteException(QString::fromUtf8(message)));
}

}  // namespace

TEST_F(RemoteClientPool, AReturnedClientIsReusedAndPreparedEachTime) {
  auto client = Pool->GetClient();
  EXPECT_EQ(client->Id(), 1);
  Pool->ReturnClient(client);
  auto again = Pool->GetClient();
  EXPECT_EQ(again, client);
  EXPECT_EQ(Counts->Created, 1);
  // One client was created but prepared twice, once for each GetClient.
  EXPECT_EQ(Counts->Prepared, 2);
  EXPECT_EQ(Connects(), 1);
  // Idle clients are handed out oldest first.
  auto second = Pool->GetClient();
  // The order of these two returns decides the outcome: second becomes idle before again, so it is
  // the next one handed out.
  Pool->ReturnClient(second);
  Pool->ReturnClient(again);
  EXPECT_EQ(Pool->GetClient(), second);
}

TEST_F(RemoteClientPool, AClientReturnedUnderAFailureGoesWithTheIdleClientsOfItsUser) {
  std::vector<TFakeClientPool::TClientPtr> clients{Pool->GetClient(), Pool->GetClient(), Pool->GetClient()};
  Pool->ReturnClient(clients[1]);
  Pool->ReturnClient(clients[2]);
  const TFakeClientPool::TClientPtr failed = clients[0];
  // The vector shares ownership of all three clients. Unless it is emptied, the two idle ones
  // would outlive their removal from the pool and Destroyed would stay 0.
  clients.clear();
  Pool->ReturnClient(failed, Failure("The connection was lost"));
  EXPECT_EQ(Counts->Destroyed, 2);  // the idle ones; the failed one still has a holder here
  EXPECT_EQ(failed.use_count(), 1);
  const int connects = Connects();
  const auto next = Pool->GetClient();
  EXPECT_EQ(next->Id(), 4);
  EXPECT_EQ(Connects(), connects + 1);
}

TEST_F(RemoteClientPool, AFailureTheInstanceDeemsHarmlessKeepsTheClient) {
  auto client = Pool->GetClient();
  Pool->ReturnClient(client, Failure("keep"));
  EXPECT_EQ(Pool->GetClient(), client);
  EXPECT_EQ(Counts->Created, 1);
}

TEST_F(RemoteClientPool, FailedPreparationsAndConnectionsLeaveNothingInThePool) {
  Counts->FailPrepares = 1;
  EXPECT_THROW(Pool->GetClient(), ECustomRemoteException);
  // The preparation fails after the client was created, so it counts as both created and
  // destroyed. The failed connection below comes earlier and creates no client at all.
  EXPECT_EQ(Counts->Created, 1);
  EXPECT_EQ(Counts->Destroyed, 1);

  Server()->FailConnects = 1;
  EXPECT_THROW(Pool->GetClient(), ECustomRemoteException);
  EXPECT_EQ(Counts->Created, 1);

  const auto client = Pool->GetClient();
  EXPECT_EQ(client->Id(), 2);
  // A client the pool did not hand out (or took back already) is ignored.
  Pool->ReturnClient(client);
  // If this late failure counted, the idle client would be dropped and the next GetClient would
  // return a new one.
  Pool->ReturnClient(client, Failure("late"));
  EXPECT_EQ(Pool->GetClient(), client);
}

TEST_F(RemoteClientPool, TheJanitorClosesClientsIdleForTheLimitButNeverOnesInUse) {
  struct TCase {
    uint32_t start;
    const char* name;
  };
  // The wrapping case starts 5000 ticks below the top, so start + 9999 is stored as 4998 and start
  // + 10000 as 4999. Only an unsigned difference still yields the true idle time there.
  for (const TCase& c : {TCase{1000, "plain"}, TCase{0xFFFFFFFFu - 5000, "wrapping"}}) {
    SCOPED_TRACE(c.name);
    // The pool and its counts carry over from one case to the next, so each case measures from its
    // own baseline.
    const int destroyed = Counts->Destroyed;
    Ticks->store(c.start);
    auto idle = Pool->GetClient();
    auto used = Pool->GetClient();
    Pool->ReturnClient(idle);
    // The test gives up its own reference, so that the pool's removal really destroys the client
    // and shows in the count.
    idle.reset();
    Ticks->store(c.start + 9999);
    Pool->DropIdleClients();
    EXPECT_EQ(Counts->Destroyed, destroyed);
    Ticks->store(c.start + 10000);
    Pool->DropIdleClients();
    EXPECT_EQ(Counts->Destroyed, destroyed + 1);
    Ticks->store(c.start + 100000);
    Pool->DropIdleClients();
    EXPECT_EQ(Counts->Destroyed, destroyed + 1);
    Pool->ReturnClient(used);
  }
}

TEST_F(RemoteClientPool, ClientsAreClosedOutsideThePoolsLock) {
  // Closing a client takes the pool's lock here; a pool closing clients under its lock would
  // wait for itself.
  Counts->OnDestroy = [this] { Pool->ReturnClient(nullptr); };
  auto first = Pool->GetClient();
  auto second = Pool->GetClient();
  Pool->ReturnClient(first);
  first.reset();
  Ticks->fetch_add(10000);
  Pool->DropIdleClients();
  // No idle client is left by now, and the test still holds this one, so its destructor runs at
  // the reset that follows rather than inside ReturnClient.
  Pool->ReturnClient(second, Failure("lost"));
  second.reset();
  EXPECT_EQ(Counts->Destroyed, 2);
  // The callback reaches Pool through this, so it is taken out before the fixture tears the pool
  // down.
  Counts->OnDestroy = nullptr;
}

TEST_F(RemoteClientPool, TheJanitorRunsOnItsOwnThread) {
  auto ticks = std::make_shared<std::atomic<uint32_t>>(0);
  TRemoteTimings timings = Timings(ticks);
  timings.JanitorPeriodMs = 1;
  const auto fileSystem = TFakeRemoteFileSystem::Create(timings);
  fileSystem->Personalize();
  const auto host = std::static_pointer_cast<TFakeRemoteHost>(fileSystem->CreateHost());
  auto counts = std::make_shared<TFakeClientCounts>();
  {
    TFakeClientPool pool(*host, counts);
    // The temporary pointer dies with this statement, which leaves the pool as the sole owner of
    // the idle client.
    pool.ReturnClient(pool.GetClient());
    ticks->store(10000);
    while (counts->Destroyed == 0) std::this_thread::yield();
  }
  EXPECT_EQ(counts->Destroyed, 1);
}

TEST_F(RemoteClientPool, ClientsOfOneUserAreNeverHandedToAnother) {
  PoolHost().SetUsername(QStringLiteral("alice"));
  const auto alices = Pool->GetClient();
  Pool->ReturnClient(alices);
  PoolHost().SetUsername(QStringLiteral("bob"));
  const auto bobs = Pool->GetClient();
  // Both pointers are still held, so differing addresses do prove two clients; a freed address
  // could have been reused.
  EXPECT_NE(bobs, alices);
  // A failure of bob's client leaves alice's idle one alone.
  Pool->ReturnClient(bobs, Failure("lost"));
  PoolHost().SetUsername(QStringLiteral("alice"));
  EXPECT_EQ(Pool->GetClient(), alices);
}

TEST_F(RemoteClientPool, PooledClientsGoBackAtTheEndOfTheirScope) {
  {
    TPooledClient<TFakeClientPool> client(*Pool);
    EXPECT_EQ(client->Id(), 1);
  }
  try {
    TPooledClient<TFakeClientPool> client(*Pool);
    EXPECT_EQ(client->Id(), 1);
    // The exception leaves the scope while the client is held, and its text is not "keep", so the
    // client is dropped. That is why the next scope gets Id 2.
    throw ECustomRemoteException(QStringLiteral("lost"));
  } catch (const ECustomRemoteException&) {
  }
  EXPECT_EQ(Counts->Destroyed, 1);  // returned under the failure
  {
    TPooledClient<TFakeClientPool> client(*Pool);
    EXPECT_EQ(client->Id(), 2);
    // Giving the client back early with a harmless failure keeps it, and the end of the scope does
    // no further harm: the last line gets the same Id 2.
    client.Release(Failure("keep"));
  }
  EXPECT_EQ(Pool->GetClient()->Id(), 2);
}

TEST_F(RemoteClientPool, ManyThreadsTakeAndReturnClientsWhileTheJanitorRuns) {
  auto ticks = std::make_shared<std::atomic<uint32_t>>(0);
  TRemoteTimings timings = Timings(ticks);
  timings.JanitorPeriodMs = 1;
  timings.ClientIdleLimitMs = 5;
  const auto fileSystem = TFakeRemoteFileSystem::Create(timings);
  fileSystem->Personalize();
  const auto host = std::static_pointer_cast<TFakeRemoteHost>(fileSystem->CreateHost());
  auto counts = std::make_shared<TFakeClientCounts>();
  {
    TFakeClientPool pool(*host, counts);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      // The loop variable t is captured by value, since it changes while the threads run; the rest
      // is shared by reference and outlives them through the joins.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 300; ++i) {
          auto client = pool.GetClient();
          ticks->fetch_add(1);
          // About one return in seven reports a failure, shifted by t so that the threads do not
          // fail in step. Thread 0 fails at i = 0, 7, 14 and so on.
          pool.ReturnClient(client, (i + t) % 7 == 0 ? Failure("lost") : nullptr);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  // The threads are joined and the pool is gone, so a difference here would mean a client leaked
  // or counted twice.
  EXPECT_EQ(counts->Destroyed, counts->Created);
}
