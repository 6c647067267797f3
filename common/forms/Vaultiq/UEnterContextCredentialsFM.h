#pragma once
// The authentication context of the remote file systems: a dialog that asks the user once for the
// online service's user name and password, optionally checks them against the service, keeps
// them in memory only (never on disk: a new program start asks again) and answers GetCredentials
// from any thread.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/LangTools.h"
#include "common/ThreadTools.h"
#include "common/filesystems/CommonFileSystemTools.h"
#include "common/forms/ModalDialog.h"
#include "common/remote/PelmoraSocialFrontService.h"

// A component that wants to know when a login was entered through a credentials request.
struct ILoginSetReceiver : virtual IInterface {
  virtual void LoginSet(const QString& AUsername) = 0;
};

// Makes the profile-service connection that checks a typed user name and password.
using TProfileServiceConnector =
    std::function<std::shared_ptr<IPelmoraSocialFrontService>(const QString& AUsername, const QString& APassword)>;

class TfmEnterContextCredentials : public TModalDialog,
                                   public virtual IAuthenticationContextManager,
                                   public virtual ILanguageTranslationAware {
  Q_OBJECT

 public:
  explicit TfmEnterContextCredentials(QWidget* parent = nullptr);
  // Uninstalls the dialog from the file-system manager when it is installed there.
  ~TfmEnterContextCredentials() override;

  // Makes the dialog the file-system manager's authentication context. Once, from the GUI thread.
  void SetAsAuthenticationManager();
  // Takes the dialog out of the file-system manager again, while the manager lives.
  void RemoveAsAuthenticationManager();

  // AReceiver must implement ILoginSetReceiver (EAssertionFailed otherwise). It leaves the list
  // when it is destroyed.
  void AddLoginSetReceiver(QObject* AReceiver);
  void RemoveLoginSetReceiver(QObject* AReceiver);

  // The stored login; without one, asks the user: directly in the GUI thread, else through the GUI
  // thread while the caller waits without a time-out (so no caller may be a thread the GUI thread
  // waits for). Callers asking together share one dialog and one answer. Cancel gives an empty
  // login and password, and the next call asks again.
  void GetCredentials(QString& login, QString& password) override;
  // The stored login, or none; never asks.
  void GetKnownCredentials(QString& login, QString& password) override;

  // The connection the online check uses; the online service's by default.
  void SetProfileServiceConnector(TProfileServiceConnector AConnector);

  QString Login() const { return FLogin.Value(); }
  QString Password() const { return FPassword.Value(); }

  void BeforeTranslation() override {}
  void AfterTranslation() override;

 private:
  // Answers the requests noted up to ARequest: shows the dialog, or waits for the one already
  // showing, unless they were answered meanwhile. GUI thread.
  void AskCredentials(uint64_t ARequest);
  uint64_t NoteRequest();
  void sbOkClick();
  void sbCancelClick();
  // Checks the typed login online: true with APortalPassword set when the service accepts it;
  // false with the reason shown when it does not or cannot be reached.
  bool ValidateOnline(QString& APortalPassword);
  void ShowCheckFailure(const QString& AText, bool AFocusPassword);
  // Marks the requests noted up to now as answered and wakes their callers.
  void CredentialsReady();

  TSafeString FPassword;
  TSafeString FLogin;
  // Answered requests, counted: a caller notes the count before handing its request over and
  // waits until it moves on, so an answer given in between is never lost and one caller cannot
  // reset what another waits for.
  std::mutex FReadyLock;
  std::condition_variable FReadyChanged;
  uint64_t FAnswered = 0;
  bool FIsSetAsAuthenticationManager = false;
  std::vector<QPointer<QObject>> FLoginSetReceivers;
  QString FCheckConnectionCaption;
  TProfileServiceConnector FConnectToProfileService;

  QLabel* LabelUsername;
  QLabel* LabelPassword;
  QLineEdit* edUsername;
  QLineEdit* edPassword;
  QCheckBox* cbValidatePasswordOnline;
  QCheckBox* cbSecurePassword;
  QLabel* labCheckConnection;
  QPushButton* sbOk;
  QPushButton* sbCancel;
};

// The process's one credentials dialog, made on first use and freed with the application object.
// GUI thread only.
TfmEnterContextCredentials* GetContextCredentialsForm();
