#pragma once
// The content of a project's window: the left and the right side of the last comparison, each in
// a side frame inside its group box, with a progress panel while the sides are built. It runs the
// comparison and the apply in their dialogs and passes the core's callbacks on to the open dialog;
// after a successful comparison and after every apply it builds both sides again. GUI thread only.

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>

#include "Core/UORVProjectInterfaces.h"
#include "ProjectForms/Corva/UProjectViewInterfaces.h"

class TFrLeafCorva;
class TfmSeachForModifiedFiles;
class TfmApplyChanges;

class TFrSyncCorva : public QWidget,
                     public TSkipRefObject,
                     public IProjectView,
                     public IItemActions,
                     public IORVOnFilesSynchronize,
                     public IORVOnFindDifferentFiles {
  Q_OBJECT

 public:
  explicit TFrSyncCorva(QWidget* parent = nullptr);
  // Frees the sides, then the project's comparison tree.
  ~TFrSyncCorva() override;

  IORVProject* GetProject() const override { return FProject; }
  // Stores the project and sets the titles.
  void SetProject(IORVProject* value);
  void StartScan() override;
  TRunSummary StartApply(bool ATargetAtLeft) override;
  bool Busy() const override { return FBusy; }

  // The action of the side whose tree or list was entered last; the hint shown last follows.
  void SetCopyToLeft() override { SetFocusedAction(&IItemActions::SetCopyToLeft); }
  void SetCopyToRight() override { SetFocusedAction(&IItemActions::SetCopyToRight); }
  void SetDelete() override { SetFocusedAction(&IItemActions::SetDelete); }
  void SetAskMe() override { SetFocusedAction(&IItemActions::SetAskMe); }
  void SetLeaveIntact() override { SetFocusedAction(&IItemActions::SetLeaveIntact); }

  // The sides; null until a comparison succeeded.
  TFrLeafCorva* LeftFrame() const { return FLeftFrame; }
  TFrLeafCorva* RightFrame() const { return FRightFrame; }

  // The window's caption "name (left folder <-> right folder)" and the group boxes' titles.
  void UpdateParentFormTitle();

  // The comparison's callbacks, passed on to the comparison dialog; a success also builds the
  // sides.
  void ScanProgress(const QString& name) override;
  void OnBegin() override;
  void OnEnd() override;
  void OnFailed() override;
  void OnSucceeded() override;
  void OnCountStarted() override;
  void OnCountFinished(int32_t count) override;
  void OnFolderProgress(const QString& leftFullName, const QString& rightFullName, int64_t position, int64_t total,
                        int64_t span) override;
  void OnFileProgress(const QString& leftFullName, const QString& rightFullName, int64_t position, int64_t total,
                      int64_t span) override;
  // The apply run's callbacks, passed on to the apply dialog.
  void OnFolderProgress(int32_t position, int32_t total, const QString& leftFullName,
                        const QString& rightFullName) override;
  void OnFileProgress(int32_t position, int32_t total, const QString& leftFullName,
                      const QString& rightFullName) override;

 signals:
  // A side shows a hint for the item under the mouse.
  void ShowHint(const QString& AStatusText, const QString& ATopBarText);

 private:
  // The open dialog's interfaces; one of them is open while a run is in progress.
  IORVOnFindDifferentFiles& Scan() const;
  IORVOnFilesSynchronize& Apply() const;
  // The callbacks both runs have go to whichever dialog is open.
  template <class F>
  void ToOpenDialog(F call) {
    if (FSeachForModifiedFiles)
      call(Scan());
    else
      call(Apply());
  }
  IItemActions& FocusedActions() const;
  void SetFocusedAction(void (IItemActions::*ASet)());
  void FreeSides();
  void RebuildSides();
  TFrLeafCorva* NewSide(QGroupBox& box, const QString& name);
  void BuildProgress(const std::shared_ptr<ICommonFSElement>& AItem);

  IORVProject* FProject = nullptr;
  TFrLeafCorva* FLeftFrame = nullptr;
  TFrLeafCorva* FRightFrame = nullptr;
  bool FFocusedIsLeft = true;
  // The side that showed the last hint.
  QPointer<TFrLeafCorva> FHintFrame;
  bool FBusy = false;
  TfmSeachForModifiedFiles* FSeachForModifiedFiles = nullptr;
  TfmApplyChanges* FApplyChanges = nullptr;
  int FProgressCount = 0;
  int FProgressCurrent = 0;
  uint32_t FLastCheckMSec = 0;
  QGroupBox* FLeftBox;
  QGroupBox* FRightBox;
  QWidget* FProgressPanel;
  QLabel* FProgressLabel;
  QProgressBar* FProgressBar;
};
