#pragma once
// The history of a project's apply runs. While a run is open, every item the run is about to
// replace or delete on a side whose backups are on is first copied into that side's run folder
// (<backup folder>/<run>/<folders relative to the side's root>/<name>, with its modification
// time), and, when the project tracks its runs, each change on such a side gets one line of the
// run's XML action log "Actions<run>.xml" in the tracking folder. A change that fails is undone
// from what this very operation backed up and gets no line, so the log holds exactly the changes
// made.
//
// The log is written as the run goes: its file is made when the run opens, and each line is handed
// to the system as soon as its change is complete, so that a run killed part-way leaves the lines
// of what it did (a reader takes such a log up to its last whole line). The end tag follows when
// the run ends, and the log then reaches the storage.
//
// <run> is the run's GMT start as "yymmddhhnnss" ("NoHistory", shared by all runs, when the side's
// incremental backups are off), followed by "-2", "-3"... when an earlier run of the same second
// left a run folder or a log of that name.
//
// The log is UTF-16LE text without a byte-order mark (its declaration names UTF-8, as readers
// expect), lines ended by CR LF:
//   <?xml version="1.0" encoding="utf-8"?>
//   <actions GMTDateTime="yyyy.mm.dd hh:nn:ss.zzz GMT" ComputerID="..." LeftRoot="..." RightRoot="..."
//            LeftRootId="..." RightRootId="...">
//   <action name="FileCreate|FileReplace|FolderCreate|FileDelete|FolderDelete" applyTo="Left|Right"
//           itemFolder="..." itemName="..." itemDateTimeGMT="yyyy.mm.dd hh:nn:ss GMT"
//           historyFolder="..." historyName="..." />   (one line each)
//   </actions>
// Texts are escaped with EscapeXMLChars; LeftRoot and RightRoot are the full names of the sides'
// roots, so that a reader can tell logs of other folders apart, and LeftRootId and RightRootId the
// identities of those folders (FolderIdentityOf; empty where the file system cannot tell), so that
// it can tell a folder put in the place of a root apart from the root itself.
//
// Runs happen in the caller's thread, one at a time.

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>

#include "Core/UORVProjectInterfaces.h"

class TORVBasicHistory : public TSkipRefObject, public virtual IORVHistory {
 public:
  // Gives the current time in GMT; tests set a clock of their own.
  using TClock = std::function<DateTime()>;

  // project: the owner (not owned): its settings, its current tree's roots and its file operations.
  explicit TORVBasicHistory(IORVProject* project);

  // Opens a run: its start time, the sides' roots (the items of the current tree's root, or the
  // panels' primary folders when there is no tree), the backup and run folders of each side whose
  // backups are on (created when missing), and, when tracking is on, the tracking folder and the
  // log with its first two lines.
  // A folder that cannot be made raises EUserMessage "Can't create folder name %s" (translated), a
  // log that cannot be written EUserMessage "Can't write the action log %s: %s" with its full name
  // and the system's reason; nothing is left open then. Opening a run while one is open is an
  // assertion failure.
  void BeginHistory() override;
  // Ends the run: the log gets its end tag and reaches the storage with its name, run folders
  // left empty are removed, and the run is closed. A line that could not be written during the
  // run, or an end that cannot, raises "Can't write the action log %s: %s" after the rest is done;
  // the log then ends with the last line written.
  void EndHistory() override;
  // The same as EndHistory: a failed run keeps every backup it made and the log of what it did.
  void CancelHistory() override;

  // The hooks. Outside a run, and for a side whose backups are off, each does nothing and answers
  // true. A before-hook answers false (with the error as the thread's last error) when the backup
  // copy cannot be made or the item lies outside the side's root; the operation then must not
  // go on. An undo acts only on what the matching before-hook of this run did.
  bool BeforeFileWrite(bool side, const std::shared_ptr<ICommonFolderFSItem>& targetFolder,
                       const std::shared_ptr<ICommonFileFSItem>& sourceFile, const QString& name) override;
  // Restores the backup copy over the target when the target was touched; drops the line unless
  // that restore failed.
  bool UndoFileWrite(bool side, const std::shared_ptr<ICommonFolderFSItem>& targetFolder, bool targetTouched,
                     const QString& name) override;
  bool AfterFileWrite(bool, const std::shared_ptr<ICommonFolderFSItem>&, const QString&) override {
    return CompleteOperation();
  }
  bool BeforeFileDelete(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) override;
  // Restores the backup copy when the file is gone; drops the line unless that restore failed.
  bool UndoFileDelete(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) override;
  bool AfterFileDelete(bool, const std::shared_ptr<ICommonFolderFSItem>&, const QString&) override {
    return CompleteOperation();
  }
  bool BeforeFolderDelete(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) override;
  // Copies the backup back when the folder is gone; drops the line unless that restore failed.
  bool UndoFolderDelete(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) override;
  bool AfterFolderDelete(bool, const std::shared_ptr<ICommonFolderFSItem>&, const QString&) override {
    return CompleteOperation();
  }
  // nameOrPath may be a relative path below folder. A folder that is already there is no change
  // and gets no line.
  bool BeforeFolderCreate(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& nameOrPath,
                          const std::shared_ptr<ICommonFolderFSItem>& sourceFolder) override;
  // Deletes the folder when this operation made it (and it is empty); drops the line when it is gone.
  bool UndoFolderCreate(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) override;
  bool AfterFolderCreate(bool, const std::shared_ptr<ICommonFolderFSItem>&, const QString&) override {
    return CompleteOperation();
  }

  void SetClock(TClock clock) { FClock = std::move(clock); }
  // The run's name: its GMT start as "yymmddhhnnss", with a suffix when that was taken; empty
  // outside a run.
  const QString& GetRunName() const { return FRunName; }

 private:
  // One side of the open run.
  struct TSideRun {
    QString RootFullName;                             // the side's root, as the log gives it
    QString RootIdentity;                             // the root folder's identity; empty: unknown
    bool Incremental = false;                         // a run folder of its own for each run
    std::shared_ptr<ICommonFolderFSItem> BackupRoot;  // the side's backup folder; null: backups off
    std::shared_ptr<ICommonFolderFSItem> RunFolder;   // the run folder in it
    QChar BackupSeparator;                            // of the run folder's file system
  };
  // An item relative to its side's root: the folders below the root, then its name.
  struct TItemPath {
    QStringList Components;
    QChar Separator;  // of the side's file system
  };
  // The last folder chain found or made below a base folder.
  struct TChainCache {
    std::shared_ptr<ICommonFolderFSItem> Base;
    QStringList Names;
    std::shared_ptr<ICommonFolderFSItem> Folder;
  };
  enum class TOperationKind { None, FileWrite, FileDelete, FolderDelete, FolderCreate };
  // What the last before-hook did, for its undo.
  struct TOperation {
    TOperationKind Kind = TOperationKind::None;
    bool Side = false;
    TItemPath Path;
    std::shared_ptr<ICommonFolderFSItem> BackupFolder;  // holds this operation's copy; null: none made
    bool Existed = false;                               // folder create: the folder was there before
    QString Line;                                       // the log line once it is done; empty: none
  };

  TSideRun& Side(bool side) { return side ? FLeft : FRight; }
  IORVProjectFileWorks& Works();
  // The first of stamp, stamp-2, stamp-3... that no run folder of an incremental side and no log
  // has taken yet.
  QString FreeRunName(const QString& stamp);
  static QString LogNameOf(const QString& runName);
  // Ends the log and removes empty run folders, then closes the run; raises the first failure.
  void FinishRun();
  // Makes the log file and writes its first lines; EUserMessage when it cannot.
  void OpenLog();
  // Writes one line and its line break; EUserMessage with the system's reason when it cannot.
  void WriteLogLine(const QString& line);
  // Writes the line of a completed change (nothing for an empty one); a failure is kept for the
  // end of the run and stops the log.
  void LogOperation(const QString& line);
  // Writes the end tag unless the log failed, and has the log on the storage.
  void CloseLog();
  [[noreturn]] void RaiseLogError(const QString& reason) const;
  void RemoveEmptyRunFolders();
  // Forgets every folder, cache and line of the run.
  void ReleaseRun();

  // name (a name or a relative path) in folder relative to the side's root, each component a
  // valid name; false (EINVAL) for an item outside the root.
  bool GetItemPath(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name,
                   TItemPath& path);
  // The folder the names lead to below base, making missing ones when create; null (with the
  // last error) when it cannot be had.
  std::shared_ptr<ICommonFolderFSItem> ResolveChain(const std::shared_ptr<ICommonFolderFSItem>& base,
                                                    const QStringList& names, bool create, TChainCache& cache);

  QString FormatLine(const QString& actionName, bool side, const TItemPath& path, DateTime itemTime);
  // The line of an operation when it is logged; else the empty text.
  QString LineOf(bool logged, const QString& actionName, bool side, const TItemPath& path, DateTime itemTime);

  // Copies item (a file or folder) into the run folder at its path, adds the line and records
  // the operation for its undo; false when the copy cannot be made.
  bool BackUp(TOperationKind kind, bool side, const TItemPath& path, const ICommonFSItemPtr& item, bool addLine,
              const QString& actionName, DateTime itemTime);
  bool BeforeDelete(TOperationKind kind, bool side, const std::shared_ptr<ICommonFolderFSItem>& folder,
                    const QString& name);
  // The after-hooks: the change is done and logged, nothing is left to undo.
  bool CompleteOperation() {
    LogOperation(FOperation.Line);
    FOperation = {};
    return true;
  }
  // Takes out the record of the last before-hook when it was of kind for that item.
  bool TakeOperation(TOperationKind kind, bool side, const std::shared_ptr<ICommonFolderFSItem>& folder,
                     const QString& name, TOperation& operation);
  // The undo of a write or delete: restores this operation's copy when restoreNeeded and drops the
  // line; a restore that fails logs the change, which stands, and answers false.
  bool Undo(TOperationKind kind, bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name,
            const std::function<bool()>& restoreNeeded);

  IORVProject* FProject;
  TClock FClock;
  DateTime FBeginDT = 0;
  QString FRunName;
  TSideRun FLeft;
  TSideRun FRight;
  std::shared_ptr<ICommonFolderFSItem> FTrackingFolder;  // null: not tracking
  bool FTrackDeletions = false;
  TChainCache FHistoryChain;
  TChainCache FItemChain;
  TOperation FOperation;
  // The log of the open run (null: not tracking), its full name, and the failure that stopped it.
  IStreamPtr FLog;
  QString FLogFullName;
  std::exception_ptr FLogFailure;
};
