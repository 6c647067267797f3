#pragma once
// The list of the user's projects: pick one to open, or create, modify and delete projects and
// connect remote folders. Every change is saved (or the project file deleted) at once and the list
// refilled. GUI thread only.

#include <QPushButton>
#include <QTreeWidget>

#include "Core/UORVProjectInterfaces.h"
#include "common/LangTools.h"
#include "common/forms/LinkLabel.h"
#include "common/forms/ModalDialog.h"

// What the project list asks of the program's main window.
struct ISelectProjectHost {
  virtual ~ISelectProjectHost() = default;
  // Closes every window of the project: it is about to be deleted.
  virtual void CloseProjectWindows(IORVProject& AProject) = 0;
  // The project's settings were saved: its open windows show them.
  virtual void ProjectSettingsChanged(IORVProject& AProject) = 0;
  // "Connect remote folders".
  virtual void SetupConnections() = 0;
};

class TfmSelectProject : public TModalDialog, public virtual ILanguageTranslationAware {
  Q_OBJECT

 public:
  // AHost may be null: then "Connect remote folders" is hidden and no window is told.
  TfmSelectProject(QWidget* parent, IORVProjectManager& AManager, ISelectProjectHost* AHost);

  // The project chosen with OK; null before.
  IORVProject* SelectedProject() const { return FSelectedProject; }

  // The list's actions, as the links and buttons run them.
  void ModifyProject();
  void CreateProject();
  void DeleteProject();
  void Select();

  void BeforeTranslation() override {}
  // The column captions come from their own text ids.
  void AfterTranslation() override { SetColumnCaptions(); }

 protected:
  // The list's columns follow its width.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One row per project of the manager, sorted by name; the actions follow the selection.
  void FillProjects();
  void UpdateActions();
  void FitColumns();
  IORVProject* CurrentProject() const;
  void SetColumnCaptions();

  IORVProjectManager& FManager;
  ISelectProjectHost* const FHost;
  IORVProject* FSelectedProject = nullptr;
  QTreeWidget* lvProjects;
  TLinkLabel* labModifyProject;
  TLinkLabel* labCreateNewProject;
  TLinkLabel* labDeleteProject;
  TLinkLabel* labConnectRemoteFolders;
  QPushButton* bbOk;
  QPushButton* bbCancel;
};
