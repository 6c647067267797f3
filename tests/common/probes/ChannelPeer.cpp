// The other end of the instruction channel for the tests: a stand-in for the common-folder service.
//   serve ROOT         serves the coordinator channel and one channel per client process, on the
//                      files below ROOT, the way the service does
//   echo NAME SIZE     the server end of channel NAME (blocks of SIZE bytes): every message is sent
//                      back as the reply to itself
// It prints "READY" once it serves, runs until SIGTERM or SIGINT, stops serving (the clients' channels
// are marked stopped) and ends with exit code 0. Errors of requests go to stderr, one a line.
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QStringList>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "common/CommonUserFolderClient.h"
#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/UTF8Lists.h"
#include "common/WideTools.h"

namespace {

void LogError(const QString& AText) {
  std::fprintf(stderr, "%s\n", AText.toUtf8().constData());
  std::fflush(stderr);
}

// One served channel and its thread: takes each message, hands it to the handler, which may send a
// reply, and marks it read whatever the handler did.
class TServedChannel {
 public:
  using THandler = std::function<void(TInterprocessInstructionChannel& AChannel, const QString& AMessage)>;
  TServedChannel(std::unique_ptr<TInterprocessInstructionChannel> AChannel, THandler AHandler)
      : FChannel(std::move(AChannel)), FHandler(std::move(AHandler)), FWake(FChannel->CreateLocalEvent(false, false)) {
    FThread = std::thread([this] { Execute(); });
  }
  ~TServedChannel() {
    FTerminated.store(true);
    FWake->Set();
    FThread.join();
  }
  TInterprocessInstructionChannel& Channel() { return *FChannel; }

 private:
  void Execute() {
    while (!FTerminated.load()) {
      if (WaitForAny({FWake.get(), &FChannel->ValueFromRemoteIsSet()}, FChannel->SynchronousWaitTime()) != 1) continue;
      try {
        const QString message = FChannel->GetInstructionsFromRemoteSync();
        try {
          FHandler(*FChannel, message);
        } catch (const Exception& e) {
          LogError(Format(QStringLiteral("Exception class %s message \"%s\""), {e.ClassName(), e.Message()}));
        }
        FChannel->MarkMessageFromRemoteAsRead();
      } catch (const Exception& e) {
        FChannel->ValueFromRemoteIsSet().Reset();
        LogError(Format(QStringLiteral("Exception class %s message \"%s\""), {e.ClassName(), e.Message()}));
      }
    }
  }

  std::unique_ptr<TInterprocessInstructionChannel> FChannel;
  THandler FHandler;
  std::unique_ptr<TIpcLocalEvent> FWake;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

// ---- The common folder ----

[[noreturn]] void RaiseOSError(const QString& AWhat) {
  const int error = errno;
  throw EOSError(AWhat + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(error)), error);
}

class TCommonFolder {
 public:
  explicit TCommonFolder(const QString& ARoot) : FRoot(open(ARoot.toLocal8Bit().constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    if (FRoot < 0) RaiseOSError(QStringLiteral("Can't open the common folder ") + ARoot);
  }
  ~TCommonFolder() { close(FRoot); }

  // The relative path of a request; refused paths raise "Not Tarnwell Application Data path: %s".
  static QString Map(const QString& AParam) {
    try {
      return CommonFolderRelativePath(AParam);
    } catch (const EInvalidArgument&) {
      throw EInvalidArgument(Format(QStringLiteral("Not Tarnwell Application Data path: %s"), {AParam}));
    }
  }

  // Opens a file below the root; no link may lead out of it.
  int Open(const QString& APath, int AFlags) const {
    open_how how{};
    how.flags = uint64_t(AFlags | O_CLOEXEC | O_NOFOLLOW);
    how.mode = (AFlags & O_CREAT) ? 0644 : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return int(syscall(SYS_openat2, FRoot, APath.toUtf8().constData(), &how, sizeof how));
  }

  bool Exists(const QString& APath) const {
    const int fd = Open(APath, O_RDONLY);
    if (fd < 0) return false;
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    return regular;
  }

  QByteArray Read(const QString& APath) const {
    const int fd = Open(APath, O_RDONLY);
    if (fd < 0) {
      if (errno == ENOENT) return {};
      RaiseOSError(Format(QStringLiteral("Not Tarnwell Application Data path: %s"), {APath}));
    }
    QByteArray bytes;
    char buffer[65536];
    ssize_t count;
    while ((count = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, count);
    close(fd);
    return bytes;
  }

  void Write(const QString& APath, const QByteArray& ABytes) const {
    // The folders first, each beneath the root.
    const QStringList parts = APath.split(u'/');
    for (int i = 1; i < parts.size(); ++i) {
      const QString folder = QStringList(parts.mid(0, i)).join(u'/');
      const int dir = Open(folder, O_PATH | O_DIRECTORY);
      if (dir >= 0) {
        close(dir);
        continue;
      }
      if (errno != ENOENT || mkdirat(FRoot, folder.toUtf8().constData(), 0755) != 0)
        RaiseOSError(Format(QStringLiteral("Not Tarnwell Application Data path: %s"), {APath}));
    }
    const int fd = Open(APath, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) RaiseOSError(Format(QStringLiteral("Not Tarnwell Application Data path: %s"), {APath}));
    const bool written = write(fd, ABytes.constData(), size_t(ABytes.size())) == ABytes.size();
    close(fd);
    if (!written) RaiseOSError(QStringLiteral("Can't write ") + APath);
  }

  void Delete(const QString& APath) const {
    if (Exists(APath)) unlinkat(FRoot, APath.toUtf8().constData(), 0);
  }

 private:
  int FRoot;
};

// ---- The service stand-in ----

class TService {
 public:
  explicit TService(const QString& ARoot) : FFolder(ARoot) {
    auto channel = std::make_unique<TCommonUserFolderCoordinatorInstructionChannel>();
    channel->SetTimings(DefaultChannelTimings());
    channel->OpenAsServer(kCoordinatorChannelMemSize, kCoordinatorChannelMemSize);
    FCoordinator = std::make_unique<TServedChannel>(
        std::move(channel), [this](TInterprocessInstructionChannel& AChannel, const QString& AMessage) {
          ServeCoordinator(AChannel, AMessage);
        });
    FCoordinator->Channel().MarkServerAsActive();
  }

  void Stop() {
    std::map<int64_t, std::unique_ptr<TServedChannel>> listeners;
    {
      std::lock_guard lock(FLock);
      listeners.swap(FListeners);
    }
    for (auto& [pid, listener] : listeners)
      static_cast<TCommonUserFolderServerDefaultInstructionChannel&>(listener->Channel()).MarkServerAsStopped();
    listeners.clear();
    FCoordinator->Channel().MarkServerAsInactive();
    FCoordinator.reset();
  }

 private:
  static QString Value(const TUTF8RTHashedStringList& ARequest, const char* AName) {
    return ARequest.Values(QLatin1String(AName));
  }

  void ServeCoordinator(TInterprocessInstructionChannel& AChannel, const QString& AMessage) {
    TUTF8RTHashedStringList request;
    request.SetCommaText(AMessage);
    const QString command = Value(request, "Command").toLower();
    const QString param = Value(request, "Param");
    if (command == QLatin1String("createapplicationdefaultchannel")) {
      const int64_t pid = param.toLongLong();
      std::lock_guard lock(FLock);
      if (pid == 0 || FListeners.count(pid)) return;
      auto channel = std::make_unique<TCommonUserFolderServerDefaultInstructionChannel>(pid);
      channel->SetTimings(DefaultChannelTimings());
      channel->OpenAsServer(kDefaultChannelMemSize, kDefaultChannelMemSize);
      channel->MarkServerAsStarted();
      FListeners[pid] = std::make_unique<TServedChannel>(
          std::move(channel), [this](TInterprocessInstructionChannel& AListener, const QString& ARequest) {
            ServeFiles(AListener, ARequest);
          });
    } else if (command == QLatin1String("closeapplicationdefaultchannel")) {
      std::unique_ptr<TServedChannel> listener;
      {
        std::lock_guard lock(FLock);
        auto found = FListeners.find(param.toLongLong());
        if (found == FListeners.end()) return;
        listener = std::move(found->second);
        FListeners.erase(found);
      }
    } else if (command == QLatin1String("registerprogram")) {
      FPrograms.insert(param);
    } else if (command == QLatin1String("unregisterprogram")) {
      FPrograms.erase(param);
      AChannel.SetInstructionsToRemoteAsync(FPrograms.empty() ? QStringLiteral("True") : QStringLiteral("False"));
    }
  }

  void ServeFiles(TInterprocessInstructionChannel& AChannel, const QString& AMessage) {
    TUTF8RTHashedStringList request;
    request.SetCommaText(AMessage);
    const QString path = TCommonFolder::Map(Value(request, "Param"));
    const QString command = Value(request, "Command").toLower();
    if (command == QLatin1String("isfileexists")) {
      AChannel.SetInstructionsToRemoteAsync(FFolder.Exists(path) ? QStringLiteral("True") : QStringLiteral("False"));
    } else if (command == QLatin1String("readfile")) {
      AChannel.SetInstructionsToRemoteAsync(HexEncode(FFolder.Read(path)));
    } else if (command == QLatin1String("writefile")) {
      FFolder.Write(path, HexDecodeStrict(Value(request, "File")));
    } else if (command == QLatin1String("deletefile")) {
      FFolder.Delete(path);
    } else if (command == QLatin1String("getfilestamp")) {
      AChannel.SetInstructionsToRemoteAsync(FFolder.Exists(path) ? QStringLiteral("1") : QStringLiteral("0"));
    }
  }

  TCommonFolder FFolder;
  std::unique_ptr<TServedChannel> FCoordinator;
  std::mutex FLock;
  std::map<int64_t, std::unique_ptr<TServedChannel>> FListeners;
  std::set<QString> FPrograms;  // the coordinator thread's only
};

void WaitForStopSignal() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  int received = 0;
  sigwait(&stopSignals, &received);
}

void Ready() {
  std::printf("READY\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The stop stopSignals are taken by sigwait in the main thread only.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("serve") && argc == 3) {
      TService service(QString::fromLocal8Bit(argv[2]));
      Ready();
      WaitForStopSignal();
      service.Stop();
      return 0;
    }
    if (mode == QLatin1String("echo") && argc == 4) {
      const int size = std::atoi(argv[3]);
      auto channel = std::make_unique<TInterprocessInstructionChannel>(QString::fromLocal8Bit(argv[2]));
      channel->SetTimings(DefaultChannelTimings());
      channel->OpenAsServer(size, size);
      TServedChannel served(std::move(channel), [](TInterprocessInstructionChannel& AChannel, const QString& AMessage) {
        AChannel.SetInstructionsToRemoteAsync(AMessage);
      });
      served.Channel().MarkServerAsActive();
      Ready();
      WaitForStopSignal();
      served.Channel().MarkServerAsInactive();
      return 0;
    }
    std::fprintf(stderr, "usage: %s serve ROOT | echo NAME SIZE\n", argv[0]);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s: %s\n", e.ClassName().toUtf8().constData(), e.what());
  }
  return 1;
}
