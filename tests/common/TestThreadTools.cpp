/*
 * Exercises the threading tools with real threads: re-entrant locks, guarded values, events, a
 * pool of critical sections, background tasks, status lists and a watchdog for frozen locks. The
 * test thread acts as the primary thread, so a call queued by a worker runs only while the test
 * pumps the dispatcher or waits in the task manager. Short waits that time out show that a thread
 * is blocked, while long limits turn a hang into a failure. The task list, dispatcher and
 * exception sink are process-wide, so tests wait for their background tasks and restore the sink
 * before they end.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <set>
#include <thread>

#include "common/Exceptions.h"
#include "common/ThreadTools.h"

namespace {

using namespace std::chrono_literals;

// Long enough that only a hang reaches it.
constexpr auto HangLimit = 20s;

// Runs the primary thread's queued calls until done() holds (or the hang limit passes).
template <class Done>
bool PumpUntil(Done done) {
  // Call this on the primary thread only, because ProcessCalls raises EAssertionFailed elsewhere.
  // done() is tested before the limit, so a condition that already holds returns true without
  // running a call.
  const auto limit = std::chrono::steady_clock::now() + HangLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    PrimaryThreadDispatcher()->ProcessCalls(5);
  }
  return true;
}

// ---- Locks and values ----

TEST(TLoggingMREWSync, WriterTakesWriteAndReadAgainWhileOthersWait) {
  TLoggingMREWSync sync;
  sync.BeginWrite();
  sync.BeginRead();
  sync.BeginWrite();
  sync.BeginRead();
  auto reader = std::async(std::launch::async, [&] {
    TReadLockGuard guard(sync);
  });
  // The other thread cannot read while this one holds the lock for writing, however the nested
  // reads and writes are stacked.
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  sync.EndRead();
  sync.EndWrite();
  sync.EndRead();
  // Three of the four levels are closed now, but the outermost BeginWrite is still open, so the
  // reader must go on waiting.
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  sync.EndWrite();
  EXPECT_EQ(reader.wait_for(HangLimit), std::future_status::ready);
}

TEST(TLoggingMREWSync, ReadersShareTheLockAndReEnterPastAWaitingWriter) {
  TLoggingMREWSync sync;
  // Neither reader leaves the latch until both hold the lock, so a lock that admitted one reader
  // at a time would run into the hang limit.
  std::latch bothReading(2);
  auto reader = [&] {
    TReadLockGuard guard(sync);
    bothReading.arrive_and_wait();
  };
  auto first = std::async(std::launch::async, reader);
  auto second = std::async(std::launch::async, reader);
  ASSERT_EQ(first.wait_for(HangLimit), std::future_status::ready);
  ASSERT_EQ(second.wait_for(HangLimit), std::future_status::ready);

  sync.BeginRead();
  auto writer = std::async(std::launch::async, [&] { TWriteLockGuard guard(sync); });
  std::this_thread::sleep_for(20ms);  // lets the writer queue up
  sync.BeginRead();  // a reader re-enters even with a writer waiting
  sync.EndRead();
  // The nested read is closed but the first BeginRead still counts, so the writer stays out until
  // the last EndRead.
  EXPECT_EQ(writer.wait_for(20ms), std::future_status::timeout);
  sync.EndRead();
  EXPECT_EQ(writer.wait_for(HangLimit), std::future_status::ready);
}

TEST(TLoggingMREWSync, AReaderBecomesTheWriterOnceOtherReadersLeaveAndReadsAgainAfterwards) {
  TLoggingMREWSync sync;
  // Both are manual-reset events that start unset: the first says the other thread is reading, the
  // second lets it go.
  TIEvent otherReads(true, false), otherMayLeave(true, false);
  auto other = std::async(std::launch::async, [&] {
    TReadLockGuard guard(sync);
    otherReads.SetEvent();
    otherMayLeave.WaitFor(INFINITE);
  });
  // Without this wait the other thread might not hold its read lock yet, and the upgrade below
  // would meet no second reader.
  ASSERT_EQ(otherReads.WaitFor(20000), TWaitResult::wrSignaled);
  sync.BeginRead();
  sync.BeginRead();
  // This reader asks for the write lock while the other still reads; it gets it once that one left.
  otherMayLeave.SetEvent();
  // Returns only after the other reader has left. The two reads already held by this thread are
  // kept through the write and count again after EndWrite.
  sync.BeginWrite();
  ASSERT_EQ(other.wait_for(HangLimit), std::future_status::ready);
  // Alone as the writer: a new reader waits.
  auto reader = std::async(std::launch::async, [&] { TReadLockGuard guard(sync); });
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  sync.BeginRead();  // reads again inside the write
  sync.EndRead();
  sync.EndWrite();
  // Back to its two reads: readers share, a writer waits for both EndReads.
  EXPECT_EQ(reader.wait_for(HangLimit), std::future_status::ready);
  // Two reads are open here. The first EndRead leaves one, so the writer times out; the second
  // leaves none and lets it in.
  auto writer = std::async(std::launch::async, [&] { TWriteLockGuard guard(sync); });
  sync.EndRead();
  EXPECT_EQ(writer.wait_for(50ms), std::future_status::timeout);
  sync.EndRead();
  EXPECT_EQ(writer.wait_for(HangLimit), std::future_status::ready);
  // Both reads are closed, so a third EndRead has nothing to end and must raise.
  EXPECT_THROW(sync.EndRead(), EAssertionFailed);
}

TEST(TLoggingMREWSync, ReadersBecomingWritersAtOnceTakeTurnsWithoutDeadlock) {
  TLoggingMREWSync sync;
  int counter = 0;
  // Makes all four threads hold a read lock before any asks to write, so each upgrade starts among
  // three other readers.
  std::latch allReading(4);
  std::vector<std::future<void>> threads;
  for (int t = 0; t < 4; ++t)
    threads.push_back(std::async(std::launch::async, [&] {
      TReadLockGuard read(sync);
      allReading.arrive_and_wait();
      // The read guard stays open during this wait. If each upgrade insisted that the other three
      // give up their reads first, none could go on.
      TWriteLockGuard write(sync);
      // A plain int is enough because only the holder of the write lock touches it; the futures
      // are awaited before it is read.
      ++counter;
    }));
  for (auto& thread : threads) ASSERT_EQ(thread.wait_for(HangLimit), std::future_status::ready);
  EXPECT_EQ(counter, 4);
}

TEST(TLoggingMREWSync, MisuseRaisesInsteadOfHanging) {
  TLoggingMREWSync sync;
  EXPECT_THROW(sync.EndRead(), EAssertionFailed);
  EXPECT_THROW(sync.EndWrite(), EAssertionFailed);
  sync.BeginWrite();
  sync.BeginRead();
  // Ending the write while a read nested in it is open raises and leaves the lock as it was, so
  // the two calls below still close it in the right order.
  EXPECT_THROW(sync.EndWrite(), EAssertionFailed);
  sync.EndRead();
  sync.EndWrite();
  // Still usable by another thread afterwards.
  std::async(std::launch::async, [&] { TWriteLockGuard guard(sync); }).get();
}

TEST(TLoggingMREWSync, WritersExcludeEachOther) {
  TLoggingMREWSync sync;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        TWriteLockGuard guard(sync);
        // Splitting the increment into a read and a later store, with a nested lock between them,
        // makes an overlap of two writers lose counts. With full exclusion the result is 4 x 2000
        // = 8000.
        const int seen = counter;
        TReadLockGuard nested(sync);
        counter = seen + 1;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 8000);
}

TEST(TLoggingCriticalSection, ReEntersForItsOwnerOnly) {
  TLoggingCriticalSection section;
  section.Enter();
  // The second entry by the owner succeeds and adds a level, which is why two Leave calls follow
  // before another thread can get in.
  EXPECT_TRUE(section.TryEnter());
  EXPECT_FALSE(std::async(std::launch::async, [&] { return section.TryEnter(); }).get());
  section.Leave();
  section.Leave();
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                const bool taken = section.TryEnter();
                // The thread that took the section has to leave it too, or the section would stay
                // owned by a thread that has ended.
                if (taken) section.Leave();
                return taken;
              }).get());
}

TEST(SafeValues, ReadsSeeWholeWrittenValuesUnderContention) {
  TSafeString text(QStringLiteral("start"));
  TSafeBoolean flag;
  // The values differ in length (5, 300 and 7) and in letters, so a mixture of two of them matches
  // none. The initial text is among them because a reader may come before the first write.
  const QStringList values{QStringLiteral("start"), QString(300, QLatin1Char('a')), QString(7, QLatin1Char('b'))};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        // Threads 0 and 2 write and threads 1 and 3 read. The writers start at different values,
        // since t shifts the index.
        if (t % 2 == 0) {
          text.SetValue(values[(i + t) % 3]);
          flag.SetValue(i % 2 == 0);
        } else if (!values.contains(text.Value())) {
          ++bad;
        } else {
          (void)flag.Value();
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
  flag.SetValue(true);
  EXPECT_TRUE(flag.Value());
  flag.SetValue(false);
  EXPECT_FALSE(flag.Value());
}

TEST(TIEvent, AutoResetReleasesOneWaitManualResetStaysSet) {
  // The first argument selects manual reset and the second the initial state, so this event starts
  // set and the first successful wait uses up its signal.
  TIEvent autoReset(false, true);
  EXPECT_EQ(autoReset.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(autoReset.WaitFor(0), TWaitResult::wrTimeout);
  TIEvent manual(true, false);
  EXPECT_EQ(manual.WaitFor(1), TWaitResult::wrTimeout);
  auto waiter = std::async(std::launch::async, [&] { return manual.WaitFor(INFINITE); });
  manual.SetEvent();
  EXPECT_EQ(waiter.get(), TWaitResult::wrSignaled);
  // Releasing the waiter did not clear the manual event; only ResetEvent does.
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrTimeout);
}

// ---- The pool ----

TEST(TRoutingCriticalSectionPool, NeedsAtLeastOneItem) {
  for (int maxItems : {0, -1}) EXPECT_THROW(TRoutingCriticalSectionPool pool(maxItems), EAssertionFailed);
}

TEST(TRoutingCriticalSectionPool, OneThreadFillsThePoolThenRotates) {
  TRoutingCriticalSectionPool pool(3);
  std::vector<std::shared_ptr<ICriticalSection>> got;
  for (int i = 0; i < 7; ++i) got.push_back(pool.GetItemFromPool());
  EXPECT_EQ(pool.Count(), 3);
  EXPECT_NE(got[0], got[1]);
  EXPECT_NE(got[1], got[2]);
  EXPECT_NE(got[0], got[2]);
  // The first three calls each add a section, then the pool hands them out again in the same
  // order: got[3] is got[0], got[5] is got[2] and got[6] is got[0].
  for (int i = 3; i < 7; ++i) EXPECT_EQ(got[i], got[i % 3]) << i;
  EXPECT_EQ(got[0]->GetInstanceThreadId(), GetCurrentThreadId());
}

TEST(TRoutingCriticalSectionPool, ThreadsInTurnGetOnlySectionsTheyMade) {
  TRoutingCriticalSectionPool pool(1);
  // A second thread that takes a section whenever the test asks it to.
  std::promise<void> ask[3];
  // The promises make the two threads take turns: ask[i] lets the other thread fetch a section and
  // answer[i] hands it back. A promise can be set only once, hence one pair for each round.
  std::promise<std::shared_ptr<ICriticalSection>> answer[3];
  std::thread other([&] {
    for (int i = 0; i < 3; ++i) {
      ask[i].get_future().wait();
      answer[i].set_value(pool.GetItemFromPool());
    }
  });
  std::vector<std::shared_ptr<ICriticalSection>> mine, theirs;
  for (int i = 0; i < 3; ++i) {
    mine.push_back(pool.GetItemFromPool());
    ask[i].set_value();
    theirs.push_back(answer[i].get_future().get());
  }
  other.join();
  // The pool was made for one item yet holds two, because the limit applies to each thread's own
  // sections: a thread does not get one made by another.
  EXPECT_EQ(pool.Count(), 2);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(mine[i], mine[0]);
    EXPECT_EQ(theirs[i], theirs[0]);
  }
  EXPECT_NE(mine[0], theirs[0]);
  EXPECT_EQ(mine[0]->GetInstanceThreadId(), GetCurrentThreadId());
  EXPECT_NE(theirs[0]->GetInstanceThreadId(), GetCurrentThreadId());
  // A section is a re-entrant lock for its holder.
  mine[0]->Enter();
  mine[0]->Enter();
  mine[0]->Leave();
  mine[0]->Leave();
}

// ---- Background tasks and the primary thread ----

// Captures the sink's reports for one test and restores the previous sink.
class SinkCapture {
 public:
  SinkCapture()
      : FPrevious(SetThreadExceptionSink([this](const QString& message, const QString& className) {
          {
            // The report is stored under the lock before the event is set, so a test woken by
            // FArrived finds it in Reports().
            std::lock_guard guard(FLock);
            FReports.push_back(className + QStringLiteral(": ") + message);
          }
          FArrived.SetEvent();
        })) {}
  // Puts the previous sink back before the members are destroyed, as the installed callback uses
  // them through this.
  ~SinkCapture() { SetThreadExceptionSink(FPrevious); }
  bool WaitForReport() { return FArrived.WaitFor(20000) == TWaitResult::wrSignaled; }
  // Polls without blocking, for tests that must keep pumping the primary thread's calls. The event
  // is manual-reset, so asking does not use up the report.
  bool Arrived() { return FArrived.WaitFor(0) == TWaitResult::wrSignaled; }
  QStringList Reports() {
    std::lock_guard guard(FLock);
    return FReports;
  }

 private:
  TIEvent FArrived{true, false};
  std::mutex FLock;
  QStringList FReports;
  // Has to stay the last member: its initializer installs the callback, which needs the event, the
  // lock and the list to be constructed already.
  TThreadExceptionSink FPrevious;
};

TEST(TRunBackgroundTask, RunsOnItsOwnThreadAndIsListedUntilItEnds) {
  TIEvent release(true, false);
  std::promise<uint32_t> ranOn;
  // The task is given a shared reference to this object; the weak pointer shows when that
  // reference is dropped.
  auto keep = std::make_shared<TIEvent>(true, false);
  std::weak_ptr<TIEvent> kept = keep;
  TRunBackgroundTask::Create(keep, [&](TRunBackgroundTask* sender) {
    EXPECT_NE(sender, nullptr);
    ranOn.set_value(GetCurrentThreadId());
    release.WaitFor(INFINITE);
  });
  keep.reset();
  // Waiting for the id also proves that the task has started. It is then held by release, so the
  // count below is certain to be 1.
  EXPECT_NE(ranOn.get_future().get(), GetCurrentThreadId());
  EXPECT_EQ(RunningTasksManager()->Count(), 1);
  EXPECT_FALSE(kept.expired());
  // Gives up after its steps while the task still runs.
  EXPECT_FALSE(RunningTasksManager()->WaitForBackgroundTasks(3, 1));
  release.SetEvent();
  EXPECT_TRUE(RunningTasksManager()->WaitForBackgroundTasks());
  // Once the manager reports no more tasks, the task must already have let go of the object it
  // kept.
  EXPECT_TRUE(kept.expired());
}

TEST(TRunBackgroundTask, EscapingExceptionReachesTheSinkAndTheTaskStillEnds) {
  SinkCapture sink;
  TRunBackgroundTask::Create([](TRunBackgroundTask*) { throw ECheckError(QStringLiteral("task failed")); });
  ASSERT_TRUE(sink.WaitForReport());
  EXPECT_EQ(sink.Reports(), QStringList{QStringLiteral("ECheckError: task failed")});
  // A task that ends by an exception must leave the list as well, or this wait would give up and
  // return false.
  EXPECT_TRUE(RunningTasksManager()->WaitForBackgroundTasks());
}

TEST(TRunningTasksManager, ExitWaitGivesUpAfterThreeHundredStepsOfOneHundredMs) {
  std::vector<int> steps;
  // The callback stands in for the pause between checks, so 300 steps of 100 ms, or 30 seconds,
  // are only recorded and not slept.
  TRunningTasksManager manager([&](int ms) { steps.push_back(ms); });
  int task = 0;
  auto* fakeTask = reinterpret_cast<TRunBackgroundTask*>(&task);  // the list never touches its tasks
  manager.AddTask(fakeTask);
  EXPECT_FALSE(manager.WaitForBackgroundTasks());
  EXPECT_EQ(steps, std::vector<int>(300, 100));
  manager.RemoveTask(fakeTask);
}

TEST(TRunningTasksManager, ExitWaitStopsWhenTheLastTaskLeaves) {
  std::vector<int> steps;
  int task = 0;
  auto* fakeTask = reinterpret_cast<TRunBackgroundTask*>(&task);
  // Lets the callback reach the manager, which does not exist yet when the lambda is written. It
  // is set before the wait, which makes the calls.
  TRunningTasksManager* self = nullptr;
  TRunningTasksManager manager([&](int ms) {
    steps.push_back(ms);
    // Removes the only task during the fifth step, so the wait must notice the empty list and
    // return true without a sixth.
    if (steps.size() == 5) self->RemoveTask(fakeTask);
  });
  self = &manager;
  manager.AddTask(fakeTask);
  EXPECT_TRUE(manager.WaitForBackgroundTasks());
  EXPECT_EQ(steps.size(), 5u);
}

TEST(TRunningTasksManager, ExitWaitRunsPrimaryThreadCallsOfTheTasks) {
  std::atomic<uint32_t> ranOn{0};
  TRunBackgroundTask::Create([&](TRunBackgroundTask*) {
    // The worker is held here until the primary thread runs the call, and that thread is inside
    // the wait below. If the wait did not process queued calls, the task could not end.
    PrimaryThreadDispatcher()->Synchronize([&] { ranOn = GetCurrentThreadId(); });
  });
  EXPECT_TRUE(RunningTasksManager()->WaitForBackgroundTasks());
  EXPECT_EQ(ranOn.load(), GetCurrentThreadId());
}

TEST(TRunPrimaryThreadTask, RunsInThePrimaryThreadAndIsNotListed) {
  std::atomic<uint32_t> ranOn{0};
  TRunPrimaryThreadTask::Create([&](TRunBackgroundTask*) { ranOn = GetCurrentThreadId(); });
  // The manager lists background tasks only, so its wait does not cover this one and the test
  // pumps until the id is set.
  EXPECT_EQ(RunningTasksManager()->Count(), 0);
  ASSERT_TRUE(PumpUntil([&] { return ranOn.load() != 0; }));
  EXPECT_EQ(ranOn.load(), GetCurrentThreadId());
}

TEST(TRunPrimaryThreadTask, StartedByAWorkerRunsInThePrimaryThread) {
  std::atomic<uint32_t> workerId{0}, ranOn{0};
  TRunBackgroundTask::Create([&](TRunBackgroundTask*) {
    workerId = GetCurrentThreadId();
    // This call may run after the worker has ended. It refers to the test's own ranOn, which lives
    // until the pumping below has seen it set.
    TRunPrimaryThreadTask::Create([&](TRunBackgroundTask*) { ranOn = GetCurrentThreadId(); });
  });
  ASSERT_TRUE(PumpUntil([&] { return ranOn.load() != 0; }));
  EXPECT_EQ(ranOn.load(), GetCurrentThreadId());
  EXPECT_NE(workerId.load(), GetCurrentThreadId());
  EXPECT_TRUE(RunningTasksManager()->WaitForBackgroundTasks());
}

TEST(TRunPrimaryThreadTask, ExceptionOfThePrimaryThreadCallReachesTheSink) {
  SinkCapture sink;
  TRunPrimaryThreadTask::Create([](TRunBackgroundTask*) { throw EUserMessage(QStringLiteral("shown later")); });
  // Polls with Arrived instead of blocking in WaitForReport, because the throwing call runs on
  // this very thread and needs it to pump.
  ASSERT_TRUE(PumpUntil([&] { return sink.Arrived(); }));
  EXPECT_EQ(sink.Reports(), QStringList{QStringLiteral("EUserMessage: shown later")});
}

TEST(TQueuedPrimaryThreadDispatcher, RunsInlineInThePrimaryThreadAndRaisesInTheCaller) {
  IPrimaryThreadDispatcher* dispatcher = PrimaryThreadDispatcher();
  ASSERT_TRUE(dispatcher->IsPrimaryThread());
  int ran = 0;
  // On the primary thread the call runs at once, so ran is 1 without any pumping and a plain int
  // is enough.
  dispatcher->Synchronize([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  auto worker = std::async(std::launch::async, [&] {
    EXPECT_FALSE(dispatcher->IsPrimaryThread());
    // The lambda throws on the primary thread, but the exception is carried back and raised here
    // in the worker that called Synchronize.
    EXPECT_THROW(dispatcher->Synchronize([] { throw ECheckError(QStringLiteral("in primary")); }), ECheckError);
    EXPECT_THROW(dispatcher->ProcessCalls(0), EAssertionFailed);
  });
  // The zero wait only asks whether the worker has finished. Blocking on it would leave its
  // Synchronize call unprocessed and both threads stuck.
  ASSERT_TRUE(PumpUntil([&] { return worker.wait_for(0s) == std::future_status::ready; }));
  // Raises here anything that escaped from the worker, which would otherwise go unnoticed.
  worker.get();
}

// ---- Status values ----

TEST(TSafeStatusListCustom, SetStatusWakesEverySubscriptionOfThatName) {
  TSafeStatusListCustom list;
  EXPECT_FALSE(list.GetStatus(QStringLiteral("TaskList")).isValid());
  TIEvent tasks(true, false), other(true, false);
  list.Subscribe(QStringLiteral("TaskList"), &tasks);
  // The same event is subscribed twice on purpose, to show that one UnSubscribe call removes both
  // entries.
  list.Subscribe(QStringLiteral("TaskList"), &tasks);
  list.Subscribe(QStringLiteral("Other"), &other);
  list.SetStatus(QStringLiteral("TaskList"), QStringLiteral("a,b"));
  EXPECT_EQ(list.GetStatus(QStringLiteral("TaskList")).toString(), QStringLiteral("a,b"));
  // Names are matched by exact case, so this spelling has no value.
  EXPECT_FALSE(list.GetStatus(QStringLiteral("tasklist")).isValid());
  EXPECT_EQ(tasks.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(other.WaitFor(0), TWaitResult::wrTimeout);

  // The event stays set after the first change, so it must be cleared for the later timeout to
  // prove that nobody signalled it again.
  tasks.ResetEvent();
  list.UnSubscribe(QStringLiteral("TaskList"), &tasks);  // both subscriptions go
  list.SetStatus(QStringLiteral("TaskList"), 3);
  EXPECT_EQ(list.GetStatus(QStringLiteral("TaskList")).toInt(), 3);
  EXPECT_EQ(tasks.WaitFor(0), TWaitResult::wrTimeout);
  // The events are declared after the list and so are destroyed before it; unsubscribing leaves no
  // pointer to them behind.
  list.UnSubscribe(QStringLiteral("Other"), &other);
}

// The pattern of a derived list: read, change and store a value under one write lock.
class TAppendingStatusList : public TSafeStatusListCustom {
 public:
  void Append(const QString& name) {
    // Holds the lock across both the read and the store. If each call locked only for itself, two
    // threads could read the same text and one appended name would be lost.
    TWriteLockGuard guard(FSync);
    SetStatus(QStringLiteral("Names"), GetStatus(QStringLiteral("Names")).toString() + name);
  }
};

TEST(TSafeStatusListCustom, DerivedListsChangeValuesUnderTheirWriteLockFromManyThreads) {
  TAppendingStatusList list;
  // An auto-reset event does not count its signals: the 800 changes leave it set once, which is
  // what the check below expects.
  TIEvent changed(false, false);
  list.Subscribe(QStringLiteral("Names"), &changed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) list.Append(QStringLiteral("x"));
    });
  for (auto& thread : threads) thread.join();
  // Four threads append 200 letters each, so a lost update would show as fewer than 800.
  EXPECT_EQ(list.GetStatus(QStringLiteral("Names")).toString(), QString(800, QLatin1Char('x')));
  EXPECT_EQ(changed.WaitFor(0), TWaitResult::wrSignaled);
  list.UnSubscribe(QStringLiteral("Names"), &changed);
}

TEST(TSafeStatusListCustom, FreeingWithSubscriptionsLeftCallsOnError) {
  TIEvent event(true, false);
  TSafeStatusListCustom* reported = nullptr;
  // Keeps the address beyond the list's life, for comparison only. The error callback runs when
  // the list is destroyed, so the check stands after the inner scope.
  TSafeStatusListCustom* address = nullptr;
  {
    TSafeStatusListCustom list;
    address = &list;
    list.SetOnError([&](TSafeStatusListCustom* sender) { reported = sender; });
    list.Subscribe(QStringLiteral("A"), &event);
  }
  EXPECT_EQ(reported, address);
  reported = nullptr;
  {
    TSafeStatusListCustom list;
    list.SetOnError([&](TSafeStatusListCustom* sender) { reported = sender; });
    list.Subscribe(QStringLiteral("A"), &event);
    // Drops the subscription before the list goes, so its end reports nothing and reported stays
    // null.
    list.Clear();
  }
  EXPECT_EQ(reported, nullptr);
}

// ---- The lock watchdog ----

// A watchdog on a clock the test sets; its thread stays asleep, the test runs the checks.
struct WatchdogFixture : ::testing::Test {
  std::atomic<uint32_t> now{1000};
  std::mutex lock;
  QStringList logged;
  // Declared after the clock, the lock and the log so that it is destroyed before them, since its
  // callbacks use all three.
  TCriticalSectionWatcher watcher{[this] { return now.load(); }, 60000};

  void SetUp() override {
    watcher.SetOnLogError([this](TObject* sender, const QString& caption, const QString& message,
                                 const std::vector<int>& flags) {
      EXPECT_EQ(sender, &watcher);
      EXPECT_EQ(caption, QStringLiteral("Error"));
      EXPECT_TRUE(flags.empty());
      std::lock_guard guard(lock);
      logged.push_back(message);
    });
  }
  // The reports without their call-stack texts, which vary.
  QStringList Reports() {
    std::lock_guard guard(lock);
    QStringList heads;
    for (const QString& message : logged) {
      // The marker is 14 characters long, so this requires some stack text after it.
      EXPECT_GT(message.size(), message.indexOf(QStringLiteral("Frozen stack: ")) + 14) << message.toStdString();
      // If the marker were absent, indexOf would give -1 and left(-1) the whole message, which
      // then fails the comparison in the test.
      heads.push_back(message.left(message.indexOf(QStringLiteral(", Frozen stack: "))));
    }
    return heads;
  }
  QString Thread() const { return QString::number(GetCurrentThreadId()); }
};

TEST_F(WatchdogFixture, ReportsTheNewestFrozenStepOfReadsAndOfWrites) {
  TLoggingMREWSync sync;
  TLoggingCriticalSection section;
  watcher.BeforeReadBegin(sync);  // tick 1000
  now = 2000;
  watcher.AfterReadBegin(sync);
  watcher.BeforeAcquireBegin(section);  // tick 2000, never taken
  now = 31500;
  // Read: After is 29.5 s old, so the older Before is reported.
  watcher.CheckSections(30000);
  // The older tick is 31500 - 1000 = 30500 ms old and is shown in whole seconds as 30. The section
  // is only 29500 ms old, below the limit, and is left out.
  EXPECT_EQ(Reports(), QStringList({"TLoggingMREWSync BeforeReadBeginTick frozen for 30 seconds. Frozen thread id: " + Thread()}));
  logged.clear();
  now = 47999;
  watcher.CheckSections(30000);
  // Both ticks of the read are past the limit now, and the newer one is reported: 47999 - 2000 =
  // 45999 ms, cut to 45. A critical section is tracked under the write ticks.
  EXPECT_EQ(Reports(),
            QStringList({"TLoggingMREWSync AfterReadBeginTick frozen for 45 seconds. Frozen thread id: " + Thread(),
                         "TLoggingCriticalSection BeforeWriteBeginTick frozen for 45 seconds. Frozen thread id: " + Thread()}));
  logged.clear();
  // The oldest tick is 46999 ms old, so nothing reaches this limit.
  watcher.CheckSections(50000);
  EXPECT_TRUE(Reports().isEmpty());
}

TEST_F(WatchdogFixture, ItemsLeaveWhenBothCountsReachZero) {
  TLoggingMREWSync sync;
  watcher.BeforeWriteBegin(sync);
  watcher.AfterWriteBegin(sync);
  watcher.BeforeReadBegin(sync);
  watcher.AfterReadBegin(sync);
  EXPECT_EQ(watcher.Count(), 1);
  watcher.AfterReadEnd(sync);
  // One item covers this thread's reads and writes of the lock. The read count is back at zero,
  // but the open write keeps the item.
  EXPECT_EQ(watcher.Count(), 1);
  watcher.AfterWriteEnd(sync);
  EXPECT_EQ(watcher.Count(), 0);
  // Another thread's use of the same lock is a separate item.
  watcher.BeforeReadBegin(sync);
  std::async(std::launch::async, [&] { watcher.BeforeReadBegin(sync); }).get();
  EXPECT_EQ(watcher.Count(), 2);
}

TEST_F(WatchdogFixture, AfterHooksWithoutBeforeAndCountsBelowZeroAreAssertions) {
  TLoggingMREWSync sync;
  TLoggingCriticalSection section;
  EXPECT_THROW(watcher.AfterReadBegin(sync), EAssertionFailed);
  EXPECT_THROW(watcher.AfterReleaseEnd(section), EAssertionFailed);
  watcher.BeforeReadBegin(sync);
  // Only a Before hook has run. The count rises with AfterReadBegin, so ending the read here would
  // take it below zero.
  EXPECT_THROW(watcher.AfterReadEnd(sync), EAssertionFailed);
}

TEST_F(WatchdogFixture, ThresholdIsTheSleptTimePlusOneSecondButAtLeastThirtySeconds) {
  // 29000 + 1000 is exactly the minimum and 29001 the first value above it. Adding 1000 to
  // UINT32_MAX - 10 would wrap to 989, so the result stops at UINT32_MAX.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 30000}, {15000, 30000}, {29000, 30000}, {29001, 30001}, {50000, 51000}, {UINT32_MAX - 10, UINT32_MAX}};
  for (const auto& [elapsed, threshold] : cases)
    EXPECT_EQ(TCriticalSectionWatcher::FrozenThreshold(elapsed), threshold) << elapsed;
}

TEST_F(WatchdogFixture, AgesAreRightAcrossTheTickWrapAround) {
  TLoggingMREWSync sync;
  // This tick is 5000 ms before the counter returns to 0. With 40000 ms after it the age is 45000
  // ms, which unsigned 32-bit subtraction gives directly.
  now = UINT32_MAX - 4999;
  watcher.BeforeWriteBegin(sync);
  now = 40000;  // 45 s later, after the wrap
  watcher.CheckSections(30000);
  EXPECT_EQ(Reports(), QStringList({"TLoggingMREWSync BeforeWriteBeginTick frozen for 45 seconds. Frozen thread id: " + Thread()}));
}

TEST(TCriticalSectionWatcher, ItsThreadReportsAfterAWakeUp) {
  std::atomic<uint32_t> now{1000};
  TIEvent reported(true, false);
  std::atomic<int> reports{0};
  TCriticalSectionWatcher watcher([&] { return now.load(); }, 5);
  watcher.SetOnLogError([&](TObject*, const QString&, const QString& message, const std::vector<int>&) {
    // Counts only the expected text, 100000 - 1000 = 99000 ms, while any report sets the event. A
    // wrong message thus fails the count check at once instead of using up the long wait.
    if (message.startsWith(QStringLiteral("TLoggingMREWSync BeforeReadBeginTick frozen for 99 seconds."))) ++reports;
    reported.SetEvent();
  });
  TLoggingMREWSync sync;
  watcher.BeforeReadBegin(sync);
  now = 100000;
  ASSERT_EQ(reported.WaitFor(20000), TWaitResult::wrSignaled);
  EXPECT_GT(reports.load(), 0);
}

// Threads keep starting tasks while the tools stop and start again: each task is either refused
// or entered in a list that is waited for, never in one that is gone (the address sanitizer sees
// the rest).
TEST(ThreadTools, TasksStartedWhileTheToolsStopAreWaitedForOrRefused) {
  std::atomic<bool> stop{false};
  std::atomic<int> started{0}, refused{0}, ran{0};
  std::vector<std::thread> starters;
  for (int t = 0; t < 3; ++t)
    starters.emplace_back([&] {
      while (!stop.load()) {
        try {
          TRunBackgroundTask::Create([&](TRunBackgroundTask*) { ++ran; });
          // Counted only after Create has returned, so ran may be ahead for a moment; the two are
          // compared once everything has finished.
          ++started;
        } catch (const EAssertionFailed&) {
          // While the tools are stopped Create raises, and the starter simply tries again until
          // they are back.
          ++refused;
        }
      }
    });
  for (int i = 0; i < 200; ++i) {
    // Some task of this round is in, so that tasks are entered while the list ends.
    const int before = started.load();
    // Bounds the spin below, so that starters which no longer get a task in cannot hold the test
    // forever.
    const auto limit = std::chrono::steady_clock::now() + HangLimit;
    while (started.load() == before && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_TRUE(StopThreadTools());
    // Each round leaves the tools running again, which the starters and the later tests rely on.
    StartThreadTools();
  }
  stop.store(true);
  for (std::thread& starter : starters) starter.join();
  // The starters are joined first, so no task can enter after this wait. The tasks use this test's
  // counters by reference and must end before it returns.
  ASSERT_TRUE(RunningTasksManager()->WaitForBackgroundTasks());
  // Every task that was entered ran.
  EXPECT_EQ(ran.load(), started.load());
  EXPECT_GT(started.load(), 0);
}

TEST(ThreadTools, ProcessWideObjectsAreRunning) {
  ASSERT_NE(CriticalSectionWatcher(), nullptr);
  ASSERT_NE(RunningTasksManager(), nullptr);
  ASSERT_NE(PrimaryThreadDispatcher(), nullptr);
  // The tools are already running at this point, so a second start without a stop in between is an
  // assertion.
  EXPECT_THROW(StartThreadTools(), EAssertionFailed);
}

}  // namespace
