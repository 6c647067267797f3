#include "platform/NamedObjects.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
// ThreadSanitizer does not know the lock with a monotonic time-out: it is told like a try-lock, of
// a recursive mutex even when another process made it.
#define ORV_TSAN_MUTEX_CREATE(m) __tsan_mutex_create((m), __tsan_mutex_write_reentrant)
#define ORV_TSAN_MUTEX_PRE_LOCK(m) __tsan_mutex_pre_lock((m), __tsan_mutex_try_lock)
#define ORV_TSAN_MUTEX_POST_LOCK(m, ok) \
  __tsan_mutex_post_lock((m), (ok) ? __tsan_mutex_try_lock : (__tsan_mutex_try_lock | __tsan_mutex_try_lock_failed), 0)
#else
#define ORV_TSAN_MUTEX_CREATE(m) ((void)0)
#define ORV_TSAN_MUTEX_PRE_LOCK(m) ((void)0)
#define ORV_TSAN_MUTEX_POST_LOCK(m, ok) ((void)0)
#endif

namespace {

[[noreturn]] void RaiseErrno(int AError, const QString& AWhat) {
  throw std::system_error(AError, std::generic_category(), AWhat.toStdString());
}

timespec MonotonicDeadline(uint32_t ATimeoutMs) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += ATimeoutMs / 1000;
  t.tv_nsec += long(ATimeoutMs % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

bool DeadlinePassed(const timespec& ADeadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > ADeadline.tv_sec || (now.tv_sec == ADeadline.tv_sec && now.tv_nsec >= ADeadline.tv_nsec);
}

// Sleeps until *AWord differs from AExpected, a wake, or the deadline. Shared (not private) futex
// calls, so they reach other processes mapping the same file.
void FutexWait(std::atomic<uint32_t>* AWord, uint32_t AExpected, const timespec& ADeadline) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(AWord), FUTEX_WAIT_BITSET, AExpected, &ADeadline, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}

void FutexWakeAll(std::atomic<uint32_t>* AWord) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(AWord), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

bool SetOfdLock(int AHandle, short AType) {
  struct flock lock {};
  lock.l_type = AType;
  lock.l_whence = SEEK_SET;
  return fcntl(AHandle, F_OFD_SETLK, &lock) == 0;
}

bool IsNameCharacter(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c == u'-' || c == u'.';
}

}  // namespace

QString IpcFolder() {
  QString folder = qEnvironmentVariable("ORV_IPC_DIR");
  if (folder.isEmpty()) folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!folder.startsWith(u'/')) folder = QStringLiteral("/tmp/orv-ipc-") + QString::number(geteuid());
  const QByteArray path = folder.toLocal8Bit();
  if (mkdir(path.constData(), 0700) == 0) chmod(path.constData(), 0700);  // whatever the umask
  // The objects hold the state of this user's processes: nobody else may make, replace or reach them.
  struct stat info {};
  if (lstat(path.constData(), &info) != 0) RaiseErrno(errno, QStringLiteral("Can't use the folder of the named objects ") + folder);
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 022) != 0)
    RaiseErrno(EACCES, QStringLiteral("The folder of the named objects is not this user's own: ") + folder);
  return folder;
}

QString IpcObjectPath(const QString& AName) {
  QString name = AName;
  if (name.startsWith(QLatin1String("Global\\"))) name.remove(0, 7);
  if (name.isEmpty() || name.startsWith(u'.') || !std::all_of(name.begin(), name.end(), IsNameCharacter))
    RaiseErrno(EINVAL, QStringLiteral("Not a valid name of a named object: ") + AName);
  constexpr int kMaxName = 200;
  if (name.size() > kMaxName) {
    const QByteArray hash = QCryptographicHash::hash(name.toLatin1(), QCryptographicHash::Sha256).toHex();
    name = name.left(kMaxName - 17) + u'-' + QString::fromLatin1(hash.left(16));
  }
  return IpcFolder() + QStringLiteral("/orv.") + name;
}

bool IsProcessAlive(int32_t APid) { return APid > 0 && (kill(APid, 0) == 0 || errno == EPERM); }

// ---- TIpcFile ----

TIpcFile::TIpcFile(const QString& AName, size_t ASize, TOpenMode AMode, bool AMap,
                   const std::function<void(void*)>& AInit)
    : FPath(IpcObjectPath(AName)), FSize(ASize) {
  while (!TryOpen(AMode, AMap, AInit)) {
  }
}

bool TIpcFile::TryOpen(TOpenMode AMode, bool AMap, const std::function<void(void*)>& AInit) {
  const QByteArray path = FPath.toLocal8Bit();
  // Never open an existing file with O_CREAT: in a sticky folder that fails for files of other
  // users where protected_regular is on.
  int fd = open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && AMode == TOpenMode::CreateOrOpen) {
    fd = open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) return false;
  }
  if (fd < 0) RaiseErrno(errno, QStringLiteral("Can't open the named object ") + FPath);
  auto fail = [&](int AError, const QString& AWhat) {
    close(fd);
    RaiseErrno(AError, AWhat + u' ' + FPath);
  };

  bool fresh = false;
  if (SetOfdLock(fd, F_WRLCK)) {
    // Nobody else holds the file: it is new, or left by processes that ended.
    if (AMode == TOpenMode::OpenExisting) {
      close(fd);
      RaiseErrno(ENOENT, QStringLiteral("The named object is not held by any process: ") + FPath);
    }
    fresh = true;
  } else {
    // Someone holds it, perhaps still making it new: wait for the shared lock.
    const timespec deadline = MonotonicDeadline(2000);
    while (!SetOfdLock(fd, F_RDLCK)) {
      if (errno != EAGAIN && errno != EACCES) fail(errno, QStringLiteral("Can't lock the named object"));
      if (DeadlinePassed(deadline)) fail(ETIMEDOUT, QStringLiteral("The named object stays locked:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The file may have been removed by its last holder between our open and our lock.
  struct stat own {}, linked {};
  if (fstat(fd, &own) != 0) fail(errno, QStringLiteral("Can't read the state of the named object"));
  if (own.st_nlink == 0 || stat(path.constData(), &linked) != 0 || linked.st_ino != own.st_ino ||
      linked.st_dev != own.st_dev) {
    close(fd);
    return false;
  }
  if (fresh) {
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, off_t(FSize)) != 0)
      fail(errno, QStringLiteral("Can't size the named object"));
  } else if (size_t(own.st_size) < FSize) {
    fail(EINVAL, QStringLiteral("The named object is smaller than expected:"));
  }
  if (AMap) {
    // Mapped through an open description of its own: a mapping keeps its description alive, and
    // the mappings of a killed process may be torn down a while after it has been reaped. The
    // lock must end with the process, or a surviving holder takes itself for not the last.
    const int mapFd = open(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), O_RDWR | O_CLOEXEC);
    if (mapFd < 0) fail(errno, QStringLiteral("Can't reopen the named object to map it:"));
    void* data = mmap(nullptr, FSize, PROT_READ | PROT_WRITE, MAP_SHARED, mapFd, 0);
    const int mapError = errno;
    close(mapFd);
    if (data == MAP_FAILED) fail(mapError, QStringLiteral("Can't map the named object"));
    FData = data;
  }
  if (fresh) {
    if (AInit) AInit(FData);
    SetOfdLock(fd, F_RDLCK);  // the downgrade is atomic: nobody sees the file before it is ready
  }
  FHandle = fd;
  FFresh = fresh;
  return true;
}

TIpcFile::~TIpcFile() {
  // The last holder gets the exclusive lock and removes the file, unless another file has taken
  // its name meanwhile.
  if (SetOfdLock(FHandle, F_WRLCK)) {
    struct stat own {}, linked {};
    const QByteArray path = FPath.toLocal8Bit();
    if (fstat(FHandle, &own) == 0 && stat(path.constData(), &linked) == 0 && linked.st_ino == own.st_ino &&
        linked.st_dev == own.st_dev)
      unlink(path.constData());
  }
  if (FData) munmap(FData, FSize);
  close(FHandle);
}

// ---- Events ----

void TIpcEvent::Set() {
  FState->store(1);
  FWakeWord->fetch_add(1);
  FutexWakeAll(FWakeWord);
}

void TIpcEvent::Reset() { FState->store(0); }

bool TIpcEvent::IsSet() const { return FState->load() != 0; }

bool TIpcEvent::TryTake() {
  if (FManualReset) return IsSet();
  uint32_t expected = 1;
  return FState->compare_exchange_strong(expected, 0);
}

bool TIpcEvent::WaitFor(uint32_t ATimeoutMs) { return WaitForAny({this}, ATimeoutMs) == 0; }

TIpcLocalEvent::TIpcLocalEvent(bool AManualReset, bool AInitialState, std::atomic<uint32_t>* AWakeWord)
    : TIpcEvent(&FOwnState, AWakeWord ? AWakeWord : &FOwnWakeWord, AManualReset), FOwnState(AInitialState ? 1 : 0) {}

int WaitForAny(std::initializer_list<TIpcEvent*> AEvents, uint32_t ATimeoutMs) {
  std::atomic<uint32_t>* word = (*AEvents.begin())->FWakeWord;
  const timespec deadline = MonotonicDeadline(ATimeoutMs);
  for (;;) {
    // Read the word before testing, so that a Set after the test changes it and ends the sleep.
    const uint32_t seen = word->load();
    int index = 0;
    for (TIpcEvent* event : AEvents) {
      if (event->TryTake()) return index;
      ++index;
    }
    if (DeadlinePassed(deadline)) return -1;
    FutexWait(word, seen, deadline);
  }
}

// ---- Mutexes ----

void TIpcMutex::Initialise(pthread_mutex_t* AMutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(AMutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

TIpcMutex::TIpcMutex(pthread_mutex_t* AMutex) : FMutex(AMutex) { ORV_TSAN_MUTEX_CREATE(FMutex); }

TIpcMutex::TLockResult TIpcMutex::Lock(uint32_t ATimeoutMs) {
  const timespec deadline = MonotonicDeadline(ATimeoutMs);
  ORV_TSAN_MUTEX_PRE_LOCK(FMutex);
  const int result = pthread_mutex_clocklock(FMutex, CLOCK_MONOTONIC, &deadline);
  ORV_TSAN_MUTEX_POST_LOCK(FMutex, result == 0 || result == EOWNERDEAD);
  switch (result) {
    case 0:
      return TLockResult::Acquired;
    case EOWNERDEAD:
      pthread_mutex_consistent(FMutex);
      return TLockResult::OwnerDied;
    case ETIMEDOUT:
      return TLockResult::TimedOut;
    default:
      RaiseErrno(result, QStringLiteral("Can't lock a shared mutex"));
  }
}

void TIpcMutex::Unlock() { pthread_mutex_unlock(FMutex); }

// ---- Sync files ----

struct TIpcSyncObjects::TLayout {
  char Magic[8];
  uint32_t LayoutVersion;
  uint32_t MutexSize;
  std::atomic<uint32_t> WakeWord;
  std::atomic<uint32_t> Events[kEventCount];
  std::atomic<uint32_t> Words[kWordCount];
  pthread_mutex_t Mutexes[kMutexCount];
};

namespace {
constexpr char kSyncMagic[8] = "ORVIPC";
constexpr uint32_t kSyncLayoutVersion = 1;
}  // namespace

TIpcSyncObjects::TIpcSyncObjects(const QString& AName)
    : FFile(AName, sizeof(TLayout), TIpcFile::TOpenMode::CreateOrOpen, true, [](void* AData) {
        auto* layout = static_cast<TLayout*>(AData);
        std::memcpy(layout->Magic, kSyncMagic, sizeof kSyncMagic);
        layout->LayoutVersion = kSyncLayoutVersion;
        layout->MutexSize = sizeof(pthread_mutex_t);
        for (pthread_mutex_t& mutex : layout->Mutexes) TIpcMutex::Initialise(&mutex);
      }) {
  TLayout* layout = Layout();
  if (std::memcmp(layout->Magic, kSyncMagic, sizeof kSyncMagic) != 0 || layout->LayoutVersion != kSyncLayoutVersion ||
      layout->MutexSize != sizeof(pthread_mutex_t))
    RaiseErrno(EPROTO, QStringLiteral("The named object has another layout: ") + FFile.Path());
  for (int i = 0; i < kEventCount; ++i)
    FEvents[i] = std::make_unique<TIpcEvent>(&layout->Events[i], &layout->WakeWord, true);
  for (int i = 0; i < kMutexCount; ++i) FMutexes[i] = std::make_unique<TIpcMutex>(&layout->Mutexes[i]);
}

TIpcSyncObjects::~TIpcSyncObjects() = default;

TIpcSyncObjects::TLayout* TIpcSyncObjects::Layout() const { return static_cast<TLayout*>(FFile.Data()); }

std::atomic<uint32_t>& TIpcSyncObjects::Word(int AIndex) { return Layout()->Words[AIndex]; }

std::atomic<uint32_t>* TIpcSyncObjects::WakeWord() { return &Layout()->WakeWord; }
