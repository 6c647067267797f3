#pragma once
// The server of the common folder: a coordinator thread serves the coordinator channel that every
// client process shares, and one listener thread per client process serves that process's own
// channel. Through them clients run by any user read, write, test and delete files below the
// common folder (<common application data>/Tarnwell), which only the service may write, and
// register the names of installed programs.
//
// Every request path is mapped into the common folder and refused when it leads out of it; files
// are opened beneath the folder without following links out of it and written whole or not at
// all. Errors go to the system log.

#include <QHash>
#include <QString>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/CommonLogs.h"
#include "common/CommonUserFolderClient.h"
#include "common/NTTools.h"
#include "common/ThreadTools.h"
#include "common/UTF8Lists.h"

// Whether AText holds a control character (below U+0020, or U+007F): such names never reach a path,
// a log line or the registry of programs.
bool HoldsControlCharacters(const QString& AText);

// The common folder: the application data of all users followed by "Tarnwell", no trailing "/".
QString TarnwellCommonUsersFolder();

// APath (a request's "Param": relative, or absolute inside ARoot; "\" or "/" separators) as a full
// path inside ARoot: "." and ".." parts resolved by text, links not followed. Raises
// EInvalidArgument "Not Tarnwell Application Data path: %s" when the result is not below ARoot
// (compared exactly: the file system tells case apart) or the path holds control characters.
QString MapTarnwellCommonUsersPath(const QString& ARoot, const QString& APath);

// The files of the common folder. Paths are relative to the root; every open resolves beneath the
// root and refuses links leading out of it (EInvalidArgument "Not Tarnwell Application Data path:
// %s"). Other failures raise EOSError naming the file.
class TCommonUsersFiles {
 public:
  explicit TCommonUsersFiles(QString ARoot) : FRoot(std::move(ARoot)) {}
  const QString& Root() const { return FRoot; }
  // Creates the root (0755) when it is missing, and removes the temporary files of writes that a
  // crash broke off.
  void CreateRoot() const;
  // True for a regular file only.
  bool Exists(const QString& ARelative) const;
  // The file's bytes; empty when there is no such file.
  QByteArray Read(const QString& ARelative) const;
  // Replaces the file whole (a temporary sibling ".<name>.<random>.hallward-tmp", flushed, renamed
  // over it; mode 0644), creating the missing folders (0755). A failure leaves the old file.
  void Write(const QString& ARelative, const QByteArray& ABytes) const;
  // Deletes a regular file; nothing when there is none.
  void Delete(const QString& ARelative) const;

 private:
  QString FRoot;
};

class TCommonUserFolderServerCoordinator;

// The listener of one client process: serves the file requests of that process's channel.
class TCommonUserFolderServer {
 public:
  // Creates the channel's events; raises when the process APid does not exist.
  TCommonUserFolderServer(TCommonUserFolderServerCoordinator& ACoordinator, const QString& AClientName, int32_t APid);
  // Stops serving (the client reconnects before its next request), ends the thread and closes the
  // channel.
  ~TCommonUserFolderServer();
  TCommonUserFolderServer(const TCommonUserFolderServer&) = delete;
  TCommonUserFolderServer& operator=(const TCommonUserFolderServer&) = delete;

  void Start();
  void Pause();
  void Resume();
  // False once the client process has ended (a later process with the same id does not count).
  bool IsClientAlive() const;
  const QString& ClientName() const { return FClientName; }
  int32_t Pid() const { return FPid; }

 private:
  void Execute();
  void RunCommand(const QString& AMessage);

  TCommonUserFolderServerCoordinator& FCoordinator;
  const QString FClientName;
  const int32_t FPid;
  int FPidHandle = -1;  // a pidfd: readable once the process ended
  std::unique_ptr<TCommonUserFolderServerDefaultInstructionChannel> FChannel;
  std::unique_ptr<TIpcLocalEvent> FWakeEvent;
  std::atomic<bool> FPaused{true};
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

// The coordinator: serves the coordinator channel and owns the listeners, the stamps and the lock
// that guards them and the files. Created paused; Start serves.
class TCommonUserFolderServerCoordinator {
 public:
  // At most this many listeners; further channel requests are refused.
  static constexpr int kMaxListeners = 1024;

  TCommonUserFolderServerCoordinator();
  // Stops, then ends the thread.
  ~TCommonUserFolderServerCoordinator();
  TCommonUserFolderServerCoordinator(const TCommonUserFolderServerCoordinator&) = delete;
  TCommonUserFolderServerCoordinator& operator=(const TCommonUserFolderServerCoordinator&) = delete;

  // Called by the service's control thread.
  void Start();
  void Stop();
  void Pause();
  void Continue();

  // For the listeners.
  const TCommonUsersFiles& Files() const { return FFiles; }
  TLoggingMREWSync& Sync() { return FSync; }
  void LogError(const std::exception& E);
  // The stamp of a full path: the stored one, else 1 stored for an existing file, else 0.
  int64_t GetFileStamp(const QString& APath, const QString& ARelative);
  // Under the write lock: the stamp of APath raised by one (1 when none is stored).
  void IncFileStamp(const QString& APath);
  // Under the write lock.
  void ForgetFileStamp(const QString& APath);

  static QString ListenerKey(int64_t APid);
  int ListenerCount();

 private:
  using TListeners = std::map<QString, std::unique_ptr<TCommonUserFolderServer>>;
  void Execute();
  void ProcessInstruction();
  void RunCommand(const QString& AMessage);
  void CreateListener(int64_t APid, const QString& AClientName);
  void CloseListener(int64_t APid);
  void CloseDeadListeners();
  // Takes every listener out of the list under the write lock; they are freed by the caller after
  // the lock, as a listener's thread may be waiting for that lock.
  TListeners TakeListeners();
  QString RegistryFileName() const;
  void RegisterProgram(const QString& AProgramName);
  bool UnRegisterProgram(const QString& AProgramName);

  TCommonUsersFiles FFiles;
  std::unique_ptr<TCommonUserFolderCoordinatorInstructionChannel> FChannel;
  std::shared_ptr<TNTLog> FErrorLog;
  std::unique_ptr<TIpcLocalEvent> FWakeEvent;
  TListeners FListeners;  // guarded by FSync
  TLoggingMREWSync FSync;
  QHash<QString, int64_t> FStamps;  // guarded by FSync
  std::mutex FServeLock;  // one instruction, or one change of the serving state, at a time
  std::atomic<bool> FPaused{true};
  std::atomic<bool> FTerminated{false};
  bool FCreated = false;
  std::thread FThread;
};

// The process's coordinator, created (paused) on first use.
TCommonUserFolderServerCoordinator& CommonUserFolderServerCoordinator();
// Frees the process's coordinator (service shutdown).
void FreeCommonUserFolderServerCoordinator();
