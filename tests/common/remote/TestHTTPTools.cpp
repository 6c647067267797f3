// The HTTP client and the HTTP stream against the storage peer's plain files, over HTTP and HTTPS.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <utime.h>

#include "common/ThreadTools.h"
#include "common/TimeTools.h"
#include "common/filesystems/UFileSystemCache.h"
#include "common/remote/HTTPTools.h"
#include "common/remote/HttpClient.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"
#include "tests/common/remote/SilentServer.h"
#include "tests/common/remote/VaultTestPeer.h"

namespace {

// The letters run through the alphabet in a scrambled order that shifts by one after 26 bytes:
// index 0 gives 'a', 1 gives 'h' and 26 gives (182 + 1) % 26 = 1, so 'b'. A read that starts a few
// bytes or a whole alphabet too early therefore compares unequal. The pattern repeats after 26 *
// 26 = 676 bytes, so two places that far apart hold the same bytes.
QByteArray Pattern(int size) {
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i) bytes[i] = char('a' + (i * 7 + i / 26) % 26);
  return bytes;
}

// The Range headers of the peer's requests, "-" for a request without one.
QStringList Ranges(const TVaultPeer& peer) {
  QStringList result;
  for (const QJsonObject& entry : peer.Log()) {
    const QString range = entry[QStringLiteral("headers")].toObject()[QStringLiteral("range")].toString();
    result << (range.isEmpty() ? QStringLiteral("-") : range);
  }
  return result;
}

// ASSERT_EQ leaves just this helper, which is why it returns void; the calling test runs on after
// a failure. Call it after PutStatic, since writing a file sets its time anew.
void SetFileTime(const QString& file, time_t seconds) {
  utimbuf times{seconds, seconds};
  ASSERT_EQ(utime(file.toLocal8Bit().constData(), &times), 0);
}

// Seeks from the start and then reads once, so a short read comes back as a short array that fails
// the caller's comparison. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value. The reference may come from a temporary, as in *Open(...): the shared pointer
// lives until the whole expression is done.
QByteArray ReadAt(IStream& stream, int64_t position, uint32_t count) {
  EXPECT_EQ(stream.Seek(position, STREAM_SEEK_SET, nullptr), S_OK);
  QByteArray buffer(int(count), '\0');
  uint32_t read = 0;
  EXPECT_EQ(stream.Read(buffer.data(), count, &read), S_OK);
  return buffer.left(int(read));
}

// Gives each test its own peer and a block cache reached through the file system manager. The size
// limit is 0 before and after a test, so a test that wants ranges kept raises it itself, and its
// limit does not reach the next one.
class HTTPStreamTest : public ::testing::Test {
 protected:
  HTTPStreamTest() { Cache->SetMaxCacheFolderSize(0); }
  ~HTTPStreamTest() override { Cache->SetMaxCacheFolderSize(0); }

  std::shared_ptr<TIHTTPStream> Open(const QString& name, DateTime cacheUTC = 0) {
    return TIHTTPStream::Create(Peer.StaticUrl(name), Cache, cacheUTC);
  }

  std::shared_ptr<TFileSystemCache> Cache = GetFileSystemManager()->GetContextedCache();
  TVaultPeer Peer;
};

TEST_F(HTTPStreamTest, ReadsByRangesAfterOneSizeProbeAndStopsAtTheEndWithoutARequest) {
  const QByteArray content = Pattern(1000);
  Peer.PutStatic(QStringLiteral("a.bin"), content);
  const auto stream = Open(QStringLiteral("a.bin"));

  EXPECT_EQ(ReadToEnd(*stream, 300), content);
  // The last read asks only for what remains; the read at the end sends nothing.
  EXPECT_EQ(Ranges(Peer), (QStringList{QStringLiteral("bytes=0-0"), QStringLiteral("bytes=0-299"),
                                       QStringLiteral("bytes=300-599"), QStringLiteral("bytes=600-899"),
                                       QStringLiteral("bytes=900-999")}));
  uint64_t end = 0;
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_END, &end), S_OK);
  EXPECT_EQ(end, 1000u);

  // A second stream within the size's lifetime sends no probe.
  Peer.ClearLog();
  EXPECT_EQ(ReadAt(*Open(QStringLiteral("a.bin")), 10, 5), content.mid(10, 5));
  EXPECT_EQ(Ranges(Peer), QStringList{QStringLiteral("bytes=10-14")});
}

TEST_F(HTTPStreamTest, CachedRangesAskWithIfModifiedSinceAndAfterA304NoMore) {
  Cache->SetMaxCacheFolderSize(64 << 20);
  const QByteArray content = Pattern(400);
  Peer.PutStatic(QStringLiteral("c.bin"), content);
  SetFileTime(Peer.DataFile(QStringLiteral("static/c.bin")), 1577836800);  // 2020
  // Dates count in days, so 1.0 / 24 is one hour. The file's time lies years before this moment,
  // which lets the peer answer 304 to a request that asks for changes since then.
  const DateTime since = NowGMT() - 1.0 / 24;
  {
    // The two reads leave two separate ranges in the cache, 0 to 99 and 200 to 299, both under the
    // same time. Nothing is cached when they start, which is why these requests carry no
    // condition.
    const auto first = Open(QStringLiteral("c.bin"), since);
    EXPECT_EQ(ReadAt(*first, 0, 100), content.left(100));
    EXPECT_EQ(ReadAt(*first, 200, 100), content.mid(200, 100));
  }
  for (const QJsonObject& entry : Peer.Log())
    EXPECT_FALSE(entry[QStringLiteral("headers")].toObject().contains(QStringLiteral("if-modified-since")));

  Peer.ClearLog();
  const auto second = Open(QStringLiteral("c.bin"), since);
  EXPECT_EQ(ReadAt(*second, 0, 100), content.left(100));
  const QList<QJsonObject> log = Peer.Log();
  ASSERT_EQ(log.size(), 1);
  EXPECT_EQ(log[0][QStringLiteral("status")].toInt(), 304);
  EXPECT_EQ(log[0][QStringLiteral("headers")].toObject()[QStringLiteral("if-modified-since")].toString(), HttpDate(since));
  EXPECT_FALSE(log[0][QStringLiteral("headers")].toObject()[QStringLiteral("date")].toString().isEmpty());
  // After the 304 another cached range costs no request at all.
  EXPECT_EQ(ReadAt(*second, 200, 100), content.mid(200, 100));
  EXPECT_EQ(Peer.Log().size(), 1);
}

TEST_F(HTTPStreamTest, AChangedResourceGivesTheFreshBytesAndTheCacheKeepsTheOldRange) {
  Cache->SetMaxCacheFolderSize(64 << 20);
  const QByteArray old = Pattern(300);
  Peer.PutStatic(QStringLiteral("d.bin"), old);
  SetFileTime(Peer.DataFile(QStringLiteral("static/d.bin")), 1577836800);
  const DateTime since = NowGMT() - 1.0 / 24;
  EXPECT_EQ(ReadAt(*Open(QStringLiteral("d.bin"), since), 0, 100), old.left(100));

  const QByteArray fresh = QByteArray(300, 'z');
  Peer.PutStatic(QStringLiteral("d.bin"), fresh);
  // The order matters: PutStatic writes the file and so sets its time, and then the time is moved
  // an hour ahead. It now lies two hours after since, so the peer has to send the bytes instead of
  // a 304.
  SetFileTime(Peer.DataFile(QStringLiteral("static/d.bin")), time(nullptr) + 3600);
  EXPECT_EQ(ReadAt(*Open(QStringLiteral("d.bin"), since), 0, 100), fresh.left(100));
  // Looks the range up by the same address, position, length and time that the first read used.
  // The stream hands the fresh bytes to its caller but does not put them in the place of the
  // cached ones, so this lookup still finds the old range.
  const auto kept = Cache->ReceivePermanentStream(Peer.StaticUrl(QStringLiteral("d.bin")), 0, 100, since);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Data(), old.left(100));
}

TEST_F(HTTPStreamTest, AServerThatIgnoresRangesStillGivesTheBytesOfThePosition) {
  Cache->SetMaxCacheFolderSize(64 << 20);
  const QByteArray content = Pattern(1000);
  Peer.PutStatic(QStringLiteral("r.bin"), content);
  Peer.SetFaults({QStringLiteral("ignore-range")});
  const auto stream = Open(QStringLiteral("r.bin"));
  // The peer answers with all 1000 bytes, so the stream has to pass over the first 500 itself.
  // Taking the start of the reply would be noticed: the pattern has 'a' at 0 but (3500 + 19) % 26
  // = 9, so 'j', at 500.
  EXPECT_EQ(ReadAt(*stream, 500, 100), content.mid(500, 100));
  // What went to the block cache under 500 are the bytes from 500.
  const auto cached = Cache->ReceivePermanentStream(Peer.StaticUrl(QStringLiteral("r.bin")), 500, 100, 0);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->Data(), content.mid(500, 100));
}

TEST_F(HTTPStreamTest, ASizeProbeWithoutAnyLengthRaisesInsteadOfReadingEmpty) {
  Peer.PutStatic(QStringLiteral("n.bin"), Pattern(50));
  Peer.SetFaults({QStringLiteral("static-no-length")});
  const auto stream = Open(QStringLiteral("n.bin"));
  char buffer[10];
  try {
    stream->Read(buffer, sizeof buffer, nullptr);
    FAIL() << "no error";
  } catch (const EHttpError& e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Size unknown"))) << e.what();
  }
}

TEST_F(HTTPStreamTest, SeekSetSizeStatCloneAndWrite) {
  const QByteArray content = Pattern(100);
  Peer.PutStatic(QStringLiteral("s.bin"), content);
  const auto stream = Open(QStringLiteral("s.bin"));
  uint64_t position = 0;
  // Positions follow from the 100 bytes: 10 before the end is 90, and 5 further is 95. The origin
  // 3 is none of the three known ones (0 to 2) and raises instead of returning an error code.
  EXPECT_EQ(stream->Seek(-10, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 90u);
  EXPECT_EQ(stream->Seek(5, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position, 95u);
  EXPECT_THROW(stream->Seek(0, 3, nullptr), EArgumentException);
  STATSTG stat;
  EXPECT_THROW(stream->Stat(&stat, STATFLAG_DEFAULT), ENotImplemented);

  // SetSize changes only what the stream believes.
  Peer.ClearLog();
  EXPECT_EQ(stream->SetSize(40), S_OK);
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 40u);
  EXPECT_TRUE(Peer.Log().isEmpty());

  // A clone starts at the position with a client of its own.
  EXPECT_EQ(stream->Seek(20, STREAM_SEEK_SET, nullptr), S_OK);
  IStreamPtr clone;
  ASSERT_EQ(stream->Clone(&clone), S_OK);
  // The 80 bytes from 20 arrive in full, so the clone does not take over the size of 40 set above,
  // which would have ended it after 20 bytes.
  EXPECT_EQ(ReadToEnd(*clone, 64), content.mid(20));

  // A write posts the bytes with their range.
  Peer.ClearLog();
  uint32_t written = 0;
  // The clone's reading has not moved this stream, which still stands at 20, so the five bytes go
  // to 20 to 24. The log keeps the body in base64.
  EXPECT_EQ(stream->Write("hello", 5, &written), S_OK);
  EXPECT_EQ(written, 5u);
  const QList<QJsonObject> log = Peer.Log();
  ASSERT_EQ(log.size(), 1);
  EXPECT_EQ(log[0][QStringLiteral("method")].toString(), QStringLiteral("POST"));
  EXPECT_EQ(log[0][QStringLiteral("headers")].toObject()[QStringLiteral("range")].toString(), QStringLiteral("bytes=20-24"));
  EXPECT_EQ(QByteArray::fromBase64(log[0][QStringLiteral("fields")].toObject()[QStringLiteral("body")].toString().toLatin1()),
            QByteArray("hello"));
}

TEST_F(HTTPStreamTest, CopyToCopiesFromThePositionToTheEnd) {
  const QByteArray content = Pattern(5000);
  Peer.PutStatic(QStringLiteral("copy.bin"), content);
  const auto stream = Open(QStringLiteral("copy.bin"));
  ASSERT_EQ(stream->Seek(1000, STREAM_SEEK_SET, nullptr), S_OK);
  const auto target = std::make_shared<TMemoryIStream>();
  uint64_t read = 0, written = 0;
  EXPECT_EQ(stream->CopyTo(target, 1 << 20, &read, &written), S_OK);
  EXPECT_EQ(read, 4000u);
  EXPECT_EQ(written, 4000u);
  EXPECT_EQ(target->Data(), content.mid(1000));
}

TEST_F(HTTPStreamTest, AMissingResourceRaisesTheStatus) {
  const auto stream = Open(QStringLiteral("missing.bin"));
  try {
    // Opening a missing resource raises nothing; the 404 comes with the first call that needs the
    // resource, here even a seek to the start.
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    FAIL() << "no error";
  } catch (const EHttpProtocolError& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
  }
}

// ---- The client ----

TEST(HttpClient, EncodesEachPathSegmentOnItsOwn) {
  // The slash stays as the separator while ?, # and % are escaped, since they would otherwise
  // start a query, a fragment or an escape. Characters outside ASCII are encoded by their UTF-8
  // bytes: C3 BC gives %C3%BC.
  const struct {
    const char* path;
    const char* encoded;
  } cases[] = {
      {"/a/b.txt", "/a/b.txt"},
      {"/x?Body=true", "/x%3FBody%3Dtrue"},
      {"/h#1/50%", "/h%231/50%25"},
      {"/sp ace/\xc3\xbc", "/sp%20ace/%C3%BC"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeUrlPath(QString::fromUtf8(c.path)), QString::fromLatin1(c.encoded)) << c.path;
}

TEST(HttpClient, HttpDateIsTheFixedForm) {
  // Day 34644 is 6 November 1994 in a count where day 0 is 30 December 1899, and the fraction is
  // 31777 seconds of 86400. That fraction has no exact double, so the conversion must not fall
  // back to second 36.
  EXPECT_EQ(HttpDate(34644.0 + (8 * 3600 + 49 * 60 + 37) / 86400.0), QStringLiteral("Sun, 06 Nov 1994 08:49:37 GMT"));
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAsked) {
  TVaultPeer peer;
  peer.PutStatic(QStringLiteral("r.txt"), "moved here");
  THttpClient client;
  const QString url = peer.BaseUrl() + QStringLiteral("/moved/static/r.txt");
  try {
    client.Get(url);
    FAIL() << "no error";
  } catch (const EHttpProtocolError& e) {
    EXPECT_EQ(e.ErrorCode(), 307);
  }
  client.SetFollowRedirects(true);
  EXPECT_EQ(client.Get(url), QByteArray("moved here"));
}

// Basic credentials go over TLS only, preset or in answer to a challenge.
TEST(HttpClient, BasicCredentialsNeverTravelOverPlainHttp) {
  TTrustedAuthorities trust(TTestCertificates::Get().CAFile);
  // Over http both ways of giving credentials end in a 401 after one request without them. Over
  // https preset ones need one request, and the callback needs two, the first of which draws the
  // challenge.
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    TVaultPeer::Options options;
    options.Tls = tls;
    options.User = QStringLiteral("ann");
    options.Password = QStringLiteral("pw");
    TVaultPeer peer(options);
    for (const bool preset : {true, false}) {
      THttpClient client;
      if (preset)
        client.SetPresetBasicAuthentication(QStringLiteral("ann"), QStringLiteral("pw"));
      else
        client.SetAuthorization([](QString& user, QString& password) {
          user = QStringLiteral("ann");
          password = QStringLiteral("pw");
        });
      peer.ClearLog();
      try {
        client.Get(peer.BaseUrl() + QStringLiteral("/vaultiq/?Version=true"));
        EXPECT_TRUE(tls);
      } catch (const EHttpProtocolError& e) {
        EXPECT_FALSE(tls) << e.what();
        EXPECT_EQ(e.ErrorCode(), 401);
      }
      const QList<QJsonObject> log = peer.Log();
      ASSERT_FALSE(log.isEmpty());
      for (const QJsonObject& entry : log)
        EXPECT_TRUE(tls || !entry[QStringLiteral("headers")].toObject().contains(QStringLiteral("authorization")));
      // Preset credentials go with the first request; a challenge is answered by a second one.
      EXPECT_EQ(log.size(), tls && !preset ? 2 : 1);
      if (tls) {
        EXPECT_TRUE(log.back()[QStringLiteral("headers")].toObject().contains(QStringLiteral("authorization")));
      }
    }
  }
}

TEST(HttpClient, TlsChecksTheChainUnlessTheCertificateIsPinned) {
  const TTestCertificates& certificates = TTestCertificates::Get();
  // The pin takes the place of the chain check in both directions: a self-signed certificate
  // passes with its own fingerprint although no authority vouches for it, and a certificate of the
  // trusted authority fails when the pin names another one.
  const struct {
    const char* name;
    bool stranger;
    QString trusted;
    QString pinned;
    bool works;
  } cases[] = {
      {"trusted authority", false, certificates.CAFile, QString(), true},
      {"unknown authority", false, certificates.EmptyCAFile, QString(), false},
      {"self-signed", true, certificates.CAFile, QString(), false},
      {"self-signed but pinned", true, certificates.EmptyCAFile, certificates.StrangerFingerprint.toLower(), true},
      {"another pin", false, certificates.CAFile, certificates.StrangerFingerprint, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTrustedAuthorities trust(c.trusted);
    TVaultPeer::Options options;
    options.Tls = true;
    options.StrangerCertificate = c.stranger;
    TVaultPeer peer(options);
    peer.PutStatic(QStringLiteral("t.txt"), "secret");
    THttpClient client;
    client.SetPinnedSha256(c.pinned);
    if (c.works) {
      EXPECT_EQ(client.Get(peer.StaticUrl(QStringLiteral("t.txt"))), QByteArray("secret"));
    } else {
      EXPECT_THROW(client.Get(peer.StaticUrl(QStringLiteral("t.txt"))), ETlsError);
      EXPECT_TRUE(peer.Log().isEmpty());
    }
  }
}

TEST(HttpClient, KeepsCookiesAndCarriesThemIntoAnotherClient) {
  TVaultPeer::Options options;
  options.RootFolder = QStringLiteral("/vaultora");
  TVaultPeer peer(options);
  THttpClient first;
  first.Get(peer.BaseUrl() + QStringLiteral("/vaultiq/?Version=true"));
  first.Get(peer.BaseUrl() + QStringLiteral("/vaultora/?List=true"));
  THttpClient second;
  second.AddCookies(first.Cookies());
  second.Disconnect();  // cookies outlive the connection
  second.Get(peer.BaseUrl() + QStringLiteral("/vaultora/?List=true"));
  const QList<QJsonObject> log = peer.Log();
  // Three calls give exactly three entries, so index 1 is the first client's listing and index 2
  // the second client's. The latter is that client's first request, so its cookie can only be one
  // it was handed.
  ASSERT_EQ(log.size(), 3);
  EXPECT_EQ(log[1][QStringLiteral("status")].toInt(), 200);
  EXPECT_EQ(log[2][QStringLiteral("status")].toInt(), 200);
  EXPECT_TRUE(log[2][QStringLiteral("headers")].toObject()[QStringLiteral("cookie")].toString().startsWith(
      QStringLiteral("VaultSession=")));
}

}  // namespace

// A thread's wait hook runs while a transfer waits for a silent server, and ends it by raising.
TEST(HttpClient, AThreadsWaitHookRunsDuringASilentTransferAndCanEndIt) {
  TSilentServer silent;
  THttpClient client;
  client.SetConnectTimeout(20000);
  client.SetReadTimeout(20000);
  int calls = 0;
  // The first call returns and the transfer goes on waiting; the second raises, and the exception
  // passes through Get to the caller. Were the hook not run, the wait would last until the read
  // timeout. The hook is declared after calls and so is gone before the variable it refers to.
  const TThreadWaitHook hook([&calls] {
    if (++calls == 2) throw EAbort();
  });
  EXPECT_THROW(client.Get(QStringLiteral("http://%1/").arg(silent.Address())), EAbort);
  EXPECT_EQ(calls, 2);
}
