#pragma once
// The server of the common folder: a coordinator thread accepts the connections of client processes
// at the service's socket, and one listener thread per connection serves that process's requests.
// Through them clients run by any user read, write, test and delete files below the common folder
// (<common application data>/Tarnwell), which only the service may write, and register the names
// of installed programs. Limits per user: connections, request size and the bytes stored.
//
// Every request path is mapped into the common folder and refused when it leads out of it; files
// are opened beneath the folder without following links out of it and written whole or not at
// all. Errors go to the system log.

#include <sys/types.h>

#include <QHash>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/CommonLogs.h"
#include "common/CommonUserFolderClient.h"
#include "common/Format.h"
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
class TLocalSocket;

// The listener of one client connection: serves the requests of that process, one at a time, each
// answered by one reply frame. The connection's peer (user and process) comes from the kernel.
class TCommonUserFolderServer {
 public:
  // Takes the accepted connection; serves it on a thread of its own from Start on.
  TCommonUserFolderServer(TCommonUserFolderServerCoordinator& ACoordinator, std::unique_ptr<TLocalSocket> ASocket);
  // Ends the connection (the client reconnects before its next request) and the thread.
  ~TCommonUserFolderServer();
  TCommonUserFolderServer(const TCommonUserFolderServer&) = delete;
  TCommonUserFolderServer& operator=(const TCommonUserFolderServer&) = delete;

  // Starts the thread, serving at once unless APaused.
  void Start(bool APaused);
  void Pause();
  void Resume();
  // The connection has ended: the coordinator frees the listener.
  bool Finished() const { return FFinished.load(); }
  uid_t Uid() const;
  int32_t Pid() const;

 private:
  void Execute();
  // Reads and serves one request; false when the connection ends.
  bool ServeRequest();
  // The reply to one request; raises what went wrong, which the client gets as the reply.
  QString RunCommand(const QString& AMessage);
  void Wake();

  TCommonUserFolderServerCoordinator& FCoordinator;
  std::unique_ptr<TLocalSocket> FSocket;
  QString FClientName;  // the listener thread's only, as the next two
  bool FChannelOpen = false;
  bool FEndExplained = false;  // the connection ends for a reason logged or asked for: no crash
  int FWakeHandle = -1;  // an eventfd: pause, resume, end
  std::atomic<bool> FPaused{true};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};

// The coordinator: listens at the service's socket, makes a listener for each connection, and owns
// the listeners, the stamps and the lock that guards them and the files. Created paused; Start
// serves.
class TCommonUserFolderServerCoordinator {
 public:
  // At most this many connections, and this many of one user; further ones get an error reply and
  // are closed.
  static constexpr int kMaxListeners = 1024;
  static constexpr int kMaxListenersPerUser = 16;
  // What one user may store in the common folder, in bytes of the files written on its requests:
  // $ORV_COMMON_QUOTA_BYTES when set (tests), else this.
  static constexpr int64_t kDefaultUserQuotaBytes = 64 * 1024 * 1024;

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
  void Log(const QString& AFormat, std::initializer_list<FormatArg> AArgs);
  // The stamp of a full path: the stored one, else 1 stored for an existing file, else 0.
  int64_t GetFileStamp(const QString& APath, const QString& ARelative);
  // Writes the file for the user AUid, within what that user may store (else EUserMessage and
  // nothing written); AIncStamp raises the file's stamp by one.
  void WriteFile(uid_t AUid, const QString& APath, const QString& ARelative, const QByteArray& ABytes, bool AIncStamp);
  // Deletes the file; AIncStamp forgets its stamp.
  void DeleteFile(const QString& APath, const QString& ARelative, bool AIncStamp);
  void RegisterProgram(const QString& AProgramName);
  // True when no program remains registered.
  bool UnRegisterProgram(const QString& AProgramName);
  // A listener's connection ended: wakes the coordinator to free it.
  void ListenerFinished();

  int ListenerCount();

 private:
  using TListeners = std::vector<std::unique_ptr<TCommonUserFolderServer>>;
  void Execute();
  void Admit(std::unique_ptr<TLocalSocket> ASocket);
  void FreeFinishedListeners();
  // Takes every listener out of the list under the write lock; they are freed by the caller after
  // the lock, as a listener's thread may be waiting for that lock.
  TListeners TakeListeners();
  void CloseSocket();
  QString RegistryFileName() const;
  // The bytes each user stores: read from the service's folder at Start, written after each change
  // (under the write lock).
  void LoadUsage();
  void SaveUsage();

  struct TUsage {
    uid_t Uid;
    int64_t Bytes;
  };
  TCommonUsersFiles FFiles;
  std::shared_ptr<TNTLog> FErrorLog;
  int FListenHandle = -1;     // the coordinator thread's, from Start to Stop (under FServeLock)
  int FWakeHandle = -1;       // an eventfd
  TListeners FListeners;      // guarded by FSync
  TLoggingMREWSync FSync;
  QHash<QString, int64_t> FStamps;   // guarded by FSync
  QHash<QString, TUsage> FUsage;     // by relative path, guarded by FSync
  QHash<uid_t, int64_t> FUserBytes;  // guarded by FSync
  int64_t FQuotaBytes;
  std::mutex FServeLock;     // one change of the serving state at a time, and the accepts
  std::mutex FRegistryLock;  // one change of the registry of programs at a time
  std::atomic<bool> FPaused{true};
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

// The process's coordinator, created (paused) on first use.
TCommonUserFolderServerCoordinator& CommonUserFolderServerCoordinator();
// Frees the process's coordinator (service shutdown).
void FreeCommonUserFolderServerCoordinator();
