/*
 * Keeps a login and password pair that the user types into a modal dialog and hands it to callers
 * on the GUI thread or on worker threads. GetCredentials returns the stored pair when there is a
 * login; otherwise AskCredentials shows the dialog on the GUI thread, and a worker sleeps until
 * the counter FAnswered moves. sbOkClick stores the pair, after an online check if that box is
 * ticked, and the registered receivers are then told the login. The dialog can also be registered
 * with the file system manager, which holds a pointer without ownership, so it has to be withdrawn
 * before the dialog is destroyed.
 */
#include "common/forms/Vaultiq/UEnterContextCredentialsFM.h"

#include <QApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QThread>
#include <QVBoxLayout>
#include <stdexcept>

#include "common/AppCommonKernel.h"
#include "common/forms/AppState.h"
#include "common/forms/Guarded.h"
#include "common/forms/WidgetTranslation.h"
#include "common/remote/UVaultoraServiceTools.h"

namespace {

constexpr int kClientWidth = 471;
constexpr int kClientHeight = 234;
constexpr int kLinkMargin = 15;
constexpr int kBigButtonWidth = 110;
constexpr int kBigButtonHeight = 32;

QString BadPasswordText() {
  return TranslateString(QStringLiteral("UEnterContextCredentialsFM_BadPassword"),
                         QStringLiteral("Login/password pair is not valid."));
}

QString CantConnectText() {
  return TranslateString(QStringLiteral("UEnterContextCredentialsFM_CantConnect"),
                         QStringLiteral("Vaultora Online Services are not accessible."));
}

}  // namespace

TfmEnterContextCredentials::TfmEnterContextCredentials(QWidget* parent)
    : TModalDialog(parent),
      LabelUsername(Named(new QLabel(QStringLiteral("Username"), this), "LabelUsername")),
      LabelPassword(Named(new QLabel(QStringLiteral("Password"), this), "LabelPassword")),
      edUsername(Named(new QLineEdit(this), "edUsername")),
      edPassword(Named(new QLineEdit(this), "edPassword")),
      cbValidatePasswordOnline(Named(new QCheckBox(QStringLiteral("Validate Vaultora credentials online"), this),
                                     "cbValidatePasswordOnline")),
      cbSecurePassword(Named(new QCheckBox(QStringLiteral("Secure my password with Vaultora online services"), this),
                             "cbSecurePassword")),
      labCheckConnection(Named(new QLabel(QStringLiteral("&Open Vaultora website for registration \r\n"
                                                         "and managing your folders connected into the internet"),
                                          this),
                               "labCheckConnection")),
      sbOk(Named(new QPushButton(QStringLiteral("&Login"), this), "sbOk")),
      sbCancel(Named(new QPushButton(QStringLiteral("&Cancel"), this), "sbCancel")) {
  setObjectName(QStringLiteral("fmEnterContextCredentials"));
  setWindowTitle(QStringLiteral("Vaultora credentials"));
  setFixedSize(kClientWidth, kClientHeight);

  edPassword->setEchoMode(QLineEdit::Password);
  edPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // "*"
  LabelUsername->setBuddy(edUsername);
  LabelPassword->setBuddy(edPassword);
  cbValidatePasswordOnline->setChecked(true);
  cbSecurePassword->setChecked(true);
  labCheckConnection->setWordWrap(true);
  // Its "&" marks a mnemonic, as on the other labels; the link has no target of its own.
  labCheckConnection->setBuddy(labCheckConnection);
  labCheckConnection->setStyleSheet(QStringLiteral("color: palette(link); text-decoration: underline;"));
  // Enter pressed in one of the edit fields triggers this button.
  sbOk->setDefault(true);
  for (QPushButton* button : {sbOk, sbCancel}) button->setMinimumSize(kBigButtonWidth, kBigButtonHeight);

  auto* upper = new QWidget(this);
  upper->setObjectName(QStringLiteral("PanelUpper"));
  auto* fields = new QGridLayout;
  fields->addWidget(LabelUsername, 0, 0);
  fields->addWidget(edUsername, 0, 1);
  fields->addWidget(LabelPassword, 1, 0);
  fields->addWidget(edPassword, 1, 1);
  fields->addWidget(cbValidatePasswordOnline, 2, 1);
  fields->addWidget(cbSecurePassword, 3, 1);
  auto* upperLayout = new QVBoxLayout(upper);
  upperLayout->addLayout(fields);
  upperLayout->addStretch();
  auto* link = new QHBoxLayout;
  link->setContentsMargins(kLinkMargin, 0, kLinkMargin, 0);
  link->addWidget(labCheckConnection);
  upperLayout->addLayout(link);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(sbOk);
  buttons->addWidget(sbCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(upper, 1);
  layout->addLayout(buttons);

  connect(sbOk, &QPushButton::clicked, this, Guard([this] { sbOkClick(); }));
  connect(sbCancel, &QPushButton::clicked, this, Guard([this] { sbCancelClick(); }));

  // ValidateOnline goes through this function object, so SetProfileServiceConnector can swap the
  // service without touching the dialog.
  FConnectToProfileService = [](const QString& AUsername, const QString& APassword) {
    return TVaultoraOnlineServicesConnect(AppKernel()).ConnectToProfileService(AUsername, APassword);
  };
  // ShowCheckFailure overwrites the label, so its normal text is kept here for sbOkClick to put
  // back.
  FCheckConnectionCaption = labCheckConnection->text();
  TranslateForm(*this);
}

TfmEnterContextCredentials::~TfmEnterContextCredentials() { RemoveAsAuthenticationManager(); }

// Withdraws the dialog only if the manager still points at it; a manager set by someone else later
// stays in place. The flag makes a second call do nothing, and spares the destructor a call to
// GetFileSystemManager when the dialog was never registered.
void TfmEnterContextCredentials::RemoveAsAuthenticationManager() {
  if (!FIsSetAsAuthenticationManager) return;
  FIsSetAsAuthenticationManager = false;
  IFileSystemManagerPtr manager = GetFileSystemManager();
  // The cast yields the address of the interface part of this object, which may differ from the
  // address of the dialog itself.
  if (manager->GetAuthenticationContextManager().get() == static_cast<IAuthenticationContextManager*>(this))
    manager->SetAuthenticationContextManager(nullptr);
}

// The shared pointer is built from an empty owner plus this, so it has a use count of 0 and never
// deletes the dialog.
void TfmEnterContextCredentials::SetAsAuthenticationManager() {
  // The application object owns the dialog; the manager only points at it until it goes.
  GetFileSystemManager()->SetAuthenticationContextManager(
      std::shared_ptr<IAuthenticationContextManager>(std::shared_ptr<void>(), this));
  FIsSetAsAuthenticationManager = true;
}

void TfmEnterContextCredentials::AddLoginSetReceiver(QObject* AReceiver) {
  ORV_ASSERT_MSG(dynamic_cast<ILoginSetReceiver*>(AReceiver) != nullptr,
                 QStringLiteral("A login receiver must implement ILoginSetReceiver"));
  // The list does not own receivers. A destroyed one turns into a null QPointer, which
  // AskCredentials skips.
  FLoginSetReceivers.emplace_back(AReceiver);
}

void TfmEnterContextCredentials::RemoveLoginSetReceiver(QObject* AReceiver) {
  // Drops every entry of the receiver, so one that was added twice is gone after a single call.
  std::erase_if(FLoginSetReceivers, [AReceiver](const QPointer<QObject>& receiver) { return receiver == AReceiver; });
}

void TfmEnterContextCredentials::SetProfileServiceConnector(TProfileServiceConnector AConnector) {
  FConnectToProfileService = std::move(AConnector);
}

// Takes the label's text anew, or sbOkClick would bring back the caption from before the
// translation.
void TfmEnterContextCredentials::AfterTranslation() { FCheckConnectionCaption = labCheckConnection->text(); }

// ---- Credentials requests ----

void TfmEnterContextCredentials::GetCredentials(QString& login, QString& password) {
  login.clear();
  password.clear();
  login = FLogin.Value();
  if (login.isEmpty()) {
    // The counter is read before the question is posted, so an answer that arrives in between is
    // not missed. With FAnswered at 4 the request is 4, and the wait below ends once the counter
    // is 5 or more.
    const uint64_t request = NoteRequest();
    // The GUI thread must ask directly: waiting here would block the very thread that has to show
    // the dialog.
    if (QThread::currentThread() == thread()) {
      AskCredentials(request);
    } else {
      TRunPrimaryThreadTask::Create([this, request](TRunBackgroundTask*) { AskCredentials(request); });
      std::unique_lock lock(FReadyLock);
      FReadyChanged.wait(lock, [&] { return FAnswered != request; });
    }
    // Still empty when the user cancelled or no dialog could be shown, so callers must expect an
    // empty login.
    login = FLogin.Value();
  }
  password = FPassword.Value();
}

// Never asks and never waits; without a stored login both results are empty.
void TfmEnterContextCredentials::GetKnownCredentials(QString& login, QString& password) {
  login = FLogin.Value();
  password = login.isEmpty() ? QString() : FPassword.Value();
}

uint64_t TfmEnterContextCredentials::NoteRequest() {
  std::lock_guard lock(FReadyLock);
  return FAnswered;
}

void TfmEnterContextCredentials::CredentialsReady() {
  std::lock_guard lock(FReadyLock);
  // Changed under the lock, so a waiter cannot miss it between testing its condition and falling
  // asleep. Several threads may be waiting, hence the wake-up for all.
  ++FAnswered;
  FReadyChanged.notify_all();
}

void TfmEnterContextCredentials::AskCredentials(uint64_t ARequest) {
  // Whatever happens here, the callers waiting for this answer go on.
  struct TReadyOnExit {
    TfmEnterContextCredentials* Form;
    ~TReadyOnExit() { Form->CredentialsReady(); }
  } ready{this};
  {
    // The lock must end with this block, because the destructor of ready takes it again on the way
    // out.
    std::lock_guard lock(FReadyLock);
    if (FAnswered != ARequest) return;  // a dialog shown since the request was made answered it
  }
  if (!FLogin.Value().isEmpty() || !AppState::Interactive()) return;
  if (isVisible()) {
    // Another request (or the Login command) shows the dialog: its answer is this one's.
    raise();
    activateWindow();
    // Runs events here until the open dialog finishes, so that ready does not release the waiters
    // before the user has answered.
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return;
  }
  if (ShowModal() != mrOk) return;
  const QString login = edUsername->text();
  // Walks a copy, since LoginSet may add or remove receivers. The copied QPointers still turn null
  // if a receiver is destroyed during the loop.
  for (const QPointer<QObject>& receiver : std::vector(FLoginSetReceivers))
    if (auto* target = dynamic_cast<ILoginSetReceiver*>(receiver.data())) target->LoginSet(login);
}

// ---- Buttons ----

void TfmEnterContextCredentials::sbOkClick() {
  // ValidateOnline replaces this value with the password the service returns, so after a check the
  // stored password is that one and not the typed one. Without the check the typed text is stored.
  QString password = edPassword->text();
  if (cbValidatePasswordOnline->isChecked() && !ValidateOnline(password)) return;
  FLogin.SetValue(edUsername->text());
  FPassword.SetValue(password);
  // Clears the message of an earlier failed check, which would otherwise greet the user when the
  // dialog shows again.
  labCheckConnection->setText(FCheckConnectionCaption);
  SetModalResult(mrOk);
}

void TfmEnterContextCredentials::sbCancelClick() { SetModalResult(mrCancel); }

// Returns true only with a non-empty password from the service in APortalPassword. On failure the
// label says why and the dialog stays open for another try.
bool TfmEnterContextCredentials::ValidateOnline(QString& APortalPassword) {
  try {
    const std::shared_ptr<IPelmoraSocialFrontService> service =
        FConnectToProfileService(edUsername->text(), edPassword->text());
    APortalPassword = service->GetPortalPassword(edUsername->text());
  } catch (const EAssertionFailed&) {
    // Programming errors leave through this clause and the next. Both must precede the
    // std::exception clause, which would report them as an unreachable service.
    throw;
  } catch (const std::logic_error&) {
    throw;
  } catch (const ERemotableException& E) {
    // The service answers a refused token with a fault that names security.
    const bool refused = E.Message().contains(QLatin1String("security"), Qt::CaseInsensitive);
    ShowCheckFailure(refused ? BadPasswordText() : CantConnectText(), refused);
    return false;
  } catch (const std::exception&) {
    ShowCheckFailure(CantConnectText(), false);
    return false;
  }
  // An empty answer without an exception counts as a refused pair.
  if (APortalPassword.isEmpty()) {
    ShowCheckFailure(BadPasswordText(), true);
    return false;
  }
  return true;
}

void TfmEnterContextCredentials::ShowCheckFailure(const QString& AText, bool AFocusPassword) {
  labCheckConnection->setText(AText);
  // Focus moves only when the pair was refused, as retyping the password does not help against a
  // service that cannot be reached.
  if (AFocusPassword) edPassword->setFocus();
}

TfmEnterContextCredentials* GetContextCredentialsForm() { return ApplicationForm<TfmEnterContextCredentials>(); }
