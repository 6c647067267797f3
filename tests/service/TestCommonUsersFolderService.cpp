// The service program as a real process, with client processes built on the real client and, for
// requests the client would never send, this process speaking on the channels itself.
#include "service/CommonUsersFolderService.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <cstring>
#include <random>

#include "common/CommonUserFolderClient.h"
#include "common/Exceptions.h"
#include "common/OptionsTools.h"
#include "common/WideTools.h"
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

// This process on the channels of the service, sending requests as they stand.
class TRawClient {
 public:
  explicit TRawClient(uint32_t AWaitMs) {
    const TChannelTimings timings{AWaitMs, 10, 100};
    FCoordinator.SetTimings(timings);
    FChannel->SetTimings(timings);
    if (!FCoordinator.WaitForServer()) throw std::runtime_error("no service");
    FCoordinator.OpenAsClient(kCoordinatorChannelMemSize, kCoordinatorChannelMemSize);
    FCoordinator.AskForCreateApplicationDefaultChannel();
    FChannel->OpenAsClient(kDefaultChannelMemSize, kDefaultChannelMemSize);
  }
  ~TRawClient() {
    // As the client does: its own end is closed before the service closes the other one, so the
    // two never close at the same moment (both would then leave the file to the other).
    FChannel.reset();
    try {
      FCoordinator.AskForCloseApplicationDefaultChannel();
    } catch (const Exception&) {
    }
  }
  void Send(const QString& ACommand, std::initializer_list<std::pair<const char*, QString>> AItems) {
    FChannel->SendRequest(BuildChannelRequest(ACommand, AItems), false);
  }
  QString Ask(const QString& ACommand, std::initializer_list<std::pair<const char*, QString>> AItems) {
    FChannel->SendRequest(BuildChannelRequest(ACommand, AItems), true);
    return FChannel->ReadReply();
  }

  TCommonUserFolderCoordinatorInstructionChannel FCoordinator;
  std::unique_ptr<TCommonUserFolderServerDefaultInstructionChannel> FChannel =
      std::make_unique<TCommonUserFolderServerDefaultInstructionChannel>(getpid());
};

class CommonUsersFolderServiceTest : public ::testing::Test {
 protected:
  CommonUsersFolderServiceTest()
      : FLog(FFolder.FilePath(QStringLiteral("log.sock"))), FNotify(FFolder.FilePath(QStringLiteral("notify.sock"))) {
    qputenv("ORV_COMMON_APPDATA", QFile::encodeName(FFolder.FilePath(QStringLiteral("common"))));
    FEnvironment = {{QStringLiteral("ORV_IPC_DIR"), FIpc.Path()},
                    {QStringLiteral("ORV_COMMON_APPDATA"), FFolder.FilePath(QStringLiteral("common"))},
                    {QStringLiteral("ORV_SYSLOG_SOCKET"), FLog.Path()},
                    {QStringLiteral("NOTIFY_SOCKET"), FNotify.Path()},
                    {QStringLiteral("ORV_IPC_WAIT_MS"), QStringLiteral("5000")},
                    {QStringLiteral("ORV_SERVER_WAIT_TRIES"), QStringLiteral("10")}};
  }
  ~CommonUsersFolderServiceTest() override { qunsetenv("ORV_COMMON_APPDATA"); }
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
    // A refused request gets no reply: the client's wait runs out, and the next request is served.
    EXPECT_THROW(client.Ask(QStringLiteral("ReadFile"), {{"Param", QStringLiteral("link\\x")}}), EAssertionFailed);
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
  const QString channelOfVictim = QStringLiteral("ProcessId%1").arg(pid);
  EXPECT_FALSE(FIpc.Entries().filter(channelOfVictim).isEmpty()) << "the service still holds the channel";

  // Every coordinator request is a pass of its loop; every 16th pass closes dead listeners.
  QStringList commands;
  for (int i = 0; i < 16; ++i) commands << QStringLiteral("register") << QStringLiteral("R");
  auto driver = StartProbe(commands);
  EXPECT_EQ(driver->Wait(), 0);
  EXPECT_TRUE(FLog.WaitFor(QStringLiteral("Process Id %1 name %2 is dead. Closing listener.")
                               .arg(pid)
                               .arg(QStringLiteral(ORV_COMMONFOLDER_PROBE))
                               .toUtf8()));
  EXPECT_EQ(FIpc.Entries().filter(channelOfVictim), QStringList());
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

}  // namespace
