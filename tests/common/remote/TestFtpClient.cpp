/*
 * Drives TFtpClient against real servers and judges it from both ends: by what it returns or
 * raises, and by the commands in the peer's log and the files on its disk. A typical test starts a
 * peer with named faults, writes files straight into its root, connects a client built from
 * Settings() and then lists, reads or writes. Download and Upload keep the order a transfer needs:
 * start, blocks, end. Where a server must fall silent or break off, a bare listening socket or
 * TScriptedServer takes the peer's place. The tests against vsftpd and ProFTPD are skipped without
 * root rights.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/stat.h>
#include <thread>

#include "common/ThreadTools.h"
#include "common/TimeTools.h"
#include "common/remote/FtpClient.h"
#include "tests/common/remote/FtpTestPeers.h"

namespace {

// Transfers larger than 256 KiB take several blocks, and sizes that are no multiple of it leave a
// short one at the end.
constexpr size_t kBlock = 256 * 1024;

TFtpClientSettings Settings(int port, bool passive = true) {
  TFtpClientSettings settings;
  settings.Host = QStringLiteral("127.0.0.1");
  settings.Port = port;
  settings.UserName = TPyFtpPeer::User();
  settings.Password = TPyFtpPeer::Password();
  settings.Passive = passive;
  // Long enough not to run out on a busy machine. A test that waits for a timeout lowers the one
  // it means.
  settings.ReadTimeoutMs = settings.ConnectTimeoutMs = settings.ListenTimeoutMs = 20000;
  return settings;
}

// Reads until ReadBlock gives 0, the end of the data. If a block raises, EndRead is not reached,
// and the caller has to end the read before using the client again.
QByteArray Download(TFtpClient& client, const QString& path, int64_t from = 0) {
  // An offset of 0 asks for no resume, so a plain download works even with a server that refuses
  // REST.
  client.StartRead(path, from > 0, from);
  QByteArray result;
  // Left uninitialized because ReadBlock fills it; just the n bytes it reports are appended, as a
  // block may come back short.
  QByteArray block(kBlock, Qt::Uninitialized);
  while (const size_t n = client.ReadBlock(block.data(), kBlock)) result.append(block.constData(), qsizetype(n));
  client.EndRead();
  return result;
}

void Upload(TFtpClient& client, const QString& path, const QByteArray& data, bool append = false) {
  client.StartWrite(path, append);
  // The last block takes what is left: 300000 bytes go as 262144 and 37856. Empty data sends no
  // block at all, but the transfer is still started and ended.
  for (qsizetype at = 0; at < data.size(); at += kBlock)
    client.WriteBlock(data.constData() + at, size_t(std::min<qsizetype>(kBlock, data.size() - at)));
  client.EndWrite();
}

qsizetype CountStarting(const QStringList& log, const QString& prefix) {
  // This compares the start of a line, not a whole verb: "EP" counts both EPSV and EPRT, and
  // "DATA" also counts the lines "DATA NOT REUSED".
  return std::count_if(log.begin(), log.end(), [&](const QString& l) { return l.startsWith(prefix); });
}

// The pointer leads into items, so it holds only as long as that vector lives unchanged; null
// means the name is not listed.
const TFtpListItem* Find(const std::vector<TFtpListItem>& items, const QString& name) {
  for (const TFtpListItem& item : items)
    if (item.Name == name) return &item;
  return nullptr;
}

QStringList Names(const std::vector<TFtpListItem>& items) {
  QStringList names;
  for (const TFtpListItem& item : items) names << item.Name;
  // Servers list in an order of their own, so the names are sorted to be comparable.
  names.sort();
  return names;
}

// The folder every listing test serves: a file, a sub-folder, a name beyond ASCII.
void MakeListingFolder(const QString& root) {
  WriteFileBytes(root + QStringLiteral("/a.txt"), "hello");
  QDir(root).mkdir(QStringLiteral("sub"));
  // Lies one level down, so a listing of the root that shows it has gone too deep.
  WriteFileBytes(root + QStringLiteral("/sub/inner.bin"), "x");
  WriteFileBytes(root + QStringLiteral("/\u00fc name.txt"), "12");
}

TNetAddress Loopback() {
  TNetAddress loopback;
  loopback.Storage.ss_family = AF_INET;
  // The address goes in network byte order. No port is set; the one the listener really got is
  // read later through LocalAddress().
  reinterpret_cast<sockaddr_in&>(loopback.Storage).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  loopback.Length = sizeof(sockaddr_in);
  return loopback;
}

// A server for one connection: sends the first reply, then answers each line it reads with the
// next one, and closes right after the last.
class TScriptedServer {
 public:
  explicit TScriptedServer(QList<QByteArray> replies) {
    // Listening begins before the thread does, so Port() is valid as soon as the constructor
    // returns, and a client can connect before the thread gets to Accept.
    FListener.Listen(Loopback());
    // The replies are captured by copy, because the constructor's parameter is gone while the
    // thread still runs. Errors are caught inside, since one that left the thread would end the
    // whole program.
    FThread = std::thread([this, replies] {
      try {
        const std::unique_ptr<TNetSocket> connection = FListener.Accept(Loopback(), 20000);
        // The greeting goes out unasked, so the list must hold at least one reply.
        connection->Write(replies[0], 20000);
        for (qsizetype i = 1; i < replies.size(); ++i) {
          char c = 0;
          // Reads byte by byte up to the line feed, so nothing of a following command is
          // swallowed. A closed connection ends the loop too.
          while (c != '\n' && connection->Read(&c, 1, 20000) == 1) {
          }
          connection->Write(replies[i], 20000);
        }
      } catch (const Exception&) {
        // The client went first: what it sees is the test's business.
      }
    });
  }
  // A std::thread that is destroyed while joinable ends the program. The wait is bounded, because
  // each socket call in the thread has its own limit of 20 seconds.
  ~TScriptedServer() { FThread.join(); }
  int Port() const { return FListener.LocalAddress().Port(); }

 private:
  // Used by the thread: the destructor joins in its body, before the members are destroyed, so the
  // listener outlives its user.
  TNetSocket FListener;
  std::thread FThread;
};

}  // namespace

TEST(FtpClient, ListsThroughMlsdAndBothListFormats) {
  struct TCase {
    QStringList Faults;
    const char* Expected;  // the listing command the server must see
    // MLSD gives times in GMT by its standard. LIST gives them in the server's local time, and the
    // client marks them so and leaves the conversion to its caller.
    bool Gmt;
  };
  const TCase cases[] = {{{}, "MLSD", true},
                         {{QStringLiteral("no-mlst")}, "LIST", false},
                         {{QStringLiteral("no-mlst"), QStringLiteral("dos-list")}, "LIST", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Faults.join(QLatin1Char(',')).toStdString());
    TPyFtpPeer peer({c.Faults});
    MakeListingFolder(peer.Root());
    TFtpClient client(Settings(peer.Port()));
    client.Connect();
    const std::vector<TFtpListItem> items = client.ListItems(QString());
    // "MLSD" does not begin with "LIST", so each count stands for one command: the listing was
    // asked for once.
    EXPECT_EQ(CountStarting(peer.Log(), QLatin1String(c.Expected)), 1);
    EXPECT_EQ(Names(items), QStringList({QStringLiteral("a.txt"), QStringLiteral("sub"), QStringLiteral("\u00fc name.txt")}));
    const TFtpListItem* file = Find(items, QStringLiteral("a.txt"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Type, TFtpItemType::File);
    EXPECT_EQ(file->Size, 5);
    EXPECT_EQ(file->ModifiedIsGMT, c.Gmt);
    const DateTime written = QDateTimeToDateTime(QFileInfo(peer.RootFile(QStringLiteral("a.txt"))).lastModified().toUTC());
    // A time from LIST is turned into GMT first; compared as it stands it would be off by the
    // zone's distance from GMT.
    const DateTime gmt = c.Gmt ? file->Modified : LocalToGMT(file->Modified);
    // LIST cuts the time to the minute, which can lose up to 59 seconds; the limit of 61, as a
    // part of a day, covers that.
    EXPECT_LT(std::abs(gmt - written), 61.0 / 86400);
    EXPECT_EQ(Find(items, QStringLiteral("sub"))->Type, TFtpItemType::Directory);
  }
}

// A listing larger than the client takes is refused as a reply too long is, through MLSD and LIST.
TEST(FtpClient, AListingBeyondTheLimitRaisesNamingTheHost) {
  for (const QStringList& faults : {QStringList(), QStringList{QStringLiteral("no-mlst")}}) {
    SCOPED_TRACE(faults.join(QLatin1Char(',')).toStdString());
    TPyFtpPeer peer({faults});
    // The 200 names alone make 2090 bytes; with type, size and time on each line the listing
    // passes the 4096 bytes allowed below.
    for (int i = 0; i < 200; ++i) WriteFileBytes(peer.RootFile(QStringLiteral("file%1.txt").arg(i)), "x");
    TFtpClientSettings settings = Settings(peer.Port());
    settings.MaxListingBytes = 4096;
    TFtpClient client(settings);
    client.Connect();
    // A try block and not EXPECT_THROW, because the message is checked as well: a listing cut
    // short without an error would look like a folder with fewer files.
    try {
      client.ListItems(QString());
      ADD_FAILURE() << "no error for a listing too long";
    } catch (const ENetError& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("The FTP server 127.0.0.1 sent a listing too long"));
    }
  }
}

TEST(FtpClient, MlstDescribesOneItemWithItsWin32Attributes) {
  TPyFtpPeer peer({});
  MakeListingFolder(peer.Root());
  TFtpClient client(Settings(peer.Port()));
  client.Connect();
  // Class() is the first digit of the reply code, and 2 means the command was carried out. The
  // attribute has to be on the server before the listing can show it.
  EXPECT_EQ(client.SendCommand(QStringLiteral("MFF Win32.ea=33 /a.txt")).Class(), 2);
  const std::vector<TFtpListItem> items = client.ListItems(QStringLiteral("/a.txt"));
  ASSERT_EQ(items.size(), 1u);
  // The item carries its bare name though it was asked for by path.
  EXPECT_EQ(items[0].Name, QStringLiteral("a.txt"));
  EXPECT_TRUE(items[0].HasWin32Attributes);
  EXPECT_EQ(items[0].Win32Attributes, 33u);
  EXPECT_TRUE(items[0].ModifiedIsGMT);
  EXPECT_TRUE(client.UsesMlst());
  EXPECT_EQ(CountStarting(peer.Log(), QStringLiteral("LIST")), 0);
  // Blanks around a name are part of it: MLST asks about that file, not about b.txt.
  WriteFileBytes(peer.RootFile(QStringLiteral("b.txt")), "b");
  WriteFileBytes(peer.RootFile(QStringLiteral(" b.txt ")), "blank");
  const std::vector<TFtpListItem> blank = client.ListItems(QStringLiteral("/ b.txt "));
  ASSERT_EQ(blank.size(), 1u);
  EXPECT_EQ(blank[0].Name, QStringLiteral(" b.txt "));
  // The sizes tell the two files apart: "blank" has 5 bytes, b.txt just 1.
  EXPECT_EQ(blank[0].Size, 5);
}

TEST(FtpClient, ListingFaultsFallBackToList) {
  TPyFtpPeer peer({{QStringLiteral("mlst-dot"), QStringLiteral("mlsd-reply-500")}});
  MakeListingFolder(peer.Root());
  TFtpClient client(Settings(peer.Port()));
  client.Connect();
  // MLSD refused: this listing and the next come from LIST.
  EXPECT_EQ(Names(client.ListItems(QString())).size(), 3);
  EXPECT_EQ(Names(client.ListItems(QString())).size(), 3);
  // Two listings but one MLSD: the client remembers the refusal and goes straight to LIST the
  // second time.
  EXPECT_EQ(CountStarting(peer.Log(), QStringLiteral("MLSD")), 1);
  // MLST answering "." gives up MLST for good.
  const std::vector<TFtpListItem> items = client.ListItems(QStringLiteral("a.txt"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Name, QStringLiteral("a.txt"));
  EXPECT_EQ(items[0].Size, 5);
  EXPECT_FALSE(client.UsesMlst());
  client.ListItems(QStringLiteral("a.txt"));
  EXPECT_EQ(CountStarting(peer.Log(), QStringLiteral("MLST")), 1);
  // Two LISTs for the folder and two for a.txt. The first look-up of a.txt tried MLST before it,
  // the second did not.
  EXPECT_EQ(CountStarting(peer.Log(), QStringLiteral("LIST")), 4);
}

// Only a server that does not know MLSD gets LIST, and then a LIST that holds names beginning with
// "." (the peer hides them as common servers do); a passing refusal is raised and MLSD stays.
TEST(FtpClient, MlsdFallsBackToListOfEveryNameOnlyWhenUnknown) {
  struct TCase {
    // Kept as text because it is both the end of the fault's name and, turned into a number, the
    // error code expected.
    const char* Reply;
    bool Unknown;
  };
  for (const TCase& c : {TCase{"500", true}, TCase{"502", true}, TCase{"504", true}, TCase{"425", false},
                         TCase{"450", false}, TCase{"550", false}}) {
    SCOPED_TRACE(c.Reply);
    TPyFtpPeer peer({{QStringLiteral("mlsd-reply-") + QLatin1String(c.Reply), QStringLiteral("hide-dot-files")}});
    WriteFileBytes(peer.RootFile(QStringLiteral("a.txt")), "hello");
    WriteFileBytes(peer.RootFile(QStringLiteral(".profile")), "dot");
    TFtpClient client(Settings(peer.Port()));
    client.Connect();
    // The second round shows what the client kept from the first: LIST for good after an unknown
    // command, MLSD again after a passing refusal.
    for (int i = 0; i < 2; ++i) {
      // The dot file is in the expected names and the peer hides such files from a plain LIST, so
      // the fallback must have asked for all of them.
      if (c.Unknown)
        EXPECT_EQ(Names(client.ListItems(QString())), QStringList({QStringLiteral(".profile"), QStringLiteral("a.txt")}));
      else
        EXPECT_EQ(RaisedErrorCode<EFtpReplyError>([&] { client.ListItems(QString()); }), QString(QLatin1String(c.Reply)).toInt());
    }
    // In two rounds an unknown MLSD is sent once and LIST twice; a passing refusal gives two MLSDs
    // and no LIST, since falling back would hide the server's real answer.
    EXPECT_EQ(CountStarting(peer.Log(), QStringLiteral("MLSD")), c.Unknown ? 1 : 2);
    EXPECT_EQ(CountStarting(peer.Log(), QStringLiteral("LIST")), c.Unknown ? 2 : 0);
  }
}

TEST(FtpClient, HostileListingNamesAreDropped) {
  for (const QStringList& faults : {QStringList{QStringLiteral("hostile-names")},
                                    QStringList{QStringLiteral("hostile-names"), QStringLiteral("no-mlst")}}) {
    SCOPED_TRACE(faults.join(QLatin1Char(',')).toStdString());
    TPyFtpPeer peer({faults});
    WriteFileBytes(peer.RootFile(QStringLiteral("a.txt")), "hello");
    TFtpClient client(Settings(peer.Port()));
    client.Connect();
    const std::vector<TFtpListItem> items = client.ListItems(QString());
    // The one file really on the disk. Other names the peer adds to its listing must be gone,
    // whichever command brought them.
    QStringList expected = {QStringLiteral("a.txt")};
    if (faults.contains(QStringLiteral("no-mlst"))) {
      // Devices and pipes are listed as such; the file system leaves them out.
      expected << QStringLiteral("fifo") << QStringLiteral("nulldev");
      EXPECT_EQ(Find(items, QStringLiteral("nulldev"))->Type, TFtpItemType::Device);
      EXPECT_EQ(Find(items, QStringLiteral("fifo"))->Type, TFtpItemType::Pipe);
    }
    EXPECT_EQ(Names(items), expected);
  }
}

// The parameter is true for passive mode and false for active.
class FtpClientTransfer : public ::testing::TestWithParam<bool> {};

TEST_P(FtpClientTransfer, CopiesThreeMebibytesInBlocksBothWays) {
  const bool passive = GetParam();
  TPyFtpPeer peer({});
  // With blocks of 256 KiB this makes twelve full ones and a last one of 17 bytes, so the short
  // block at the end is covered too.
  const QByteArray data = Pattern(3 * 1024 * 1024 + 17);
  TFtpClient client(Settings(peer.Port(), passive));
  client.Connect();

  Upload(client, QStringLiteral("/big.bin"), data);
  EXPECT_EQ(ReadFileBytes(peer.RootFile(QStringLiteral("big.bin"))), data);
  QStringList log = peer.Log();
  EXPECT_EQ(CountStarting(log, QStringLiteral("STOR")), 1);
  // The peer notes DATA for each data connection it accepts, so one transfer must add exactly one.
  EXPECT_EQ(CountStarting(log, QStringLiteral("DATA")), 1);
  EXPECT_EQ(CountStarting(log, QStringLiteral("EPRT")), passive ? 0 : 1);

  EXPECT_EQ(Download(client, QStringLiteral("/big.bin")), data);
  log = peer.Log();
  EXPECT_EQ(CountStarting(log, QStringLiteral("RETR")), 1);
  // The log goes on from the upload, so the count is 2: one data connection for each direction.
  EXPECT_EQ(CountStarting(log, QStringLiteral("DATA")), 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpClientTransfer, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST(FtpClient, OlderDataPortCommandsWhenExtendedOnesAreOffOrUnknown) {
  for (const bool passive : {true, false}) {
    for (const bool serverKnowsExtended : {true, false}) {
      SCOPED_TRACE(std::string(passive ? "passive" : "active") + (serverKnowsExtended ? ", turned off" : ", unknown"));
      // The PASV reply names another host: the data connection still goes to the server.
      QStringList faults = {QStringLiteral("foreign-pasv")};
      if (!serverKnowsExtended) faults << QStringLiteral("no-extended");
      TPyFtpPeer peer({faults});
      TFtpClientSettings settings = Settings(peer.Port(), passive);
      // The two settings are opposites, so both cases end at the older command: the client is told
      // not to use the extended ones though the server knows them, or it tries them and is
      // refused.
      settings.UseExtendedDataPort = !serverKnowsExtended;
      TFtpClient client(settings);
      client.Connect();
      Upload(client, QStringLiteral("f"), "abc");
      EXPECT_EQ(Download(client, QStringLiteral("f")), "abc");
      const QStringList log = peer.Log();
      // One for the upload and one for the download. The blank after PORT matters no more than as
      // part of the prefix, since PORT has an argument and PASV has none.
      EXPECT_EQ(CountStarting(log, passive ? QStringLiteral("PASV") : QStringLiteral("PORT ")), 2);
      // An unknown extended command is tried once, not before every transfer.
      EXPECT_EQ(CountStarting(log, QStringLiteral("EP")), serverKnowsExtended ? 0 : 1);
    }
  }
}

TEST(FtpClient, ActiveDataConnectionOnlyFromTheServer) {
  TPyFtpPeer peer({{QStringLiteral("foreign-port")}});
  WriteFileBytes(peer.RootFile(QStringLiteral("f")), "data");
  TFtpClientSettings settings = Settings(peer.Port(), false);
  // A connection from elsewhere does not end the wait, so the client waits this time out; 1.5
  // seconds keep the test short.
  settings.ListenTimeoutMs = 1500;
  TFtpClient client(settings);
  client.Connect();
  const QString message = RaisedMessage<ENetError>([&] { client.StartRead(QStringLiteral("f"), false, 0); });
  EXPECT_TRUE(message.contains(QStringLiteral("No data connection from 127.0.0.1"))) << message.toStdString();
  EXPECT_FALSE(client.ReadStarted());
  // Out of step with the server: the client must be connected anew.
  EXPECT_FALSE(client.Connected());
}

TEST(FtpClient, ResumesWithRestAndAppendsAfterSize) {
  TPyFtpPeer peer({});
  // 716800 bytes, sent as 300000 and the remaining 416800.
  const QByteArray data = Pattern(700 * 1024);
  TFtpClient client(Settings(peer.Port()));
  client.Connect();
  EXPECT_TRUE(client.SupportsResume());

  Upload(client, QStringLiteral("part.bin"), data.left(300000));
  EXPECT_EQ(client.Size(QStringLiteral("part.bin")), 300000);
  Upload(client, QStringLiteral("part.bin"), data.mid(300000), true);
  // Had the second upload not appended, the file would hold only its last 416800 bytes.
  EXPECT_EQ(ReadFileBytes(peer.RootFile(QStringLiteral("part.bin"))), data);

  // The offset falls inside a block and on no round number, so an error of a single byte would
  // shift the pattern.
  EXPECT_EQ(Download(client, QStringLiteral("part.bin"), 123457), data.mid(123457));
  // The server notes a data connection when it accepts it, which may come between commands.
  const QStringList log = peer.Log().filter(QRegularExpression(QStringLiteral("^(?!DATA$)")));
  const qsizetype rest = log.indexOf(QStringLiteral("REST 123457"));
  ASSERT_GE(rest, 0);
  // REST holds for the transfer command right after it; anything sent in between could make the
  // server start from the beginning.
  EXPECT_EQ(log[rest + 1], QStringLiteral("RETR part.bin"));
  EXPECT_LT(log.indexOf(QStringLiteral("SIZE part.bin")), log.indexOf(QStringLiteral("APPE part.bin")));
}

TEST(FtpClient, DownloadStoppedEarlyEndsQuietly) {
  TPyFtpPeer peer({});
  WriteFileBytes(peer.RootFile(QStringLiteral("big.bin")), Pattern(4 * 1024 * 1024));
  TFtpClient client(Settings(peer.Port()));
  client.Connect();
  client.StartRead(QStringLiteral("big.bin"), false, 0);
  char block[1000];
  EXPECT_EQ(client.ReadBlock(block, sizeof block), sizeof block);
  // The server answers the broken transfer with a reply of its own, which EndRead has to take
  // without raising it. Left unread, it would be mistaken for the answer to the next command, the
  // Size below.
  client.EndRead();
  EXPECT_FALSE(client.ReadStarted());
  // The control connection goes on.
  EXPECT_EQ(client.Size(QStringLiteral("big.bin")), 4 * 1024 * 1024);
}

TEST(FtpClient, DownloadCutByTheServerIsAnError) {
  TPyFtpPeer peer({{QStringLiteral("abort-retr")}});
  WriteFileBytes(peer.RootFile(QStringLiteral("cut.bin")), Pattern(1024 * 1024));
  TFtpClient client(Settings(peer.Port()));
  client.Connect();
  // Raised hands back the error itself, so both its code and its message can be checked; it is
  // empty when nothing was raised.
  const std::optional<EFtpReplyError> e = Raised<EFtpReplyError>([&] { Download(client, QStringLiteral("cut.bin")); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ErrorCode(), 426);
  EXPECT_TRUE(e->Message().contains(QStringLiteral("cut.bin"))) << e->Message().toStdString();
  // The error came out of Download before its own end of the read was done with. Ending it here
  // raises nothing, and Noop then shows that commands and replies are still in step.
  client.EndRead();
  client.Noop();
}

TEST(FtpClient, UploadCutByTheServerIsAnError) {
  TPyFtpPeer peer({{QStringLiteral("abort-stor")}});
  TFtpClient client(Settings(peer.Port()));
  client.Connect();
  // Whether the cut shows while writing or at the end, it is never a success.
  const QString message = RaisedMessage<Exception>([&] { Upload(client, QStringLiteral("up.bin"), Pattern(3 * 1024 * 1024)); });
  // The test takes the base class Exception, since a cut connection may raise a socket error or a
  // reply error; either way the message must name the file.
  EXPECT_TRUE(message.contains(QStringLiteral("up.bin"))) << message.toStdString();
  // The client left the writing state by itself, though an error in a block skips the EndWrite in
  // Upload.
  EXPECT_FALSE(client.WriteStarted());
}

TEST(FtpClient, SilentServerTimesOut) {
  TNetSocket silent;  // accepts connections (the kernel does) and never says a word
  silent.Listen(Loopback());
  TFtpClientSettings settings = Settings(silent.LocalAddress().Port());
  // The connection itself succeeds, so it is the wait for the greeting that runs out; lowering the
  // connect timeout would change nothing.
  settings.ReadTimeoutMs = 300;
  TFtpClient client(settings);
  EXPECT_TRUE(RaisedMessage<ENetError>([&] { client.Connect(); }).contains(QStringLiteral("timed out")));
  EXPECT_FALSE(client.Connected());
}

// A thread's wait hook runs in slices while a socket waits, and ends the wait by raising.
TEST(FtpClient, AThreadsWaitHookRunsDuringASilentWaitAndCanEndIt) {
  TNetSocket silent;
  silent.Listen(Loopback());
  TFtpClientSettings settings = Settings(silent.LocalAddress().Port());
  // Far longer than the test may take, so the wait can end in time only through the hook.
  settings.ReadTimeoutMs = 20000;
  TFtpClient client(settings);
  int calls = 0;
  const auto started = std::chrono::steady_clock::now();
  {
    // The hook is in force as long as this object lives, and the block ends its life before the
    // checks below.
    const TThreadWaitHook hook([&calls] {
      if (++calls == 3) throw EAbort();
    });
    EXPECT_THROW(client.Connect(), EAbort);
  }
  EXPECT_EQ(calls, 3);
  // Three calls fit into three seconds, so the hook runs in short slices and not just when the
  // timeout is over.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_FALSE(TThreadWaitHook::Current()) << "the hook before (none) is back";
  EXPECT_FALSE(client.Connected());
}

TEST(FtpClient, ConnectionLostDuringLoginIsAnError) {
  struct TCase {
    const char* Name;
    QList<QByteArray> Replies;
    bool Tls;
    const char* Expected;
  };
  // The number of replies decides where the server breaks off: after its greeting, or after it
  // agreed to TLS and the client awaits the handshake. The last case opens a multi-line reply with
  // "220-" and never sends the "220 " that would end it: 1100 lines of 1002 bytes, about 1.1
  // million bytes.
  const TCase cases[] = {
      {"closed in the TLS handshake", {"220 hello\r\n", "234 go ahead\r\n"}, true, "TLS handshake with 127.0.0.1"},
      {"closed after the greeting", {"220 hello\r\n"}, false, "127.0.0.1"},
      {"no FTP reply", {"SSH-2.0-OpenSSH\r\n"}, false, "no valid reply"},
      // A reply that never ends must not be gathered without bound.
      {"a reply without end", {"220-hello\r\n" + (QByteArray(1000, 'x') + "\r\n").repeated(1100)}, false,
       "reply too long"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Declared before the client and so destroyed after it: the client's socket is closed by the
    // time the server's thread is joined.
    TScriptedServer server(c.Replies);
    TFtpClientSettings settings = Settings(server.Port());
    settings.UseTLS = c.Tls;
    TFtpClient client(settings);
    const QString message = RaisedMessage<ENetError>([&] { client.Connect(); });
    EXPECT_TRUE(message.contains(QLatin1String(c.Expected))) << message.toStdString();
    EXPECT_FALSE(client.Connected());
  }
}

// REST can fail in two ways: the server offers it but refuses the command, or does not offer it at
// all. In neither may the client read from the start as if it had resumed.
TEST(FtpClient, ResumeNeedsTheServersRest) {
  {
    TPyFtpPeer peer({{QStringLiteral("refuse-rest")}});
    WriteFileBytes(peer.RootFile(QStringLiteral("f")), "0123456789");
    TFtpClient client(Settings(peer.Port()));
    client.Connect();
    const std::optional<EFtpReplyError> e =
        Raised<EFtpReplyError>([&] { client.StartRead(QStringLiteral("f"), true, 4); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ErrorCode(), 502);
    EXPECT_FALSE(client.ReadStarted());
    // The refusal broke nothing: the same client reads the whole file afterwards.
    EXPECT_EQ(Download(client, QStringLiteral("f")), "0123456789");
  }
  {
    TPyFtpPeer peer({{QStringLiteral("no-rest")}});
    WriteFileBytes(peer.RootFile(QStringLiteral("f")), "0123456789");
    TFtpClient client(Settings(peer.Port()));
    client.Connect();
    EXPECT_FALSE(client.SupportsResume());
    // Never a silent restart from the beginning.
    EXPECT_TRUE(RaisedMessage<ECheckError>([&] { client.StartRead(QStringLiteral("f"), true, 4); })
                    .contains(QStringLiteral("REST STREAM")));
    // The error comes before the transfer command is sent, so the server never begins to send the
    // file.
    EXPECT_EQ(CountStarting(peer.Log(), QStringLiteral("RETR")), 0);
  }
}

TEST(FtpClient, DataPortsSizesAndFeaturesAreReadOnlyFromWellFormedReplies) {
  const auto reply = [](int code, QStringList lines) { return TFtpReply{code, std::move(lines)}; };
  struct TPortCase {
    TFtpReply Reply;
    // The port each of the two functions must find; 0 means that the reply holds none.
    int Extended, Passive;
  };
  // Each line breaks one rule. A port lies between 1 and 65535: 4294967317 is 2^32 + 21 and would
  // turn into 21 if cut to 32 bits. The older form gives it as two bytes, so 195 and 203 make 195
  // * 256 + 203 = 50123. 8388608 * 256 is 2^31, one more than a signed 32-bit number holds. The
  // reply code must fit as well.
  const std::vector<TPortCase> ports{
      {reply(229, {"229 Entering Extended Passive Mode (|||50123|)"}), 50123, 0},
      {reply(229, {"229 ok (!!!21!)"}), 21, 0},
      {reply(229, {"229 ok (|||0|)"}), 0, 0},
      {reply(229, {"229 ok (|||65536|)"}), 0, 0},
      {reply(229, {"229 ok (|||4294967317|)"}), 0, 0},
      {reply(229, {"229 ok (||50123|)"}), 0, 0},
      {reply(500, {"500 ok (|||50123|)"}), 0, 0},
      {reply(227, {"227 Entering Passive Mode (10,0,0,1,195,203)"}), 0, 195 * 256 + 203},
      {reply(227, {"227 =127,0,0,1,0,21"}), 0, 21},
      {reply(227, {"227 ok (127,0,0,1,256,1)"}), 0, 0},
      // Once the high byte overflowed the port's arithmetic.
      {reply(227, {"227 ok (127,0,0,1,8388608,0)"}), 0, 0},
      {reply(227, {"227 ok (127,0,0,1,0,0)"}), 0, 0},
      {reply(227, {"227 ok (127,0,0,1,4)"}), 0, 0},
      {reply(425, {"425 ok (127,0,0,1,4,1)"}), 0, 0},
  };
  for (const TPortCase& c : ports) {
    SCOPED_TRACE(c.Reply.Lines.first().toStdString());
    // Both functions get each reply, so a 227 must also give no extended port and a 229 no older
    // one.
    EXPECT_EQ(ExtendedPassivePort(c.Reply), c.Extended);
    EXPECT_EQ(PassivePort(c.Reply), c.Passive);
  }

  // 0 is a real size, so -1 has to stand for none. 8589934592 is 2^33, which needs 64 bits, and
  // the number with twenty nines does not fit even there and is refused, not cut.
  const std::vector<std::pair<TFtpReply, int64_t>> sizes{
      {reply(213, {"213 0"}), 0},
      {reply(213, {"213 8589934592"}), 8589934592},
      {reply(213, {"213 -1"}), -1},
      {reply(213, {"213 12 bytes"}), -1},
      {reply(213, {"213 99999999999999999999"}), -1},
      {reply(550, {"550 12"}), -1},
  };
  for (const auto& [r, size] : sizes) EXPECT_EQ(ReplySize(r), size) << r.Lines.first().toStdString();

  const TFtpFeatures features = ReadFtpFeatures(
      reply(211, {"211-Features:", " mlst Type*;Size*;Modify*;UNIX.mode;", " REST STREAM", " UTF8", "211 End"}));
  // Names are put in upper case. MLST loses the facts behind it, but "REST STREAM" stays whole, as
  // it is one feature. The first and last lines of the reply name none.
  EXPECT_EQ(features.Names, (std::set<QString>{"MLST", "REST STREAM", "UTF8"}));
  // The facts are put in lower case and lose the star that marks those switched on.
  EXPECT_EQ(features.MlstFacts, (QStringList{"type", "size", "modify", "unix.mode"}));
  // The lines look like features, but the code is not 211, so they are not read.
  EXPECT_TRUE(ReadFtpFeatures(reply(500, {"500-x", " UTF8", "500 End"})).Names.empty());
}

TEST(FtpClient, ArgumentsWithLineBreaksOrNulAreRefused) {
  TPyFtpPeer peer({});
  WriteFileBytes(peer.RootFile(QStringLiteral("keep")), "k");
  TFtpClient client(Settings(peer.Port()));
  client.Connect();
  // The NUL is appended as a QChar of its own, which keeps it within the string with the text
  // behind it.
  const QString nul = QStringLiteral("x") + QChar(0) + QStringLiteral("DELE keep");
  // Each operation puts its argument into a command line. A line break let through would end that
  // command, and "DELE keep" would reach the server as the next one.
  const std::function<void(const QString&)> operations[] = {
      [&](const QString& a) { client.ChangeDir(a); },
      [&](const QString& a) { client.Delete(a); },
      [&](const QString& a) { client.Rename(QStringLiteral("keep"), a); },
      [&](const QString& a) { client.ListItems(a); },
      [&](const QString& a) { client.StartRead(a, false, 0); },
      [&](const QString& a) { client.StartWrite(a, false); },
      [&](const QString& a) { client.SendCommand(QStringLiteral("MFF Win32.ea=1 ") + a); },
  };
  for (const QString& argument : {QStringLiteral("x\r\nDELE keep"), QStringLiteral("x\nDELE keep"), nul}) {
    for (const auto& operation : operations)
      EXPECT_TRUE(RaisedMessage<EInvalidArgument>([&] { operation(argument); }).contains(QStringLiteral("CR, LF or NUL")));
  }
  // A round trip to the server: its reply shows that the refusals left the connection in step.
  client.Noop();
  EXPECT_EQ(CountStarting(peer.Log(), QStringLiteral("DELE")), 0);
  // Reading, writing and listing need a data connection; none was opened, so the argument is
  // checked before that step.
  EXPECT_EQ(CountStarting(peer.Log(), QStringLiteral("DATA")), 0);
  EXPECT_TRUE(QFileInfo::exists(peer.RootFile(QStringLiteral("keep"))));
}

TEST(FtpClient, TraceMasksThePassword) {
  TPyFtpPeer peer({});
  QStringList trace;
  TFtpClient client(Settings(peer.Port()));
  // Set before Connect, because the login lines are traced during it.
  client.OnTrace = [&](const QString& line) { trace << line; };
  client.Connect();
  EXPECT_TRUE(trace.contains(QStringLiteral("> PASS ***")));
  EXPECT_TRUE(trace.contains(QStringLiteral("> USER user")));
  // The whole trace is searched, so the password may not slip through in a line of another form
  // either.
  for (const QString& line : trace) EXPECT_FALSE(line.contains(TPyFtpPeer::Password())) << line.toStdString();
}

TEST(FtpClient, WrongLoginAndRefusalsRaiseReplyErrors) {
  TPyFtpPeer peer({});
  TFtpClientSettings settings = Settings(peer.Port());
  settings.Password = QStringLiteral("wrong");
  TFtpClient stranger(settings);
  // 530 is the server's own code for a login refused, and it reaches the caller unchanged.
  EXPECT_EQ(RaisedErrorCode<EFtpReplyError>([&] { stranger.Connect(); }), 530);
  EXPECT_FALSE(stranger.Connected());

  TFtpClient client(Settings(peer.Port()));
  client.Connect();
  EXPECT_EQ(RaisedErrorCode<EFtpReplyError>([&] { client.ChangeDir(QStringLiteral("/missing")); }), 550);
  EXPECT_EQ(RaisedErrorCode<EFtpReplyError>([&] { client.StartRead(QStringLiteral("missing"), false, 0); }), 550);
  EXPECT_FALSE(client.ReadStarted());
  // An empty name is refused by the client itself, hence the other class of error and a fixed text
  // in place of a server's reply.
  EXPECT_EQ(RaisedMessage<EInvalidArgument>([&] { client.StartWrite(QString(), false); }),
            QStringLiteral("The destination filename can not be empty"));
  client.MakeDir(QStringLiteral("d"));
  // From here on the bare names are resolved on the server inside "d", which is why the renamed
  // file is looked for as "d/g".
  client.ChangeDir(QStringLiteral("d"));
  Upload(client, QStringLiteral("f"), "1");
  client.Rename(QStringLiteral("f"), QStringLiteral("g"));
  EXPECT_TRUE(QFileInfo::exists(peer.RootFile(QStringLiteral("d/g"))));
  client.Delete(QStringLiteral("g"));
  // Back to the root first, so that the folder to be removed is neither the current one nor looked
  // for inside itself.
  client.ChangeDir(QStringLiteral("/"));
  client.RemoveDir(QStringLiteral("d"));
  EXPECT_FALSE(QFileInfo::exists(peer.RootFile(QStringLiteral("d"))));
}

TEST(FtpClient, ModificationTimesAreGmt) {
  TPyFtpPeer peer({});
  WriteFileBytes(peer.RootFile(QStringLiteral("t")), "t");
  TFtpClient client(Settings(peer.Port()));
  client.Connect();
  // A time in the hour that the autumn change of the local clock passes twice.
  const DateTime time = EncodeDateTime(2023, 10, 29, 0, 30, 0);
  // In Central Europe 00:30 GMT on that day is 02:30, a time the clock shows again at 01:30 GMT. A
  // way through local time could not tell the two apart and might be an hour off.
  client.SetModifiedTimeGMT(QStringLiteral("t"), time);
  EXPECT_EQ(client.ModifiedTimeGMT(QStringLiteral("t")), time);
  // The listing, the server's answer for the single file and the disk must all agree on the same
  // instant, so an error that cancels itself out between setting and reading would still show on
  // the disk.
  EXPECT_EQ(client.ListItems(QStringLiteral("t")).at(0).Modified, time);
  EXPECT_EQ(QDateTimeToDateTime(QFileInfo(peer.RootFile(QStringLiteral("t"))).lastModified().toUTC()), time);
  EXPECT_EQ(CountStarting(peer.Log(), QStringLiteral("MFMT")), 1);
}

TEST(FtpClient, TlsChecksTheServerCertificate) {
  const TTestCertificates& certificates = TTestCertificates::Get();
  struct TCase {
    const char* Name;
    bool Stranger;  // the server shows the self-signed certificate
    QString Trusted;
    // Empty means that the chain and the name are checked; a fingerprint takes the place of both.
    QString Pinned;
    QString Host;
    bool Accepted;
  };
  // The pinned cases pair a matching pin with an authority file that is empty, and one also with a
  // host name the certificate lacks: the pin alone decides. In the last case a certificate other
  // than the pinned one is shown and is refused.
  const TCase cases[] = {
      {"chain and address", false, certificates.CAFile, QString(), QStringLiteral("127.0.0.1"), true},
      {"unknown authority", true, certificates.CAFile, QString(), QStringLiteral("127.0.0.1"), false},
      {"name not in the certificate", false, certificates.CAFile, QString(), QStringLiteral("localhost"), false},
      {"pinned, no authority", true, certificates.EmptyCAFile, certificates.StrangerFingerprint,
       QStringLiteral("127.0.0.1"), true},
      {"pinned in lower case without colons", false, certificates.EmptyCAFile,
       certificates.ServerFingerprint.toLower().remove(QLatin1Char(':')), QStringLiteral("localhost"), true},
      {"pinned other certificate", true, certificates.CAFile, certificates.ServerFingerprint,
       QStringLiteral("127.0.0.1"), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPyFtpPeer peer({{}, true, c.Stranger});
    WriteFileBytes(peer.RootFile(QStringLiteral("f")), "secret data");
    // Set for each case before its client connects, and gone at the end of the round.
    const TTrustedAuthorities trusted(c.Trusted);
    TFtpClientSettings settings = Settings(peer.Port());
    settings.Host = c.Host;
    settings.UseTLS = true;
    settings.PinnedSha256 = c.Pinned;
    TFtpClient client(settings);
    if (!c.Accepted) {
      const QString message = RaisedMessage<ETlsError>([&] { client.Connect(); });
      EXPECT_TRUE(message.contains(QStringLiteral("certificate"))) << message.toStdString();
      EXPECT_TRUE(message.contains(QStringLiteral("refused"))) << message.toStdString();
      EXPECT_FALSE(client.Connected());
      // The refusal comes before the login, so neither the user's name nor the password has been
      // sent.
      EXPECT_EQ(CountStarting(peer.Log(), QStringLiteral("USER")), 0);
      continue;
    }
    client.Connect();
    EXPECT_EQ(Download(client, QStringLiteral("f")), "secret data");
    // The order matters: TLS comes before the name and password go out, and PBSZ before PROT, as
    // the standard demands. The data protection is then in place before the first transfer.
    EXPECT_EQ(peer.Log().mid(0, 6), QStringList({QStringLiteral("AUTH TLS"), QStringLiteral("USER user"),
                                                 QStringLiteral("PASS secret"), QStringLiteral("PBSZ 0"),
                                                 QStringLiteral("PROT P"), QStringLiteral("FEAT")}));
  }
}

// A peer that, as strict servers do, refuses a protected data connection that does not resume a
// session of the control connection: uploads in a row (whose data connections the client never
// reads), downloads and a listing, passive and active.
TEST(FtpClient, TlsDataConnectionsResumeTheControlSession) {
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    TPyFtpPeer peer({{QStringLiteral("session-reuse")}, true});
    const TTrustedAuthorities trusted(TTestCertificates::Get().CAFile);
    TFtpClientSettings settings = Settings(peer.Port(), passive);
    settings.UseTLS = true;
    TFtpClient client(settings);
    client.Connect();
    const QStringList names = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    // The uploads come first and in a row, so no download in between can have brought the client a
    // fresh session to resume.
    for (const QString& name : names) Upload(client, name, name.toUtf8());
    for (const QString& name : names) EXPECT_EQ(Download(client, name), name.toUtf8());
    EXPECT_EQ(Names(client.ListItems(QString())), names);
    EXPECT_EQ(CountStarting(peer.Log(), QStringLiteral("DATA NOT REUSED")), 0);
    // Four uploads, four downloads and one listing make 9. This count would include connections
    // that were not reused, which is why those are ruled out separately above.
    EXPECT_EQ(CountStarting(peer.Log(), QStringLiteral("DATA")), 2 * names.size() + 1);
  }
}

class FtpClientVsftpd : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the body of the test from running, so no server is started without
    // the rights it needs.
    if (!TVsftpdPeer::Available()) GTEST_SKIP() << "vsftpd and ProFTPD need root here";
  }
};

TEST_P(FtpClientVsftpd, TlsWithSessionReuseListAndTransfers) {
  const bool passive = GetParam();
  TVsftpdPeer peer;
  WriteFileBytes(peer.RootFile(QStringLiteral("pub/readme.txt")), "read me");
  const TTrustedAuthorities trusted(TTestCertificates::Get().CAFile);
  TFtpClientSettings settings = Settings(peer.Port(), passive);
  settings.UserName = QStringLiteral("anonymous");
  settings.Password.clear();
  settings.UseTLS = true;
  TFtpClient client(settings);
  client.Connect();
  // vsftpd offers no MLST, so the listings further down go through LIST.
  EXPECT_FALSE(client.UsesMlst());

  client.ChangeDir(QStringLiteral("/pub"));
  const QByteArray data = Pattern(3 * 1024 * 1024 + 5);
  // Written out in place of Upload, because the question whether the data connection resumed a
  // session is asked while the transfer is open.
  client.StartWrite(QStringLiteral("big.bin"), false);
  EXPECT_TRUE(client.DataSessionReused());
  for (qsizetype at = 0; at < data.size(); at += kBlock)
    client.WriteBlock(data.constData() + at, size_t(std::min<qsizetype>(kBlock, data.size() - at)));
  client.EndWrite();
  EXPECT_EQ(ReadFileBytes(peer.RootFile(QStringLiteral("pub/big.bin"))), data);
  EXPECT_EQ(Download(client, QStringLiteral("big.bin")), data);
  // The resumed read goes over TLS too; its first million bytes must be missing and nothing else.
  EXPECT_EQ(Download(client, QStringLiteral("big.bin"), 1000000), data.mid(1000000));

  Upload(client, QStringLiteral("big.bin"), "tail", true);
  // "tail" adds 4 bytes; a file that was overwritten would have the size 4.
  EXPECT_EQ(client.Size(QStringLiteral("big.bin")), data.size() + 4);

  const std::vector<TFtpListItem> items = client.ListItems(QString());
  EXPECT_EQ(Names(items), QStringList({QStringLiteral("big.bin"), QStringLiteral("readme.txt")}));
  EXPECT_EQ(Find(items, QStringLiteral("readme.txt"))->Size, 7);
  ASSERT_EQ(client.ListItems(QStringLiteral("readme.txt")).size(), 1u);

  const DateTime time = EncodeDateTime(2021, 6, 1, 12, 0, 0);
  client.SetModifiedTimeGMT(QStringLiteral("big.bin"), time);  // an upload of its own: the only kind it may touch
  EXPECT_EQ(client.ModifiedTimeGMT(QStringLiteral("big.bin")), time);
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpClientVsftpd, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// Derives from the vsftpd fixture for its SetUp alone, so it is skipped under the same condition.
class FtpClientProftpd : public FtpClientVsftpd {};

// Its default TLS configuration refuses a data connection that does not resume the control
// connection's session; several uploads in a row, then downloads and listings, each on its own
// data connection.
TEST_P(FtpClientProftpd, EveryDataConnectionResumesTheControlSession) {
  TProftpdPeer peer;
  const TTrustedAuthorities trusted(TTestCertificates::Get().CAFile);
  TFtpClientSettings settings = Settings(peer.Port(), GetParam());
  settings.UseTLS = true;
  TFtpClient client(settings);
  client.Connect();
  const QStringList names = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    client.StartWrite(name, false);
    // Asked for each file, since a session that serves the first data connection may not serve the
    // next.
    EXPECT_TRUE(client.DataSessionReused());
    // The temporary byte array lives to the end of the statement, so the pointer is good for the
    // call. The length 1 fits because the names have one letter each.
    client.WriteBlock(name.toUtf8().constData(), 1);
    client.EndWrite();
    EXPECT_EQ(ReadFileBytes(peer.RootFile(name)), name.toUtf8());
  }
  for (const QString& name : names) EXPECT_EQ(Download(client, name), name.toUtf8());
  EXPECT_EQ(Names(client.ListItems(QString())), names);
  // 307200 bytes make one full block and one of 45056, where the files before had a single byte.
  Upload(client, QStringLiteral("d"), Pattern(300 * 1024));
  EXPECT_EQ(Download(client, QStringLiteral("d")), Pattern(300 * 1024));
  // The server's own record must agree with what the client said of itself.
  EXPECT_FALSE(peer.TlsLog().contains(QStringLiteral("did not reuse"))) << peer.TlsLog().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpClientProftpd, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// Servers keep names as the bytes they were given: a name listed in bytes that are not UTF-8 is
// read as Windows-1252 and sent back in the server's bytes, in a path and as a bare name, or the
// file could not be read (and a copy would appear beside it). ProFTPD lists with MLSD, vsftpd
// with LIST.
TEST_P(FtpClientVsftpd, ANameThatIsNotUtf8IsSentBackInTheServersBytes) {
  const TTrustedAuthorities trusted(TTestCertificates::Get().CAFile);
  // A lambda that returns nothing, as the ASSERT macros need. A failed one leaves only this check,
  // and the other server is still tried.
  const auto check = [](TFtpClientSettings settings, const QString& root) {
    // Qt would make U+FFFD of bytes that are not UTF-8: the files are made by their bytes.
    ASSERT_TRUE(QDir().mkpath(root));
    // The byte E9 is U+00E9 in Windows-1252 and is no valid UTF-8 when "p" follows it. The folder
    // is named this way too, so that a path holds two such names.
    const QByteArray folder = QFile::encodeName(root) + "/d\xe9p";
    ASSERT_EQ(::mkdir(folder.constData(), 0777), 0);
    // Byte 80 is the euro sign in Windows-1252 but a control character in Latin-1, so the second
    // name tells the two encodings apart.
    for (const QByteArray& name : {QByteArray("/caf\xe9.txt"), QByteArray("/\x80uro.txt")}) {
      FILE* file = std::fopen((folder + name).constData(), "wb");
      ASSERT_TRUE(file);
      // Each file holds its own name in bytes, so a download proves which file was read.
      std::fputs(name.constData(), file);
      std::fclose(file);
    }
    settings.UseTLS = true;
    TFtpClient client(settings);
    client.Connect();
    std::vector<TFtpListItem> top = client.ListItems(QString());
    ASSERT_TRUE(Find(top, QStringLiteral("d\u00e9p")));
    // A bare folder name has to be turned back into the server's bytes for CWD as well, or the
    // folder would not be found.
    client.ChangeDir(QStringLiteral("d\u00e9p"));
    EXPECT_EQ(Names(client.ListItems(QString())), QStringList({QStringLiteral("caf\u00e9.txt"), QStringLiteral("\u20acuro.txt")}));
    EXPECT_EQ(Download(client, QStringLiteral("caf\u00e9.txt")), QByteArray("/caf\xe9.txt"));
    client.ChangeDir(QStringLiteral("/"));
    // Here both parts of one path need their own bytes back, and from the root, so nothing depends
    // on the folder listed last.
    EXPECT_EQ(Download(client, QStringLiteral("/d\u00e9p/\u20acuro.txt")), QByteArray("/\x80uro.txt"));
  };
  {
    SCOPED_TRACE("vsftpd");
    TVsftpdPeer peer;
    TFtpClientSettings settings = Settings(peer.Port(), GetParam());
    settings.UserName = QStringLiteral("anonymous");
    settings.Password.clear();
    // The peer's root is passed on, as the files have to be made on the disk behind the server and
    // not through the client.
    check(settings, peer.Root());
  }
  {
    SCOPED_TRACE("ProFTPD");
    TProftpdPeer peer;
    check(Settings(peer.Port(), GetParam()), peer.Root());
  }
}
