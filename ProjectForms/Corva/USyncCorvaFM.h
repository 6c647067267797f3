#pragma once
// The window of one open project. For now a plain frame: the project's name and folders, the
// outcome of the last run, and the commands that run a comparison or an apply through their
// dialogs. A window whose run is in progress refuses to close.

#include <QLabel>
#include <QWidget>

#include "Core/UORVProjectInterfaces.h"

// What the main window asks of a project window.
struct IProjectView {
  virtual ~IProjectView() = default;
  virtual IORVProject* GetProject() const = 0;
  // Compares the project's folders in the comparison dialog.
  virtual void StartScan() = 0;
  // Applies the proposed actions toward the left (targetAtLeft) or right side.
  virtual void StartApply(bool targetAtLeft) = 0;
  virtual bool Busy() const = 0;
};

class TfmSyncCorva : public QWidget, public IProjectView {
  Q_OBJECT

 public:
  TfmSyncCorva(IORVProject& project, QWidget* parent = nullptr);

  IORVProject* GetProject() const override { return &FProject; }
  void StartScan() override;
  void StartApply(bool targetAtLeft) override;
  bool Busy() const override { return FBusy; }

  // The caption: the project's name.
  void UpdateCaption();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  IORVProject& FProject;
  QLabel* FLabelFolders;
  QLabel* FLabelResult;
  bool FBusy = false;
};
