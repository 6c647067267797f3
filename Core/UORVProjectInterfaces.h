#pragma once
// The types every part of the synchronisation core and its callers share: the comparison result
// and action of a pair, comparison-tree nodes, project settings, projects and their manager, file
// operations with their history hooks, the history lookup, and the scan and apply callbacks.
//
// Projects, settings, history, file operations and tree nodes are owned objects (TSkipRefObject):
// their owner frees them, everyone else holds plain interface pointers. File-system items are
// reference-counted (std::shared_ptr).

#include <QString>
#include <QStringList>
#include <QUuid>
#include <array>
#include <cstdint>
#include <memory>

#include "common/DateTimes.h"
#include "common/LiteTools.h"
#include "common/filesystems/CommonFileSystemTools.h"

struct ICommonOptions;
class TUTF8Strings;

// The order is part of the decision table and of the per-action counters.
enum TCompareResult : int { crNotSet = 0, crAllSame = 1, crLeftIsNewer = 2, crRightIsNewer = 3, crBothModified = 4 };

enum TCopyAction : int {
  caLeaveIntact = 0,
  caLeftToRight = 1,
  caRightToLeft = 2,
  caAskMe = 3,
  caDeleteLeft = 4,
  caDeleteRight = 5
};

constexpr int kCopyActionCount = 6;

// Why the scan asks the user about a pair (caAskMe): both sides changed since the last run (or
// differ with equal times), an item is older than its record, the history of a side is in doubt
// for the whole scan (an older copy of the folder, a mass deletion), a file stands against a
// folder, or two names differ only in case.
enum TAskReason : int {
  arNone = 0,
  arBothChanged,
  arOlderThanRecord,
  arLeftHistoryGuarded,
  arRightHistoryGuarded,
  arKindConflict,
  arCaseCollision
};

// What an action log records of one operation.
enum THistoryAction : int { haCopyLeft = 0, haCopyRight = 1, haDeleteLeft = 2, haDeleteRight = 3 };

// How many descendants carry each action, indexed by TCopyAction.
using TArrayCopyActionCount = std::array<int32_t, kCopyActionCount>;

// One node of the comparison tree: the left and right items of a pair (either may be null), the
// result of comparing them, the proposed action, and the action counts of all its descendants.
// Nodes are owned by their parent; callers hold plain pointers.
struct IORVCompareState : virtual IInternalObject {
  virtual int GetChildCount() const = 0;
  virtual IORVCompareState* GetChild(int index) const = 0;
  virtual std::shared_ptr<ICommonFSElement> GetLeftItem() const = 0;
  virtual std::shared_ptr<ICommonFSElement> GetRightItem() const = 0;
  virtual TCompareResult GetCompareResult() const = 0;
  virtual void SetCompareResult(TCompareResult value) = 0;
  virtual TCopyAction GetAction() const = 0;
  // Sets the action of this node and its whole subtree; every ancestor's counts follow.
  virtual void SetAction(TCopyAction value) = 0;
  virtual TArrayCopyActionCount GetChildActionCounts() const = 0;
  virtual int32_t GetChildActionTotal() const = 0;
  virtual int32_t GetChildActionCount(TCopyAction action) const = 0;
  virtual QString GetLastError() const = 0;
  virtual void SetLastError(const QString& value) = 0;
  // Why the scan proposed caAskMe; arNone for other proposals.
  virtual TAskReason GetAskReason() const = 0;
  // Resolves both items again by their full names (both must be present).
  virtual void RefreshItems() = 0;
};

// ---- Project settings: four option groups, the advanced settings, and the project's GUID ----

// Reset gives the defaults; Load and Save read and write the group's keys in one section of store.
struct IORVOptionsGroup : virtual IInternalObject {
  virtual void Reset() = 0;
  virtual void Load(ICommonOptions& store, const QString& section) = 0;
  virtual void Save(ICommonOptions& store, const QString& section) = 0;
};

struct IORVFileFilterOptions : virtual IORVOptionsGroup {
  virtual bool GetEnableFilterByDateSpan() const = 0;
  virtual void SetEnableFilterByDateSpan(bool value) = 0;
  virtual int32_t GetIncludeOnlyLastDaysNumber() const = 0;
  virtual void SetIncludeOnlyLastDaysNumber(int32_t value) = 0;
  virtual bool GetEnableIncludeFileMask() const = 0;
  virtual void SetEnableIncludeFileMask(bool value) = 0;
  virtual QString GetIncludeFileMask() const = 0;
  virtual void SetIncludeFileMask(const QString& value) = 0;
  virtual bool GetEnableExcludeByFileMask() const = 0;
  virtual void SetEnableExcludeByFileMask(bool value) = 0;
  virtual QString GetExcludeFileMask() const = 0;
  virtual void SetExcludeFileMask(const QString& value) = 0;
  virtual bool GetEnableFilterByFileSize() const = 0;
  virtual void SetEnableFilterByFileSize(bool value) = 0;
  virtual int32_t GetFilterMaxFileSizeKB() const = 0;
  virtual void SetFilterMaxFileSizeKB(int32_t value) = 0;
};

struct IORVProjectOptions : virtual IORVOptionsGroup {
  virtual QString GetProjectName() const = 0;
  virtual void SetProjectName(const QString& value) = 0;
  virtual QString GetTrackingOptionsFolder() const = 0;
  virtual void SetTrackingOptionsFolder(const QString& value) = 0;
  virtual bool GetEnableTrackingOptions() const = 0;
  virtual void SetEnableTrackingOptions(bool value) = 0;
  virtual bool GetTrackFileDeletions() const = 0;
  virtual void SetTrackFileDeletions(bool value) = 0;
  virtual bool GetIntegrateWithKeepfast() const = 0;
  virtual void SetIntegrateWithKeepfast(bool value) = 0;
  virtual bool GetCreateRootFoldersAutomatically() const = 0;
  virtual void SetCreateRootFoldersAutomatically(bool value) = 0;
};

struct IORVPanelOptions : virtual IORVOptionsGroup {
  virtual QString GetPrimaryFolder() const = 0;
  virtual void SetPrimaryFolder(const QString& value) = 0;
  virtual bool GetEnableBackup() const = 0;
  virtual void SetEnableBackup(bool value) = 0;
  virtual QString GetBackupFolder() const = 0;
  virtual void SetBackupFolder(const QString& value) = 0;
  virtual bool GetEnableIncrementalBackup() const = 0;
  virtual void SetEnableIncrementalBackup(bool value) = 0;
};

struct IORVProjectAdvancedSettings : virtual IORVOptionsGroup {
  virtual bool GetCompareByFileContent() const = 0;
  virtual void SetCompareByFileContent(bool value) = 0;
  virtual bool GetCompareByLastUpdateDateTime() const = 0;
  virtual void SetCompareByLastUpdateDateTime(bool value) = 0;
  virtual bool GetUseTimeSpan() const = 0;
  virtual void SetUseTimeSpan(bool value) = 0;
  virtual int32_t GetTimeSpanSeconds() const = 0;
  virtual void SetTimeSpanSeconds(int32_t value) = 0;
  // The owned list of "relative path=flag" items; callers edit it in place.
  virtual TUTF8Strings& GetRelativePathsToExclude() = 0;
};

struct IORVProjectSettings : virtual IInternalObject {
  // A fresh GUID and the defaults of every group.
  virtual void New() = 0;
  virtual void Load() = 0;
  virtual void Save() = 0;
  virtual void Delete() = 0;
  virtual QUuid GetGuid() const = 0;
  virtual void SetGuid(const QUuid& value) = 0;
  // The group objects themselves: a change through them changes the project's settings.
  virtual IORVFileFilterOptions& GetFileFilterOptions() = 0;
  virtual IORVProjectOptions& GetProjectOptions() = 0;
  virtual IORVPanelOptions& GetLeftPanel() = 0;
  virtual IORVPanelOptions& GetRightPanel() = 0;
  virtual IORVProjectAdvancedSettings& GetAdvancedSettings() = 0;
};

// ---- Scan and apply callbacks ----
// A callback may raise to stop the work; the GUI raises EAbort when the user cancels.

struct IORVOnFindDifferentFiles : virtual ICommonFSEnumerateItemsProgress {
  virtual void OnBegin() = 0;
  virtual void OnEnd() = 0;
  virtual void OnFailed() = 0;
  virtual void OnSucceeded() = 0;
  virtual void OnCountStarted() = 0;
  virtual void OnCountFinished(int32_t count) = 0;
  // Full names are empty for a missing side.
  virtual void OnFolderProgress(const QString& leftFullName, const QString& rightFullName, int64_t position,
                                int64_t total, int64_t span) = 0;
  virtual void OnFileProgress(const QString& leftFullName, const QString& rightFullName, int64_t position,
                              int64_t total, int64_t span) = 0;
};

struct IORVOnFilesSynchronize : virtual IInternalObject {
  virtual void OnBegin() = 0;
  virtual void OnEnd() = 0;
  virtual void OnFailed() = 0;
  virtual void OnSucceeded() = 0;
  virtual void OnCountStarted() = 0;
  virtual void OnCountFinished(int32_t count) = 0;
  virtual void OnFolderProgress(int32_t position, int32_t total, const QString& leftFullName,
                                const QString& rightFullName) = 0;
  virtual void OnFileProgress(int32_t position, int32_t total, const QString& leftFullName,
                              const QString& rightFullName) = 0;
};

// What an apply run did: a run with failed items or a cancelled run is no plain success.
struct TRunSummary {
  // Nodes whose action the run carried out.
  int32_t Done = 0;
  // Nodes the run could not carry out; each has its reason as LastError.
  int32_t Failed = 0;
  // Nodes left for the user to decide (caAskMe).
  int32_t Skipped = 0;
  // The user cancelled the run; what was done before is kept.
  bool Cancelled = false;
  bool Succeeded() const { return Failed == 0 && !Cancelled; }
  bool operator==(const TRunSummary&) const = default;
};

// ---- History: backups and the action log (side flags: true = left panel) ----
// Hooks answer true when the operation may go on (before) or the undo succeeded; false leaves the
// OS error as the thread's last error.

struct IORVHistory : virtual IInternalObject {
  virtual void BeginHistory() = 0;
  virtual void CancelHistory() = 0;
  virtual void EndHistory() = 0;
  virtual bool BeforeFileWrite(bool side, const std::shared_ptr<ICommonFolderFSItem>& targetFolder,
                               const std::shared_ptr<ICommonFileFSItem>& sourceFile, const QString& name) = 0;
  virtual bool UndoFileWrite(bool side, const std::shared_ptr<ICommonFolderFSItem>& targetFolder, bool targetTouched,
                             const QString& name) = 0;
  virtual bool AfterFileWrite(bool side, const std::shared_ptr<ICommonFolderFSItem>& targetFolder, const QString& name) = 0;
  virtual bool BeforeFileDelete(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) = 0;
  virtual bool UndoFileDelete(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) = 0;
  virtual bool AfterFileDelete(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) = 0;
  virtual bool BeforeFolderDelete(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) = 0;
  virtual bool UndoFolderDelete(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) = 0;
  virtual bool AfterFolderDelete(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) = 0;
  virtual bool BeforeFolderCreate(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& nameOrPath,
                                  const std::shared_ptr<ICommonFolderFSItem>& sourceFolder) = 0;
  virtual bool UndoFolderCreate(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) = 0;
  virtual bool AfterFolderCreate(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) = 0;
};

// ---- File operations between the panels ----
// Each returns true on success; false leaves the OS error as the thread's last error.

struct IORVProjectFileWorks : virtual IInternalObject {
  virtual bool ReplaceFile(bool side, const std::shared_ptr<ICommonFileFSItem>& sourceFile,
                           const std::shared_ptr<ICommonFileFSItem>& targetFile) = 0;
  virtual bool CreateNewFile(bool side, const std::shared_ptr<ICommonFileFSItem>& sourceFile,
                             const std::shared_ptr<ICommonFolderFSItem>& targetRoot, const QString& relativePath) = 0;
  virtual bool CreateFileIn(bool side, const std::shared_ptr<ICommonFileFSItem>& sourceFile,
                            const std::shared_ptr<ICommonFolderFSItem>& targetFolder, const QString& name) = 0;
  virtual bool CopyFileToFolder(const std::shared_ptr<ICommonFileFSItem>& sourceFile,
                                const std::shared_ptr<ICommonFolderFSItem>& targetFolder, const QString& name) = 0;
  virtual bool CreateFolder(bool side, const std::shared_ptr<ICommonFolderFSItem>& targetParent, const QString& name,
                            const std::shared_ptr<ICommonFolderFSItem>& sourceFolder) = 0;
  virtual bool CreateFolderByPath(bool side, const std::shared_ptr<ICommonFolderFSItem>& targetRoot,
                                  const QString& relativePath, const std::shared_ptr<ICommonFolderFSItem>& sourceFolder) = 0;
  virtual bool CreateSubFolder(const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) = 0;
  virtual bool DeleteItem(bool side, const std::shared_ptr<ICommonFSElement>& item) = 0;
  virtual bool DeleteElement(const std::shared_ptr<ICommonFSElement>& element) = 0;
  virtual bool CopyFolder(const std::shared_ptr<ICommonFolderFSItem>& sourceFolder,
                          const std::shared_ptr<ICommonFolderFSItem>& targetParent, const QString& name) = 0;
  // Copies a file or folder that is about to be replaced or deleted as name into backupFolder.
  // Each file's copy holds the bytes as the stream filters of the file's own place store them:
  // a file of an encrypted folder is never backed up in the clear.
  virtual bool BackUpItem(const ICommonFSItemPtr& item, const std::shared_ptr<ICommonFolderFSItem>& backupFolder,
                          const QString& name) = 0;
  // Puts a copy that BackUpItem made back as name into folder: the reverse, so that the file there
  // gets the content it had.
  virtual bool RestoreItem(const ICommonFSItemPtr& copy, const std::shared_ptr<ICommonFolderFSItem>& folder,
                           const QString& name) = 0;
  virtual IORVHistory* GetHistory() const = 0;
  virtual void SetHistory(IORVHistory* history) = 0;
  virtual uint32_t GetLastWindowsError() const = 0;
  // The message of the error that ended the last failed copy when it names what failed where (a
  // server's reply, a request's URL); empty otherwise.
  virtual QString GetLastErrorMessage() const = 0;
  // Makes what the operations changed since the last call survive a crash: one FlushFileSystem of
  // each storage they changed. Raises EOSError naming the folder and the system's error when a
  // flush fails, after trying the other storages.
  virtual void FlushChanges() = 0;
  // True when the contents are equal; errorText says why a comparison could not be made.
  virtual bool CompareFileContents(const std::shared_ptr<ICommonFileFSItem>& leftFile,
                                   const std::shared_ptr<ICommonFileFSItem>& rightFile, QString& errorText) = 0;
};

// ---- The history lookup of a scan ----

struct IHistoryRecord : virtual IInternalObject {
  virtual DateTime GetUpdateDateTime() const = 0;
  virtual THistoryAction GetHistoryAction() const = 0;
  // The start of the run that logged it (GMT).
  virtual DateTime GetRunDateTime() const = 0;
  // The side's root is another folder now than at that run (a copy put in its place, another
  // drive): known only where the log and the file system both name the folder's identity.
  virtual bool IsRootReplacedSince(bool left) const = 0;
};

// The records of the action logs, by relative path; the file system's separator splits the path.
struct IORVHistoryLookupEngine : virtual IInternalObject {
  virtual void Reload() = 0;
  virtual bool ItemFound(ICommonFileSystem& fileSystem, const QString& relativePath) = 0;
  virtual bool HistoryDateDiffers(ICommonFileSystem& fileSystem, const QString& relativePath, DateTime dateTime) = 0;
  // 0 when the path has no record.
  virtual DateTime GetMaxUpdateDateTime(ICommonFileSystem& fileSystem, const QString& relativePath) = 0;
  // Null when the path has no record.
  virtual IHistoryRecord* GetMaxItem(ICommonFileSystem& fileSystem, const QString& relativePath) = 0;
  // False when no path has a record: every query above answers "nothing".
  virtual bool HasRecords() const = 0;
  // What the last Reload skipped (logs, entries), one line each.
  virtual QStringList GetWarnings() const { return {}; }
  // How many files the records say are on both sides: paths whose latest record copied a file.
  virtual int GetRecordedFileCount() const { return 0; }
  // Whether a log of the tracking folder, whatever its age, names the side's root as a root: an
  // earlier run synchronised that folder.
  virtual bool IsRootLogged(bool) const { return false; }
};

// ---- Projects and their manager ----

struct IORVProject : virtual IInternalObject {
  virtual void New() = 0;
  virtual void Load() = 0;
  virtual void Save() = 0;
  virtual void Delete() = 0;
  virtual IORVProjectSettings& GetSettings() = 0;
  // The root of the last successful scan, or null.
  virtual IORVCompareState* GetRootState() = 0;
  virtual bool GetScanComplete() const = 0;
  // Frees the tree.
  virtual void ClearScan() = 0;
  // Compares the two folder trees into a new tree; callback may be null.
  virtual void ScanFolders(IORVOnFindDifferentFiles* callback) = 0;
  // Carries out the actions toward one side; callback may be null.
  virtual TRunSummary ApplyChanges(bool targetAtLeft, IORVOnFilesSynchronize* callback) = 0;
  // The project's own file operations and history (owned by the project; null when it has none).
  virtual IORVProjectFileWorks* GetProjectWorks() const = 0;
  virtual IORVHistory* GetHistory() const = 0;
  // What the last scan left out or did on its own (roots it created, logs, entries or names it
  // skipped), one line each; listing errors are on the tree's nodes.
  virtual QStringList GetScanWarnings() const { return {}; }
};

struct IORVScheduler : virtual IInternalObject {
  virtual bool HasSchedule() = 0;
  virtual void NewSchedule() = 0;
  virtual void ModifySchedule() = 0;
  virtual void DeleteSchedule() = 0;
};

struct IORVCorvaProject : virtual IORVProject {
  // Created on the first request, then the same one.
  virtual IORVScheduler& GetScheduler() = 0;
};

// Every project of the current user, loaded from the projects folder when created.
struct IORVProjectManager : virtual IInternalObject {
  // A new project with a fresh GUID and defaults, not saved.
  virtual IORVProject* NewProject() = 0;
  // Deletes the project's file and frees it; an unknown GUID does nothing.
  virtual void DeleteProject(const QUuid& guid) = 0;
  // Raises the list's index error for a bad index.
  virtual IORVProject* GetProject(int index) = 0;
  virtual IORVProject* GetProjectByGuid(const QUuid& guid) = 0;
  // Names of equal length whose letters A to Z match without regard to case.
  virtual IORVProject* FindProjectByName(const QString& name) = 0;
  virtual int GetProjectCount() = 0;
  // One line for each project file that was skipped while loading, saying which and why.
  virtual QStringList GetLoadWarnings() const = 0;
};
