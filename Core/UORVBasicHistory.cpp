/*
 * Backs up what a run is about to replace or delete, and writes an XML log of the run's actions.
 * BeginHistory resolves both roots, makes a run folder on each side with backups on and opens the
 * log when tracking is on. A Before hook copies the item into the run folder and leaves one
 * pending operation, with its ready log line, in FOperation; the matching Undo hook takes it out
 * and puts the item back. Only one operation is pending at a time, so each Before hook discards
 * what was left. EndHistory or CancelHistory must close the run before the next can begin.
 */
#include "Core/UORVBasicHistory.h"

#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/LastError.h"
#include "common/TimeTools.h"
#include "common/WideTools.h"
#include "common/WinTools.h"

namespace {

// Run folder of a side without incremental backup. The name is the same in every run, so such a
// side has one backup folder instead of one for each run.
const QString kNoHistoryRunName = QStringLiteral("NoHistory");
const QString kLogDeclaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
const QString kLogEnd = QStringLiteral("</actions>");
const QString kRunStampFormat = QStringLiteral("yymmddhhnnss");

std::shared_ptr<ICommonFileSystem> FileSystemOf(const std::shared_ptr<ICommonFolderFSItem>& folder) {
  const auto child = Supports<ICommonFSChild>(folder);
  ORV_ASSERT(child);
  return child->GetFileSystem();
}

DateTime UpdateTimeOf(const ICommonFSItemPtr& item, DateTime fallback) {
  const auto element = Supports<ICommonFSElement>(item);
  return element ? element->GetUpdateDateTimeGMT() : fallback;
}

// An item that does not support ICommonFSElement cannot tell that it was deleted and counts as
// still there.
bool IsGone(const std::shared_ptr<ICommonFolderFSItem>& folder) {
  const auto element = Supports<ICommonFSElement>(folder);
  return element && element->IsDeleted();
}

[[noreturn]] void RaiseCantCreateFolder(const QString& fullName) {
  throw EUserMessage(Format(
      TranslateString(QStringLiteral("UCommonConsts_CantCreateFolder"), QStringLiteral("Can't create folder name %s")),
      {fullName}));
}

// The folder of that full name, with its missing folders made; EUserMessage when there is none.
std::shared_ptr<ICommonFolderFSItem> ForceFolder(const QString& fullName) {
  std::shared_ptr<ICommonFolderFSItem> folder;
  // An empty name goes straight to the error, with no lookup. A name held by something other than
  // a folder fails the first lookup too, and the second lookup decides whether a folder is there
  // after all.
  if (!fullName.isEmpty()) {
    const IFileSystemManagerPtr manager = GetFileSystemManager();
    folder = Supports<ICommonFolderFSItem>(manager->GetItemByFullName(fullName));
    if (!folder) {
      const ICommonFileSystemPtr fileSystem = manager->GetFileSystemByFullName(fullName);
      if (fileSystem && fileSystem->CreateFolderByRelativePath(nullptr, fullName))
        folder = Supports<ICommonFolderFSItem>(manager->GetItemByFullName(fullName));
    }
  }
  if (!folder) RaiseCantCreateFolder(fullName);
  return folder;
}

// The side's root: the item of the tree's root, else the panel's primary folder.
ICommonFSItemPtr SideRoot(IORVCompareState* root, bool side, IORVPanelOptions& panel) {
  // With no tree, or a tree whose root has no item on this side, the configured primary folder
  // stands in.
  if (const std::shared_ptr<ICommonFSElement> item = root ? (side ? root->GetLeftItem() : root->GetRightItem()) : nullptr)
    return item;
  return GetFileSystemManager()->TryGetItemByFullName(panel.GetPrimaryFolder());
}

}  // namespace

TORVBasicHistory::TORVBasicHistory(IORVProject* project) : FProject(project), FClock(NowGMT) {
  ORV_ASSERT(FProject);
}

// The file operations are asked from the project at each use and not kept, so a project must have
// them whenever a hook or the cleanup needs them.
IORVProjectFileWorks& TORVBasicHistory::Works() {
  IORVProjectFileWorks* works = FProject->GetProjectWorks();
  ORV_ASSERT(works);
  return *works;
}

// ---- The run ----

void TORVBasicHistory::BeginHistory() {
  // A filled FRunName marks an open run. The check stands before the try block on purpose: inside
  // it, a refused second call would reach ReleaseRun and drop the state of the run that is still
  // open.
  ORV_ASSERT_MSG(FRunName.isEmpty(), QStringLiteral("A history run is already open"));
  try {
    IORVProjectSettings& settings = FProject->GetSettings();
    FBeginDT = FClock();
    IORVCompareState* root = FProject->GetRootState();
    for (const bool side : {true, false}) {
      IORVPanelOptions& panel = side ? settings.GetLeftPanel() : settings.GetRightPanel();
      TSideRun& run = Side(side);
      const ICommonFSItemPtr rootItem = SideRoot(root, side, panel);
      // RootFullName is what GetItemPath later measures every folder against, so it falls back to
      // the configured text when no root item is found.
      run.RootFullName = rootItem ? rootItem->GetFullName() : panel.GetPrimaryFolder();
      run.RootIdentity = FolderIdentityOf(rootItem);
      run.Incremental = panel.GetEnableIncrementalBackup();
      // BackupRoot stays null when the side has no backups. Its RunFolder then stays null too,
      // which is what the hooks test to do nothing for that side.
      if (panel.GetEnableBackup()) run.BackupRoot = ForceFolder(panel.GetBackupFolder());
    }
    IORVProjectOptions& options = settings.GetProjectOptions();
    if (options.GetEnableTrackingOptions()) {
      FTrackingFolder = ForceFolder(options.GetTrackingOptionsFolder());
      FTrackDeletions = options.GetTrackFileDeletions();
    }
    // The name can be chosen only now: FreeRunName looks into the backup roots and the tracking
    // folder, which must be resolved first. The run folders and the log are made after it, as they
    // carry the name.
    FRunName = FreeRunName(FormatDateTime(kRunStampFormat, FBeginDT));
    for (const bool side : {true, false}) {
      TSideRun& run = Side(side);
      if (!run.BackupRoot) continue;
      const QString runFolderName = run.Incremental ? FRunName : kNoHistoryRunName;
      if (Works().CreateSubFolder(run.BackupRoot, runFolderName))
        run.RunFolder = Supports<ICommonFolderFSItem>(run.BackupRoot->GetChildByShortName(runFolderName));
      // Covers both a creation that failed and a name that did not turn out to be a folder
      // afterwards.
      if (!run.RunFolder)
        RaiseCantCreateFolder(FileSystemOf(run.BackupRoot)->JoinPath(run.BackupRoot->GetFullName(), runFolderName));
      // The backup folder may be on a file system with another separator than the side itself; the
      // log writes the backup path with this one.
      run.BackupSeparator = FileSystemOf(run.RunFolder)->GetSeparator();
    }
    // The log comes last, so that a run folder that cannot be made leaves no log file behind.
    if (FTrackingFolder) OpenLog();
  } catch (...) {
    try {
      // Must run before ReleaseRun, which forgets the run folders. Folders made for one side are
      // taken away again when the other side or the log fails.
      RemoveEmptyRunFolders();
    } catch (const Exception&) {
      // The reason the run could not open is the error to report.
    }
    ReleaseRun();
    throw;
  }
}

// Finds a name that neither a log nor an incremental run folder on either side has yet. Two runs
// within one second get the same stamp S: the second then becomes S-2, the next S-3. A side
// without incremental backup is not looked at, since its folder does not carry the run name.
QString TORVBasicHistory::FreeRunName(const QString& stamp) {
  for (int number = 1;; ++number) {
    const QString name = number == 1 ? stamp : Format(QStringLiteral("%s-%d"), {stamp, number});
    bool taken = FTrackingFolder && FTrackingFolder->GetChildByShortName(LogNameOf(name));
    for (const TSideRun* run : {&FLeft, &FRight})
      taken = taken || (run->BackupRoot && run->Incremental && run->BackupRoot->GetChildByShortName(name));
    if (!taken) return name;
  }
}

QString TORVBasicHistory::LogNameOf(const QString& runName) {
  return Format(QStringLiteral("Actions%s.xml"), {runName});
}

void TORVBasicHistory::EndHistory() { FinishRun(); }

// A cancelled run ends just like a finished one: its log gets the closing tag and its backups
// stay.
void TORVBasicHistory::CancelHistory() { FinishRun(); }

void TORVBasicHistory::FinishRun() {
  // The first error wins: a log write that failed during the run, then closing the log, then the
  // cleanup. Each step is tried even after an earlier one failed. The pointer is copied here
  // because ReleaseRun clears FLogFailure, and the rethrow comes after ReleaseRun so that a new
  // run can begin even when this one ended with an error.
  std::exception_ptr error = FLogFailure;
  try {
    if (FLog) CloseLog();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  try {
    RemoveEmptyRunFolders();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  ReleaseRun();
  if (error) std::rethrow_exception(error);
}

// ---- The action log ----

[[noreturn]] void TORVBasicHistory::RaiseLogError(const QString& reason) const {
  throw EUserMessage(Format(TranslateString(QStringLiteral("UORVBasicHistory_CantWriteLog"),
                                            QStringLiteral("Can't write the action log %s: %s")),
                            {FLogFullName, reason}));
}

void TORVBasicHistory::OpenLog() {
  // Set before anything can fail, as RaiseLogError puts this name in its message.
  FLogFullName = FileSystemOf(FTrackingFolder)->JoinPath(FTrackingFolder->GetFullName(), LogNameOf(FRunName));
  // Failures to create the file become a message for the user that names the log. The order of the
  // handlers matters: an OS error gives its system text, and an assertion failure passes on
  // unchanged before the general handler could turn it into a message.
  try {
    FLog = FTrackingFolder->CreateFile(LogNameOf(FRunName));
  } catch (const EOSError& e) {
    RaiseLogError(GetOSErrorText(e.ErrorCode()));
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception& e) {
    RaiseLogError(e.Message());
  }
  // A null result is a failure as well. The reason is the thread's last error, or EIO when none is
  // set.
  if (!FLog) RaiseLogError(GetOSErrorText(GetLastError() != 0 ? GetLastError() : EIO));
  // The header lines go through WriteLogLine and not LogOperation, so a failure here stops
  // BeginHistory at once instead of waiting for the end of the run.
  WriteLogLine(kLogDeclaration);
  WriteLogLine(Format(
      QStringLiteral("<actions GMTDateTime=\"%s GMT\" ComputerID=\"%s\" LeftRoot=\"%s\" RightRoot=\"%s\" "
                     "LeftRootId=\"%s\" RightRootId=\"%s\">"),
      {FormatDateTime(QStringLiteral("yyyy.mm.dd hh:nn:ss.zzz"), FBeginDT),
       EscapeXMLChars(GetComputerNameText(ComputerNameNetBIOS)), EscapeXMLChars(FLeft.RootFullName),
       EscapeXMLChars(FRight.RootFullName), EscapeXMLChars(FLeft.RootIdentity), EscapeXMLChars(FRight.RootIdentity)}));
}

void TORVBasicHistory::WriteLogLine(const QString& line) {
  const QString text = line + QStringLiteral("\r\n");
  QByteArray bytes(text.size() * 2, Qt::Uninitialized);
  qToLittleEndian<char16_t>(text.constData(), text.size(), bytes.data());
  // Cleared so that an error left by an earlier call is not given as the reason. A write that
  // reports success but takes fewer bytes than asked is a failure too, and gets EIO if no error
  // was set.
  SetLastError(0);
  uint32_t written = 0;
  if (Succeeded(FLog->Write(bytes.constData(), uint32_t(bytes.size()), &written)) && written == uint32_t(bytes.size()))
    return;
  RaiseLogError(GetOSErrorText(GetLastError() != 0 ? GetLastError() : EIO));
}

void TORVBasicHistory::LogOperation(const QString& line) {
  // An empty line stands for an operation that is not to be logged. After the first failed write
  // nothing more is written, so the log has no gap in its middle.
  if (line.isEmpty() || !FLog || FLogFailure) return;
  try {
    WriteLogLine(line);
  } catch (const EUserMessage&) {
    // The run goes on: what it does is not lost, only unknown to later runs. It fails at its end.
    FLogFailure = std::current_exception();
  }
}

void TORVBasicHistory::CloseLog() {
  // After a failed write the log gets neither its closing tag nor a commit, and so stays
  // recognizably incomplete; the file is still released and its folder flushed.
  if (!FLogFailure) {
    WriteLogLine(kLogEnd);
    SetLastError(0);
    if (Failed(FLog->Commit(STGC_DEFAULT))) RaiseLogError(GetOSErrorText(GetLastError() != 0 ? GetLastError() : EIO));
  }
  FLog.reset();
  // The log's name too survives a crash.
  CheckFlushFileSystem(*FTrackingFolder);
}

void TORVBasicHistory::RemoveEmptyRunFolders() {
  for (const TSideRun* run : {&FLeft, &FRight}) {
    // A run folder already deleted is passed over, as there is nothing left to list in it.
    if (!run->RunFolder || IsGone(run->RunFolder)) continue;
    TUTF8NamedInterfaceList items;
    run->RunFolder->EnumerateItems(QStringLiteral("*.*"), QString(), false, items, nullptr, true);
    // An empty run folder that cannot be removed does no harm: it is left.
    if (items.Count() == 0) Works().DeleteElement(Supports<ICommonFSElement>(run->RunFolder));
  }
}

// Puts back the state BeginHistory expects. The chain caches and the pending operation must go
// with the rest, as they hold folders of this run, and the empty FRunName is what lets the next
// run open.
void TORVBasicHistory::ReleaseRun() {
  FLeft = {};
  FRight = {};
  FTrackingFolder.reset();
  FTrackDeletions = false;
  FRunName.clear();
  FHistoryChain = {};
  FItemChain = {};
  FOperation = {};
  FLog.reset();
  FLogFullName.clear();
  FLogFailure = nullptr;
}

// ---- Paths and folder chains ----

bool TORVBasicHistory::GetItemPath(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name,
                                   TItemPath& path) {
  // Turns a folder and a name into the parts below the side's root. With root "/R", folder
  // "/R/a/b" and name "c.txt" the prefixes are "/R/" and "/R/a/b/", the rest "a/b/" plus the name
  // splits into a, b and c.txt. For the root folder itself only the name is left.
  ORV_ASSERT(folder);
  const ICommonFileSystemPtr fileSystem = FileSystemOf(folder);
  path.Separator = fileSystem->GetSeparator();
  // Both with a separator at the end, so that "R2" never passes for a folder below "R".
  const QString& rootFullName = Side(side).RootFullName;
  const QString rootPrefix = fileSystem->AddSeparator(rootFullName);
  const QString folderPrefix = fileSystem->AddSeparator(folder->GetFullName());
  // An empty root name is refused on its own, because its prefix could match any folder.
  bool valid = !rootFullName.isEmpty() && folderPrefix.startsWith(rootPrefix);
  if (valid) {
    // The name may itself be a path of several parts, as BeforeFolderCreate passes one; it is
    // split along with the folders, and one invalid part refuses the whole path.
    path.Components = (folderPrefix.mid(rootPrefix.size()) + name).split(path.Separator);
    valid = std::all_of(path.Components.begin(), path.Components.end(), IsValidChildName);
  }
  if (!valid) SetLastError(EINVAL);
  return valid;
}

// Walks down from base by names, making missing folders when create is set; no names at all give
// base itself. The cache holds just the last chain, which serves a row of items from the same
// folder without new lookups. It is used only for the same base and names, and not once its folder
// was deleted.
std::shared_ptr<ICommonFolderFSItem> TORVBasicHistory::ResolveChain(const std::shared_ptr<ICommonFolderFSItem>& base,
                                                                    const QStringList& names, bool create,
                                                                    TChainCache& cache) {
  if (cache.Folder && cache.Base == base && cache.Names == names && !IsGone(cache.Folder)) return cache.Folder;
  std::shared_ptr<ICommonFolderFSItem> folder = base;
  for (const QString& name : names) {
    auto next = Supports<ICommonFolderFSItem>(folder->GetChildByShortName(name));
    if (!next && create && Works().CreateSubFolder(folder, name))
      next = Supports<ICommonFolderFSItem>(folder->GetChildByShortName(name));
    if (!next) {
      FailKeepingLastError(ENOENT);
      return nullptr;
    }
    folder = std::move(next);
  }
  // Only a chain that was found is kept. A missing one is looked up anew each time, so a folder
  // made in the meantime is seen.
  cache = {base, names, folder};
  return folder;
}

// ---- Log lines ----

QString TORVBasicHistory::FormatLine(const QString& actionName, bool side, const TItemPath& path, DateTime itemTime) {
  // All parts but the last are folders; an item right below the root gives an empty folder text.
  // The same folders are written twice, joined with the side's separator for itemFolder and with
  // the backup's for historyFolder, because the backup mirrors the tree under the run folder.
  const QStringList folders = path.Components.mid(0, path.Components.size() - 1);
  const QString name = EscapeXMLChars(path.Components.last());
  return Format(QStringLiteral("<action name=\"%s\" applyTo=\"%s\" itemFolder=\"%s\" itemName=\"%s\" "
                               "itemDateTimeGMT=\"%s GMT\" historyFolder=\"%s\" historyName=\"%s\" />"),
                {actionName, side ? QStringLiteral("Left") : QStringLiteral("Right"),
                 EscapeXMLChars(folders.join(path.Separator)), name,
                 FormatDateTime(QStringLiteral("yyyy.mm.dd hh:nn:ss"), itemTime),
                 EscapeXMLChars(folders.join(Side(side).BackupSeparator)), name});
}

QString TORVBasicHistory::LineOf(bool logged, const QString& actionName, bool side, const TItemPath& path,
                                 DateTime itemTime) {
  return logged ? FormatLine(actionName, side, path, itemTime) : QString();
}

// ---- Hooks ----

bool TORVBasicHistory::BackUp(TOperationKind kind, bool side, const TItemPath& path, const ICommonFSItemPtr& item,
                              bool addLine, const QString& actionName, DateTime itemTime) {
  // The item's folders are rebuilt below the run folder, so a/b/c.txt is backed up as a/b/c.txt
  // there. FOperation is filled only after the copy succeeded: the callers emptied it before, so a
  // failed backup leaves nothing pending and returns false.
  const QStringList folders = path.Components.mid(0, path.Components.size() - 1);
  const std::shared_ptr<ICommonFolderFSItem> backupFolder = ResolveChain(Side(side).RunFolder, folders, true, FHistoryChain);
  if (!backupFolder) return false;
  const QString& name = path.Components.last();
  if (!Works().BackUpItem(item, backupFolder, name)) return false;
  FOperation = {kind, side, path, backupFolder, false, LineOf(addLine, actionName, side, path, itemTime)};
  return true;
}

// The log line is built here but only stored with the pending operation; this hook writes nothing
// to the log.
bool TORVBasicHistory::BeforeFileWrite(bool side, const std::shared_ptr<ICommonFolderFSItem>& targetFolder,
                                       const std::shared_ptr<ICommonFileFSItem>& sourceFile, const QString& name) {
  FOperation = {};
  TItemPath path;
  if (!Side(side).RunFolder) return true;
  if (!GetItemPath(side, targetFolder, name, path)) return false;
  const bool tracking = FTrackingFolder != nullptr;
  // The line carries the time of the file being written, not of the one it replaces.
  const DateTime sourceTime = UpdateTimeOf(sourceFile, FBeginDT);
  // Only a file of that name counts as replaced and is backed up.
  const auto existing = Supports<ICommonFileFSItem>(targetFolder->GetChildByShortName(name));
  if (existing) return BackUp(TOperationKind::FileWrite, side, path, existing, tracking, QStringLiteral("FileReplace"), sourceTime);
  // With no backup folder set, an undo has nothing to restore.
  FOperation = {TOperationKind::FileWrite, side, path, nullptr, false,
                LineOf(tracking, QStringLiteral("FileCreate"), side, path, sourceTime)};
  return true;
}

bool TORVBasicHistory::BeforeFileDelete(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) {
  return BeforeDelete(TOperationKind::FileDelete, side, folder, name);
}

bool TORVBasicHistory::BeforeFolderDelete(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder,
                                          const QString& name) {
  return BeforeDelete(TOperationKind::FolderDelete, side, folder, name);
}

bool TORVBasicHistory::BeforeDelete(TOperationKind kind, bool side, const std::shared_ptr<ICommonFolderFSItem>& folder,
                                    const QString& name) {
  FOperation = {};
  TItemPath path;
  if (!Side(side).RunFolder) return true;
  if (!GetItemPath(side, folder, name, path)) return false;
  const bool isFile = kind == TOperationKind::FileDelete;
  const QString actionName = isFile ? QStringLiteral("FileDelete") : QStringLiteral("FolderDelete");
  // This decides about the line only. The backup is made whether deletions are tracked or not.
  const bool addLine = FTrackingFolder && FTrackDeletions;
  const ICommonFSItemPtr child = folder->GetChildByShortName(name);
  // An item of the other kind under this name counts as missing, so a file is not backed up as a
  // folder or the reverse.
  const ICommonFSItemPtr item = isFile ? ICommonFSItemPtr(Supports<ICommonFileFSItem>(child))
                                       : ICommonFSItemPtr(Supports<ICommonFolderFSItem>(child));
  if (item) return BackUp(kind, side, path, item, addLine, actionName, UpdateTimeOf(item, FBeginDT));
  // With no item to ask, the line takes the time the run began.
  FOperation = {kind, side, path, nullptr, false, LineOf(addLine, actionName, side, path, FBeginDT)};
  return true;
}

bool TORVBasicHistory::BeforeFolderCreate(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder,
                                          const QString& nameOrPath,
                                          const std::shared_ptr<ICommonFolderFSItem>& sourceFolder) {
  FOperation = {};
  TItemPath path;
  if (!Side(side).RunFolder) return true;
  if (!GetItemPath(side, folder, nameOrPath, path)) return false;
  // The folder exists only if the whole path does. That keeps it out of the log, and
  // UndoFolderCreate then leaves it alone. FItemChain is separate from FHistoryChain so that
  // lookups on the side do not push out the cached backup folder.
  const bool existed = ResolveChain(folder, nameOrPath.split(path.Separator), false, FItemChain) != nullptr;
  // Not finding the folder is the normal case here; its error must not be taken for the reason of
  // a later failure.
  SetLastError(0);
  FOperation = {TOperationKind::FolderCreate, side, path, nullptr, existed,
                LineOf(FTrackingFolder && !existed, QStringLiteral("FolderCreate"), side, path,
                        UpdateTimeOf(sourceFolder, FBeginDT))};
  return true;
}

// Hands over the pending operation only when kind, side and all path parts agree, and empties
// FOperation, so that it is taken once. On a mismatch it stays pending.
bool TORVBasicHistory::TakeOperation(TOperationKind kind, bool side, const std::shared_ptr<ICommonFolderFSItem>& folder,
                                     const QString& name, TOperation& operation) {
  TItemPath path;
  if (FOperation.Kind != kind || FOperation.Side != side || !GetItemPath(side, folder, name, path) ||
      path.Components != FOperation.Path.Components)
    return false;
  operation = std::exchange(FOperation, {});
  return true;
}

bool TORVBasicHistory::Undo(TOperationKind kind, bool side, const std::shared_ptr<ICommonFolderFSItem>& folder,
                            const QString& name, const std::function<bool()>& restoreNeeded) {
  TOperation operation;
  // No matching operation, or no backups on this side, means there is nothing to take back, which
  // is a success.
  if (!Side(side).RunFolder || !TakeOperation(kind, side, folder, name, operation)) return true;
  // The item is put back only when there is a copy and the change reached the target. When the
  // undo succeeds, the operation's line is dropped with it.
  if (operation.BackupFolder && restoreNeeded()) {
    const ICommonFSItemPtr copy = operation.BackupFolder->GetChildByShortName(operation.Path.Components.last());
    // The change stands when it cannot be taken back, and so does its line.
    if (!copy || !Works().RestoreItem(copy, folder, name)) {
      LogOperation(operation.Line);
      return FailKeepingLastError(ENOENT);
    }
  }
  return true;
}

bool TORVBasicHistory::UndoFileWrite(bool side, const std::shared_ptr<ICommonFolderFSItem>& targetFolder,
                                     bool targetTouched, const QString& name) {
  // A write that failed before it touched the target left the old file whole, so nothing is
  // restored.
  return Undo(TOperationKind::FileWrite, side, targetFolder, name, [&] { return targetTouched; });
}

bool TORVBasicHistory::UndoFileDelete(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) {
  // A file still in its folder was never deleted, and restoring would only write over it.
  return Undo(TOperationKind::FileDelete, side, folder, name, [&] { return !folder->GetChildByShortName(name); });
}

bool TORVBasicHistory::UndoFolderDelete(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder,
                                        const QString& name) {
  return Undo(TOperationKind::FolderDelete, side, folder, name, [&] { return !folder->GetChildByShortName(name); });
}

bool TORVBasicHistory::UndoFolderCreate(bool side, const std::shared_ptr<ICommonFolderFSItem>& folder,
                                        const QString& name) {
  TOperation operation;
  if (!Side(side).RunFolder || !TakeOperation(TOperationKind::FolderCreate, side, folder, name, operation)) return true;
  // A folder that was there before the operation is not the run's to delete.
  if (!operation.Existed) {
    // A creation that failed before making the folder finds nothing here, and the undo succeeds
    // without a deletion.
    const auto made = ResolveChain(folder, name.split(operation.Path.Separator), false, FItemChain);
    // The lookup may have left an error, which would otherwise pass for the reason the deletion
    // failed.
    SetLastError(0);
    // A made folder that stays (it is not empty, or it cannot be deleted) keeps its line.
    if (made && !Works().DeleteElement(Supports<ICommonFSElement>(made))) {
      LogOperation(operation.Line);
      return FailKeepingLastError(EIO);
    }
  }
  return true;
}
