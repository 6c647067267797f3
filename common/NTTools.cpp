/*
 * Provides a system log over a datagram socket, access lists reduced to file modes, named shared
 * memory, and a two-way message channel between a server and its clients. In the channel, a writer
 * thread cuts a message into chunks in a shared block and the other end's reader thread joins
 * them. Named events, process ids and tags, shared by both processes, keep the two threads in
 * step. A client sends with SendRequest and collects the answer with ReadReply, between
 * BeginExchange and EndExchange. The server replies under the tag of the last request it received,
 * and marks that request read after replying.
 */
#include "common/NTTools.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "common/DirTreeTools.h"
#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LastError.h"
#include "common/ProgramFolder.h"
#include "common/UTF8Lists.h"
#include "common/WinTools.h"

namespace {

// A syslog priority is the facility, already shifted left by three bits here, combined with the
// severity: 8 | 3 = 11 for an error, 8 | 6 = 14 for information.
constexpr int LogUserFacility = 1 << 3;
constexpr int LogErr = 3;
constexpr int LogInfo = 6;

QByteArray SocketPath() {
  const QByteArray path = qgetenv("ORV_SYSLOG_SOCKET");
  return path.isEmpty() ? QByteArrayLiteral("/dev/log") : path;
}

// The message as one line: control characters escaped, backslashes doubled.
QByteArray EscapedMessage(const QString& AMessage) {
  const QByteArray utf8 = AMessage.toUtf8();
  QByteArray result;
  result.reserve(utf8.size());
  for (const char c : utf8) {
    // Plain char may be signed, and then every byte of a multi-byte UTF-8 character would be
    // negative and pass the test for control characters below. As unsigned such bytes are 0x80 or
    // more and go out unchanged, while the byte 0x1B becomes \x1b.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\')
      result.append("\\\\");
    else if (c == '\n')
      result.append("\\n");
    else if (c == '\r')
      result.append("\\r");
    else if (c == '\t')
      result.append("\\t");
    else if (byte < 0x20 || byte == 0x7F)
      result.append("\\x").append(QByteArray::number(byte, 16).rightJustified(2, '0'));
    else
      result.append(c);
  }
  return result;
}

// "Mmm dd hh:mm:ss" in local time, as syslog(3) writes it.
QByteArray Timestamp() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[32];
  // The day is padded with a space, not a zero, so the text has a fixed width: "Jan  5 09:03:07".
  // Month names come from the table above, not from strftime, so the locale can't change them.
  snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d", Months[local.tm_mon], local.tm_mday, local.tm_hour,
           local.tm_min, local.tm_sec);
  return QByteArray(text);
}

}  // namespace

TNTLog::TNTLog()
    : FLogName(QFileInfo(ProgramFileName()).completeBaseName()), FStartedOnNT(GetPlatformKind() == 2) {
  // Off that platform the log is held inactive, here and again in SetActive, and DoWrite then
  // reports success without opening a socket.
  if (!FStartedOnNT) FActive.SetValue(false);
}

TNTLog::~TNTLog() {
  TWriteLockGuard guard(sync);
  Close();
}

void TNTLog::SetActive(bool Value) {
  if (!FStartedOnNT) Value = false;
  if (!Value) {
    TWriteLockGuard guard(sync);
    Close();
  }
  TCustomLog::SetActive(Value);
}

void TNTLog::SetLogEventType(TLogEventType Value) {
  TWriteLockGuard guard(sync);
  ORV_ASSERT_MSG(Value != letUnknown, QStringLiteral("Unknown or undefined event type"));
  FMasterEventType = Value == letError ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
}

int TNTLog::MasterEventType() {
  TReadLockGuard guard(sync);
  return FMasterEventType;
}

// Takes the value unchecked, unlike SetLogEventType. FormatRecord gives the error severity to
// EVENTLOG_ERROR_TYPE alone; any other value is logged as information.
void TNTLog::SetMasterEventType(int Value) {
  TWriteLockGuard guard(sync);
  FMasterEventType = Value;
}

QByteArray TNTLog::FormatRecord(const QString& AMessage, int AEventType) const {
  const int priority = LogUserFacility | (AEventType == EVENTLOG_ERROR_TYPE ? LogErr : LogInfo);
  return "<" + QByteArray::number(priority) + ">" + Timestamp() + " " + FLogName.toUtf8() + "[" +
         QByteArray::number(getpid()) + "]: " + EscapedMessage(AMessage);
}

// Connects on the first write and keeps the socket for later ones. An inactive log counts as a
// successful write. On failure the cause is left in the last error and the result is false.
bool TNTLog::DoWrite(const QString& AMessage) {
  if (!GetActive()) return true;
  TWriteLockGuard guard(sync);
  if (FLogHandle < 0) {
    const QByteArray path = SocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs a zero byte after it, which the zeroed address supplies, so a path that fills
    // sun_path completely is refused too.
    if (size_t(path.size()) >= sizeof address.sun_path) return FailKeepingLastError(ENAMETOOLONG);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int handle = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle < 0) return FailWithErrno();
    if (connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(handle);
      SetLastError(error);
      return false;
    }
    FLogHandle = handle;
    FOpened.SetValue(true);
  }
  const QByteArray record = FormatRecord(AMessage, FMasterEventType);
  ssize_t sent;
  do {
    // A datagram carries one whole record, so there is no loop for a remainder. MSG_NOSIGNAL turns
    // a vanished receiver into an error code instead of a SIGPIPE that would end the process.
    sent = send(FLogHandle, record.constData(), size_t(record.size()), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent == record.size()) return true;
  const int error = sent < 0 ? errno : EMSGSIZE;
  // Dropping the socket makes the next DoWrite connect afresh, which is how logging resumes after
  // the log service restarts. The error was copied beforehand because closing can change errno.
  Close();
  SetLastError(error);
  return false;
}

// Callers hold the write lock on sync. It may be called repeatedly: -1 stands for no socket, and
// DoWrite opens a new one when it finds that.
void TNTLog::Close() {
  if (FLogHandle >= 0) ::close(FLogHandle);
  FLogHandle = -1;
  FOpened.SetValue(false);
}

// This text is not parsed here. It serves as a key: BuildNewDACL accepts exactly this string and
// turns it into the pair of modes in kRegisteredUsersAttributes, and LoadDACLForPath gives it back
// for a path that has those modes.
const char* const kRegisteredUsersDACLText =
    "D:(D;OICI;GA;;;S-1-5-7)(A;OICI;GA;;;S-1-2-0)(A;OICI;GA;;;S-1-3-0)(A;OICI;GA;;;S-1-5-18)(A;OICI;GA;;;S-1-5-4)"
    "(D;OICI;GA;;;S-1-5-12)";

namespace {

constexpr TSecurityAttributes kRegisteredUsersAttributes{0666, 0777};

// A message larger than this is drained and dropped: a local user must not make a server allocate
// without bound.
constexpr int kMaxMessageBytes = 64 * 1024 * 1024;
// How often a waiting reader looks whether the sender of a message still runs.
constexpr uint32_t kSenderCheckInterval = 250;

// The shared words of a channel's sync objects.
enum TWord { wServerPid, wSenderPidToServer, wSenderPidToClient, wTagToServer, wTagToClient, wNextTag };
// Its mutexes.
enum TMutex { mMutualAccess, mClientExchange };

// Runs AAction, turning a failure of the named-object layer into ELastWin32Error.
template <class F>
auto WithLastError(F&& AAction) {
  // Only std::system_error is translated, with its code kept as the last error. Other exceptions
  // pass through unchanged.
  try {
    return AAction();
  } catch (const std::system_error& e) {
    SetLastError(e.code().value());
    throw ELastWin32Error(QString::fromLocal8Bit(e.what()));
  }
}

// Linux takes at most 15 characters plus the terminator and refuses a longer name; the result is
// ignored, so such a thread would simply keep its old name.
void NameThread(const char* AName) { pthread_setname_np(pthread_self(), AName); }

// Milliseconds of the monotonic clock.
int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// An expired deadline gives 0. Without that test, being 5 ms late would turn -5 into 4294967291
// and a wait of about 49 days.
uint32_t RemainingMs(int64_t ADeadline) {
  const int64_t left = ADeadline - MonotonicMs();
  return left > 0 ? uint32_t(left) : 0;
}

}  // namespace

// ---- TDACLBuilder ----

void TDACLBuilder::BuildNewDACL(const QString& ADACLText) {
  // The old list goes first, so after a failed build the object holds none and ApplyToPath refuses
  // to run until a later build succeeds.
  FreeDACL();
  if (ADACLText != QLatin1String(kRegisteredUsersDACLText))
    ORV_ASSERT_MSG(false, Format(QStringLiteral("Failed to build security access descriptor: %s"),
                                 {QStringLiteral("no access rights of this system match ") + ADACLText}));
  FDACLPointer = std::make_unique<TSecurityAttributes>(kRegisteredUsersAttributes);
  FDACLText = ADACLText;
}

void TDACLBuilder::BuildRegisteredUsersFileAccessDACL() { BuildNewDACL(QLatin1String(kRegisteredUsersDACLText)); }

void TDACLBuilder::ApplyToPath(const QString& APath) {
  ORV_ASSERT(FDACLPointer);
  const QByteArray path = APath.toLocal8Bit();
  struct stat info {};
  int error = 0;
  if (lstat(path.constData(), &info) != 0)
    error = errno;
  else if (!S_ISLNK(info.st_mode) &&
           chmod(path.constData(), S_ISDIR(info.st_mode) ? FDACLPointer->FolderMode : FDACLPointer->FileMode) != 0)
    error = errno;
  if (error != 0)
    throw EOSError(Format(QStringLiteral("Can't set DACL for path %s: %s"), {APath, SysErrorMessage(error)}), error);
}

void TDACLBuilder::LoadDACLForPath(const QString& APath) {
  struct stat info {};
  if (stat(APath.toLocal8Bit().constData(), &info) != 0) {
    const int error = errno;
    throw EOSError(Format(QStringLiteral("Can't get DACL for %s: %s"), {APath, SysErrorMessage(error)}), error);
  }
  // The set-user, set-group and sticky bits are compared as well, so a folder with mode 1777 is
  // refused although everyone may use it. The refusal comes before FreeDACL, which leaves an
  // earlier list in place.
  const unsigned mode = info.st_mode & 07777;
  const unsigned expected = S_ISDIR(info.st_mode) ? kRegisteredUsersAttributes.FolderMode : kRegisteredUsersAttributes.FileMode;
  if (mode != expected)
    throw EOSError(Format(QStringLiteral("Can't convert security descriptor: %s"),
                          {Format(QStringLiteral("mode %s of %s has no access list of this system"),
                                  {QString::number(mode, 8), APath})}),
                   EINVAL);
  FreeDACL();
  FDACLPointer = std::make_unique<TSecurityAttributes>(kRegisteredUsersAttributes);
  FDACLText = QLatin1String(kRegisteredUsersDACLText);
}

void TDACLBuilder::FreeDACL() {
  FDACLPointer.reset();
  FDACLText.clear();
}

// Reports failure as a result instead of an exception, so that ApplyRegisteredUsersDACLToTree,
// which ignores the result, goes on past an entry it can't change.
bool ApplyRegisteredUsersDACL(const QString& APath) {
  try {
    TDACLBuilder builder;
    builder.BuildRegisteredUsersFileAccessDACL();
    builder.ApplyToPath(APath);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

void ApplyRegisteredUsersDACLToTree(const QString& AFolder) {
  TFTDirTree tree;
  // No mask: every file, as "*.*" takes every file on Windows.
  tree.ScanDir(AFolder, -1, -1, -1, QString(), QString());
  TUTF8StringList files, folders;
  tree.SaveFileList(files, true);
  tree.SaveFolderList(folders, true);
  for (int i = 0; i < files.Count(); ++i) ApplyRegisteredUsersDACL(files.Strings(i));
  // The first folder listed is AFolder itself; only those below it are changed.
  for (int i = 1; i < folders.Count(); ++i) ApplyRegisteredUsersDACL(folders.Strings(i));
}

// ---- TGlobalShareMem ----

int TGlobalShareMem::CreateNewMapping(const QString& AMappingName, int AMemSize) {
  ORV_ASSERT_MSG(!FMemFile, QStringLiteral("File Mapping already assigned"));
  FSecurity.BuildRegisteredUsersFileAccessDACL();
  try {
    ORV_ASSERT(AMemSize > 0);
    FMemFile = std::make_unique<TIpcFile>(AMappingName, size_t(AMemSize), TIpcFile::TOpenMode::CreateOrOpen, false);
  } catch (const std::exception& e) {
    throw EOSError(Format(QStringLiteral("File Mapping creation (size %d bytes) failed."), {AMemSize}) + u' ' +
                       QString::fromLocal8Bit(e.what()),
                   EINVAL);
  }
  FMemSize = AMemSize;
  FMappingName = AMappingName;
  return FMemFile->Handle();
}

// Both ends must be given the same size for a block: a writer cuts its chunks by its own size, and
// a reader reads no further than its own.
void TGlobalShareMem::OpenExistingMapping(const QString& AMappingName, int AMapSize) {
  ORV_ASSERT_MSG(!FMemFile, QStringLiteral("File Mapping already assigned"));
  FMemFile = WithLastError([&] {
    return std::make_unique<TIpcFile>(AMappingName, size_t(AMapSize), TIpcFile::TOpenMode::OpenExisting, false);
  });
  FMemSize = AMapSize;
  FMappingName = AMappingName;
}

void TGlobalShareMem::CloseMapping() {
  // Unmapping comes first because UnLockMem asserts that the file is still there and passes
  // FMemSize to munmap, and both are cleared below. Closing a mapping that isn't open does
  // nothing.
  if (FBuffer) UnLockMem();
  FMemFile.reset();
  FMemSize = 0;
  FMappingName.clear();
}

QByteArray TGlobalShareMem::AsString() const {
  ORV_ASSERT_MSG(FMemFile, QStringLiteral("No file mapping assigned"));
  // Read, not mapped: another user may shorten the file, and a mapped read past its end would
  // end the process.
  QByteArray bytes(FMemSize, '\0');
  const ssize_t count = pread(FMemFile->Handle(), bytes.data(), size_t(FMemSize), 0);
  bytes.truncate(count > 0 ? int(count) : 0);
  // The value ends at the first zero byte, and what follows is left over from longer values.
  // Writing "abc" over "hello" leaves "abc", a zero and "o", which reads back as "abc". A failed
  // read gives an empty value.
  const int end = bytes.indexOf('\0');
  if (end >= 0) bytes.truncate(end);
  return bytes;
}

void TGlobalShareMem::SetAsString(const QByteArray& AValue) {
  ORV_ASSERT_MSG(FMemFile, QStringLiteral("No file mapping assigned"));
  // Strictly smaller, as the terminator needs a byte of its own: a block of 10 bytes holds at most
  // 9.
  ORV_ASSERT_MSG(AValue.size() < FMemSize, QStringLiteral("Value does not fit the file mapping"));
  const QByteArray bytes = AValue + '\0';
  if (pwrite(FMemFile->Handle(), bytes.constData(), size_t(bytes.size()), 0) != bytes.size()) {
    SetLastError(errno);
    throw ELastWin32Error(QStringLiteral("Can't write the shared memory ") + FMappingName);
  }
}

void TGlobalShareMem::LockMem() {
  ORV_ASSERT_MSG(FMemFile, QStringLiteral("No file mapping assigned"));
  ORV_ASSERT_MSG(!FBuffer, QStringLiteral("File mapping is locked already"));
  void* data = mmap(nullptr, size_t(FMemSize), PROT_READ | PROT_WRITE, MAP_SHARED, FMemFile->Handle(), 0);
  if (data == MAP_FAILED) {
    SetLastError(errno);
    throw ELastWin32Error(QStringLiteral("Can't map the shared memory ") + FMappingName);
  }
  FBuffer = data;
}

void TGlobalShareMem::UnLockMem() {
  ORV_ASSERT_MSG(FMemFile, QStringLiteral("No file mapping assigned"));
  if (FBuffer) munmap(FBuffer, size_t(FMemSize));
  FBuffer = nullptr;
}

// ---- The mutex of the blocks ----

class TInterprocessInstructionChannel::TMutualAccess {
 public:
  explicit TMutualAccess(TInterprocessInstructionChannel& AChannel) : FMutex(AChannel.FSync->Mutex(mMutualAccess)) {
    Lock(AChannel);
  }
  ~TMutualAccess() {
    // FLocked can be false here, when the owner has called Unlock or when a later Lock timed out.
    // The mutex then isn't ours to release.
    if (FLocked) Unlock();
  }
  TMutualAccess(const TMutualAccess&) = delete;
  TMutualAccess& operator=(const TMutualAccess&) = delete;
  // The mutex is acquired inside the asserted condition, so the macro has to evaluate its
  // condition in every build. SendData uses Lock and Unlock to let the reader in between two
  // chunks.
  void Lock(const TInterprocessInstructionChannel& AChannel) {
    // A holder that died leaves the mutex to us: the chunk protocol tells what it had done.
    ORV_ASSERT_MSG(FMutex.Lock(AChannel.SynchronousWaitTime()) != TIpcMutex::TLockResult::TimedOut,
                   QStringLiteral("Channel access not granted in time: ") + AChannel.CommonName());
    FLocked = true;
  }
  void Unlock() {
    FMutex.Unlock();
    FLocked = false;
  }

 private:
  TIpcMutex& FMutex;
  bool FLocked = false;
};

// ---- TInterprocessReader ----

TInterprocessReader::TInterprocessReader(TInterprocessInstructionChannel* AOwner)
    : FOwner(AOwner), FSignal(false, false, AOwner->FSync->WakeWord()), FRecheck(false, false, AOwner->FSync->WakeWord()) {
  // Started in the constructor's body, when the members the thread uses are ready. Both local
  // events are built on the channel's wake word, so that one WaitForAny can cover them together
  // with the shared events.
  FThread = std::thread([this] { Execute(); });
}

TInterprocessReader::~TInterprocessReader() {
  // The flag is set before the event, so that the thread, once woken, is sure to see it and leave
  // its loop.
  FTerminated.store(true);
  FSignal.Set();
  FThread.join();
}

void TInterprocessReader::Execute() {
  NameThread("IpcReader");
  while (!FTerminated.load()) {
    const uint32_t wait = FOwner->SynchronousWaitTime();
    // The first-chunk event is watched only while this end is armed; otherwise a client could take
    // a reply meant for another client on the same channel. Index 1, the recheck event, just
    // restarts the loop so that the set of events is chosen again after a change of mode or
    // arming.
    const int woken = FOwner->ReaderArmed()
                          ? WaitForAny({&FSignal, &FRecheck, &FOwner->FirstChunkFromRemoteIsSet()}, wait)
                          : WaitForAny({&FSignal, &FRecheck}, wait);
    if (FTerminated.load()) break;
    if (woken < 0 || woken == 1 || !FOwner->ReaderArmed()) continue;
    // A failure drops the message being read; the thread goes on, so the end stays usable.
    try {
      Read();
    } catch (const Exception& e) {
      DropMessage(e.Message());
    } catch (const std::exception& e) {
      DropMessage(QString::fromLocal8Bit(e.what()));
    }
  }
}

void TInterprocessReader::Read() {
  const auto in = FOwner->Incoming();
  const bool chunked = FOwner->RemoteSupportsChunks();
  // TakeMessage also wakes the thread, often before anything has arrived. A sender without chunk
  // support has its one block read as the whole message.
  if (chunked && !in.FirstChunkIsSet->IsSet()) {
    std::this_thread::yield();
    return;
  }
  {
    // Nothing to read before the blocks are open.
    TInterprocessInstructionChannel::TMutualAccess access(*FOwner);
    if (in.Block->MemFileHandle() < 0) return;
  }
  // Held while the whole message is assembled, so TakeMessage sees either a finished message or
  // none. Each path that calls DropMessage releases it first, because DropMessage locks FLock
  // itself.
  std::unique_lock lock(FLock);
  FStore.clear();
  FComplete = false;
  FDropReason.clear();
  bool first = true;
  bool tooLarge = false;
  for (;;) {
    if (chunked) {
      // Wait for the next chunk (or the end mark), looking now and then whether the sender still runs.
      const int64_t deadline = MonotonicMs() + FOwner->SynchronousWaitTime();
      while (!in.ChunkIsSet->WaitFor(std::min(RemainingMs(deadline), kSenderCheckInterval))) {
        if (FTerminated.load()) return;
        if (!IsProcessAlive(int32_t(in.SenderPid->load()))) {
          lock.unlock();
          DropMessage(QStringLiteral("its sender ended in the middle of the message"));
          return;
        }
        if (RemainingMs(deadline) == 0) {
          lock.unlock();
          DropMessage(QStringLiteral("no chunk came within the wait time"));
          return;
        }
      }
    }
    TInterprocessInstructionChannel::TMutualAccess access(*FOwner);
    // The writer clears ChunkIsRead before it stores a chunk. If it is still set when ChunkIsSet
    // arrives, no new data was written and the signal is the end mark.
    const bool isNew = !chunked || !in.ChunkIsRead->IsSet();
    if (isNew) {
      if (first) FStoreTag = in.Tag->load();
      first = false;
      const QByteArray chunk = in.Block->AsString();
      if (FStore.size() + chunk.size() > kMaxMessageBytes) {
        // Reading goes on without storing, so the sender can finish its protocol normally. The
        // flag stays set until the end mark, and only then is the message dropped.
        tooLarge = true;
        FStore.clear();
      }
      if (!tooLarge) FStore += chunk;
    }
    // This order matters. The writer waits for ChunkIsRead and then sets the end mark without
    // holding the mutex; were ChunkIsSet reset last, that mark could be erased and the reader
    // would wait for it in vain.
    in.ChunkIsSet->Reset();
    in.ChunkIsRead->Set();
    access.Unlock();
    if (!isNew || !chunked) break;
  }
  in.FirstChunkIsSet->Reset();
  if (tooLarge) {
    lock.unlock();
    DropMessage(Format(QStringLiteral("it is larger than %d bytes"), {kMaxMessageBytes}));
    return;
  }
  FComplete = true;
  lock.unlock();
  FDataReady.Set();
}

// AReason must not be empty: TakeMessage recognises a dropped message by a non-empty FDropReason.
void TInterprocessReader::DropMessage(const QString& AReason) {
  const auto in = FOwner->Incoming();
  {
    std::lock_guard lock(FLock);
    FStore.clear();
    FComplete = false;
    FDropReason = AReason;
  }
  // The message is gone: free the direction for the next one.
  in.FirstChunkIsSet->Reset();
  in.ValueIsSet->Reset();
  in.ValueIsRead->Set();
  FDataReady.Set();
}

TInterprocessReader::TTakeResult TInterprocessReader::TakeMessage(uint32_t ATimeoutMs, QByteArray& AMessage,
                                                                 uint32_t& ATag) {
  const int64_t deadline = MonotonicMs() + ATimeoutMs;
  for (;;) {
    // Prods the reader on each round, as it may be asleep while a message is waiting. The store is
    // examined before the time is, so a finished message is returned even with a timeout of 0.
    FSignal.Set();
    {
      std::lock_guard lock(FLock);
      if (FComplete) {
        AMessage = std::move(FStore);
        FStore.clear();
        ATag = FStoreTag;
        FComplete = false;
        return TTakeResult::Taken;
      }
      if (!FDropReason.isEmpty()) {
        FDropReason.clear();
        return TTakeResult::Dropped;
      }
    }
    if (!FDataReady.WaitFor(RemainingMs(deadline)) && RemainingMs(deadline) == 0) return TTakeResult::TimedOut;
  }
}

// ---- TInterprocessWriter ----

TInterprocessWriter::TInterprocessWriter(TInterprocessInstructionChannel* AOwner) : FOwner(AOwner) {
  FThread = std::thread([this] { Execute(); });
}

TInterprocessWriter::~TInterprocessWriter() {
  FTerminated.store(true);
  FSignal.Set();
  FThread.join();
}

// Hands the data to the writer thread and waits for it to finish. With a remote that supports
// chunks, success means that its reader has taken every chunk, not that the remote has marked the
// message read.
void TInterprocessWriter::Send(const QByteArray& AData) {
  {
    std::lock_guard lock(FLock);
    FDataToSend = AData;
    FError.clear();
  }
  // Reset before the thread is woken, so that a late finish of an earlier message is cleared and
  // this one's finish can't be lost.
  FDataSent.Reset();
  FSignal.Set();
  const bool sent = FDataSent.WaitFor(FOwner->SynchronousWaitTime());
  std::lock_guard lock(FLock);
  ORV_ASSERT_MSG(FError.isEmpty(), FError);
  ORV_ASSERT_MSG(sent, QStringLiteral("Value not sent to remote in time"));
}

void TInterprocessWriter::Execute() {
  NameThread("IpcWriter");
  while (!FTerminated.load()) {
    if (!FSignal.WaitFor(FOwner->SynchronousWaitTime()) || FTerminated.load()) continue;
    try {
      SendData();
    } catch (const Exception& e) {
      std::lock_guard lock(FLock);
      FError = e.Message();
    } catch (const std::exception& e) {
      std::lock_guard lock(FLock);
      FError = QString::fromLocal8Bit(e.what());
    }
    // Set after a failure too, so that Send wakes at once and raises the stored error instead of a
    // timeout.
    FDataSent.Set();
  }
}

// Call it without the channel mutex: the reader needs that mutex to take the chunk, and the
// timeout path below locks it again.
void TInterprocessWriter::WaitForChunkRead() {
  const auto out = FOwner->Outgoing();
  if (out.ChunkIsRead->WaitFor(FOwner->SynchronousWaitTime())) return;
  // Nobody reads: withdraw the message, so that the next one starts on a clean direction.
  {
    TInterprocessInstructionChannel::TMutualAccess access(*FOwner);
    out.ChunkIsSet->Reset();
    out.FirstChunkIsSet->Reset();
    out.ValueIsSet->Reset();
    out.ValueIsRead->Set();
  }
  ORV_ASSERT_MSG(false, QStringLiteral("Chunk not read by remote in time"));
}

void TInterprocessWriter::SendData() {
  std::lock_guard lock(FLock);
  const auto out = FOwner->Outgoing();
  const bool chunked = FOwner->RemoteSupportsChunks();
  TInterprocessInstructionChannel::TMutualAccess access(*FOwner);
  // One byte is kept for the terminator. A block that isn't open has size 0, which gives -1 and
  // fails the next check.
  const int chunkSize = out.Block->MemSize() - 1;
  ORV_ASSERT_MSG(chunkSize > 0, QStringLiteral("Channel is not open: ") + FOwner->CommonName());
  // Rounds up. With a block of 1024 bytes chunkSize is 1023, and 2500 bytes give (2500 + 1022) /
  // 1023 = 3 chunks of 1023, 1023 and 454 bytes.
  const int chunkCount = (int(FDataToSend.size()) + chunkSize - 1) / chunkSize;
  ORV_ASSERT(chunkCount >= 0 && (chunkCount > 0 || chunked || FDataToSend.isEmpty()));
  out.ValueIsRead->Reset();
  out.ChunkIsSet->Reset();
  // The process id and the tag have to be in place before the first signal: the reader uses the id
  // to tell whether the sender still runs, and takes the tag along with the first chunk.
  out.SenderPid->store(uint32_t(getpid()));
  out.Tag->store(FOwner->NextOutgoingTag());
  // An empty message travels as one empty chunk.
  for (int i = 0; i < std::max(chunkCount, 1); ++i) {
    out.ChunkIsRead->Reset();
    out.Block->SetAsString(FDataToSend.mid(qsizetype(i) * chunkSize, chunkSize));
    out.ChunkIsSet->Set();
    if (i == 0) {
      // Two different waiters are served: the first-chunk event starts the remote's reader thread,
      // and the value event releases the caller in TakeIncoming.
      out.FirstChunkIsSet->Set();
      out.ValueIsSet->Set();
    }
    if (i + 1 < chunkCount) {
      access.Unlock();
      WaitForChunkRead();
      access.Lock(*FOwner);
    }
  }
  access.Unlock();
  if (chunked) WaitForChunkRead();
  // A chunk-written signal without new data marks the end of the message.
  out.ChunkIsSet->Set();
}

// ---- TInterprocessInstructionChannel ----

TInterprocessInstructionChannel::TInterprocessInstructionChannel(const QString& ACommonName)
    : FCommonName(ACommonName) {
  // The sync objects come first because both threads use them from their start. Both ends must
  // pass the same common name to meet in the same objects.
  FSync = WithLastError([&] {
    return std::make_unique<TIpcSyncObjects>(QStringLiteral("Global\\InstructionChannel") + ACommonName);
  });
  FReader = std::make_unique<TInterprocessReader>(this);
  FWriter = std::make_unique<TInterprocessWriter>(this);
}

TInterprocessInstructionChannel::~TInterprocessInstructionChannel() {
  // The threads are stopped before Close, as they still use the blocks and the sync objects.
  FWriter.reset();
  FReader.reset();
  Close();
}

TChannelTimings TInterprocessInstructionChannel::Timings() const {
  return {FSynchronousWaitTime.load(), FServerWaitTries, FServerWaitInterval};
}

void TInterprocessInstructionChannel::SetTimings(const TChannelTimings& ATimings) {
  // The wait time is atomic because the reader and writer threads load it while they run; the
  // other two values are plain fields.
  FSynchronousWaitTime.store(ATimings.SynchronousWaitTime);
  FServerWaitTries = ATimings.ServerWaitTries;
  FServerWaitInterval = ATimings.ServerWaitInterval;
}

// Gathers what belongs to one direction, so that the reader and writer code serves both ends
// alike. The value and first-chunk events are named after the sender, the chunk events after the
// direction.
TInterprocessInstructionChannel::TDirection TInterprocessInstructionChannel::ToServer() const {
  return {const_cast<TGlobalShareMem*>(&FInstructionsToServer), &Event(ClientValueIsSet), &Event(ClientValueIsRead),
          &Event(FirstChunkFromClientIsSet), &Event(ChunkToServerIsSetByClient), &Event(ChunkToServerIsReadByServer),
          &FSync->Word(wSenderPidToServer), &FSync->Word(wTagToServer)};
}

TInterprocessInstructionChannel::TDirection TInterprocessInstructionChannel::ToClient() const {
  return {const_cast<TGlobalShareMem*>(&FInstructionsToClient), &Event(ServerValueIsSet), &Event(ServerValueIsRead),
          &Event(FirstChunkFromServerIsSet), &Event(ChunkToClientIsSetByServer), &Event(ChunkToClientIsReadByClient),
          &FSync->Word(wSenderPidToClient), &FSync->Word(wTagToClient)};
}

TIpcEvent& TInterprocessInstructionChannel::ValueToRemoteIsSet() const { return *Outgoing().ValueIsSet; }
TIpcEvent& TInterprocessInstructionChannel::ValueToRemoteIsRead() const { return *Outgoing().ValueIsRead; }
TIpcEvent& TInterprocessInstructionChannel::ValueFromRemoteIsSet() const { return *Incoming().ValueIsSet; }
TIpcEvent& TInterprocessInstructionChannel::ValueFromRemoteIsRead() const { return *Incoming().ValueIsRead; }
TIpcEvent& TInterprocessInstructionChannel::FirstChunkFromRemoteIsSet() const { return *Incoming().FirstChunkIsSet; }

void TInterprocessInstructionChannel::OpenAsServer(int AServerMemSize, int AClientMemSize) {
  {
    TMutualAccess access(*this);
    FInstructionsToServer.CreateNewMapping(QStringLiteral("Global\\ServerInstructions") + FCommonName, AServerMemSize);
    FInstructionsToClient.CreateNewMapping(QStringLiteral("Global\\ClientInstructions") + FCommonName, AClientMemSize);
  }
  // The mode and the process id are stored before the events announce anything. MarkServerAsActive
  // belongs after this call, since IsServerActive also checks that the stored process runs.
  FServerMode.store(true);
  FSync->Word(wServerPid).store(uint32_t(getpid()));
  ResetServerSide();
  Event(ServerSupportsChunks).Set();
  ResetClientSide();
  FReader->Recheck();
}

void TInterprocessInstructionChannel::OpenAsClient(int AServerMemSize, int AClientMemSize) {
  TExchange exchange(*this);
  {
    TMutualAccess access(*this);
    try {
      FInstructionsToServer.OpenExistingMapping(QStringLiteral("Global\\ServerInstructions") + FCommonName, AServerMemSize);
      FInstructionsToClient.OpenExistingMapping(QStringLiteral("Global\\ClientInstructions") + FCommonName, AClientMemSize);
    } catch (...) {
      // If the second block can't be opened the first is closed again, so a failed open leaves
      // neither.
      FInstructionsToServer.CloseMapping();
      throw;
    }
  }
  FServerMode.store(false);
  // On a shared channel a message of another client may be waiting: it must not be cleared.
  if (!Shared() || !(Event(ClientValueIsSet).IsSet() || Event(FirstChunkFromClientIsSet).IsSet())) ResetClientSide();
  Event(ClientSupportsChunks).Set();
  FReader->Recheck();
}

void TInterprocessInstructionChannel::ResetClientSide() {
  // Idle means that the read events are set and the others clear. A sender first waits for the
  // read event, so the first message could not go out if it started clear. This method and
  // ResetServerSide each touch events of both directions; together they cover all ten.
  Event(ClientValueIsRead).Set();
  Event(ClientValueIsSet).Reset();
  Event(ChunkToClientIsReadByClient).Set();
  Event(ChunkToClientIsSetByServer).Reset();
  Event(FirstChunkFromClientIsSet).Reset();
}

void TInterprocessInstructionChannel::ResetServerSide() {
  Event(ServerValueIsRead).Set();
  Event(ServerValueIsSet).Reset();
  Event(ChunkToServerIsSetByClient).Reset();
  Event(ChunkToServerIsReadByServer).Set();
  Event(FirstChunkFromServerIsSet).Reset();
}

namespace {
// A line for the system log from a place that must not raise.
void LogQuietly(const QString& AText) noexcept {
  try {
    TNTLog().Write(AText);
  } catch (...) {
  }
}
}  // namespace

void TInterprocessInstructionChannel::Close() noexcept {
  // Closing never raises, as destructors close: a peer that keeps the lock (alive and stuck, or
  // hostile) must not end this process. Without the lock the blocks are let go all the same; only
  // this end's handles go.
  TIpcMutex& mutex = FSync->Mutex(mMutualAccess);
  bool locked = false;
  try {
    locked = mutex.Lock(SynchronousWaitTime()) != TIpcMutex::TLockResult::TimedOut;
  } catch (const std::exception& e) {
    LogQuietly(QStringLiteral("Can't lock channel ") + FCommonName + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()));
  }
  if (!locked) LogQuietly(QStringLiteral("Channel access not granted in time: ") + FCommonName + QStringLiteral("; closed without it"));
  FInstructionsToServer.CloseMapping();
  FInstructionsToClient.CloseMapping();
  if (locked) mutex.Unlock();
}

void TInterprocessInstructionChannel::MarkServerAsActive() { Event(ServerIsActive).Set(); }

void TInterprocessInstructionChannel::MarkServerAsInactive() { Event(ServerIsActive).Reset(); }

bool TInterprocessInstructionChannel::IsServerActive() const {
  // A server that crashed never reset the event: it counts only while its process runs.
  return Event(ServerIsActive).IsSet() && ServerProcessRuns();
}

bool TInterprocessInstructionChannel::ServerProcessRuns() const {
  return IsProcessAlive(int32_t(FSync->Word(wServerPid).load()));
}

bool TInterprocessInstructionChannel::WaitForServer() {
  for (int i = 0; i < FServerWaitTries; ++i) {
    // The event of a crashed server stays set and the wait then returns at once; the sleep keeps
    // the loop from spinning. A try lasts up to twice the interval, so 10 tries at 100 ms take
    // about 2 seconds.
    if (Event(ServerIsActive).WaitFor(FServerWaitInterval) && IsServerActive()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(FServerWaitInterval));
  }
  return false;
}

bool TInterprocessInstructionChannel::RemoteSupportsChunks() const {
  return Event(ServerMode() ? ClientSupportsChunks : ServerSupportsChunks).IsSet();
}

void TInterprocessInstructionChannel::SetFirstChunkToRemote() { Outgoing().FirstChunkIsSet->Set(); }

bool TInterprocessInstructionChannel::IsRemoteValueSet() const { return ValueFromRemoteIsSet().IsSet(); }

uint32_t TInterprocessInstructionChannel::NextOutgoingTag() {
  // A reply carries the tag of the last request taken by GetInstructionsFromRemoteSync, so the
  // server has to read a request before answering it. Clients draw from one shared counter, which
  // keeps their tags apart.
  if (ServerMode()) return FLastReceivedTag.load();
  uint32_t tag = FSync->Word(wNextTag).fetch_add(1) + 1;
  // After 4294967295 the sum wraps to 0, which is skipped, and the next draw gives 1.
  if (tag == 0) tag = FSync->Word(wNextTag).fetch_add(1) + 1;  // 0 answers nothing
  FLastSentTag.store(tag);
  return tag;
}

void TInterprocessInstructionChannel::SetInstructionsToRemoteAsync(const QString& AValue) {
  // AsString stops at the first zero byte, so the rest of such a message would be lost.
  ORV_ASSERT_MSG(!AValue.contains(QChar(0)), QStringLiteral("A message can't hold a zero character"));
  ORV_ASSERT_MSG(ValueToRemoteIsRead().WaitFor(SynchronousWaitTime()),
                 QStringLiteral("Previous value not read by remote yet"));
  FWriter->Send(AValue.toUtf8());
}

// Waits in addition until the remote calls MarkMessageFromRemoteAsRead, whereas the asynchronous
// form returns once the writer thread is done.
void TInterprocessInstructionChannel::SetInstructionsToRemoteSync(const QString& AValue) {
  SetInstructionsToRemoteAsync(AValue);
  if (!ValueToRemoteIsRead().WaitFor(SynchronousWaitTime()))
    throw Exception(QStringLiteral("Current value is not read by remote yet"));
}

// Leaves the value event set: the caller must follow with MarkMessageFromRemoteAsRead, or the
// remote can't send its next message. One deadline covers all attempts, however many messages are
// dropped.
QString TInterprocessInstructionChannel::TakeIncoming(uint32_t& ATag) {
  // A message the reader dropped (its sender died or stalled) is as if never sent: wait for the next.
  const int64_t deadline = MonotonicMs() + SynchronousWaitTime();
  for (;;) {
    ORV_ASSERT_MSG(ValueFromRemoteIsSet().WaitFor(RemainingMs(deadline)), QStringLiteral("Value is not set by remote yet."));
    QByteArray message;
    switch (FReader->TakeMessage(RemainingMs(deadline), message, ATag)) {
      case TInterprocessReader::TTakeResult::Taken:
        return QString::fromUtf8(message);
      case TInterprocessReader::TTakeResult::Dropped:
        continue;
      case TInterprocessReader::TTakeResult::TimedOut:
        ORV_ASSERT_MSG(false, QStringLiteral("Value from remote not assembled in time"));
    }
  }
}

QString TInterprocessInstructionChannel::GetInstructionsFromRemoteSync() {
  uint32_t tag = 0;
  QString message = TakeIncoming(tag);
  FLastReceivedTag.store(tag);
  return message;
}

void TInterprocessInstructionChannel::MarkMessageFromRemoteAsRead() {
  // Reset comes first, because the remote may send again as soon as it sees the read event, and a
  // later reset would erase the signal of that new message.
  ValueFromRemoteIsSet().Reset();
  ValueFromRemoteIsRead().Set();
}

void TInterprocessInstructionChannel::TakeStaleMessage() {
  uint32_t tag = 0;
  TakeIncoming(tag);
  MarkMessageFromRemoteAsRead();
}

void TInterprocessInstructionChannel::SendRequest(const QString& ARequest, bool ASynchronous) {
  FReplyTaken = false;
  FTakenReply.clear();
  while (IsRemoteValueSet()) TakeStaleMessage();
  SetInstructionsToRemoteAsync(ARequest);
  if (!ASynchronous) return;
  // The server sends the reply before it marks the request read: take replies meanwhile, keeping
  // the one to this request.
  const int64_t deadline = MonotonicMs() + SynchronousWaitTime();
  for (;;) {
    const uint32_t left = RemainingMs(deadline);
    // Once the reply is held, its value event stays set until ReadReply marks it read. Watching it
    // further would return at once and send the loop into TakeIncoming with nothing to take.
    const int woken = FReplyTaken ? WaitForAny({&ValueToRemoteIsRead()}, left)
                                  : WaitForAny({&ValueToRemoteIsRead(), &ValueFromRemoteIsSet()}, left);
    if (woken == 0) return;
    if (woken < 0) throw Exception(QStringLiteral("Current value is not read by remote yet"));
    uint32_t tag = 0;
    QString reply = TakeIncoming(tag);
    if (tag == FLastSentTag.load()) {
      FReplyTaken = true;
      FTakenReply = std::move(reply);
    } else {
      // A reply with another tag answers an earlier request; marking it read discards it and lets
      // the server send the next one.
      MarkMessageFromRemoteAsRead();
    }
  }
}

QString TInterprocessInstructionChannel::ReadReply() {
  // SendRequest may already hold the reply. Only now is it marked read, which frees the server to
  // send again.
  if (FReplyTaken) {
    FReplyTaken = false;
    MarkMessageFromRemoteAsRead();
    return std::exchange(FTakenReply, QString());
  }
  for (;;) {
    uint32_t tag = 0;
    QString reply = TakeIncoming(tag);
    MarkMessageFromRemoteAsRead();
    if (tag == FLastSentTag.load()) return reply;
  }
}

void TInterprocessInstructionChannel::BeginExchange() {
  // The wait is three times the normal one, to let another client finish its exchange: 15 seconds
  // for a wait time of 5. A lock left by a client that died is accepted.
  const TIpcMutex::TLockResult result = FSync->Mutex(mClientExchange).Lock(3 * SynchronousWaitTime());
  ORV_ASSERT_MSG(result != TIpcMutex::TLockResult::TimedOut,
                 QStringLiteral("Channel is busy with another client: ") + FCommonName);
  FArmed.store(true);
  FReader->Recheck();
}

void TInterprocessInstructionChannel::EndExchange() {
  // Disarmed before the mutex is released; otherwise this client's reader could take the reply to
  // the next client.
  FArmed.store(false);
  FReader->Recheck();
  FSync->Mutex(mClientExchange).Unlock();
}

std::unique_ptr<TIpcLocalEvent> TInterprocessInstructionChannel::CreateLocalEvent(bool AManualReset, bool AInitialState) {
  // Built on the channel's wake word, so the event can be waited for together with the channel's
  // own events in one WaitForAny.
  return std::make_unique<TIpcLocalEvent>(AManualReset, AInitialState, FSync->WakeWord());
}
