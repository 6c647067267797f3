#pragma once
// The setup form of an online-storage end point ("Setup Vaultora Folder"): the shared host fields
// and the secure-connection flag; the connection check asks the server's version page with an HTTP
// client of its own, every wait bounded by the form's time-out.

#include <memory>

#include "common/forms/Vaultiq/CommonFileSystemForms.h"
#include "common/remote/HttpClient.h"

class TfmSetupVaultiqFolder : public TCustomFolderSetupForm {
  Q_OBJECT

 public:
  static inline const QString kPrefix = QStringLiteral("vaultora://");

  explicit TfmSetupVaultiqFolder(QWidget* AOwner);
  ~TfmSetupVaultiqFolder() override;

 protected:
  TDefaults Defaults() override;
  std::shared_ptr<ICustomRemoteHostSettings> HostOfMyKind(const ICommonFSItemPtr& AItem) override;
  void FillOwn(ICustomRemoteHostSettings* AHost) override;
  void SaveOwn(ICustomRemoteHostSettings& AHost) override;
  // Raises for a status outside 200..299, and "Unsupported protocol" for a page without a version
  // or with one below "1.0.".
  std::function<void()> ConnectionCheck(const QString& AUsername, const QString& APassword) override;
};

using TfmSetupVaultiqFolderFactory = TFolderSetupFormFactory<TfmSetupVaultiqFolder>;

// The host a new end point starts with; the program's configuration may set another.
QString VaultiqDefaultHost();
void SetVaultiqDefaultHost(const QString& AHost);

// Registers the online storage's setup form with the form registry; start-up calls it after the
// FTP one.
void RegisterVaultiqFolderSetupForm();
