#pragma once
// The list of every remote folder connection ("Setup remote folders connections"): one group per
// registered setup-form factory, with its file system's hosts sorted by title and its description
// as the group's last line; links to log in, to connect a new folder, and to modify or drop the
// selected connection. GUI thread only.

#include <QTreeWidget>

#include "common/LangTools.h"
#include "common/forms/LinkLabel.h"
#include "common/forms/ModalDialog.h"
#include "common/forms/Vaultiq/UEnterContextCredentialsFM.h"

class TfmSetupPlugableFileSystems : public TModalDialog,
                                    public virtual ILoginSetReceiver,
                                    public virtual ILanguageTranslationAware {
  Q_OBJECT

 public:
  explicit TfmSetupPlugableFileSystems(QWidget* AOwner = nullptr);
  ~TfmSetupPlugableFileSystems() override;

  // Fills the list anew from the registered factories and their file systems' hosts.
  void Prepare();

  void labLoginClick();
  void labConnectNewFolderClick();
  void labModifyConnectionClick();
  void labDeleteConnectionClick();

  void LoginSet(const QString& AUsername) override;
  void BeforeTranslation() override {}
  void AfterTranslation() override;

 private:
  // Modify and delete need a selected connection.
  void UpdateButtons();
  QTreeWidgetItem* SelectedConnection() const;
  void SetColumnCaptions();

  QTreeWidget* lvConnections;
  TLinkLabel* labLogin;
  TLinkLabel* labModifyConnection;
  TLinkLabel* labConnectNewFolder;
  TLinkLabel* labDeleteConnection;
};
