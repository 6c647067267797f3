#pragma once
// The concurrency kit: lock-protected values, the system's read/write lock and critical section,
// events and critical sections behind interfaces, a pool that hands out critical sections per
// thread, self-freeing background tasks, calls handed to the primary thread, the running-task list
// that program end waits for, a status list with subscribers, and the lock watchdog.
//
// The process-wide objects (watchdog thread, running-task list, the plain primary-thread queue) are
// made by StartThreadTools() and ended by StopThreadTools(); main() calls both, in the primary
// thread, in its explicit start-up and shutdown order.

#include <QHash>
#include <QReadWriteLock>
#include <QString>
#include <QVariant>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <vector>

#include "common/Interfaces.h"
#include "common/LiteTools.h"

// The calling thread's kernel id.
uint32_t GetCurrentThreadId();
// Milliseconds of the steady clock, cut to 32 bits (they wrap around after 49.7 days).
uint32_t GetTickCount();
using TTickSource = std::function<uint32_t()>;

// A wait without time-out.
constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// ---- Process-wide start and end ----

// Creates, in this order, the plain primary-thread queue (the calling thread becomes the primary
// thread; kept for the program's life), the lock watchdog (its thread starts at once) and the
// running-task list. Call once, from main().
void StartThreadTools();
// Waits for running background tasks (up to 300 sleeps of 100 ms, running primary-thread calls
// meanwhile), then frees the running-task list and stops the watchdog. Returns false when tasks are
// still running: they keep the list, and the program should end with std::quick_exit or _exit
// rather than destroy what they use.
bool StopThreadTools();

// ---- Reports of exceptions that end a thread's work ----

// Receives the message and the class name of an exception that escaped a background task or a
// watchdog round. The default writes both to stderr.
using TThreadExceptionSink = std::function<void(const QString& AMessage, const QString& AClassName)>;
// Replaces the sink (an empty one restores the default); returns the previous one. Thread safe.
TThreadExceptionSink SetThreadExceptionSink(TThreadExceptionSink ASink);
// Hands the exception being handled to the sink; call only inside a catch block. Never throws.
void ReportThreadException() noexcept;

// ---- Lock-protected values ----

// A lock-free boolean.
class TSafeBoolean {
 public:
  explicit TSafeBoolean(bool AValue = false) : FValue(AValue ? 1 : 0) {}
  bool Value() const { return FValue.load() > 0; }
  void SetValue(bool AValue) { FValue.store(AValue ? 1 : 0); }

 private:
  std::atomic<int32_t> FValue;
};

// The system's multi-reader/single-writer lock. Re-entrant: a thread may take the read lock again,
// and the thread holding the write lock may take the write or the read lock again (each Begin is
// matched by its End). A thread holding read locks may ask for the write lock: it gives its reads
// up while it waits (another writer may come first and change what it read) and holds them
// again after its EndWrite. Unbalanced Ends raise EAssertionFailed.
class TLoggingMREWSync {
 public:
  TLoggingMREWSync() = default;
  virtual ~TLoggingMREWSync() = default;
  TLoggingMREWSync(const TLoggingMREWSync&) = delete;
  TLoggingMREWSync& operator=(const TLoggingMREWSync&) = delete;

  void BeginRead();
  void EndRead();
  void BeginWrite();
  void EndWrite();

 private:
  bool IsWriter() const { return FWriter.load() == std::this_thread::get_id(); }

  QReadWriteLock FLock{QReadWriteLock::Recursive};
  std::atomic<std::thread::id> FWriter{};
  int FWriteDepth = 0;     // touched by the writer only
  int FReadsInWrite = 0;   // read locks the writer took inside its write lock
  int FPromotedReads = 0;  // read locks the writer held before, taken back at its EndWrite
};

// The system's critical section; re-entrant for the thread that holds it.
class TLoggingCriticalSection {
 public:
  TLoggingCriticalSection() = default;
  virtual ~TLoggingCriticalSection() = default;
  TLoggingCriticalSection(const TLoggingCriticalSection&) = delete;
  TLoggingCriticalSection& operator=(const TLoggingCriticalSection&) = delete;

  virtual void Acquire() { FLock.lock(); }
  virtual void Release() { FLock.unlock(); }
  void Enter() { Acquire(); }
  void Leave() { Release(); }
  // True when the section was free (or already the caller's) and is now taken.
  bool TryEnter() { return FLock.try_lock(); }

 private:
  std::recursive_mutex FLock;
};

// Holds a read or a write lock of a TLoggingMREWSync for a scope.
template <void (TLoggingMREWSync::*Begin)(), void (TLoggingMREWSync::*End)()>
class TLockGuard {
 public:
  explicit TLockGuard(TLoggingMREWSync& ASync) : FSync(ASync) { (FSync.*Begin)(); }
  ~TLockGuard() { (FSync.*End)(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

 private:
  TLoggingMREWSync& FSync;
};
using TReadLockGuard = TLockGuard<&TLoggingMREWSync::BeginRead, &TLoggingMREWSync::EndRead>;
using TWriteLockGuard = TLockGuard<&TLoggingMREWSync::BeginWrite, &TLoggingMREWSync::EndWrite>;

// A string behind a multi-reader/single-writer lock; reads return a copy.
class TSafeString {
 public:
  explicit TSafeString(QString AValue = QString()) : FValue(std::move(AValue)) {}
  QString Value() const;
  void SetValue(const QString& AValue);

 private:
  mutable TLoggingMREWSync FSync;
  QString FValue;
};

// ---- Events and critical sections behind interfaces ----

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

struct IEvent : virtual IInterface {
  // Waits until the event is set or ATimeout ms have passed (INFINITE: no time-out); a wait that an
  // auto-reset event ends resets it. wrAbandoned and wrError do not occur in this process.
  virtual TWaitResult WaitFor(uint32_t ATimeout) = 0;
  virtual void SetEvent() = 0;
  virtual void ResetEvent() = 0;
};

// An in-process event, manual-reset or auto-reset (one waiter is released per SetEvent).
class TIEvent : public TCountedInterfacedObject, public IEvent {
 public:
  TIEvent(bool AManualReset, bool AInitialState) : FManualReset(AManualReset), FSignaled(AInitialState) {}
  TWaitResult WaitFor(uint32_t ATimeout) override;
  void SetEvent() override;
  void ResetEvent() override;

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  const bool FManualReset;
  bool FSignaled;
};

struct ICriticalSection : virtual IInterface {
  virtual void Enter() = 0;
  virtual void Leave() = 0;
  // The id of the thread that created the section.
  virtual uint32_t GetInstanceThreadId() const = 0;
};

class TICriticalSection : public TCountedInterfacedObject, public ICriticalSection {
 public:
  TICriticalSection() : FInstanceThreadId(GetCurrentThreadId()) {}
  void Enter() override { FLock.Acquire(); }
  void Leave() override { FLock.Release(); }
  uint32_t GetInstanceThreadId() const override { return FInstanceThreadId; }

 private:
  TLoggingCriticalSection FLock;
  const uint32_t FInstanceThreadId;
};

// Hands out critical sections so that a thread only ever gets sections it created itself: it
// rotates over its own sections once the pool holds AMaxItems, and the pool grows past AMaxItems
// for a thread that owns none at or after the cursor. Thread safe.
class TRoutingCriticalSectionPool {
 public:
  // AMaxItems below 1 raises EAssertionFailed.
  explicit TRoutingCriticalSectionPool(int AMaxItems);
  std::shared_ptr<ICriticalSection> GetItemFromPool();
  int Count() const;

 private:
  mutable std::mutex FLock;
  std::vector<std::shared_ptr<ICriticalSection>> FItems;
  const int FMaxItems;
  int FNextItemIdToSelect = 0;
};

// ---- Calls run in the primary thread ----

// Runs calls in the primary thread (the GUI thread of the program). The program installs one that
// posts to the Qt event loop; the service and the tests use the plain queue below.
class IPrimaryThreadDispatcher {
 public:
  virtual ~IPrimaryThreadDispatcher() = default;
  // Runs ACall in the primary thread and returns when it has run; in the primary thread itself it
  // runs at once. An exception of ACall is raised again in the calling thread. A worker must not
  // call this while the primary thread waits for that worker.
  virtual void Synchronize(const std::function<void()>& ACall) = 0;
  // Primary thread only: runs the calls other threads hand over for AWaitMs ms.
  virtual void ProcessCalls(int AWaitMs) = 0;
  virtual bool IsPrimaryThread() const = 0;
};

// The plain queue: the thread that creates it is the primary thread, and it runs the queued calls
// in ProcessCalls. AWake, when given, runs in the handing thread once its call is queued, so a
// primary thread that waits on something else than this queue can be woken to run it.
class TQueuedPrimaryThreadDispatcher : public IPrimaryThreadDispatcher {
 public:
  explicit TQueuedPrimaryThreadDispatcher(std::function<void()> AWake = {})
      : FPrimaryThread(std::this_thread::get_id()), FWake(std::move(AWake)) {}
  void Synchronize(const std::function<void()>& ACall) override;
  void ProcessCalls(int AWaitMs) override;
  bool IsPrimaryThread() const override { return std::this_thread::get_id() == FPrimaryThread; }

 private:
  struct TQueuedCall {
    const std::function<void()>* Call;
    std::exception_ptr Error;
    bool Done = false;
  };

  const std::thread::id FPrimaryThread;
  const std::function<void()> FWake;
  std::mutex FLock;
  std::condition_variable FQueued;
  std::condition_variable FDone;
  std::deque<TQueuedCall*> FQueue;
};

// The dispatcher in use: the one installed last, else the plain queue of StartThreadTools (null
// before it). ADispatcher is not owned and must outlive its use; null restores the plain queue.
void SetPrimaryThreadDispatcher(IPrimaryThreadDispatcher* ADispatcher);
IPrimaryThreadDispatcher* PrimaryThreadDispatcher();

// ---- Hooks of blocking waits ----

// Called by the blocking waits of the thread that installed it (socket waits) at least every
// kWaitHookIntervalMs while they wait (libcurl's transfers about once a second); it may raise
// (EAbort) to end the wait. The GUI thread pumps its events through one while a run waits on a
// server; a worker whose window cancelled raises through one.
using TWaitHook = std::function<void()>;
constexpr int kWaitHookIntervalMs = 100;

// Installs a hook for the calling thread while it lives, then brings the previous one back.
class TThreadWaitHook {
 public:
  explicit TThreadWaitHook(TWaitHook AHook);
  ~TThreadWaitHook();
  TThreadWaitHook(const TThreadWaitHook&) = delete;
  TThreadWaitHook& operator=(const TThreadWaitHook&) = delete;
  // The calling thread's hook; empty when none is installed.
  static const TWaitHook& Current();

 private:
  TWaitHook FPrevious;
};

// ---- Background tasks ----

class TRunBackgroundTask;
class TRunningTasksManager;
// What a task runs; the argument is the task.
using TTaskEvent = std::function<void(TRunBackgroundTask* Sender)>;

// Runs one event on its own thread and frees itself when the event returns; the caller keeps no
// reference. The task is in the running-task list from before its thread starts to its end. An
// exception escaping the event goes to the thread exception sink. Raises EAssertionFailed outside
// StartThreadTools..StopThreadTools.
class TRunBackgroundTask {
 public:
  static void Create(TTaskEvent AEvent) { Create(nullptr, std::move(AEvent)); }
  // AKeepInterface is held until the task ends.
  static void Create(std::shared_ptr<IInterface> AKeepInterface, TTaskEvent AEvent) {
    Launch<TRunBackgroundTask>(std::move(AKeepInterface), std::move(AEvent));
  }
  virtual ~TRunBackgroundTask();

 protected:
  explicit TRunBackgroundTask(std::shared_ptr<IInterface> AKeepInterface)
      : FKeepInterface(std::move(AKeepInterface)) {}
  // Stores the event and enters the task in the running-task list.
  virtual void SetTaskEvent(TTaskEvent AEvent);
  virtual void Execute();

  template <class T>
  static void Launch(std::shared_ptr<IInterface> AKeepInterface, TTaskEvent AEvent) {
    std::unique_ptr<TRunBackgroundTask> task(new T(std::move(AKeepInterface)));
    task->SetTaskEvent(std::move(AEvent));
    Start(std::move(task));
  }

  TTaskEvent FEvent;

 private:
  static void Start(std::unique_ptr<TRunBackgroundTask> ATask);
  std::shared_ptr<IInterface> FKeepInterface;
  TRunningTasksManager* FManager = nullptr;  // the list the task is in; null when not listed
};

// A task whose event runs in the primary thread: its short-lived thread hands the event to the
// primary-thread dispatcher and waits until it has run. It is not in the running-task list.
class TRunPrimaryThreadTask : public TRunBackgroundTask {
 public:
  static void Create(TTaskEvent AEvent) { Create(nullptr, std::move(AEvent)); }
  static void Create(std::shared_ptr<IInterface> AKeepInterface, TTaskEvent AEvent) {
    Launch<TRunPrimaryThreadTask>(std::move(AKeepInterface), std::move(AEvent));
  }

 protected:
  friend class TRunBackgroundTask;
  using TRunBackgroundTask::TRunBackgroundTask;
  void SetTaskEvent(TTaskEvent AEvent) override;
  void Execute() override;
};

// The list of running background tasks (not owned). Free it only when no task is left.
class TRunningTasksManager {
 public:
  // How the exit wait spends one step; the default runs primary-thread calls for the time when
  // called in the primary thread, and sleeps otherwise.
  using TSleepProc = std::function<void(int AMs)>;
  explicit TRunningTasksManager(TSleepProc ASleep = {});

  void AddTask(TRunBackgroundTask* ATask);
  void RemoveTask(TRunBackgroundTask* ATask);
  int Count() const;
  // While tasks run: up to AMaxSleeps steps of ASleepMs. True when no task is left.
  bool WaitForBackgroundTasks(int AMaxSleeps = 300, int ASleepMs = 100);

 private:
  TSleepProc FSleep;
  mutable std::mutex FLock;
  std::vector<TRunBackgroundTask*> FTaskList;
};

// The process-wide running-task list; null outside StartThreadTools..StopThreadTools.
TRunningTasksManager* RunningTasksManager();

// ---- Status values with subscribers ----

// Named values; events subscribed under a name are set whenever a value of that name is set.
// Names compare exactly. Events are not owned: unsubscribe them before freeing them.
class TSafeStatusListCustom {
 public:
  using TOnErrorEvent = std::function<void(TSafeStatusListCustom* Sender)>;
  TSafeStatusListCustom() = default;
  // Calls OnError when subscriptions remain.
  virtual ~TSafeStatusListCustom();

  void SetOnError(TOnErrorEvent AOnError) { FOnError = std::move(AOnError); }
  // The same pair may be subscribed more than once; each is set on every change.
  void Subscribe(const QString& AStatusName, IEvent* AEvent);
  // Removes every subscription of the pair.
  void UnSubscribe(const QString& AStatusName, IEvent* AEvent);
  // Drops all values and subscriptions (the events themselves are left alone).
  void Clear();
  // The value, or an invalid QVariant when the name was never set.
  QVariant GetStatus(const QString& AStatusName) const;
  // Stores a copy of the value, then (outside the write lock) sets the events of that name.
  void SetStatus(const QString& AStatusName, const QVariant& AValue);
  void NotifySubscribers(const QString& AStatusName);

 protected:
  mutable TLoggingMREWSync FSync;

 private:
  TOnErrorEvent FOnError;
  QHash<QString, QVariant> FStatusList;
  std::vector<std::pair<QString, IEvent*>> FSubscribeList;
};

// ---- The lock watchdog ----

// One watched (lock, thread) pair: when the thread asked for and got the lock, with its call stack.
class TSectionWatchItem {
 public:
  TSectionWatchItem(const void* ASync, QString ASyncClassName, uint32_t AThreadId)
      : FSync(ASync), FSyncClassName(std::move(ASyncClassName)), FThreadId(AThreadId) {}
  const void* Sync() const { return FSync; }
  const QString& SyncClassName() const { return FSyncClassName; }
  uint32_t ThreadId() const { return FThreadId; }
  const QByteArray& CallStack() const { return FCallStack; }
  // Stores the calling thread's call stack (the two innermost frames skipped, depth 10).
  void FillCallStack();
  int IncReadCount() { return ++FReadCount; }
  int IncWriteCount() { return ++FWriteCount; }
  // True when both counts are now 0; a count below 0 raises EAssertionFailed.
  bool DecReadCount();
  bool DecWriteCount();

  // Tick counts; 0 means not set.
  uint32_t BeforeReadBeginTick = 0;
  uint32_t AfterReadBeginTick = 0;
  uint32_t BeforeWriteBeginTick = 0;
  uint32_t AfterWriteBeginTick = 0;

 private:
  const void* FSync;
  QString FSyncClassName;
  uint32_t FThreadId;
  QByteArray FCallStack;
  int FReadCount = 0;
  int FWriteCount = 0;
};

// Reports locks that a thread waited for, or held, too long: its thread wakes every 15 s and
// reports each hook older than max(time slept + 1 s, 30 s) through OnLogError (caption "Error").
// Locks report to it through the hooks; no lock of this system does.
class TCriticalSectionWatcher : public TObject {
 public:
  // Starts the thread. The clock and the wake interval can be replaced for tests.
  explicit TCriticalSectionWatcher(TTickSource ATickCount = GetTickCount, uint32_t AWakeIntervalMs = 15000);
  // Ends the thread within one wake-up and waits for it.
  ~TCriticalSectionWatcher() override;

  TOnMessageEvent OnLogError() const;
  void SetOnLogError(TOnMessageEvent AOnLogError);

  void BeforeReadBegin(const TLoggingMREWSync& ASync) { BeforeBegin(&ASync, typeid(ASync), true); }
  void AfterReadBegin(const TLoggingMREWSync& ASync) { AfterBegin(&ASync, true); }
  void AfterReadEnd(const TLoggingMREWSync& ASync) { AfterEnd(&ASync, true); }
  void BeforeWriteBegin(const TLoggingMREWSync& ASync) { BeforeBegin(&ASync, typeid(ASync), false); }
  void AfterWriteBegin(const TLoggingMREWSync& ASync) { AfterBegin(&ASync, false); }
  void AfterWriteEnd(const TLoggingMREWSync& ASync) { AfterEnd(&ASync, false); }
  void BeforeAcquireBegin(const TLoggingCriticalSection& ASection) {
    BeforeBegin(&ASection, typeid(ASection), false);
  }
  void AfterAcquireBegin(const TLoggingCriticalSection& ASection) { AfterBegin(&ASection, false); }
  void AfterReleaseEnd(const TLoggingCriticalSection& ASection) { AfterEnd(&ASection, false); }

  // One round of the thread: reports every tick older than AThreshold ms.
  void CheckSections(uint32_t AThreshold);
  // The threshold after a wait of AElapsedMs: AElapsedMs + 1000, at least 30000.
  static uint32_t FrozenThreshold(uint32_t AElapsedMs);
  int Count() const;

 private:
  TSectionWatchItem* FindItem(const void* ASync, uint32_t AThreadId);
  // ALockType names the watched lock's class in reports.
  void BeforeBegin(const void* ASync, const std::type_info& ALockType, bool ARead);
  void AfterBegin(const void* ASync, bool ARead);
  void AfterEnd(const void* ASync, bool ARead);
  void Execute();

  const TTickSource FTickCount;
  const uint32_t FWakeIntervalMs;
  mutable std::mutex FSync;
  TOnMessageEvent FOnLogError;
  std::vector<std::unique_ptr<TSectionWatchItem>> FSections;
  TIEvent FSignal{false, false};
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

// The process-wide watchdog; null outside StartThreadTools..StopThreadTools.
TCriticalSectionWatcher* CriticalSectionWatcher();
