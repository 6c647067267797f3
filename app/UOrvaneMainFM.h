#pragma once
// The program's main window: a tabbed top bar over the windows of the open projects, a status bar,
// the user's settings (look and language), the language and skin menus, the one-time start modes
// of the command line, and the first showing. GUI thread only.

#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QPointer>
#include <QTabWidget>
#include <QToolButton>
#include <functional>
#include <memory>

#include "Core/UORVProjectInterfaces.h"
#include "ProjectForms/Corva/USyncCorvaFM.h"
#include "app/UApplicationExceptions.h"
#include "app/USkinManager.h"
#include "common/OptionsTools.h"
#include "common/forms/HTMLHelp.h"

class TfmOrvane : public QMainWindow {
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
  // A non-empty name of a missing file is ignored (false); otherwise stored with
  // "LanguageSelected".
  bool SetLanguageFileName(const QString& AValue);

  // Opens the project's window, or brings its open window back to the front.
  IProjectView* OpenProjectWindow(IORVProject& AProject);
  // Enables the project and synchronisation tabs when a project window is active.
  void UpdateToolBars();

  void FillLanguageMenu();
  void ApplyLanguage();
  // Stores the language file of the program's folder (empty: English) and saves the settings;
  // for a start mode only when no language was picked before or the picked file is gone.
  void SelectLanguage(const QString& AFileName, bool AFromMenu);
  // Writes the settings file (atomically); the only place it is written.
  void SaveUserSettings();

  // Lets the user pick a project; null when cancelled. The default lists the projects by name.
  using TSelectProject = std::function<IORVProject*(QWidget* parent, IORVProjectManager& manager)>;
  static void SetSelectProject(TSelectProject select);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildForm();
  QWidget* AddTab(const QString& name, const QString& caption);
  QWidget* AddGroup(QWidget* tab, const QString& name, const QString& caption);
  QToolButton* AddButton(QWidget* group, const QString& name, QAction* action);
  QAction* AddAction(const QString& name, const QString& caption, std::function<void()> execute);
  void LoadUserSettings();
  bool RunStartModes();
  void FirstShow();
  void OpenProject();
  void RegisterWindowInMenu(QMdiSubWindow* window);
  void UpdateWindowInMenu(QMdiSubWindow* window);
  void UnRegisterWindowInMenu(QMdiSubWindow* window);
  void CloseChildWindows();
  void UpdateActions();
  void SetHint(const QString& text);

  TApplicationExceptions FExceptions;
  std::shared_ptr<TINIOptions> FUserSettings;
  std::unique_ptr<IORVProjectManager> FProjectManager;
  std::unique_ptr<THTMLHelp> FHelp;
  TSkinManager* FSkinManager;
  bool FFirstShow = false;
  bool FCloseAfterRun = false;
  bool FDestroying = false;
  QTabWidget* FTopMenu;
  QWidget* FPanelTopHints;
  QLabel* FLabelTopHints;
  QWidget* FLanguageGroup;
  QMdiArea* FMdiArea;
  QMenu* FLanguagePopupMenu;
  QMenu* FWindowListPopupMenu;
  QMenu* FSkinMenu;
};
