#pragma once
// The setup forms of the remote file systems' hosts: the registry of their factories (one factory
// per file system that has a form, in registration order) and the base the FTP and online-storage
// forms share: the host fields, filling from a host or the defaults, saving into the host list and
// the connection check link. GUI thread only.

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <functional>
#include <memory>
#include <vector>

#include "common/filesystems/CommonFileSystemTools.h"
#include "common/forms/LinkLabel.h"
#include "common/forms/ModalDialog.h"
#include "common/remote/CustomRemoteFileSystem.h"

struct IFolderSetupForm : virtual IInterface {
  // Remembers the full name and fills the form from that host; with the defaults when it names no
  // host of the form's kind (an empty path too).
  virtual void SetFullItemPath(const QString& APath) = 0;
  // mrOk when the host was saved, mrCancel otherwise.
  virtual int ShowModal() = 0;
};

struct IRegisterFormFactory : virtual IInterface {
  // A new setup form, owned (and freed) by AOwner.
  virtual IFolderSetupForm* CreateSetupForm(QWidget* AOwner) = 0;
  // The registered file system the forms serve; null when it is not registered.
  virtual ICommonFileSystemPtr GetFileSystem() = 0;
};
using IRegisterFormFactoryPtr = std::shared_ptr<IRegisterFormFactory>;

class TFileSystemFormManager {
 public:
  void RegisterFormFactory(const IRegisterFormFactoryPtr& AFormFactory);
  // Appends every factory, in registration order.
  void FillFactories(std::vector<IRegisterFormFactoryPtr>& AFactories) const;
  // EStringListError for an index outside the list.
  IRegisterFormFactoryPtr GetFactoryByIndex(int AIndex) const;
  int Count() const { return int(FFormFactories.size()); }

 private:
  std::vector<IRegisterFormFactoryPtr> FFormFactories;
};

// The process's one registry, made on first use.
TFileSystemFormManager& FileSystemFormManager();

// The factory of the forms of one file system, found by its prefix.
template <class TForm>
class TFolderSetupFormFactory final : public TCountedInterfacedObject, public IRegisterFormFactory {
 public:
  IFolderSetupForm* CreateSetupForm(QWidget* AOwner) override { return new TForm(AOwner); }
  ICommonFileSystemPtr GetFileSystem() override {
    return GetFileSystemManager()->GetFileSystemByPrefix(TForm::kPrefix);
  }
};

// What the FTP and online-storage setup forms share. A derived form adds the fields of its kind
// (AddOwnField) and supplies the hooks below.
class TCustomFolderSetupForm : public TModalDialog, public IFolderSetupForm {
  Q_OBJECT

 public:
  void SetFullItemPath(const QString& APath) override;
  int ShowModal() override { return TModalDialog::ShowModal(); }

  // Stores the form into its host (a new one when the full name names none): raises ECheckError
  // "Not a host" when it names an item of another kind. Then closes with mrOk.
  void sbOkClick();
  // Checks the connection with the form's settings on a background task, the form answering and a
  // busy window offering Cancel meanwhile, and shows the outcome in the link.
  void labCheckConnectionClick();

 protected:
  struct TDefaults {
    QString Title;
    QString Host;
    int Port;
    bool UseContextCredentials;
  };

  // AUnitName prefixes the translation ids ("UFTPFolderSetup"); ATLSCaption is the TLS box's.
  TCustomFolderSetupForm(QWidget* AOwner, const QString& AUnitName, const QString& APrefix,
                         const QString& ATLSCaption);
  // Lays the fields out; derived constructors call it after adding their own fields.
  void FinishLayout();
  void AddOwnField(QWidget* AField);

  virtual TDefaults Defaults() = 0;
  // The host's settings of the form's kind; null for any other item.
  virtual std::shared_ptr<ICustomRemoteHostSettings> HostOfMyKind(const ICommonFSItemPtr& AItem) = 0;
  // The settings only this kind has, into the form (their defaults without a host) and back.
  virtual void FillOwn(ICustomRemoteHostSettings* AHost) = 0;
  virtual void SaveOwn(ICustomRemoteHostSettings& AHost) = 0;
  // The connection check with the form's settings and the given login, to run on a background
  // task: it owns all it uses and raises what failed. Every wait of it is bounded by the form's
  // time-out.
  virtual std::function<void()> ConnectionCheck(const QString& AUsername, const QString& APassword) = 0;

  int ConnectTimeoutMs() const { return edConnectionTimeout->value() * 1000; }

  QString FFullItemPath;
  QLineEdit* edTitle;
  QLineEdit* edHost;
  QSpinBox* edPort;
  QSpinBox* edConnectionTimeout;
  QLineEdit* edUsername;
  QLineEdit* edPassword;
  QCheckBox* cbExplicitTLS;
  QCheckBox* cbUseContextCredentials;
  TLinkLabel* labCheckConnection;
  QPushButton* sbOk;
  QPushButton* sbCancel;

 private:
  QString Translated(const char* AId, const QString& ADefault) const;
  QString FUnitName;
  QString FPrefix;
  std::vector<QWidget*> FOwnFields;
};

// AText with every occurrence of ASecret (also percent-encoded) masked: no error shown to the user
// may carry a password typed into a form.
QString MaskSecret(const QString& AText, const QString& ASecret);
