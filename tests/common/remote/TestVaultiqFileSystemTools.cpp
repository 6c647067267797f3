// The online storage against our storage peer over HTTP and HTTPS: the requests and their replies,
// the version and key checks, listings and their failures, content ranges, the commands, and the
// file system's items and streams.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <atomic>

#include "common/LastError.h"
#include "common/TimeTools.h"
#include "common/WideTools.h"
#include "common/remote/VaultiqFileSystemTools.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"
#include "tests/common/remote/VaultTestPeer.h"

namespace {

// A key the entry lacks gives an empty string rather than a failure, because QJsonObject returns
// an undefined value for it and toString() turns that into an empty QString. A check for an empty
// result therefore cannot tell an absent value from an empty one.
QString Text(const QJsonObject& entry, const char* key) { return entry[QLatin1String(key)].toString(); }
// The lookup is case-sensitive, so callers pass header names in lower case, as the peer's log
// keeps them. A header that was not sent reads as empty, which is how the tests check that no
// "range" or "authorization" went out.
QString Header(const QJsonObject& entry, const char* name) {
  return entry[QStringLiteral("headers")].toObject()[QLatin1String(name)].toString();
}
// Besides the form fields themselves, the peer's log keeps "_parts" and "_raw_block" in the same
// object, so the multipart checks read them through this function too.
QString Field(const QJsonObject& entry, const char* name) {
  return entry[QStringLiteral("fields")].toObject()[QLatin1String(name)].toString();
}

// "GET /path?query" of each request.
QStringList Requests(const TVaultPeer& peer) {
  QStringList result;
  for (const QJsonObject& entry : peer.Log()) {
    const QString query = Text(entry, "query");
    // The question mark is added only when there is a query. A request without one compares as
    // plain "OPTIONS /" or "POST /path", with nothing trailing.
    result << Text(entry, "method") + QLatin1Char(' ') + Text(entry, "path") +
                  (query.isEmpty() ? QString() : QLatin1Char('?') + query);
  }
  return result;
}

// The commands posted, oldest first.
QList<QJsonObject> Commands(const TVaultPeer& peer) {
  QList<QJsonObject> result;
  for (const QJsonObject& entry : peer.Log())
    if (Text(entry, "method") == QLatin1String("POST")) result << entry;
  return result;
}

QStringList Sorted(QStringList names) {
  names.sort();
  return names;
}


// GoogleTest builds a new fixture for each test. FS is a member initializer, so the file system is
// registered before the constructor body runs and the body can already use it.
class VaultiqTest : public ::testing::Test {
 protected:
  VaultiqTest() {
    GetFileSystemManager();  // registers the per-user settings folder
    // A settings file left by an earlier test is removed before Personalize is called. In the
    // other order, stored end points or options could carry over from one test to the next.
    QFile::remove(FS->GetSettingsFileName());
    FS->Personalize();
  }
  // The manager hands out this same file system object, so it can outlive the fixture. Its hosts
  // belong to a peer that the test body has already destroyed by the time this runs.
  ~VaultiqTest() override { FS->RecycleHosts(); }

  template <class I = ICommonFSItem>
  std::shared_ptr<I> Item(const std::shared_ptr<TVaultiqHost>& host, const QString& path) {
    return Supports<I>(FS->GetItemByFullName(host->GetFullName() + path));
  }

  std::shared_ptr<TVaultiqFileSystem> FS = RegisterVaultiqFileSystem();
};

// The peer's tree: docs/a.txt, docs/sub/, top.bin.
void PutTree(const TVaultPeer& peer) {
  // mkpath makes docs as well as docs/sub, so it has to come before the file is written into docs.
  // The later checks count on these sizes: 13 bytes for a.txt and 3000 for top.bin.
  QDir().mkpath(peer.DataFile(QStringLiteral("docs/sub")));
  WriteFileBytes(peer.DataFile(QStringLiteral("docs/a.txt")), "alpha content");
  WriteFileBytes(peer.DataFile(QStringLiteral("top.bin")), QByteArray(3000, 'x'));
}

TEST_F(VaultiqTest, TheFileSystemIsRegisteredUnderItsSchemeAndNames) {
  // The scheme is matched without regard to case, but it must match as a whole: "vault" is only
  // the beginning of "vaultora" and is refused.
  EXPECT_TRUE(FS->IsMyPrefix(QStringLiteral("VaultOra://host:1/x")));
  EXPECT_FALSE(FS->IsMyPrefix(QStringLiteral("vault://host:1/x")));
  EXPECT_EQ(FS->GetShortName(), QStringLiteral("Vaultora"));
  EXPECT_EQ(FS->GetShortTitle(), QStringLiteral("Vaultora Folders"));
  EXPECT_EQ(FS->GetDescription(), QStringLiteral("Folders, accessible by Vaultora protocol"));
  EXPECT_EQ(GetFileSystemManager()->GetItemByFullName(QStringLiteral("vaultora://")), FS);
  // The file system root stands above the hosts and has no path on any server, so asking for one
  // raises instead of giving an empty string.
  EXPECT_THROW(FS->GetHostPath(), ENotSupported);
}

TEST_F(VaultiqTest, ListsReadsPropertiesAndContentWithTheProtocolsRequests) {
  TVaultPeer::Options options;
  options.RootFolder = QStringLiteral("/vaultora");
  TVaultPeer peer(options);
  PutTree(peer);
  const auto host = AddVaultiqHost(peer);
  EXPECT_EQ(host->GetFullName(), QStringLiteral("vaultora://127.0.0.1:%1").arg(peer.Port()));

  // "static" is not made by PutTree; the peer's root listing contains it anyway, which is why root
  // listings in these tests have three names.
  EXPECT_EQ(ListNames(*host), (QStringList{QStringLiteral("docs"), QStringLiteral("static"), QStringLiteral("top.bin")}));
  const auto file = Item<ICommonFileFSItem>(host, QStringLiteral("/docs/a.txt"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetSize(), 13);
  EXPECT_EQ(Supports<ICommonFSElement>(file)->GetFlags(), 0x20u);
  // Turns Unix seconds into a day count in which 1970-01-01 is day 25569 and the fraction is the
  // time of day. For example, 43200 seconds after the Unix epoch gives 25569.5. The comparison
  // below allows half a second, as the protocol's time carries whole seconds.
  const DateTime mtime = QFileInfo(peer.DataFile(QStringLiteral("docs/a.txt"))).lastModified().toSecsSinceEpoch() / 86400.0 + 25569.0;
  EXPECT_NEAR(Supports<ICommonFSElement>(file)->GetUpdateDateTimeGMT(), mtime, 1.0 / 86400 / 2);
  EXPECT_TRUE(Supports<ICommonFolderFSItem>(Item(host, QStringLiteral("/docs/sub"))));
  EXPECT_EQ(Supports<IVaultiqItem>(file)->GetHostPath(), QStringLiteral("/docs/a.txt"));
  EXPECT_EQ(ReadToEnd(*file->OpenStream(false), 5), QByteArray("alpha content"));

  const QStringList requests = Requests(peer);
  // The fixed indexes below need these entries, so the test stops here when requests are missing
  // instead of reading past the list.
  ASSERT_GE(requests.size(), 3);
  EXPECT_EQ(requests[0], QStringLiteral("GET /vaultiq/?Version=true"));
  EXPECT_EQ(requests[1], QStringLiteral("GET /vaultora/?List=true"));
  EXPECT_TRUE(requests.contains(QStringLiteral("GET /vaultora/docs/a.txt?Properties=true")));
  // Content asks for ranges, read in the caller's piece size and cut at the end.
  EXPECT_EQ(requests.filter(QStringLiteral("?Body=true")).size(), 3);
  for (const QJsonObject& entry : peer.Log()) {
    // The version request is what brings the cookie, so it goes out without one and is left out of
    // these checks.
    if (Text(entry, "path") == QLatin1String("/vaultiq/")) continue;
    // The version reply's cookie goes with every later request.
    EXPECT_TRUE(Header(entry, "cookie").startsWith(QStringLiteral("VaultSession="))) << Text(entry, "path").toStdString();
    EXPECT_EQ(Header(entry, "vaultora-contentcompression"), QStringLiteral("GZip"));
    EXPECT_EQ(Header(entry, "connection"), QStringLiteral("Keep-Alive"));
    if (Text(entry, "query") == QLatin1String("Body=true")) {
      EXPECT_TRUE(Header(entry, "range").startsWith(QStringLiteral("bytes=")));
    } else {
      EXPECT_TRUE(Header(entry, "range").isEmpty());
    }
  }
  // One version check serves the next half hour.
  EXPECT_EQ(requests.filter(QStringLiteral("/vaultiq/")).size(), 1);
}

// The lowest accepted version is 1.0.0, compared part by part. "1.0" equals it as far as it goes
// but lacks the third part and counts as lower, while "2" and "1.1" are already higher at their
// first or second part and need no more parts.
TEST_F(VaultiqTest, TheVersionMustBeOneDotZeroDotSomethingOrMore) {
  const struct {
    const char* version;
    bool accepted;
  } cases[] = {{"1.0", false}, {"0.9.9", false}, {"1.0.0", true}, {"2", true}, {"1.1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    TVaultPeer::Options options;
    options.Version = QString::fromLatin1(c.version);
    TVaultPeer peer(options);
    const auto host = AddVaultiqHost(peer);
    if (c.accepted) {
      EXPECT_NO_THROW(host->EnsureConnected());
    } else {
      try {
        host->EnsureConnected();
        // ADD_FAILURE records the failure and lets the loop go on to the remaining versions; FAIL
        // would leave the test at the first one.
        ADD_FAILURE() << "accepted";
      } catch (const ECheckError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unsupported protocol at %1").arg(peer.BaseUrl()));
      }
    }
  }
}

TEST_F(VaultiqTest, WithoutAVersionNodeTheOldQueryIsTriedOnce) {
  TVaultPeer peer;
  const auto host = AddVaultiqHost(peer);
  peer.SetFaults({QStringLiteral("old-version-only")});
  host->EnsureConnected();
  // The order matters: the current form of the query goes first, and the one without "=true"
  // follows only after the first brought no version.
  EXPECT_EQ(Requests(peer), (QStringList{QStringLiteral("GET /vaultiq/?Version=true"), QStringLiteral("GET /vaultiq/?Version")}));

  TVaultPeer silent;
  silent.SetFaults({QStringLiteral("no-version")});
  const auto other = AddVaultiqHost(silent);
  try {
    other->EnsureConnected();
    FAIL() << "accepted";
  } catch (const ECheckError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("No version info for %1").arg(silent.BaseUrl()));
  }
  // Both forms of the query were tried, once each. The listing below repeats the pair, which makes
  // four; a remembered failure would leave the count at two.
  EXPECT_EQ(Requests(silent).size(), 2);
  // A failed check is not kept: the next request checks again, and a listing raises it.
  EXPECT_THROW(ListNames(*other), ECheckError);
  EXPECT_EQ(Requests(silent).size(), 4);
}

TEST_F(VaultiqTest, TheVersionIsCheckedAgainAfterHalfAnHour) {
  // The counter is shared with the lambda, so the file system can go on reading it for as long as
  // it keeps the timings. Ticks are milliseconds, and the test moves them by hand instead of
  // waiting.
  auto ticks = std::make_shared<std::atomic<uint32_t>>(1000);
  TRemoteTimings timings;
  timings.Ticks = [ticks] { return ticks->load(); };
  // This is a separate file system with its own clock, not the registered FS, so AddVaultiqHost is
  // not used here and the host gets its address from stored settings further down.
  const auto fileSystem = TVaultiqFileSystem::Create(timings);
  TVaultPeer peer;
  const auto host = std::static_pointer_cast<TVaultiqHost>(fileSystem->CreateHost());
  const auto store = FS->GetOptions();
  // The settings are read from a store, as start-up reads them.
  store->SetValue(QStringLiteral("EndPoint/Probe/Host"), QStringLiteral("127.0.0.1"));
  store->SetValue(QStringLiteral("EndPoint/Probe/Port"), qlonglong(peer.Port()));
  // The name given here is the middle part of the keys written above: "Probe" selects
  // EndPoint/Probe/Host and EndPoint/Probe/Port.
  host->LoadFromOptions(store, QStringLiteral("Probe"));
  host->EnsureConnected();
  *ticks += 1799 * 1000;
  host->EnsureConnected();
  // 1799 seconds after the first check its result still holds, so no request is added. The next
  // step of 2 seconds makes it 1801, past the 1800 of half an hour, and the version is asked for
  // again.
  EXPECT_EQ(Requests(peer).size(), 1);
  *ticks += 2000;
  host->EnsureConnected();
  EXPECT_EQ(Requests(peer).size(), 2);
}

// The expected key is "{ABC-def-1}". Braces and letter case do not count, so "abc-DEF-1" matches
// it. Over plain HTTP even a matching key is refused, because nothing proves which server sent it.
TEST_F(VaultiqTest, AKnownServerKeyMustMatchOverAVerifiedChannel) {
  // The test authority is trusted until this object goes out of scope at the end of the test. The
  // certificate chain therefore passes in the TLS cases, and only the key decides them.
  TTrustedAuthorities trust(TTestCertificates::Get().CAFile);
  const struct {
    const char* name;
    bool tls;
    const char* serverKey;
    const char* error;  // null: accepted
  } cases[] = {
      {"same key, other case, without braces", true, "abc-DEF-1", nullptr},
      {"another key", true, "other", "Bad server key: other instead of {ABC-def-1}"},
      {"no key", true, "", "Server key \"{ABC-def-1}\" not found"},
      {"plain HTTP", false, "abc-def-1", "The server key of %1 can be checked over HTTPS only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TVaultPeer::Options options;
    options.Tls = c.tls;
    options.ServerKey = QString::fromLatin1(c.serverKey);
    TVaultPeer peer(options);
    TVaultiqHostOptions hostOptions;
    hostOptions.Tls = c.tls;
    hostOptions.KnownServerKey = QStringLiteral("{ABC-def-1}");
    const auto host = AddVaultiqHost(peer, hostOptions);
    try {
      host->EnsureConnected();
      EXPECT_EQ(c.error, nullptr);
    } catch (const Exception& e) {
      // An exception in a case that should pass ends the test here and shows its text, as there is
      // no expected message to compare it with.
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_EQ(e.Message(), QString::fromLatin1(c.error).arg(peer.BaseUrl()));
    }
  }
}

TEST_F(VaultiqTest, HttpsChecksTheCertificateOrItsPinAndSendsBasicCredentials) {
  const TTestCertificates& certificates = TTestCertificates::Get();
  TTrustedAuthorities trust(certificates.CAFile);
  TVaultPeer::Options options;
  options.Tls = true;
  options.User = QStringLiteral("ann");
  options.Password = QStringLiteral("pw");
  {
    TVaultPeer peer(options);
    PutTree(peer);
    TVaultiqHostOptions hostOptions;
    hostOptions.Tls = true;
    hostOptions.User = QStringLiteral("ann");
    hostOptions.Password = QStringLiteral("pw");
    const auto host = AddVaultiqHost(peer, hostOptions);
    EXPECT_EQ(ListNames(*host).size(), 3);
    // A client is tried with OPTIONS first; credentials go with the first request.
    EXPECT_EQ(Requests(peer).first(), QStringLiteral("OPTIONS /"));
    for (const QJsonObject& entry : peer.Log()) {
      EXPECT_FALSE(Header(entry, "authorization").isEmpty());
      // A 401 in the log would mean that a request had gone out without credentials and was
      // repeated with them. None is expected, since the credentials accompany even the first
      // request.
      EXPECT_NE(entry[QStringLiteral("status")].toInt(), 401);
    }
  }
  options.StrangerCertificate = true;
  for (const bool pinned : {false, true}) {
    SCOPED_TRACE(pinned ? "pinned" : "chain");
    TVaultPeer stranger(options);
    TVaultiqHostOptions hostOptions;
    hostOptions.Tls = true;
    hostOptions.User = QStringLiteral("ann");
    hostOptions.Password = QStringLiteral("pw");
    // The peer's certificate does not lead to the trusted authority, so the chain check refuses
    // it. Giving its fingerprint accepts exactly this certificate in spite of the chain.
    if (pinned) hostOptions.PinnedCertificate = certificates.StrangerFingerprint;
    const auto host = AddVaultiqHost(stranger, hostOptions);
    if (pinned) {
      EXPECT_NO_THROW(host->EnsureConnected());
    } else {
      EXPECT_THROW(host->EnsureConnected(), ETlsError);
      // The connection fails during the TLS handshake, before any HTTP request is sent. The empty
      // log shows that the credentials did not reach the peer either.
      EXPECT_TRUE(stranger.Log().isEmpty());
    }
  }
}

TEST_F(VaultiqTest, PlainHttpNeverSendsTheUsersPassword) {
  TVaultPeer::Options options;
  options.User = QStringLiteral("ann");
  options.Password = QStringLiteral("pw");
  TVaultPeer peer(options);
  TVaultiqHostOptions hostOptions;
  hostOptions.User = QStringLiteral("ann");
  hostOptions.Password = QStringLiteral("pw");
  const auto host = AddVaultiqHost(peer, hostOptions);
  // The peer demands a user, and the client has the matching name and password but holds them back
  // without TLS. The visible result is the server's 401, which callers see as EACCES.
  try {
    host->EnsureConnected();
    FAIL() << "accepted";
  } catch (const EVaultiqRequestError& e) {
    EXPECT_EQ(e.Status(), 401);
    EXPECT_EQ(e.ErrorCode(), EACCES);
  }
  for (const QJsonObject& entry : peer.Log()) EXPECT_TRUE(Header(entry, "authorization").isEmpty());
}

TEST_F(VaultiqTest, AFailedListingRaisesAndOnlyAnUnknownFolderListsNothing) {
  TVaultPeer peer;
  PutTree(peer);
  const auto host = AddVaultiqHost(peer);
  // The folder is looked up while the peer still answers normally. The faults set in the loop then
  // hit the listing itself and not the search for the folder.
  const auto docs = Item<ICommonContainerFSItem>(host, QStringLiteral("/docs"));
  ASSERT_TRUE(docs);
  for (const QString& fault : {QStringLiteral("list-status=500"), QStringLiteral("list-status=403"), QStringLiteral("list-garbage")}) {
    SCOPED_TRACE(fault.toStdString());
    peer.SetFaults({fault});
    TUTF8NamedInterfaceList items;
    // A listing that fails must raise and leave the list empty. If it returned quietly, the caller
    // would take the folder for an empty one.
    EXPECT_ANY_THROW(docs->EnumerateItems(QString(), QString(), false, items, nullptr, false));
    EXPECT_EQ(items.Count(), 0);
  }
  peer.SetFaults({});
  // The same folder object lists correctly once the fault is gone, so a failed listing is not
  // remembered.
  EXPECT_EQ(ListNames(*docs), (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub")}));

  // A folder the server does not know.
  TUTF8NamedInterfaceList items;
  // The one failure that counts as an empty listing is a 404, since a folder that does not exist
  // has no entries. The check of the logged status below makes sure the emptiness came from that
  // reply.
  host->ListFolder(QStringLiteral("/gone"), QStringLiteral("*.*"), docs, items);
  EXPECT_EQ(items.Count(), 0);
  EXPECT_EQ(peer.Log().back()[QStringLiteral("status")].toInt(), 404);
}

TEST_F(VaultiqTest, ElementsOfOtherClassesAndUnsafeNamesAreLeftOut) {
  TVaultPeer peer;
  PutTree(peer);
  peer.SetFaults({QStringLiteral("unknown-class"), QStringLiteral("hostile-names")});
  const auto host = AddVaultiqHost(peer);
  // The result is the same as for an undisturbed peer. The extra elements are skipped one at a
  // time and do not make the whole listing fail.
  EXPECT_EQ(ListNames(*host), (QStringList{QStringLiteral("docs"), QStringLiteral("static"), QStringLiteral("top.bin")}));
}

TEST_F(VaultiqTest, CompressedContentIsInflatedUpToItsLimit) {
  TVaultPeer peer;
  PutTree(peer);
  const auto host = AddVaultiqHost(peer);
  const auto file = Item<ICommonFileFSItem>(host, QStringLiteral("/top.bin"));
  ASSERT_TRUE(file);
  // The server's name for the compression is compared without regard to case, so all three
  // spellings must give the same 3000 bytes.
  for (const QString& value : {QStringLiteral("GZip"), QStringLiteral("gzip"), QStringLiteral("GZIP")}) {
    peer.SetFaults({QStringLiteral("compress=") + value});
    EXPECT_EQ(ReadToEnd(*file->OpenStream(false), 1000), QByteArray(3000, 'x'));
  }
  // The content of this reply inflates beyond the allowed block size. The read has to raise at the
  // limit and must not return the part inflated so far as if it were the whole.
  peer.SetFaults({QStringLiteral("bomb")});
  try {
    ReadToEnd(*file->OpenStream(false), 1000);
    FAIL() << "inflated";
  } catch (const ECheckError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Maximum compressed block size reached"));
  }
  // A compression the client does not know is the server's fault, not the program's.
  peer.SetFaults({QStringLiteral("compress=Deflate")});
  try {
    ReadToEnd(*file->OpenStream(false), 1000);
    FAIL() << "read";
  } catch (const EVaultiqError& e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Unknown content compression Deflate from ") + peer.BaseUrl()))
        << e.Message().toStdString();
  }
}

TEST_F(VaultiqTest, AServerThatIgnoresRangesGivesTheBytesOfThePosition) {
  TVaultPeer peer;
  QByteArray content;
  // The letters repeat every 26 bytes, so a block taken from the wrong place shows. The second
  // block starts at 300, and 300 % 26 is 14, so it must begin with "o". A client that took the
  // start of the full reply for it would deliver "a".
  for (int i = 0; i < 2000; ++i) content += char('a' + i % 26);
  WriteFileBytes(peer.DataFile(QStringLiteral("r.txt")), content);
  peer.SetFaults({QStringLiteral("ignore-range")});
  const auto host = AddVaultiqHost(peer);
  EXPECT_EQ(ReadToEnd(*Item<ICommonFileFSItem>(host, QStringLiteral("/r.txt"))->OpenStream(false), 300), content);
}

TEST_F(VaultiqTest, CommandsCarryTheirFieldsAndChangeTheServer) {
  TVaultPeer peer;
  PutTree(peer);
  const auto host = AddVaultiqHost(peer);
  // The listed folder, whose listing the changes below keep up to date.
  const auto docs = Supports<ICommonFolderFSItem>(host->GetChildByShortName(QStringLiteral("docs")));
  ASSERT_TRUE(docs);

  ASSERT_TRUE(docs->CreateFolder(QStringLiteral("new")));
  EXPECT_TRUE(QFileInfo(peer.DataFile(QStringLiteral("docs/new"))).isDir());

  // The folder command above is dropped from the log, so that the indexes below count only the
  // commands of the file.
  peer.ClearLog();
  // In base64 the 200 bytes become 268 characters. That is more than three lines of 76 can hold,
  // so the check of the line length further down really sees wrapped data.
  const QByteArray block(200, 'b');
  {
    const IStreamPtr stream = docs->CreateFile(QStringLiteral("f.bin"));
    WriteBytes(*stream, "head");
    WriteBytes(*stream, block);
  }
  EXPECT_EQ(ReadFileBytes(peer.DataFile(QStringLiteral("docs/f.bin"))), "head" + block);
  // The folder's listing knows the written size once the stream is closed.
  EXPECT_EQ(Supports<ICommonFileFSItem>(docs->GetChildByShortName(QStringLiteral("f.bin")))->GetSize(), 204);
  QList<QJsonObject> commands = Commands(peer);
  // The three commands are the empty upload that creates the file, "head" at position 0 and the
  // block of 200 at position 4, right behind those four bytes.
  ASSERT_EQ(commands.size(), 3);
  // The file is made empty first; each block is one multipart upload at its position.
  EXPECT_EQ(Field(commands[0], "Command"), QStringLiteral("UploadFile"));
  EXPECT_EQ(Field(commands[0], "BlockPos"), QStringLiteral("0"));
  EXPECT_EQ(Field(commands[0], "BlockSize"), QStringLiteral("0"));
  EXPECT_EQ(Field(commands[0], "Rewrite"), QStringLiteral("Always"));
  EXPECT_TRUE(Header(commands[0], "content-type").startsWith(QStringLiteral("application/x-www-form-urlencoded")));
  EXPECT_EQ(Field(commands[2], "BlockPos"), QStringLiteral("4"));
  EXPECT_EQ(Field(commands[2], "BlockSize"), QStringLiteral("200"));
  // Rewrite belongs to the upload that creates the file. A later block carries no such field,
  // because it adds to the file and must not start it again.
  EXPECT_FALSE(commands[2][QStringLiteral("fields")].toObject().contains(QStringLiteral("Rewrite")));
  const QJsonArray parts = QJsonDocument::fromJson(Field(commands[2], "_parts").toUtf8()).array();
  // The attached block is the last of the four parts, after the plain text fields, which is why it
  // is read at index 3.
  ASSERT_EQ(parts.size(), 4);
  EXPECT_EQ(parts[0].toObject()[QStringLiteral("content-type")].toString(), QStringLiteral("text/plain; charset=UTF-8"));
  const QJsonObject attached = parts[3].toObject();
  EXPECT_EQ(attached[QStringLiteral("content-disposition")].toString(),
            QStringLiteral("form-data; name=\"AttachedBlock\"; filename=\"AttachedBlock\""));
  EXPECT_EQ(attached[QStringLiteral("content-type")].toString(), QStringLiteral("application/octet-stream"));
  EXPECT_EQ(attached[QStringLiteral("content-transfer-encoding")].toString(), QStringLiteral("base64"));
  // MIME limits a line of base64 to 76 characters. The empty pieces that a closing line break
  // leaves behind are skipped.
  for (const QString& line : Field(commands[2], "_raw_block").split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
    EXPECT_LE(line.size(), 76);

  const auto file = Item<ICommonFileFSItem>(host, QStringLiteral("/docs/f.bin"));
  ASSERT_TRUE(file);
  auto element = Supports<ICommonFSElement>(file);
  peer.ClearLog();
  // The first argument holds the flags to set, the second those to clear, and 0 means success. A
  // file with 0x20 ends up with 0x1 alone. The masks travel as decimal numbers, so 0x20 is sent as
  // 32.
  EXPECT_EQ(element->ModifyFlags(0x1, 0x20), 0);
  EXPECT_EQ(element->GetFlags(), 0x1u);
  EXPECT_EQ(Field(Commands(peer)[0], "FlagsToSet"), QStringLiteral("1"));
  EXPECT_EQ(Field(Commands(peer)[0], "FlagsToClear"), QStringLiteral("32"));

  peer.ClearLog();
  const DateTime time = 45000.5;  // 2023-03-15 12:00:00
  EXPECT_TRUE(docs->SetChildUpdateDateTimeGMT(QStringLiteral("f.bin"), time));
  EXPECT_EQ(Field(Commands(peer)[0], "UpdateDate"), QStringLiteral("2023.03.15 12:00:00 GMT+0"));
  // The item is looked up again by name, so this checks what the file system now reports and not a
  // value kept in the test. The tolerance of 1e-6 days is a little under a tenth of a second.
  EXPECT_NEAR(Supports<ICommonFSElement>(Item(host, QStringLiteral("/docs/f.bin")))->GetUpdateDateTimeGMT(), time, 1e-6);

  EXPECT_TRUE(element->Rename(QStringLiteral("g.bin")));
  // The object that was renamed carries the new name itself; a caller that holds it need not look
  // it up again.
  EXPECT_EQ(element->GetShortName(), QStringLiteral("g.bin"));
  EXPECT_TRUE(QFile::exists(peer.DataFile(QStringLiteral("docs/g.bin"))));
  // The names are sorted first because the order in which a changed listing gives its entries is
  // not what is tested here.
  EXPECT_EQ(Sorted(ListNames(*docs)), (QStringList{QStringLiteral("a.txt"), QStringLiteral("g.bin"), QStringLiteral("new"), QStringLiteral("sub")}));
  EXPECT_TRUE(Supports<ICommonFSElement>(Item(host, QStringLiteral("/docs/g.bin")))->Delete());
  EXPECT_TRUE(Supports<ICommonFSElement>(Item(host, QStringLiteral("/docs/new")))->Delete());
  EXPECT_EQ(Sorted(ListNames(*docs)), (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub")}));
  // A refused command is a failure, not an exception.
  EXPECT_FALSE(Supports<ICommonFSElement>(Item(host, QStringLiteral("/docs/sub")))->Rename(QStringLiteral("a.txt")));
  EXPECT_TRUE(QFileInfo(peer.DataFile(QStringLiteral("docs/sub"))).isDir());
}

TEST_F(VaultiqTest, NamesWithQueryCharactersStayNames) {
  TVaultPeer peer;
  const auto host = AddVaultiqHost(peer);
  const auto root = Item<ICommonFolderFSItem>(host, QString());
  ASSERT_FALSE(root);  // the host is a container, not a folder
  QDir().mkpath(peer.DataFile(QStringLiteral("d")));
  const auto folder = Item<ICommonFolderFSItem>(host, QStringLiteral("/d"));
  ASSERT_TRUE(folder);
  // Left unescaped, "?" would begin the query, "#" a fragment and "%" an escape, and "ü" is not
  // ASCII. "x?Body=true" would then address a file "x" and ask for its content. Each name is
  // checked on the peer's disk and again by reading it back.
  for (const QString& name : {QStringLiteral("x?Body=true"), QStringLiteral("50% #1"), QStringLiteral("\u00fc.txt")}) {
    SCOPED_TRACE(name.toStdString());
    // The stream is a temporary and is released at the end of this statement, so the file is
    // complete before the next line reads it.
    WriteBytes(*folder->CreateFile(name), "named");
    EXPECT_EQ(ReadFileBytes(peer.DataFile(QStringLiteral("d/") + name)), "named");
    const auto file = Item<ICommonFileFSItem>(host, QStringLiteral("/d/") + name);
    ASSERT_TRUE(file);
    EXPECT_EQ(ReadToEnd(*file->OpenStream(false)), "named");
  }
}

TEST_F(VaultiqTest, StreamsCheckTheirModeSeekAndSize) {
  TVaultPeer peer;
  PutTree(peer);
  const auto host = AddVaultiqHost(peer);
  const auto file = Item<ICommonFileFSItem>(host, QStringLiteral("/docs/a.txt"));
  ASSERT_TRUE(file);
  const IStreamPtr reader = file->OpenStream(false);
  uint32_t written = 0;
  try {
    reader->Write("x", 1, &written);
    FAIL() << "written";
  } catch (const ECheckError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("File in read mode"));
  }
  EXPECT_THROW(reader->Seek(-1, STREAM_SEEK_SET, nullptr), ECheckError);
  uint64_t position = 0;
  // The file has 13 bytes, so three before the end is position 10, and what remains to be read is
  // "ent".
  EXPECT_EQ(reader->Seek(-3, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 10u);
  EXPECT_EQ(ReadToEnd(*reader), QByteArray("ent"));

  // Opening an existing file for writing does not empty it: SetSize(5) below leaves "alpha", the
  // first five bytes of the old content.
  const IStreamPtr writer = file->OpenStream(true);
  char buffer[4];
  uint32_t read = 0;
  try {
    writer->Read(buffer, sizeof buffer, &read);
    FAIL() << "read";
  } catch (const ECheckError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("File in write mode"));
  }
  // After SetSize the size is the one the server set.
  EXPECT_EQ(writer->SetSize(5), S_OK);
  EXPECT_EQ(writer->Seek(0, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 5u);
  EXPECT_EQ(ReadFileBytes(peer.DataFile(QStringLiteral("docs/a.txt"))), "alpha");
}

TEST_F(VaultiqTest, APartialUploadWritesFewerBytes) {
  TVaultPeer peer;
  PutTree(peer);
  const auto host = AddVaultiqHost(peer);
  const auto docs = Item<ICommonFolderFSItem>(host, QStringLiteral("/docs"));
  const IStreamPtr stream = docs->CreateFile(QStringLiteral("p.bin"));
  // The fault is set after CreateFile, so the upload that creates the file passes normally and
  // only the data block is cut short.
  peer.SetFaults({QStringLiteral("partial-upload")});
  uint32_t written = 0;
  // A short write is no error for the stream: it returns S_OK and reports 4 of 8 bytes. Callers
  // have to compare the count, as CopyStreamData does below by raising.
  EXPECT_EQ(stream->Write("12345678", 8, &written), S_OK);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(ReadFileBytes(peer.DataFile(QStringLiteral("docs/p.bin"))), "1234");
  // A copy of whole buffers sees the shortfall.
  const auto source = std::make_shared<TMemoryIStream>(QByteArray(100, 'q'));
  EXPECT_ANY_THROW(CopyStreamData(source, stream, {}, 100));
  // A block start other than the one sent is the server's fault, not the program's.
  peer.SetFaults({QStringLiteral("block-start=7")});
  // CreateFile stands outside the try block: the upload that creates the empty file has to pass
  // under this fault. The data block sent at 0 is the one that must raise, because the reply says
  // it was put at 7.
  const IStreamPtr other = docs->CreateFile(QStringLiteral("q.bin"));
  try {
    other->Write("12345678", 8, &written);
    FAIL() << "written";
  } catch (const EVaultiqError& e) {
    EXPECT_TRUE(e.Message().endsWith(QStringLiteral("the server answered the block start 7"))) << e.Message().toStdString();
  }
}

TEST_F(VaultiqTest, MasksFilterFilesAndContainersOnlyWhenAsked) {
  TVaultPeer peer;
  QDir().mkpath(peer.DataFile(QStringLiteral("m/folder")));
  WriteFileBytes(peer.DataFile(QStringLiteral("m/a.txt")), "a");
  WriteFileBytes(peer.DataFile(QStringLiteral("m/b.doc")), "b");
  WriteFileBytes(peer.DataFile(QStringLiteral("m/README")), "r");
  const auto host = AddVaultiqHost(peer);
  const auto folder = Item<ICommonContainerFSItem>(host, QStringLiteral("/m"));
  ASSERT_TRUE(folder);
  TProgressRecorder progress;
  // Folders pass a mask for files unless the last filter argument is true, so "folder" is listed
  // along with a.txt here and is missing from the last listing of this test.
  EXPECT_EQ(ListNames(*folder, QStringLiteral("*.txt"), QString(), false, &progress),
            (QStringList{QStringLiteral("a.txt"), QStringLiteral("folder")}));
  // Progress is told all four entries, including b.doc and README, which the mask then leaves out.
  EXPECT_EQ(progress.Names.size(), 4);
  // "*.*" stands for every name, even one without a dot such as README.
  EXPECT_EQ(ListNames(*folder, QStringLiteral("*.*")).size(), 4);
  EXPECT_EQ(ListNames(*folder, QStringLiteral("*.txt"), QString(), true), QStringList{QStringLiteral("a.txt")});
}

}  // namespace

TEST_F(VaultiqTest, AForgottenSessionIsRenewedOnceAndTheRequestRepeated) {
  TVaultPeer peer;
  PutTree(peer);
  const auto host = AddVaultiqHost(peer);
  ASSERT_EQ(ListNames(*host).size(), 3);
  // The server forgets the session: every earlier cookie is refused.
  peer.SetFaults({QStringLiteral("session=1")});
  peer.ClearLog();
  const auto file = Item<ICommonFileFSItem>(host, QStringLiteral("/docs/a.txt"));
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadToEnd(*file->OpenStream(false), 5), QByteArray("alpha content"));
  int refused = 0;
  for (const QJsonObject& entry : peer.Log()) refused += entry[QStringLiteral("status")].toInt() == 403;
  // Only the first request with the old cookie is refused. It leads to one new version check, is
  // repeated with the new cookie, and the requests after it use that cookie at once.
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(Requests(peer).filter(QStringLiteral("/vaultiq/")).size(), 1);

  // A session refused again after its renewal fails the request.
  peer.SetFaults({QStringLiteral("status=403")});
  peer.ClearLog();
  EXPECT_THROW(host->PostCommand(QStringLiteral("/top.bin"), {{QStringLiteral("Command"), QStringLiteral("DeleteFile")}}),
               EVaultiqRequestError);
  const QString post = QStringLiteral("POST ") + host->RootFolder() + QStringLiteral("/top.bin");
  // The command is sent, refused, and sent once more after the session is renewed. The second
  // refusal is final, so a server that keeps answering 403 cannot cause an endless loop.
  EXPECT_EQ(Requests(peer), (QStringList{post, QStringLiteral("GET /vaultiq/?Version=true"), post}));
  EXPECT_TRUE(QFile::exists(peer.DataFile(QStringLiteral("top.bin"))));
}

TEST_F(VaultiqTest, OnlyFailuresThatMayPassAreTriedAgainAndOnTheSameConnection) {
  TVaultPeer peer;
  PutTree(peer);
  const auto host = AddVaultiqHost(peer);
  // Connecting beforehand keeps the version request out of the counts and leaves a kept connection
  // open, which the cases with dropped connections depend on.
  host->EnsureConnected();
  const struct {
    const char* fault;
    int requests;
    int status;  // of the failure; -1: the command passes
    const char* cause;
  } cases[] = {
      {"status=500", 2, 500, "HTTP/1.1 500 Internal Server Error"},
      {"status=404", 1, 404, "HTTP/1.1 404 Not Found"},
      {"status=400", 1, 400, "HTTP/1.1 400 Bad Request"},
      {"status=503", 3, 503, "HTTP/1.1 503 Service Unavailable"},
      // libcurl itself sends once more when a kept connection turns out dead.
      {"drop=2", 3, -1, ""},
      {"drop=9", 4, 0, "HTTP request to"},
  };
  const QString url = peer.BaseUrl() + host->RootFolder() + QStringLiteral("/docs/a.txt");
  const THttpFields command{{QStringLiteral("Command"), QStringLiteral("SetFlags")},
                            {QStringLiteral("FlagsToSet"), QStringLiteral("1")},
                            {QStringLiteral("FlagsToClear"), QStringLiteral("0")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    peer.SetFaults({QString::fromLatin1(c.fault)});
    peer.ClearLog();
    try {
      host->PostCommand(QStringLiteral("/docs/a.txt"), command);
      EXPECT_EQ(c.status, -1);
    } catch (const EVaultiqRequestError& e) {
      EXPECT_EQ(e.Status(), c.status);
      EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Command SetFlags failed: "))) << e.Message().toStdString();
      EXPECT_TRUE(e.Message().contains(QString::fromLatin1(c.cause))) << e.Message().toStdString();
      EXPECT_TRUE(e.Message().contains(url)) << e.Message().toStdString();
      // Only a 404 is reported as a missing file. The other failures here, including a connection
      // that brought no reply and has status 0, become EREMOTEIO.
      EXPECT_EQ(e.ErrorCode(), c.status == 404 ? ENOENT : EREMOTEIO);
    }
    const QList<QJsonObject> log = peer.Log();
    EXPECT_EQ(log.size(), c.requests);
    // A reply leaves the connection standing: the repeats go over it.
    if (c.status > 0) {
      // The port logged with each request tells connections apart, so equal ports mean the repeats
      // reused the first one. The dropped cases are left out, as each drop ends its connection.
      for (const QJsonObject& entry : log) EXPECT_EQ(entry[QStringLiteral("port")], log.first()[QStringLiteral("port")]);
    }
  }
}

// The names in a folder of the peer's tree, hidden temporaries included.
QStringList PeerNames(const TVaultPeer& peer, const QString& folder) {
  // Temporaries have names that start with a dot. Without QDir::Hidden they would not be listed,
  // and a leftover would go unnoticed.
  return QDir(peer.DataFile(folder)).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST_F(VaultiqTest, AReplacedFileKeepsItsOldContentUntilTheNewOneHasItsName) {
  // A replacement takes up to three renames: the old file aside, the new one into its place and,
  // if that failed, the old one back. With "1" refused the old file never moved; with "2" refused
  // the third rename restores it.
  const struct {
    const char* refused;  // the renames that fail: the file aside, the new one in, the old one back
    bool replaced;
  } cases[] = {{"", true}, {"1", false}, {"2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    TVaultPeer peer;
    PutTree(peer);
    const auto host = AddVaultiqHost(peer);
    const auto docs = Item<ICommonFolderFSItem>(host, QStringLiteral("/docs"));
    ASSERT_TRUE(docs);
    if (*c.refused) peer.SetFaults({QStringLiteral("rename-refused=") + QString::fromLatin1(c.refused)});
    const IStreamPtr stream = docs->CreateReplacement(QStringLiteral("a.txt"), NowGMT(), nullptr);
    EXPECT_EQ(stream->Write("beta", 4, nullptr), S_OK);
    // A replacement that failed but left the old file in place is reported through the return
    // value, without an exception.
    EXPECT_EQ(stream->Commit(STGC_DEFAULT), c.replaced ? S_OK : STG_E_CANTSAVE);
    EXPECT_EQ(ReadFileBytes(peer.DataFile(QStringLiteral("docs/a.txt"))), c.replaced ? "beta" : "alpha content");
    // Whichever rename failed, neither the new content nor the old file set aside may remain under
    // a temporary name.
    EXPECT_EQ(PeerNames(peer, QStringLiteral("docs")), (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub")}));
    EXPECT_EQ(Supports<ICommonFileFSItem>(docs->GetChildByShortName(QStringLiteral("a.txt")))->GetSize(),
              c.replaced ? 4 : 13);
  }
}

// A new file (STGC_ONLYIFCURRENT) keeps off a file that has its name, listed or made since the
// listing; a replacement (STGC_DEFAULT) of a file made since the listing still replaces it.
TEST_F(VaultiqTest, ANewFileNeverTakesTheNameOfAFileThatHasIt) {
  const struct {
    const char* name;
    bool madeAfterListing;
    uint32_t flags;
    bool placed;
  } cases[] = {
      {"a.txt", false, STGC_ONLYIFCURRENT, false},
      {"b.txt", true, STGC_ONLYIFCURRENT, false},
      {"b.txt", true, STGC_DEFAULT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.flags == STGC_DEFAULT ? " default" : " only if free"));
    TVaultPeer peer;
    PutTree(peer);
    const auto host = AddVaultiqHost(peer);
    const auto docs = Item<ICommonFolderFSItem>(host, QStringLiteral("/docs"));
    ASSERT_TRUE(docs);
    // The listing fixes what the client knows: a.txt is in it, while b.txt is made later and is
    // unknown to it. Only a check against the server at commit time can find b.txt.
    ASSERT_EQ(ListNames(*docs).size(), 2);
    const QString name = QString::fromLatin1(c.name);
    const QString path = QStringLiteral("docs/") + name;
    const QByteArray theirs = c.madeAfterListing ? QByteArray("theirs") : QByteArray("alpha content");
    const IStreamPtr stream = docs->CreateReplacement(name, NowGMT(), nullptr);
    // The other file appears between CreateReplacement and Commit, the moment at which an earlier
    // check of the name would already be out of date.
    if (c.madeAfterListing) WriteFileBytes(peer.DataFile(path), theirs);
    EXPECT_EQ(stream->Write("ours", 4, nullptr), S_OK);
    EXPECT_EQ(stream->Commit(c.flags), c.placed ? S_OK : STG_E_CANTSAVE);
    if (!c.placed) {
      // The return value only says that saving failed; the last error tells the caller that the
      // name was taken.
      EXPECT_EQ(GetLastError(), EEXIST);
    }
    EXPECT_EQ(ReadFileBytes(peer.DataFile(path)), c.placed ? QByteArray("ours") : theirs);
    EXPECT_EQ(PeerNames(peer, QStringLiteral("docs")).filter(QRegularExpression(QStringLiteral("^\\."))), QStringList());
  }
}

TEST_F(VaultiqTest, AReplacementThatCanNeitherTakeTheNameNorPutTheOldFileBackNamesBothTemporaries) {
  TVaultPeer peer;
  PutTree(peer);
  const auto host = AddVaultiqHost(peer);
  const auto docs = Item<ICommonFolderFSItem>(host, QStringLiteral("/docs"));
  ASSERT_TRUE(docs);
  // The first rename moves a.txt aside. The second, which brings the new file in, and the third,
  // which would put the old one back, both fail, so nothing has the name a.txt any more.
  peer.SetFaults({QStringLiteral("rename-refused=2,3")});
  const IStreamPtr stream = docs->CreateReplacement(QStringLiteral("a.txt"), NowGMT(), nullptr);
  EXPECT_EQ(stream->Write("beta", 4, nullptr), S_OK);
  try {
    // Here Commit raises instead of returning STG_E_CANTSAVE. A return code could not tell the
    // user where the two files are now.
    stream->Commit(STGC_DEFAULT);
    FAIL() << "committed";
  } catch (const ECustomRemoteException& e) {
    const QStringList names = PeerNames(peer, QStringLiteral("docs"));
    // The three names are docs/sub and the two temporaries; a.txt itself is gone.
    ASSERT_EQ(names.size(), 3) << names.join(QLatin1Char(' ')).toStdString();
    // Both contents stay on the server, and the message says where.
    QStringList contents;
    for (const QString& name : names.filter(QRegularExpression(QStringLiteral("^\\.")))) {
      EXPECT_TRUE(e.Message().contains(docs->GetFullName() + QLatin1Char('/') + name)) << e.Message().toStdString();
      contents << QString::fromUtf8(ReadFileBytes(peer.DataFile(QStringLiteral("docs/") + name)));
    }
    // The contents are sorted because the names of the temporaries do not say which of them comes
    // first.
    EXPECT_EQ(Sorted(contents), (QStringList{QStringLiteral("alpha content"), QStringLiteral("beta")}));
    EXPECT_TRUE(e.Message().startsWith(docs->GetFullName() + QStringLiteral("/a.txt is missing"))) << e.Message().toStdString();
  }
}

TEST_F(VaultiqTest, ANewFileCostsItsCommandsAndOneLookUp) {
  TVaultPeer peer;
  PutTree(peer);
  const auto host = AddVaultiqHost(peer);
  const auto docs = Item<ICommonFolderFSItem>(host, QStringLiteral("/docs"));
  ASSERT_TRUE(docs);
  // As a comparison leaves them: listed.
  ASSERT_EQ(ListNames(*host).size(), 3);
  ASSERT_EQ(ListNames(*docs).size(), 2);
  peer.ClearLog();
  // As the copy of a file writes it: pre-sized, written, committed.
  const IStreamPtr stream = docs->CreateReplacement(QStringLiteral("new.txt"), NowGMT(), nullptr);
  const auto source = std::make_shared<TMemoryIStream>(QByteArray("fresh content"));
  // The size is kept by the stream and not sent yet. The Seek below already answers 13 from it,
  // without a request.
  EXPECT_EQ(stream->SetSize(13), S_OK);
  uint64_t position = 1;
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 13u);
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  CopyStreamData(source, stream, {}, 13);
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(ReadFileBytes(peer.DataFile(QStringLiteral("docs/new.txt"))), "fresh content");
  // Gives the whole exchange as one list in order: the command name for a POST and the query for
  // any other request. A lookup between two commands would show up in its place.
  const auto asked = [&] {
    QStringList result;
    for (const QJsonObject& entry : peer.Log())
      result << (Text(entry, "method") == QLatin1String("POST") ? Field(entry, "Command") : Text(entry, "query"));
    return result;
  };
  // The writes made the size: it is not sent.
  EXPECT_EQ(asked(), (QStringList{QStringLiteral("UploadFile"), QStringLiteral("UploadFile"), QStringLiteral("SetUpdateDate"),
                                  QStringLiteral("Rename"), QStringLiteral("Properties=true")}));
  // One connection: the stream's writes go over its own client.
  QSet<QString> ports;
  for (const QJsonObject& entry : peer.Log()) ports.insert(entry[QStringLiteral("port")].toVariant().toString());
  EXPECT_EQ(ports.size(), 1);
  EXPECT_EQ(Supports<ICommonFileFSItem>(docs->GetChildByShortName(QStringLiteral("new.txt")))->GetSize(), 13);

  // A file written in place: made, written, looked up once its stream ends.
  peer.ClearLog();
  // The stream ends with this statement. The file is written under its own name, so there is no
  // rename, and no date is set.
  WriteBytes(*docs->CreateFile(QStringLiteral("made.txt")), "made");
  EXPECT_EQ(asked(), (QStringList{QStringLiteral("UploadFile"), QStringLiteral("UploadFile"), QStringLiteral("Properties=true")}));
  EXPECT_EQ(Supports<ICommonFileFSItem>(docs->GetChildByShortName(QStringLiteral("made.txt")))->GetSize(), 4);
}

// The size given to SetSize is a lower limit that the stream settles when it ends. If the writes
// reached it, nothing is sent; if they fell short, one SetSize command fills the rest with zeros.
// Size 8 with "abc" gives three letters and five zero bytes, and size 2 with "abc" stays at three
// bytes.
TEST_F(VaultiqTest, ANewFileGrownBySetSizeHasThatSizeWhateverItsWrites) {
  TVaultPeer peer;
  PutTree(peer);
  const auto host = AddVaultiqHost(peer);
  const auto docs = Item<ICommonFolderFSItem>(host, QStringLiteral("/docs"));
  ASSERT_TRUE(docs);
  const struct {
    uint64_t size;
    QByteArray data;
    bool commit;  // else the stream is only released
    QByteArray expected;
    int sizeRequests;
  } cases[] = {
      {5, "hello", true, "hello", 0},
      {2, "abc", true, "abc", 0},
      {8, "abc", true, QByteArray("abc\0\0\0\0\0", 8), 1},
      {8, "abc", false, QByteArray("abc\0\0\0\0\0", 8), 1},
      {4, "", true, QByteArray(4, '\0'), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.toHex().toStdString() + (c.commit ? " committed" : " released"));
    peer.ClearLog();
    {
      // Each case creates the same file again, and creating empties it. Otherwise the second case
      // would find "abclo", with the end of the earlier "hello" still behind it.
      const IStreamPtr stream = docs->CreateFile(QStringLiteral("g.bin"));
      EXPECT_EQ(stream->SetSize(c.size), S_OK);
      uint64_t position = 0;
      EXPECT_EQ(stream->Seek(0, STREAM_SEEK_END, &position), S_OK);
      // The stream reports the requested size at once, before the server has been told of it.
      EXPECT_EQ(position, c.size);
      EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
      if (!c.data.isEmpty()) WriteBytes(*stream, c.data);
      if (c.commit) {
        EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
      }
    }
    EXPECT_EQ(ReadFileBytes(peer.DataFile(QStringLiteral("docs/g.bin"))), c.expected);
    int sizeRequests = 0;
    // The comparison counts as 1 or 0, so the sum is the number of SetSize commands among those
    // posted for this case.
    for (const QJsonObject& entry : Commands(peer)) sizeRequests += Field(entry, "Command") == QLatin1String("SetSize");
    EXPECT_EQ(sizeRequests, c.sizeRequests);
    EXPECT_EQ(Supports<ICommonFileFSItem>(docs->GetChildByShortName(QStringLiteral("g.bin")))->GetSize(), c.expected.size());
  }
}

TEST_F(VaultiqTest, AProjectsRootFolderIsMadeAtTheTopLevelAndBelow) {
  TVaultPeer peer;
  PutTree(peer);
  const auto host = AddVaultiqHost(peer);
  // Neither folder exists yet. "made" has to be created by the host, which is a container and not
  // a folder, and "deeper" by the folder just made.
  GetFileSystemManager()->ForceFolderByFullName(host->GetFullName() + QStringLiteral("/made/deeper"));
  EXPECT_TRUE(QFileInfo(peer.DataFile(QStringLiteral("made/deeper"))).isDir());
  EXPECT_TRUE(Item<ICommonFolderFSItem>(host, QStringLiteral("/made/deeper")));
  // An existing folder is fine; a file is no folder.
  EXPECT_TRUE(host->CreateFolder(QStringLiteral("docs")));
  // The name is taken by a file, so there is no folder to return and the call reports failure.
  EXPECT_FALSE(host->CreateFolder(QStringLiteral("top.bin")));
}

// A listing never shows temporaries; the one a gone writer of this machine left is removed from
// the server, others are left alone.
TEST_F(VaultiqTest, AListingRemovesOnlyTheStaleTemporariesOfThisMachine) {
  TVaultPeer peer;
  PutTree(peer);
  // The temporaries are put on the peer's disk before the client first lists the folder, so that
  // the listing below is the one that meets them.
  const TLeftTemporaries temporaries = PutLeftTemporaries(peer.DataFile(QStringLiteral("docs")));
  const auto host = AddVaultiqHost(peer);
  const auto docs = Item<ICommonContainerFSItem>(host, QStringLiteral("/docs"));
  ASSERT_TRUE(docs);
  EXPECT_EQ(ListNames(*docs), (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub")}));
  // The listing itself does the cleaning up, so this check has to come after it. The files in Kept
  // must still be there, as their writers may be at work or belong to another machine.
  EXPECT_FALSE(QFile::exists(peer.DataFile(QStringLiteral("docs/") + temporaries.Stale)));
  for (const QString& name : temporaries.Kept)
    EXPECT_TRUE(QFile::exists(peer.DataFile(QStringLiteral("docs/") + name))) << name.toStdString();
}
