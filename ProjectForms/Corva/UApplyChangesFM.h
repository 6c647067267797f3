#pragma once
// The dialog in which an apply run takes place: it starts the project's apply toward one side once
// shown and reports its progress.

#include "Core/UORVProjectInterfaces.h"
#include "ProjectForms/Corva/URunProgressFM.h"

class TfmApplyChanges : public TRunProgressDialog, public TSkipRefObject, public IORVOnFilesSynchronize {
  Q_OBJECT

 public:
  explicit TfmApplyChanges(QWidget* parent = nullptr);

  IORVProject* Project() const { return FProject; }
  void SetProject(IORVProject* value) { FProject = value; }
  // The callback the run is started with; the dialog itself unless set.
  IORVOnFilesSynchronize* OnSynchronizeFiles() const { return FOnSynchronizeFiles; }
  void SetOnSynchronizeFiles(IORVOnFilesSynchronize* value) { FOnSynchronizeFiles = value; }
  bool TargetAtLeft() const { return FTargetAtLeft; }
  void SetTargetAtLeft(bool value) { FTargetAtLeft = value; }
  // What the last run did; a run ended by an error before the core summed up counts nothing.
  const TRunSummary& Summary() const { return FSummary; }

  void OnBegin() override {}
  void OnEnd() override;
  void OnFailed() override {}
  void OnSucceeded() override {}
  void OnCountStarted() override;
  void OnCountFinished(int32_t count) override;
  void OnFolderProgress(int32_t position, int32_t total, const QString& leftFullName,
                        const QString& rightFullName) override;
  void OnFileProgress(int32_t position, int32_t total, const QString& leftFullName,
                      const QString& rightFullName) override;

 protected:
  void RunWork() override;

 private:
  IORVProject* FProject = nullptr;
  IORVOnFilesSynchronize* FOnSynchronizeFiles;
  bool FTargetAtLeft = false;
  TRunSummary FSummary;
};
