#include "app/UOrvaneMainFM.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <pugixml.hpp>

#include "Core/UProjectManager.h"
#include "ProjectForms/Corva/URunProgressFM.h"
#include "app/UAutomaticSynchronization.h"
#include "app/UORVAboutCorva.h"
#include "app/UORVFirstStepsFM.h"
#include "app/UOrvaneFolders.h"
#include "app/UProgramErrorFM.h"
#include "common/ApplicationInstanceTools.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/WideTools.h"
#include "common/filesystems/CommonFileSystemTools.h"
#include "common/forms/AppState.h"
#include "common/forms/Guarded.h"
#include "common/forms/ModalDialog.h"
#include "common/forms/UMessageDialogFM.h"
#include "common/forms/Vaultiq/UEnterContextCredentialsFM.h"
#include "common/forms/WidgetTranslation.h"

namespace {

const QString kSkinName = QStringLiteral("LookAndFeel/SkinName");
const QString kSkinActive = QStringLiteral("LookAndFeel/SkinActive");
const QString kLanguageFilePath = QStringLiteral("Language/FilePath");
const QString kLanguageSelected = QStringLiteral("Language/LanguageSelected");
const char* const kLanguageProperty = "Language";
const char* const kWindowProperty = "GuidObjectMIF57308BB2887416FB3FECD900547BE05";

// The plain project chooser: the projects by name, OK opens the one picked.
IORVProject* ChooseProjectFromList(QWidget* parent, IORVProjectManager& manager) {
  TModalDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("fmSelectProject"));
  dialog.setWindowTitle(QStringLiteral("Open existing project"));
  auto* list = new QListWidget(&dialog);
  list->setObjectName(QStringLiteral("lvProjects"));
  for (int i = 0; i < manager.GetProjectCount(); ++i)
    list->addItem(manager.GetProject(i)->GetSettings().GetProjectOptions().GetProjectName());
  list->setCurrentRow(0);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, Guard([&dialog] { dialog.SetModalResult(mrOk); }));
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, Guard([&dialog] { dialog.reject(); }));
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, Guard([&dialog] { dialog.SetModalResult(mrOk); }));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(list);
  layout->addWidget(buttons);
  TranslateForm(dialog);
  if (dialog.ShowModal() != mrOk || list->currentRow() < 0) return nullptr;
  return manager.GetProject(list->currentRow());
}

TfmOrvane::TSelectProject& SelectProject() {
  static TfmOrvane::TSelectProject select;
  return select;
}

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

void TfmOrvane::SetSelectProject(TSelectProject select) { SelectProject() = std::move(select); }

QString TfmOrvane::UserSettingsFileName() {
  return GetUserAppDataFolder() + QStringLiteral("Tarnwell/OrvaneCorva/OrvaneCorva.ini");
}

TfmOrvane::TfmOrvane() {
  BuildForm();
  FUserSettings = std::make_shared<TINIOptions>();
  LoadUserSettings();
  FExceptions.SetShowProgramError([this](const std::exception& e) {
    ShowProgramError(e, QString(), QString(), ErrorReportAddress(*FUserSettings));
  });
  FFirstShow = true;
  auto manager = std::make_unique<TCorvaProjectManager>();
  for (const QString& warning : manager->GetLoadWarnings())
    std::fprintf(stderr, "%s\n", warning.toLocal8Bit().constData());
  FProjectManager = std::move(manager);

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
  QMetaObject::invokeMethod(this, Guard([this] { FirstShow(); }), Qt::QueuedConnection);
  // The remote file systems ask for the online service's login through this dialog, which the
  // window owns: it leaves the manager when the window goes.
  (new TfmEnterContextCredentials(this))->SetAsAuthenticationManager();
}

TfmOrvane::~TfmOrvane() {
  FDestroying = true;
  CloseChildWindows();
  SetHTMLHelp(nullptr);
  // The windows of the projects are gone; the projects go now.
  FProjectManager.reset();
}

void TfmOrvane::BuildForm() {
  setObjectName(QStringLiteral("fmOrvane"));
  setWindowTitle(QStringLiteral("Orvane Corva"));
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
  FLabelTopHints->setMaximumWidth(220);
  hintLayout->addWidget(FLabelTopHints);
  FPanelTopHints->hide();
  topLayout->addWidget(FTopMenu, 1);
  topLayout->addWidget(FPanelTopHints);
  FMdiArea = new QMdiArea(central);
  FMdiArea->setObjectName(QStringLiteral("MDIClient"));
  layout->addWidget(topPanel);
  layout->addWidget(FMdiArea, 1);
  setCentralWidget(central);
  statusBar()->setObjectName(QStringLiteral("StatusBar"));

  QWidget* file = AddTab(QStringLiteral("tsFile"), QStringLiteral("&File"));
  QWidget* project = AddTab(QStringLiteral("tsProject"), QStringLiteral("&Project"));
  QWidget* sync = AddTab(QStringLiteral("tsSynchronization"), QStringLiteral("&Synchronization"));
  QWidget* windows = AddTab(QStringLiteral("tsWindows"), QStringLiteral("&Windows"));
  QWidget* help = AddTab(QStringLiteral("tsHelp"), QStringLiteral("&Help"));

  QWidget* group = AddGroup(file, QStringLiteral("gbFileProject"), QStringLiteral("Project"));
  AddButton(group, QStringLiteral("bbOpenExistingProject"),
            AddAction(QStringLiteral("acOpenProject"), QStringLiteral("&Open existing project"), [this] { OpenProject(); }));
  FLanguageGroup = AddGroup(file, QStringLiteral("gbLanguage"), QStringLiteral("Language"));
  QToolButton* language = AddButton(FLanguageGroup, QStringLiteral("sbSelectLanguage"), nullptr);
  language->setText(QStringLiteral("&Select language"));
  language->setMenu(FLanguagePopupMenu);
  language->setPopupMode(QToolButton::InstantPopup);
  group = AddGroup(file, QStringLiteral("gbLookAndFeel"), QStringLiteral("Look"));
  QToolButton* skins = AddButton(group, QStringLiteral("sbSelectSkin"), nullptr);
  skins->setText(QStringLiteral("S&kins"));
  skins->setMenu(FSkinMenu);
  skins->setPopupMode(QToolButton::InstantPopup);
  connect(FSkinMenu, &QMenu::aboutToShow, this, Guard([this] { FSkinManager->FillMenu(*FSkinMenu); }));
  connect(FSkinManager, &TSkinManager::SkinPicked, this, Guard([this] { SaveUserSettings(); }));
  group = AddGroup(file, QStringLiteral("gbFileApplication"), QStringLiteral("Application"));
  AddButton(group, QStringLiteral("bbApplicationExit"),
            AddAction(QStringLiteral("acExit"), QStringLiteral("&Exit"),
                      [this] { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); }));

  group = AddGroup(project, QStringLiteral("gbProjectProject"), QStringLiteral("Project"));
  AddButton(group, QStringLiteral("bbDeleteProject"), AddAction(QStringLiteral("acDeleteProject"), QStringLiteral("Delete project"), [this] {
              IORVProject* current = GetCurrentProject();
              if (!current || GetCurrentForm()->Busy()) return;
              const QString text =
                  Format(TranslateString(QStringLiteral("UOrvaneMainFM_DeleteProject"),
                                         QStringLiteral("Delete the project \"%s\"? Its folders and files are not touched.")),
                         {current->GetSettings().GetProjectOptions().GetProjectName()});
              if (ShowMessageDialog(this, mtConfirmation, {mbYes, mbNo}, text, QString(), QString()) != mrYes) return;
              const QUuid guid = current->GetSettings().GetGuid();
              delete FMdiArea->activeSubWindow();
              FProjectManager->DeleteProject(guid);
              UpdateToolBars();
            }));

  group = AddGroup(sync, QStringLiteral("gbSynchronizationAnalyze"), QStringLiteral("Analyze"));
  AddButton(group, QStringLiteral("bbScanFolders"), AddAction(QStringLiteral("acProjectScanFolders"), QStringLiteral("&Compare folders"), [this] {
              if (TfmSyncCorva* form = GetCurrentForm()) form->StartScan();
            }));
  group = AddGroup(sync, QStringLiteral("gbSynchronizationSynchronize"), QStringLiteral("Synchronize"));
  AddButton(group, QStringLiteral("bbSyncApplyToLeft"), AddAction(QStringLiteral("acProjectRightToLeft"), QStringLiteral("Apply to left"), [this] {
              if (TfmSyncCorva* form = GetCurrentForm()) form->StartApply(true);
            }));
  AddButton(group, QStringLiteral("bbSyncApplyToRight"), AddAction(QStringLiteral("acProjectLeftToRight"), QStringLiteral("Apply to right"), [this] {
              if (TfmSyncCorva* form = GetCurrentForm()) form->StartApply(false);
            }));

  group = AddGroup(windows, QStringLiteral("gbWindowsArrange"), QStringLiteral("Arrange"));
  AddButton(group, QStringLiteral("bbWindowsCascade"), AddAction(QStringLiteral("acWindowsCascade"), QStringLiteral("&Cascade"), [this] { FMdiArea->cascadeSubWindows(); }));
  AddButton(group, QStringLiteral("bbWindowsTile"), AddAction(QStringLiteral("acWindowsTile"), QStringLiteral("&Tile"), [this] { FMdiArea->tileSubWindows(); }));
  group = AddGroup(windows, QStringLiteral("gbWindowsNavigate"), QStringLiteral("Navigate"));
  AddButton(group, QStringLiteral("bbWindowsPrevious"), AddAction(QStringLiteral("acWindowsPrevious"), QStringLiteral("&Previous"), [this] { FMdiArea->activatePreviousSubWindow(); }));
  AddButton(group, QStringLiteral("bbWindowsNext"), AddAction(QStringLiteral("acWindowsNext"), QStringLiteral("&Next"), [this] { FMdiArea->activateNextSubWindow(); }));
  QToolButton* select = AddButton(group, QStringLiteral("sbSelectWindow"),
                                  AddAction(QStringLiteral("acWindowsSelectOne"), QStringLiteral("&Select window"), [] {}));
  select->setMenu(FWindowListPopupMenu);
  select->setPopupMode(QToolButton::InstantPopup);
  group = AddGroup(windows, QStringLiteral("gbWindowsControl"), QStringLiteral("Control"));
  AddButton(group, QStringLiteral("bbWindowsMinimize"), AddAction(QStringLiteral("acWindowsMinimize"), QStringLiteral("M&inimize"), [this] {
              if (QMdiSubWindow* w = FMdiArea->activeSubWindow()) w->showMinimized();
            }));
  AddButton(group, QStringLiteral("bbWindowsMaximize"), AddAction(QStringLiteral("acWindowsMaximize"), QStringLiteral("&Maximize"), [this] {
              if (QMdiSubWindow* w = FMdiArea->activeSubWindow()) w->showMaximized();
            }));
  AddButton(group, QStringLiteral("bbWindowsSetNormal"), AddAction(QStringLiteral("acWindowsSetNormal"), QStringLiteral("Set &normal size"), [this] {
              if (QMdiSubWindow* w = FMdiArea->activeSubWindow()) w->showNormal();
            }));
  AddButton(group, QStringLiteral("bbWindowsClose"), AddAction(QStringLiteral("acWindowsClose"), QStringLiteral("&Close"), [this] {
              if (QMdiSubWindow* w = FMdiArea->activeSubWindow()) w->close();
            }));

  group = AddGroup(help, QStringLiteral("gbHelpHelp"), QStringLiteral("Help"));
  AddButton(group, QStringLiteral("bbHelpTopic"), AddAction(QStringLiteral("acHelpTopic"), QStringLiteral("&Help topics"), [this] {
              FHelp->ShowTopic(this, QStringLiteral("About.html"));
            }));
  AddButton(group, QStringLiteral("bbHelpAbout"), AddAction(QStringLiteral("acHelpAbout"), QStringLiteral("&About"), [this] {
              TfmCorvaAboutBox(this).ShowModal();
            }));

  connect(FMdiArea, &QMdiArea::subWindowActivated, this, Guard([this](QMdiSubWindow*) { UpdateActions(); }));
  // The window leaves its run before the main window goes (see closeEvent).
  connect(&TRunTracker::Instance(), &TRunTracker::AllRunsEnded, this, Guard([this] {
            if (FCloseAfterRun) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
          }));
}

QWidget* TfmOrvane::AddTab(const QString& name, const QString& caption) {
  auto* tab = new QWidget(FTopMenu);
  tab->setObjectName(name);
  auto* layout = new QHBoxLayout(tab);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addStretch();
  FTopMenu->addTab(tab, caption);
  return tab;
}

QWidget* TfmOrvane::AddGroup(QWidget* tab, const QString& name, const QString& caption) {
  auto* group = new QWidget(tab);
  group->setObjectName(name);
  auto* layout = new QVBoxLayout(group);
  layout->setContentsMargins(4, 0, 4, 0);
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  auto* label = new QLabel(caption, group);
  label->setObjectName(name + QStringLiteral("Caption"));
  label->setAlignment(Qt::AlignHCenter);
  label->setEnabled(false);
  layout->addWidget(label);
  auto* tabLayout = static_cast<QHBoxLayout*>(tab->layout());
  tabLayout->insertWidget(tabLayout->count() - 1, group);
  return group;
}

QToolButton* TfmOrvane::AddButton(QWidget* group, const QString& name, QAction* action) {
  auto* button = new QToolButton(group);
  button->setObjectName(name);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setAutoRaise(true);
  button->setMinimumHeight(40);
  if (action) button->setDefaultAction(action);
  static_cast<QBoxLayout*>(group->layout()->itemAt(0)->layout())->addWidget(button);
  return button;
}

QAction* TfmOrvane::AddAction(const QString& name, const QString& caption, std::function<void()> execute) {
  auto* action = new QAction(caption, this);
  action->setObjectName(name);
  connect(action, &QAction::triggered, this, Guard([execute = std::move(execute)] { execute(); }));
  addAction(action);
  return action;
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
  if (!AValue.isEmpty() && !QFileInfo(AValue).isFile()) return false;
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
  if (!fileName.isEmpty() && QFileInfo(fileName).isFile())
    LocaleManager().LoadLocale(fileName);
  else
    LocaleManager().LoadDefaultLocale();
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
  QMetaObject::invokeMethod(this, Guard([this] { OpenProject(); }), Qt::QueuedConnection);
}

void TfmOrvane::OpenProject() {
  if (FProjectManager->GetProjectCount() == 0) {
    statusBar()->showMessage(TranslateString(QStringLiteral("UOrvaneMainFM_NoProjects"), QStringLiteral("There are no projects yet.")));
    return;
  }
  const TSelectProject& select = SelectProject() ? SelectProject() : TSelectProject(ChooseProjectFromList);
  if (IORVProject* project = select(this, *FProjectManager)) OpenProjectWindow(*project);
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
  for (QAction* item : FWindowListPopupMenu->actions()) {
    QMdiSubWindow* window = WindowOfItem(item);
    IProjectView* view = ViewOf(window);
    if (view && view->GetProject()->AsObject() == AProject.AsObject()) {
      if (window->isMinimized()) window->showNormal();
      FMdiArea->setActiveSubWindow(window);
      window->raise();
      return view;
    }
  }
  auto* form = new TfmSyncCorva(AProject);
  const bool first = FMdiArea->subWindowList().isEmpty();
  QMdiSubWindow* window = FMdiArea->addSubWindow(form);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setObjectName(QStringLiteral("fmSyncCorvaWindow"));
  RegisterWindowInMenu(window);
  connect(form, &QWidget::windowTitleChanged, this, Guard([this, window] { UpdateWindowInMenu(window); }));
  connect(&form->Frame(), &TFrSyncCorva::ShowHint, this, Guard([this](const QString& status, const QString& topBar) {
            statusBar()->showMessage(status);
            SetHint(topBar);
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
    if (WindowOfItem(item) == window) item->setText(window->widget() ? window->widget()->windowTitle() : QString());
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

void TfmOrvane::UpdateActions() {
  UpdateToolBars();
  const int windows = int(FMdiArea->subWindowList().size());
  const bool active = FMdiArea->activeSubWindow() != nullptr;
  IORVProject* project = GetCurrentProject();
  const bool scanned = project && project->GetScanComplete();
  const auto enable = [this](const char* name, bool value) {
    if (auto* action = findChild<QAction*>(QLatin1String(name))) action->setEnabled(value);
  };
  enable("acDeleteProject", project);
  enable("acProjectScanFolders", project);
  enable("acProjectLeftToRight", scanned);
  enable("acProjectRightToLeft", scanned);
  for (const char* name : {"acWindowsTile", "acWindowsCascade", "acWindowsNext", "acWindowsPrevious"}) enable(name, windows > 1);
  enable("acWindowsSelectOne", windows > 0);
  for (const char* name : {"acWindowsMaximize", "acWindowsMinimize", "acWindowsSetNormal", "acWindowsClose"}) enable(name, active);
}

void TfmOrvane::SetHint(const QString& text) {
  FLabelTopHints->setText(text);
  FPanelTopHints->setVisible(!text.isEmpty());
}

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
}
