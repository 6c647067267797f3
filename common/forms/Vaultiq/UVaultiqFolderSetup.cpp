#include "common/forms/Vaultiq/UVaultiqFolderSetup.h"

#include "common/Format.h"
#include "common/LangTools.h"
#include "common/ThreadTools.h"
#include "common/forms/WidgetTranslation.h"
#include "common/remote/VaultiqFileSystemTools.h"

namespace {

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

void TfmSetupVaultiqFolder::FillOwn(ICustomRemoteHostSettings* AHost) {
  auto* host = dynamic_cast<IVaultiqHostSettings*>(AHost);
  cbExplicitTLS->setChecked(host && host->GetUseSSL());
}

void TfmSetupVaultiqFolder::SaveOwn(ICustomRemoteHostSettings& AHost) {
  dynamic_cast<IVaultiqHostSettings&>(AHost).SetUseSSL(cbExplicitTLS->isChecked());
}

void TfmSetupVaultiqFolder::CheckConnection(const QString& AUsername, const QString& APassword) {
  if (!FHTTPClient) {
    FHTTPClient = std::make_unique<THttpClient>();
    FHTTPClient->SetFollowRedirects(true);
  }
  FHTTPClient->Disconnect();
  FHTTPClient->SetConnectTimeout(ConnectTimeoutMs());
  FHTTPClient->ClearPresetAuthentication();
  FHTTPClient->SetAuthorization([AUsername, APassword](QString& user, QString& password) {
    user = AUsername;
    password = APassword;
  });
  const QString url = Format(QStringLiteral("%s://%s:%s/vaultiq/?Version"),
                             {cbExplicitTLS->isChecked() ? QStringLiteral("https") : QStringLiteral("http"),
                              edHost->text().trimmed(), edPort->text()});
  const QString version = ReadVaultiqVersion(FHTTPClient->Get(url), url);
  Check(IsSupportedVaultiqVersion(version), QStringLiteral("Unsupported protocol"));
}

void RegisterVaultiqFolderSetupForm() {
  FileSystemFormManager().RegisterFormFactory(std::make_shared<TfmSetupVaultiqFolderFactory>());
}
