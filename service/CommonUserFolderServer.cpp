#include "service/CommonUserFolderServer.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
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

#include "common/ApplicationInstanceTools.h"
#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LastError.h"
#include "common/OptionsTools.h"
#include "common/TextCodec.h"
#include "common/WideTools.h"

namespace {

const QString kRefusedPathText = QStringLiteral("Not Tarnwell Application Data path: %s");
// The coordinator's own files: no client request may touch them.
const QString kServiceFolder = QStringLiteral("Hallward");
const QString kRegistrySection = QStringLiteral("RegisteredApplications");
constexpr uint32_t kLoopWaitMs = 10000;
// The coordinator closes the listeners of ended processes every this many passes.
constexpr uint32_t kDeadSweepPasses = 16;

[[noreturn]] void RefusePath(const QString& APath) { throw EInvalidArgument(Format(kRefusedPathText, {APath})); }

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
  TFd(TFd&& AOther) noexcept : FHandle(AOther.FHandle) { AOther.FHandle = -1; }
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
  open_how how{};
  how.flags = uint64_t(AFlags | O_CLOEXEC | O_NOFOLLOW);
  how.mode = AMode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return TFd(int(syscall(SYS_openat2, ADir, APath.toUtf8().constData(), &how, sizeof how)));
}

// A failed open below the root: a link leading out (or a final link) is a refused path.
[[noreturn]] void RaiseOpenError(const char* AWhat, const QString& APath, int AError) {
  if (AError == EXDEV || AError == ELOOP) RefusePath(APath);
  RaiseFileError(AWhat, APath, AError);
}

bool IsMissing(int AError) { return AError == ENOENT || AError == ENOTDIR; }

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

QString MapTarnwellCommonUsersPath(const QString& ARoot, const QString& APath) {
  if (HoldsControlCharacters(APath)) RefusePath(APath);
  QString path = APath;
  path.replace(u'\\', u'/');
  const QString prefix = ARoot + u'/';
  // Joined as text: a path that looks absolute still lands below the root.
  if (!path.startsWith(prefix)) path = prefix + path;
  QStringList parts;
  for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) {
      if (!parts.isEmpty()) parts.removeLast();
      continue;
    }
    parts << part;
  }
  const QString mapped = u'/' + parts.join(u'/');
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
  TFd current(dup(ARoot.Get()));
  for (const QString& part : AFolder.split(u'/', Qt::SkipEmptyParts)) {
    TFd next = OpenBeneath(current.Get(), part, O_RDONLY | O_DIRECTORY);
    if (!next.Valid() && errno == ENOENT) {
      if (mkdirat(current.Get(), part.toUtf8().constData(), 0755) != 0 && errno != EEXIST)
        RaiseFileError("create the folder of", AFileName, errno);
      next = OpenBeneath(current.Get(), part, O_RDONLY | O_DIRECTORY);
    }
    if (!next.Valid()) {
      const int error = errno;
      // A link on the way is refused wherever it leads: only this service makes entries here.
      struct stat info {};
      if (fstatat(current.Get(), part.toUtf8().constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        RefusePath(AFileName);
      RaiseOpenError("open the folder of", AFileName, error);
    }
    current = std::move(next);
  }
  return current;
}

// The end of the name of a file being written.
const char* const kTemporarySuffix = ".hallward-tmp";

void SplitName(const QString& ARelative, QString& AFolder, QString& AName) {
  const qsizetype slash = ARelative.lastIndexOf(u'/');
  AFolder = slash < 0 ? QString() : ARelative.left(slash);
  AName = ARelative.mid(slash + 1);
}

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
  const TFd file = OpenBeneath(OpenRoot(FRoot).Get(), ARelative, O_PATH);
  struct stat info {};
  return file.Valid() && fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode);
}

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
    file = TFd(openat(folder.Get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!file.Valid() && errno != EEXIST) break;
  }
  if (!file.Valid()) RaiseFileError("create a temporary file for", path, errno);
  try {
    if (fchmod(file.Get(), 0644) != 0) throw errno;
    WriteAll(file.Get(), ABytes);
    if (fsync(file.Get()) != 0) throw errno;
    if (renameat(folder.Get(), temporary.constData(), folder.Get(), name.toUtf8().constData()) != 0) throw errno;
  } catch (int error) {
    unlinkat(folder.Get(), temporary.constData(), 0);
    RaiseFileError("write", path, error);
  }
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
  if (fstatat(folder.Get(), nameBytes.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return;
  if (unlinkat(folder.Get(), nameBytes.constData(), 0) != 0 && errno != ENOENT)
    RaiseFileError("delete", FRoot + u'/' + ARelative, errno);
}

// ---- The listener of one client process ----

TCommonUserFolderServer::TCommonUserFolderServer(TCommonUserFolderServerCoordinator& ACoordinator,
                                                 const QString& AClientName, int32_t APid)
    : FCoordinator(ACoordinator), FClientName(AClientName), FPid(APid) {
  // The process's own handle: a later process that reuses the id keeps no listener alive.
  FPidHandle = int(syscall(SYS_pidfd_open, APid, 0));
  if (FPidHandle < 0)
    throw EOSError(Format(QStringLiteral("Can't serve process %d: %s"), {APid, SysErrorMessage(errno)}), errno);
  FChannel = std::make_unique<TCommonUserFolderServerDefaultInstructionChannel>(APid);
  FChannel->SetTimings(DefaultChannelTimings());
  FWakeEvent = FChannel->CreateLocalEvent(false, false);
  FThread = std::thread([this] { Execute(); });
}

TCommonUserFolderServer::~TCommonUserFolderServer() {
  FTerminated.store(true);
  FPaused.store(true);
  FWakeEvent->Set();
  FThread.join();
  // The client renews its channel before its next request.
  FChannel->MarkServerAsStopped();
  FChannel->Close();
  close(FPidHandle);
}

void TCommonUserFolderServer::Start() {
  FChannel->OpenAsServer(kDefaultChannelMemSize, kDefaultChannelMemSize);
  Resume();
  FChannel->MarkServerAsStarted();
}

void TCommonUserFolderServer::Pause() {
  FPaused.store(true);
  FWakeEvent->Set();
}

void TCommonUserFolderServer::Resume() {
  FPaused.store(false);
  FWakeEvent->Set();
}

bool TCommonUserFolderServer::IsClientAlive() const {
  pollfd ended{FPidHandle, POLLIN, 0};
  return poll(&ended, 1, 0) == 0;
}

void TCommonUserFolderServer::Execute() {
  SetThreadName("CUFListener");
  while (!FTerminated.load()) {
    try {
      const bool message = FPaused.load() ? (FWakeEvent->WaitFor(kLoopWaitMs), false)
                                          : WaitForAny({FWakeEvent.get(), &FChannel->ValueFromRemoteIsSet()}, kLoopWaitMs) == 1;
      if (!message || FPaused.load()) continue;
      // A failed read leaves the message set: the next pass tries it again.
      const QString request = FChannel->GetInstructionsFromRemoteSync();
      try {
        RunCommand(request);
      } catch (const std::exception& e) {
        FCoordinator.LogError(e);
      }
      FChannel->MarkMessageFromRemoteAsRead();
    } catch (const std::exception& e) {
      FCoordinator.LogError(e);
    }
  }
}

void TCommonUserFolderServer::RunCommand(const QString& AMessage) {
  TUTF8RTHashedStringList request;
  request.SetCommaText(AMessage);
  const TCommonUsersFiles& files = FCoordinator.Files();
  const QString path = MapTarnwellCommonUsersPath(files.Root(), request.Values(QStringLiteral("Param")));
  const QString relative = path.mid(files.Root().size() + 1);
  if (relative == kServiceFolder || relative.startsWith(kServiceFolder + u'/')) RefusePath(path);
  const QString command = request.Values(QStringLiteral("Command"));
  TLoggingMREWSync& sync = FCoordinator.Sync();
  if (IsCommand(command, "IsFileExists")) {
    FChannel->SetInstructionsToRemoteAsync(BoolText(files.Exists(relative)));
  } else if (IsCommand(command, "ReadFile")) {
    QByteArray bytes;
    {
      TReadLockGuard lock(sync);
      bytes = files.Read(relative);
    }
    FChannel->SetInstructionsToRemoteAsync(HexEncode(bytes));
  } else if (IsCommand(command, "WriteFile")) {
    const bool incStamp = TextToBoolDef(request.Values(QStringLiteral("IncFileStamp")), false);
    // Anything but whole upper-case hex pairs is refused before a byte is written; the content
    // stays out of the log.
    QByteArray bytes;
    try {
      bytes = HexDecodeStrict(request.Values(QStringLiteral("File")));
    } catch (const EConvertError&) {
      throw EConvertError(Format(QStringLiteral("The content to write to %s is no hexadecimal text"), {path}));
    }
    TWriteLockGuard lock(sync);
    files.Write(relative, bytes);
    if (incStamp) FCoordinator.IncFileStamp(path);
  } else if (IsCommand(command, "DeleteFile")) {
    const bool incStamp = TextToBoolDef(request.Values(QStringLiteral("IncFileStamp")), false);
    TWriteLockGuard lock(sync);
    files.Delete(relative);
    if (incStamp) FCoordinator.ForgetFileStamp(path);
  } else if (IsCommand(command, "GetFileStamp")) {
    FChannel->SetInstructionsToRemoteAsync(QString::number(FCoordinator.GetFileStamp(path, relative)));
  }
}

// ---- The coordinator ----

TCommonUserFolderServerCoordinator::TCommonUserFolderServerCoordinator()
    : FFiles(TarnwellCommonUsersFolder()),
      FChannel(std::make_unique<TCommonUserFolderCoordinatorInstructionChannel>()),
      FErrorLog(std::make_shared<TNTLog>()) {
  FChannel->SetTimings(DefaultChannelTimings());
  FErrorLog->SetLogEventType(letError);
  FWakeEvent = FChannel->CreateLocalEvent(false, false);
  FThread = std::thread([this] { Execute(); });
  FCreated = true;
}

TCommonUserFolderServerCoordinator::~TCommonUserFolderServerCoordinator() {
  Stop();
  FTerminated.store(true);
  FWakeEvent->Set();
  FThread.join();
}

QString TCommonUserFolderServerCoordinator::ListenerKey(int64_t APid) {
  return QStringLiteral("ServerCDCC84B056104971B2AFC428C2366584ProcessId") + QString::number(APid);
}

int TCommonUserFolderServerCoordinator::ListenerCount() {
  TReadLockGuard lock(FSync);
  return int(FListeners.size());
}

void TCommonUserFolderServerCoordinator::LogError(const std::exception& E) { FErrorLog->Write(E); }

TCommonUserFolderServerCoordinator::TListeners TCommonUserFolderServerCoordinator::TakeListeners() {
  TListeners taken;
  TWriteLockGuard lock(FSync);
  taken.swap(FListeners);
  return taken;
}

void TCommonUserFolderServerCoordinator::Start() {
  std::lock_guard serve(FServeLock);
  TakeListeners().clear();
  FFiles.CreateRoot();
  FChannel->OpenAsServer(kCoordinatorChannelMemSize, kCoordinatorChannelMemSize);
  FPaused.store(false);
  FWakeEvent->Set();
  FChannel->MarkServerAsActive();
}

void TCommonUserFolderServerCoordinator::Stop() {
  if (!FCreated) return;
  std::lock_guard serve(FServeLock);
  FChannel->MarkServerAsInactive();
  FPaused.store(true);
  FWakeEvent->Set();
  FChannel->Close();
  TListeners listeners = TakeListeners();
  {
    TWriteLockGuard lock(FSync);
    FStamps.clear();
  }
  listeners.clear();
}

void TCommonUserFolderServerCoordinator::Pause() {
  std::lock_guard serve(FServeLock);
  FChannel->MarkServerAsInactive();
  FPaused.store(true);
  FWakeEvent->Set();
  TWriteLockGuard lock(FSync);
  for (auto& [key, listener] : FListeners) listener->Pause();
  FStamps.clear();
}

void TCommonUserFolderServerCoordinator::Continue() {
  std::lock_guard serve(FServeLock);
  FPaused.store(false);
  FWakeEvent->Set();
  {
    TWriteLockGuard lock(FSync);
    for (auto& [key, listener] : FListeners) listener->Resume();
  }
  FChannel->MarkServerAsActive();
}

void TCommonUserFolderServerCoordinator::Execute() {
  SetThreadName("CUFCoordinator");
  uint32_t passes = 0;  // wraps around at a multiple of the sweep period
  while (!FTerminated.load()) {
    try {
      const bool message = FPaused.load() ? (FWakeEvent->WaitFor(kLoopWaitMs), false)
                                          : WaitForAny({FWakeEvent.get(), &FChannel->ValueFromRemoteIsSet()}, kLoopWaitMs) == 1;
      if (message) {
        std::lock_guard serve(FServeLock);
        if (!FPaused.load()) ProcessInstruction();
      }
    } catch (const std::exception& e) {
      LogError(e);
    }
    if (++passes % kDeadSweepPasses == 0) CloseDeadListeners();
  }
}

void TCommonUserFolderServerCoordinator::ProcessInstruction() {
  QString request;
  try {
    request = FChannel->GetInstructionsFromRemoteSync();
  } catch (...) {
    // The message is dropped.
    FChannel->ValueFromRemoteIsSet().Reset();
    throw;
  }
  try {
    RunCommand(request);
  } catch (const std::exception& e) {
    LogError(e);
  }
  FChannel->MarkMessageFromRemoteAsRead();
}

void TCommonUserFolderServerCoordinator::RunCommand(const QString& AMessage) {
  TUTF8RTHashedStringList request;
  request.SetCommaText(AMessage);
  const QString command = request.Values(QStringLiteral("Command"));
  const QString param = request.Values(QStringLiteral("Param"));
  if (IsCommand(command, "CreateApplicationDefaultChannel")) {
    CreateListener(param.toLongLong(), request.Values(QStringLiteral("Client")));
  } else if (IsCommand(command, "CloseApplicationDefaultChannel")) {
    CloseListener(param.toLongLong());
  } else if (IsCommand(command, "RegisterProgram")) {
    RegisterProgram(param);
  } else if (IsCommand(command, "UnRegisterProgram")) {
    FChannel->SetInstructionsToRemoteAsync(BoolText(UnRegisterProgram(param)));
  }
}

void TCommonUserFolderServerCoordinator::CreateListener(int64_t APid, const QString& AClientName) {
  if (APid <= 0 || APid > INT32_MAX) return;
  TCommonUserFolderServer* created = nullptr;
  {
    TWriteLockGuard lock(FSync);
    const QString key = ListenerKey(APid);
    if (FListeners.count(key)) return;
    if (FListeners.size() >= size_t(kMaxListeners))
      throw ECheckError(Format(QStringLiteral("Too many client processes (%d): process %d is not served"),
                               {kMaxListeners, int(APid)}));
    auto listener = std::make_unique<TCommonUserFolderServer>(*this, AClientName, int32_t(APid));
    created = listener.get();
    FListeners.emplace(key, std::move(listener));
  }
  // Only this thread removes listeners while serving, so the new one stays.
  created->Start();
}

void TCommonUserFolderServerCoordinator::CloseListener(int64_t APid) {
  std::unique_ptr<TCommonUserFolderServer> closed;  // freed after the lock: its thread may wait for it
  TWriteLockGuard lock(FSync);
  const auto found = FListeners.find(ListenerKey(APid));
  if (found == FListeners.end()) return;
  closed = std::move(found->second);
  FListeners.erase(found);
}

void TCommonUserFolderServerCoordinator::CloseDeadListeners() {
  TListeners dead;  // freed after the lock
  TWriteLockGuard lock(FSync);
  for (auto it = FListeners.begin(); it != FListeners.end();) {
    if (it->second->IsClientAlive()) {
      ++it;
      continue;
    }
    FErrorLog->Write(QStringLiteral("Process Id %d name %s is dead. Closing listener."),
                     {it->second->Pid(), it->second->ClientName()});
    dead.insert(FListeners.extract(it++));
  }
}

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

void TCommonUserFolderServerCoordinator::IncFileStamp(const QString& APath) { FStamps[APath] = FStamps.value(APath, 0) + 1; }

void TCommonUserFolderServerCoordinator::ForgetFileStamp(const QString& APath) { FStamps.remove(APath); }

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
  if (!QDir().mkpath(QFileInfo(AFileName).path())) RaiseFileError("create the folder of", AFileName, errno);
  return registry;
}

QString RegistryPath(const QString& AProgramName) {
  if (HoldsControlCharacters(AProgramName))
    throw EInvalidArgument(Format(QStringLiteral("Program name with control characters: %s"), {AProgramName}));
  return ICommonOptions::BuildPath({kRegistrySection, HexEncode(EncodeAnsiText(AProgramName))});
}

}  // namespace

void TCommonUserFolderServerCoordinator::RegisterProgram(const QString& AProgramName) {
  const QString path = RegistryPath(AProgramName);
  auto registry = LoadRegistry(RegistryFileName());
  registry->SetValue(path, AProgramName);
  registry->Save();
}

bool TCommonUserFolderServerCoordinator::UnRegisterProgram(const QString& AProgramName) {
  const QString path = RegistryPath(AProgramName);
  auto registry = LoadRegistry(RegistryFileName());
  registry->DeleteItem(path);
  registry->Save();
  const auto remaining = registry->GetAsStrings(kRegistrySection);
  return !remaining || remaining->Count() == 0;
}

// ---- The process's coordinator ----

namespace {
std::mutex gCoordinatorLock;
std::unique_ptr<TCommonUserFolderServerCoordinator> gCoordinator;
}  // namespace

TCommonUserFolderServerCoordinator& CommonUserFolderServerCoordinator() {
  std::lock_guard lock(gCoordinatorLock);
  if (!gCoordinator) gCoordinator = std::make_unique<TCommonUserFolderServerCoordinator>();
  return *gCoordinator;
}

void FreeCommonUserFolderServerCoordinator() {
  std::lock_guard lock(gCoordinatorLock);
  gCoordinator.reset();
}
