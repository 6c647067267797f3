#pragma once
// The dialog in which a comparison runs: it starts the project's scan once shown and reports its
// progress, with a files-per-second figure averaged over the run and the last closed 5-second
// window.

#include "Core/UORVProjectInterfaces.h"
#include "ProjectForms/Corva/URunProgressFM.h"

class TfmSeachForModifiedFiles : public TRunProgressDialog, public IORVOnFindDifferentFiles {
  Q_OBJECT

 public:
  explicit TfmSeachForModifiedFiles(QWidget* parent = nullptr);

  IORVProject* Project() const { return FProject; }
  void SetProject(IORVProject* value) { FProject = value; }
  // The callback the scan is started with; the dialog itself unless set.
  IORVOnFindDifferentFiles* OnFindDifferentFiles() const { return FOnFindDifferentFiles; }
  void SetOnFindDifferentFiles(IORVOnFindDifferentFiles* value) { FOnFindDifferentFiles = value; }

  void ScanProgress(const QString& name) override;
  void OnBegin() override;
  void OnEnd() override;
  void OnFailed() override {}
  void OnSucceeded() override {}
  void OnCountStarted() override;
  void OnCountFinished(int32_t count) override;
  void OnFolderProgress(const QString& leftFullName, const QString& rightFullName, int64_t position, int64_t total,
                        int64_t span) override;
  void OnFileProgress(const QString& leftFullName, const QString& rightFullName, int64_t position, int64_t total,
                      int64_t span) override;

 protected:
  void RunWork() override;
  void PauseToggled() override;

 private:
  void UpdateSpeed();

  IORVProject* FProject = nullptr;
  IORVOnFindDifferentFiles* FOnFindDifferentFiles;
  int FFileCount = 0;
  DateTime FDTBegin = 0;
  int FLastSpeed = 0;
  int FCurrentSpeed = 0;
  DateTime FPreviousCheckTime = 0;
};

// The files-per-second figure: the average since begin (at least one second) and a sixth of the
// last closed window's count, halved.
int FilesPerSecond(int fileCount, DateTime begin, DateTime now, int lastSpeed);
