/*
 * Runs the life cycle of an application kernel: it owns tasks and daemon threads, feeds four logs
 * and publishes one kernel process-wide. The expected order is Prepare, which builds the log sinks
 * from the options, then Start, which starts the listed tasks and then creates and starts the
 * registered daemon classes, then Stop, which ends them in reverse. Tasks keep a raw pointer to
 * their kernel and report their names to its status list, so the kernel has to outlive them. A
 * daemon is a task with its own thread, and leaving its work loop before being told to stop ends
 * the whole process.
 */
#include "common/AppCommonKernel.h"

#include <QFileInfo>

#include <cstdlib>

#include "common/Exceptions.h"
#include "common/LiteTools.h"
#include "common/NTTools.h"
#include "common/ProgramFolder.h"
#include "common/TextCompare.h"
#include "common/WideTools.h"

// ---- Debug mode ----

namespace {

// The static is built on the first call, so the command line is read once; after that only
// SetDebugMode changes the value.
TSafeBoolean& DebugModeFlag() {
  static TSafeBoolean flag(DebugModeFromCommandLine());
  return flag;
}

std::atomic<TAppCommonKernel*> gAppKernel{nullptr};

// AKernel becomes the process-wide kernel when there is none; the lock watchdog then reports to its
// error log.
void AdoptProcessKernel(TAppCommonKernel* AKernel) {
  // The exchange succeeds only while the slot is null, so a second kernel made alongside the first
  // changes neither the slot nor the watchdog.
  TAppCommonKernel* none = nullptr;
  if (!gAppKernel.compare_exchange_strong(none, AKernel)) return;
  // The callback holds a raw kernel pointer, which is why the kernel's destructor clears it before
  // giving up the slot.
  if (TCriticalSectionWatcher* watcher = CriticalSectionWatcher())
    watcher->SetOnLogError([AKernel](TObject*, const QString&, const QString& AMessage, const std::vector<int>&) {
      AKernel->ErrorLog().Write(AMessage);
    });
}

}  // namespace

// Without a -Mode parameter the default is an empty text, which does not match, so debug mode is
// off.
bool DebugModeFromCommandLine() {
  return ParamValueDef(QStringLiteral("-Mode"), QString()).compare(QStringLiteral("DEBUG"), Qt::CaseInsensitive) == 0;
}

bool DebugMode() { return DebugModeFlag().Value(); }

void SetDebugMode(bool Value) { DebugModeFlag().SetValue(Value); }

// ---- Tasks ----

TAppTask::TAppTask(TAppCommonKernel* AKernel, const QString& AName)
    : FId(NewGUIDText()), FKernel(AKernel), FName(AName) {
  // This runs after the members are set but before the first use of FKernel, so a null kernel
  // raises an error instead of being dereferenced.
  Check(AKernel != nullptr, QStringLiteral("Kernel not assigned to task"));
  if (TAppSafeStatusList* status = FKernel->StatusList()) status->AddTask(AName);
  FKernel->DebugLog().Write(QStringLiteral("Task name \"%s\" Id \"%s\" is registered in the Task List"), {AName, FId});
}

// Reads the kernel's status list, so a task must be destroyed while its kernel still exists.
TAppTask::~TAppTask() {
  if (TAppSafeStatusList* status = FKernel->StatusList()) status->RemoveTask(Name());
}

void TAppTask::SetName(const QString& AName) {
  // The status list finds entries by name, so the old name is taken out before FName is
  // overwritten.
  if (TAppSafeStatusList* status = FKernel->StatusList()) {
    status->RemoveTask(Name());
    status->AddTask(AName);
  }
  FName.SetValue(AName);
}

void TAppTask::Start() { FKernel->DebugLog().Write(QStringLiteral("Task \"%s\" is signaled to start"), {Name()}); }

void TAppTask::Stop() { FKernel->DebugLog().Write(QStringLiteral("Task \"%s\" is signaled to stop"), {Name()}); }

// ---- TTaskList ----

TTaskList::TTaskList() = default;

TTaskList::~TTaskList() { Clear(); }

// The returned key is a new GUID made for the list, distinct from the task's own Id(). After
// release() the list entry is what holds the task.
QString TTaskList::Add(std::unique_ptr<TAppTask> ATask) {
  TWriteLockGuard guard(FLock);
  const QString key = NewGUIDText();
  FList.AddObject(key, ATask.release());
  return key;
}

void TTaskList::Remove(const QString& ATaskId) {
  TWriteLockGuard guard(FLock);
  const int index = FList.IndexOf(ATaskId);
  if (index >= 0) FList.Delete(index);
}

void TTaskList::Remove(const TAppTask* AObject) {
  TWriteLockGuard guard(FLock);
  const int index = FList.IndexOfObject(AObject);
  if (index >= 0) FList.Delete(index);
}

void TTaskList::Clear() {
  TWriteLockGuard guard(FLock);
  for (int i = FList.Count() - 1; i >= 0; --i) FList.Delete(i);
}

// Compares list keys, not task names or TAppTask::Id(), and answers null when nothing matches.
TAppTask* TTaskList::FindItem(const QString& AId) {
  TReadLockGuard guard(FLock);
  for (int i = FList.Count() - 1; i >= 0; --i)
    if (FList.Strings(i) == AId) return static_cast<TAppTask*>(FList.Objects(i));
  return nullptr;
}

// Takes the write lock although it is a lookup, because a hit by name rewrites the item's key. The
// text is tried as a key first; only then are the task names compared, newest entry first.
TAppTask* TTaskList::FindItemByName(const QString& ATaskName) {
  TWriteLockGuard guard(FLock);
  const int keyed = FList.IndexOf(ATaskName);
  if (keyed >= 0) return static_cast<TAppTask*>(FList.Objects(keyed));
  for (int i = FList.Count() - 1; i >= 0; --i) {
    auto* task = static_cast<TAppTask*>(FList.Objects(i));
    if (task->Name() == ATaskName) {
      // Found by name once, found by key from now on.
      FList.PutString(i, ATaskName);
      return task;
    }
  }
  return nullptr;
}

// The throwing form of FindItem, for callers that treat a missing task as an error.
TAppTask* TTaskList::ItemById(const QString& AId) {
  TAppTask* task = FindItem(AId);
  if (task == nullptr) throw EListError(Format(QStringLiteral("TTaskList.ItemById: Task Id {%s} not found"), {AId}));
  return task;
}

TAppTask* TTaskList::ItemByName(const QString& ATaskName) {
  TAppTask* task = FindItemByName(ATaskName);
  if (task == nullptr)
    throw EListError(Format(QStringLiteral("TTaskList.ItemByName: Task name \"%s\" not found"), {ATaskName}));
  return task;
}

TAppTask* TTaskList::Items(int AIndex) {
  // The range check and the access share one lock, so the list cannot shrink between them. For 3
  // items, indexes 0 to 2 pass and 3 throws.
  TReadLockGuard guard(FLock);
  if (AIndex < 0 || AIndex >= FList.Count())
    throw EListError(Format(QStringLiteral("Task list have only %d items. Item index %d can not be reached"),
                            {FList.Count(), AIndex}));
  return static_cast<TAppTask*>(FList.Objects(AIndex));
}

int TTaskList::Count() {
  TReadLockGuard guard(FLock);
  return FList.Count();
}

// ---- Daemons ----

TDaemonThread::~TDaemonThread() {
  // The order matters: without the signal the join could wait forever, and a std::thread destroyed
  // while still joinable ends the program.
  Terminate();
  WaitFor();
}

void TDaemonThread::Resume() {
  // A thread that was started and not yet joined is still joinable, so a repeated call does not
  // start a second one.
  if (!FThread.joinable()) FThread = std::thread([this] { Execute(); });
}

void TDaemonThread::Terminate() {
  // The flag is set before the event, so a thread woken by the event already sees it.
  FTerminated = true;
  FAlert.SetEvent();
}

void TDaemonThread::WaitFor() {
  // The id comparison keeps a daemon that stops itself from joining its own thread, which could
  // never complete.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

// The thread's body. An exception from the owner's Execute is logged and then handled like an
// ordinary return: if no stop was requested, it is a daemon failure. After a requested stop, both
// count as a normal end.
void TDaemonThread::Execute() {
  try {
    Check(FOwner != nullptr, QStringLiteral("FOwner not assigned yet"));
    TAppCommonKernel* kernel = FOwner->Kernel();
    try {
      FOwner->Execute();
    } catch (...) {
      kernel->ErrorLog().Write(lsmException);
    }
    // Reached when the owner's Execute has ended. With FTerminated still false the daemon gave up
    // on its own, so the error is logged first and the process is halted after it.
    if (!FTerminated) {
      kernel->ErrorLog().Write(
          QStringLiteral("Thread id %d is attempted to exit the \"execute\" method before be stopped"),
          {int(GetCurrentThreadId())});
      kernel->HaltOnDaemonFailure();
    }
    while (!FTerminated) FAlert.WaitFor(10);
  } catch (...) {
    // An exception that left the thread function would call std::terminate, so the last ones are
    // caught and reported here.
    ReportThreadException();
  }
  FFinished = true;
}

TAppDaemon::TAppDaemon(TAppCommonKernel* AKernel, const QString& AName) : TAppTask(AKernel, AName) {}

TAppDaemon::~TAppDaemon() {
  if (Active()) Stop();
}

void TAppDaemon::Start() {
  Check(!Active(), QStringLiteral("Daemon already started"));
  FDaemonThread.Resume();
  Kernel()->DebugLog().Write(QStringLiteral("Daemon \"%s\" is signaled to start"), {Name()});
}

// Does nothing when the thread is not running. Otherwise it signals first and then blocks until
// the thread has ended, so the owner's Execute must notice the signal and return.
void TAppDaemon::Stop() {
  if (!FDaemonThread.Running()) return;
  FDaemonThread.Terminate();
  Kernel()->DebugLog().Write(QStringLiteral("Daemon \"%s\" is signaled to stop"), {Name()});
  FDaemonThread.WaitFor();
}

void TAppDaemon::SetActive(bool Value) {
  if (Value)
    Start();
  else
    Stop();
}

void TAppDaemon::Prepare() {
  Kernel()->DebugLog().Write(QStringLiteral("Daemon \"%s\" is preparing to start"), {Name()});
}

void TAppDaemonClassList::Add(const TAppDaemonClass& AClass) {
  std::lock_guard guard(FLock);
  FItems.push_back(AClass);
}

// Erases all entries whose name is exactly equal, as Add accepts the same name more than once.
void TAppDaemonClassList::Remove(const QString& AClassName) {
  std::lock_guard guard(FLock);
  std::erase_if(FItems, [&](const TAppDaemonClass& item) { return item.ClassName == AClassName; });
}

// Answers a copy, so callers can go through the classes and create daemons without holding the
// lock.
std::vector<TAppDaemonClass> TAppDaemonClassList::Items() const {
  std::lock_guard guard(FLock);
  return FItems;
}

// A function-local static is built on first use, so classes can be registered during static
// initialisation whatever the order of the source files.
TAppDaemonClassList& AutoStartDaemonClasses() {
  static TAppDaemonClassList list;
  return list;
}

TAppDaemonClassList& DynamicDaemonClasses() {
  static TAppDaemonClassList list;
  return list;
}

// ---- Status list ----

void TAppSafeStatusList::AddTask(const QString& ATaskName) {
  // One write lock covers reading, changing and storing the text; otherwise two tasks registering
  // at once could lose one of the names.
  TWriteLockGuard guard(FSync);
  TUTF8StringList names;
  names.SetCommaText(GetStatus(QStringLiteral("TaskList")).toString());
  names.Add(ATaskName);
  SetStatus(QStringLiteral("TaskList"), names.CommaText());
}

void TAppSafeStatusList::RemoveTask(const QString& ATaskName) {
  TWriteLockGuard guard(FSync);
  TUTF8StringList names;
  names.SetCommaText(GetStatus(QStringLiteral("TaskList")).toString());
  // Only one matching entry is deleted, so when two tasks share a name the other's entry stays.
  const int index = names.IndexOf(ATaskName);
  if (index < 0) return;
  names.Delete(index);
  SetStatus(QStringLiteral("TaskList"), names.CommaText());
}

// ---- Logs ----

namespace {

// Ties a log's name in the options to its event type; Clear and LoadFrom both go through this
// table.
struct TLogSetting {
  const char* Name;
  TLogEventType Type;
};
constexpr TLogSetting LogSettings[] = {
    {"MainLog", letMain}, {"ErrorLog", letError}, {"TraceLog", letTrace}, {"DebugLog", letDebug}};

IWriteLogPtr CompositeOrNull(bool AComposite) {
  if (AComposite) return std::make_shared<TCompositeLog>();
  return std::make_shared<TNullLog>();
}

}  // namespace

// Debug mode is read here, at construction. LoadFrom does not replace the log objects, so a
// SetDebugMode call has to come earlier to decide what kind the trace and debug logs are.
TAppLogsHank::TAppLogsHank()
    : FMainLog(std::make_shared<TCompositeLog>()),
      FErrorLog(std::make_shared<TCompositeLog>()),
      FTraceLog(CompositeOrNull(DebugMode())),
      FDebugLog(CompositeOrNull(DebugMode())) {}

const IWriteLogPtr& TAppLogsHank::Log(TLogEventType AType) const {
  switch (AType) {
    case letMain:
      return FMainLog;
    case letError:
      return FErrorLog;
    case letTrace:
      return FTraceLog;
    case letDebug:
      return FDebugLog;
    default:
      // Nothing is returned after this call, so RaiseAssertion must not come back.
      RaiseAssertion(Format(QStringLiteral("Unrecognized log event type (id: %d)"), {int(AType)}), __FILE__, __LINE__);
  }
}

void TAppLogsHank::Clear() {
  for (const TLogSetting& setting : LogSettings)
    if (auto composite = Supports<ICompositeLog>(Log(setting.Type))) composite->GetLogList().Clear();
}

void TAppLogsHank::LoadFrom(ICommonOptions& AOptions, const ICommonOptionsPtr& AGUIOptions) {
  // Emptying the sinks first keeps a second load from writing each message twice.
  Clear();
  const QString prePath = PrePath();
  for (const TLogSetting& setting : LogSettings) {
    auto composite = Supports<ICompositeLog>(Log(setting.Type));
    // Only a composite log can take sinks, so any other kind is skipped and its settings are not
    // read.
    if (composite == nullptr) continue;
    const QString name = QString::fromLatin1(setting.Name);
    const auto key = [&](const char* ASetting) {
      // For the main log's file switch this joins the prefix with its delimiter, "MainLog" with a
      // delimiter, and "File".
      return Format(QStringLiteral("%s%s%s"), {ICommonOptions::IncludeTrailingDelimiter(prePath),
                                                name + ICommonOptions::Delimiter(), QString::fromLatin1(ASetting)});
    };
    TLogList& sinks = composite->GetLogList();
    // The three switches are independent and default to false: a log may get up to three sinks,
    // and with no settings it gets none.
    if (AOptions.GetAsBooleanDef(key("Application"), false)) {
      auto log = std::make_shared<TNTLog>();
      log->SetLogEventType(setting.Type);
      sinks.Add(log);
    }
    if (AOptions.GetAsBooleanDef(key("File"), false)) {
      auto log = std::make_shared<TFileLog>(AOptions.GetAsStringDef(key("FilePath"), QString()));
      log->SetLogEventType(setting.Type);
      sinks.Add(log);
    }
    if (AOptions.GetAsBooleanDef(key("GUI"), false)) {
      auto log = std::make_shared<TGUILog>(Format(QStringLiteral("Log: \"%s\""), {name}));
      log->SetLogEventType(setting.Type);
      // The GUI options may be null; the log is then added without stored control settings.
      if (AGUIOptions != nullptr) log->AttachControlSettings(AGUIOptions);
      sinks.Add(log);
    }
  }
}

// ---- The kernel ----

TAppCommonKernel::TAppCommonKernel()
    : FApplicationName(QFileInfo(ProgramFileName()).completeBaseName()), FInstanceCode(NewGUIDText()) {
  // Runs in the base constructor, so the kernel can be visible to other code before a derived
  // constructor has assigned its options and status list.
  AdoptProcessKernel(this);
}

TAppCommonKernel::~TAppCommonKernel() {
  // An exception escaping a destructor would end the program, so a failed stop or save is only
  // logged.
  try {
    if (Active()) Stop();
    if (FGUIOptions != nullptr && FGUIOptions->IsModified()) FGUIOptions->Save();
  } catch (...) {
    ErrorLog().Write(lsmException);
  }
  // Covers tasks that Stop did not remove, such as those of a kernel that never became active. It
  // is done here because the task destructors still use this kernel.
  FTaskList.Clear();
  // A kernel that was never adopted must leave the slot and the watchdog callback of the adopted
  // one alone.
  if (AppKernel() == this) {
    if (TCriticalSectionWatcher* watcher = CriticalSectionWatcher()) watcher->SetOnLogError({});
    gAppKernel.store(nullptr);
  }
}

TAppCommonKernel* AppKernel() { return gAppKernel.load(); }

void TAppCommonKernel::CheckDescendant() {
  ORV_ASSERT_MSG(FOptions != nullptr, QStringLiteral("FOptions must be assigned in descedants of TAppCommonKernel"));
  ORV_ASSERT_MSG(FGUIOptions != nullptr,
                 QStringLiteral("FGUIOptions must be assigned in descedants of TAppCommonKernel"));
  ORV_ASSERT_MSG(FStatusList != nullptr,
                 QStringLiteral("FStatusList must be assigned in descedants of TAppCommonKernel"));
}

// Errors are logged, not thrown, so callers learn the outcome from Prepared().
void TAppCommonKernel::Prepare() {
  try {
    Check(!Prepared(), QStringLiteral("Application Kernel object already prepared"));
    Check(FOptions != nullptr, QStringLiteral("Options not assigned yet"));
    // Loading the logs before CheckDescendant means that a failed assertion there already reaches
    // the configured error sinks.
    FLogsHank.LoadFrom(*FOptions, FGUIOptions);
    CheckDescendant();
    FPrepared.SetValue(true);
  } catch (...) {
    ErrorLog().Write(lsmException);
  }
}

// Exceptions end up in the error log, not with the caller. FActive is set only after the tasks and
// daemons have started without an exception.
void TAppCommonKernel::Start() {
  const QString program = ProgramFileName();
  MainLog().Write(QStringLiteral("***** %s is starting *****"), {program});
  try {
    Check(!Active(), QStringLiteral("Application Kernel object already started"));
    StartTasksAndDaemons();
    FActive.SetValue(true);
  } catch (...) {
    ErrorLog().Write(lsmException);
  }
  MainLog().Write(QStringLiteral("***** %s started *****"), {program});
}

void TAppCommonKernel::StartTasksAndDaemons() {
  // Tasks go first because StartDaemons adds its daemons to the same list; in the other order
  // StartTasks would start them again and fail with "Daemon already started".
  StartTasks();
  StartDaemons();
}

void TAppCommonKernel::StartTasks() {
  MainLog().Write(QStringLiteral("Starting Tasks"));
  // Count is read again on each pass, so a task that another task's Start appends is started too.
  // One failing task is logged and does not hold up the rest.
  for (int i = 0; i < FTaskList.Count(); ++i) {
    TAppTask* task = FTaskList.Items(i);
    try {
      DebugLog().Write(QStringLiteral("Starting task name \"%s\""), {task->Name()});
      task->Start();
      DebugLog().Write(QStringLiteral("Task name \"%s\" Id %s is started"), {task->Name(), task->Id()});
    } catch (...) {
      ErrorLog().Write(lsmException);
    }
  }
  MainLog().Write(QStringLiteral("Tasks started"));
}

void TAppCommonKernel::StartDaemons() {
  MainLog().Write(QStringLiteral("Starting Daemons"));
  // These pointers do not own the daemons; CreateDynamicDaemon has put them in the task list. Two
  // passes are made so that no auto-start daemon runs until all of them are prepared.
  std::vector<TAppDaemon*> daemons;
  for (const TAppDaemonClass& daemonClass : AutoStartDaemonClasses().Items()) {
    try {
      DebugLog().Write(QStringLiteral("Starting daemon class name \"%s\""), {daemonClass.ClassName});
      TAppDaemon* daemon = CreateDynamicDaemon(daemonClass);
      daemon->Prepare();
      DebugLog().Write(QStringLiteral("Daemon name \"%s\" Id %s is prepared"), {daemon->Name(), daemon->Id()});
      daemons.push_back(daemon);
    } catch (...) {
      ErrorLog().Write(lsmException);
      // Unlike a failing task, a failing daemon aborts the start. The cause is logged here, and
      // Start then logs this second exception, which names the class.
      throw Exception(Format(QStringLiteral("Failed to prepare Daemon \"%s\""), {daemonClass.ClassName}));
    }
  }
  for (TAppDaemon* daemon : daemons) {
    try {
      daemon->Start();
      DebugLog().Write(QStringLiteral("Daemon name \"%s\" Id %s is started"), {daemon->Name(), daemon->Id()});
    } catch (...) {
      ErrorLog().Write(lsmException);
      throw Exception(
          Format(QStringLiteral("Failed to start Daemon name \"%s\" Id %s"), {daemon->Name(), daemon->Id()}));
    }
  }
  MainLog().Write(QStringLiteral("Daemons started"));
}

void TAppCommonKernel::Stop() {
  Check(Active(), QStringLiteral("Application Kernel object already stopped"));
  const QString program = ProgramFileName();
  MainLog().Write(QStringLiteral("***** %s is stopping *****"), {program});
  FStopping.SetValue(true);
  try {
    StopTasks();
  } catch (...) {
    // FActive stays true when a task fails to stop, so Stop can be called again.
    FStopping.SetValue(false);
    throw;
  }
  FStopping.SetValue(false);
  FActive.SetValue(false);
  // Clearing this lets Prepare run again, which otherwise refuses a prepared kernel.
  FPrepared.SetValue(false);
  MainLog().Write(QStringLiteral("***** %s stopped *****"), {program});
}

void TAppCommonKernel::StopTasks() {
  MainLog().Write(QStringLiteral("Stopping tasks"));
  // Goes from the last added to the first, so daemons created by StartDaemons stop before the
  // tasks that were there earlier. An exception leaves the loop with the list uncleared.
  for (int i = FTaskList.Count() - 1; i >= 0; --i) {
    TAppTask* task = FTaskList.Items(i);
    DebugLog().Write(QStringLiteral("Stopping %s"), {task->Name()});
    task->Stop();
    DebugLog().Write(QStringLiteral("%s is stopped"), {task->Name()});
  }
  FTaskList.Clear();
  MainLog().Write(QStringLiteral("Tasks are stopped"));
}

void TAppCommonKernel::Restart(std::shared_ptr<TAppCommonKernel>& AKernel) {
  ORV_ASSERT(AKernel != nullptr);
  if (AKernel->Active()) AKernel->Stop();
  // The successor is made from the old kernel, so this has to come before the reset. If the caller
  // held the last reference, the reset destroys the old kernel and so frees the process-wide slot
  // for the adoption below.
  std::shared_ptr<TAppCommonKernel> next = AKernel->CreateSameKind();
  AKernel.reset();
  ORV_ASSERT_MSG(next != nullptr, QStringLiteral("Failed to create the Application Kernel object"));
  // The new kernel was made while the old one was still the process-wide one.
  AdoptProcessKernel(next.get());
  next->Prepare();
  next->Start();
  // The caller's pointer stays null until here, while the new kernel prepares and starts. As both
  // steps only log their errors, the new kernel still has to be checked with Active().
  AKernel = std::move(next);
}

// Takes ownership but does not start the task; one added after StartTasks has finished must be
// started by the caller.
void TAppCommonKernel::AddTask(std::unique_ptr<TAppTask> ATask) {
  Check(ATask != nullptr, QStringLiteral("Can't register NIL task"));
  FTaskList.Add(std::move(ATask));
}

// Creates and registers a daemon but neither prepares nor starts it. The plain pointer is taken
// before the move and is usable as long as the task list keeps the daemon. A null from Create is
// rejected by AddTask.
TAppDaemon* TAppCommonKernel::CreateDynamicDaemon(const TAppDaemonClass& ADaemonClass) {
  std::unique_ptr<TAppDaemon> daemon = ADaemonClass.Create(this);
  TAppDaemon* result = daemon.get();
  AddTask(std::move(daemon));
  return result;
}

TAppDaemon* TAppCommonKernel::CreateDynamicDaemon(const QString& ADaemonClassName) {
  const std::vector<TAppDaemonClass> classes = DynamicDaemonClasses().Items();
  // Searching backwards lets the latest registration win when a name was registered twice.
  for (auto it = classes.rbegin(); it != classes.rend(); ++it)
    if (SameTextOrdinal(it->ClassName, ADaemonClassName)) return CreateDynamicDaemon(*it);
  throw ECheckError(Format(QStringLiteral("Daemon class name \"%s\" is unknown"), {ADaemonClassName}));
}

// Tells the tasks that implement IAppTaskNotify, newest first. AParam is destroyed on return, so a
// task must not keep the pointer it is handed.
void TAppCommonKernel::NotifyTasks(TANTCause ACause, int ASign, std::unique_ptr<TObject> AParam, QVariant& AOut) {
  // Held for the whole loop so that indexes stay valid. Count and Items take the same read lock
  // again, so it has to allow nested reads on one thread.
  TReadLockGuard guard(FTaskList.Lock());
  for (int i = FTaskList.Count() - 1; i >= 0; --i)
    if (auto* notify = Supports<IAppTaskNotify>(static_cast<TObject*>(FTaskList.Items(i))))
      notify->Notify(ACause, ASign, AOut, AParam.get());
}

// Called from the failing daemon's own thread. _Exit skips destructors and exit handlers, so no
// teardown tries to join that thread. The exit goes through the primary thread when a dispatcher
// exists and the caller is on another thread.
void TAppCommonKernel::HaltOnDaemonFailure() {
  IPrimaryThreadDispatcher* dispatcher = PrimaryThreadDispatcher();
  if (dispatcher != nullptr && !dispatcher->IsPrimaryThread())
    dispatcher->Synchronize([] { std::_Exit(1); });
  std::_Exit(1);
}
