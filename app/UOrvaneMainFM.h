#pragma once
// The program's main window: a tabbed top bar over the windows of the open projects, a status bar,
// the user's settings (look and language), the language and skin menus, the one-time start modes
// of the command line, and the first showing. The top bar's actions, their enabling rules and the
// hints are in UOrvaneMainActions.cpp. GUI thread only.

#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <memory>

#include "Core/UORVProjectInterfaces.h"
#include "ProjectForms/Corva/USelectProjectFM.h"
#include "ProjectForms/Corva/USyncCorvaFM.h"
#include "app/UApplicationExceptions.h"
#include "app/USkinManager.h"
#include "common/OptionsTools.h"
#include "common/forms/HTMLHelp.h"
#include "common/forms/VCLTools.h"
#include "common/forms/Vaultiq/UEnterContextCredentialsFM.h"

class TfmOrvane : public QMainWindow, public ISelectProjectHost, public virtual ILoginSetReceiver {
  Q_OBJECT

 public:
  // Loads the user's settings and the projects, applies look and language, then runs a start
  // mode of the command line (and queues the program's end) or queues the first showing.
  TfmOrvane();
  ~TfmOrvane() override;

  // The user-settings file: "Tarnwell/OrvaneCorva/OrvaneCorva.ini" in the per-user folder.
  static QString UserSettingsFileName();

  // The active project window, else null.
  TfmSyncCorva* GetCurrentForm() const;
  IORVProject* GetCurrentProject() const;
  IORVProjectManager& ProjectManager() const { return *FProjectManager; }
  ICommonOptions& UserSettings() const { return *FUserSettings; }
  TSkinManager& SkinManager() const { return *FSkinManager; }
  TApplicationExceptions& Exceptions() { return FExceptions; }
  QMenu& LanguagePopupMenu() const { return *FLanguagePopupMenu; }
  QMenu& WindowListPopupMenu() const { return *FWindowListPopupMenu; }
  QMdiArea& MdiArea() const { return *FMdiArea; }

  // "Language/FilePath": a file name or a path.
  QString GetLanguageFileName() const;
  // A non-empty name of a file that is missing or no language file (as the language menu reads
  // them) is ignored (false); otherwise stored with "LanguageSelected".
  bool SetLanguageFileName(const QString& AValue);

  // Opens the project's window, or brings its open window back to the front.
  IProjectView* OpenProjectWindow(IORVProject& AProject);
  // Enables the project and synchronisation tabs when a project window is active.
  void UpdateToolBars();
  // Every enabling rule of the top bar and the login caption; run every 250 ms and when another
  // window activates.
  void UpdateActions();

  void FillLanguageMenu();
  // Loads the stored language; a file that fails to load is reported and English is used.
  void ApplyLanguage();
  // Stores the language file of the program's folder (empty: English) and saves the settings;
  // for a start mode only when no language was picked before or the picked file is gone.
  void SelectLanguage(const QString& AFileName, bool AFromMenu);
  // Writes the settings file (atomically); the only place it is written.
  void SaveUserSettings();

  // How the project list is shown (modally, by default) and answered: its modal result. The list
  // opens at the first showing, so the window tests answer it here.
  using TShowSelectProject = std::function<int(TfmSelectProject& list)>;
  static void SetShowSelectProject(TShowSelectProject show);

  // Shows AMessage at AControl in a balloon for a few seconds; an empty message hides the hints.
  void ShowHint(QWidget* AControl, const QString& AMessage);
  void HideAllHints();
  // How long a hint stays, in milliseconds.
  static constexpr int kHintHidePause = 5000;
  void SetHintHidePause(int AMSecs) { FHintHidePause = AMSecs; }
  // The hint panel at the top bar's right shows AText; it is hidden while AText is empty.
  void BuildTopBarHint(const QString& AText);

  // The login button shows the user name.
  void LoginSet(const QString& AUserName) override;

  void CloseProjectWindows(IORVProject& AProject) override;
  void ProjectSettingsChanged(IORVProject& AProject) override;
  void SetupConnections() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildForm();
  QWidget* AddTab(const QString& name, const QString& caption);
  QWidget* AddGroup(QWidget* tab, const QString& name, const QString& caption);
  // A button that runs action (and follows its enabled and visible state) under its own caption.
  QToolButton* AddButton(QWidget* group, const QString& name, const QString& caption, QAction* action);
  QToolButton* AddMenuButton(QWidget* group, const QString& name, const QString& caption, QMenu* menu);
  QAction* AddAction(const QString& name, const QString& caption, void (TfmOrvane::*execute)());
  void BuildTopBar();
  void LoadUserSettings();
  bool RunStartModes();
  void FirstShow();
  void RegisterWindowInMenu(QMdiSubWindow* window);
  void UpdateWindowInMenu(QMdiSubWindow* window);
  void UnRegisterWindowInMenu(QMdiSubWindow* window);
  void CloseChildWindows();
  QMdiSubWindow* WindowOf(IORVProject& AProject) const;

  // The top bar's actions (UOrvaneMainActions.cpp).
  void acNewProjectExecute();
  void acOpenProjectExecute();
  void acExitExecute();
  void acModifyProjectSettingsExecute();
  void acDeleteProjectExecute();
  void acNewScheduleExecute();
  void acModifyScheduleExecute();
  void acDeleteScheduleExecute();
  void acSetupConnectionsExecute();
  void acLoginExecute();
  void acProjectScanFoldersExecute();
  void acProjectLeftToRightExecute();
  void acProjectRightToLeftExecute();
  void acProjectActionsCopyToRightExecute();
  void acProjectActionsCopyToLeftExecute();
  void acProjectActionsDeleteExecute();
  void acProjectActionsManualExecute();
  void acDoNotCopyExecute();
  void acWindowsTileExecute();
  void acWindowsCascadeExecute();
  void acWindowsNextExecute();
  void acWindowsPreviousExecute();
  void acWindowsSelectOneExecute();
  void acWindowsMaximizeExecute();
  void acWindowsMinimizeExecute();
  void acWindowsSetNormalExecute();
  void acWindowsCloseExecute();
  void acHelpAboutExecute();
  void acHelpTopicExecute();
  void acHelpCheckForUpdatesExecute();
  void acHelpSearchWebExecute();
  void acHelpNavigateTarnwellExecute();
  void acLoginUpdate();
  // The item actions of the current project window, when it has been compared.
  IItemActions* ScannedItemActions() const;
  void RestartHintCountdown();
  void TimerHideHintTimer();

  TApplicationExceptions FExceptions;
  std::shared_ptr<TINIOptions> FUserSettings;
  std::unique_ptr<IORVProjectManager> FProjectManager;
  std::unique_ptr<THTMLHelp> FHelp;
  TSkinManager* FSkinManager;
  // The window's place, size and maximised state in the user's settings.
  TControlSettings* FWindowSettings;
  bool FFirstShow = false;
  bool FCloseAfterRun = false;
  bool FDestroying = false;
  int FMSecsToHideHint = 0;
  QTimer* TimerHideHint;
  int FHintHidePause = kHintHidePause;
  QPointer<TfmEnterContextCredentials> FCredentials;
  QToolButton* sbLoginOnline;
  QTabWidget* FTopMenu;
  QWidget* FPanelTopHints;
  QLabel* FLabelTopHints;
  QWidget* FLanguageGroup;
  QMdiArea* FMdiArea;
  QMenu* FLanguagePopupMenu;
  QMenu* FWindowListPopupMenu;
  QMenu* FSkinMenu;
};
