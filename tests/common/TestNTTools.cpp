/*
 * Exercises the system log sink, the two-way instruction channel between processes, shared memory
 * blocks and access rights. The log tests read real datagrams from a socket that the fixture
 * binds. The channel tests pair a client with a server end that is driven by hand, run by a thread
 * of this process, or run by a child process that can be killed. A server has to open the channel
 * before a client can, and a message has to be marked read before the next one goes the same way.
 * Several tests finish by checking that the channel left no entries behind in its folder.
 */
#include "common/NTTools.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "common/Exceptions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

// A system log of the test's own: a datagram socket bound in a temporary folder, which the sinks
// are pointed at through ORV_SYSLOG_SOCKET.
class SystemLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FPath = QFile::encodeName(Folder.FilePath("log.sock"));
    // Only the path is announced here. No socket exists until a test calls Bind(), which lets a
    // test start with the log missing.
    qputenv("ORV_SYSLOG_SOCKET", FPath);
  }
  void TearDown() override {
    Unbind();
    qunsetenv("ORV_SYSLOG_SOCKET");
  }
  // A failed ASSERT leaves only this function, not the test that called it.
  void Bind() {
    FSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(FSocket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path. The terminator comes from the zero-initialised
    // address, as only the characters themselves are copied.
    std::memcpy(address.sun_path, FPath.constData(), size_t(FPath.size()));
    ASSERT_EQ(bind(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  void Unbind() {
    if (FSocket >= 0) ::close(FSocket);
    // Marks the socket as closed, so the second call from TearDown() cannot close a descriptor
    // number that has since been given to something else.
    FSocket = -1;
    // Closing a Unix socket leaves its file behind, and bind() fails on a path that exists, so a
    // later Bind() in the same test depends on this.
    unlink(FPath.constData());
  }
  // The next datagram; empty when none is waiting.
  QByteArray Received() {
    char buffer[65536];
    // One recv() takes one datagram. MSG_DONTWAIT makes an empty queue return -1 at once instead
    // of blocking the test.
    const ssize_t size = recv(FSocket, buffer, sizeof buffer, MSG_DONTWAIT);
    return size < 0 ? QByteArray() : QByteArray(buffer, int(size));
  }

  TempFolder Folder;

 private:
  QByteArray FPath;
  int FSocket = -1;
};

TEST_F(SystemLogTest, EachRecordIsOneSyslogDatagramWithTheSeverityOfTheEventType) {
  Bind();
  auto log = std::make_shared<TNTLog>();
  EXPECT_EQ(log->LogName(), QStringLiteral("test_common"));
  // A syslog priority is facility * 8 + severity. <14> is 1 * 8 + 6, a user message of
  // informational level, and <11> is 1 * 8 + 3, an error. Trace and debug records go out as
  // informational too.
  struct Case {
    TLogEventType Type;
    const char* Priority;
  } cases[] = {{letMain, "<14>"}, {letError, "<11>"}, {letTrace, "<14>"}, {letDebug, "<14>"}};
  for (const Case& c : cases) {
    log->SetLogEventType(c.Type);
    ASSERT_TRUE(log->DoWrite(QStringLiteral("copied \u00E4.txt")));
    const QByteArray record = Received();
    // The day is padded with a space, not a zero, as in "Jan  1", and the program name with its
    // process id follows the time directly, without a host name.
    const QRegularExpression form(QStringLiteral("^%1[A-Z][a-z]{2} [ 1-3]\\d \\d\\d:\\d\\d:\\d\\d test_common\\[%2\\]: "
                                                 "copied \u00E4.txt$")
                                      .arg(QString::fromLatin1(c.Priority))
                                      .arg(getpid()));
    EXPECT_TRUE(form.match(QString::fromUtf8(record)).hasMatch()) << record.toStdString();
  }
}

TEST_F(SystemLogTest, ControlCharactersCannotForgeFurtherRecords) {
  Bind();
  auto log = std::make_shared<TNTLog>();
  // A raw line feed could make one record look like two in a log file, so control characters go
  // out as visible escapes. The backslash is doubled so that text which looks like an escape can
  // be told from a real one. The space after \x01 also ends that escape in the literal, since the
  // "b" of "back" is a hex digit.
  log->Write(QStringLiteral("name\nJan  1 00:00:00 other[1]: forged\r\t\x01 back\\slash"));
  EXPECT_TRUE(Received().endsWith("]: name\\nJan  1 00:00:00 other[1]: forged\\r\\t\\x01 back\\\\slash"));
}

TEST_F(SystemLogTest, MissingLogFailsTheRecordAndTheNextOneConnectsAgain) {
  auto log = std::make_shared<TNTLog>();
  EXPECT_FALSE(log->DoWrite(QStringLiteral("nobody listens")));
  // Staying closed after a failure is what makes the next DoWrite() connect afresh, without a call
  // to reopen the log.
  EXPECT_FALSE(log->GetOpened());
  Bind();
  EXPECT_TRUE(log->DoWrite(QStringLiteral("first")));
  EXPECT_TRUE(Received().endsWith("]: first"));
  // The log restarted: the record that finds it gone fails, the next one reaches the new socket.
  Unbind();
  EXPECT_FALSE(log->DoWrite(QStringLiteral("lost")));
  Bind();
  EXPECT_TRUE(log->DoWrite(QStringLiteral("second")));
  EXPECT_TRUE(Received().endsWith("]: second"));
}

TEST_F(SystemLogTest, InactiveSinkSendsNothing) {
  Bind();
  auto log = std::make_shared<TNTLog>();
  log->SetActive(false);
  // True does not mean that something was sent: an inactive sink drops the record and reports no
  // failure.
  EXPECT_TRUE(log->DoWrite(QStringLiteral("dropped")));
  EXPECT_TRUE(Received().isEmpty());
}

TEST(NTLog, EventTypeSetsTheEntryTypeAndUnknownIsRefused) {
  auto log = std::make_shared<TNTLog>();
  EXPECT_EQ(log->MasterEventType(), EVENTLOG_INFORMATION_TYPE);
  log->SetLogEventType(letError);
  EXPECT_EQ(log->MasterEventType(), EVENTLOG_ERROR_TYPE);
  log->SetLogEventType(letDebug);
  EXPECT_EQ(log->MasterEventType(), EVENTLOG_INFORMATION_TYPE);
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { log->SetLogEventType(letUnknown); })
                  .startsWith(QStringLiteral("Unknown or undefined event type (")));
}

}  // namespace

namespace {

// The server end of a channel in this process, run by a thread of its own: each message goes to the
// handler (which may reply), then is marked read.
class TTestServer {
 public:
  using THandler = std::function<void(TInterprocessInstructionChannel& AChannel, const QString& AMessage)>;
  // When the constructor returns, the channel is open and marked active, so a test can open its
  // client on the next line. The thread starts last because it uses all the other members.
  TTestServer(const QString& AName, int AMemSize, THandler AHandler, uint32_t AWaitTime = 10000)
      : FChannel(AName), FHandler(std::move(AHandler)) {
    FChannel.SetSynchronousWaitTime(AWaitTime);
    FChannel.OpenAsServer(AMemSize, AMemSize);
    FChannel.MarkServerAsActive();
    FWake = FChannel.CreateLocalEvent(false, false);
    FThread = std::thread([this] {
      while (!FTerminated.load()) {
        // Result 1 stands for the second event in the list, a message from the client. A wake-up
        // or ten seconds without either event leads back to the check of FTerminated.
        if (WaitForAny({FWake.get(), &FChannel.ValueFromRemoteIsSet()}, 10000) != 1) continue;
        try {
          FHandler(FChannel, FChannel.GetInstructionsFromRemoteSync());
        } catch (const Exception& e) {
          // An exception that left the thread function would end the whole process, so it is
          // turned into a test failure. The message is still marked read below, and the client is
          // not left waiting.
          ADD_FAILURE() << "server: " << e.Message().toStdString();
        }
        // Comes after the handler on purpose: a synchronous send returns on this mark, so the
        // sender can count on the message having been handled.
        FChannel.MarkMessageFromRemoteAsRead();
      }
    });
  }
  // The flag is set before the wake-up; the other way round, the thread could wake, find the flag
  // still false and wait for up to ten more seconds. The join must come before the members it uses
  // are destroyed.
  ~TTestServer() {
    FTerminated.store(true);
    FWake->Set();
    FThread.join();
  }

 private:
  TInterprocessInstructionChannel FChannel;
  THandler FHandler;
  std::unique_ptr<TIpcLocalEvent> FWake;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

// The asynchronous form does not wait for the client to mark the reply read, so the server thread
// can go on and mark the request.
void Echo(TInterprocessInstructionChannel& AChannel, const QString& AMessage) {
  AChannel.SetInstructionsToRemoteAsync(AMessage);
}

class InstructionChannelTest : public ::testing::Test {
 protected:
  // A new fixture is made for each test, so channels of the same name in different tests do not
  // meet, and Entries() shows what one test left behind.
  TempIpcFolder FIpc;
};

TEST_F(InstructionChannelTest, MessagesOfEveryChunkCountArriveWhole) {
  // 16-byte blocks carry 15 bytes a chunk.
  TTestServer server(QStringLiteral("Chunks"), 16, Echo);
  TInterprocessInstructionChannel client(QStringLiteral("Chunks"));
  client.OpenAsClient(16, 16);
  // The 14 letters and the first byte of € fill the first chunk of 15, and the other two bytes
  // fall into the next. The chunks must be joined before they are decoded, or the character is
  // lost.
  const QString euroAcrossChunks = QString(14, u'x') + QChar(0x20AC) + QStringLiteral("yz");  // € is 3 bytes
  // The lengths sit on the edges of a chunk: 15 bytes fill one, 16 need a second, 30 fill two and
  // 31 start a third. The empty text must still arrive as a message.
  for (const QString& message : {QString(), QStringLiteral("a"), QString(14, u'b'), QString(15, u'c'), QString(16, u'd'),
                                 QString(30, u'e'), QString(31, u'f'), QString(1000, u'g'), euroAcrossChunks,
                                 QStringLiteral("Grüße, 東京 and \U0001F600")}) {
    client.SendRequest(message, true);
    EXPECT_EQ(client.ReadReply(), message) << message.size();
  }
}

TEST_F(InstructionChannelTest, TheSynchronousSendReturnsWhenTheMessageIsMarkedRead) {
  // Declared before the server so that it is destroyed after the server's thread, which writes to
  // it, has been joined.
  std::atomic<int> handled{0};
  TTestServer server(QStringLiteral("Sync"), 64, [&](TInterprocessInstructionChannel&, const QString& AMessage) {
    EXPECT_EQ(AMessage, QStringLiteral("Command=Go"));
    ++handled;
  });
  TInterprocessInstructionChannel client(QStringLiteral("Sync"));
  client.OpenAsClient(64, 64);
  client.SetInstructionsToRemoteSync(QStringLiteral("Command=Go"));
  EXPECT_EQ(handled.load(), 1);
  EXPECT_TRUE(client.ValueToRemoteIsRead().IsSet());
}

TEST_F(InstructionChannelTest, WaitsThatRunOutRaiseTheirErrors) {
  TInterprocessInstructionChannel server(QStringLiteral("Waits"));
  server.SetSynchronousWaitTime(200);
  server.OpenAsServer(32, 32);
  TInterprocessInstructionChannel client(QStringLiteral("Waits"));
  // Both ends are driven from this one thread, so nothing can answer while a call waits. The short
  // time keeps each expected failure quick.
  client.SetSynchronousWaitTime(200);
  client.OpenAsClient(32, 32);

  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { client.GetInstructionsFromRemoteSync(); })
                  .startsWith(QStringLiteral("Value is not set by remote yet.")));
  // The server's reader takes the message, but nobody marks it read.
  const std::optional<Exception> notRead = Raised<Exception>([&] { client.SetInstructionsToRemoteSync(QStringLiteral("one")); });
  ASSERT_TRUE(notRead);
  EXPECT_EQ(notRead->Message(), QStringLiteral("Current value is not read by remote yet"));
  EXPECT_EQ(notRead->ClassName(), QStringLiteral("Exception"));
  // A send that ran out of time is not taken back. "one" still occupies the channel, so another
  // send is refused until the server has marked it read.
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { client.SetInstructionsToRemoteAsync(QStringLiteral("two")); })
                  .startsWith(QStringLiteral("Previous value not read by remote yet")));
  EXPECT_EQ(server.GetInstructionsFromRemoteSync(), QStringLiteral("one"));
  server.MarkMessageFromRemoteAsRead();
  client.SetInstructionsToRemoteAsync(QStringLiteral("two"));
  EXPECT_EQ(server.GetInstructionsFromRemoteSync(), QStringLiteral("two"));

  // Text in a block ends at its first zero byte, so such a character would cut the message short.
  // "two" has been fetched but not marked read here, so this check comes before the one for an
  // unread previous value.
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { client.SetInstructionsToRemoteAsync(QString(QChar(0))); })
                  .startsWith(QStringLiteral("A message can't hold a zero character")));
}

TEST_F(InstructionChannelTest, AnEndWhoseLockAPeerHoldsIsFreedWithoutRaising) {
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread peer;
  {
    TInterprocessInstructionChannel server(QStringLiteral("Held"));
    server.SetSynchronousWaitTime(100);
    server.OpenAsServer(32, 32);
    // Another holder of the channel's objects keeps the lock of the blocks.
    peer = std::thread([&] {
      // The fixed prefix plus the channel's name "Held" gives the objects that the server uses
      // itself, so the thread takes the very lock that Close() needs.
      TIpcSyncObjects objects(QStringLiteral("Global\\InstructionChannelHeld"));
      ASSERT_NE(objects.Mutex(0).Lock(1000), TIpcMutex::TLockResult::TimedOut);
      held.store(true);
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      objects.Mutex(0).Unlock();
    });
    while (!held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.Close();  // the wait runs out: logged, not raised
  }  // and the destructor closes again
  // The lock is given up only after both attempts to close. The peer's own objects go when its
  // thread ends, so the folder can be checked only after the join.
  release.store(true);
  peer.join();
  EXPECT_EQ(FIpc.Entries(), QStringList());
}

TEST_F(InstructionChannelTest, ALateReplyIsNeverTakenForTheAnswerToALaterRequest) {
  TIpcLocalEvent gate(true, false);
  TTestServer server(QStringLiteral("Late"), 64, [&](TInterprocessInstructionChannel& AChannel, const QString& AMessage) {
    // Holds back the first reply until the client's 300 ms have run out, which makes it late for
    // certain.
    if (AMessage == QLatin1String("slow")) gate.WaitFor(10000);
    AChannel.SetInstructionsToRemoteAsync(QStringLiteral("reply to ") + AMessage);
  });
  TInterprocessInstructionChannel client(QStringLiteral("Late"));
  client.OpenAsClient(64, 64);
  client.SetSynchronousWaitTime(300);
  EXPECT_EQ(RaisedMessage<Exception>([&] { client.SendRequest(QStringLiteral("slow"), true); }),
            QStringLiteral("Current value is not read by remote yet"));
  gate.Set();
  client.SetSynchronousWaitTime(10000);
  // The reply to "slow" can now turn up at any moment around this request, and ReadReply() must
  // return the one for "fast" in either case.
  client.SendRequest(QStringLiteral("fast"), true);
  EXPECT_EQ(client.ReadReply(), QStringLiteral("reply to fast"));
  // A second round shows that no old reply is left in the channel, which would shift the following
  // answers by one.
  client.SendRequest(QStringLiteral("next"), true);
  EXPECT_EQ(client.ReadReply(), QStringLiteral("reply to next"));
}

TEST_F(InstructionChannelTest, AClientFindsNoChannelWithoutItsServer) {
  TInterprocessInstructionChannel client(QStringLiteral("Nobody"));
  // A client does not create a missing channel; it fails with the system's "no such file" error.
  EXPECT_EQ(RaisedErrorCode<ELastWin32Error>([&] { client.OpenAsClient(64, 64); }), ENOENT);
  client.SetTimings({200, 3, 10});
  EXPECT_FALSE(client.WaitForServer());

  TInterprocessInstructionChannel server(QStringLiteral("Nobody"));
  server.OpenAsServer(64, 64);
  // An open channel is not yet an active server: only the explicit mark counts. The client can ask
  // about it although its own OpenAsClient() failed.
  EXPECT_FALSE(client.IsServerActive());
  server.MarkServerAsActive();
  EXPECT_TRUE(client.WaitForServer());
  EXPECT_TRUE(client.IsServerActive());
  server.MarkServerAsInactive();
  EXPECT_FALSE(client.IsServerActive());
}

TEST_F(InstructionChannelTest, OpeningSetsTheSidesAsTheOtherEndExpects) {
  TInterprocessInstructionChannel server(QStringLiteral("Open"));
  server.OpenAsServer(64, 128);
  EXPECT_TRUE(server.ServerMode());
  // Sending requires that the previous value was read, so a new channel starts with this mark set
  // although nothing has been sent.
  EXPECT_TRUE(server.ValueToRemoteIsRead().IsSet());
  EXPECT_FALSE(server.ValueToRemoteIsSet().IsSet());
  // Each end learns about chunks from the other. The server sees the support only after a client
  // has opened the channel, while the client finds it at once because the server was there first.
  EXPECT_FALSE(server.RemoteSupportsChunks());
  TInterprocessInstructionChannel client(QStringLiteral("Open"));
  client.OpenAsClient(64, 128);
  EXPECT_FALSE(client.ServerMode());
  EXPECT_TRUE(client.RemoteSupportsChunks());
  EXPECT_TRUE(server.RemoteSupportsChunks());
  EXPECT_TRUE(client.ValueToRemoteIsRead().IsSet());
  EXPECT_FALSE(client.IsRemoteValueSet());
  client.SetFirstChunkToRemote();
  EXPECT_TRUE(server.FirstChunkFromRemoteIsSet().IsSet());
}

TEST_F(InstructionChannelTest, NothingIsLeftOnceBothEndsAreGone) {
  {
    TTestServer server(QStringLiteral("Gone"), 64, Echo);
    TInterprocessInstructionChannel client(QStringLiteral("Gone"));
    client.OpenAsClient(64, 64);
    client.SendRequest(QStringLiteral("hello"), true);
    EXPECT_EQ(client.ReadReply(), QStringLiteral("hello"));
    // While the ends are open there are three entries: the channel's synchronisation objects and
    // one block each for the client's and the server's instructions. "Global\" in an object's name
    // becomes "orv." in the folder.
    EXPECT_EQ(FIpc.Entries(), QStringList({QStringLiteral("orv.ClientInstructionsGone"),
                                           QStringLiteral("orv.InstructionChannelGone"),
                                           QStringLiteral("orv.ServerInstructionsGone")}));
  }
  EXPECT_EQ(FIpc.Entries(), QStringList());
}

// ---- Shared memory and access rights ----

TEST_F(InstructionChannelTest, SharedMemoryHoldsTextUpToItsZeroByte) {
  TGlobalShareMem memory;
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { (void)memory.AsString(); }).startsWith(QStringLiteral("No file mapping")));
  EXPECT_GE(memory.CreateNewMapping(QStringLiteral("Global\\Memory"), 8), 0);
  EXPECT_EQ(memory.MemSize(), 8);
  EXPECT_EQ(memory.MappingName(), QStringLiteral("Global\\Memory"));
  EXPECT_EQ(memory.Security().DACLText(), QLatin1String(kRegisteredUsersDACLText));
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { memory.CreateNewMapping(QStringLiteral("Other"), 8); })
                  .startsWith(QStringLiteral("File Mapping already assigned")));

  memory.SetAsWideString(QStringLiteral("äbc"));
  TGlobalShareMem other;
  other.OpenExistingMapping(QStringLiteral("Global\\Memory"), 8);
  EXPECT_EQ(other.AsWideString(), QStringLiteral("äbc"));
  // Seven bytes and the zero byte fill the block of 8 exactly. The eight characters tried below
  // would leave no room for the zero, so they are refused and the old text stays.
  other.SetAsString("1234567");
  EXPECT_EQ(memory.AsString(), QByteArray("1234567"));
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { other.SetAsString("12345678"); })
                  .startsWith(QStringLiteral("Value does not fit")));
  other.LockMem();
  EXPECT_EQ(QByteArray(static_cast<const char*>(other.Buffer())), QByteArray("1234567"));
  other.CloseMapping();
  EXPECT_EQ(other.Buffer(), nullptr);
  EXPECT_EQ(other.MemFileHandle(), -1);
  EXPECT_EQ(other.MemSize(), 0);

  EXPECT_STREQ(memory.AsString().constData(), "1234567") << "the block lives while the creator holds it";
}

TEST_F(InstructionChannelTest, RegisteredUsersRightsOpenFilesAndFoldersToAllLocalUsers) {
  TempFolder folder;
  const QString sub = folder.FilePath(QStringLiteral("sub"));
  QDir().mkpath(sub);
  WriteFileBytes(sub + QStringLiteral("/file"), "x");
  // Starting from owner-only rights makes the change visible, whatever the umask gave the new file
  // and folder.
  chmod(QFile::encodeName(sub + QStringLiteral("/file")).constData(), 0600);
  chmod(QFile::encodeName(sub).constData(), 0700);

  ApplyRegisteredUsersDACLToTree(folder.Path());
  auto mode = [](const QString& APath) {
    struct stat info {};
    stat(QFile::encodeName(APath).constData(), &info);
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type that
    // st_mode also carries.
    return info.st_mode & 07777;
  };
  // A folder needs the execute bit to be entered; a file does not get it, as that would make it a
  // program.
  EXPECT_EQ(mode(sub), 0777u);
  EXPECT_EQ(mode(sub + QStringLiteral("/file")), 0666u);
  EXPECT_NE(mode(folder.Path()), 0777u) << "the folder itself is left alone";

  TDACLBuilder builder;
  builder.LoadDACLForPath(sub);
  EXPECT_EQ(builder.DACLText(), QLatin1String(kRegisteredUsersDACLText));
  // The top folder kept its own mode, which corresponds to no access text the builder can give
  // back, so loading it raises.
  EXPECT_TRUE(RaisedMessage<EOSError>([&] { builder.LoadDACLForPath(folder.Path()); })
                  .startsWith(QStringLiteral("Can't convert security descriptor: ")));
  EXPECT_EQ(RaisedMessage<EOSError>([&] { builder.LoadDACLForPath(folder.FilePath(QStringLiteral("none"))); }),
            QStringLiteral("Can't get DACL for %1: No such file or directory").arg(folder.FilePath(QStringLiteral("none"))));
  // Well-formed descriptor text is refused all the same, so callers cannot pass just any access
  // list.
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { builder.BuildNewDACL(QStringLiteral("D:(A;;GA;;;WD)")); })
                  .startsWith(QStringLiteral("Failed to build security access descriptor: ")));
  // Gives the builder accepted rights again after the refused ones, so the missing path is what
  // makes ApplyToPath() fail.
  builder.BuildRegisteredUsersFileAccessDACL();
  EXPECT_EQ(RaisedMessage<EOSError>([&] { builder.ApplyToPath(folder.FilePath(QStringLiteral("none"))); }),
            QStringLiteral("Can't set DACL for path %1: No such file or directory").arg(folder.FilePath(QStringLiteral("none"))));
  // The free function returns false for the missing path where the builder raises.
  EXPECT_FALSE(ApplyRegisteredUsersDACL(folder.FilePath(QStringLiteral("none"))));
}

// ---- Across processes ----

class ChannelAcrossProcessesTest : public InstructionChannelTest {
 protected:
  // The child gets this test's folder through ORV_IPC_DIR; without it the two processes would look
  // for the channel in different places. Waiting for READY lets a test open its client as soon as
  // this returns.
  std::unique_ptr<TChildProcess> StartEcho(const QString& AName, int AMemSize) {
    auto peer = std::make_unique<TChildProcess>(QStringLiteral(ORV_CHANNEL_PEER),
                                                QStringList{QStringLiteral("echo"), AName, QString::number(AMemSize)},
                                                std::map<QString, QString>{{QStringLiteral("ORV_IPC_DIR"), FIpc.Path()}});
    // An ASSERT cannot be used here, because it needs a function that returns void.
    EXPECT_EQ(peer->ReadLine(), QStringLiteral("READY"));
    return peer;
  }
};

QString RandomText(int ALength, unsigned ASeed) {
  std::mt19937 random(ASeed);
  QString text;
  // The codes run from 48 to 48 + 74 = 122, "0" to "z". They are all ASCII, so the length in
  // characters is also the length in bytes, and no zero character can occur. The same seed gives
  // the same text again.
  for (int i = 0; i < ALength; ++i) text += QChar(char16_t(u'0' + random() % 75));
  return text;
}

TEST_F(ChannelAcrossProcessesTest, SmallAndMultiChunkMessagesMakeTheRoundTrip) {
  {
    auto peer = StartEcho(QStringLiteral("Echo"), 65536);
    TInterprocessInstructionChannel client(QStringLiteral("Echo"));
    ASSERT_TRUE(client.WaitForServer());
    client.OpenAsClient(65536, 65536);
    // 300 * 1024 = 307200 bytes, at 65535 bytes a chunk, take five chunks; the other messages fit
    // into one.
    for (const QString& message : {QStringLiteral("Command=IsFileExists,Param=x"), QString(), RandomText(300 * 1024, 1),
                                   QStringLiteral("Grüße aus 東京")}) {
      client.SendRequest(message, true);
      EXPECT_EQ(client.ReadReply(), message);
    }
    // SIGTERM lets the peer end in its own way, and exit code 0 shows that it did.
    peer->Signal(SIGTERM);
    EXPECT_EQ(peer->Wait(), 0);
  }
  EXPECT_EQ(FIpc.Entries(), QStringList()) << "both ends gone: nothing left";
}

TEST_F(ChannelAcrossProcessesTest, AClientGoesOnWithAServerRestartedAfterItsDeath) {
  auto peer = StartEcho(QStringLiteral("Restart"), 1024);
  TInterprocessInstructionChannel client(QStringLiteral("Restart"));
  client.OpenAsClient(1024, 1024);
  client.SendRequest(QStringLiteral("before"), true);
  EXPECT_EQ(client.ReadReply(), QStringLiteral("before"));

  // SIGKILL cannot be handled, so the server has no chance to withdraw its active mark. Its exit
  // is reported as 128 + 9 = 137.
  peer->Signal(SIGKILL);
  EXPECT_EQ(peer->Wait(), 128 + SIGKILL);
  EXPECT_FALSE(client.IsServerActive()) << "the dead server's mark does not count";

  peer = StartEcho(QStringLiteral("Restart"), 1024);
  ASSERT_TRUE(client.WaitForServer());
  // The client is not opened again: the new server has to take up the channel that the client
  // kept. 5000 bytes at 1023 a chunk take five chunks, so passing on several chunks must work
  // after the restart too.
  client.SendRequest(RandomText(5000, 2), true);
  EXPECT_EQ(client.ReadReply(), RandomText(5000, 2));
}

TEST_F(ChannelAcrossProcessesTest, AServerThatDiesInTheMiddleOfAReplyLeavesAUsableChannel) {
  auto peer = StartEcho(QStringLiteral("MidReply"), 64);
  TInterprocessInstructionChannel client(QStringLiteral("MidReply"));
  // Limits how long the client waits for chunks that the killed server will not send.
  client.SetSynchronousWaitTime(3000);
  client.OpenAsClient(64, 64);
  // A reply of a thousand chunks is under way when the server is killed.
  const QString message = RandomText(63000, 3);
  // Watches the channel from a second thread, because the main one is busy in the request, and
  // kills the server once the reply begins to arrive.
  std::thread killer([&] {
    while (!client.IsRemoteValueSet()) std::this_thread::yield();
    peer->Signal(SIGKILL);
  });
  // Both outcomes are allowed, since the kill can land before or after the last chunk. What must
  // not happen is that a partial reply comes back as if it were complete.
  try {
    client.SendRequest(message, true);
    EXPECT_EQ(client.ReadReply(), message) << "a reply that comes is whole";
  } catch (const Exception&) {
  }
  // The killer thread uses peer, so it must be finished before peer is waited for and then
  // replaced.
  killer.join();
  peer->Wait();

  peer = StartEcho(QStringLiteral("MidReply"), 64);
  // Whatever the dead server left half sent must not end up in this reply, and the client again
  // goes on without being reopened.
  client.SendRequest(QStringLiteral("again"), true);
  EXPECT_EQ(client.ReadReply(), QStringLiteral("again"));
}

}  // namespace
