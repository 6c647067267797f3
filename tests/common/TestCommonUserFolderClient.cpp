/*
 * Tests the client of the common-folder service against a real service process. The first tests
 * cover request texts and path rules without any connection. The fixture then gives each test its
 * own folder for sockets and its own common folder, and passes both to the child processes. A test
 * normally starts the service, waits for its ready line, and only then lets clients connect,
 * either in this process or as separate probe processes that print one reply line per command. The
 * later tests break clients, the service or the connection and check what the caller sees and what
 * remains on disk.
 */
#include "common/CommonUserFolderClient.h"

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <random>
#include <thread>

#include "common/Exceptions.h"
#include "common/WideTools.h"
#include "platform/LocalSocket.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

// A comma text separates its items by commas, so an item containing a blank is quoted as a whole,
// name included: "Client=/opt/my app/x". Backslashes need no quotes. File content travels as hex,
// so the bytes 01 and AB become 01AB.
TEST(CommonUserFolderRequests, AreCommaTextsWithTheCommandFirst) {
  struct TCase {
    QString Request;
    const char* Expected;
  } cases[] = {
      {BuildChannelRequest(QStringLiteral("CreateApplicationDefaultChannel"),
                           {{"Param", QStringLiteral("4242")}, {"Client", QStringLiteral("/usr/lib/tarnwell/OrvaneCorva")}}),
       "Command=CreateApplicationDefaultChannel,Param=4242,Client=/usr/lib/tarnwell/OrvaneCorva"},
      {BuildChannelRequest(QStringLiteral("CreateApplicationDefaultChannel"),
                           {{"Param", QStringLiteral("7")}, {"Client", QStringLiteral("/opt/my app/x")}}),
       "Command=CreateApplicationDefaultChannel,Param=7,\"Client=/opt/my app/x\""},
      {BuildChannelRequest(QStringLiteral("WriteFile"), {{"Param", QStringLiteral("OrvaneCorva\\UpdateInfo.xml")},
                                                         {"File", HexEncode("\x01\xAB")},
                                                         {"IncFileStamp", QStringLiteral("False")}}),
       "Command=WriteFile,Param=OrvaneCorva\\UpdateInfo.xml,File=01AB,IncFileStamp=False"},
      {BuildChannelRequest(QStringLiteral("UnRegisterProgram"), {{"Param", QStringLiteral("OrvaneCorva")}}),
       "Command=UnRegisterProgram,Param=OrvaneCorva"},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Request, QString::fromUtf8(c.Expected));
}

// Both kinds of slash separate parts, and empty or "." parts are dropped, so "a//b/./c" becomes
// "a/b/c". A ".." is refused wherever it stands, even in "a/../b", which would end up inside
// again. "./." is refused because nothing remains of it.
TEST(CommonUserFolderPaths, StayInsideTheCommonFolder) {
  struct TCase {
    const char* Path;
    const char* Expected;  // null: refused
  } cases[] = {
      {"OrvaneCorva\\UpdateInfo.xml", "OrvaneCorva/UpdateInfo.xml"},
      {"a//b/./c", "a/b/c"},
      {"name with blanks.txt", "name with blanks.txt"},
      {"..\\x", nullptr},
      {"a\\..\\..\\x", nullptr},
      {"a/../b", nullptr},
      {"/etc/passwd", nullptr},
      {"\\\\server\\share", nullptr},
      {"C:\\x", nullptr},
      {"", nullptr},
      {"./.", nullptr},
      {"a\nb", nullptr},
  };
  for (const TCase& c : cases) {
    if (c.Expected)
      EXPECT_EQ(CommonFolderRelativePath(QString::fromUtf8(c.Path)), QString::fromUtf8(c.Expected)) << c.Path;
    else
      EXPECT_EQ(RaisedMessage<EInvalidArgument>([&] { CommonFolderRelativePath(QString::fromUtf8(c.Path)); }),
                QStringLiteral("Not a path inside the common folder: ") + QString::fromUtf8(c.Path));
  }
}

// A common-folder service stand-in (the channel peer) on a folder of the test, and client probes.
class CommonUserFolderClientTest : public ::testing::Test {
 protected:
  // The runtime folder is set twice: in this process for clients created by the test itself, and
  // in FEnvironment for the children. Both must name the same folder, or client and service would
  // not meet.
  CommonUserFolderClientTest() {
    QDir().mkpath(Root());
    qputenv("ORV_SERVICE_RUNTIME_DIR", QFile::encodeName(FIpc.Path()));
    FEnvironment = {{QStringLiteral("ORV_IPC_DIR"), FIpc.Path()},
                    {QStringLiteral("ORV_SERVICE_RUNTIME_DIR"), FIpc.Path()},
                    {QStringLiteral("ORV_IPC_WAIT_MS"), QStringLiteral("5000")},
                    {QStringLiteral("ORV_SERVER_WAIT_TRIES"), QStringLiteral("10")}};
  }
  // The variable belongs to the whole process, so it is removed before the next test can pick up a
  // folder that is gone.
  ~CommonUserFolderClientTest() override { qunsetenv("ORV_SERVICE_RUNTIME_DIR"); }
  QString Root() const { return FFolder.FilePath(QStringLiteral("common")); }
  QString ServiceLog() const { return FFolder.FilePath(QStringLiteral("service.log")); }

  // Reading the ready line holds the test until the service can take connections; a client started
  // earlier could find nobody listening.
  std::unique_ptr<TChildProcess> StartService() {
    auto service = std::make_unique<TChildProcess>(QStringLiteral(ORV_CHANNEL_PEER), QStringList{QStringLiteral("serve"), Root()},
                                                   FEnvironment, ServiceLog());
    EXPECT_EQ(service->ReadLine(), QStringLiteral("READY"));
    return service;
  }
  std::unique_ptr<TChildProcess> StartProbe(const QStringList& ACommands) {
    return std::make_unique<TChildProcess>(QStringLiteral(ORV_COMMONFOLDER_PROBE), ACommands, FEnvironment);
  }
  // The client of this process, with short waits.
  std::unique_ptr<TCommonUserFolderClient> Connect(TCommonUserFolderClientPrompts APrompts = NonInteractivePrompts()) {
    // The last two timings are the number of tries and the pause between them in milliseconds, so
    // trying ends after about 10 * 50 = 500 ms.
    return std::make_unique<TCommonUserFolderClient>(std::move(APrompts), TChannelTimings{3000, 10, 50});
  }
  // Returns the full path so that the call can stand directly in a list of probe commands.
  QString WriteSource(const QString& AName, const QByteArray& ABytes) {
    const QString path = FFolder.FilePath(AName);
    WriteFileBytes(path, ABytes);
    return path;
  }

  // Kept apart from FFolder, so that an empty listing shows that client and service removed what
  // they had put there.
  TempIpcFolder FIpc;
  TempFolder FFolder;
  std::map<QString, QString> FEnvironment;
};

// The fixed seed gives the same bytes on each run, so a failure can be repeated. Each byte is the
// low part of one random number, so zeros and bytes above 127 occur as well.
QByteArray RandomBytes(int ACount, unsigned ASeed) {
  std::mt19937 random(ASeed);
  QByteArray bytes(ACount, '\0');
  for (char& byte : bytes) byte = char(random());
  return bytes;
}

TEST_F(CommonUserFolderClientTest, FilesMakeTheRoundTripThroughTheService) {
  auto service = StartService();
  {
    // The inner block ends the client before the service is stopped, which the check for an empty
    // folder at the end relies on.
    auto client = Connect();
    const QByteArray content = RandomBytes(300 * 1024, 1);  // 600 KiB of hex: many chunks
    TMemoryStream source;
    source.WriteBuffer(content.constData(), content.size());
    client->SaveStreamToFile(source, QStringLiteral("OrvaneCorva\\Big.bin"), false);
    EXPECT_TRUE(client->FileExists(QStringLiteral("OrvaneCorva\\Big.bin")));
    // Read directly from the disk, so a mistake that saving and loading share could not cancel
    // itself out.
    EXPECT_EQ(ReadFileBytes(Root() + QStringLiteral("/OrvaneCorva/Big.bin")), content);
    TMemoryStream target;
    client->LoadStreamFromFile(target, QStringLiteral("OrvaneCorva\\Big.bin"));
    EXPECT_EQ(target.Data(), content);
    // The first save gives the file stamp 1; after the deletion below the stamp reads 0.
    EXPECT_EQ(client->GetFileStamp(QStringLiteral("OrvaneCorva\\Big.bin")), 1);

    TUTF8StringList text;
    text.SetText(QStringLiteral("[Update]\r\nChecked=Grüße\r\n"));
    client->SaveAnsiTextToFile(text, QStringLiteral("OrvaneCorva\\UpdateInfo.xml"));
    TUTF8StringList loaded;
    client->LoadAnsiTextFromFile(loaded, QStringLiteral("OrvaneCorva\\UpdateInfo.xml"));
    // The text has umlauts and CRLF line ends, and both must come back unchanged.
    EXPECT_EQ(loaded.Text(), text.Text());

    client->DeleteFile(QStringLiteral("OrvaneCorva\\Big.bin"));
    EXPECT_FALSE(client->FileExists(QStringLiteral("OrvaneCorva\\Big.bin")));
    EXPECT_EQ(client->GetFileStamp(QStringLiteral("OrvaneCorva\\Big.bin")), 0);
    TMemoryStream missing;
    client->LoadStreamFromFile(missing, QStringLiteral("OrvaneCorva\\Big.bin"));
    // Loading a file that does not exist is no error: the stream just stays empty. A refused path
    // raises instead.
    EXPECT_EQ(missing.GetSize(), 0);

    client->RegisterProgram(QStringLiteral("A"));
    client->RegisterProgram(QStringLiteral("B"));
    // The result tells whether the last registered program has gone: false for A, because B is
    // still there, then true for B.
    EXPECT_FALSE(client->UnRegisterProgram(QStringLiteral("A")));
    EXPECT_TRUE(client->UnRegisterProgram(QStringLiteral("B")));
  }
  service->Signal(SIGTERM);
  // On SIGTERM the service shuts down in order and exits with 0.
  EXPECT_EQ(service->Wait(), 0);
  EXPECT_EQ(FIpc.Entries(), QStringList()) << "client and service gone: nothing left";
}

TEST_F(CommonUserFolderClientTest, EightClientsAtOnceEachGetTheirOwnReplies) {
  auto service = StartService();
  std::vector<std::unique_ptr<TChildProcess>> probes;
  std::vector<QByteArray> contents;
  for (int i = 0; i < 8; ++i) {
    // Length and seed differ for each client, from 20000 bytes for the first to 20000 + 7 * 7001 =
    // 69007 for the last, so a reply delivered to the wrong client cannot pass for the right one.
    contents.push_back(RandomBytes(20000 + i * 7001, 10 + i));
    const QString name = QStringLiteral("f%1.bin").arg(i);
    const QString program = QStringLiteral("P%1").arg(i);
    QStringList commands;
    // Five commands per round, so each probe prints five lines for each of its three rounds, read
    // below in the same order.
    for (int round = 0; round < 3; ++round)
      commands << QStringLiteral("register") << program << QStringLiteral("write") << name
               << WriteSource(name, contents.back()) << QStringLiteral("read") << name << QStringLiteral("exists")
               << name << QStringLiteral("unregister") << program;
    probes.push_back(StartProbe(commands));
  }
  for (int i = 0; i < 8; ++i) {
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(probes[i]->ReadLine(), QStringLiteral("OK")) << i;
      EXPECT_EQ(probes[i]->ReadLine(), QStringLiteral("OK")) << i;
      EXPECT_EQ(probes[i]->ReadLine(), HexEncode(contents[i])) << i;
      EXPECT_EQ(probes[i]->ReadLine(), QStringLiteral("True")) << i;
      // Whether this was the last registered program depends on how far the other seven clients
      // are, so both answers are right. Anything else would be a reply meant for another command.
      const QString unregistered = probes[i]->ReadLine();
      EXPECT_TRUE(unregistered == QLatin1String("True") || unregistered == QLatin1String("False")) << unregistered.left(80).toStdString();
    }
    EXPECT_EQ(probes[i]->Wait(), 0) << i;
  }
}

TEST_F(CommonUserFolderClientTest, AClientKilledInTheMiddleOfAMessageBlocksNoOther) {
  auto service = StartService();
  {
    // What a client killed in the middle of its request leaves: a frame broken off.
    auto victim = TLocalSocket::Connect(CommonUserFolderServiceSocketPath());
    const QByteArray request = BuildChannelRequest(QStringLiteral("RegisterProgram"), {{"Param", QStringLiteral("Victim")}}).toUtf8();
    // A frame is a four-byte length, lowest byte first, followed by the text. This request has 36
    // bytes, so the header is 36, 0, 0, 0, and only 18 bytes follow before the socket is closed at
    // the end of the block.
    const uint32_t size = uint32_t(request.size());
    const char header[4] = {char(size), char(size >> 8), char(size >> 16), char(size >> 24)};
    ASSERT_EQ(write(victim->Handle(), header, 4), 4);
    ASSERT_EQ(write(victim->Handle(), request.constData(), size_t(size / 2)), ssize_t(size / 2));
  }

  // Had the broken request been carried out, Victim would still be registered and unregistering
  // Next would answer False.
  auto next = StartProbe({QStringLiteral("register"), QStringLiteral("Next"), QStringLiteral("unregister"),
                          QStringLiteral("Next"), QStringLiteral("exists"), QStringLiteral("x")});
  EXPECT_EQ(next->ReadLine(), QStringLiteral("OK"));
  EXPECT_EQ(next->ReadLine(), QStringLiteral("True")) << "the half message registered nothing";
  EXPECT_EQ(next->ReadLine(), QStringLiteral("False"));
  EXPECT_EQ(next->Wait(), 0);

  // A client that dies at any other point leaves nothing behind either.
  auto crash = StartProbe({QStringLiteral("register"), QStringLiteral("C"), QStringLiteral("crash")});
  EXPECT_EQ(crash->ReadLine(), QStringLiteral("OK"));
  // A child ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(crash->Wait(), 128 + SIGKILL);
  auto after = StartProbe({QStringLiteral("unregister"), QStringLiteral("C")});
  // Another client can unregister the name the killed one had registered, and True says that no
  // other program remains.
  EXPECT_EQ(after->ReadLine(), QStringLiteral("True"));
}

TEST_F(CommonUserFolderClientTest, AWaitingClientReconnectsToARestartedService) {
  auto service = StartService();
  // With "-" the probe takes its commands line by line from its input, so one client lives through
  // both restarts.
  auto probe = StartProbe({QStringLiteral("-")});
  WriteFileBytes(Root() + QStringLiteral("/here"), "x");
  probe->WriteLine(QStringLiteral("exists here"));
  // This first answer proves that the client has a working channel before the service goes;
  // otherwise the later commands would only test a first connection.
  EXPECT_EQ(probe->ReadLine(), QStringLiteral("True"));

  // Stopped: the service marks the client's channel stopped.
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
  // The new service must be ready before the next command is sent, since the client does not wait
  // for one that is not listening.
  service = StartService();
  probe->WriteLine(QStringLiteral("exists here"));
  EXPECT_EQ(probe->ReadLine(), QStringLiteral("True"));

  // Killed: nothing is marked, the client sees the service process gone.
  service->Signal(SIGKILL);
  // Waits until the killed process is really gone before its successor starts on the same folder.
  // The exit code does not matter here.
  service->Wait();
  service = StartService();
  probe->WriteLine(QStringLiteral("exists here"));
  EXPECT_EQ(probe->ReadLine(), QStringLiteral("True"));
  // The end of its input is what makes the probe finish and exit with 0.
  probe->CloseInput();
  EXPECT_EQ(probe->Wait(), 0);
}

// Two barriers are tested. The client refuses bad path texts itself with EInvalidArgument, while a
// link can only be noticed by the service, whose refusal arrives as EUserMessage.
TEST_F(CommonUserFolderClientTest, PathsLeavingTheCommonFolderAreRefused) {
  auto service = StartService();
  const QString outside = FFolder.FilePath(QStringLiteral("outside"));
  QDir().mkpath(outside);
  WriteFileBytes(outside + QStringLiteral("/secret"), "secret");
  // The path link/secret looks harmless as text, so it passes the client's check and reaches the
  // service.
  QFile::link(outside, Root() + QStringLiteral("/link"));
  auto client = Connect();

  for (const char* path : {"..\\x", "a\\..\\..\\x", "/etc/passwd"})
    EXPECT_THROW(client->FileExists(QString::fromUtf8(path)), EInvalidArgument) << path;

  // A link inside the folder leading out of it: the service refuses what lies behind it.
  TMemoryStream source;
  source.WriteBuffer("new", 3);
  EXPECT_THROW(client->SaveStreamToFile(source, QStringLiteral("link\\created"), false), EUserMessage)
      << "the service's refusal reaches the caller";
  // Asking whether a file exists answers false for a path behind the link, while loading and
  // saving raise.
  EXPECT_FALSE(client->FileExists(QStringLiteral("link\\secret")));
  TMemoryStream target;
  EXPECT_THROW(client->LoadStreamFromFile(target, QStringLiteral("link\\secret")), EUserMessage);
  // A refused load must not leave part of the file in the caller's stream.
  EXPECT_EQ(target.GetSize(), 0);
  EXPECT_FALSE(QFile::exists(outside + QStringLiteral("/created")));
  // The failed request does not spoil the next one.
  EXPECT_FALSE(client->FileExists(QStringLiteral("created")));
  // The service logs the refused path in its normal form, with a forward slash in place of the
  // backslash that was sent.
  EXPECT_TRUE(ReadFileBytes(ServiceLog()).contains("Not Tarnwell Application Data path: link/"));
}

TEST_F(CommonUserFolderClientTest, WithoutTheServiceTheUserIsAskedAndTheClientFails) {
  int asked = 0;
  QString warning;
  TCommonUserFolderClientPrompts prompts;
  prompts.AskServiceMissing = [&](const QString& ACaption, const QString& AText) {
    EXPECT_EQ(ACaption, QStringLiteral("Interoperation error"));
    EXPECT_EQ(AText, QStringLiteral("Can't access Common Users Folder Service\\nTry again? Skip? Abort application?"));
    // The counter rises before the comparison, so the first and second questions are answered with
    // Retry and the third with Ignore, which makes three in all.
    return ++asked < 3 ? TServiceMissingAnswer::Retry : TServiceMissingAnswer::Ignore;
  };
  prompts.ShowWarning = [&](const QString& ACaption, const QString& AText) {
    EXPECT_EQ(ACaption, QStringLiteral("Service interoperation"));
    warning = AText;
  };
  // Ignore does not yield a client without a service: the warning is shown and the constructor
  // still raises. Two tries 5 ms apart keep each round short.
  EXPECT_THROW(TCommonUserFolderClient(prompts, TChannelTimings{3000, 2, 5}), ELastWin32Error);
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(warning.startsWith(QStringLiteral("Tarnwell Common Users Folder Service looks like not started yet: \\n\\r")))
      << warning.toStdString();
  EXPECT_EQ(FIpc.Entries(), QStringList());
}

TEST_F(CommonUserFolderClientTest, AnAbsentOrSilentServiceFailsTheCallerAtOnceOrAfterTheWait) {
  // Sixty tries of half a second would keep a window waiting for half a minute: nothing waits for a
  // service that does not listen.
  const TChannelTimings patient{300, 60, 500};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(RaisedMessage<ELastWin32Error>([&] { TCommonUserFolderClient client(NonInteractivePrompts(), patient); })
                  .contains(QStringLiteral("The common-folder service is not running")));
  // Using up all the tries would take 60 * 500 ms = 30 seconds. The limit of ten tells that apart
  // from failing at once and still leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // A service that takes the connection and never answers: the request fails after the wait time.
  const int listener = ListenLocalSocket(CommonUserFolderServiceSocketPath(), 0600);
  EXPECT_EQ(RaisedMessage<Exception>([&] { TCommonUserFolderClient client(NonInteractivePrompts(), patient); }),
            QStringLiteral("The common-folder service did not answer in time"));
  close(listener);
  // Closing a Unix socket leaves its file in place, so it is removed separately.
  unlink(QFile::encodeName(CommonUserFolderServiceSocketPath()).constData());
}

// Abort ends the whole process, so it has to happen in a probe and not in the test program. No
// service is started, and the answer comes from the environment instead of a user.
TEST_F(CommonUserFolderClientTest, AbortEndsTheProcessWithExitCodeOne) {
  FEnvironment[QStringLiteral("ORV_PROMPT_ANSWER")] = QStringLiteral("Abort");
  FEnvironment[QStringLiteral("ORV_SERVER_WAIT_TRIES")] = QStringLiteral("1");
  auto probe = StartProbe({QStringLiteral("exists"), QStringLiteral("x")});
  // An empty line here means that the probe ended without printing a reply.
  EXPECT_EQ(probe->ReadLine(), QString());
  EXPECT_EQ(probe->Wait(), 1);
}

}  // namespace
