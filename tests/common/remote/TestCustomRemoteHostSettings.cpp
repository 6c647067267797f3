// Host settings in the per-user host INI file and the host lists of authentication contexts.

#include "tests/common/remote/RemoteTestSupport.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "common/OptionsTools.h"
#include "platform/UserDataProtection.h"

namespace {

// Answers the credentials it is given and counts the requests.
class TFakeAuthentication final : public TCountedInterfacedObject, public IAuthenticationContextManager {
 public:
  // Hands out whatever Login and Password hold at the moment of the call, so a test can switch to
  // another context by changing the fields of an installed manager.
  void GetCredentials(QString& login, QString& password) override {
    ++Requests;
    login = Login;
    password = Password;
  }
  QString Login, Password;
  int Requests = 0;
};

}  // namespace

class CustomRemoteHostSettings : public TRemoteTest {
 protected:
  // The manager is installed in the file system manager, outside this fixture, so it has to be
  // taken out again here. Otherwise the credentials of one test would still be answered in the
  // next.
  ~CustomRemoteHostSettings() override { GetFileSystemManager()->SetAuthenticationContextManager(nullptr); }

  // The host file's text with every section name made "Folder<n>" in order of appearance and every
  // protected password "<protected>".
  QString FileText() {
    QString text = QString::fromUtf8(ReadFileBytes(FS->GetSettingsFileName()));
    QStringList sections;
    const QRegularExpression section(QStringLiteral("Folder[0-9A-F]{32}"));
    for (auto it = section.globalMatch(text); it.hasNext();) {
      const QString name = it.next().captured();
      // A name shows up in its section heading and again in the "EndPoints" list. Keeping the
      // first sighting alone gives each section one number.
      if (!sections.contains(name)) sections << name;
    }
    // Replaces every occurrence of the name, so headings and list lines stay matched. The short
    // names made here cannot be hit by a later round, which looks for "Folder" with 32 digits.
    for (int i = 0; i < sections.size(); ++i) text.replace(sections[i], QStringLiteral("Folder%1").arg(i + 1));
    // The pattern asks for at least one hex digit, so a "ProtectedPassword=" line with no value
    // stays visible as it is.
    text.replace(QRegularExpression(QStringLiteral("ProtectedPassword=[0-9A-F]+")),
                 QStringLiteral("ProtectedPassword=<protected>"));
    return text;
  }
  // Writes the host file and loads it.
  void UseFile(const QString& text) {
    QDir().mkpath(QFileInfo(FS->GetSettingsFileName()).path());
    WriteFileBytes(FS->GetSettingsFileName(), text.toUtf8());
    FS->Personalize();
  }
  // EXPECT is used because ASSERT cannot return from a function with a result. An empty list
  // therefore gives null, and a list with several hosts gives the first one along with a recorded
  // failure.
  std::shared_ptr<TCustomRemoteHost> OnlyHost() {
    const auto hosts = FS->Hosts();
    EXPECT_EQ(hosts->size(), 1u);
    return hosts->empty() ? nullptr : hosts->front();
  }
  // Returns the installed manager so that the test can change its credentials between calls to
  // Hosts.
  std::shared_ptr<TFakeAuthentication> InstallAuthentication(const QString& login, const QString& password) {
    auto manager = std::make_shared<TFakeAuthentication>();
    manager->Login = login;
    manager->Password = password;
    GetFileSystemManager()->SetAuthenticationContextManager(manager);
    return manager;
  }
};

TEST_F(CustomRemoteHostSettings, SavedHostsGiveTheGoldenText) {
  const auto plain = FS->CreateHost();
  plain->AssignNewSection();
  plain->SetHost(QStringLiteral("ftp.example.org"));
  plain->SetPort(2121);
  plain->SetConnectTimeout(20000);
  plain->SetTitle(QStringLiteral("Backup server"));
  plain->SetUsername(QStringLiteral("alice"));
  // The password holds the INI delimiter "=" and the characters that list keys escape, so the
  // checks below also show that none of them is lost on the way through the file.
  plain->SetPassword(QStringLiteral("s3cret=#@\\"));
  plain->Save();
  const auto contextBased = FS->CreateHost();
  contextBased->AssignNewSection();
  contextBased->SetHost(QStringLiteral("10.0.0.7"));
  contextBased->SetPort(21);
  contextBased->SetTitle(QString());
  contextBased->SetContextBasedAuthentication(true);
  // A context-based host does not write its own user name, so no "Username" line may appear in the
  // second section.
  contextBased->SetUsername(QStringLiteral("ignored"));
  contextBased->Save();

  // The second host never sets a timeout and is stored with 15000, the value of a newly created
  // host. A loaded host whose key is missing gets 30000 instead, as the next test shows, so the
  // two defaults must not be mixed up.
  EXPECT_EQ(FileText(), QStringLiteral("[EndPoint/Folder1]\r\n"
                                       "Host=ftp.example.org\r\n"
                                       "Port=2121\r\n"
                                       "ConnectTimeout=20000\r\n"
                                       "Title=Backup server\r\n"
                                       "Username=alice\r\n"
                                       "ProtectedPassword=<protected>\r\n"
                                       "ContextBasedAuthentication=False\r\n"
                                       "\r\n"
                                       "[EndPoint]\r\n"
                                       "\r\n"
                                       "[EndPoints]\r\n"
                                       "Folder1=Folder1\r\n"
                                       "Folder2=Folder2\r\n"
                                       "\r\n"
                                       "[EndPoint/Folder2]\r\n"
                                       "Host=10.0.0.7\r\n"
                                       "Port=21\r\n"
                                       "ConnectTimeout=15000\r\n"
                                       "ContextBasedAuthentication=True\r\n"
                                       "\r\n"));
  // The saved objects hold what the file gives back.
  EXPECT_EQ(plain->GetShortName(), QStringLiteral("ftp.example.org:2121"));
  EXPECT_EQ(plain->GetPassword(), QStringLiteral("s3cret=#@\\"));
  EXPECT_EQ(contextBased->GetTitle(), QStringLiteral("10.0.0.7:21"));
  // Only the protected form is stored, and it gives the password back.
  TINIOptions options;
  // Reads the file through separate options, so the password found below comes from the disk and
  // not from the host objects.
  options.SetFileName(FS->GetSettingsFileName());
  options.Load();
  const auto protectedText = ReadFileBytes(FS->GetSettingsFileName());
  EXPECT_FALSE(protectedText.contains("s3cret"));
  const auto lines = options.GetAsStrings(QStringLiteral("EndPoints"));
  QString password;
  // The name of the first "EndPoints" line is the section name of the first saved host. Together
  // with the "EndPoint/" prefix and the key it forms the path of the stored value.
  EXPECT_TRUE(UnprotectUserText(
      options.GetAsString(QStringLiteral("EndPoint/") + lines->GetName(0) + QStringLiteral("/ProtectedPassword")),
      password));
  EXPECT_EQ(password, QStringLiteral("s3cret=#@\\"));
}

TEST_F(CustomRemoteHostSettings, MissingKeysTakeTheirDefaults) {
  struct TCase {
    const char* keys;
    const char *host, *shortName, *title;
    int port, timeout;
    bool contextBased;
  };
  // Without a "Title" the short name is used, and without a "Port" that name ends in ":0", so a
  // section with no known key is titled ":0". For the flag "t" and "1" count as true, while "yes"
  // counts as false.
  const TCase cases[] = {
      {"", "", ":0", ":0", 0, 30000, false},
      {"Host=h\r\n", "h", "h:0", "h:0", 0, 30000, false},
      {"Host=h\r\nPort=990\r\nTitle=Mine\r\nConnectTimeout=5\r\n", "h", "h:990", "Mine", 990, 5, false},
      {"Host=h\r\nContextBasedAuthentication=t\r\n", "h", "h:0", "h:0", 0, 30000, true},
      {"Host=h\r\nContextBasedAuthentication=1\r\n", "h", "h:0", "h:0", 0, 30000, true},
      {"Host=h\r\nContextBasedAuthentication=yes\r\n", "h", "h:0", "h:0", 0, 30000, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.keys);
    // The key X gives the section a line even in the first case, which adds no keys of its own.
    UseFile(QStringLiteral("[EndPoints]\r\nS=S\r\n[EndPoint/S]\r\nX=1\r\n") + QString::fromUtf8(c.keys));
    const auto host = OnlyHost();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->GetHost(), QString::fromUtf8(c.host));
    EXPECT_EQ(host->GetShortName(), QString::fromUtf8(c.shortName));
    EXPECT_EQ(host->GetTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(host->GetPort(), c.port);
    EXPECT_EQ(host->GetConnectTimeout(), c.timeout);
    EXPECT_EQ(host->GetContextBasedAuthentication(), c.contextBased);
  }
}

TEST_F(CustomRemoteHostSettings, PasswordsReadFromEitherFormAndAreWrittenOnlyProtected) {
  // Made at run time because a protected text belongs to the user who made it. A constant in the
  // source would read back as empty for others.
  const QString protectedNew = ProtectUserText(QStringLiteral("new"));
  struct TCase {
    QString keys;
    const char* password;
  };
  // The protected form wins whenever it is present. If it cannot be read, the password is empty
  // and the plain one beside it is not used as a fallback.
  const TCase cases[] = {
      {QStringLiteral("Password=plain\r\n"), "plain"},
      {QStringLiteral("Password=plain\r\nProtectedPassword=") + protectedNew + QStringLiteral("\r\n"), "new"},
      {QStringLiteral("Password=plain\r\nProtectedPassword=0011AABB\r\n"), ""},  // another user's: empty
  };
  for (const TCase& c : cases) {
    UseFile(QStringLiteral("[EndPoints]\r\nS=S\r\n[EndPoint/S]\r\nHost=h\r\nUsername=u\r\n") + c.keys);
    const auto host = OnlyHost();
    EXPECT_EQ(host->GetPassword(), QString::fromUtf8(c.password)) << c.keys.toStdString();
    host->Save();
    const QString text = FileText();
    EXPECT_FALSE(text.contains(QStringLiteral("Password=plain"))) << text.toStdString();
    // This holds for the empty password of the last case too: its line still carries at least one
    // hex digit, or FileText would not have masked it.
    EXPECT_TRUE(text.contains(QStringLiteral("ProtectedPassword=<protected>")));
    // Loads the file again, so the second check sees what Save wrote and not the value the first
    // host object had in memory.
    FS->Personalize();
    EXPECT_EQ(OnlyHost()->GetPassword(), QString::fromUtf8(c.password));
  }
}

TEST_F(CustomRemoteHostSettings, ContextBasedHostsTakeTheContextsCredentialsAndStoreNoPassword) {
  InstallAuthentication(QStringLiteral("carol"), QStringLiteral("pw"));
  UseFile(QStringLiteral("[EndPoints]\r\nS=S\r\n[EndPoint/S]\r\nHost=h\r\nUsername=old\r\nPassword=oldpw\r\n"
                         "ContextBasedAuthentication=True\r\n"));
  const auto host = OnlyHost();
  EXPECT_EQ(host->GetUsername(), QStringLiteral("carol"));
  EXPECT_EQ(host->GetPassword(), QStringLiteral("pw"));
  host->Save();
  // Saving drops the old "Password" line but leaves "Username=old" alone, and the context's
  // "carol" does not reach the file. Keys already present keep their place, and the missing ones
  // follow with the values the host was loaded with, including the title "h:0" derived from host
  // and port.
  EXPECT_EQ(FileText(), QStringLiteral("[EndPoints]\r\nS=S\r\n\r\n"
                                       "[EndPoint/S]\r\nHost=h\r\nUsername=old\r\nContextBasedAuthentication=True\r\n"
                                       "Port=0\r\nConnectTimeout=30000\r\nTitle=h:0\r\n\r\n"
                                       "[EndPoint]\r\n\r\n"));
}

TEST_F(CustomRemoteHostSettings, DeleteRemovesTheLineAndTheSection) {
  const auto kept = AddFakeHost(*FS, QStringLiteral("kept"), 1);
  const auto gone = AddFakeHost(*FS, QStringLiteral("gone"), 2);
  // Holding the old list keeps it alive, so a new list cannot get the same address and the
  // comparison after the delete means something.
  const auto list = FS->Hosts();
  gone->Delete();
  EXPECT_NE(FS->Hosts(), list);  // the lists were dropped
  ASSERT_EQ(FS->Hosts()->size(), 1u);
  EXPECT_EQ(FS->Hosts()->front()->GetShortName(), QStringLiteral("kept:1"));
  const QString text = FileText();
  EXPECT_FALSE(text.contains(QStringLiteral("gone"))) << text.toStdString();
  // Lines of "EndPoints" have the form "Folder1=Folder1", while headings have no "=" before the
  // name. One match therefore means one list line is left.
  EXPECT_EQ(text.count(QStringLiteral("=Folder")), 1);
}

TEST_F(CustomRemoteHostSettings, ListKeysEscapeTheDelimiterAndRoundTrip) {
  struct TCase {
    const char *text, *escaped;
  };
  // A backslash, "#" and "@" each get a backslash in front, and "=" becomes "\#@". That stays
  // unambiguous: the text "#@" gives "\#\@", so an "@" without its own backslash can only come
  // from "=".
  for (const TCase& c : {TCase{"plain", "plain"}, TCase{"a\\b", "a\\\\b"}, TCase{"a#b", "a\\#b"},
                         TCase{"a@b", "a\\@b"}, TCase{"a=b", "a\\#@b"}, TCase{"\\#@=", "\\\\\\#\\@\\#@"},
                         TCase{"", ""}}) {
    EXPECT_EQ(TCustomFileSystemHostManager::EscapeKey(QString::fromUtf8(c.text)), QString::fromUtf8(c.escaped));
    EXPECT_FALSE(TCustomFileSystemHostManager::EscapeKey(QString::fromUtf8(c.text)).contains(QLatin1Char('=')));
  }
  // The fixed seed gives the same 2000 strings in every run, so a failure can be repeated.
  QRandomGenerator random(21);
  // Five of the seven characters are "\", "#", "@", "=" or the letter a, which makes neighbouring
  // special characters, the hard case for unescaping, frequent in texts of 0 to 11 characters.
  const QString alphabet = QStringLiteral("\\#@=ab");
  for (int i = 0; i < 2000; ++i) {
    QString text;
    for (int n = int(random.bounded(12)); n > 0; --n) text += alphabet[int(random.bounded(alphabet.size()))];
    const QString escaped = TCustomFileSystemHostManager::EscapeKey(text);
    ASSERT_FALSE(escaped.contains(QLatin1Char('='))) << text.toStdString();
    ASSERT_EQ(TCustomFileSystemHostManager::UnescapeKey(escaped), text) << text.toStdString();
  }
}

TEST_F(CustomRemoteHostSettings, EachAuthenticationContextHasItsOwnHostList) {
  AddFakeHost(*FS, QStringLiteral("h"), 1);
  // Without a context manager every caller shares one list.
  EXPECT_EQ(FS->Hosts(), FS->Hosts());

  // Login and password contain all the characters that need escaping, so finding the list again
  // below depends on a key that is built the same way each time.
  const auto manager = InstallAuthentication(QStringLiteral("a=b#c"), QStringLiteral("p@1\\"));
  const auto first = FS->Hosts();
  EXPECT_EQ(FS->Hosts(), first);
  manager->Login = QStringLiteral("dave");
  const auto dave = FS->Hosts();
  EXPECT_NE(dave, first);
  // The lists share no host objects either: each context gets its own object for the same stored
  // host.
  EXPECT_NE(dave->front(), first->front());
  manager->Login = QStringLiteral("a=b#c");
  EXPECT_EQ(FS->Hosts(), first);  // found again under its escaped key
  // The login alone does not identify a list. The same login with another password gets a new one,
  // which is then kept for the following calls.
  manager->Password = QStringLiteral("other");
  const auto rebuilt = FS->Hosts();
  EXPECT_NE(rebuilt, first);
  EXPECT_EQ(FS->Hosts(), rebuilt);
  // A list dropped by a recycle stays valid for its holder.
  FS->RecycleHosts();
  EXPECT_EQ(rebuilt->front()->GetShortName(), QStringLiteral("h:1"));
  EXPECT_NE(FS->Hosts(), rebuilt);
}

TEST_F(CustomRemoteHostSettings, PersonalizeRebuildsTheListsFromTheFile) {
  AddFakeHost(*FS, QStringLiteral("first"), 1);
  const auto before = FS->Hosts();
  // The sections stand in the order A, B and the list names B first, so the result shows which of
  // the two orders counts.
  UseFile(QStringLiteral("[EndPoints]\r\nB=B\r\nA=A\r\n[EndPoint/A]\r\nHost=a\r\n[EndPoint/B]\r\nHost=b\r\n"));
  QStringList names;
  for (const auto& host : *FS->Hosts()) names << host->GetShortName();
  EXPECT_EQ(names, (QStringList{"b:0", "a:0"}));  // in the order of "EndPoints"
  // The old list still has its one host: Personalize puts a new list in place and leaves the one
  // held here unchanged.
  EXPECT_EQ(before->size(), 1u);
}
