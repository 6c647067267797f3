/*
 * Carries out the actions of a comparison tree toward one side, copying or deleting through the
 * file operations. Run prepares both roots, opens the history, walks the tree, flushes the changes
 * and then closes the history, reporting to the optional callback on the way. Before an item is
 * touched it is looked up again by name and checked against the snapshot from the comparison, and
 * a changed one is left alone. Work on a node runs inside Guarded, so an ordinary failure is
 * stored on that node and the walk goes on. A node that succeeds becomes caLeaveIntact, while a
 * failed one keeps its action.
 */
#include "Core/UORVApplyChanges.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <optional>

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/LastError.h"
#include "common/UTF8Lists.h"
#include "common/WinTools.h"
#include "common/filesystems/WindowsFileSystemTools.h"

namespace {

QString CantCreateFolderText() {
  return TranslateString(QStringLiteral("UCommonConsts_CantCreateThisFolder"), QStringLiteral("Can't create this folder"));
}

// A fallback text: FailWithOSError prefers the message or error code of the failed operation.
QString CantCopyFileText() {
  return TranslateString(QStringLiteral("UORVApplyChanges_CantCopyFile"), QStringLiteral("Can't copy this file"));
}

QString CantDeleteText() {
  return TranslateString(QStringLiteral("UORVApplyChanges_CantDelete"), QStringLiteral("Can't delete this item"));
}

QString ChangedText() {
  return TranslateString(QStringLiteral("UORVApplyChanges_ChangedSinceComparison"),
                         QStringLiteral("Changed since the comparison; left as it is"));
}

QString TimeNotSetText() {
  return TranslateString(QStringLiteral("UORVApplyChanges_TimeNotSet"),
                         QStringLiteral("The modification time of the new folder could not be set"));
}

// For a node whose source side was already empty at the comparison; SourceGoneText is for an item
// that was seen then and is missing now.
QString NoSourceText() {
  return TranslateString(QStringLiteral("UORVApplyChanges_NoSource"),
                         QStringLiteral("There is no item on the other side to copy"));
}

QString SourceGoneText() {
  return TranslateString(QStringLiteral("UORVApplyChanges_SourceGone"), QStringLiteral("Source no longer exists"));
}

QString FolderNotEmptyText(int count) {
  return Format(TranslateString(QStringLiteral("UORVApplyChanges_FolderNotEmpty"),
                                QStringLiteral("Folder not empty: %d items kept")),
                {count});
}

QString FileInTheWayText() {
  return TranslateString(QStringLiteral("UORVApplyChanges_FileInTheWay"),
                         QStringLiteral("A file of this name is in the way; it is replaced by a folder only when "
                                        "backups are on for its side"));
}

QString FolderInTheWayText(int count) {
  return Format(TranslateString(QStringLiteral("UORVApplyChanges_FolderInTheWay"),
                                QStringLiteral("A folder of this name holding %d items is in the way; it is replaced "
                                               "by a file only when backups are on for its side")),
                {count});
}

bool IsFolder(const ICommonFSItemPtr& item) { return Supports<ICommonFolderFSItem>(item) != nullptr; }

QString FullNameOf(const std::shared_ptr<ICommonFSElement>& item) { return item ? item->GetFullName() : QString(); }

// Whether the item found now is what the comparison saw (null now where it saw none).
bool StillAsSeen(const TItemSnapshot& seen, const std::shared_ptr<ICommonFSElement>& now) {
  if (!seen.Present()) return now == nullptr;
  // A file whose size or time could not be read at the comparison counts as changed, because there
  // is nothing to compare it with.
  if (!now || !seen.Known || IsFolder(now) != seen.Folder) return false;
  // A folder needs to match in kind only. Its time changes whenever the run itself adds or deletes
  // something inside.
  if (seen.Folder) return true;
  const auto file = Supports<ICommonFileFSItem>(now);
  // Times are compared as Unix milliseconds, so a difference lost in that conversion does not
  // count as a change.
  return file && file->GetSize() == seen.Size &&
         DateTimeToUnixMs(now->GetUpdateDateTimeGMT()) == DateTimeToUnixMs(seen.UpdateDateTimeGMT);
}

// The items a folder holds now: every kind, no masks; a listing that fails raises.
int CountItems(const std::shared_ptr<ICommonFSElement>& folder, TUTF8NamedInterfaceList& items) {
  // The caller's list receives the items as well, and RemoveTree goes on to use them. The item
  // must be a folder, which the callers check beforehand.
  Supports<ICommonContainerFSItem>(folder)->EnumerateItems(QStringLiteral("*.*"), QString(), false, items, nullptr,
                                                           true);
  return items.Count();
}

// Runs step; an exception it raises goes to first unless first holds the one to report already.
void RunKeepingFirstError(const std::function<void()>& step, std::exception_ptr& first) {
  try {
    step();
  } catch (...) {
    // Cancels are caught here too, so the steps that follow still run. If the flush and then the
    // log both fail, the flush error is the one kept.
    if (!first) first = std::current_exception();
  }
}

}  // namespace

// Both root and callback may be null; Run tests them before use.
TORVApplyChanges::TORVApplyChanges(IORVProjectSettings& settings, TCompareState* root, IORVProjectFileWorks& works,
                                   IORVHistory& history, IORVOnFilesSynchronize* callback)
    : FSettings(settings), FRoot(root), FWorks(works), FHistory(history), FCallback(callback) {}

// Resets the position, the summary and the folder caches, so that nothing found by an earlier run
// is reused.
TRunSummary TORVApplyChanges::Run(bool targetAtLeft) {
  FTargetAtLeft = targetAtLeft;
  FSummary = {};
  FPosition = 0;
  if (FCallback) FCallback->OnBegin();
  std::exception_ptr failure;
  try {
    if (FCallback) FCallback->OnCountStarted();
    // The 1 stands for the root. Without a tree it remains, and Walk(nullptr) advances the
    // position by that one step.
    FTotal = 1 + (FRoot ? FRoot->GetChildActionTotal() : 0);
    if (FCallback) FCallback->OnCountFinished(FTotal);
    // Both sides are prepared whatever the direction, since a copy looks up its source on one side
    // and its target on the other.
    for (const bool left : {true, false}) {
      TSide& side = Side(left);
      const std::shared_ptr<ICommonFSElement> root =
          FRoot ? (left ? FRoot->GetLeftItem() : FRoot->GetRightItem()) : nullptr;
      side.Root = Supports<ICommonFolderFSItem>(root);
      side.Folders.clear();
      ORV_ASSERT_MSG(!FRoot || side.Root, QStringLiteral("A root of the tree is no folder"));
      if (root) side.Separator = root->GetFileSystem()->GetSeparator();
    }
    // Stands outside the inner try: if it raises, no node has been touched, and neither the flush
    // nor CancelHistory is called.
    FHistory.BeginHistory();
    try {
      Walk(FRoot);
    } catch (const EAbort&) {
      // A cancel is not an error here. The run goes on to flush and to write the log of what was
      // done up to that point.
      FSummary.Cancelled = true;
    } catch (...) {
      // The error that ended the run is the one to report.
      std::exception_ptr ended = std::current_exception();
      // Because ended is already set, errors from these two steps are dropped in its favour.
      RunKeepingFirstError([&] { FWorks.FlushChanges(); }, ended);
      RunKeepingFirstError([&] { FHistory.CancelHistory(); }, ended);
      std::rethrow_exception(ended);
    }
    // The log tells later runs what this one did, so it is written after that is on the disks. A
    // flush that fails still leaves the log of what was done, and fails the run.
    std::exception_ptr unfinished;
    // The two steps are guarded separately, so a failed flush does not prevent EndHistory.
    RunKeepingFirstError([&] { FWorks.FlushChanges(); }, unfinished);
    RunKeepingFirstError([&] { FHistory.EndHistory(); }, unfinished);
    if (unfinished) std::rethrow_exception(unfinished);
    // Still inside the outer try, so an exception from OnSucceeded makes the run a failure and
    // leads to OnFailed.
    if (FCallback && FSummary.Succeeded()) FCallback->OnSucceeded();
  } catch (...) {
    failure = std::current_exception();
  }
  // An error that ended the run already is the one to report.
  if (FCallback && (failure || !FSummary.Succeeded())) RunKeepingFirstError([&] { FCallback->OnFailed(); }, failure);
  // Comes after either outcome and before the error is passed on, so the callback can finish its
  // display.
  if (FCallback) FCallback->OnEnd();
  if (failure) std::rethrow_exception(failure);
  return FSummary;
}

// ---- The walk ----

void TORVApplyChanges::Walk(TCompareState* node) {
  if (node) {
    ReportProgress(node);
    const TCopyAction action = node->GetAction();
    switch (action) {
      case caLeftToRight:
      case caRightToLeft:
        // True when the copy's direction is that of the run. With FTargetAtLeft true,
        // caRightToLeft gives true == true and is copied, while caLeftToRight gives false == true.
        // In that case only the children are walked, as they may have actions of their own for
        // this side.
        if ((action == caRightToLeft) == FTargetAtLeft)
          CopyNode(node);
        else
          WalkChildren(node);
        break;
      case caDeleteLeft:
      case caDeleteRight:
        if ((action == caDeleteLeft) == FTargetAtLeft)
          DeleteNode(node);
        else
          WalkChildren(node);
        break;
      case caAskMe:
        // This node does not pass through Guarded, so an error left by an earlier run has to be
        // cleared here.
        node->SetLastError(QString());
        ++FSummary.Skipped;
        WalkChildren(node);
        break;
      case caLeaveIntact:
        WalkChildren(node);
        break;
    }
    // Its children are done: nothing asks for its folders again.
    FLeft.Folders.erase(node);
    // Once both entries are gone, the caches hold no folders but those of the node's ancestors, so
    // they stay as small as the tree is deep.
    FRight.Folders.erase(node);
  }
  // Advances after the subtree, not before it. A root with children A and B reports 0, 0 and 1,
  // and ends at 3, which equals FTotal.
  ++FPosition;
}

void TORVApplyChanges::WalkChildren(TCompareState* node) {
  // Carrying out a child changes its mark only: the list of children stays as it is.
  for (int i = 0; i < node->GetChildCount(); ++i) Walk(node->GetChild(i));
}

void TORVApplyChanges::ReportProgress(TCompareState* node) {
  if (!FCallback) return;
  // The kinds come from the snapshots, which remain when a node has let go of its items. The names
  // come from the bound items and are empty without them.
  const bool leftFolder = node->GetLeftSeen().Folder, rightFolder = node->GetRightSeen().Folder;
  // A folder against a file reports the folder alone.
  const QString leftName = leftFolder || !rightFolder ? FullNameOf(node->GetLeftItem()) : QString();
  // With a folder on the left and a file on the right, the left name is kept and the right one
  // becomes empty; two folders or two files keep both.
  const QString rightName = rightFolder || !leftFolder ? FullNameOf(node->GetRightItem()) : QString();
  if (leftFolder || rightFolder)
    FCallback->OnFolderProgress(FPosition, FTotal, leftName, rightName);
  else
    FCallback->OnFileProgress(FPosition, FTotal, leftName, rightName);
}

// ---- Copies ----

void TORVApplyChanges::CopyNode(TCompareState* node) {
  // A source side that had no item also takes this branch, and FindSource then records the
  // failure.
  if (!Seen(node, !FTargetAtLeft).Folder) {
    if (Guarded(node, [&] { return CopyFile(node); })) MarkDone(node);
    return;
  }
  // Filled only when the run makes the folder. One that already existed keeps its own time.
  std::optional<DateTime> madeWithTime;
  // Without the folder there is no place for its contents, so the children are not walked. They
  // keep their actions and do not enter the summary.
  if (!Guarded(node, [&] { return CopyFolderItself(node, madeWithTime); })) return;
  WalkChildren(node);
  // What the run put in the folder changed its time: it takes its source's only now. Otherwise
  // it would look changed since the run logged it, and a later deletion or rename of the source
  // would bring it back.
  if (madeWithTime && !Guarded(node, [&] { return SetTargetFolderTime(node, *madeWithTime); })) return;
  // Marks the folder itself as done even if some children failed; those keep their actions for a
  // later run.
  MarkDone(node);
}

bool TORVApplyChanges::CopyFolderItself(TCompareState* node, std::optional<DateTime>& madeWithTime) {
  const std::shared_ptr<ICommonFSElement> source = FindSource(node);
  std::shared_ptr<ICommonFSElement> target;
  if (!source || !FindTarget(node, target)) return false;
  // Returns without setting madeWithTime, which tells CopyNode to leave the time of this folder
  // alone.
  if (target && IsFolder(target)) return true;
  if (target) {
    // A file of the same name: the folder takes its place.
    const auto parent = Supports<ICommonFolderFSItem>(target->GetParent());
    ORV_ASSERT(parent);
    // The parent was taken from the file above because the file is gone after this step. A refusal
    // has already been recorded on the node.
    if (!RemoveInTheWay(node, target)) return false;
    if (!FWorks.CreateFolder(FTargetAtLeft, parent, source->GetShortName(), Supports<ICommonFolderFSItem>(source)))
      return Fail(node, CantCreateFolderText());
  } else if (!ForceTargetFolder(node, source)) {
    return Fail(node, CantCreateFolderText());
  }
  // Reached only after a folder was made. CopyNode applies the time once the contents are in
  // place.
  madeWithTime = source->GetUpdateDateTimeGMT();
  return true;
}

// The time is set through the parent folder, by name. The root does not come here: its target
// exists as a folder, so no time is stored for it.
bool TORVApplyChanges::SetTargetFolderTime(TCompareState* node, DateTime time) {
  const auto parent = FolderOf(node->GetParent(), FTargetAtLeft);
  // Cleared after the parent lookup, so that a code left behind by the lookup is not reported as
  // the reason.
  SetLastError(0);
  return (parent && parent->SetChildUpdateDateTimeGMT(NameOf(node, FTargetAtLeft), time)) ||
         FailWithOSError(node, TimeNotSetText());
}

bool TORVApplyChanges::CopyFile(TCompareState* node) {
  const std::shared_ptr<ICommonFSElement> source = FindSource(node);
  if (!source) return false;
  const auto sourceFile = Supports<ICommonFileFSItem>(source);
  ORV_ASSERT(sourceFile);
  std::shared_ptr<ICommonFolderFSItem> folder;
  // Skips the lookup of the target; CreateFile then relies on the file operations refusing a name
  // that is taken.
  if (NewFileTakesFreeNameOnly(node, folder)) return CreateFile(node, sourceFile, folder);
  std::shared_ptr<ICommonFSElement> target;
  if (!FindTarget(node, target)) return false;
  if (target && IsFolder(target)) {
    if (!RemoveInTheWay(node, target)) return false;
    // The folder is gone, so the copy continues as if the name had been free.
    target.reset();
  }
  if (target) {
    return FWorks.ReplaceFile(FTargetAtLeft, sourceFile, Supports<ICommonFileFSItem>(target)) ||
           FailWithOSError(node, CantCopyFileText());
  }
  // Makes the parent folder if it is missing, with the source's parent as its model. A file node
  // has a parent, because Run requires the roots to be folders.
  folder = ForceTargetFolder(node->GetParent(), Supports<ICommonFSElement>(source->GetParent()));
  if (!folder) return Fail(node, CantCreateFolderText());
  return CreateFile(node, sourceFile, folder);
}

// Returns true when the comparison saw no target, backups are off and the target folder is a
// TWindowsFolder. The folder parameter may be filled in even when the result is false; CopyFile
// assigns it again before using it.
bool TORVApplyChanges::NewFileTakesFreeNameOnly(TCompareState* node, std::shared_ptr<ICommonFolderFSItem>& folder) {
  if (Seen(node, FTargetAtLeft).Present()) return false;
  // With backups on, the history looks for a file to back up before the copy: one that appeared
  // since the comparison is refused before that.
  IORVPanelOptions& panel = FTargetAtLeft ? FSettings.GetLeftPanel() : FSettings.GetRightPanel();
  if (panel.GetEnableBackup()) return false;
  folder = FolderOf(node->GetParent(), FTargetAtLeft);
  return Supports<TWindowsFolder>(folder) != nullptr;
}

bool TORVApplyChanges::CreateFile(TCompareState* node, const std::shared_ptr<ICommonFileFSItem>& sourceFile,
                                  const std::shared_ptr<ICommonFolderFSItem>& folder) {
  if (FWorks.CreateFileIn(FTargetAtLeft, sourceFile, folder, NameOf(node, FTargetAtLeft))) return true;
  // The name was free when it was looked up (or, on a local disk, when the comparison saw it):
  // whatever took it since is kept.
  if (FWorks.GetLastWindowsError() == EEXIST) return Fail(node, ChangedText());
  return FailWithOSError(node, CantCopyFileText());
}

// Records the failure itself before returning null. Callers simply return false, since a second
// Fail would count the same node twice.
std::shared_ptr<ICommonFSElement> TORVApplyChanges::FindSource(TCompareState* node) {
  const bool sourceAtLeft = !FTargetAtLeft;
  const TItemSnapshot& seen = Seen(node, sourceAtLeft);
  if (!seen.Present()) {
    Fail(node, NoSourceText());
    return nullptr;
  }
  std::shared_ptr<ICommonFSElement> source = Find(node, sourceAtLeft);
  if (!source) {
    Fail(node, SourceGoneText());
    return nullptr;
  }
  if (!StillAsSeen(seen, source)) {
    Fail(node, ChangedText());
    return nullptr;
  }
  return source;
}

// True with a null target means that the place is free. False means that the failure has been
// recorded already.
bool TORVApplyChanges::FindTarget(TCompareState* node, std::shared_ptr<ICommonFSElement>& target) {
  const TItemSnapshot& seen = Seen(node, FTargetAtLeft);
  target = Find(node, FTargetAtLeft);
  // A folder that appeared where a folder is to be made takes the copy as it is.
  if (!seen.Present() && IsFolder(target) && Seen(node, !FTargetAtLeft).Folder) return true;
  // If the comparison saw nothing and a file is there now, the node fails and that file stays
  // untouched.
  return StillAsSeen(seen, target) || Fail(node, ChangedText());
}

std::shared_ptr<ICommonFolderFSItem> TORVApplyChanges::ForceTargetFolder(
    const TCompareState* node, const std::shared_ptr<ICommonFSElement>& sourceFolder) {
  const TSide& side = Side(FTargetAtLeft);
  // An existing folder is returned as it is, so repeated calls for several files in one folder
  // create it once.
  if (auto folder = FolderOf(node, FTargetAtLeft)) return folder;
  // The root itself is never created: without it there is nothing to build a path from.
  if (!node->GetParent()) return nullptr;
  if (!FWorks.CreateFolderByPath(FTargetAtLeft, side.Root, PathOf(node, FTargetAtLeft).join(side.Separator),
                                 Supports<ICommonFolderFSItem>(sourceFolder)))
    return nullptr;
  // Looks the new folder up through Find, which also caches it for the files that follow. The
  // earlier miss was not cached, so this asks the file system again.
  return FolderOf(node, FTargetAtLeft);
}

// An empty folder may go even without backups. A file, or a folder with items in it, is removed
// only when backups are on for the target side.
bool TORVApplyChanges::RemoveInTheWay(TCompareState* node, const std::shared_ptr<ICommonFSElement>& item) {
  IORVPanelOptions& panel = FTargetAtLeft ? FSettings.GetLeftPanel() : FSettings.GetRightPanel();
  const bool backedUp = panel.GetEnableBackup();
  if (IsFolder(item)) {
    TUTF8NamedInterfaceList items;
    const int count = CountItems(item, items);
    if (count > 0 && !backedUp) return Fail(node, FolderInTheWayText(count));
  } else if (!backedUp) {
    return Fail(node, FileInTheWayText());
  }
  // Emptied before anything is deleted, since cached folders may be among those removed. Later
  // lookups fill the cache again, starting from the root.
  Side(FTargetAtLeft).Folders.clear();
  return RemoveTree(item) || FailWithOSError(node, CantDeleteText());
}

// Deletes contents before their folder and stops at the first failure. What was removed by then
// stays removed, and the folders above remain.
bool TORVApplyChanges::RemoveTree(const std::shared_ptr<ICommonFSElement>& item) {
  if (IsFolder(item)) {
    TUTF8NamedInterfaceList items;
    CountItems(item, items);
    for (int i = 0; i < items.Count(); ++i) {
      const auto child = Supports<ICommonFSElement>(items.Extract(i));
      if (child && !RemoveTree(child)) return false;
    }
  }
  return FWorks.DeleteItem(FTargetAtLeft, item);
}

// ---- Deletions ----

void TORVApplyChanges::DeleteNode(TCompareState* node) {
  // The children go first, because DeleteTargetItem refuses a folder that still has items. If the
  // target side is a file, there is nothing beneath it to delete.
  if (Seen(node, FTargetAtLeft).Folder) WalkChildren(node);
  if (Guarded(node, [&] { return DeleteTargetItem(node); })) MarkDone(node);
}

bool TORVApplyChanges::DeleteTargetItem(TCompareState* node) {
  const TItemSnapshot& seen = Seen(node, FTargetAtLeft);
  // Looked up after the children were handled, so the count below reflects what is left in the
  // folder now.
  const std::shared_ptr<ICommonFSElement> target = Find(node, FTargetAtLeft);
  // Nothing there (any more) is what the deletion asks for.
  if (!seen.Present() || !target) return true;
  // Deleting the children has changed the folder's time, which does no harm because StillAsSeen
  // compares folders by kind only.
  if (!StillAsSeen(seen, target)) return Fail(node, ChangedText());
  if (seen.Folder) {
    // Never a folder with items in it: they have no node that asked for their deletion, or one
    // that failed.
    TUTF8NamedInterfaceList items;
    // If two of three files were deleted and the third failed, the count is 1 and the folder is
    // kept with its action.
    if (const int count = CountItems(target, items); count > 0) return Fail(node, FolderNotEmptyText(count));
  }
  return FWorks.DeleteItem(FTargetAtLeft, target) || FailWithOSError(node, CantDeleteText());
}

// ---- Paths ----

QString TORVApplyChanges::NameOf(const TCompareState* node, bool left) {
  const TItemSnapshot& own = left ? node->GetLeftSeen() : node->GetRightSeen();
  const TItemSnapshot& other = left ? node->GetRightSeen() : node->GetLeftSeen();
  // A side that had no item takes the other side's name, which is also the name a copy creates
  // there.
  return own.Present() ? own.ShortName : other.ShortName;
}

// Climbs from the node to the root, whose own name is left out, and then reverses the list. For
// img inside docs it collects img, docs and returns docs, img; the root gives an empty list.
QStringList TORVApplyChanges::PathOf(const TCompareState* node, bool left) {
  QStringList names;
  for (const TCompareState* n = node; n->GetParent(); n = n->GetParent()) names.append(NameOf(n, left));
  std::reverse(names.begin(), names.end());
  return names;
}

// Asks the parent folder anew on each call for anything but the root, so the result shows the
// present state. Only folders are cached, for the lookups of their children.
std::shared_ptr<ICommonFSElement> TORVApplyChanges::Find(const TCompareState* node, bool left) {
  TSide& side = Side(left);
  if (!node->GetParent()) return Supports<ICommonFSElement>(side.Root);
  const auto parent = FolderOf(node->GetParent(), left);
  if (!parent) return nullptr;
  auto item = Supports<ICommonFSElement>(parent->GetChildByShortName(NameOf(node, left)));
  if (auto folder = Supports<ICommonFolderFSItem>(item)) side.Folders[node] = std::move(folder);
  return item;
}

// Works in turn with Find, climbing until it meets a cached folder or the root. For a/b/c with a
// cached, c and b are looked up and a is taken from the cache. Null means that a level is missing
// or is not a folder.
std::shared_ptr<ICommonFolderFSItem> TORVApplyChanges::FolderOf(const TCompareState* node, bool left) {
  const TSide& side = Side(left);
  if (!node->GetParent()) return side.Root;
  if (const auto found = side.Folders.find(node); found != side.Folders.end()) return found->second;
  return Supports<ICommonFolderFSItem>(Find(node, left));
}

// ---- Node results ----

template <class F>
bool TORVApplyChanges::Guarded(TCompareState* node, F&& operation) {
  // Clears the state of earlier work first, so an error found afterwards belongs to this node.
  BeginNode(node);
  try {
    return operation();
  } catch (const EAbort&) {
    // A cancel leaves the node without an error and ends the walk; Run turns it into Cancelled.
    throw;
  } catch (const EAssertionFailed& e) {
    // A failed assertion is recorded on the node and still ends the run, unlike the exceptions
    // handled below it.
    Fail(node, e.Message());
    throw;
  } catch (const Exception& e) {
    return Fail(node, e.Message());
  }
}

void TORVApplyChanges::BeginNode(TCompareState* node) {
  node->SetLastError(QString());
  SetLastError(0);
}

void TORVApplyChanges::MarkDone(TCompareState* node) {
  // Changes this node alone. SetAction would also clear the actions of children that failed or
  // were skipped.
  node->SetOwnAction(caLeaveIntact);
  ++FSummary.Done;
}

// Returns false so that callers can record the failure and leave in one statement. Each call
// raises the failure count, so a failure is to be passed through here once.
bool TORVApplyChanges::Fail(TCompareState* node, const QString& text) {
  node->SetLastError(text);
  ++FSummary.Failed;
  return false;
}

// Tries the sources in order: the message of the file operations, their error code, then the last
// system error. The given text appears only when there is no message and both codes are 0.
bool TORVApplyChanges::FailWithOSError(TCompareState* node, const QString& text) {
  const QString message = FWorks.GetLastErrorMessage();
  if (!message.isEmpty()) return Fail(node, message);
  int error = int(FWorks.GetLastWindowsError());
  if (error == 0) error = GetLastError();
  return Fail(node, error != 0 ? GetOSErrorText(error) : text);
}
