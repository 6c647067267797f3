#pragma once
// A frame for programs made of named tasks and daemon threads, with four configured logs (main,
// error, trace and debug) and a debug-mode flag. A descendant of TAppCommonKernel supplies the
// options stores and the status list; Prepare loads the logs, Start starts the tasks and the
// registered daemons, Stop stops and frees the tasks. No program of this system makes a kernel
// yet; the debug-mode flag is read from the command line ("-Mode DEBUG").

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/CommonLogs.h"
#include "common/OptionsTools.h"
#include "common/ThreadTools.h"
#include "common/UTF8Lists.h"

// ---- Debug mode ----

// Whether the program runs in debug mode: read once, at first use, from the command line
// parameter "-Mode" ("DEBUG" in any case gives true; any other value, or none, false).
bool DebugMode();
void SetDebugMode(bool Value);
// The flag as the command line gives it now.
bool DebugModeFromCommandLine();

// ---- Notifications ----

enum TANTCause {
  antStart,
  antStop,
  antCreate,
  antDestroy,
  antPost,
  antRead,
  antPostStatus,
  antClient,
  antRegister,
  antUnRegister,
  antTaskReady,
  antConnectionLock,
  antConnectionUnLock
};

class TAppCommonKernel;

// A task that wants the kernel's notifications.
struct IAppTaskNotify : virtual IInterface {
  virtual void Notify(TANTCause ACause, int ASign, QVariant& AOut, TObject* AParam) = 0;
};

// The options store a kernel reads its settings from.
using IAppCommonOptions = ICommonOptions;
using IAppCommonOptionsPtr = std::shared_ptr<IAppCommonOptions>;

// ---- Tasks ----

// A named part of the program, owned by the kernel's task list. Its name is listed in the status
// "TaskList" of the kernel's status list while it lives.
class TAppTask : public TObject {
 public:
  // A null kernel raises ECheckError "Kernel not assigned to task".
  TAppTask(TAppCommonKernel* AKernel, const QString& AName);
  ~TAppTask() override;

  const QString& Id() const { return FId; }
  QString Name() const { return FName.Value(); }
  TAppCommonKernel* Kernel() const { return FKernel; }
  virtual void SetName(const QString& AName);
  virtual void Start();
  virtual void Stop();

 private:
  const QString FId;
  TAppCommonKernel* const FKernel;
  TSafeString FName;
};

// The tasks of a kernel, each under a key (at first a new GUID text); the list owns them.
class TTaskList {
 public:
  TTaskList();
  ~TTaskList();
  // Takes ATask under a new GUID key; returns the key.
  QString Add(std::unique_ptr<TAppTask> ATask);
  // Remove frees the task; nothing when there is none.
  void Remove(const QString& ATaskId);
  void Remove(const TAppTask* AObject);
  // Frees the tasks, the last first.
  void Clear();
  // The task under the key, searched from the last item; null when none.
  TAppTask* FindItem(const QString& AId);
  // By key first; otherwise the last task of that name, which is then keyed by its name.
  TAppTask* FindItemByName(const QString& ATaskName);
  // The same, raising EListError "TTaskList.ItemById: Task Id {%s} not found" /
  // "TTaskList.ItemByName: Task name "%s" not found".
  TAppTask* ItemById(const QString& AId);
  TAppTask* ItemByName(const QString& ATaskName);
  // EListError "Task list have only %d items. Item index %d can not be reached" outside the list.
  TAppTask* Items(int AIndex);
  int Count();
  TLoggingMREWSync& Lock() { return FLock; }

 private:
  TUTF8RTHashedStringList FList{true};
  TLoggingMREWSync FLock;
};

class TAppDaemon;

// The thread of a daemon: runs the daemon's work and then waits, in steps of 10 ms on its alert,
// until it is told to stop.
class TDaemonThread {
 public:
  explicit TDaemonThread(TAppDaemon* AOwner) : FOwner(AOwner) {}
  ~TDaemonThread();
  // Starts the thread (it is made suspended).
  void Resume();
  // Asks the thread to stop and wakes it.
  void Terminate();
  void WaitFor();
  bool Running() const { return FThread.joinable() && !FFinished; }
  bool Terminated() const { return FTerminated; }
  IEvent& Alert() { return FAlert; }

 private:
  void Execute();

  TAppDaemon* const FOwner;
  TIEvent FAlert{false, false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};

// A task with a thread of its own that runs Execute.
class TAppDaemon : public TAppTask {
 public:
  TAppDaemon(TAppCommonKernel* AKernel, const QString& AName);
  // Stops an active daemon.
  ~TAppDaemon() override;
  // ECheckError "Daemon already started" when active; starts the thread.
  void Start() override;
  // When running: tells the thread to stop, wakes it and waits for its end.
  void Stop() override;
  virtual void Prepare();
  // The thread runs and has not been told to stop.
  bool Active() const { return FDaemonThread.Running() && !FDaemonThread.Terminated(); }
  void SetActive(bool Value);
  bool Terminated() const { return FDaemonThread.Terminated(); }
  IEvent& Alert() { return FDaemonThread.Alert(); }

 protected:
  friend class TDaemonThread;
  // The daemon's work, in its thread. It should return only once Terminated is set.
  virtual void Execute() = 0;

 private:
  TDaemonThread FDaemonThread{this};
};

// A daemon class the kernel can make: its name and how to make one.
struct TAppDaemonClass {
  QString ClassName;
  std::function<std::unique_ptr<TAppDaemon>(TAppCommonKernel* AKernel)> Create;
};
// The classes Start makes and starts, in order, and the classes CreateDynamicDaemon finds by name.
// Thread safe.
class TAppDaemonClassList {
 public:
  void Add(const TAppDaemonClass& AClass);
  void Remove(const QString& AClassName);
  std::vector<TAppDaemonClass> Items() const;

 private:
  mutable std::mutex FLock;
  std::vector<TAppDaemonClass> FItems;
};
TAppDaemonClassList& AutoStartDaemonClasses();
TAppDaemonClassList& DynamicDaemonClasses();

// ---- Status list and logs ----

// Status values of the kernel; "TaskList" holds the names of the living tasks as comma text.
class TAppSafeStatusList : public TSafeStatusListCustom {
 public:
  void AddTask(const QString& ATaskName);
  // Removes the first occurrence; nothing when the name is not listed.
  void RemoveTask(const QString& ATaskName);
};

// The kernel's four logs. Main and error logs are composite logs; trace and debug logs are
// composite logs in debug mode and null logs otherwise.
class TAppLogsHank {
 public:
  TAppLogsHank();
  // Fills the composite logs from the settings PrePath/<log name>/<setting> ("Logs/MainLog/File")
  // of the logs "MainLog", "ErrorLog", "TraceLog" and "DebugLog": "Application" adds a system log
  // sink, "File" a file sink on "FilePath", "GUI" a log window captioned "Log: "%s"" whose layout
  // is kept in AGUIOptions. Every setting is false when missing.
  void LoadFrom(ICommonOptions& AOptions, const ICommonOptionsPtr& AGUIOptions);
  // Empties the sink lists of the composite logs.
  void Clear();
  // The log of an event type; EAssertionFailed "Unrecognized log event type (id: %d)" for another.
  const IWriteLogPtr& Log(TLogEventType AType) const;
  const IWriteLogPtr& MainLog() const { return FMainLog; }
  const IWriteLogPtr& ErrorLog() const { return FErrorLog; }
  const IWriteLogPtr& TraceLog() const { return FTraceLog; }
  const IWriteLogPtr& DebugLog() const { return FDebugLog; }
  QString PrePath() const { return FPrePath.Value(); }
  void SetPrePath(const QString& Value) { FPrePath.SetValue(Value); }

 private:
  IWriteLogPtr FMainLog, FErrorLog, FTraceLog, FDebugLog;
  TSafeString FPrePath{QStringLiteral("Logs")};
};

// ---- The kernel ----

class TAppCommonKernel : public TCountedInterfacedObject {
 public:
  // The first kernel made becomes the process-wide one. Watchdog reports go to the error log.
  TAppCommonKernel();
  // Stops an active kernel and saves modified GUI options (failures go to the error log).
  ~TAppCommonKernel() override;

  // Loads the logs and checks what the descendant supplies. Never raises: a failure (already
  // prepared, "Options not assigned yet", a failed check) goes to the error log.
  virtual void Prepare();
  // Starts the tasks, then the registered daemons; failures go to the error log.
  virtual void Start();
  // Stops the tasks from the last to the first and frees them.
  virtual void Stop();
  // Stops AKernel, frees it and puts a new kernel of the same class, prepared and started, in its
  // place.
  static void Restart(std::shared_ptr<TAppCommonKernel>& AKernel);

  // ECheckError "Can't register NIL task" for null.
  void AddTask(std::unique_ptr<TAppTask> ATask);
  TAppDaemon* CreateDynamicDaemon(const TAppDaemonClass& ADaemonClass);
  // The last class of that name (ignoring case) in DynamicDaemonClasses; ECheckError
  // "Daemon class name "%s" is unknown" when none.
  TAppDaemon* CreateDynamicDaemon(const QString& ADaemonClassName);
  // Calls every task with IAppTaskNotify, the last first, under the task list's read lock; the
  // kernel frees AParam afterwards.
  void NotifyTasks(TANTCause ACause, int ASign, std::unique_ptr<TObject> AParam, QVariant& AOut);

  bool Active() const { return FActive.Value(); }
  bool Prepared() const { return FPrepared.Value(); }
  bool Stopping() const { return FStopping.Value(); }
  QString ApplicationName() const { return FApplicationName.Value(); }
  const QString& InstanceCode() const { return FInstanceCode; }
  TTaskList& TaskList() { return FTaskList; }
  TAppLogsHank& LogsHank() { return FLogsHank; }
  TAppSafeStatusList* StatusList() const { return FStatusList.get(); }
  const IAppCommonOptionsPtr& Options() const { return FOptions; }
  const ICommonOptionsPtr& GUIOptions() const { return FGUIOptions; }
  IWriteLog& MainLog() const { return *FLogsHank.MainLog(); }
  IWriteLog& ErrorLog() const { return *FLogsHank.ErrorLog(); }
  IWriteLog& DebugLog() const { return *FLogsHank.DebugLog(); }

  // What a daemon thread calls when its work returned before it was told to stop: by default the
  // process ends with exit code 1, from the primary thread.
  virtual void HaltOnDaemonFailure();

 protected:
  // The assertions that the descendant set the options stores and the status list.
  virtual void CheckDescendant();
  virtual void StartTasksAndDaemons();
  virtual void StopTasks();
  virtual void StartTasks();
  virtual void StartDaemons();
  // A new kernel of the same class, for Restart.
  virtual std::shared_ptr<TAppCommonKernel> CreateSameKind() const = 0;

  IAppCommonOptionsPtr FOptions;
  ICommonOptionsPtr FGUIOptions;
  std::unique_ptr<TAppSafeStatusList> FStatusList;

 private:
  TSafeBoolean FActive, FPrepared, FStopping;
  // The logs outlive the tasks, which write to them until they are freed.
  TAppLogsHank FLogsHank;
  TTaskList FTaskList;
  TSafeString FApplicationName;
  const QString FInstanceCode;
};

// The process-wide kernel (the first one made, while it lives); null when there is none.
TAppCommonKernel* AppKernel();
