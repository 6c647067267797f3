#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include "common/forms/Vaultiq/UFTPFolderSetup.h"
#include "tests/common/forms/Vaultiq/RemoteFormsTest.h"

namespace {

class FTPFolderSetupTest : public RemoteFormsTest {
 protected:
  // The form filled for path.
  std::unique_ptr<TfmSetupFTPFolder> Form(const QString& path = QString()) {
    auto form = std::make_unique<TfmSetupFTPFolder>(nullptr);
    form->SetFullItemPath(path);
    return form;
  }
  static void Type(QWidget& form, const char* edit, const QString& text) {
    auto* field = Find<QLineEdit>(form, QLatin1String(edit));
    field->clear();
    QTest::keyClicks(field, text);
  }
  static void Set(QWidget& form, const char* spin, int value) { Find<QSpinBox>(form, QLatin1String(spin))->setValue(value); }
  static void Check(QWidget& form, const char* box, bool on) { Find<QCheckBox>(form, QLatin1String(box))->setChecked(on); }
  static QString Text(QWidget& form, const char* edit) { return Find<QLineEdit>(form, QLatin1String(edit))->text(); }
  static int Value(QWidget& form, const char* spin) { return Find<QSpinBox>(form, QLatin1String(spin))->value(); }
  static bool Checked(QWidget& form, const char* box) { return Find<QCheckBox>(form, QLatin1String(box))->isChecked(); }
  static QString CheckText(QWidget& form) { return Find<QLabel>(form, QStringLiteral("labCheckConnection"))->text(); }
  static void ClickOk(QWidget& form) { QTest::mouseClick(Find<QPushButton>(form, QStringLiteral("sbOk")), Qt::LeftButton); }
  static void ClickCheck(QWidget& form) {
    auto* link = Find<QLabel>(form, QStringLiteral("labCheckConnection"));
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(4, 4));
  }
  // The host of the store after the host lists were read anew.
  std::shared_ptr<TFTPFSHost> StoredHost(const QString& fullName) {
    FTP.Personalize();
    return std::dynamic_pointer_cast<TFTPFSHost>(GetFileSystemManager()->GetItemByFullName(fullName));
  }
};

TEST_F(FTPFolderSetupTest, ANewFolderSavedUnchangedIsThePassiveLocalComputerWithoutTLS) {
  auto form = Form();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Setup FTP folder"));
  EXPECT_EQ(Text(*form, "edTitle"), QStringLiteral("Local Computer"));
  EXPECT_EQ(Text(*form, "edHost"), QStringLiteral("localhost"));
  EXPECT_EQ(Value(*form, "edPort"), 21);
  EXPECT_EQ(Value(*form, "edConnectionTimeout"), 30);
  EXPECT_EQ(Text(*form, "edUsername"), QString());
  EXPECT_EQ(Text(*form, "edPassword"), QString());
  EXPECT_FALSE(Checked(*form, "cbExplicitTLS"));
  EXPECT_FALSE(Checked(*form, "cbActiveFTP"));
  EXPECT_FALSE(Checked(*form, "cbUseContextCredentials"));
  form->show();
  Screenshot(*form, QStringLiteral("SetupFTPFolder"));

  ClickOk(*form);
  EXPECT_EQ(form->ModalResult(), mrOk);
  const auto host = StoredHost(QStringLiteral("ftp://localhost:21"));
  ASSERT_NE(host, nullptr) << IniText(FTP).toStdString();
  EXPECT_EQ(HostsOf(FTP).size(), 1u);
  EXPECT_EQ(host->GetTitle(), QStringLiteral("Local Computer"));
  EXPECT_EQ(host->GetConnectTimeout(), 30000);
  EXPECT_FALSE(host->GetUseSSL());
  EXPECT_FALSE(host->GetActiveFTP());
  EXPECT_FALSE(host->GetContextBasedAuthentication());
}

TEST_F(FTPFolderSetupTest, AHostIsShownAndSavedInPlaceWithItsPasswordOnlyProtected) {
  const auto saved = AddFTPHost(FTP, 2121, Login(QStringLiteral("anna"), QStringLiteral("pa55-word"), true, true));
  saved->SetTitle(QStringLiteral("Backup server"));
  saved->SetConnectTimeout(45000);
  saved->Save();
  const QString fullName = saved->GetFullName();

  auto form = Form(fullName);
  EXPECT_EQ(Text(*form, "edTitle"), QStringLiteral("Backup server"));
  EXPECT_EQ(Text(*form, "edHost"), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(Value(*form, "edPort"), 2121);
  EXPECT_EQ(Value(*form, "edConnectionTimeout"), 45);
  EXPECT_EQ(Text(*form, "edUsername"), QStringLiteral("anna"));
  EXPECT_EQ(Text(*form, "edPassword"), QStringLiteral("pa55-word"));
  EXPECT_TRUE(Checked(*form, "cbExplicitTLS"));
  EXPECT_TRUE(Checked(*form, "cbActiveFTP"));

  Type(*form, "edTitle", QStringLiteral("Renamed"));
  Type(*form, "edPassword", QStringLiteral("n3w-secret"));
  Set(*form, "edConnectionTimeout", 7);
  Check(*form, "cbActiveFTP", false);
  ClickOk(*form);

  const auto host = StoredHost(fullName);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(HostsOf(FTP).size(), 1u);
  EXPECT_EQ(host->GetTitle(), QStringLiteral("Renamed"));
  EXPECT_EQ(host->GetConnectTimeout(), 7000);
  EXPECT_EQ(host->GetPassword(), QStringLiteral("n3w-secret"));
  EXPECT_TRUE(host->GetUseSSL());
  EXPECT_FALSE(host->GetActiveFTP());
  const QString ini = IniText(FTP);
  EXPECT_TRUE(ini.contains(QStringLiteral("ProtectedPassword="))) << ini.toStdString();
  EXPECT_FALSE(ini.contains(QStringLiteral("n3w-secret"))) << ini.toStdString();
  EXPECT_FALSE(ini.contains(QStringLiteral("\nPassword="))) << ini.toStdString();
}

TEST_F(FTPFolderSetupTest, ContextCredentialsStoreNoLoginOfTheirOwn) {
  auto form = Form();
  Type(*form, "edUsername", QStringLiteral("anna"));
  Type(*form, "edPassword", QStringLiteral("pa55-word"));
  Check(*form, "cbUseContextCredentials", true);
  ClickOk(*form);

  const QString ini = IniText(FTP);
  EXPECT_TRUE(ini.contains(QStringLiteral("ContextBasedAuthentication=True"), Qt::CaseInsensitive)) << ini.toStdString();
  EXPECT_FALSE(ini.contains(QStringLiteral("anna"))) << ini.toStdString();
  EXPECT_FALSE(ini.contains(QStringLiteral("Password"))) << ini.toStdString();
  // Shown again, the form does not show the context's login as the host's.
  auto again = Form(QStringLiteral("ftp://localhost:21"));
  EXPECT_TRUE(Checked(*again, "cbUseContextCredentials"));
  EXPECT_EQ(Text(*again, "edUsername"), QString());
}

TEST_F(FTPFolderSetupTest, SavingOverAnItemOfAnotherKindIsRefused) {
  const auto vaultHost = Supports<ICustomRemoteHostSettings>(Vault->CreateHost());
  vaultHost->AssignNewSection();
  vaultHost->SetHost(QStringLiteral("storage.test"));
  vaultHost->SetPort(15580);
  vaultHost->Save();
  const QString fullName = QStringLiteral("vaultora://storage.test:15580");

  auto form = Form(fullName);
  EXPECT_EQ(Text(*form, "edTitle"), QStringLiteral("Local Computer"));  // not an FTP host: the defaults
  try {
    form->sbOkClick();
    FAIL() << "saved over an online-storage host";
  } catch (const ECheckError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Not a host"));
  }
  EXPECT_TRUE(HostsOf(FTP).empty());
  EXPECT_EQ(form->ModalResult(), mrNone);
}

TEST_F(FTPFolderSetupTest, CheckConnectionTellsTheOutcomeAndNeverShowsThePassword) {
  TPyFtpPeer peer({});
  struct Case {
    const char* name;
    QString user, password;
    bool tls;
    bool context;  // the login comes from the authentication context
    QString expected;  // the beginning of the link's text
  } cases[] = {
      {"user and password", TPyFtpPeer::User(), TPyFtpPeer::Password(), false, false,
       QStringLiteral("Connection established successfully. Check again.")},
      {"wrong password", TPyFtpPeer::User(), QStringLiteral("wr0ng-pa55"), false, false,
       QStringLiteral("The FTP server 127.0.0.1 refused the login: 530")},
      {"TLS the server does not speak", TPyFtpPeer::User(), TPyFtpPeer::Password(), true, false,
       QStringLiteral("The FTP server 127.0.0.1 refused AUTH: 5")},
      {"context credentials", QStringLiteral("nobody"), QStringLiteral("n0body-pa55"), false, true,
       QStringLiteral("Connection established successfully. Check again.")},
  };
  const auto context = std::make_shared<TFixedCredentials>(TPyFtpPeer::User(), TPyFtpPeer::Password());
  GetFileSystemManager()->SetAuthenticationContextManager(context);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto form = Form();
    Type(*form, "edHost", QStringLiteral("127.0.0.1"));
    Set(*form, "edPort", peer.Port());
    Set(*form, "edConnectionTimeout", 20);
    Type(*form, "edUsername", c.user);
    Type(*form, "edPassword", c.password);
    Check(*form, "cbExplicitTLS", c.tls);
    Check(*form, "cbUseContextCredentials", c.context);
    ClickCheck(*form);
    const QString text = CheckText(*form);
    EXPECT_TRUE(text.endsWith(QStringLiteral(" Check again."))) << text.toStdString();
    EXPECT_TRUE(text.startsWith(c.expected)) << text.toStdString();
    EXPECT_FALSE(text.contains(c.password)) << text.toStdString();
    EXPECT_TRUE(Find<QLabel>(*form, QStringLiteral("labCheckConnection"))->isEnabled());
    Screenshot(*form, QStringLiteral("SetupFTPFolder-check-") + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
  }
  EXPECT_EQ(context->Requests, 1);
  EXPECT_TRUE(HostsOf(FTP).empty());  // a check stores nothing
}

TEST(MaskSecret, HidesThePasswordPlainAndPercentEncoded) {
  struct Case {
    QString text, secret, expected;
  } cases[] = {
      {QStringLiteral("530 bad login s3cret"), QStringLiteral("s3cret"), QStringLiteral("530 bad login ***")},
      {QStringLiteral("GET http://u:p%40ss@host/ failed"), QStringLiteral("p@ss"), QStringLiteral("GET http://u:***@host/ failed")},
      {QStringLiteral("no password in here"), QString(), QStringLiteral("no password in here")},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskSecret(c.text, c.secret), c.expected) << c.text.toStdString();
}

}  // namespace
