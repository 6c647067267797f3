/*
 * Supplies what the common folder setup form leaves open for FTP: default values, recognising an
 * FTP host, moving the two FTP options between host and check boxes, and the connection check. The
 * base form's shared fields are read directly when a check is prepared. ConnectionCheck copies
 * them into a new client and returns a closure that only connects, so no widget is touched once
 * the check runs.
 */
#include "common/forms/Vaultiq/UFTPFolderSetup.h"

#include "common/LangTools.h"
#include "common/forms/BusyWork.h"
#include "common/forms/WidgetTranslation.h"
#include "common/remote/FTPFileSystemTools.h"

TfmSetupFTPFolder::TfmSetupFTPFolder(QWidget* AOwner)
    : TCustomFolderSetupForm(AOwner, QStringLiteral("UFTPFolderSetup"), kPrefix,
                             QStringLiteral("Use secure connection (Explicit TLS)")),
      cbActiveFTP(Named(new QCheckBox(QStringLiteral("Active FTP connection"), this), "cbActiveFTP")) {
  setWindowTitle(QStringLiteral("Setup FTP folder"));
  AddOwnField(cbActiveFTP);
  FinishLayout();
  TranslateForm(*this);
}

TfmSetupFTPFolder::~TfmSetupFTPFolder() { ReleaseInBackground(std::move(FFTPClient)); }

TCustomFolderSetupForm::TDefaults TfmSetupFTPFolder::Defaults() {
  return {TranslateString(QStringLiteral("UFTPFolderSetup_LocalHostTitle"), QStringLiteral("Local Computer")),
          QStringLiteral("localhost"), 21, false};
}

// An item without the FTP interface gives null, even when it is some other kind of remote host.
std::shared_ptr<ICustomRemoteHostSettings> TfmSetupFTPFolder::HostOfMyKind(const ICommonFSItemPtr& AItem) {
  return Supports<IFTPFSHostSettings>(AItem) ? Supports<ICustomRemoteHostSettings>(AItem) : nullptr;
}

// A null or non-FTP host makes the cast null, which clears both boxes.
void TfmSetupFTPFolder::FillOwn(ICustomRemoteHostSettings* AHost) {
  auto* host = dynamic_cast<IFTPFSHostSettings*>(AHost);
  cbExplicitTLS->setChecked(host && host->GetUseSSL());
  cbActiveFTP->setChecked(host && host->GetActiveFTP());
}

// The cast is to a reference, so a host of another kind throws std::bad_cast before anything is
// written.
void TfmSetupFTPFolder::SaveOwn(ICustomRemoteHostSettings& AHost) {
  auto& host = dynamic_cast<IFTPFSHostSettings&>(AHost);
  host.SetUseSSL(cbExplicitTLS->isChecked());
  host.SetActiveFTP(cbActiveFTP->isChecked());
}

std::function<void()> TfmSetupFTPFolder::ConnectionCheck(const QString& AUsername, const QString& APassword) {
  ReleaseInBackground(std::move(FFTPClient));
  FFTPClient = std::make_shared<TIdFTPAsync>();
  TFtpClientSettings& settings = FFTPClient->Settings();
  // The client may be let go of on a background task: its texts share nothing with the form.
  settings.Host = UnsharedText(edHost->text().trimmed());
  settings.Port = edPort->value();
  // A server that connects but never greets or answers waits no longer than the form says.
  settings.ConnectTimeoutMs = settings.ReadTimeoutMs = ConnectTimeoutMs();
  // Only the name is replaced: an empty one logs in as anonymous, while the password goes out as
  // typed.
  settings.UserName = AUsername.isEmpty() ? QStringLiteral("anonymous") : UnsharedText(AUsername);
  settings.Password = UnsharedText(APassword);
  settings.UseTLS = cbExplicitTLS->isChecked();
  settings.Passive = !cbActiveFTP->isChecked();
  // The closure holds its own reference, so the client outlives Connect even if the form is freed
  // or a new check replaces FFTPClient meanwhile.
  return [client = FFTPClient] { client->Connect(); };
}

void RegisterFTPFolderSetupForm() {
  FileSystemFormManager().RegisterFormFactory(std::make_shared<TfmSetupFTPFolderFactory>());
}
