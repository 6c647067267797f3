#pragma once
// The window of one open project: a child window of the main window holding the project frame,
// which it hands every call to. A window whose run is in progress refuses to close.

#include <QWidget>

#include "ProjectForms/Corva/USyncCorvaFrame.h"
#include "ProjectForms/Corva/UProjectViewInterfaces.h"

class TfmSyncCorva : public QWidget, public IProjectView, public IItemActions {
  Q_OBJECT

 public:
  explicit TfmSyncCorva(IORVProject& project, QWidget* parent = nullptr);

  TFrSyncCorva& Frame() const { return *FFrame; }

  IORVProject* GetProject() const override { return FFrame->GetProject(); }
  void StartScan() override { FFrame->StartScan(); }
  TRunSummary StartApply(bool ATargetAtLeft) override { return FFrame->StartApply(ATargetAtLeft); }
  bool Busy() const override { return FFrame->Busy(); }

  void SetCopyToLeft() override { FFrame->SetCopyToLeft(); }
  void SetCopyToRight() override { FFrame->SetCopyToRight(); }
  void SetDelete() override { FFrame->SetDelete(); }
  void SetAskMe() override { FFrame->SetAskMe(); }
  void SetLeaveIntact() override { FFrame->SetLeaveIntact(); }

  // The caption from the project's name and folders (the main window's list of windows follows
  // the caption).
  void UpdateTitle() { FFrame->UpdateParentFormTitle(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  TFrSyncCorva* FFrame;
};
