// The main window's top bar: its tabs, groups, buttons and actions with their enabling rules, the
// login button, and the hints other windows show through the main window.
#include "app/UOrvaneMainActions.h"

#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QToolTip>
#include <QVBoxLayout>

#include "ProjectForms/Corva/UProjectOptionsFM.h"
#include "app/UORVAboutCorva.h"
#include "app/UOrvaneMainFM.h"
#include "app/UpdateTools.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/forms/DesktopLauncher.h"
#include "common/forms/Guarded.h"
#include "common/forms/UMessageDialogFM.h"
#include "common/forms/WindowPlacement.h"
#include "common/forms/Vaultiq/USetupPlugableFileSystemsFM.h"

namespace {

// A replacement for the project list's ShowModal, shared by the whole process. Being a function's
// static, it is built on first use, so it can be set before a main window exists. While it is
// empty, acOpenProjectExecute shows the list itself.
TfmOrvane::TShowSelectProject& ShowSelectProject() {
  static TfmOrvane::TShowSelectProject show;
  return show;
}

}  // namespace

// Breaks a user name into lines of at most eight characters for the login button. "anna" stays as
// it is, "annabell12" becomes "annabell" over "12", and a name of 20 characters gives two lines of
// eight and a third with "...". A name of 5 to 8 characters is followed by an empty second line.
QString FormatLoginCaption(const QString& AUserName) {
  if (AUserName.size() < 5) return AUserName;
  const QString twoLines = AUserName.left(8) + QLatin1Char('\n') + AUserName.mid(8, 8);
  return AUserName.size() <= 16 ? twoLines : twoLines + QStringLiteral("\n...");
}

// The address is a template: SearchTheWebUrl puts the phrase where it has %s. A value in the
// user's settings takes the place of the default.
QString SearchTheWebAddress(ICommonOptions& AUserSettings) {
  return AUserSettings.GetAsWideStringDef(QStringLiteral("SearchTheWeb/Address"),
                                          QStringLiteral("https://duckduckgo.com/?sites=tarnwell.com&kae=t&ia=web&q=%s"));
}

// The phrase is percent-encoded before it goes in, so that a character such as & or # cannot end
// the query: "a&b c" goes in as "a%26b%20c". The result is then read as already encoded, which
// keeps those escapes from being encoded again. A template without %s is used unchanged, and the
// phrase is dropped.
QUrl SearchTheWebUrl(const QString& AAddress, const QString& APhrase) {
  QString address = AAddress;
  address.replace(QLatin1String("%s"), QString::fromLatin1(QUrl::toPercentEncoding(APhrase)));
  return QUrl::fromEncoded(address.toUtf8());
}

// Passing an empty function brings back the ordinary modal list.
void TfmOrvane::SetShowSelectProject(TShowSelectProject show) { ShowSelectProject() = std::move(show); }

// Makes the tabs first, then fills them group by group; groups and buttons appear in the order of
// the calls. Each button made by AddButton gets an action whose object name is also the key
// UpdateActions looks it up by, so a name changed here must be changed there too. The tab widget,
// both menus and the skin manager must exist before this runs.
void TfmOrvane::BuildTopBar() {
  QWidget* file = AddTab(QStringLiteral("tsFile"), QStringLiteral("&File"));
  QWidget* project = AddTab(QStringLiteral("tsProject"), QStringLiteral("&Project"));
  QWidget* sync = AddTab(QStringLiteral("tsSynchronization"), QStringLiteral("&Synchronization"));
  QWidget* windows = AddTab(QStringLiteral("tsWindows"), QStringLiteral("&Windows"));
  QWidget* help = AddTab(QStringLiteral("tsHelp"), QStringLiteral("&Help"));

  QWidget* group = AddGroup(file, QStringLiteral("gbOnline"), QStringLiteral("Vaultora"));
  sbLoginOnline = AddButton(group, QStringLiteral("sbLoginOnline"), QStringLiteral("&Login"),
                            AddAction(QStringLiteral("acLogin"), QStringLiteral("&Login"), &TfmOrvane::acLoginExecute));
  AddButton(group, QStringLiteral("bbSetupRemoteFolders"), QStringLiteral("&Connect remote folders"),
            AddAction(QStringLiteral("acSetupConnections"), QStringLiteral("&Connect remote folders"),
                      &TfmOrvane::acSetupConnectionsExecute));
  group = AddGroup(file, QStringLiteral("gbFileProject"), QStringLiteral("Project"));
  AddButton(group, QStringLiteral("bbCreateNewProject"), QStringLiteral("Create &new project"),
            AddAction(QStringLiteral("acNewProject"), QStringLiteral("Create &new project"), &TfmOrvane::acNewProjectExecute));
  AddButton(group, QStringLiteral("bbOpenExistingProject"), QStringLiteral("&Open existing project"),
            AddAction(QStringLiteral("acOpenProject"), QStringLiteral("&Open existing project"), &TfmOrvane::acOpenProjectExecute));
  FLanguageGroup = AddGroup(file, QStringLiteral("gbLanguage"), QStringLiteral("Language"));
  AddMenuButton(FLanguageGroup, QStringLiteral("sbSelectLanguage"), QStringLiteral("&Select language"), FLanguagePopupMenu);
  group = AddGroup(file, QStringLiteral("gbLookAndFeel"), QStringLiteral("Look"));
  AddMenuButton(group, QStringLiteral("sbSelectSkin"), QStringLiteral("S&kins"), FSkinMenu);
  // The skin manager gets the menu each time it is about to open, so its entries need not be ready
  // when the bar is built.
  connect(FSkinMenu, &QMenu::aboutToShow, this, Guard([this] { FSkinManager->FillMenu(*FSkinMenu); }));
  connect(FSkinManager, &TSkinManager::SkinPicked, this, Guard([this] { SaveUserSettings(); }));
  group = AddGroup(file, QStringLiteral("gbFileApplication"), QStringLiteral("Application"));
  AddButton(group, QStringLiteral("bbApplicationExit"), QStringLiteral("&Exit"),
            AddAction(QStringLiteral("acExit"), QStringLiteral("&Exit"), &TfmOrvane::acExitExecute));

  group = AddGroup(project, QStringLiteral("gbProjectProject"), QStringLiteral("Project"));
  AddButton(group, QStringLiteral("bbModifyProjectSettings"), QStringLiteral("Modify project settings"),
            AddAction(QStringLiteral("acModifyProjectSettings"), QStringLiteral("Modify project settings"),
                      &TfmOrvane::acModifyProjectSettingsExecute));
  AddButton(group, QStringLiteral("bbDeleteProject"), QStringLiteral("Delete project"),
            AddAction(QStringLiteral("acDeleteProject"), QStringLiteral("Delete project"), &TfmOrvane::acDeleteProjectExecute));
  // Schedules are not offered yet: the group stays hidden.
  group = AddGroup(project, QStringLiteral("gbProjectSchedule"), QStringLiteral("Schedule"));
  // Hiding the group is enough: a child of a hidden widget is not shown even when its own visible
  // flag is set, so the schedule actions can change state through AddButton's connection without
  // their buttons appearing.
  group->hide();
  AddButton(group, QStringLiteral("bbNewSchedule"), QStringLiteral("Create schedule"),
            AddAction(QStringLiteral("acNewSchedule"), QStringLiteral("Create schedule"), &TfmOrvane::acNewScheduleExecute));
  AddButton(group, QStringLiteral("bbModifySchedule"), QStringLiteral("Modify schedule"),
            AddAction(QStringLiteral("acModifySchedule"), QStringLiteral("Modify schedule"), &TfmOrvane::acModifyScheduleExecute));
  AddButton(group, QStringLiteral("bbDeleteSchedule"), QStringLiteral("Delete schedule"),
            AddAction(QStringLiteral("acDeleteSchedule"), QStringLiteral("Delete schedule"), &TfmOrvane::acDeleteScheduleExecute));

  group = AddGroup(sync, QStringLiteral("gbSynchronizationAnalyze"), QStringLiteral("Analyze"));
  // The button says "Compare" where its action says "Scan"; AddButton keeps the two captions
  // apart.
  AddButton(group, QStringLiteral("bbScanFolders"), QStringLiteral("&Compare folders"),
            AddAction(QStringLiteral("acProjectScanFolders"), QStringLiteral("&Scan folders"), &TfmOrvane::acProjectScanFoldersExecute));
  group = AddGroup(sync, QStringLiteral("gbSynchronizationSetActions"), QStringLiteral("Set actions"));
  AddButton(group, QStringLiteral("bbSyncDelete"), QStringLiteral("&Delete"),
            AddAction(QStringLiteral("acProjectActionsDelete"), QStringLiteral("&Delete"), &TfmOrvane::acProjectActionsDeleteExecute));
  AddButton(group, QStringLiteral("bbSyncManual"), QStringLiteral("&Manual"),
            AddAction(QStringLiteral("acProjectActionsManual"), QStringLiteral("&Manual"), &TfmOrvane::acProjectActionsManualExecute));
  AddButton(group, QStringLiteral("bbSyncDoNotCopy"), QStringLiteral("L&eave intact"),
            AddAction(QStringLiteral("acDoNotCopy"), QStringLiteral("Do &not copy"), &TfmOrvane::acDoNotCopyExecute));
  AddButton(group, QStringLiteral("bbSyncCopyToLeft"), QStringLiteral("Copy to left"),
            AddAction(QStringLiteral("acProjectActionsCopyToLeft"), QStringLiteral("Copy to left"),
                      &TfmOrvane::acProjectActionsCopyToLeftExecute));
  AddButton(group, QStringLiteral("bbSyncCopyToRight"), QStringLiteral("Copy to right"),
            AddAction(QStringLiteral("acProjectActionsCopyToRight"), QStringLiteral("Copy to right"),
                      &TfmOrvane::acProjectActionsCopyToRightExecute));
  group = AddGroup(sync, QStringLiteral("gbSynchronizationSynchronize"), QStringLiteral("Synchronize"));
  // The caption names the side that is changed, the action the direction of the copying: "Apply to
  // left" runs acProjectRightToLeft.
  AddButton(group, QStringLiteral("bbSyncApplyToLeft"), QStringLiteral("Apply to left"),
            AddAction(QStringLiteral("acProjectRightToLeft"), QStringLiteral("Apply to left"), &TfmOrvane::acProjectRightToLeftExecute));
  AddButton(group, QStringLiteral("bbSyncApplyToRight"), QStringLiteral("Apply to right"),
            AddAction(QStringLiteral("acProjectLeftToRight"), QStringLiteral("Apply to right"), &TfmOrvane::acProjectLeftToRightExecute));

  group = AddGroup(windows, QStringLiteral("gbWindowsArrange"), QStringLiteral("Arrange"));
  AddButton(group, QStringLiteral("bbWindowsCascade"), QStringLiteral("&Cascade"),
            AddAction(QStringLiteral("acWindowsCascade"), QStringLiteral("&Cascade"), &TfmOrvane::acWindowsCascadeExecute));
  AddButton(group, QStringLiteral("bbWindowsTile"), QStringLiteral("&Tile"),
            AddAction(QStringLiteral("acWindowsTile"), QStringLiteral("&Tile"), &TfmOrvane::acWindowsTileExecute));
  group = AddGroup(windows, QStringLiteral("gbWindowsNavigate"), QStringLiteral("Navigate"));
  AddButton(group, QStringLiteral("bbWindowsPrevious"), QStringLiteral("&Previous"),
            AddAction(QStringLiteral("acWindowsPrevious"), QStringLiteral("&Previous"), &TfmOrvane::acWindowsPreviousExecute));
  AddButton(group, QStringLiteral("bbWindowsNext"), QStringLiteral("&Next"),
            AddAction(QStringLiteral("acWindowsNext"), QStringLiteral("&Next"), &TfmOrvane::acWindowsNextExecute));
  AddButton(group, QStringLiteral("sbSelectWindow"), QStringLiteral("&Select window"),
            AddAction(QStringLiteral("acWindowsSelectOne"), QStringLiteral("&Select window"), &TfmOrvane::acWindowsSelectOneExecute));
  group = AddGroup(windows, QStringLiteral("gbWindowsControl"), QStringLiteral("Control"));
  AddButton(group, QStringLiteral("bbWindowsMinimize"), QStringLiteral("M&inimize"),
            AddAction(QStringLiteral("acWindowsMinimize"), QStringLiteral("M&inimize"), &TfmOrvane::acWindowsMinimizeExecute));
  AddButton(group, QStringLiteral("bbWindowsMaximize"), QStringLiteral("&Maximize"),
            AddAction(QStringLiteral("acWindowsMaximize"), QStringLiteral("&Maximize"), &TfmOrvane::acWindowsMaximizeExecute));
  AddButton(group, QStringLiteral("bbWindowsSetNormal"), QStringLiteral("Set &normal size"),
            AddAction(QStringLiteral("acWindowsSetNormal"), QStringLiteral("Set &normal size"), &TfmOrvane::acWindowsSetNormalExecute));
  AddButton(group, QStringLiteral("bbWindowsClose"), QStringLiteral("&Close"),
            AddAction(QStringLiteral("acWindowsClose"), QStringLiteral("&Close"), &TfmOrvane::acWindowsCloseExecute));

  group = AddGroup(help, QStringLiteral("gbHelpInternet"), QStringLiteral("Internet"));
  AddButton(group, QStringLiteral("bbNavigateToTarnwell"), QStringLiteral("Navigate to Tarnwell"),
            AddAction(QStringLiteral("acHelpNavigateTarnwell"), QStringLiteral("Navigate to Tarnwell"),
                      &TfmOrvane::acHelpNavigateTarnwellExecute));
  AddButton(group, QStringLiteral("bbCheckForUpdates"), QStringLiteral("&Check for updates"),
            AddAction(QStringLiteral("acHelpCheckForUpdates"), QStringLiteral("&Check for updates"),
                      &TfmOrvane::acHelpCheckForUpdatesExecute));
  AddButton(group, QStringLiteral("bbSearchTheWeb"), QStringLiteral("Search the Web"),
            AddAction(QStringLiteral("acHelpSearchWeb"), QStringLiteral("Search the Web"), &TfmOrvane::acHelpSearchWebExecute));
  group = AddGroup(help, QStringLiteral("gbHelpHelp"), QStringLiteral("Help"));
  AddButton(group, QStringLiteral("bbHelpTopic"), QStringLiteral("&Help topics"),
            AddAction(QStringLiteral("acHelpTopic"), QStringLiteral("&Help topics"), &TfmOrvane::acHelpTopicExecute));
  AddButton(group, QStringLiteral("bbAbout"), QStringLiteral("&About"),
            AddAction(QStringLiteral("acHelpAbout"), QStringLiteral("&About"), &TfmOrvane::acHelpAboutExecute));

  TimerHideHint = new QTimer(this);
  TimerHideHint->setObjectName(QStringLiteral("TimerHideHint"));
  // The length of one step of the countdown in milliseconds, not the time a hint stays. The timer
  // repeats, and RestartHintCountdown starts it.
  TimerHideHint->setInterval(500);
  connect(TimerHideHint, &QTimer::timeout, this, Guard([this] { TimerHideHintTimer(); }));
}

// Adds an empty tab whose row of groups is filled by AddGroup.
QWidget* TfmOrvane::AddTab(const QString& name, const QString& caption) {
  auto* tab = new QWidget(FTopMenu);
  tab->setObjectName(name);
  auto* layout = new QHBoxLayout(tab);
  layout->setContentsMargins(4, 4, 4, 4);
  // The groups' lines and the buttons' own margins set them apart; the Synchronization tab fills
  // the default window's width beside the hint panel.
  layout->setSpacing(0);
  // The stretch pushes the groups to the left. AddGroup counts on it being the last item of the
  // row, and on it being the only one while the tab has no groups.
  layout->addStretch();
  FTopMenu->addTab(tab, caption);
  return tab;
}

// Builds a group as a row holding an optional line and a column, with the buttons above and the
// caption below. The tab must come from AddTab, since its layout is cast without a check. The
// widget returned is what AddButton and AddMenuButton take as their group.
QWidget* TfmOrvane::AddGroup(QWidget* tab, const QString& name, const QString& caption) {
  auto* tabLayout = static_cast<QHBoxLayout*>(tab->layout());
  auto* group = new QWidget(tab);
  group->setObjectName(name);
  auto* outer = new QHBoxLayout(group);
  outer->setContentsMargins(0, 0, 4, 0);
  // A line before every group but the first, as the captions alone do not show where one ends;
  // it goes with a hidden group.
  if (tabLayout->count() > 1) {
    // The line is a child of the group and not of the tab, which is why hiding the group takes the
    // line with it.
    auto* line = new QFrame(group);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(line);
  }
  auto* column = new QVBoxLayout;
  outer->addLayout(column);
  auto* buttons = new QHBoxLayout;
  // AddMenuButton finds this row by its name, so the two strings must stay the same. The search is
  // recursive and reaches the row through the two layouts above it.
  buttons->setObjectName(QStringLiteral("Buttons"));
  buttons->setSpacing(0);
  column->addLayout(buttons);
  auto* label = new QLabel(caption, group);
  label->setObjectName(name + QStringLiteral("Caption"));
  label->setAlignment(Qt::AlignHCenter);
  // Disabling the label only gives it the dimmed text of the style; the buttons are its siblings
  // and stay usable.
  label->setEnabled(false);
  column->addWidget(label);
  // Goes in just before the stretch. With two groups present the count is 3, so the new one gets
  // index 2, after both groups and ahead of the stretch.
  tabLayout->insertWidget(tabLayout->count() - 1, group);
  return group;
}

// Makes the flat text button that both kinds of entry share. With a menu the button opens it; with
// a null menu it does nothing until the caller connects it, as AddButton does.
QToolButton* TfmOrvane::AddMenuButton(QWidget* group, const QString& name, const QString& caption, QMenu* menu) {
  auto* button = new QToolButton(group);
  button->setObjectName(name);
  button->setText(caption);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setAutoRaise(true);
  button->setMinimumHeight(40);
  if (menu) {
    button->setMenu(menu);
    // The menu opens on the press itself, so such a button needs no action.
    button->setPopupMode(QToolButton::InstantPopup);
  }
  group->findChild<QHBoxLayout*>(QStringLiteral("Buttons"))->addWidget(button);
  return button;
}

// Ties a button to an action in both directions: a click triggers the action, and a change of the
// action's state is copied to the button.
QToolButton* TfmOrvane::AddButton(QWidget* group, const QString& name, const QString& caption, QAction* action) {
  // Not the action's default button: some buttons have a caption of their own, which an action
  // change would overwrite.
  QToolButton* button = AddMenuButton(group, name, caption, nullptr);
  // A disabled action ignores trigger, so the rules set in UpdateActions hold for the click as
  // well.
  connect(button, &QToolButton::clicked, action, &QAction::trigger);
  // Runs only on a change; no first copy is needed, as a new action and a new button both start
  // enabled. The text is left out on purpose of the separate captions. With the button as context,
  // the connection ends when the button is destroyed.
  connect(action, &QAction::changed, button, [button, action] {
    button->setEnabled(action->isEnabled());
    button->setVisible(action->isVisible());
  });
  return button;
}

// Creates an action owned by the window that calls the given member function when triggered. The
// object name is how UpdateActions finds it again.
QAction* TfmOrvane::AddAction(const QString& name, const QString& caption, void (TfmOrvane::*execute)()) {
  auto* action = new QAction(caption, this);
  action->setObjectName(name);
  connect(action, &QAction::triggered, this, Guard([this, execute] { (this->*execute)(); }));
  // Puts the action in the window's own list, which Qt requires for a shortcut of the action to
  // work there.
  addAction(action);
  return action;
}

// A null result means there is no project to show, so no window is opened.
void TfmOrvane::acNewProjectExecute() {
  if (IORVProject* project = CreateNewProject(this, *FProjectManager)) OpenProjectWindow(*project);
}

// The list dialog lives until the end of this method, so the selection can still be read after it
// has closed. An mrOk alone is not enough: without a selected project nothing opens.
void TfmOrvane::acOpenProjectExecute() {
  TfmSelectProject list(this, *FProjectManager, this);
  const int result = ShowSelectProject() ? ShowSelectProject()(list) : list.ShowModal();
  if (result == mrOk && list.SelectedProject()) OpenProjectWindow(*list.SelectedProject());
}

// The close is queued, so it runs from the event loop after the click's handlers have returned and
// not in the middle of them.
void TfmOrvane::acExitExecute() { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); }

// Any result but mrOk returns before SaveTo, so neither the settings nor the stored project are
// written. After mrOk the order matters: the settings must take the dialog's values before Save
// stores them, and the title comes last because the project's name may have changed.
void TfmOrvane::acModifyProjectSettingsExecute() {
  TfmSyncCorva* form = GetCurrentForm();
  if (!form) return;
  IORVProject& project = *form->GetProject();
  TfmProjectOptions dialog(this);
  dialog.LoadFrom(project.GetSettings());
  if (dialog.ShowModal() != mrOk) return;
  dialog.SaveTo(project.GetSettings());
  project.Save();
  form->UpdateTitle();
}

// Asks first, then closes the project's windows and deletes the project. Any answer but Yes leaves
// everything as it was.
void TfmOrvane::acDeleteProjectExecute() {
  TfmSyncCorva* form = GetCurrentForm();
  // A window in a run keeps its project.
  if (!form || form->Busy()) return;
  IORVProject& project = *form->GetProject();
  const QString name = project.GetSettings().GetProjectOptions().GetProjectName();
  const QString question =
      Format(TranslateString(QStringLiteral("UCommonConsts_QDeleteProject"), QStringLiteral("Delete this project?:\n%s")), {name});
  if (ShowMessageDialog(this, mtConfirmation, {mbYes, mbNo}, question, name, QString()) != mrYes) return;
  // A copy of the identifier, taken while the project is surely there; after the windows are
  // closed, the deletion works with this value and not with the reference.
  const QUuid guid = project.GetSettings().GetGuid();
  // The windows go first, as they work on the project that the next line deletes.
  CloseProjectWindows(project);
  FProjectManager->DeleteProject(guid);
  UpdateToolBars();
}

namespace {

// Null for a null project and also for one that is not an IORVCorvaProject, as dynamic_cast passes
// null through. Callers therefore need only one test.
IORVScheduler* SchedulerOf(IORVProject* AProject) {
  auto* project = dynamic_cast<IORVCorvaProject*>(AProject);
  return project ? &project->GetScheduler() : nullptr;
}

}  // namespace

// This and the two methods below ask only for a scheduler. Whether a schedule exists already is
// decided in UpdateActions, which enables either this action or the other two.
void TfmOrvane::acNewScheduleExecute() {
  if (IORVScheduler* scheduler = SchedulerOf(GetCurrentProject())) scheduler->NewSchedule();
}

void TfmOrvane::acModifyScheduleExecute() {
  if (IORVScheduler* scheduler = SchedulerOf(GetCurrentProject())) scheduler->ModifySchedule();
}

void TfmOrvane::acDeleteScheduleExecute() {
  if (IORVScheduler* scheduler = SchedulerOf(GetCurrentProject())) scheduler->DeleteSchedule();
}

// The dialog is a temporary: it lives until ShowModal has returned and is destroyed at the end of
// the statement.
void TfmOrvane::acSetupConnectionsExecute() { TfmSetupPlugableFileSystems(this).ShowModal(); }

void TfmOrvane::acLoginExecute() { GetContextCredentialsForm()->ShowModal(); }

void TfmOrvane::acProjectScanFoldersExecute() {
  if (TfmSyncCorva* form = GetCurrentForm()) form->StartScan();
}

// The argument of StartApply tells the direction: false applies from left to right, true from
// right to left.
void TfmOrvane::acProjectLeftToRightExecute() {
  if (TfmSyncCorva* form = GetCurrentForm()) form->StartApply(false);
}

void TfmOrvane::acProjectRightToLeftExecute() {
  if (TfmSyncCorva* form = GetCurrentForm()) form->StartApply(true);
}

// Gives the current window as the target of the item actions, or null when there is no window or
// its project has no complete scan. UpdateActions disables the actions by the same rule, but only
// when it runs; this test holds at the moment of the click.
IItemActions* TfmOrvane::ScannedItemActions() const {
  TfmSyncCorva* form = GetCurrentForm();
  return form && form->GetProject()->GetScanComplete() ? form : nullptr;
}

void TfmOrvane::acProjectActionsCopyToRightExecute() {
  if (IItemActions* actions = ScannedItemActions()) actions->SetCopyToRight();
}

void TfmOrvane::acProjectActionsCopyToLeftExecute() {
  if (IItemActions* actions = ScannedItemActions()) actions->SetCopyToLeft();
}

void TfmOrvane::acProjectActionsDeleteExecute() {
  if (IItemActions* actions = ScannedItemActions()) actions->SetDelete();
}

// What the bar calls "Manual" marks the items to be asked about.
void TfmOrvane::acProjectActionsManualExecute() {
  if (IItemActions* actions = ScannedItemActions()) actions->SetAskMe();
}

// The button's "Leave intact" and the action's "Do not copy" are the same setting.
void TfmOrvane::acDoNotCopyExecute() {
  if (IItemActions* actions = ScannedItemActions()) actions->SetLeaveIntact();
}

void TfmOrvane::acWindowsTileExecute() { FMdiArea->tileSubWindows(); }

void TfmOrvane::acWindowsCascadeExecute() { FMdiArea->cascadeSubWindows(); }

void TfmOrvane::acWindowsNextExecute() { FMdiArea->activateNextSubWindow(); }

void TfmOrvane::acWindowsPreviousExecute() { FMdiArea->activatePreviousSubWindow(); }

// The menu opens at the mouse pointer and not under the button. Unlike exec, popup returns at
// once, so nothing after it could rely on a choice having been made.
void TfmOrvane::acWindowsSelectOneExecute() { FWindowListPopupMenu->popup(QCursor::pos()); }

// The active subwindow can be null even while windows are open, so this method and the three below
// test for it.
void TfmOrvane::acWindowsMaximizeExecute() {
  if (QMdiSubWindow* window = FMdiArea->activeSubWindow()) window->showMaximized();
}

void TfmOrvane::acWindowsMinimizeExecute() {
  if (QMdiSubWindow* window = FMdiArea->activeSubWindow()) window->showMinimized();
}

void TfmOrvane::acWindowsSetNormalExecute() {
  if (QMdiSubWindow* window = FMdiArea->activeSubWindow()) window->showNormal();
}

void TfmOrvane::acWindowsCloseExecute() {
  // A window in a run refuses to close.
  if (QMdiSubWindow* window = FMdiArea->activeSubWindow()) window->close();
}

void TfmOrvane::acHelpAboutExecute() { TfmCorvaAboutBox(this).ShowModal(); }

void TfmOrvane::acHelpTopicExecute() { FHelp->ShowTopic(this, QStringLiteral("About.html")); }

void TfmOrvane::acHelpCheckForUpdatesExecute() { AutoCheckForUpdates(true, UpdateFeedAddress(*FUserSettings)); }

// The dialog is built by hand, as QInputDialog::getText would give no chance to name it or pass it
// to FitTitle. Cancel ends the method; an empty phrase that is accepted still opens the search
// address, with nothing in place of %s.
void TfmOrvane::acHelpSearchWebExecute() {
  QInputDialog query(this);
  query.setObjectName(QStringLiteral("InputQuery"));
  query.setWindowTitle(TranslateString(QStringLiteral("UOrvaneMainFM_SearchTheWeb"), QStringLiteral("Search the Web")));
  query.setLabelText(
      TranslateString(QStringLiteral("UOrvaneMainFM_EnterSearchPhrase"), QStringLiteral("Please, enter phrase to search for")));
  FitTitle(query);
  if (query.exec() != QDialog::Accepted) return;
  const QUrl url = SearchTheWebUrl(SearchTheWebAddress(*FUserSettings), query.textValue());
  // The template can come from the user's settings, so it need not be a web address; if it is not,
  // nothing is opened.
  if (IsWebAddress(url)) DesktopLauncher().Open(url);
}

// The link goes through the translation, so a language can name a page of its own. That is also
// why the result is tested before it is opened.
void TfmOrvane::acHelpNavigateTarnwellExecute() {
  const QUrl url(TranslateString(QStringLiteral("UOrvaneMainFM_TarnwellLink"),
                                 QStringLiteral("https://www.tarnwell.com/ProductInfo/OrvaneCorvaInfo.php")));
  if (IsWebAddress(url)) DesktopLauncher().Open(url);
}

// Reads the state of the windows and of the current project once, then enables each group of
// actions by it. Setting a value an action already has raises no change signal, so repeated calls
// do not disturb the buttons. The actions for login, remote folders, new and open project, exit
// and help are not touched by the rules here.
void TfmOrvane::UpdateActions() {
  UpdateToolBars();
  const int windows = int(FMdiArea->subWindowList().size());
  const bool active = FMdiArea->activeSubWindow() != nullptr;
  IORVProject* project = GetCurrentProject();
  const bool scanned = project && project->GetScanComplete();
  IORVScheduler* scheduler = SchedulerOf(project);
  const bool hasSchedule = scheduler && scheduler->HasSchedule();
  const auto enable = [this](const char* name, bool value) {
    // A name without a matching action is passed over silently, so a misspelt one shows only as an
    // action that never changes.
    if (auto* action = findChild<QAction*>(QLatin1String(name))) action->setEnabled(value);
  };
  // The pointer is converted to bool: these three need only a current project.
  for (const char* name : {"acModifyProjectSettings", "acDeleteProject", "acProjectScanFolders"}) enable(name, project);
  // With a scheduler, either this action is enabled or the two on the next line are, never both.
  // Without one, all three are disabled.
  enable("acNewSchedule", scheduler && !hasSchedule);
  for (const char* name : {"acModifySchedule", "acDeleteSchedule"}) enable(name, hasSchedule);
  for (const char* name : {"acProjectLeftToRight", "acProjectRightToLeft", "acProjectActionsCopyToRight",
                           "acProjectActionsCopyToLeft", "acProjectActionsDelete", "acProjectActionsManual", "acDoNotCopy"})
    enable(name, scanned);
  // Arranging and stepping need at least two windows. With a single one these four are disabled,
  // while acWindowsSelectOne is enabled from the first window on.
  for (const char* name : {"acWindowsTile", "acWindowsCascade", "acWindowsNext", "acWindowsPrevious"}) enable(name, windows > 1);
  enable("acWindowsSelectOne", windows > 0);
  for (const char* name : {"acWindowsMaximize", "acWindowsMinimize", "acWindowsSetNormal", "acWindowsClose"}) enable(name, active);
  acLoginUpdate();
}

// Takes the login button's caption from the user name in the credentials form, or the translated
// "Login" while that field is empty. Without the form the caption stays as it is. The form must
// have a line edit named edUsername.
void TfmOrvane::acLoginUpdate() {
  if (!FCredentials) return;
  const QString userName = FCredentials->findChild<QLineEdit*>(QStringLiteral("edUsername"))->text();
  const QString caption = userName.isEmpty() ? TranslateString(QStringLiteral("UOrvaneMainFM_LoginCaption"), QStringLiteral("Login"))
                                             : FormatLoginCaption(userName);
  // Called with every UpdateActions, so the text is set only when it differs; otherwise each call
  // would cause a new layout and repaint.
  if (sbLoginOnline->text() != caption) sbLoginOnline->setText(caption);
}

// Shows the name at once. If there is a credentials form, the next acLoginUpdate takes the caption
// from its field again.
void TfmOrvane::LoginSet(const QString& AUserName) { sbLoginOnline->setText(FormatLoginCaption(AUserName)); }

// Shows a message under a control, starting at the middle of its lower edge: for a control 200
// wide and 30 high that is the point (100, 30), mapped to the screen. The old hint is hidden
// before the arguments are tested, so a null control or an empty message simply clears it.
void TfmOrvane::ShowHint(QWidget* AControl, const QString& AMessage) {
  HideAllHints();
  if (!AControl || AMessage.isEmpty()) return;
  QToolTip::showText(AControl->mapToGlobal(QPoint(AControl->width() / 2, AControl->height())), AMessage, AControl);
  RestartHintCountdown();
}

// Sets the full pause again and restarts the timer, so a hint shown during an earlier countdown
// gets its whole time.
void TfmOrvane::RestartHintCountdown() {
  FMSecsToHideHint = FHintHidePause;
  TimerHideHint->start();
}

// Takes one interval off per tick and hides the hint once nothing is left. The pause is thus
// rounded up to whole steps: 1200 ms leaves 700, 200 and then -300, so the hint goes after 1500
// ms.
void TfmOrvane::TimerHideHintTimer() {
  FMSecsToHideHint -= TimerHideHint->interval();
  if (FMSecsToHideHint > 0) return;
  // The timer repeats; left running, it would hide later tool tips at the next tick.
  TimerHideHint->stop();
  HideAllHints();
}

// Qt shows one tool tip at a time for the whole program, so this also hides one that did not come
// from ShowHint.
void TfmOrvane::HideAllHints() { QToolTip::hideText(); }

// An empty text hides the whole panel, which leaves its room to the tabs.
void TfmOrvane::BuildTopBarHint(const QString& AText) {
  FLabelTopHints->setText(AText);
  FPanelTopHints->setVisible(!AText.isEmpty());
}

// Only watches: the event is passed on, so Qt still shows the tool tip itself, and the restarted
// countdown hides it after the same pause as the hints of ShowHint. BuildTopBar must have made the
// timer before a tool-tip event arrives here, and once FDestroying is set the timer is left alone.
bool TfmOrvane::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip && !FDestroying) RestartHintCountdown();
  return QMainWindow::eventFilter(watched, event);
}
