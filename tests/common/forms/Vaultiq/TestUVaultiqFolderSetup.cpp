/*
 * Checks the settings form of a Vaultiq folder in two ways: what it offers and saves for a new end
 * point, and what its connection check reports against a peer run by the test. For a check, the
 * form is filled in, its click handler is called directly and the link's text is read back as the
 * result. The peer's log then shows which query was sent last.
 */
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include "common/forms/Vaultiq/UVaultiqFolderSetup.h"
#include "tests/common/forms/Vaultiq/RemoteFormsTest.h"
#include "tests/common/remote/VaultTestPeer.h"

namespace {

class VaultiqFolderSetupTest : public RemoteFormsTest {
 protected:
  // An empty path stands for a new end point, a host's full name opens that host for editing. The
  // form has no parent, so the returned pointer is its only owner.
  std::unique_ptr<TfmSetupVaultiqFolder> Form(const QString& path = QString()) {
    auto form = std::make_unique<TfmSetupVaultiqFolder>(nullptr);
    form->SetFullItemPath(path);
    return form;
  }
  // The form aimed at the peer with the login and TLS given, checked; the link's text.
  QString CheckAgainst(const TVaultPeer& peer, bool tls, const QString& user, const QString& password) {
    auto form = Form();
    auto* host = Find<QLineEdit>(*form, QStringLiteral("edHost"));
    host->setText(QStringLiteral("127.0.0.1"));
    Find<QSpinBox>(*form, QStringLiteral("edPort"))->setValue(peer.Port());
    Find<QLineEdit>(*form, QStringLiteral("edUsername"))->setText(user);
    Find<QLineEdit>(*form, QStringLiteral("edPassword"))->setText(password);
    Find<QCheckBox>(*form, QStringLiteral("cbExplicitTLS"))->setChecked(tls);
    // A new form has this box ticked; it is cleared so that the user and password typed above are
    // the ones to use.
    Find<QCheckBox>(*form, QStringLiteral("cbUseContextCredentials"))->setChecked(false);
    // The text is read on the next line, so the check must be finished when the handler returns.
    form->labCheckConnectionClick();
    return Find<QLabel>(*form, QStringLiteral("labCheckConnection"))->text();
  }
};

TEST_F(VaultiqFolderSetupTest, ANewEndPointUsesTheServiceDefaultsWithContextCredentials) {
  SetVaultiqDefaultHost(QStringLiteral("storage.example.test"));
  auto form = Form();
  // The default host is state outside the form, so it is set back at once, before an assertion can
  // end the test. The form must already have taken its value by then.
  SetVaultiqDefaultHost(QStringLiteral("localhost"));
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Setup Vaultora Folder"));
  EXPECT_EQ(Find<QLineEdit>(*form, QStringLiteral("edTitle"))->text(), QStringLiteral("Internet Services"));
  EXPECT_EQ(Find<QLineEdit>(*form, QStringLiteral("edHost"))->text(), QStringLiteral("storage.example.test"));
  EXPECT_EQ(Find<QSpinBox>(*form, QStringLiteral("edPort"))->value(), 15580);
  EXPECT_EQ(Find<QSpinBox>(*form, QStringLiteral("edConnectionTimeout"))->value(), 30);
  EXPECT_FALSE(Find<QCheckBox>(*form, QStringLiteral("cbExplicitTLS"))->isChecked());
  EXPECT_EQ(Find<QCheckBox>(*form, QStringLiteral("cbExplicitTLS"))->text(), QStringLiteral("Use secure connection"));
  EXPECT_TRUE(Find<QCheckBox>(*form, QStringLiteral("cbUseContextCredentials"))->isChecked());
  EXPECT_EQ(form->findChild<QCheckBox*>(QStringLiteral("cbActiveFTP")), nullptr);
  form->show();
  Screenshot(*form, QStringLiteral("SetupVaultiqFolder"));

  // The box starts unticked, so a ticked value found later in the host and in a reopened form must
  // have been saved.
  Find<QCheckBox>(*form, QStringLiteral("cbExplicitTLS"))->setChecked(true);
  form->sbOkClick();
  EXPECT_EQ(form->ModalResult(), mrOk);
  Vault->Personalize();
  // The full name is made of the host and port the form offered. The cast gives null for a missing
  // item as well as for one of another type, and the assertion then prints the saved settings.
  const auto host = std::dynamic_pointer_cast<TVaultiqHost>(
      GetFileSystemManager()->GetItemByFullName(QStringLiteral("vaultora://storage.example.test:15580")));
  ASSERT_NE(host, nullptr) << IniText(*Vault).toStdString();
  EXPECT_EQ(host->GetTitle(), QStringLiteral("Internet Services"));
  // The form takes seconds and the host keeps milliseconds: 30 becomes 30000.
  EXPECT_EQ(host->GetConnectTimeout(), 30000);
  EXPECT_TRUE(host->GetUseSSL());
  EXPECT_TRUE(host->GetContextBasedAuthentication());
  EXPECT_FALSE(IniText(*Vault).contains(QStringLiteral("Password")));

  auto again = Form(host->GetFullName());
  EXPECT_TRUE(Find<QCheckBox>(*again, QStringLiteral("cbExplicitTLS"))->isChecked());
}

TEST_F(VaultiqFolderSetupTest, CheckConnectionAcceptsProtocolOneZeroAndAbove) {
  struct Case {
    const char* version;
    QStringList faults;
    QString expected;
  } cases[] = {
      {"1.0.2", {}, QStringLiteral("Connection established successfully. Check again.")},
      {"1.3", {}, QStringLiteral("Connection established successfully. Check again.")},
      {"0.9.3", {}, QStringLiteral("Unsupported protocol Check again.")},
      {"1.0", {}, QStringLiteral("Unsupported protocol Check again.")},
      {"1.0.2", {QStringLiteral("no-version")}, QStringLiteral("Unsupported protocol Check again.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TVaultPeer::Options options;
    options.Version = QString::fromLatin1(c.version);
    // Each case gets its own peer, so the log read below holds nothing from earlier cases.
    TVaultPeer peer(options);
    peer.SetFaults(c.faults);
    EXPECT_EQ(CheckAgainst(peer, false, QString(), QString()), c.expected);
    // Stops the test on an empty log, since back() needs at least one entry.
    ASSERT_FALSE(peer.Log().isEmpty());
    EXPECT_EQ(peer.Log().back()[QStringLiteral("query")].toString(), QStringLiteral("Version"));
  }
}

TEST_F(VaultiqFolderSetupTest, CheckConnectionLogsInOverTLSAndNeverShowsThePassword) {
  const TTestCertificates& certificates = TTestCertificates::Get();
  // Lives to the end of the test, so the test authority covers all three checks.
  TTrustedAuthorities trusted(certificates.CAFile);
  TVaultPeer::Options options;
  options.Tls = true;
  options.User = QStringLiteral("anna");
  options.Password = QStringLiteral("pa55-word");
  TVaultPeer peer(options);

  EXPECT_EQ(CheckAgainst(peer, true, QStringLiteral("anna"), QStringLiteral("pa55-word")),
            QStringLiteral("Connection established successfully. Check again."));
  // The wrong password is a distinctive string, so finding it in the message could only mean that
  // the form had shown it.
  const QString refused = CheckAgainst(peer, true, QStringLiteral("anna"), QStringLiteral("wr0ng-pa55"));
  EXPECT_TRUE(refused.contains(QStringLiteral("401"))) << refused.toStdString();
  EXPECT_FALSE(refused.contains(QStringLiteral("wr0ng-pa55"))) << refused.toStdString();
  // The login is right and only TLS is off, so the refusal comes from the plain connection. The
  // wording is left open; it just must not report success.
  const QString plain = CheckAgainst(peer, false, QStringLiteral("anna"), QStringLiteral("pa55-word"));
  EXPECT_FALSE(plain.startsWith(QStringLiteral("Connection established"))) << plain.toStdString();
}

}  // namespace
