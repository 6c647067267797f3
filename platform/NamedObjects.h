#pragma once
// Named kernel objects shared by the processes of one user: files of shared memory, events (manual-
// and auto-reset) and robust mutexes in the user's IPC folder. They hold process-shared locks and
// state that a writer could corrupt, so no other user may reach them (the service of the common
// folder talks to its clients through a socket instead).
//
// Every named object is a file "<IPC folder>/orv.<name>", mode 0600. A file lives as long as some
// process holds it open: each holder keeps a shared OFD lock on it, the last one to close it removes
// it, and a file nobody holds (left by a crashed process) is taken as new by the next opener. So a
// crash leaves nothing a new process trips over.
//
// Events and mutexes live in "sync files": a fixed layout of event slots, mutexes and a few words
// that all processes map. Every event of a sync file shares the file's wake word, so one thread can
// wait for any of them (and for local events bound to that word) at once. Waits are bounded and use
// the monotonic clock. Failures raise std::system_error with the errno value and what failed.

#include <pthread.h>

#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

// The folder of the named objects: $ORV_IPC_DIR when set and not empty (tests), else
// $XDG_RUNTIME_DIR, else /tmp/orv-ipc-<uid>; made (0700) when missing. A folder that is a link, is
// another user's or that group or others may write raises std::system_error EACCES.
QString IpcFolder();
// The file of the named object AName; a leading "Global\" is dropped. Names hold letters, digits,
// "_", "-" and "." only (else std::system_error EINVAL); names longer than 200 characters are cut and
// end in a hash of the whole name, so distinct names stay distinct.
QString IpcObjectPath(const QString& AName);

// Whether the process APid exists (also when it belongs to another user).
bool IsProcessAlive(int32_t APid);

// A named file held open by this object. Not copyable.
class TIpcFile {
 public:
  enum class TOpenMode { CreateOrOpen, OpenExisting };
  // Opens the named file of ASize bytes, creating it with CreateOrOpen. A file nobody else holds is
  // new: it is cut to ASize zero bytes and AInit runs on it (AInit gets the mapping, or null when
  // not AMap) before any other process can use it; with OpenExisting such a file counts as missing
  // (ENOENT). An existing file shorter than ASize raises EINVAL. AMap keeps the file mapped.
  TIpcFile(const QString& AName, size_t ASize, TOpenMode AMode, bool AMap,
           const std::function<void(void*)>& AInit = {});
  // Closes the file; the last holder removes it.
  ~TIpcFile();
  TIpcFile(const TIpcFile&) = delete;
  TIpcFile& operator=(const TIpcFile&) = delete;

  int Handle() const { return FHandle; }
  size_t Size() const { return FSize; }
  void* Data() const { return FData; }
  const QString& Path() const { return FPath; }
  // True when this open made the file new.
  bool Fresh() const { return FFresh; }

 private:
  // One try; false when the file vanished under the open and it must be tried again.
  bool TryOpen(TOpenMode AMode, bool AMap, const std::function<void(void*)>& AInit);

  QString FPath;
  size_t FSize;
  int FHandle = -1;
  void* FData = nullptr;
  bool FFresh = false;
};

// An event: set or not set. A waiter of an auto-reset event takes the set state with it, so one
// waiter is released per Set. Events of one sync file, and local events bound to it, share a wake
// word and can be waited for together.
class TIpcEvent {
 public:
  TIpcEvent(std::atomic<uint32_t>* AState, std::atomic<uint32_t>* AWakeWord, bool AManualReset)
      : FState(AState), FWakeWord(AWakeWord), FManualReset(AManualReset) {}
  virtual ~TIpcEvent() = default;
  TIpcEvent(const TIpcEvent&) = delete;
  TIpcEvent& operator=(const TIpcEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event was set within ATimeoutMs ms (an auto-reset event is then reset).
  bool WaitFor(uint32_t ATimeoutMs);
  std::atomic<uint32_t>* WakeWord() const { return FWakeWord; }

 private:
  friend int WaitForAny(std::initializer_list<TIpcEvent*> AEvents, uint32_t ATimeoutMs);
  // Takes the set state: true when set (an auto-reset event is reset by the take).
  bool TryTake();

  std::atomic<uint32_t>* FState;
  std::atomic<uint32_t>* FWakeWord;
  const bool FManualReset;
};

// An event of this process only, bound to the wake word of a sync file (so that it can be waited for
// together with that file's events) or to a word of its own.
class TIpcLocalEvent : public TIpcEvent {
 public:
  TIpcLocalEvent(bool AManualReset, bool AInitialState, std::atomic<uint32_t>* AWakeWord = nullptr);

 private:
  std::atomic<uint32_t> FOwnState;
  std::atomic<uint32_t> FOwnWakeWord{0};
};

// Waits until one of AEvents (all bound to one wake word) is set; returns the index of the first set
// one (an auto-reset one is reset), or -1 after ATimeoutMs ms.
int WaitForAny(std::initializer_list<TIpcEvent*> AEvents, uint32_t ATimeoutMs);

// A process-shared, recursive mutex that survives the death of its owner: the next locker gets it.
class TIpcMutex {
 public:
  enum class TLockResult { Acquired, OwnerDied, TimedOut };
  explicit TIpcMutex(pthread_mutex_t* AMutex);
  // Initialises the mutex memory (only by the creator of a new sync file).
  static void Initialise(pthread_mutex_t* AMutex);
  // OwnerDied: acquired, but the last owner died holding it; what it guarded may be half done.
  TLockResult Lock(uint32_t ATimeoutMs);
  void Unlock();

 private:
  pthread_mutex_t* FMutex;
};

// The events, mutexes and words of one named sync file.
class TIpcSyncObjects {
 public:
  static constexpr int kEventCount = 16;
  static constexpr int kMutexCount = 2;
  static constexpr int kWordCount = 8;

  explicit TIpcSyncObjects(const QString& AName);
  ~TIpcSyncObjects();

  // The event in slot AIndex (0 .. kEventCount-1); every slot event is manual-reset.
  TIpcEvent& Event(int AIndex) { return *FEvents[AIndex]; }
  TIpcMutex& Mutex(int AIndex) { return *FMutexes[AIndex]; }
  // A shared word for what the users of the file agree on (process ids, message tags).
  std::atomic<uint32_t>& Word(int AIndex);
  std::atomic<uint32_t>* WakeWord();
  // True when this open made the file new (no other process held it).
  bool Fresh() const { return FFile.Fresh(); }

 private:
  struct TLayout;
  TLayout* Layout() const;

  TIpcFile FFile;
  std::unique_ptr<TIpcEvent> FEvents[kEventCount];
  std::unique_ptr<TIpcMutex> FMutexes[kMutexCount];
};
