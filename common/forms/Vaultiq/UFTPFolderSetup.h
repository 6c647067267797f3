#pragma once
// The setup form of an FTP host ("Setup FTP folder"): the shared host fields, explicit TLS and
// active mode; the connection check logs in with a client of the form's own, which stays
// connected until the next check or until the form is freed. The form's time-out bounds every wait
// of the check.

#include <memory>

#include "common/forms/Vaultiq/CommonFileSystemForms.h"
#include "common/remote/IdFTPAsync.h"

class TfmSetupFTPFolder : public TCustomFolderSetupForm {
  Q_OBJECT

 public:
  static inline const QString kPrefix = QStringLiteral("ftp://");

  explicit TfmSetupFTPFolder(QWidget* AOwner);
  ~TfmSetupFTPFolder() override;

 protected:
  TDefaults Defaults() override;
  std::shared_ptr<ICustomRemoteHostSettings> HostOfMyKind(const ICommonFSItemPtr& AItem) override;
  void FillOwn(ICustomRemoteHostSettings* AHost) override;
  void SaveOwn(ICustomRemoteHostSettings& AHost) override;
  std::function<void()> ConnectionCheck(const QString& AUsername, const QString& APassword) override;

 private:
  QCheckBox* cbActiveFTP;
  // The client of the last check, shared with its background task; let go of on a background task.
  std::shared_ptr<TIdFTPAsync> FFTPClient;
};

using TfmSetupFTPFolderFactory = TFolderSetupFormFactory<TfmSetupFTPFolder>;

// Registers the FTP setup form with the form registry; start-up calls it before the online
// storage's.
void RegisterFTPFolderSetupForm();
