// The other end of the channels for the tests: a stand-in for the common-folder service.
//   serve ROOT         serves the service's socket, one connection per client process, on the
//                      files below ROOT, the way the service does
//   echo NAME SIZE     the server end of channel NAME (blocks of SIZE bytes): every message is sent
//                      back as the reply to itself
// It prints "READY" once it serves, runs until SIGTERM or SIGINT, stops serving (the clients'
// connections end) and ends with exit code 0. Errors of requests go to stderr, one a line.
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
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
#include <vector>

#include "common/CommonUserFolderClient.h"
#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/UTF8Lists.h"
#include "common/WideTools.h"
#include "platform/LocalSocket.h"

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

// Serves the service's socket: one thread per connection, one reply frame per request.
class TService {
 public:
  explicit TService(const QString& ARoot)
      : FFolder(ARoot), FListener(ListenLocalSocket(CommonUserFolderServiceSocketPath(), 0666)),
        FStop(eventfd(0, EFD_CLOEXEC)) {
    FThread = std::thread([this] { Accept(); });
  }
  ~TService() {
    close(FListener);
    close(FStop);
  }

  // Ends every connection (the clients reconnect before their next request) and the socket.
  void Stop() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(FStop, &one, sizeof one);
    FThread.join();
    for (auto& connection : FConnections) connection.first->Shutdown();
    for (auto& connection : FConnections) connection.second.join();
    unlink(CommonUserFolderServiceSocketPath().toLocal8Bit().constData());
  }

 private:
  void Accept() {
    for (;;) {
      pollfd ready[2] = {{FListener, POLLIN, 0}, {FStop, POLLIN, 0}};
      poll(ready, 2, -1);
      if (ready[1].revents) return;
      std::unique_ptr<TLocalSocket> socket = AcceptLocalSocket(FListener);
      if (!socket) continue;
      TLocalSocket* served = socket.get();
      FConnections.emplace_back(std::move(socket), std::thread([this, served] { Serve(*served); }));
    }
  }

  void Serve(TLocalSocket& ASocket) {
    QByteArray request;
    while (ASocket.ReceiveFrame(request, kMaxServiceFrameBytes, -1, 5000, FStop) == TLocalSocket::TReceiveResult::Received) {
      QByteArray reply;
      try {
        reply = kReplyOk + Answer(QString::fromUtf8(request)).toUtf8();
      } catch (const Exception& e) {
        LogError(Format(QStringLiteral("Exception class %s message \"%s\""), {e.ClassName(), e.Message()}));
        reply = kReplyError + e.Message().toUtf8();
      }
      try {
        ASocket.SendFrame(reply, 5000);
      } catch (const std::exception&) {
        return;
      }
    }
  }

  static QString Value(const TUTF8RTHashedStringList& ARequest, const char* AName) {
    return ARequest.Values(QLatin1String(AName));
  }

  QString Answer(const QString& AMessage) {
    TUTF8RTHashedStringList request;
    request.SetCommaText(AMessage);
    const QString command = Value(request, "Command").toLower();
    const QString param = Value(request, "Param");
    if (command == QLatin1String("createapplicationdefaultchannel") ||
        command == QLatin1String("closeapplicationdefaultchannel"))
      return QString();
    if (command == QLatin1String("registerprogram") || command == QLatin1String("unregisterprogram")) {
      std::lock_guard lock(FLock);
      if (command == QLatin1String("registerprogram")) {
        FPrograms.insert(param);
        return QString();
      }
      FPrograms.erase(param);
      return FPrograms.empty() ? QStringLiteral("True") : QStringLiteral("False");
    }
    const QString path = TCommonFolder::Map(param);
    if (command == QLatin1String("isfileexists")) return FFolder.Exists(path) ? QStringLiteral("True") : QStringLiteral("False");
    if (command == QLatin1String("readfile")) return HexEncode(FFolder.Read(path));
    if (command == QLatin1String("writefile")) {
      FFolder.Write(path, HexDecodeStrict(Value(request, "File")));
      return QString();
    }
    if (command == QLatin1String("deletefile")) {
      FFolder.Delete(path);
      return QString();
    }
    if (command == QLatin1String("getfilestamp")) return FFolder.Exists(path) ? QStringLiteral("1") : QStringLiteral("0");
    throw EInvalidArgument(QStringLiteral("Unknown command: ") + command);
  }

  TCommonFolder FFolder;
  int FListener;
  int FStop;
  std::thread FThread;
  std::vector<std::pair<std::unique_ptr<TLocalSocket>, std::thread>> FConnections;  // the accepting thread's until Stop
  std::mutex FLock;
  std::set<QString> FPrograms;  // guarded by FLock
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
