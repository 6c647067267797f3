/*
 * Serves a folder shared by all users to client processes over a local socket. One coordinator
 * thread polls the listening socket and a wake eventfd, and gives each accepted connection to a
 * listener whose own thread receives a request frame, maps its path into the folder, runs the
 * command and sends the reply. Start, Stop, Pause and Continue change the serving state under
 * FServeLock, while FSync guards the listeners, stamps and stored-byte counts; code that needs
 * both takes FServeLock first. Listener threads take FSync but not FServeLock, so a listener may
 * be freed, which joins its thread, under FServeLock but not under FSync.
 */
#include "service/CommonUserFolderServer.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <iterator>

#include "common/ApplicationInstanceTools.h"
#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LastError.h"
#include "common/OptionsTools.h"
#include "common/TextCodec.h"
#include "common/WideTools.h"
#include "platform/LocalSocket.h"

namespace {

const QString kRefusedPathText = QStringLiteral("Not Tarnwell Application Data path: %s");
// The coordinator's own files: no client request may touch them.
const QString kServiceFolder = QStringLiteral("Hallward");
const QString kRegistrySection = QStringLiteral("RegisteredApplications");
// An upper bound only: changes of state arrive at once through the wake handles, and a poll that
// runs out just checks the flags again.
constexpr uint32_t kLoopWaitMs = 10000;

[[noreturn]] void RefusePath(const QString& APath) { throw EInvalidArgument(Format(kRefusedPathText, {APath})); }

// AError is passed in rather than read from errno here, because building the message may change
// errno.
[[noreturn]] void RaiseFileError(const char* AWhat, const QString& APath, int AError) {
  throw EOSError(Format(QStringLiteral("Can't %s %s: %s"), {QString::fromLatin1(AWhat), APath, SysErrorMessage(AError)}),
                 AError);
}

// A file descriptor closed with its scope.
class TFd {
 public:
  explicit TFd(int AHandle = -1) : FHandle(AHandle) {}
  ~TFd() {
    if (FHandle >= 0) close(FHandle);
  }
  // The source is left at -1, so its destructor does not close the handle a second time.
  TFd(TFd&& AOther) noexcept : FHandle(AOther.FHandle) { AOther.FHandle = -1; }
  // The old handle goes to AOther and is closed when AOther ends, not at the assignment itself.
  TFd& operator=(TFd&& AOther) noexcept {
    std::swap(FHandle, AOther.FHandle);
    return *this;
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FHandle; }
  bool Valid() const { return FHandle >= 0; }

 private:
  int FHandle;
};

// Opens APath below the folder ADir: no ".." or link may lead out of it, and a final link is not
// followed.
TFd OpenBeneath(int ADir, const QString& APath, int AFlags, mode_t AMode = 0) {
  // Zeroed first, because openat2 rejects a request with unknown bits set. AMode must stay 0
  // unless AFlags creates a file, or the call fails with EINVAL.
  open_how how{};
  how.flags = uint64_t(AFlags | O_CLOEXEC | O_NOFOLLOW);
  how.mode = AMode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return TFd(int(syscall(SYS_openat2, ADir, APath.toUtf8().constData(), &how, sizeof how)));
}

// A failed open below the root: a link leading out (or a final link) is a refused path.
[[noreturn]] void RaiseOpenError(const char* AWhat, const QString& APath, int AError) {
  // RESOLVE_BENEATH reports a way out of the folder as EXDEV; O_NOFOLLOW reports a final link as
  // ELOOP.
  if (AError == EXDEV || AError == ELOOP) RefusePath(APath);
  RaiseFileError(AWhat, APath, AError);
}

// ENOTDIR counts as missing too: when "a" is a regular file, there can be no file "a/b".
bool IsMissing(int AError) { return AError == ENOENT || AError == ENOTDIR; }

// Linux takes at most 15 characters for a thread name and leaves the name unchanged when it is
// longer.
void SetThreadName(const char* AName) { pthread_setname_np(pthread_self(), AName); }

bool IsCommand(const QString& ACommand, const char* AName) {
  return ACommand.compare(QLatin1String(AName), Qt::CaseInsensitive) == 0;
}

QString BoolText(bool AValue) { return AValue ? QStringLiteral("True") : QStringLiteral("False"); }

}  // namespace

// ---- Paths ----

bool HoldsControlCharacters(const QString& AText) {
  return std::any_of(AText.begin(), AText.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

QString TarnwellCommonUsersFolder() { return QDir::cleanPath(GetCommonAppDataFolder() + QStringLiteral("Tarnwell")); }

// Resolves the path as text, without looking at the disk. With the root "/data/Tarnwell",
// "a\..\b.txt" gives "/data/Tarnwell/b.txt" and "/etc/x" gives "/data/Tarnwell/etc/x", while
// "..\x" becomes "/data/x" and is refused.
QString MapTarnwellCommonUsersPath(const QString& ARoot, const QString& APath) {
  // A line feed in a path would also split its entry in the usage file, which holds one path per
  // line.
  if (HoldsControlCharacters(APath)) RefusePath(APath);
  QString path = APath;
  path.replace(u'\\', u'/');
  // The trailing "/" keeps a neighbour such as "/data/TarnwellX" from passing as a path inside
  // "/data/Tarnwell".
  const QString prefix = ARoot + u'/';
  // Joined as text: a path that looks absolute still lands below the root.
  if (!path.startsWith(prefix)) path = prefix + path;
  QStringList parts;
  for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) {
      // At the top ".." has nothing to remove and stays there, as in the file system.
      if (!parts.isEmpty()) parts.removeLast();
      continue;
    }
    parts << part;
  }
  const QString mapped = u'/' + parts.join(u'/');
  // The root itself is refused as well: an empty path or "." maps to the root without the final
  // "/" of the prefix.
  if (!mapped.startsWith(prefix) || mapped.size() == prefix.size()) RefusePath(mapped);
  return mapped;
}

// ---- Files ----

namespace {

TFd OpenRoot(const QString& ARoot) {
  TFd root(open(ARoot.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.Valid()) RaiseFileError("open the common folder", ARoot, errno);
  return root;
}

// The folder AFolder below the root, created (0755) part by part where missing; errors name
// AFileName, the file that goes there.
TFd OpenFolders(const TFd& ARoot, const QString& AFolder, const QString& AFileName) {
  // A duplicate, so that the walk can close each folder it leaves while ARoot keeps its own
  // handle. An empty AFolder returns this duplicate of the root.
  TFd current(dup(ARoot.Get()));
  for (const QString& part : AFolder.split(u'/', Qt::SkipEmptyParts)) {
    TFd next = OpenBeneath(current.Get(), part, O_RDONLY | O_DIRECTORY);
    if (!next.Valid() && errno == ENOENT) {
      // EEXIST means that the folder appeared since the failed open, which is just as good; the
      // open is then tried again.
      if (mkdirat(current.Get(), part.toUtf8().constData(), 0755) != 0 && errno != EEXIST)
        RaiseFileError("create the folder of", AFileName, errno);
      next = OpenBeneath(current.Get(), part, O_RDONLY | O_DIRECTORY);
    }
    if (!next.Valid()) {
      // Kept before fstatat, which may overwrite errno.
      const int error = errno;
      // A link on the way is refused wherever it leads: only this service makes entries here.
      struct stat info {};
      if (fstatat(current.Get(), part.toUtf8().constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        RefusePath(AFileName);
      RaiseOpenError("open the folder of", AFileName, error);
    }
    // The handle of the parent moves into next and is closed at the end of this round.
    current = std::move(next);
  }
  return current;
}

// The end of the name of a file being written.
const char* const kTemporarySuffix = ".hallward-tmp";

// "a/b/c.txt" gives "a/b" and "c.txt". Without a slash the index is -1, so the folder is empty and
// the name is the whole text.
void SplitName(const QString& ARelative, QString& AFolder, QString& AName) {
  const qsizetype slash = ARelative.lastIndexOf(u'/');
  AFolder = slash < 0 ? QString() : ARelative.left(slash);
  AName = ARelative.mid(slash + 1);
}

// A write may take only part of the bytes, so the loop goes on from where the last one stopped. A
// failure is thrown as the plain errno value, which Write catches to remove its temporary file.
void WriteAll(int AHandle, const QByteArray& ABytes) {
  qsizetype done = 0;
  while (done < ABytes.size()) {
    const ssize_t count = write(AHandle, ABytes.constData() + done, size_t(ABytes.size() - done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throw errno;
    done += count;
  }
}

}  // namespace

// Must run while no write is in progress, since it would delete the temporary file of a running
// one. Start ensures this by freeing the listeners first.
void TCommonUsersFiles::CreateRoot() const {
  if (!QDir().mkpath(FRoot)) RaiseFileError("create the common folder", FRoot, errno);
  // Links are not followed: nothing outside the folder is touched.
  QDirIterator leftovers(FRoot, {QStringLiteral(".*") + QLatin1String(kTemporarySuffix)},
                         QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (leftovers.hasNext()) {
    const QFileInfo leftover = leftovers.nextFileInfo();
    if (!leftover.isSymLink()) QFile::remove(leftover.filePath());
  }
}

bool TCommonUsersFiles::Exists(const QString& ARelative) const {
  // O_PATH opens the entry without reading it, so no read permission is needed and a pipe can't
  // block. With O_NOFOLLOW it opens a final link as the link itself, which the check for a regular
  // file then turns down.
  const TFd file = OpenBeneath(OpenRoot(FRoot).Get(), ARelative, O_PATH);
  struct stat info {};
  return file.Valid() && fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode);
}

// A missing file and an empty one look the same to the caller. LoadUsage relies on this at the
// first start, when there is no usage file yet.
QByteArray TCommonUsersFiles::Read(const QString& ARelative) const {
  const QString path = FRoot + u'/' + ARelative;
  const TFd file = OpenBeneath(OpenRoot(FRoot).Get(), ARelative, O_RDONLY);
  if (!file.Valid()) {
    if (IsMissing(errno)) return {};
    RaiseOpenError("open", path, errno);
  }
  QByteArray bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = read(file.Get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) RaiseFileError("read", path, errno);
    if (count == 0) return bytes;
    bytes.append(buffer, count);
  }
}

// Readers see either the old content or the new, because the bytes go to a temporary file that
// takes the name only when it is complete.
void TCommonUsersFiles::Write(const QString& ARelative, const QByteArray& ABytes) const {
  const QString path = FRoot + u'/' + ARelative;
  QString folderName, name;
  SplitName(ARelative, folderName, name);
  const TFd folder = OpenFolders(OpenRoot(FRoot), folderName, path);
  // A hidden sibling that no request can name: request paths never reach it by chance.
  QByteArray temporary;
  TFd file;
  for (int attempt = 0; attempt < 100 && !file.Valid(); ++attempt) {
    temporary = '.' + name.left(200).toUtf8() + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 16) +
                kTemporarySuffix;
    // The file is made in the target's own folder, so the later rename stays within one file
    // system. O_EXCL makes a name already in use fail with EEXIST, the only error that earns
    // another try with a new random number.
    file = TFd(openat(folder.Get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!file.Valid() && errno != EEXIST) break;
  }
  if (!file.Valid()) RaiseFileError("create a temporary file for", path, errno);
  try {
    // The mode given to openat is cut down by the process's umask; this sets it exactly.
    if (fchmod(file.Get(), 0644) != 0) throw errno;
    WriteAll(file.Get(), ABytes);
    // The content must reach the disk before the rename, or a power failure could leave the final
    // name on a file without its data.
    if (fsync(file.Get()) != 0) throw errno;
    // The rename replaces an existing entry in one step. If that entry is a link, the link itself
    // is replaced and its target stays as it is.
    if (renameat(folder.Get(), temporary.constData(), folder.Get(), name.toUtf8().constData()) != 0) throw errno;
  } catch (int error) {
    unlinkat(folder.Get(), temporary.constData(), 0);
    RaiseFileError("write", path, error);
  }
  // Makes the rename itself last through a power failure. The result is not checked, as the new
  // file is already in place.
  fsync(folder.Get());
}

void TCommonUsersFiles::Delete(const QString& ARelative) const {
  QString folderName, name;
  SplitName(ARelative, folderName, name);
  const TFd root = OpenRoot(FRoot);
  const TFd folder = folderName.isEmpty() ? TFd(dup(root.Get())) : OpenBeneath(root.Get(), folderName, O_RDONLY | O_DIRECTORY);
  if (!folder.Valid()) {
    if (IsMissing(errno)) return;
    RaiseOpenError("open the folder of", FRoot + u'/' + ARelative, errno);
  }
  const QByteArray nameBytes = name.toUtf8();
  struct stat info {};
  // Folders, links and other special entries are left alone without an error, as if there were no
  // file.
  if (fstatat(folder.Get(), nameBytes.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return;
  if (unlinkat(folder.Get(), nameBytes.constData(), 0) != 0 && errno != ENOENT)
    RaiseFileError("delete", FRoot + u'/' + ARelative, errno);
}

// ---- The listener of one client process ----

namespace {

// How long the rest of a request that has begun, or a reply, may take: a client that stalls
// in the middle loses its connection.
uint32_t TransferWaitMs() { return DefaultChannelTimings().SynchronousWaitTime; }

// Non-blocking, so that DrainWakeHandle returns at once when nobody has signalled.
int MakeWakeHandle() {
  const int handle = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (handle < 0) throw EOSError(QStringLiteral("Can't make an event: ") + SysErrorMessage(errno), errno);
  return handle;
}

// The result may be ignored: a write to an eventfd is turned down only when its counter is full,
// and then the handle is readable anyway.
void SignalWakeHandle(int AHandle) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(AHandle, &one, sizeof one);
}

// One read resets the counter, so several signals can arrive as a single wake. The woken thread
// must therefore look at all the flags, not count the signals.
void DrainWakeHandle(int AHandle) {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(AHandle, &count, sizeof count);
}

}  // namespace

TCommonUserFolderServer::TCommonUserFolderServer(TCommonUserFolderServerCoordinator& ACoordinator,
                                                 std::unique_ptr<TLocalSocket> ASocket)
    : FCoordinator(ACoordinator), FSocket(std::move(ASocket)), FWakeHandle(MakeWakeHandle()) {}

// The flag is set before the shutdown and the wake, so that the thread finds it whichever of them
// ends its wait. The wake handle is closed only after the join, because the thread polls it until
// then. A listener that was not started has no thread to join.
TCommonUserFolderServer::~TCommonUserFolderServer() {
  FTerminated.store(true);
  FSocket->Shutdown();
  Wake();
  if (FThread.joinable()) FThread.join();
  close(FWakeHandle);
}

uid_t TCommonUserFolderServer::Uid() const { return FSocket->PeerUid(); }

int32_t TCommonUserFolderServer::Pid() const { return FSocket->PeerPid(); }

void TCommonUserFolderServer::Wake() { SignalWakeHandle(FWakeHandle); }

void TCommonUserFolderServer::Start(bool APaused) {
  FPaused.store(APaused);
  FThread = std::thread([this] { Execute(); });
}

// Does not wait: a request already being served is finished and answered, and the thread pauses
// before the next one.
void TCommonUserFolderServer::Pause() {
  FPaused.store(true);
  Wake();
}

void TCommonUserFolderServer::Resume() {
  FPaused.store(false);
  Wake();
}

void TCommonUserFolderServer::Execute() {
  SetThreadName("CUFListener");
  bool open = true;
  while (open && !FTerminated.load()) {
    if (FPaused.load()) {
      // Requests wait in the connection meanwhile.
      pollfd woken{FWakeHandle, POLLIN, 0};
      poll(&woken, 1, int(kLoopWaitMs));
      DrainWakeHandle(FWakeHandle);
      continue;
    }
    try {
      open = ServeRequest();
    } catch (const std::exception& e) {
      FCoordinator.LogError(e);
      // Errors of a command are answered inside ServeRequest; what arrives here, such as a reply
      // that could not be sent, ends the connection.
      open = false;
    }
  }
  // A connection that never asked for its channel (a look whether the service runs) is no crash.
  if (!open && FChannelOpen && !FEndExplained && !FTerminated.load())
    FCoordinator.Log(QStringLiteral("Process Id %d name %s is dead. Closing listener."), {Pid(), FClientName});
  // Set before the coordinator is woken. In the other order it could use up the wake, find this
  // listener unfinished and free it only at its next round.
  FFinished.store(true);
  FCoordinator.ListenerFinished();
}

// Waits for one request frame, runs it and replies. A wake also returns true, with nothing served,
// so that Execute looks at its flags again.
bool TCommonUserFolderServer::ServeRequest() {
  QByteArray request;
  switch (FSocket->ReceiveFrame(request, kMaxServiceFrameBytes, -1, TransferWaitMs(), FWakeHandle)) {
    case TLocalSocket::TReceiveResult::Woken:
    case TLocalSocket::TReceiveResult::TimedOut:
      DrainWakeHandle(FWakeHandle);
      return true;
    case TLocalSocket::TReceiveResult::Stalled:
      FCoordinator.Log(QStringLiteral("Process Id %d sent a request that did not come whole in time. Closing listener."), {Pid()});
      FEndExplained = true;
      return false;
    case TLocalSocket::TReceiveResult::TooLarge:
      FCoordinator.Log(QStringLiteral("Process Id %d sent a request larger than %d bytes. Closing listener."),
                       {Pid(), int64_t(kMaxServiceFrameBytes)});
      FEndExplained = true;
      return false;
    case TLocalSocket::TReceiveResult::Closed:
      return false;
    case TLocalSocket::TReceiveResult::Received:
      break;
  }
  QByteArray reply;
  try {
    // The first part of the reply tells success from failure; after it comes the command's result
    // or the error text.
    reply = kReplyOk + RunCommand(QString::fromUtf8(request)).toUtf8();
  } catch (const Exception& e) {
    FCoordinator.LogError(e);
    reply = kReplyError + e.Message().toUtf8();
  } catch (const std::exception& e) {
    FCoordinator.LogError(e);
    reply = kReplyError + QByteArray(e.what());
  }
  // Set here only by CloseApplicationDefaultChannel, whose client gets no reply. A close request
  // for another process raises before the flag is set, so that one is answered with the error.
  if (FEndExplained) return false;
  FSocket->SendFrame(reply, TransferWaitMs());
  return true;
}

QString TCommonUserFolderServer::RunCommand(const QString& AMessage) {
  TUTF8RTHashedStringList request;
  request.SetCommaText(AMessage);
  const QString command = request.Values(QStringLiteral("Command"));
  const QString param = request.Values(QStringLiteral("Param"));
  // The coordinator's commands. A client speaks only for its own process, which the kernel names.
  if (IsCommand(command, "CreateApplicationDefaultChannel") || IsCommand(command, "CloseApplicationDefaultChannel")) {
    // Param must be the sender's own process id; the id to compare with comes from the socket, not
    // from the request.
    if (param.toLongLong() != Pid())
      throw ECheckError(Format(QStringLiteral("Process %d can't ask for the channel of process %s"), {Pid(), param}));
    if (IsCommand(command, "CloseApplicationDefaultChannel")) {
      FEndExplained = true;
    } else {
      const QString client = request.Values(QStringLiteral("Client"));
      if (HoldsControlCharacters(client))
        throw EInvalidArgument(Format(QStringLiteral("Program name with control characters: %s"), {client}));
      // The name is used only in the log line about a process that ended without closing its
      // channel.
      FClientName = client;
      FChannelOpen = true;
    }
    return QString();
  }
  if (IsCommand(command, "RegisterProgram")) {
    FCoordinator.RegisterProgram(param);
    return QString();
  }
  if (IsCommand(command, "UnRegisterProgram")) return BoolText(FCoordinator.UnRegisterProgram(param));

  // The file commands.
  const TCommonUsersFiles& files = FCoordinator.Files();
  // The path is mapped before the command is known, so an unknown command with an empty Param is
  // answered with the refused path, not with "Unknown command".
  const QString path = MapTarnwellCommonUsersPath(files.Root(), param);
  // Skips the root and its slash: with "/data/Tarnwell" (14 characters), "/data/Tarnwell/a/b.txt"
  // from index 15 is "a/b.txt".
  const QString relative = path.mid(files.Root().size() + 1);
  // Tested on the mapped path, so a detour such as "x/../Hallward/y" is caught too, while a name
  // that merely begins alike, "HallwardX", is allowed.
  if (relative == kServiceFolder || relative.startsWith(kServiceFolder + u'/')) RefusePath(path);
  if (IsCommand(command, "IsFileExists")) return BoolText(files.Exists(relative));
  if (IsCommand(command, "ReadFile")) {
    // Shared with other readers; WriteFile and DeleteFile wait until the file has been read.
    TReadLockGuard lock(FCoordinator.Sync());
    return HexEncode(files.Read(relative));
  }
  if (IsCommand(command, "WriteFile")) {
    // Anything but whole upper-case hex pairs is refused before a byte is written; the content
    // stays out of the log.
    QByteArray bytes;
    try {
      bytes = HexDecodeStrict(request.Values(QStringLiteral("File")));
    } catch (const EConvertError&) {
      throw EConvertError(Format(QStringLiteral("The content to write to %s is no hexadecimal text"), {path}));
    }
    FCoordinator.WriteFile(Uid(), path, relative, bytes,
                           TextToBoolDef(request.Values(QStringLiteral("IncFileStamp")), false));
    return QString();
  }
  if (IsCommand(command, "DeleteFile")) {
    FCoordinator.DeleteFile(path, relative, TextToBoolDef(request.Values(QStringLiteral("IncFileStamp")), false));
    return QString();
  }
  if (IsCommand(command, "GetFileStamp")) return QString::number(FCoordinator.GetFileStamp(path, relative));
  throw ECheckError(Format(QStringLiteral("Unknown command: %s"), {command}));
}

// ---- The coordinator ----

TCommonUserFolderServerCoordinator::TCommonUserFolderServerCoordinator()
    : FFiles(TarnwellCommonUsersFolder()), FErrorLog(std::make_shared<TNTLog>()), FWakeHandle(MakeWakeHandle()) {
  bool ok = false;
  const qlonglong quota = qEnvironmentVariable("ORV_COMMON_QUOTA_BYTES").toLongLong(&ok);
  // A value that is no number or is negative falls back to the default. 0 is a valid quota, under
  // which only empty files can be written.
  FQuotaBytes = ok && quota >= 0 ? quota : kDefaultUserQuotaBytes;
  FErrorLog->SetLogEventType(letError);
  // Started last, when the members it uses are ready. Until Start opens the socket the thread
  // waits on the wake handle alone.
  FThread = std::thread([this] { Execute(); });
}

// Stop frees the listeners and closes the socket while the coordinator thread still runs; without
// a socket it can't admit new ones before it ends.
TCommonUserFolderServerCoordinator::~TCommonUserFolderServerCoordinator() {
  Stop();
  FTerminated.store(true);
  SignalWakeHandle(FWakeHandle);
  FThread.join();
  close(FWakeHandle);
}

// Includes listeners that have finished but are not freed yet.
int TCommonUserFolderServerCoordinator::ListenerCount() {
  TReadLockGuard lock(FSync);
  return int(FListeners.size());
}

void TCommonUserFolderServerCoordinator::LogError(const std::exception& E) { FErrorLog->Write(E); }

void TCommonUserFolderServerCoordinator::Log(const QString& AFormat, std::initializer_list<FormatArg> AArgs) {
  FErrorLog->Write(AFormat, AArgs);
}

TCommonUserFolderServerCoordinator::TListeners TCommonUserFolderServerCoordinator::TakeListeners() {
  TListeners taken;
  TWriteLockGuard lock(FSync);
  taken.swap(FListeners);
  return taken;
}

// Call with FServeLock held. The socket's path is removed only if this object was listening there,
// so a second call does nothing.
void TCommonUserFolderServerCoordinator::CloseSocket() {
  if (FListenHandle < 0) return;
  close(FListenHandle);
  FListenHandle = -1;
  unlink(CommonUserFolderServiceSocketPath().toLocal8Bit().constData());
}

void TCommonUserFolderServerCoordinator::Start() {
  std::lock_guard serve(FServeLock);
  // Joins the threads of an earlier run, so that no request is under way while the root is cleaned
  // and the usage loaded.
  TakeListeners().clear();
  FFiles.CreateRoot();
  {
    TWriteLockGuard lock(FSync);
    LoadUsage();
  }
  // Lets Start be called again without a Stop in between.
  CloseSocket();
  // Every user may connect; the kernel tells who did.
  FListenHandle = ListenLocalSocket(CommonUserFolderServiceSocketPath(), 0666);
  // Reached only when the socket is open; if an earlier step raises, the coordinator keeps the
  // paused state it had.
  FPaused.store(false);
  // The coordinator thread may be polling without the socket; the wake makes it read FListenHandle
  // again.
  SignalWakeHandle(FWakeHandle);
}

void TCommonUserFolderServerCoordinator::Stop() {
  TListeners listeners;
  {
    std::lock_guard serve(FServeLock);
    FPaused.store(true);
    CloseSocket();
    listeners = TakeListeners();
    TWriteLockGuard lock(FSync);
    FStamps.clear();
  }
  // Freed after the locks: each ends its connection, and its client reconnects.
  listeners.clear();
}

// The socket stays open and connections are still accepted, but their listeners start paused.
void TCommonUserFolderServerCoordinator::Pause() {
  std::lock_guard serve(FServeLock);
  FPaused.store(true);
  TWriteLockGuard lock(FSync);
  for (auto& listener : FListeners) listener->Pause();
  // Stamps start afresh: a file whose stamp was 5 reports 1 when it is next asked for.
  FStamps.clear();
}

void TCommonUserFolderServerCoordinator::Continue() {
  std::lock_guard serve(FServeLock);
  FPaused.store(false);
  TWriteLockGuard lock(FSync);
  for (auto& listener : FListeners) listener->Resume();
}

void TCommonUserFolderServerCoordinator::ListenerFinished() { SignalWakeHandle(FWakeHandle); }

void TCommonUserFolderServerCoordinator::Execute() {
  SetThreadName("CUFCoordinator");
  while (!FTerminated.load()) {
    try {
      int listenHandle;
      {
        std::lock_guard serve(FServeLock);
        // Copied so that the poll runs without the lock; otherwise Start and Stop would have to
        // wait for it to end.
        listenHandle = FListenHandle;
      }
      pollfd ready[2] = {{FWakeHandle, POLLIN, 0}, {listenHandle, POLLIN, 0}};
      poll(ready, listenHandle >= 0 ? 2 : 1, int(kLoopWaitMs));
      // Drained before the list is searched: a listener that finishes after the search leaves a
      // new signal, and the next poll returns at once.
      DrainWakeHandle(FWakeHandle);
      FreeFinishedListeners();
      if (listenHandle >= 0 && (ready[1].revents & POLLIN)) {
        std::lock_guard serve(FServeLock);
        // Stop may have closed the socket meanwhile.
        while (FListenHandle == listenHandle) {
          std::unique_ptr<TLocalSocket> socket = AcceptLocalSocket(FListenHandle);
          // No connection is waiting any more, so the lock is released and polling goes on.
          if (!socket) break;
          Admit(std::move(socket));
        }
      }
    } catch (const std::exception& e) {
      LogError(e);
    }
  }
}

void TCommonUserFolderServerCoordinator::Admit(std::unique_ptr<TLocalSocket> ASocket) {
  const uid_t uid = ASocket->PeerUid();
  TCommonUserFolderServer* created = nullptr;
  QString refusal;
  {
    TWriteLockGuard lock(FSync);
    // Finished listeners don't count against their user, so a client that reconnects quickly is
    // not refused for its old connections. They do count towards the total until they are freed.
    const auto ofUser = std::count_if(FListeners.begin(), FListeners.end(), [&](const auto& AListener) {
      return !AListener->Finished() && AListener->Uid() == uid;
    });
    if (FListeners.size() >= size_t(kMaxListeners))
      refusal = Format(QStringLiteral("Too many client processes (%d): process %d is not served"),
                       {kMaxListeners, int(ASocket->PeerPid())});
    else if (ofUser >= kMaxListenersPerUser)
      refusal = Format(QStringLiteral("Too many client processes of user %d (%d): process %d is not served"),
                       {int(uid), kMaxListenersPerUser, int(ASocket->PeerPid())});
    if (refusal.isEmpty()) {
      FListeners.push_back(std::make_unique<TCommonUserFolderServer>(*this, std::move(ASocket)));
      created = FListeners.back().get();
    }
  }
  if (!created) {
    try {
      // ASocket is still owned here, since it is moved away only when a listener is created. The
      // wait of 0 keeps a client that doesn't read from holding up the coordinator thread.
      ASocket->SendFrame(kReplyError + refusal.toUtf8(), 0);
    } catch (const std::exception&) {
      // It is closed anyway.
    }
    FErrorLog->Write(refusal);
    return;
  }
  // Only this thread removes listeners, so the new one stays.
  created->Start(FPaused.load());
}

void TCommonUserFolderServerCoordinator::FreeFinishedListeners() {
  // Declared before the lock and so destroyed after it.
  TListeners finished;  // freed after the lock: their threads may wait for it
  TWriteLockGuard lock(FSync);
  // A partition keeps the finished listeners intact at the end of the list, so they can be moved
  // out; std::remove_if would leave unspecified values there.
  const auto firstFinished = std::stable_partition(FListeners.begin(), FListeners.end(),
                                                   [](const auto& AListener) { return !AListener->Finished(); });
  std::move(firstFinished, FListeners.end(), std::back_inserter(finished));
  FListeners.erase(firstFinished, FListeners.end());
}

// Stamps live in memory only. A missing file gives 0 and stores nothing, so its stamp can still
// begin at 1 once it exists.
int64_t TCommonUserFolderServerCoordinator::GetFileStamp(const QString& APath, const QString& ARelative) {
  TReadLockGuard read(FSync);
  const auto stored = FStamps.constFind(APath);
  if (stored != FStamps.cend()) return *stored;
  if (!FFiles.Exists(ARelative)) return 0;
  // The write lock gives the read up while it waits: look again once it is held.
  TWriteLockGuard write(FSync);
  auto stamp = FStamps.find(APath);
  if (stamp == FStamps.end()) stamp = FStamps.insert(APath, 1);
  return *stamp;
}

void TCommonUserFolderServerCoordinator::WriteFile(uid_t AUid, const QString& APath, const QString& ARelative,
                                                   const QByteArray& ABytes, bool AIncStamp) {
  TWriteLockGuard lock(FSync);
  const auto previous = FUsage.constFind(ARelative);
  // Only the user's own earlier version makes room. With 80 bytes stored, 30 of them in this file,
  // writing 45 gives 80 - 30 + 45 = 95. If the file was written by another user, nothing is
  // subtracted and all 45 count as new.
  const int64_t replaced = previous != FUsage.cend() && previous->Uid == AUid ? previous->Bytes : 0;
  const int64_t stored = FUserBytes.value(AUid, 0) - replaced + ABytes.size();
  if (ABytes.size() > int64_t(kMaxCommonFileBytes))
    throw EUserMessage(Format(QStringLiteral("The common folder can't take %s: it has %d bytes, more than the %d a file may have"),
                              {APath, int64_t(ABytes.size()), int64_t(kMaxCommonFileBytes)}));
  if (stored > FQuotaBytes)
    throw EUserMessage(Format(QStringLiteral("The common folder can't take %s (%d bytes): user %d may store %d bytes "
                                             "there, and %d are stored already"),
                              {APath, int64_t(ABytes.size()), int64_t(AUid), FQuotaBytes, FUserBytes.value(AUid, 0)}));
  // Comes before the counts change, so a failed write leaves them as they were.
  FFiles.Write(ARelative, ABytes);
  // The earlier writer gets the bytes back, whoever writes now. This must precede the insert,
  // which overwrites the entry that previous points to.
  if (previous != FUsage.cend()) FUserBytes[previous->Uid] -= previous->Bytes;
  FUsage.insert(ARelative, {AUid, int64_t(ABytes.size())});
  FUserBytes[AUid] += ABytes.size();
  SaveUsage();
  if (AIncStamp) FStamps[APath] = FStamps.value(APath, 0) + 1;
}

void TCommonUserFolderServerCoordinator::DeleteFile(const QString& APath, const QString& ARelative, bool AIncStamp) {
  TWriteLockGuard lock(FSync);
  FFiles.Delete(ARelative);
  // The bytes go back to the user who wrote the file, not to the one who deletes it. A file
  // without an entry, such as one not written by a request, changes no count.
  if (const auto used = FUsage.constFind(ARelative); used != FUsage.cend()) {
    FUserBytes[used->Uid] -= used->Bytes;
    FUsage.erase(used);
    SaveUsage();
  }
  if (AIncStamp) FStamps.remove(APath);
}

namespace {
// The usage file: one line per file written on a request, "<uid> <bytes> <relative path>".
const QString kUsageFile = kServiceFolder + QStringLiteral("/Usage.txt");
}  // namespace

void TCommonUserFolderServerCoordinator::LoadUsage() {
  FUsage.clear();
  FUserBytes.clear();
  for (const QByteArray& line : FFiles.Read(kUsageFile).split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    // Skips the empty piece after the last line feed, and the single empty piece that a missing
    // file gives.
    if (fields.size() < 3) continue;
    // The path is cut from the line, not taken from the fields, as it may hold spaces: in "1000 45
    // a b.txt" it starts at 4 + 2 + 2 = 8 and is "a b.txt".
    const QString relative = QString::fromUtf8(line.mid(fields[0].size() + fields[1].size() + 2));
    const TUsage usage{uid_t(fields[0].toUInt()), fields[1].toLongLong()};
    FUsage.insert(relative, usage);
    FUserBytes[usage.Uid] += usage.Bytes;
  }
}

// Rewrites the whole list after each change. It goes straight to FFiles, past the check that keeps
// requests out of the service's folder, and the file is charged to no user.
void TCommonUserFolderServerCoordinator::SaveUsage() {
  QByteArray text;
  for (auto it = FUsage.cbegin(); it != FUsage.cend(); ++it)
    text += QByteArray::number(it->Uid) + ' ' + QByteArray::number(it->Bytes) + ' ' + it.key().toUtf8() + '\n';
  FFiles.Write(kUsageFile, text);
}

// ---- Registered programs ----

QString TCommonUserFolderServerCoordinator::RegistryFileName() const {
  return MapTarnwellCommonUsersPath(FFiles.Root(), kServiceFolder + QStringLiteral("\\RegisteredApplications.ini"));
}

namespace {

// The registry of programs, loaded; ready for one change and Save.
std::unique_ptr<TINIOptions> LoadRegistry(const QString& AFileName) {
  auto registry = std::make_unique<TINIOptions>();
  registry->SetFileName(AFileName);
  registry->Load();
  // The folder may not exist at the first registration, and Save needs it.
  if (!QDir().mkpath(QFileInfo(AFileName).path())) RaiseFileError("create the folder of", AFileName, errno);
  return registry;
}

QString RegistryPath(const QString& AProgramName) {
  if (HoldsControlCharacters(AProgramName))
    throw EInvalidArgument(Format(QStringLiteral("Program name with control characters: %s"), {AProgramName}));
  // The name is stored under its hexadecimal form, so that characters with a meaning in a path or
  // an INI file can't alter the key: "A 1" becomes "412031".
  return ICommonOptions::BuildPath({kRegistrySection, HexEncode(EncodeAnsiText(AProgramName))});
}

}  // namespace

void TCommonUserFolderServerCoordinator::RegisterProgram(const QString& AProgramName) {
  const QString path = RegistryPath(AProgramName);
  // Held from the load to the save. Otherwise two listeners could load the same state, and the
  // later save would drop the other's change.
  std::lock_guard registryLock(FRegistryLock);
  auto registry = LoadRegistry(RegistryFileName());
  registry->SetValue(path, AProgramName);
  registry->Save();
}

bool TCommonUserFolderServerCoordinator::UnRegisterProgram(const QString& AProgramName) {
  const QString path = RegistryPath(AProgramName);
  std::lock_guard registryLock(FRegistryLock);
  auto registry = LoadRegistry(RegistryFileName());
  registry->DeleteItem(path);
  registry->Save();
  const auto remaining = registry->GetAsStrings(kRegistrySection);
  // A section that is absent and one that is empty both mean that no program is left.
  return !remaining || remaining->Count() == 0;
}

// ---- The process's coordinator ----

namespace {
std::mutex gCoordinatorLock;
std::unique_ptr<TCommonUserFolderServerCoordinator> gCoordinator;
}  // namespace

TCommonUserFolderServerCoordinator& CommonUserFolderServerCoordinator() {
  // Makes simultaneous first callers share one coordinator. The reference is valid until
  // FreeCommonUserFolderServerCoordinator.
  std::lock_guard lock(gCoordinatorLock);
  if (!gCoordinator) gCoordinator = std::make_unique<TCommonUserFolderServerCoordinator>();
  return *gCoordinator;
}

void FreeCommonUserFolderServerCoordinator() {
  std::lock_guard lock(gCoordinatorLock);
  // Waits under the lock for the coordinator's and the listeners' threads to end, so code on those
  // threads must use its own reference to the coordinator; calling
  // CommonUserFolderServerCoordinator there would deadlock.
  gCoordinator.reset();
}
