// The service program as a real process, with client processes built on the real client and, for
// requests the client would never send, this process speaking on the channels itself.
#include "service/CommonUsersFolderService.h"
#include "service/CommonUserFolderServer.h"

#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <system_error>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <random>

#include "common/CommonUserFolderClient.h"
#include "common/Exceptions.h"
#include "common/OptionsTools.h"
#include "common/WideTools.h"
#include "platform/LocalSocket.h"
#include "platform/NamedObjects.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

// A datagram socket bound by the test, standing in for the system log or for systemd's
// notification socket.
class TDatagramSink {
 public:
  explicit TDatagramSink(const QString& APath) : FPath(APath) {
    FSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = APath.toLocal8Bit();
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (bind(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind " + path.toStdString());
  }
  ~TDatagramSink() { close(FSocket); }
  const QString& Path() const { return FPath; }
  // True once a datagram holding ANeedle came (now or within ATimeoutMs ms); the datagrams up to
  // it are used up.
  bool WaitFor(const QByteArray& ANeedle, int ATimeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
      char buffer[65536];
      const ssize_t size = recv(FSocket, buffer, sizeof buffer, MSG_DONTWAIT);
      if (size >= 0) {
        FReceived.append(QByteArray(buffer, int(size))).append('\n');
        if (QByteArray(buffer, int(size)).contains(ANeedle)) return true;
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{FSocket, POLLIN, 0};
      poll(&ready, 1, int(left.count()));
    }
  }
  // Every datagram received so far, one a line.
  const QByteArray& Received() const { return FReceived; }

 private:
  QString FPath;
  int FSocket = -1;
  QByteArray FReceived;
};

QByteArray RandomBytes(int ACount, unsigned ASeed) {
  std::mt19937 random(ASeed);
  QByteArray bytes(ACount, '\0');
  for (char& byte : bytes) byte = char(random());
  return bytes;
}

// This process on the socket of the service, sending requests as they stand. Send does not wait for
// the reply; Ask takes the replies of the requests sent before it first.
class TRawClient {
 public:
  explicit TRawClient(uint32_t AWaitMs) : FWaitMs(AWaitMs), FSocket(TLocalSocket::Connect(CommonUserFolderServiceSocketPath())) {
    Ask(QStringLiteral("CreateApplicationDefaultChannel"), {{"Param", QString::number(getpid())}});
  }
  void Send(const QString& ACommand, std::initializer_list<std::pair<const char*, QString>> AItems) {
    FSocket->SendFrame(BuildChannelRequest(ACommand, AItems).toUtf8(), FWaitMs);
    ++FUnread;
  }
  // The reply's text; an error reply raises EUserMessage, none in time std::runtime_error.
  QString Ask(const QString& ACommand, std::initializer_list<std::pair<const char*, QString>> AItems) {
    Send(ACommand, AItems);
    QByteArray reply;
    for (; FUnread > 0; --FUnread)
      if (FSocket->ReceiveFrame(reply, kMaxServiceFrameBytes, int(FWaitMs), FWaitMs) != TLocalSocket::TReceiveResult::Received)
        throw std::runtime_error("no reply");
    const QString text = QString::fromUtf8(reply.mid(1));
    if (reply.startsWith(kReplyError)) throw EUserMessage(text);
    return text;
  }

 private:
  uint32_t FWaitMs;
  std::unique_ptr<TLocalSocket> FSocket;
  int FUnread = 0;
};

class CommonUsersFolderServiceTest : public ::testing::Test {
 protected:
  CommonUsersFolderServiceTest()
      : FLog(FFolder.FilePath(QStringLiteral("log.sock"))), FNotify(FFolder.FilePath(QStringLiteral("notify.sock"))) {
    qputenv("ORV_COMMON_APPDATA", QFile::encodeName(FFolder.FilePath(QStringLiteral("common"))));
    qputenv("ORV_SERVICE_RUNTIME_DIR", QFile::encodeName(FIpc.Path()));
    FEnvironment = {{QStringLiteral("ORV_IPC_DIR"), FIpc.Path()},
                    {QStringLiteral("ORV_SERVICE_RUNTIME_DIR"), FIpc.Path()},
                    {QStringLiteral("ORV_COMMON_APPDATA"), FFolder.FilePath(QStringLiteral("common"))},
                    {QStringLiteral("ORV_SYSLOG_SOCKET"), FLog.Path()},
                    {QStringLiteral("NOTIFY_SOCKET"), FNotify.Path()},
                    {QStringLiteral("ORV_IPC_WAIT_MS"), QStringLiteral("5000")},
                    {QStringLiteral("ORV_SERVER_WAIT_TRIES"), QStringLiteral("10")}};
  }
  ~CommonUsersFolderServiceTest() override {
    qunsetenv("ORV_COMMON_APPDATA");
    qunsetenv("ORV_SERVICE_RUNTIME_DIR");
  }
  void TearDown() override {
    // Every holder of a named object has ended by now: nothing may be left.
    if (!HasFailure()) {
      EXPECT_EQ(FIpc.Entries(), QStringList());
    }
  }

  QString Root() const { return FFolder.FilePath(QStringLiteral("common/Tarnwell")); }
  QString ServiceErrors() const { return FFolder.FilePath(QStringLiteral("service.err")); }

  // The service in the foreground, once it told it is ready.
  std::unique_ptr<TChildProcess> StartService() {
    auto service = std::make_unique<TChildProcess>(QStringLiteral(ORV_HALLWARD), QStringList(), FEnvironment, ServiceErrors());
    EXPECT_TRUE(FNotify.WaitFor("READY=1")) << "the service did not get ready";
    return service;
  }
  void StopService(std::unique_ptr<TChildProcess>& AService) {
    AService->Signal(SIGTERM);
    EXPECT_EQ(AService->Wait(), 0);
    AService.reset();
  }
  std::unique_ptr<TChildProcess> StartProbe(const QStringList& ACommands) {
    return std::make_unique<TChildProcess>(QStringLiteral(ORV_COMMONFOLDER_PROBE), ACommands, FEnvironment);
  }
  std::unique_ptr<TChildProcess> StartCommand(const QStringList& AArguments) {
    return std::make_unique<TChildProcess>(QStringLiteral(ORV_HALLWARD), AArguments, FEnvironment,
                                           FFolder.FilePath(QStringLiteral("command.err")));
  }
  QString WriteSource(const QString& AName, const QByteArray& ABytes) {
    const QString path = FFolder.FilePath(AName);
    WriteFileBytes(path, ABytes);
    return path;
  }
  // The names in the registry of programs.
  QStringList RegisteredPrograms() {
    TINIOptions registry;
    registry.SetFileName(Root() + QStringLiteral("/Hallward/RegisteredApplications.ini"));
    registry.Load();
    QStringList names;
    if (auto section = registry.GetAsStrings(QStringLiteral("RegisteredApplications")))
      for (int i = 0; i < section->Count(); ++i) names << section->ValueFromIndex(i);
    return names;
  }

  TempIpcFolder FIpc;
  TempFolder FFolder;
  TDatagramSink FLog;
  TDatagramSink FNotify;
  std::map<QString, QString> FEnvironment;
};

TEST_F(CommonUsersFolderServiceTest, FilesMakeTheRoundTripThroughTheService) {
  auto service = StartService();
  const QByteArray text = "[Update]\r\nVersion=2.1\r\n";
  const QByteArray big = RandomBytes(300 * 1024, 1);  // 600 KiB of hex: many chunks of 64 KiB blocks
  auto probe = StartProbe({QStringLiteral("write"), QStringLiteral("OrvaneCorva\\UpdateInfo.xml"),
                           WriteSource(QStringLiteral("text"), text), QStringLiteral("write"), QStringLiteral("big.bin"),
                           WriteSource(QStringLiteral("big"), big), QStringLiteral("read"),
                           QStringLiteral("OrvaneCorva\\UpdateInfo.xml"), QStringLiteral("read"), QStringLiteral("big.bin"),
                           QStringLiteral("exists"), QStringLiteral("OrvaneCorva\\UpdateInfo.xml"), QStringLiteral("stamp"),
                           QStringLiteral("big.bin"), QStringLiteral("delete"), QStringLiteral("OrvaneCorva\\UpdateInfo.xml"),
                           QStringLiteral("read"), QStringLiteral("OrvaneCorva\\UpdateInfo.xml"), QStringLiteral("exists"),
                           QStringLiteral("OrvaneCorva\\UpdateInfo.xml"), QStringLiteral("stamp"),
                           QStringLiteral("OrvaneCorva\\UpdateInfo.xml")});
  for (const QString& expected : {QStringLiteral("OK"), QStringLiteral("OK"), HexEncode(text), HexEncode(big),
                                  QStringLiteral("True"), QStringLiteral("1"), QStringLiteral("OK"), QStringLiteral("-"),
                                  QStringLiteral("False"), QStringLiteral("0")})
    EXPECT_EQ(probe->ReadLine(), expected);
  EXPECT_EQ(probe->Wait(), 0);
  EXPECT_EQ(ReadFileBytes(Root() + QStringLiteral("/big.bin")), big);
  EXPECT_FALSE(QFile::exists(Root() + QStringLiteral("/OrvaneCorva/UpdateInfo.xml")));
  StopService(service);
}

TEST_F(CommonUsersFolderServiceTest, RefusedRequestsChangeNothingAndAreLogged) {
  auto service = StartService();
  const QString outside = FFolder.FilePath(QStringLiteral("outside"));
  QDir().mkpath(outside);
  QDir().mkpath(Root());
  ASSERT_TRUE(QFile::link(outside, Root() + QStringLiteral("/link")));
  WriteFileBytes(Root() + QStringLiteral("/kept.txt"), "kept");
  {
    TRawClient client(2000);
    struct TCase {
      QString Param;
      QString File;
      const char* Logged;
    } cases[] = {
        {QStringLiteral("..\\..\\x"), QStringLiteral("41"), "Not Tarnwell Application Data path: "},
        {QStringLiteral("a\\..\\..\\..\\outside\\x"), QStringLiteral("41"), "Not Tarnwell Application Data path: "},
        {QStringLiteral("link\\x"), QStringLiteral("41"), "Not Tarnwell Application Data path: "},
        // The coordinator's own files are not for clients.
        {QStringLiteral("Hallward\\RegisteredApplications.ini"), QStringLiteral("41"),
         "Not Tarnwell Application Data path: "},
        // Hex that is not whole upper-case pairs would be written as garbage: refused.
        {QStringLiteral("kept.txt"), QStringLiteral("6b6"), "EConvertError"},
        {QStringLiteral("kept.txt"), QStringLiteral("zz"), "EConvertError"},
    };
    for (const TCase& c : cases) {
      client.Send(QStringLiteral("WriteFile"), {{"Param", c.Param}, {"File", c.File}});
      EXPECT_TRUE(FLog.WaitFor(c.Logged)) << c.Param.toStdString();
    }
    // A refused request gets the error as its reply, and the next request is served.
    EXPECT_EQ(RaisedMessage<EUserMessage>([&] { client.Ask(QStringLiteral("ReadFile"), {{"Param", QStringLiteral("link\\x")}}); }),
              QStringLiteral("Not Tarnwell Application Data path: ") + Root() + QStringLiteral("/link/x"));
    EXPECT_TRUE(FLog.WaitFor("Not Tarnwell Application Data path: "));
    EXPECT_EQ(client.Ask(QStringLiteral("ReadFile"), {{"Param", QStringLiteral("kept.txt")}}), HexEncode("kept"));
    // The case of the root matters: a variant is a folder inside it.
    const QString variant = Root().toUpper() + QStringLiteral("/v.txt");
    client.Send(QStringLiteral("WriteFile"), {{"Param", variant}, {"File", QStringLiteral("41")}});
    EXPECT_EQ(client.Ask(QStringLiteral("IsFileExists"), {{"Param", variant}}), QStringLiteral("True"));
    EXPECT_TRUE(QFile::exists(Root() + variant));
  }
  EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
  EXPECT_EQ(ReadFileBytes(Root() + QStringLiteral("/kept.txt")), QByteArray("kept"));
  EXPECT_FALSE(QFile::exists(Root() + QStringLiteral("/Hallward/RegisteredApplications.ini")));
  EXPECT_FALSE(FLog.Received().contains("6b6")) << "request bodies stay out of the log";
  StopService(service);
}

TEST_F(CommonUsersFolderServiceTest, StampsCountWritesAndAreForgottenOnPause) {
  auto service = StartService();
  {
    TRawClient client(5000);
    const auto stamp = [&] { return client.Ask(QStringLiteral("GetFileStamp"), {{"Param", QStringLiteral("s.txt")}}); };
    EXPECT_EQ(stamp(), QStringLiteral("0"));
    for (int i = 0; i < 3; ++i)
      client.Send(QStringLiteral("WriteFile"),
                  {{"Param", QStringLiteral("s.txt")}, {"File", QStringLiteral("41")}, {"IncFileStamp", QStringLiteral("True")}});
    EXPECT_EQ(stamp(), QStringLiteral("3"));
    EXPECT_EQ(client.Ask(QStringLiteral("readfile"), {{"Param", QStringLiteral("s.txt")}}), QStringLiteral("41"))
        << "commands compare without regard to case";

    // Paused, a request waits; after continue it is served, and the stamps are forgotten.
    service->Signal(SIGUSR1);
    ASSERT_TRUE(FNotify.WaitFor("STATUS=Paused"));
    client.Send(QStringLiteral("WriteFile"), {{"Param", QStringLiteral("p.txt")}, {"File", QStringLiteral("42")}});
    EXPECT_FALSE(FNotify.WaitFor("STATUS=Serving", 300));
    EXPECT_FALSE(QFile::exists(Root() + QStringLiteral("/p.txt")));
    service->Signal(SIGUSR2);
    ASSERT_TRUE(FNotify.WaitFor("STATUS=Serving"));
    EXPECT_EQ(stamp(), QStringLiteral("1"));
    EXPECT_EQ(client.Ask(QStringLiteral("ReadFile"), {{"Param", QStringLiteral("p.txt")}}), QStringLiteral("42"));
    client.Send(QStringLiteral("DeleteFile"), {{"Param", QStringLiteral("s.txt")}, {"IncFileStamp", QStringLiteral("True")}});
    EXPECT_EQ(stamp(), QStringLiteral("0"));
  }
  StopService(service);
}

TEST_F(CommonUsersFolderServiceTest, EightClientsAtOnceEachGetTheirOwnReplies) {
  auto service = StartService();
  std::vector<std::unique_ptr<TChildProcess>> probes;
  std::vector<QByteArray> contents;
  const QString shared = WriteSource(QStringLiteral("shared"), RandomBytes(50000, 99));
  for (int i = 0; i < 8; ++i) {
    contents.push_back(RandomBytes(20000 + i * 7001, 10 + i));
    const QString name = QStringLiteral("f%1.bin").arg(i);
    QStringList commands;
    for (int round = 0; round < 3; ++round)
      commands << QStringLiteral("register") << QStringLiteral("P%1").arg(i) << QStringLiteral("write") << name
               << WriteSource(name, contents.back()) << QStringLiteral("write") << QStringLiteral("shared.bin") << shared
               << QStringLiteral("read") << name << QStringLiteral("read") << QStringLiteral("shared.bin")
               << QStringLiteral("stamp") << QStringLiteral("shared.bin");
    probes.push_back(StartProbe(commands));
  }
  for (int i = 0; i < 8; ++i) {
    for (int round = 0; round < 3; ++round) {
      for (int ok = 0; ok < 3; ++ok) EXPECT_EQ(probes[i]->ReadLine(), QStringLiteral("OK")) << i;
      EXPECT_EQ(probes[i]->ReadLine(), HexEncode(contents[i])) << i;
      EXPECT_EQ(probes[i]->ReadLine(), HexEncode(ReadFileBytes(shared))) << i << ": the shared file is never torn";
      // Concurrent first looks store the stamp once, each reader becoming the writer in turn.
      EXPECT_EQ(probes[i]->ReadLine(), QStringLiteral("1")) << i;
    }
    EXPECT_EQ(probes[i]->Wait(), 0) << i;
  }
  QStringList expected;
  for (int i = 0; i < 8; ++i) expected << QStringLiteral("P%1").arg(i);
  QStringList registered = RegisteredPrograms();
  registered.sort();
  EXPECT_EQ(registered, expected);
  StopService(service);
}

TEST_F(CommonUsersFolderServiceTest, TheListenerOfACrashedClientIsClosed) {
  auto service = StartService();
  auto victim = StartProbe({QStringLiteral("exists"), QStringLiteral("x"), QStringLiteral("crash")});
  EXPECT_EQ(victim->ReadLine(), QStringLiteral("False"));
  const pid_t pid = victim->Pid();
  EXPECT_EQ(victim->Wait(), 128 + SIGKILL);
  // Its connection ended with it, and so does its listener.
  EXPECT_TRUE(FLog.WaitFor(QStringLiteral("Process Id %1 name %2 is dead. Closing listener.")
                               .arg(pid)
                               .arg(QStringLiteral(ORV_COMMONFOLDER_PROBE))
                               .toUtf8()));
  auto next = StartProbe({QStringLiteral("exists"), QStringLiteral("x")});
  EXPECT_EQ(next->ReadLine(), QStringLiteral("False"));
  EXPECT_EQ(next->Wait(), 0);
  StopService(service);
}

TEST_F(CommonUsersFolderServiceTest, AWaitingClientOutlivesAStoppedOrKilledService) {
  auto service = StartService();
  auto probe = StartProbe({QStringLiteral("-")});
  probe->WriteLine(QStringLiteral("exists x"));
  EXPECT_EQ(probe->ReadLine(), QStringLiteral("False"));

  StopService(service);
  service = StartService();
  probe->WriteLine(QStringLiteral("exists x"));
  EXPECT_EQ(probe->ReadLine(), QStringLiteral("False"));

  // Killed: the instance guard does not keep a new service from starting.
  service->Signal(SIGKILL);
  service->Wait();
  service = StartService();
  probe->WriteLine(QStringLiteral("exists x"));
  EXPECT_EQ(probe->ReadLine(), QStringLiteral("False"));
  probe->CloseInput();
  EXPECT_EQ(probe->Wait(), 0);
  StopService(service);
}

TEST_F(CommonUsersFolderServiceTest, ASecondInstanceEndsAndLeavesTheFirstServing) {
  auto service = StartService();
  auto second = StartCommand({});
  EXPECT_EQ(second->Wait(), 1);
  EXPECT_TRUE(ReadFileBytes(FFolder.FilePath(QStringLiteral("command.err"))).contains("serves already"));
  auto probe = StartProbe({QStringLiteral("exists"), QStringLiteral("x")});
  EXPECT_EQ(probe->ReadLine(), QStringLiteral("False"));
  EXPECT_EQ(probe->Wait(), 0);
  StopService(service);
}

TEST_F(CommonUsersFolderServiceTest, WrongCommandLinesChangeNothing) {
  FEnvironment[QStringLiteral("ORV_SERVICE_MANAGER")] = QStringLiteral("fake:") + FFolder.Path();
  struct TCase {
    QStringList Arguments;
    int ExitCode;
  } cases[] = {
      {{QStringLiteral("/Strat")}, 2},
      {{QStringLiteral("/InstallAndStart")}, 2},
      {{QStringLiteral("/InstallAndStart"), QStringLiteral("/ProgramName")}, 2},
      {{QStringLiteral("/stopanduninstall"), QStringLiteral("/ProgramName"), QStringLiteral(" ")}, 2},
      {{QStringLiteral("/InstallAndStart"), QStringLiteral("/ProgramName"), QStringLiteral("A\r\n[Forged]")}, 2},
      // Not installed: nothing to remove.
      {{QStringLiteral("/UNINSTALL"), QStringLiteral("/Silent")}, 0},
      {{QStringLiteral("/Stop")}, 0},
  };
  for (const TCase& c : cases) {
    auto command = StartCommand(c.Arguments);
    EXPECT_EQ(command->Wait(), c.ExitCode) << c.Arguments.join(u' ').toStdString();
  }
  EXPECT_FALSE(QFile::exists(FFolder.FilePath(QStringLiteral("CommonUsersFolderService.service"))));
}

TEST_F(CommonUsersFolderServiceTest, ACommandWithoutTheServiceAsksOnlyWhetherToTryAgain) {
  // Installed, not running: the command's client finds no service. Its question has no Abort, so the
  // unattended Abort goes on as Ignore: the failure is told, and the command fails.
  const QString manager = FFolder.FilePath(QStringLiteral("manager"));
  QDir().mkpath(manager);
  WriteFileBytes(manager + QStringLiteral("/CommonUsersFolderService.service"), "[Service]\nExecStart=/bin/false\n");
  FEnvironment[QStringLiteral("ORV_SERVICE_MANAGER")] = QStringLiteral("fake:") + manager;
  FEnvironment[QStringLiteral("ORV_PROMPT_ANSWER")] = QStringLiteral("Abort");
  auto command = StartCommand({QStringLiteral("/StopAndUninstall"), QStringLiteral("/ProgramName"), QStringLiteral("A")});
  EXPECT_EQ(command->Wait(), 1);
  EXPECT_TRUE(ReadFileBytes(FFolder.FilePath(QStringLiteral("command.err")))
                  .contains("Service interoperation: Tarnwell Common Users Folder Service looks like not started yet"));
}

TEST_F(CommonUsersFolderServiceTest, InstallAndUninstallGoByTheRegisteredPrograms) {
  // The service the fake manager starts ends up a child of this process, to be reaped here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const QString manager = FFolder.FilePath(QStringLiteral("manager"));
  QDir().mkpath(manager);
  FEnvironment[QStringLiteral("ORV_SERVICE_MANAGER")] = QStringLiteral("fake:") + manager;
  FEnvironment.erase(QStringLiteral("NOTIFY_SOCKET"));
  const QString unit = manager + QStringLiteral("/CommonUsersFolderService.service");
  const auto servicePid = [&] { return pid_t(ReadFileBytes(manager + QStringLiteral("/CommonUsersFolderService.pid")).toInt()); };

  for (const char* program : {"A", "B"}) {
    auto command = StartCommand({QStringLiteral("/installandstart"), QStringLiteral("/ProgramName"), QLatin1String(program)});
    EXPECT_EQ(command->Wait(), 0) << program;
  }
  const QByteArray unitText = ReadFileBytes(unit);
  EXPECT_TRUE(unitText.contains("ExecStart=" ORV_HALLWARD "\n")) << unitText.toStdString();
  EXPECT_TRUE(unitText.contains("Type=notify\n"));
  EXPECT_TRUE(unitText.contains("Description=Tarnwell Common Users Folder\n"));
  const pid_t pid = servicePid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(RegisteredPrograms(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));

  // B still uses the service: it stays installed and running.
  auto first = StartCommand({QStringLiteral("/StopAndUninstall"), QStringLiteral("/ProgramName"), QStringLiteral("A")});
  EXPECT_EQ(first->Wait(), 0);
  EXPECT_TRUE(QFile::exists(unit));
  EXPECT_EQ(kill(pid, 0), 0);
  EXPECT_EQ(RegisteredPrograms(), QStringList{QStringLiteral("B")});

  auto last = StartCommand({QStringLiteral("/StopAndUninstall"), QStringLiteral("/ProgramName"), QStringLiteral("B")});
  EXPECT_EQ(last->Wait(), 0);
  EXPECT_FALSE(QFile::exists(unit));
  int status = -1;
  if (waitpid(pid, &status, WNOHANG) != pid) {
    ADD_FAILURE() << "the service still runs";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(RegisteredPrograms(), QStringList());
}

// ---- Another user against the service and its clients ----

// An attacker: a forked child of this process, as the user nobody when the tests run as root (as
// this user otherwise). It may hold what it made while the test looks at the service, and then goes on.
class TAttacker {
 public:
  explicit TAttacker(const std::function<int(TAttacker&)>& ABody) {
    if (pipe2(FToParent, O_CLOEXEC) != 0 || pipe2(FToChild, O_CLOEXEC) != 0) throw std::runtime_error("cannot make pipes");
    FPid = ForkWithoutThreads();
    if (FPid != 0) {
      // Only the attacker writes to the test, so that its end is seen at once. The test keeps
      // the other pipe's reading end: a word to an attacker that ended raises no SIGPIPE.
      CloseHandle(FToParent[1]);
      return;
    }
    CloseHandle(FToParent[0]);
    if (!BecomeNobodyWhenRoot()) _exit(125);
    int code = 124;
    try {
      code = ABody(*this);
    } catch (...) {
    }
    _exit(code);
  }
  ~TAttacker() {
    for (int handle : {FToParent[0], FToParent[1], FToChild[0], FToChild[1]})
      if (handle >= 0) close(handle);
  }
  // In the attacker: tells the test it holds what it made, and waits until the test lets it go on.
  void Hold() {
    char byte = 'h';
    if (write(FToParent[1], &byte, 1) != 1 || read(FToChild[0], &byte, 1) != 1) _exit(123);
  }
  // In the test: true once the attacker holds, false as soon as it ended without holding.
  bool WaitHeld() {
    char byte;
    ssize_t n;
    while ((n = read(FToParent[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    return n == 1;
  }
  // Lets it go on and returns its exit code (0: every attempt failed as it should).
  int Finish() {
    char byte = 'g';
    [[maybe_unused]] const ssize_t written = write(FToChild[1], &byte, 1);
    int status = 0;
    while (waitpid(FPid, &status, 0) < 0)
      if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static void CloseHandle(int& AHandle) {
    close(AHandle);
    AHandle = -1;
  }

  pid_t FPid = -1;
  int FToParent[2] = {-1, -1};
  int FToChild[2] = {-1, -1};
};

// How long a raw connection waits for a reply or a closing the service owes it: these waits end
// as soon as the service acts, so the bound only has to outlast a loaded machine.
constexpr int kServiceOwesMs = 60000;

// One request on a raw connection: the reply frame ("+..." or "-..."), or "closed" / "stalled" /
// "timed out" when none came.
QByteArray RawRequest(TLocalSocket& ASocket, const QString& ACommand, std::initializer_list<std::pair<const char*, QString>> AItems) {
  QByteArray reply;
  try {
    switch (ExchangeServiceFrames(ASocket, BuildChannelRequest(ACommand, AItems).toUtf8(), reply, kServiceOwesMs)) {
      case TLocalSocket::TReceiveResult::Received:
        return reply;
      case TLocalSocket::TReceiveResult::TimedOut:
        return "timed out";
      default:
        return "closed";
    }
  } catch (const std::exception&) {
    return "closed";
  }
}

// A system log read all the time, as journald reads it: an attack that makes the service log much
// must not find it waiting for a test that looks at the log later.
class TDrainedLog {
 public:
  explicit TDrainedLog(const QString& APath) : FSink(APath) {
    FThread = std::thread([this] {
      while (!FStop.load()) {
        std::lock_guard lock(FLock);
        // Any datagram ends the wait; the sink keeps them all.
        if (FSink.WaitFor(QByteArray(), 20)) FChanged.notify_all();
      }
    });
  }
  ~TDrainedLog() {
    FStop.store(true);
    FThread.join();
  }
  const QString& Path() const { return FSink.Path(); }
  bool WaitFor(const QByteArray& ANeedle, int ATimeoutMs = 20000) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), [&] { return FSink.Received().contains(ANeedle); });
  }

 private:
  TDatagramSink FSink;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

class ServiceAttackTest : public CommonUsersFolderServiceTest {
 protected:
  ServiceAttackTest() {
    FEnvironment[QStringLiteral("ORV_SYSLOG_SOCKET")] = FDrainedLog.Path();
    // A request broken off is given up after a second; a user may store 100 000 bytes.
    FEnvironment[QStringLiteral("ORV_IPC_WAIT_MS")] = QStringLiteral("1000");
    FEnvironment[QStringLiteral("ORV_COMMON_QUOTA_BYTES")] = QStringLiteral("100000");
    // Every user reaches the socket, as in /run/Tarnwell.
    chmod(QFile::encodeName(FIpc.Path()).constData(), 0755);
  }
  // A client of this user that stays connected through the attack.
  std::unique_ptr<TChildProcess> StartVictim() {
    auto victim = StartProbe({QStringLiteral("-")});
    ExpectServed(*victim);
    return victim;
  }
  // The client's requests are served: a write and a read of its own file.
  void ExpectServed(TChildProcess& AVictim) {
    const QByteArray content = RandomBytes(3000, unsigned(++FRound));
    AVictim.WriteLine(QStringLiteral("write victim.bin ") + WriteSource(QStringLiteral("victim%1").arg(FRound), content));
    EXPECT_EQ(AVictim.ReadLine(), QStringLiteral("OK"));
    AVictim.WriteLine(QStringLiteral("read victim.bin"));
    EXPECT_EQ(AVictim.ReadLine(), HexEncode(content));
  }
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // The attacker is forked while the log is drained on a thread, and ThreadSanitizer ends such a
    // child as soon as it starts threads itself.
    GTEST_SKIP() << "ThreadSanitizer does not run forked children of a threaded process";
#endif
  }
  static bool TwoUsers() { return geteuid() == 0; }

  TDrainedLog FDrainedLog{FFolder.FilePath(QStringLiteral("drained.sock"))};
  int FRound = 0;
};

TEST_F(ServiceAttackTest, NoFileOfTheServiceOrOfAClientsChannelsIsOpenToAnotherUser) {
  if (!TwoUsers()) GTEST_SKIP() << "needs root to act as another user";
  auto service = StartService();
  auto victim = StartVictim();
  // A channel between two processes of this user, with its shared memory and locks.
  TInterprocessInstructionChannel channel(QStringLiteral("Private"));
  channel.OpenAsServer(64, 64);
  const QStringList entries = FIpc.Entries();
  ASSERT_TRUE(entries.contains(QStringLiteral("Hallward.socket")) && entries.contains(QStringLiteral("Hallward.lock")))
      << entries.join(u' ').toStdString();

  const QString folder = FIpc.Path();
  TAttacker attacker([&](TAttacker&) {
    int failed = 0;
    for (const QString& entry : entries) {
      const QByteArray path = QFile::encodeName(folder + u'/' + entry);
      // Rewrite the shared memory or locks, cut a file short, take a name away.
      const int handle = open(path.constData(), O_RDWR | O_CLOEXEC);
      if (handle >= 0) {
        close(handle);
        failed = 1;
      }
      if (truncate(path.constData(), 0) == 0) failed = 2;
      if (unlink(path.constData()) == 0) failed = 3;
    }
    // Squat the names of the instance lock and of a channel before their owner makes them.
    for (const char* name : {"/Hallward.lock.new", "/orv.Squatted"}) {
      const int handle = open(QFile::encodeName(folder + QLatin1String(name)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (handle >= 0) {
        close(handle);
        failed = 4;
      }
    }
    // Open the channel's objects as a peer would.
    try {
      TIpcSyncObjects objects(QStringLiteral("Global\\InstructionChannelPrivate"));
      failed = 5;
    } catch (const std::system_error&) {
    }
    return failed;
  });
  EXPECT_EQ(attacker.Finish(), 0);
  ExpectServed(*victim);
  victim->CloseInput();
  EXPECT_EQ(victim->Wait(), 0);
  StopService(service);
}

TEST_F(ServiceAttackTest, ARuntimeFolderOtherUsersCanWriteIsRefused) {
  // Whoever can write there could squat the lock or put a socket of their own in the service's place.
  const QString open = FFolder.FilePath(QStringLiteral("open"));
  ASSERT_TRUE(QDir().mkpath(open));
  ASSERT_EQ(chmod(QFile::encodeName(open).constData(), 01777), 0);
  FEnvironment[QStringLiteral("ORV_SERVICE_RUNTIME_DIR")] = open;
  auto service = StartCommand({});
  EXPECT_EQ(service->Wait(), 1);
  EXPECT_TRUE(ReadFileBytes(FFolder.FilePath(QStringLiteral("command.err"))).contains("is not the service's own"));
  EXPECT_EQ(QDir(open).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
}

TEST_F(ServiceAttackTest, ConnectionsOfAnotherUserCannotCrowdOutStallOrSpeakForAClient) {
  auto service = StartService();
  auto victim = StartVictim();
  const QString victimPid = QString::number(victim->Pid());
  const QString socketPath = CommonUserFolderServiceSocketPath();
  TAttacker attacker([&](TAttacker& AAttacker) {
    // As many connections as the service takes from one user, and one more.
    std::vector<std::unique_ptr<TLocalSocket>> connections;
    QByteArray refusal;
    for (int i = 0; i <= TCommonUserFolderServerCoordinator::kMaxListenersPerUser && refusal.isEmpty(); ++i) {
      connections.push_back(TLocalSocket::Connect(socketPath));
      const QByteArray reply =
          RawRequest(*connections.back(), QStringLiteral("CreateApplicationDefaultChannel"), {{"Param", QString::number(getpid())}});
      if (reply != "+") refusal = reply;
    }
    if (!refusal.startsWith("-Too many client processes of user ")) return 1;
    AAttacker.Hold();
    connections.resize(1);
    // Speak for the client's process: take its channel, or close it.
    for (const char* command : {"CreateApplicationDefaultChannel", "CloseApplicationDefaultChannel"})
      if (!RawRequest(*connections[0], QLatin1String(command), {{"Param", victimPid}}).startsWith("-Process "))
        return 2;
    // A request that announces a gigabyte, and one broken off in the middle.
    const char huge[4] = {0, 0, 0, 0x40};
    if (write(connections[0]->Handle(), huge, 4) != 4) return 3;
    QByteArray reply;
    if (connections[0]->ReceiveFrame(reply, 100, kServiceOwesMs, kServiceOwesMs) != TLocalSocket::TReceiveResult::Closed)
      return 4;
    auto stalled = TLocalSocket::Connect(socketPath);
    const char half[6] = {100, 0, 0, 0, 'C', 'o'};
    if (write(stalled->Handle(), half, 6) != 6) return 5;
    if (stalled->ReceiveFrame(reply, 100, kServiceOwesMs, kServiceOwesMs) != TLocalSocket::TReceiveResult::Closed) return 6;
    return 0;
  });
  ASSERT_TRUE(attacker.WaitHeld()) << "the attacker ended with " << attacker.Finish();
  // While the other user holds all its connections, this user's clients are served and connect.
  ExpectServed(*victim);
  if (TwoUsers()) {
    auto another = StartProbe({QStringLiteral("exists"), QStringLiteral("victim.bin")});
    EXPECT_EQ(another->ReadLine(), QStringLiteral("True"));
    EXPECT_EQ(another->Wait(), 0);
  }
  EXPECT_EQ(attacker.Finish(), 0);
  ExpectServed(*victim);
  EXPECT_TRUE(FDrainedLog.WaitFor("larger than"));
  EXPECT_TRUE(FDrainedLog.WaitFor("did not come whole in time"));
  victim->CloseInput();
  EXPECT_EQ(victim->Wait(), 0);
  StopService(service);
}

TEST_F(ServiceAttackTest, EachUserStoresNoMoreThanItsShare) {
  auto service = StartService();
  const QString socketPath = CommonUserFolderServiceSocketPath();
  const QString part = HexEncode(RandomBytes(60000, 5));
  auto writeFile = [&](TLocalSocket& ASocket, const char* AName) {
    return RawRequest(ASocket, QStringLiteral("WriteFile"), {{"Param", QLatin1String(AName)}, {"File", part}});
  };
  TAttacker attacker([&](TAttacker&) {
    auto socket = TLocalSocket::Connect(socketPath);
    if (writeFile(*socket, "a.bin") != "+") return 1;
    if (!writeFile(*socket, "b.bin").startsWith("-The common folder can't take ")) return 2;
    if (writeFile(*socket, "a.bin") != "+") return 3;  // a file replaced counts once
    if (RawRequest(*socket, QStringLiteral("DeleteFile"), {{"Param", QStringLiteral("a.bin")}}) != "+") return 4;
    if (writeFile(*socket, "b.bin") != "+") return 5;
    return 0;
  });
  EXPECT_EQ(attacker.Finish(), 0);
  EXPECT_FALSE(QFile::exists(Root() + QStringLiteral("/a.bin")));
  EXPECT_EQ(QFileInfo(Root() + QStringLiteral("/b.bin")).size(), 60000);

  // The client shows the service's refusal; another user's share is its own.
  auto probe = StartProbe({QStringLiteral("write"), QStringLiteral("big.bin"), WriteSource(QStringLiteral("big"), RandomBytes(150000, 6)),
                           QStringLiteral("write"), QStringLiteral("small.bin"), WriteSource(QStringLiteral("small"), RandomBytes(60000, 7))});
  EXPECT_TRUE(probe->ReadLine().startsWith(QStringLiteral("ERROR EUserMessage: The common folder can't take ")));
  if (TwoUsers()) {
    EXPECT_EQ(probe->ReadLine(), QStringLiteral("OK"));
  }
  probe->Wait();
  EXPECT_FALSE(QFile::exists(Root() + QStringLiteral("/big.bin")));

  // What a user stores outlives a restart of the service.
  StopService(service);
  service = StartService();
  TAttacker again([&](TAttacker&) {
    auto socket = TLocalSocket::Connect(socketPath);
    return writeFile(*socket, "c.bin").startsWith("-The common folder can't take ") ? 0 : 1;
  });
  EXPECT_EQ(again.Finish(), 0);
  StopService(service);
}

}  // namespace
