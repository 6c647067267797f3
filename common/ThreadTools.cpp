/*
 * Supplies locks, events, calls into the primary thread, background tasks, status values and a
 * watchdog for locks. StartThreadTools has to run before tasks start; StopThreadTools refuses new
 * tasks, waits for the running ones and then ends the watchdog. A background task enters the
 * running list when it gets its event and leaves it in its destructor, which is how the stop knows
 * that work is done. While the primary thread waits for that list it keeps running queued calls,
 * so a task blocked in Synchronize can still finish.
 */
#include "common/ThreadTools.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/DebugTools.h"
#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/TextCodec.h"

#if defined(__SANITIZE_THREAD__)
// Qt's lock is not instrumented: tell ThreadSanitizer where it is taken and given back.
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace {

void AnnotateAcquired([[maybe_unused]] void* lock) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(lock);
#endif
}

void AnnotateReleasing([[maybe_unused]] void* lock) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(lock);
#endif
}

// The process-wide objects. The plain queue and the sink are never freed: threads still running at
// program end may use them.
std::atomic<IPrimaryThreadDispatcher*> gInstalledDispatcher{nullptr};
std::atomic<TQueuedPrimaryThreadDispatcher*> gPlainQueue{nullptr};
std::atomic<TCriticalSectionWatcher*> gWatcher{nullptr};
std::atomic<TRunningTasksManager*> gTasksManager{nullptr};

// Guards the moment a task enters the running-task list against the end of that list.
std::mutex& TasksManagerLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::mutex& SinkLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

TThreadExceptionSink& InstalledSink() {
  static auto* sink = new TThreadExceptionSink;
  return *sink;
}

void WriteToStderr(const QString& AMessage, const QString& AClassName) {
  const QByteArray line =
      Format(QStringLiteral("Exception in a background thread: %s (%s)\n"), {AMessage, AClassName}).toUtf8();
  std::fputs(line.constData(), stderr);
}

// The read locks that the calling thread holds outside a write lock, per lock; BeginWrite refuses
// to wait for the write lock while the thread still reads.
thread_local std::vector<std::pair<const TLoggingMREWSync*, int>> tHeldReads;

auto FindHeldReads(const TLoggingMREWSync* ASync) {
  return std::find_if(tHeldReads.begin(), tHeldReads.end(), [ASync](const auto& held) { return held.first == ASync; });
}

}  // namespace

uint32_t GetCurrentThreadId() {
  // The id is asked for once per thread, which saves a system call at each lock hook.
  thread_local const uint32_t id = uint32_t(gettid());
  return id;
}

uint32_t GetTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The cast drops the high bits, so the count wraps to 0 after 2^32 ms, about 49.7 days. Compare
  // ticks only by unsigned difference.
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// ---- Process-wide start and end ----

void StartThreadTools() {
  ORV_ASSERT_MSG(gWatcher.load() == nullptr, QStringLiteral("Thread tools are started already"));
  // The queue outlives a stop, so a later start finds it and uses it again.
  if (gPlainQueue.load() == nullptr) gPlainQueue.store(new TQueuedPrimaryThreadDispatcher);
  gWatcher.store(new TCriticalSectionWatcher);
  gTasksManager.store(new TRunningTasksManager);
}

bool StopThreadTools() {
  // Tasks started from now on are refused; those running keep their pointer to the list. A task
  // that is being entered in the list is entered before the list is taken away.
  TRunningTasksManager* manager = nullptr;
  {
    const std::lock_guard guard(TasksManagerLock());
    manager = gTasksManager.exchange(nullptr);
  }
  // The wait runs without TasksManagerLock, so a task started meanwhile is refused at once instead
  // of blocking until the wait ends.
  const bool ended = manager == nullptr || manager->WaitForBackgroundTasks();
  // If the wait gave up, the list stays allocated, because the destructors of the remaining tasks
  // still call RemoveTask on it.
  if (ended) delete manager;
  delete gWatcher.exchange(nullptr);
  return ended;
}

TRunningTasksManager* RunningTasksManager() { return gTasksManager.load(); }

TCriticalSectionWatcher* CriticalSectionWatcher() { return gWatcher.load(); }

// ---- Reports of exceptions that end a thread's work ----

TThreadExceptionSink SetThreadExceptionSink(TThreadExceptionSink ASink) {
  std::lock_guard guard(SinkLock());
  // The previous sink is handed back so that the caller can restore it; an empty one sends reports
  // to stderr.
  return std::exchange(InstalledSink(), std::move(ASink));
}

void ReportThreadException() noexcept {
  try {
    const TExceptionInfo info = CurrentExceptionInfo();
    TThreadExceptionSink sink;
    {
      std::lock_guard guard(SinkLock());
      // The sink is copied and then called without the lock, so it may itself replace the sink
      // without a deadlock.
      sink = InstalledSink();
    }
    if (sink)
      sink(info.Message, info.ClassName);
    else
      WriteToStderr(info.Message, info.ClassName);
  } catch (...) {
    // A sink that throws, or a failure while the text is built, ends here: a fixed text needs no
    // formatting that could fail again.
    std::fputs("An exception in a background thread could not be reported\n", stderr);
  }
}

// ---- Locks and values ----

void TLoggingMREWSync::BeginRead() {
  // The writer already shuts all others out, and asking FLock for a read would make it wait for
  // itself, so its reads are only counted.
  if (IsWriter()) {
    ++FReadsInWrite;
    return;
  }
  FLock.lockForRead();
  AnnotateAcquired(&FLock);
  // Nested reads each take FLock once more; the count tells BeginWrite how many unlocks it owes.
  const auto held = FindHeldReads(this);
  if (held != tHeldReads.end())
    ++held->second;
  else
    tHeldReads.emplace_back(this, 1);
}

void TLoggingMREWSync::EndRead() {
  if (IsWriter()) {
    // Reads begun inside the write lock are ended first. With one read held, then BeginWrite and
    // BeginRead, the first EndRead takes FReadsInWrite from 1 to 0 and the second takes
    // FPromotedReads from 1 to 0, so EndWrite has no read to take back.
    if (FReadsInWrite > 0) {
      --FReadsInWrite;
    } else {
      // A read that the thread held before it became the writer ends inside the write lock.
      ORV_ASSERT_MSG(FPromotedReads > 0, QStringLiteral("EndRead without BeginRead"));
      --FPromotedReads;
    }
    return;
  }
  const auto held = FindHeldReads(this);
  ORV_ASSERT_MSG(held != tHeldReads.end(), QStringLiteral("EndRead without BeginRead"));
  // The entry goes with the last read; left behind, it could be mistaken for a later lock at the
  // same address.
  if (--held->second == 0) tHeldReads.erase(held);
  AnnotateReleasing(&FLock);
  FLock.unlock();
}

void TLoggingMREWSync::BeginWrite() {
  if (IsWriter()) {
    ++FWriteDepth;
    return;
  }
  // A reader becomes the writer: it gives its reads up while it waits, so that two readers doing
  // this never wait for each other, and takes them back when its write lock ends. Another writer
  // may come first meanwhile.
  int promoted = 0;
  // Two nested reads need two unlocks here; one kept back would make lockForWrite wait for this
  // very thread. Data read before this point may have changed once the write lock is held, so read
  // it again.
  if (const auto held = FindHeldReads(this); held != tHeldReads.end()) {
    promoted = held->second;
    tHeldReads.erase(held);
    for (int i = 0; i < promoted; ++i) {
      AnnotateReleasing(&FLock);
      FLock.unlock();
    }
  }
  FLock.lockForWrite();
  AnnotateAcquired(&FLock);
  // Set only once the lock is held, so that a thread still waiting never passes for the writer.
  FWriter.store(std::this_thread::get_id());
  FWriteDepth = 1;
  FPromotedReads = promoted;
}

void TLoggingMREWSync::EndWrite() {
  ORV_ASSERT_MSG(IsWriter(), QStringLiteral("EndWrite without BeginWrite"));
  if (FWriteDepth > 1) {
    --FWriteDepth;
    return;
  }
  ORV_ASSERT_MSG(FReadsInWrite == 0, QStringLiteral("EndWrite before the EndRead of a read inside it"));
  // The fields are reset while the lock is still held, because the next writer fills them as soon
  // as it gets in. The local copy carries the count past the unlock.
  const int promoted = std::exchange(FPromotedReads, 0);
  FWriteDepth = 0;
  FWriter.store(std::thread::id());
  AnnotateReleasing(&FLock);
  FLock.unlock();
  // Another writer can get in between the unlock and these reads, so the data may differ from what
  // this thread just wrote.
  for (int i = 0; i < promoted; ++i) {
    FLock.lockForRead();
    AnnotateAcquired(&FLock);
  }
  // BeginWrite erased this thread's entry, so adding one makes no duplicate.
  if (promoted > 0) tHeldReads.emplace_back(this, promoted);
}

QString TSafeString::Value() const {
  TReadLockGuard guard(FSync);
  return FValue;
}

void TSafeString::SetValue(const QString& AValue) {
  TWriteLockGuard guard(FSync);
  FValue = AValue;
}

// ---- Events and the pool ----

TWaitResult TIEvent::WaitFor(uint32_t ATimeout) {
  std::unique_lock lock(FLock);
  // Testing the flag lets an event that is already signaled return at once and sends a thread
  // woken without cause back to waiting. A timeout of 0 only polls.
  const auto signaled = [this] { return FSignaled; };
  if (ATimeout == INFINITE)
    FChanged.wait(lock, signaled);
  else if (!FChanged.wait_for(lock, std::chrono::milliseconds(ATimeout), signaled))
    return TWaitResult::wrTimeout;
  // The signal is used up under the same lock that saw it, so one SetEvent lets a single waiter
  // through an auto-reset event.
  if (!FManualReset) FSignaled = false;
  return TWaitResult::wrSignaled;
}

void TIEvent::SetEvent() {
  std::lock_guard guard(FLock);
  FSignaled = true;
  // All waiters are woken because a manual-reset event releases all of them; with auto-reset the
  // later ones find the flag cleared and wait on.
  FChanged.notify_all();
}

void TIEvent::ResetEvent() {
  std::lock_guard guard(FLock);
  FSignaled = false;
}

TRoutingCriticalSectionPool::TRoutingCriticalSectionPool(int AMaxItems) : FMaxItems(AMaxItems) {
  ORV_ASSERT_MSG(AMaxItems > 0, QStringLiteral("A critical section pool needs at least one item"));
}

std::shared_ptr<ICriticalSection> TRoutingCriticalSectionPool::GetItemFromPool() {
  std::lock_guard guard(FLock);
  const uint32_t thread = GetCurrentThreadId();
  const int count = int(FItems.size());
  const auto findOwn = [&](int from) {
    for (int i = from; i < count; ++i)
      if (FItems[i]->GetInstanceThreadId() == thread) return i;
    return -1;
  };
  // A thread is given its own items in turn. If one thread asks an empty pool with FMaxItems 2, it
  // gets new item 0, new item 1, then item 0 again and item 1 again. The search position is
  // shared, so other threads' calls move it too.
  int found = -1;
  if (FNextItemIdToSelect < count)
    found = findOwn(FNextItemIdToSelect);
  else if (count >= FMaxItems)
    found = findOwn(0);
  if (found >= 0) {
    FNextItemIdToSelect = found + 1;
    return FItems[found];
  }
  // A full pool that holds no item of this thread also grows, so FMaxItems decides when items are
  // reused and does not cap their number.
  FItems.push_back(std::make_shared<TICriticalSection>());
  FNextItemIdToSelect = int(FItems.size());
  return FItems.back();
}

int TRoutingCriticalSectionPool::Count() const {
  std::lock_guard guard(FLock);
  return int(FItems.size());
}

// ---- Calls run in the primary thread ----

void TQueuedPrimaryThreadDispatcher::Synchronize(const std::function<void()>& ACall) {
  // Queueing from the primary thread would wait for a call that only this thread can run.
  if (IsPrimaryThread()) {
    ACall();
    return;
  }
  // The record lives on this stack and points at the caller's function; waiting for Done keeps
  // both alive until the primary thread has finished with them.
  TQueuedCall call{&ACall, nullptr};
  {
    std::unique_lock lock(FLock);
    FQueue.push_back(&call);
    FQueued.notify_all();
    // FWake runs while FLock is held, so it has to be brief and must not enter this dispatcher.
    if (FWake) FWake();
    FDone.wait(lock, [&call] { return call.Done; });
  }
  // An exception thrown by the call appears in the thread that asked for it, not in the primary
  // one.
  if (call.Error) std::rethrow_exception(call.Error);
}

void TQueuedPrimaryThreadDispatcher::ProcessCalls(int AWaitMs) {
  ORV_ASSERT_MSG(IsPrimaryThread(), QStringLiteral("Primary-thread calls run in the primary thread only"));
  // The deadline is fixed on entry, so calls that arrive later do not extend it. With AWaitMs 0 or
  // less the queue is emptied once without waiting; a call already running is never cut short.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(AWaitMs, 0));
  std::unique_lock lock(FLock);
  do {
    while (!FQueue.empty()) {
      TQueuedCall* call = FQueue.front();
      FQueue.pop_front();
      // The call runs unlocked, so other threads can queue more work meanwhile, and the call may
      // process the queue itself.
      lock.unlock();
      try {
        (*call->Call)();
      } catch (...) {
        call->Error = std::current_exception();
      }
      lock.lock();
      // Done is set under the lock and the record is not touched afterwards, because its owner may
      // return and destroy it as soon as the lock is free.
      call->Done = true;
      FDone.notify_all();
    }
  } while (AWaitMs > 0 && FQueued.wait_until(lock, deadline, [this] { return !FQueue.empty(); }));
}

namespace {
thread_local TWaitHook tWaitHook;
}  // namespace

// Hooks nest per thread: each remembers the one before it, so they must be destroyed in the thread
// that made them and in reverse order.
TThreadWaitHook::TThreadWaitHook(TWaitHook AHook) : FPrevious(std::exchange(tWaitHook, std::move(AHook))) {}

TThreadWaitHook::~TThreadWaitHook() { tWaitHook = std::move(FPrevious); }

const TWaitHook& TThreadWaitHook::Current() { return tWaitHook; }

// The dispatcher is not owned and must stay alive while installed; null brings the plain queue
// back.
void SetPrimaryThreadDispatcher(IPrimaryThreadDispatcher* ADispatcher) { gInstalledDispatcher.store(ADispatcher); }

IPrimaryThreadDispatcher* PrimaryThreadDispatcher() {
  IPrimaryThreadDispatcher* installed = gInstalledDispatcher.load();
  // Null is possible: before the first StartThreadTools there is no plain queue either.
  return installed != nullptr ? installed : gPlainQueue.load();
}

// ---- Background tasks ----

TRunBackgroundTask::~TRunBackgroundTask() {
  // Released before the task leaves the list, so that StopThreadTools still waits while the kept
  // object goes.
  FKeepInterface.reset();
  if (FManager != nullptr) FManager->RemoveTask(this);
}

void TRunBackgroundTask::SetTaskEvent(TTaskEvent AEvent) {
  FEvent = std::move(AEvent);
  // Under the lock that StopThreadTools takes to end the list: a list this task is entered in is
  // waited for, and one already ended is never touched.
  const std::lock_guard guard(TasksManagerLock());
  TRunningTasksManager* manager = RunningTasksManager();
  ORV_ASSERT_MSG(manager != nullptr, QStringLiteral("Background task started while thread tools are stopped"));
  manager->AddTask(this);
  // Set only after the task is in the list, so a refused task never asks for its removal. The
  // pointer stays usable after the global one is cleared.
  FManager = manager;
}

void TRunBackgroundTask::Execute() {
  if (FEvent) FEvent(this);
}

void TRunBackgroundTask::Start(std::unique_ptr<TRunBackgroundTask> ATask) {
  // The thread owns the task from here on; a thread that cannot start leaves it to ATask.
  std::thread([task = ATask.get()] {
    // An exception that left the thread function would end the process.
    try {
      task->Execute();
    } catch (...) {
      ReportThreadException();
    }
    // The destructor takes the task off the running list, so this comes after all its work.
    delete task;
  }).detach();
  // Ownership is given up only once the thread exists. The task may be deleted already, which does
  // no harm because release() does not touch it.
  ATask.release();
}

void TRunPrimaryThreadTask::SetTaskEvent(TTaskEvent AEvent) {
  // Tested here so that a missing dispatcher shows where the task is set up rather than later in
  // its thread.
  ORV_ASSERT_MSG(PrimaryThreadDispatcher() != nullptr, QStringLiteral("No primary-thread dispatcher"));
  FEvent = std::move(AEvent);
}

void TRunPrimaryThreadTask::Execute() {
  // The calling thread blocks until the event has run in the primary thread, and gets the event's
  // exception.
  if (FEvent) PrimaryThreadDispatcher()->Synchronize([this] { FEvent(this); });
}

TRunningTasksManager::TRunningTasksManager(TSleepProc ASleep) : FSleep(std::move(ASleep)) {
  if (!FSleep)
    FSleep = [](int AMs) {
      // Looked up at each sleep, so a dispatcher installed or removed during a wait is taken into
      // account.
      IPrimaryThreadDispatcher* dispatcher = PrimaryThreadDispatcher();
      if (dispatcher != nullptr && dispatcher->IsPrimaryThread())
        dispatcher->ProcessCalls(AMs);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
    };
}

void TRunningTasksManager::AddTask(TRunBackgroundTask* ATask) {
  std::lock_guard guard(FLock);
  FTaskList.push_back(ATask);
}

void TRunningTasksManager::RemoveTask(TRunBackgroundTask* ATask) {
  std::lock_guard guard(FLock);
  const auto found = std::find(FTaskList.begin(), FTaskList.end(), ATask);
  // A task that is not in the list is ignored.
  if (found != FTaskList.end()) FTaskList.erase(found);
}

int TRunningTasksManager::Count() const {
  std::lock_guard guard(FLock);
  return int(FTaskList.size());
}

bool TRunningTasksManager::WaitForBackgroundTasks(int AMaxSleeps, int ASleepMs) {
  // With AMaxSleeps 3 and ASleepMs 100 the count is tested four times and the wait gives up after
  // about 300 ms, plus the time that queued calls take. With AMaxSleeps 0 it only tests.
  for (int sleeps = 0; Count() > 0; ++sleeps) {
    if (sleeps >= AMaxSleeps) return false;
    FSleep(ASleepMs);
  }
  return true;
}

// ---- Status values with subscribers ----

TSafeStatusListCustom::~TSafeStatusListCustom() {
  // Entries left at this point were never unsubscribed, and FOnError is told so. Its exceptions
  // are reported, since one leaving a destructor would end the process.
  if (FSubscribeList.empty() || !FOnError) return;
  try {
    FOnError(this);
  } catch (...) {
    ReportThreadException();
  }
}

void TSafeStatusListCustom::Subscribe(const QString& AStatusName, IEvent* AEvent) {
  TWriteLockGuard guard(FSync);
  // The event is not owned: unsubscribe it before it is destroyed, or the next SetStatus calls
  // into it. An event subscribed twice is set twice.
  FSubscribeList.emplace_back(AStatusName, AEvent);
}

void TSafeStatusListCustom::UnSubscribe(const QString& AStatusName, IEvent* AEvent) {
  TWriteLockGuard guard(FSync);
  // Removes all equal entries, so one call also undoes a double subscription.
  std::erase_if(FSubscribeList, [&](const auto& entry) { return entry.first == AStatusName && entry.second == AEvent; });
}

void TSafeStatusListCustom::Clear() {
  TWriteLockGuard guard(FSync);
  FStatusList.clear();
  FSubscribeList.clear();
}

QVariant TSafeStatusListCustom::GetStatus(const QString& AStatusName) const {
  TReadLockGuard guard(FSync);
  // A name that was never set gives an invalid QVariant.
  return FStatusList.value(AStatusName);
}

void TSafeStatusListCustom::SetStatus(const QString& AStatusName, const QVariant& AValue) {
  {
    TWriteLockGuard guard(FSync);
    FStatusList.insert(AStatusName, AValue);
  }
  // The write lock has ended by now, so a woken subscriber can read the value without waiting for
  // this thread. Setting an equal value notifies as well.
  NotifySubscribers(AStatusName);
}

void TSafeStatusListCustom::NotifySubscribers(const QString& AStatusName) {
  // Holding the read lock over the loop makes UnSubscribe in another thread wait, so an event
  // cannot be withdrawn and destroyed while it is being set.
  TReadLockGuard guard(FSync);
  for (auto entry = FSubscribeList.rbegin(); entry != FSubscribeList.rend(); ++entry)
    if (entry->first == AStatusName) entry->second->SetEvent();
}

// ---- The lock watchdog ----

void TSectionWatchItem::FillCallStack() {
  FCallStack = EncodeAnsiText(GetCurrentCallStackText(2, 10, QStringLiteral("\r\n")));
}

bool TSectionWatchItem::DecReadCount() {
  ORV_ASSERT_MSG(FReadCount > 0, QStringLiteral("Read count below 0"));
  --FReadCount;
  // True tells the watcher that the thread holds the lock in neither way, so the item can go.
  return FReadCount == 0 && FWriteCount == 0;
}

bool TSectionWatchItem::DecWriteCount() {
  ORV_ASSERT_MSG(FWriteCount > 0, QStringLiteral("Write count below 0"));
  --FWriteCount;
  return FReadCount == 0 && FWriteCount == 0;
}

TCriticalSectionWatcher::TCriticalSectionWatcher(TTickSource ATickCount, uint32_t AWakeIntervalMs)
    : FTickCount(std::move(ATickCount)), FWakeIntervalMs(AWakeIntervalMs), FThread([this] { Execute(); }) {}

TCriticalSectionWatcher::~TCriticalSectionWatcher() {
  // The flag comes before the signal so that the woken thread sees it; the join then waits for a
  // check in progress.
  FTerminated.store(true);
  FSignal.SetEvent();
  FThread.join();
}

TOnMessageEvent TCriticalSectionWatcher::OnLogError() const {
  std::lock_guard guard(FSync);
  return FOnLogError;
}

void TCriticalSectionWatcher::SetOnLogError(TOnMessageEvent AOnLogError) {
  std::lock_guard guard(FSync);
  FOnLogError = std::move(AOnLogError);
}

int TCriticalSectionWatcher::Count() const {
  std::lock_guard guard(FSync);
  return int(FSections.size());
}

TSectionWatchItem* TCriticalSectionWatcher::FindItem(const void* ASync, uint32_t AThreadId) {
  // There is one item per pair of lock and thread. The caller must hold FSync, also for as long as
  // it uses the result.
  for (const auto& item : FSections)
    if (item->Sync() == ASync && item->ThreadId() == AThreadId) return item.get();
  return nullptr;
}

void TCriticalSectionWatcher::BeforeBegin(const void* ASync, const std::type_info& ALockType, bool ARead) {
  // Runs before the thread waits for its lock, so a thread that never gets it is on record with
  // its tick and stack.
  std::lock_guard guard(FSync);
  const uint32_t thread = GetCurrentThreadId();
  TSectionWatchItem* item = FindItem(ASync, thread);
  if (item == nullptr)
    item = FSections.emplace_back(std::make_unique<TSectionWatchItem>(ASync, DemangledTypeName(ALockType), thread)).get();
  (ARead ? item->BeforeReadBeginTick : item->BeforeWriteBeginTick) = FTickCount();
  item->FillCallStack();
}

void TCriticalSectionWatcher::AfterBegin(const void* ASync, bool ARead) {
  std::lock_guard guard(FSync);
  TSectionWatchItem* item = FindItem(ASync, GetCurrentThreadId());
  ORV_ASSERT_MSG(item != nullptr, QStringLiteral("Lock taken without its Before hook"));
  (ARead ? item->AfterReadBeginTick : item->AfterWriteBeginTick) = FTickCount();
  ARead ? item->IncReadCount() : item->IncWriteCount();
}

void TCriticalSectionWatcher::AfterEnd(const void* ASync, bool ARead) {
  std::lock_guard guard(FSync);
  TSectionWatchItem* item = FindItem(ASync, GetCurrentThreadId());
  ORV_ASSERT_MSG(item != nullptr, QStringLiteral("Lock released without its Before hook"));
  // Nested holds keep the item; it goes with the last one, and the next BeforeBegin makes a fresh
  // item.
  if (ARead ? item->DecReadCount() : item->DecWriteCount())
    std::erase_if(FSections, [item](const auto& entry) { return entry.get() == item; });
}

uint32_t TCriticalSectionWatcher::FrozenThreshold(uint32_t AElapsedMs) {
  // A wait of 5000 ms gives 6000, raised to 30000; one of 60000 gives 61000. If the watchdog
  // itself was held up, the threshold grows along with the delay. The 64-bit sum cannot wrap
  // before it is clamped.
  const uint64_t threshold = uint64_t(AElapsedMs) + 1000;
  return uint32_t(std::clamp<uint64_t>(threshold, 30000, UINT32_MAX));
}

void TCriticalSectionWatcher::CheckSections(uint32_t AThreshold) {
  // Messages are gathered under FSync and sent after it, because a handler may take watched locks,
  // whose hooks need FSync.
  std::vector<QString> reports;
  TOnMessageEvent onLogError;
  {
    std::lock_guard guard(FSync);
    const uint32_t now = FTickCount();
    for (const auto& item : FSections) {
      // Tick 0 means not recorded. With tick 4294967000 and now 40000 the difference is 40296,
      // which passes a threshold of 30000 and is reported as 40 seconds.
      const auto report = [&](uint32_t tick, const char* name) {
        // Unsigned differences stay right across the 32-bit wrap-around.
        if (tick == 0 || now - tick <= AThreshold) return false;
        reports.push_back(Format(QStringLiteral("%s %s frozen for %d seconds. Frozen thread id: %d, Frozen stack: %s"),
                                 {item->SyncClassName(), name, int((now - tick) / 1000), int(item->ThreadId()),
                                  DecodeAnsiText(item->CallStack())}));
        return true;
      };
      // The tick of a lock obtained is tried first, and the tick of the wait only if that gave no
      // report, so an item yields at most one message for reading and one for writing.
      report(item->AfterReadBeginTick, "AfterReadBeginTick") || report(item->BeforeReadBeginTick, "BeforeReadBeginTick");
      report(item->AfterWriteBeginTick, "AfterWriteBeginTick") ||
          report(item->BeforeWriteBeginTick, "BeforeWriteBeginTick");
    }
    onLogError = FOnLogError;
  }
  if (!onLogError) return;
  for (const QString& message : reports) onLogError(this, QStringLiteral("Error"), message, {});
}

void TCriticalSectionWatcher::Execute() {
  while (!FTerminated.load()) {
    try {
      const uint32_t start = FTickCount();
      // Returns early when the destructor sets the signal, so ending the watchdog need not last a
      // whole interval.
      FSignal.WaitFor(FWakeIntervalMs);
      if (FTerminated.load()) break;
      // The time really spent is passed, not the interval asked for. An exception from the check
      // or its handler is reported below and the next round goes on.
      CheckSections(FrozenThreshold(FTickCount() - start));
    } catch (...) {
      ReportThreadException();
    }
  }
}
