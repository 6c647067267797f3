/*
 * Adapts the common folder setup form to the online storage, whose only option of its own is the
 * secure connection. The default host is one process-wide value, read each time defaults are
 * requested, so setting it affects later requests only. The connection check asks the server for
 * its version over HTTP and accepts only a supported one.
 */
#include "common/forms/Vaultiq/UVaultiqFolderSetup.h"

#include "common/Format.h"
#include "common/LangTools.h"
#include "common/ThreadTools.h"
#include "common/forms/WidgetTranslation.h"
#include "common/remote/VaultiqFileSystemTools.h"

namespace {

// A local static is created on first use, so the order in which other static objects are
// initialised does not matter.
TSafeString& DefaultHost() {
  static TSafeString host{QStringLiteral("localhost")};
  return host;
}

}  // namespace

QString VaultiqDefaultHost() { return DefaultHost().Value(); }
void SetVaultiqDefaultHost(const QString& AHost) { DefaultHost().SetValue(AHost); }

TfmSetupVaultiqFolder::TfmSetupVaultiqFolder(QWidget* AOwner)
    : TCustomFolderSetupForm(AOwner, QStringLiteral("UVaultiqFolderSetup"), kPrefix,
                             QStringLiteral("Use secure connection")) {
  setWindowTitle(QStringLiteral("Setup Vaultora Folder"));
  FinishLayout();
  TranslateForm(*this);
}

TfmSetupVaultiqFolder::~TfmSetupVaultiqFolder() = default;

TCustomFolderSetupForm::TDefaults TfmSetupVaultiqFolder::Defaults() {
  return {TranslateString(QStringLiteral("UVaultiqFolderSetup_OnlineHostTitle"), QStringLiteral("Internet Services")),
          VaultiqDefaultHost(), 15580, true};
}

std::shared_ptr<ICustomRemoteHostSettings> TfmSetupVaultiqFolder::HostOfMyKind(const ICommonFSItemPtr& AItem) {
  return Supports<IVaultiqHostSettings>(AItem);
}

// Without a host of this kind the box is cleared.
void TfmSetupVaultiqFolder::FillOwn(ICustomRemoteHostSettings* AHost) {
  auto* host = dynamic_cast<IVaultiqHostSettings*>(AHost);
  cbExplicitTLS->setChecked(host && host->GetUseSSL());
}

void TfmSetupVaultiqFolder::SaveOwn(ICustomRemoteHostSettings& AHost) {
  dynamic_cast<IVaultiqHostSettings&>(AHost).SetUseSSL(cbExplicitTLS->isChecked());
}

std::function<void()> TfmSetupVaultiqFolder::ConnectionCheck(const QString& AUsername, const QString& APassword) {
  auto client = std::make_shared<THttpClient>();
  client->SetFollowRedirects(true);
  // A server that connects but never answers waits no longer than the form says.
  client->SetConnectTimeout(ConnectTimeoutMs());
  client->SetReadTimeout(ConnectTimeoutMs());
  // The name and password are captured by value, because the client asks for them after this
  // method has returned.
  client->SetAuthorization([AUsername, APassword](QString& user, QString& password) {
    user = AUsername;
    password = APassword;
  });
  const QString url = Format(QStringLiteral("%s://%s:%s/vaultiq/?Version"),
                             {cbExplicitTLS->isChecked() ? QStringLiteral("https") : QStringLiteral("http"),
                              edHost->text().trimmed(), edPort->text()});
  // The closure owns the client and the finished address, so it needs nothing from the form while
  // it runs.
  return [client, url] {
    const QString version = ReadVaultiqVersion(client->Get(url), url);
    Check(IsSupportedVaultiqVersion(version), QStringLiteral("Unsupported protocol"));
  };
}

void RegisterVaultiqFolderSetupForm() {
  FileSystemFormManager().RegisterFormFactory(std::make_shared<TfmSetupVaultiqFolderFactory>());
}
