#pragma once
// A project ties one project's parts together: its settings, its file operations and history, the
// comparison tree of its last scan, and, in the edition class, the history lookup of a running
// scan and the scheduler.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "Core/UORVProjectInterfaces.h"
#include "Core/UProjectSettings.h"

class TCompareState;

class TCustomProject : public TSkipRefObject, public virtual IORVProject {
 public:
  // Settings with defaults and a zero GUID, file operations reporting to the history, no tree.
  TCustomProject();
  // Frees the tree, the file operations, the history and the settings, in this order.
  ~TCustomProject() override;

  // New, Load, Save and Delete are those of the settings (TFileProjectSettings).
  void New() override;
  void Load() override;
  void Save() override;
  void Delete() override;
  IORVProjectSettings& GetSettings() override;
  TFileProjectSettings& GetFileSettings() { return *FSettings; }
  IORVCompareState* GetRootState() override;
  bool GetScanComplete() const override { return FScanComplete; }
  void ClearScan() override;
  // Compares the two folder trees into a new tree (see TORVScanFolders).
  void ScanFolders(IORVOnFindDifferentFiles* callback) override;
  // Carries out the actions of the tree toward one side (see TORVApplyChanges).
  TRunSummary ApplyChanges(bool targetAtLeft, IORVOnFilesSynchronize* callback) override;
  QStringList GetScanWarnings() const override { return FScanWarnings; }

  // Gives the current time in GMT, from which scans count the date span; tests set their own.
  using TClock = std::function<DateTime()>;
  void SetClock(TClock clock) { FClock = std::move(clock); }
  const TClock& GetClock() const { return FClock; }

  // The file operations between the panels and the history they report to.
  IORVProjectFileWorks* GetProjectWorks() const override { return FProjectWorks.get(); }
  IORVHistory* GetHistory() const override { return FHistory.get(); }

  // What the action logs say about a relative path (separators of the side's file system) or an
  // item; asked by the scan's decisions while its lookup engine exists. "Nothing" (false, 0,
  // null) unless the project tracks its runs.
  virtual bool LeftItemFound(const QString& relativePath) = 0;
  virtual bool RightItemFound(const QString& relativePath) = 0;
  virtual DateTime GetLeftHistoryDateTime(const QString& relativePath) = 0;
  virtual DateTime GetRightHistoryDateTime(const QString& relativePath) = 0;
  // Whether the latest logged time of the item's path is set and earlier than dateTime.
  virtual bool IsLeftItemNewerThanHistory(const std::shared_ptr<ICommonFSElement>& item, DateTime dateTime) = 0;
  virtual bool IsRightItemNewerThanHistory(const std::shared_ptr<ICommonFSElement>& item, DateTime dateTime) = 0;
  virtual IHistoryRecord* GetLeftHistoryRecord(const QString& relativePath) = 0;
  virtual IHistoryRecord* GetRightHistoryRecord(const QString& relativePath) = 0;
  // False when every question above answers "nothing" now, so that a caller need not build the
  // paths it would ask about.
  virtual bool HasHistoryLookup() = 0;
  // How many files the logs say are on both sides (0 without a history lookup).
  virtual int GetRecordedFileCount() = 0;
  // Whether the action logs name the side's root: an earlier run synchronised it (false without
  // a lookup engine).
  virtual bool IsRootLogged(bool left) = 0;
  // The scan creates the lookup engine (reading the action logs) right after it begins and
  // releases it when it ends, also after a failure.
  virtual void CreateHistoryLookupEngine() = 0;
  virtual void ReleaseHistoryLookupEngine() = 0;

 protected:
  // The running scan's warnings, to which its parts add.
  QStringList& ScanWarnings() { return FScanWarnings; }

 private:
  std::unique_ptr<IORVProjectFileWorks> FProjectWorks;
  std::unique_ptr<IORVHistory> FHistory;
  std::unique_ptr<TFileProjectSettings> FSettings;
  // The root of the last successful scan, or null.
  std::unique_ptr<TCompareState> FCompareState;
  bool FScanComplete = false;
  QStringList FScanWarnings;
  TClock FClock;
};

// The scheduler of a project: it has no schedules, and its operations change nothing.
class TORVScheduler final : public TSkipRefObject, public IORVScheduler {
 public:
  bool HasSchedule() override { return false; }
  void NewSchedule() override {}
  void ModifySchedule() override {}
  void DeleteSchedule() override {}
};

// The edition's project: the history lookup of its scans and a scheduler.
class TCorvaProject : public TCustomProject, public IORVCorvaProject {
 public:
  TCorvaProject() = default;
  // Releases the lookup engine and frees the scheduler before the rest of the project.
  ~TCorvaProject() override;

  // Made on the first request; the same one afterwards.
  IORVScheduler& GetScheduler() override;

  bool LeftItemFound(const QString& relativePath) override;
  bool RightItemFound(const QString& relativePath) override;
  DateTime GetLeftHistoryDateTime(const QString& relativePath) override;
  DateTime GetRightHistoryDateTime(const QString& relativePath) override;
  bool IsLeftItemNewerThanHistory(const std::shared_ptr<ICommonFSElement>& item, DateTime dateTime) override;
  bool IsRightItemNewerThanHistory(const std::shared_ptr<ICommonFSElement>& item, DateTime dateTime) override;
  IHistoryRecord* GetLeftHistoryRecord(const QString& relativePath) override;
  IHistoryRecord* GetRightHistoryRecord(const QString& relativePath) override;
  // An engine with records exists, the project tracks its runs and has a scan tree.
  bool HasHistoryLookup() override;
  int GetRecordedFileCount() override;
  bool IsRootLogged(bool left) override;
  // Makes a new engine (dropping one left over) and reloads it: it reads the action logs.
  void CreateHistoryLookupEngine() override;
  // Frees the engine; nothing when there is none.
  void ReleaseHistoryLookupEngine() override;
  // The engine of the running scan, or null.
  IORVHistoryLookupEngine* GetHistoryLookupEngine() const { return FHistoryLookupEngine.get(); }

 protected:
  // A lookup engine over this project's action logs, not yet loaded.
  virtual std::unique_ptr<IORVHistoryLookupEngine> NewHistoryLookupEngine();

 private:
  // The file system of a side's root while a scan with an engine runs and the project tracks its
  // runs; null otherwise.
  ICommonFileSystemPtr HistoryFileSystem(bool left);
  DateTime LatestHistoryTime(bool left, const QString& relativePath);
  bool IsItemNewerThanHistory(bool left, const std::shared_ptr<ICommonFSElement>& item, DateTime dateTime);

  std::unique_ptr<IORVHistoryLookupEngine> FHistoryLookupEngine;
  std::unique_ptr<TORVScheduler> FScheduler;
};
