#include "app/UOrvaneMainFM.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMdiSubWindow>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <pugixml.hpp>

#include "Core/UProjectManager.h"
#include "ProjectForms/Corva/UProjectOptionsFM.h"
#include "ProjectForms/Corva/URunProgressFM.h"
#include "app/ProgramIcon.h"
#include "app/UAutomaticSynchronization.h"
#include "app/UORVAboutCorva.h"
#include "app/UORVFirstStepsFM.h"
#include "app/UOrvaneFolders.h"
#include "app/UProgramErrorFM.h"
#include "app/UpdateTools.h"
#include "common/ApplicationInstanceTools.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/WideTools.h"
#include "common/filesystems/CommonFileSystemTools.h"
#include "common/forms/AppState.h"
#include "common/forms/WindowPlacement.h"
#include "common/forms/Guarded.h"
#include "common/forms/ModalDialog.h"
#include "common/forms/UMessageDialogFM.h"
#include "common/forms/Vaultiq/FSBrowseForFolderFM.h"
#include "common/forms/WidgetTranslation.h"

namespace {

const QString kSkinName = QStringLiteral("LookAndFeel/SkinName");
const QString kSkinActive = QStringLiteral("LookAndFeel/SkinActive");
const QString kLanguageFilePath = QStringLiteral("Language/FilePath");
const QString kLanguageSelected = QStringLiteral("Language/LanguageSelected");
// The main window's own value beside its place and size.
const QString kMaximized = QStringLiteral("Maximized");
const char* const kLanguageProperty = "Language";
const char* const kWindowProperty = "GuidObjectMIF57308BB2887416FB3FECD900547BE05";

// Whether a language file carries a "LanguageData" document with a native name; the name.
bool ReadLanguageFile(const QString& fileName, QString& nativeName) {
  pugi::xml_document document;
  if (!document.load_file(QFile::encodeName(fileName).constData())) return false;
  const pugi::xml_node root = document.document_element();
  if (QString::fromUtf8(root.name()).compare(QLatin1String("LanguageData"), Qt::CaseInsensitive) != 0) return false;
  const pugi::xml_attribute name = root.attribute("NativeName");
  if (!name) return false;
  nativeName = QString::fromUtf8(name.value());
  return true;
}

QMdiSubWindow* WindowOfItem(QAction* item) { return item->property(kWindowProperty).value<QMdiSubWindow*>(); }

IProjectView* ViewOf(QMdiSubWindow* window) {
  return window ? dynamic_cast<IProjectView*>(window->widget()) : nullptr;
}

}  // namespace

QString TfmOrvane::UserSettingsFileName() {
  return GetUserAppDataFolder() + QStringLiteral("Tarnwell/OrvaneCorva/OrvaneCorva.ini");
}

TfmOrvane::TfmOrvane() {
  BuildForm();
  FUserSettings = std::make_shared<TINIOptions>();
  LoadUserSettings();
  // The window comes back where the user left it, inside the screen it shows on now (its default
  // size may be larger than a small or scaled screen).
  FWindowSettings = AttachControlSettings(this, FUserSettings, true);
  FitIntoScreen(*this);
  if (FWindowSettings->AdditionalParameters().GetValue(kMaximized) == QLatin1String("True"))
    setWindowState(windowState() | Qt::WindowMaximized);
  FExceptions.SetShowProgramError([this](const std::exception& e) {
    ShowProgramError(e, QString(), QString(), ErrorReportAddress(*FUserSettings));
  });
  FFirstShow = true;
  auto manager = std::make_unique<TCorvaProjectManager>();
  for (const QString& warning : manager->GetLoadWarnings())
    std::fprintf(stderr, "%s\n", warning.toLocal8Bit().constData());
  FProjectManager = std::move(manager);
  // The project options choose folders in the program's browser and point at wrong fields here.
  TfmProjectOptions::SetBrowseFolder(&TfmFSBrowseForFolder::DoBrowse);
  TfmProjectOptions::SetShowHint([this](QWidget* control, const QString& text) { ShowHint(control, text); });
  // Every tool tip shown restarts the hints' countdown.
  qApp->installEventFilter(this);

  auto* updateTimer = new QTimer(this);
  updateTimer->setInterval(250);
  connect(updateTimer, &QTimer::timeout, this, Guard([this] { UpdateActions(); }));
  updateTimer->start();
  FTopMenu->setCurrentIndex(0);
  UpdateToolBars();

  FillLanguageMenu();
  ApplyLanguage();
  TranslateForm(*this);

  FHelp = std::make_unique<THTMLHelp>();
  FHelp->SetHelpFile(OrvaneDataFolder() + QStringLiteral("/help"));
  SetHTMLHelp(FHelp.get());

  if (RunStartModes()) {
    // A quit asked before the event loop runs would be lost: it is queued.
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    FFirstShow = false;
    return;
  }
  // Nobody would see what an unattended run found.
  if (!AutomaticSynchronization::Requested())
    Guarded([this] { AutoCheckForUpdates(false, UpdateFeedAddress(*FUserSettings)); });
  QMetaObject::invokeMethod(this, Guard([this] { FirstShow(); }), Qt::QueuedConnection);
  // The remote file systems ask for the online service's login through the process's credentials
  // dialog as long as the window lives; the login button follows what is entered there.
  FCredentials = GetContextCredentialsForm();
  FCredentials->SetAsAuthenticationManager();
  FCredentials->AddLoginSetReceiver(this);
}

TfmOrvane::~TfmOrvane() {
  FDestroying = true;
  qApp->removeEventFilter(this);
  TfmProjectOptions::SetShowHint(nullptr);
  TfmProjectOptions::SetBrowseFolder(nullptr);
  // The dialog lives on with the application, after the file-system manager is gone.
  if (FCredentials) FCredentials->RemoveAsAuthenticationManager();
  CloseChildWindows();
  SetHTMLHelp(nullptr);
  // The windows of the projects are gone; the projects go now.
  FProjectManager.reset();
}

void TfmOrvane::BuildForm() {
  setObjectName(QStringLiteral("fmOrvane"));
  setWindowTitle(QStringLiteral("Orvane Corva"));
  // Every window of the program shows its icon: the project windows, About, the dialogs.
  QApplication::setWindowIcon(ProgramIcon());
  setMinimumSize(700, 400);
  resize(970, 784);
  AppState::SetMainForm(this);

  FSkinManager = new TSkinManager(this);
  FLanguagePopupMenu = new QMenu(this);
  FLanguagePopupMenu->setObjectName(QStringLiteral("LanguagePopupMenu"));
  FWindowListPopupMenu = new QMenu(this);
  FWindowListPopupMenu->setObjectName(QStringLiteral("WindowListPopupMenu"));
  FSkinMenu = new QMenu(this);
  FSkinMenu->setObjectName(QStringLiteral("SkinPopupMenu"));

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* topPanel = new QWidget(central);
  topPanel->setObjectName(QStringLiteral("PanelTop"));
  auto* topLayout = new QHBoxLayout(topPanel);
  topLayout->setContentsMargins(2, 2, 2, 2);
  FTopMenu = new QTabWidget(topPanel);
  FTopMenu->setObjectName(QStringLiteral("pgTopMenu"));
  FTopMenu->setDocumentMode(true);
  FTopMenu->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  FPanelTopHints = new QWidget(topPanel);
  FPanelTopHints->setObjectName(QStringLiteral("PanelTopHints"));
  auto* hintLayout = new QVBoxLayout(FPanelTopHints);
  FLabelTopHints = new QLabel(FPanelTopHints);
  FLabelTopHints->setObjectName(QStringLiteral("LabelTopHints"));
  FLabelTopHints->setWordWrap(true);
  FLabelTopHints->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The panel's size never follows its text: the tabs and the windows below stay where the mouse
  // is, whatever item it points at. A longer text is cut at the panel's bottom.
  FLabelTopHints->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  hintLayout->setContentsMargins(4, 2, 4, 2);
  hintLayout->addWidget(FLabelTopHints);
  FPanelTopHints->setFixedWidth(230);
  QSizePolicy hintPolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
  hintPolicy.setRetainSizeWhenHidden(true);
  FPanelTopHints->setSizePolicy(hintPolicy);
  FPanelTopHints->hide();
  topLayout->addWidget(FTopMenu, 1);
  topLayout->addWidget(FPanelTopHints);
  FMdiArea = new QMdiArea(central);
  FMdiArea->setObjectName(QStringLiteral("MDIClient"));
  layout->addWidget(topPanel);
  layout->addWidget(FMdiArea, 1);
  setCentralWidget(central);
  statusBar()->setObjectName(QStringLiteral("StatusBar"));

  BuildTopBar();

  connect(FMdiArea, &QMdiArea::subWindowActivated, this, Guard([this](QMdiSubWindow*) { UpdateActions(); }));
  // The window leaves its run before the main window goes (see closeEvent).
  connect(&TRunTracker::Instance(), &TRunTracker::AllRunsEnded, this, Guard([this] {
            if (FCloseAfterRun) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
          }));
}

void TfmOrvane::LoadUserSettings() {
  FUserSettings->SetFileName(UserSettingsFileName());
  if (QFileInfo::exists(FUserSettings->GetFileName())) {
    try {
      FUserSettings->Load();
    } catch (const std::exception& e) {
      // The defaults apply; the file is replaced when the settings are next saved.
      FUserSettings->Clear();
      const auto* own = dynamic_cast<const Exception*>(&e);
      ShowMessageDialog(nullptr, mtWarning, {mbOK},
                        Format(TranslateString(QStringLiteral("UOrvaneMainFM_SettingsUnreadable"),
                                               QStringLiteral("The settings file %s cannot be read (%s). The "
                                                              "default settings are used instead.")),
                               {UserSettingsFileName(), own ? own->Message() : QString::fromLocal8Bit(e.what())}),
                        QString(), QString());
    }
  }
  FSkinManager->SetSkinName(FUserSettings->GetAsWideStringDef(kSkinName, FSkinManager->SkinName()));
  FSkinManager->SetActive(FUserSettings->GetAsBooleanDef(kSkinActive, FSkinManager->Active()));
  GetFileSystemManager()->Personalize();
}

void TfmOrvane::SaveUserSettings() {
  FUserSettings->SetValue(kSkinName, FSkinManager->SkinName());
  FUserSettings->SetValue(kSkinActive, FSkinManager->Active());
  ForceSettingsFolder(QFileInfo(FUserSettings->GetFileName()).path());
  FUserSettings->Save();
}

QString TfmOrvane::GetLanguageFileName() const { return FUserSettings->GetAsWideStringDef(kLanguageFilePath, QString()); }

bool TfmOrvane::SetLanguageFileName(const QString& AValue) {
  QString nativeName;
  if (!AValue.isEmpty() && !ReadLanguageFile(AValue, nativeName)) return false;
  FUserSettings->SetValue(kLanguageFilePath, AValue);
  FUserSettings->SetValue(kLanguageSelected, true);
  return true;
}

void TfmOrvane::FillLanguageMenu() {
  FLanguagePopupMenu->clear();
  auto addItem = [this](const QString& caption, const QString& fileName) {
    QAction* item = FLanguagePopupMenu->addAction(caption);
    item->setProperty(kLanguageProperty, fileName);
    connect(item, &QAction::triggered, this, Guard([this, fileName] {
              SelectLanguage(fileName, true);
              ApplyLanguage();
            }));
  };
  addItem(QStringLiteral("English"), QString());
  const QDir folder(OrvaneDataFolder());
  for (const QString& fileName : folder.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name)) {
    QString nativeName;
    if (ReadLanguageFile(folder.filePath(fileName), nativeName)) addItem(nativeName, fileName);
  }
  FLanguageGroup->setVisible(FLanguagePopupMenu->actions().size() > 1);
}

void TfmOrvane::ApplyLanguage() {
  QString fileName = GetLanguageFileName();
  if (!fileName.isEmpty() && fileName == QFileInfo(fileName).fileName())
    fileName = OrvaneDataFolder() + QLatin1Char('/') + fileName;
  if (!fileName.isEmpty() && QFileInfo(fileName).isFile()) {
    try {
      LocaleManager().LoadLocale(fileName);
    } catch (const Exception& e) {
      // A broken file must not keep the program from starting; the stored choice stays for the user to change.
      LocaleManager().LoadDefaultLocale();
      ShowMessageDialog(this, mtWarning, {mbOK},
                        Format(TranslateString(QStringLiteral("UOrvaneMainFM_LanguageFileUnusable"),
                                               QStringLiteral("The language file %s cannot be used (%s). English is "
                                                              "used instead.")),
                               {fileName, e.Message()}),
                        QString(), QString());
    }
  } else {
    LocaleManager().LoadDefaultLocale();
  }
  RetranslateForms();
}

void TfmOrvane::SelectLanguage(const QString& AFileName, bool AFromMenu) {
  if (!AFromMenu) {
    const QString stored = GetLanguageFileName();
    const bool keep = !AFileName.isEmpty() && FUserSettings->GetAsBooleanDef(kLanguageSelected, false) &&
                      !stored.isEmpty() && QFileInfo(stored).isFile();
    if (keep) return;
  }
  // A named file that is missing changes nothing, and nothing is written.
  if (SetLanguageFileName(AFileName.isEmpty() ? QString()
                                              : QFileInfo(OrvaneDataFolder() + QLatin1Char('/') + AFileName).absoluteFilePath()))
    SaveUserSettings();
}

bool TfmOrvane::RunStartModes() {
  if (WideParamCount() == 0) return false;
  const auto isTrue = [](const QString& name) {
    return ParamValueDef(name, QStringLiteral("False")).compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
  };
  if (isTrue(QStringLiteral("FirstSteps"))) {
    // Without a user to answer (no display) the wizard is left out; the mode still ends the program.
    if (AppState::Interactive()) TfmFirstSteps().ShowModal();
    return true;
  }
  if (isTrue(QStringLiteral("Initialization"))) {
    const QString fileName = ParamValueDef(QStringLiteral("LanguageFileName"), QString());
    // Only a language file of the program's folder may be named.
    if (fileName.contains(QLatin1Char('/')) || fileName == QLatin1String("..")) return true;
    SelectLanguage(fileName, false);
    return true;
  }
  return false;
}

void TfmOrvane::FirstShow() {
  if (!FFirstShow) return;
  FFirstShow = false;
  if (AutomaticSynchronization::Requested() && AutomaticSynchronization::Run(*this)) return;
  show();
  QMetaObject::invokeMethod(this, Guard([this] { acOpenProjectExecute(); }), Qt::QueuedConnection);
}

TfmSyncCorva* TfmOrvane::GetCurrentForm() const {
  QMdiSubWindow* window = FMdiArea->activeSubWindow();
  return window ? qobject_cast<TfmSyncCorva*>(window->widget()) : nullptr;
}

IORVProject* TfmOrvane::GetCurrentProject() const {
  TfmSyncCorva* form = GetCurrentForm();
  return form ? form->GetProject() : nullptr;
}

IProjectView* TfmOrvane::OpenProjectWindow(IORVProject& AProject) {
  if (QMdiSubWindow* window = WindowOf(AProject)) {
    if (window->isMinimized()) window->showNormal();
    FMdiArea->setActiveSubWindow(window);
    window->raise();
    return ViewOf(window);
  }
  auto* form = new TfmSyncCorva(AProject);
  const bool first = FMdiArea->subWindowList().isEmpty();
  QMdiSubWindow* window = FMdiArea->addSubWindow(form);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setObjectName(QStringLiteral("fmSyncCorvaWindow"));
  RegisterWindowInMenu(window);
  // The frame retitles the window it sits in: the form until it is added here, the sub-window after.
  connect(window, &QWidget::windowTitleChanged, this, Guard([this, window] { UpdateWindowInMenu(window); }));
  connect(&form->Frame(), &TFrSyncCorva::ShowHint, this, Guard([this](const QString& status, const QString& topBar) {
            statusBar()->showMessage(status);
            BuildTopBarHint(topBar);
          }));
  connect(window, &QObject::destroyed, this, [this, window] {
    if (!FDestroying) Guarded([&] { UnRegisterWindowInMenu(window); });
  });
  if (first)
    window->showMaximized();
  else
    window->show();
  FMdiArea->setActiveSubWindow(window);
  UpdateToolBars();
  FTopMenu->setCurrentWidget(findChild<QWidget*>(QStringLiteral("tsSynchronization")));
  return form;
}

void TfmOrvane::RegisterWindowInMenu(QMdiSubWindow* window) {
  UpdateToolBars();
  QAction* item = FWindowListPopupMenu->addAction(window->windowTitle());
  item->setProperty(kWindowProperty, QVariant::fromValue(window));
  connect(item, &QAction::triggered, this, Guard([this, window] {
            if (window->isMinimized()) window->showNormal();
            FMdiArea->setActiveSubWindow(window);
          }));
}

void TfmOrvane::UpdateWindowInMenu(QMdiSubWindow* window) {
  UpdateToolBars();
  for (QAction* item : FWindowListPopupMenu->actions())
    if (WindowOfItem(item) == window) item->setText(window->windowTitle());
}

void TfmOrvane::UnRegisterWindowInMenu(QMdiSubWindow* window) {
  for (QAction* item : FWindowListPopupMenu->actions())
    if (item->property(kWindowProperty).value<QMdiSubWindow*>() == window) delete item;
  UpdateToolBars();
}

void TfmOrvane::UpdateToolBars() {
  const bool enabled = GetCurrentForm() != nullptr;
  FTopMenu->setTabEnabled(FTopMenu->indexOf(findChild<QWidget*>(QStringLiteral("tsProject"))), enabled);
  FTopMenu->setTabEnabled(FTopMenu->indexOf(findChild<QWidget*>(QStringLiteral("tsSynchronization"))), enabled);
}

QMdiSubWindow* TfmOrvane::WindowOf(IORVProject& AProject) const {
  for (QAction* item : FWindowListPopupMenu->actions()) {
    QMdiSubWindow* window = WindowOfItem(item);
    IProjectView* view = ViewOf(window);
    if (view && view->GetProject()->AsObject() == AProject.AsObject()) return window;
  }
  return nullptr;
}

void TfmOrvane::CloseProjectWindows(IORVProject& AProject) {
  // Freed at once, run or not: the project goes next. A run of the project cannot be in progress
  // here, since its dialog is modal.
  while (QMdiSubWindow* window = WindowOf(AProject)) delete window;
  UpdateToolBars();
}

void TfmOrvane::ProjectSettingsChanged(IORVProject& AProject) {
  if (QMdiSubWindow* window = WindowOf(AProject)) qobject_cast<TfmSyncCorva*>(window->widget())->UpdateTitle();
}

void TfmOrvane::SetupConnections() { acSetupConnectionsExecute(); }

void TfmOrvane::CloseChildWindows() {
  const QList<QMdiSubWindow*> windows = FMdiArea->subWindowList(QMdiArea::CreationOrder);
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) delete *it;
}

void TfmOrvane::closeEvent(QCloseEvent* event) {
  if (TRunTracker::Instance().Running()) {
    // The run ends at its next check, keeping its log and backups; the window closes after it.
    FCloseAfterRun = true;
    AppState::SetTerminating(true);
    event->ignore();
    return;
  }
  CloseChildWindows();
  QMainWindow::closeEvent(event);
  if (!event->isAccepted()) return;
  FWindowSettings->AdditionalParameters().SetValue(kMaximized, isMaximized() ? QStringLiteral("True") : QStringLiteral("False"));
  FWindowSettings->Save();
  Guarded([this] { SaveUserSettings(); });
}
