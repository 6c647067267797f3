/*
 * Keeps the registry of setup form factories and moves a remote host's settings between that host
 * and a form. A derived form adds its own fields and then calls FinishLayout; SetFullItemPath
 * fills the fields from the host the path names or from defaults, sbOkClick resolves the same path
 * again and writes the fields back, and the link checks the connection without saving.
 * FFullItemPath thus decides between changing a host and making a new one. What differs between
 * kinds of host comes from virtual hooks, called while filling, saving and checking and not from
 * the constructor.
 */
#include "common/forms/Vaultiq/CommonFileSystemForms.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include "common/Format.h"
#include "common/LangTools.h"
#include "common/UTF8Lists.h"
#include "common/forms/BusyWork.h"
#include "common/forms/Guarded.h"
#include "common/forms/WidgetTranslation.h"

namespace {

constexpr int kButtonWidth = 90;
constexpr int kFieldWidth = 260;

QSpinBox* SpinEdit(QWidget* parent, const char* name, int minimum, int maximum) {
  auto* edit = Named(new QSpinBox(parent), name);
  edit->setRange(minimum, maximum);
  return edit;
}

// The program's own exceptions give their text as a QString through Message(); the bytes of
// another exception's what() are read in the local encoding.
QString ExceptionText(const std::exception& e) {
  if (const auto* error = dynamic_cast<const Exception*>(&e)) return error->Message();
  return QString::fromLocal8Bit(e.what());
}

}  // namespace

// ---- TFileSystemFormManager ----

void TFileSystemFormManager::RegisterFormFactory(const IRegisterFormFactoryPtr& AFormFactory) {
  // Duplicates are not looked for: a factory registered twice is listed and counted twice.
  FFormFactories.push_back(AFormFactory);
}

void TFileSystemFormManager::FillFactories(std::vector<IRegisterFormFactoryPtr>& AFactories) const {
  AFactories.insert(AFactories.end(), FFormFactories.begin(), FFormFactories.end());
}

IRegisterFormFactoryPtr TFileSystemFormManager::GetFactoryByIndex(int AIndex) const {
  // operator[] does not test its index, and a negative one would become a huge size_t, so the
  // check has to come first.
  CheckListIndex(AIndex, Count());
  return FFormFactories[size_t(AIndex)];
}

TFileSystemFormManager& FileSystemFormManager() {
  // Built by the first call, so a registration made during static initialisation finds it ready.
  static TFileSystemFormManager manager;
  return manager;
}

// ---- TCustomFolderSetupForm ----

TCustomFolderSetupForm::TCustomFolderSetupForm(QWidget* AOwner, const QString& AUnitName, const QString& APrefix,
                                               const QString& ATLSCaption)
    : TModalDialog(AOwner),
      edTitle(Named(new QLineEdit(this), "edTitle")),
      edHost(Named(new QLineEdit(this), "edHost")),
      edPort(SpinEdit(this, "edPort", 0, 65535)),
      edConnectionTimeout(SpinEdit(this, "edConnectionTimeout", 1, 600)),
      edUsername(Named(new QLineEdit(this), "edUsername")),
      edPassword(Named(new QLineEdit(this), "edPassword")),
      cbExplicitTLS(Named(new QCheckBox(ATLSCaption, this), "cbExplicitTLS")),
      cbUseContextCredentials(Named(new QCheckBox(QStringLiteral("Use context credentials"), this),
                                    "cbUseContextCredentials")),
      labCheckConnection(new TLinkLabel(QStringLiteral("labCheckConnection"), QStringLiteral("&Check connection"), this)),
      sbOk(Named(new QPushButton(QStringLiteral("&OK"), this), "sbOk")),
      sbCancel(Named(new QPushButton(QStringLiteral("&Cancel"), this), "sbCancel")),
      FUnitName(AUnitName),
      FPrefix(APrefix) {
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // Shown while the user has emptied the field.
  edPort->findChild<QLineEdit*>()->setPlaceholderText(QStringLiteral("15381 is default"));
  // The field holds seconds and the host milliseconds; SetFullItemPath and ConnectTimeoutMs
  // convert between them.
  edConnectionTimeout->setToolTip(QStringLiteral("Seconds"));
  edPassword->setEchoMode(QLineEdit::Password);
  edPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // "*"
  labCheckConnection->setWordWrap(true);
  sbOk->setDefault(true);
  for (QPushButton* button : {sbOk, sbCancel}) button->setMinimumWidth(kButtonWidth);
  for (QWidget* field : std::initializer_list<QWidget*>{edTitle, edHost, edPort, edConnectionTimeout, edUsername,
                                                         edPassword})
    field->setMinimumWidth(kFieldWidth);

  connect(sbOk, &QPushButton::clicked, this, Guard([this] { sbOkClick(); }));
  connect(sbCancel, &QPushButton::clicked, this, Guard([this] { SetModalResult(mrCancel); }));
  connect(labCheckConnection, &TLinkLabel::clicked, this, Guard([this] { labCheckConnectionClick(); }));
}

// Only notes the field. FinishLayout makes the rows, so a field added after that call is not laid
// out.
void TCustomFolderSetupForm::AddOwnField(QWidget* AField) { FOwnFields.push_back(AField); }

void TCustomFolderSetupForm::FinishLayout() {
  auto* fields = new QFormLayout;
  fields->setObjectName(QStringLiteral("FieldsLayout"));
  const auto row = [&](const char* name, const QString& caption, QWidget* field) {
    auto* label = Named(new QLabel(caption, this), name);
    label->setBuddy(field);
    fields->addRow(label, field);
  };
  row("LabelTitle", QStringLiteral("Title"), edTitle);
  row("LabelHost", QStringLiteral("Host"), edHost);
  row("LabelPort", QStringLiteral("Port"), edPort);
  row("LabelConnectionTimeout", QStringLiteral("Connection timeout"), edConnectionTimeout);
  row("LabelUsername", QStringLiteral("Username"), edUsername);
  row("LabelPassword", QStringLiteral("Password"), edPassword);
  fields->addRow(QString(), cbExplicitTLS);
  // The fields of the derived form stand between the TLS box and the context box, in the order
  // they were added.
  for (QWidget* field : FOwnFields) fields->addRow(QString(), field);
  fields->addRow(QString(), cbUseContextCredentials);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(sbOk);
  buttons->addWidget(sbCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addSpacing(4);
  layout->addWidget(labCheckConnection);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  // The dialog follows the layout's size hint: the user cannot resize it, and it grows taller when
  // the outcome in the link needs more lines.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // A long outcome of the check wraps instead of widening the form.
  labCheckConnection->setMaximumWidth(fields->sizeHint().width());
}

// The unit name keeps the ids of the derived forms apart: "CheckAgain" in "UFTPFolderSetup" is
// looked up as "UFTPFolderSetup_CheckAgain".
QString TCustomFolderSetupForm::Translated(const char* AId, const QString& ADefault) const {
  return TranslateString(FUnitName + QLatin1Char('_') + QLatin1String(AId), ADefault);
}

void TCustomFolderSetupForm::SetFullItemPath(const QString& APath) {
  FFullItemPath = APath;
  // An empty path skips the lookup, and HostOfMyKind is then called with null, so each
  // implementation has to accept null and answer null for it.
  const ICommonFSItemPtr item = APath.isEmpty() ? nullptr : GetFileSystemManager()->TryGetItemByFullName(APath);
  const std::shared_ptr<ICustomRemoteHostSettings> host = HostOfMyKind(item);
  if (!host) {
    const TDefaults defaults = Defaults();
    edTitle->setText(defaults.Title);
    edConnectionTimeout->setValue(30);
    edHost->setText(defaults.Host);
    edPort->setValue(defaults.Port);
    edUsername->clear();
    edPassword->clear();
    cbUseContextCredentials->setChecked(defaults.UseContextCredentials);
    // The TLS box is not touched by the base class's filling or saving; a kind that uses it does
    // so in FillOwn and SaveOwn.
    FillOwn(nullptr);
    return;
  }
  edTitle->setText(host->GetTitle());
  // Whole seconds only: 45500 ms shows as 45 and is saved as 45000. The spin box brings a value
  // outside 1 to 600 to the nearer bound.
  edConnectionTimeout->setValue(host->GetConnectTimeout() / 1000);
  edHost->setText(host->GetHost());
  edPort->setValue(host->GetPort());
  const bool context = host->GetContextBasedAuthentication();
  cbUseContextCredentials->setChecked(context);
  // With context credentials the host answers the context's login, which is not the form's to show.
  edUsername->setText(context ? QString() : host->GetUsername());
  edPassword->setText(context ? QString() : host->GetPassword());
  FillOwn(host.get());
}

void TCustomFolderSetupForm::sbOkClick() {
  // Looked up for an existing host too, so a file system that is not registered raises before a
  // setting is changed.
  const auto fileSystem = Supports<ICustomRemoteFileSystem>(GetFileSystemManager()->GetFileSystemByPrefix(FPrefix));
  CheckFmt(fileSystem != nullptr, QStringLiteral("No file system for %s"), {FPrefix});
  // Resolved again, not kept from SetFullItemPath: if the lookup gives null by now, the settings
  // go into a new host.
  const ICommonFSItemPtr item =
      FFullItemPath.isEmpty() ? nullptr : GetFileSystemManager()->TryGetItemByFullName(FFullItemPath);
  std::shared_ptr<ICustomRemoteHostSettings> host;
  if (item) {
    host = HostOfMyKind(item);
    Check(host != nullptr, QStringLiteral("Not a host"));
  } else {
    host = Supports<ICustomRemoteHostSettings>(fileSystem->CreateHost());
    // Only a new host is given a section, and before its settings are stored; an existing one
    // keeps its own.
    host->AssignNewSection();
  }
  const bool context = cbUseContextCredentials->isChecked();
  host->SetTitle(edTitle->text());
  host->SetConnectTimeout(ConnectTimeoutMs());
  host->SetHost(edHost->text().trimmed());
  host->SetPort(edPort->value());
  host->SetUsername(context ? QString() : edUsername->text());
  // The host keeps it only through the protected store ("ProtectedPassword").
  host->SetPassword(context ? QString() : edPassword->text());
  SaveOwn(*host);
  host->SetContextBasedAuthentication(context);
  // The setters come first and this one call stores them together. If something raises up to here,
  // SetModalResult is not reached and the form stays open with what the user typed.
  host->Save();
  SetModalResult(mrOk);
}

void TCustomFolderSetupForm::labCheckConnectionClick() {
  QString username = edUsername->text();
  QString password = edPassword->text();
  // The manager is handed the local copies, so the context's login does not appear in the fields.
  // Without a manager the typed login is used as it is.
  if (cbUseContextCredentials->isChecked())
    if (const auto manager = GetFileSystemManager()->GetAuthenticationContextManager())
      manager->GetCredentials(username, password);
  // The form keeps answering while RunBusy waits, and a second click would start another check
  // beside the first.
  labCheckConnection->setEnabled(false);
  // RunBusy handles events, so the form can be freed before it returns; this pointer turns null
  // then.
  const QPointer<TCustomFolderSetupForm> alive(this);
  QString outcome;
  try {
    RunBusy(this,
            Format(Translated("CheckingConnection", QStringLiteral("Checking the connection to %s ...")),
                   {edHost->text().trimmed()}),
            ConnectionCheck(username, password));
    outcome = Translated("ConnectionOk", QStringLiteral("Connection established successfully."));
  } catch (const EAbort&) {
    // Caught ahead of the general handler, so a cancel is not shown as a failed check: the link
    // keeps its earlier text and the abort goes on to the caller.
    if (alive) labCheckConnection->setEnabled(true);
    throw;
  } catch (const std::exception& e) {
    // Masks the password that was used, which may be the context's and not the one in the field.
    outcome = MaskSecret(ExceptionText(e), password);
  }
  if (!alive) return;
  // The outcome takes the place of %s, giving "Connection established successfully. Check again.",
  // so the link goes on offering the check.
  labCheckConnection->setText(Format(Translated("CheckAgain", QStringLiteral("%s Check again.")), {outcome}));
  labCheckConnection->setEnabled(true);
}

QString MaskSecret(const QString& AText, const QString& ASecret) {
  // Replacing an empty string would put the mask around every character of the text.
  if (ASecret.isEmpty()) return AText;
  QString text = AText;
  const QString mask = QStringLiteral("***");
  text.replace(ASecret, mask);
  // In a URL the password p@ss appears as p%40ss, which the plain replacement above does not find.
  text.replace(QString::fromLatin1(QUrl::toPercentEncoding(ASecret)), mask);
  return text;
}
