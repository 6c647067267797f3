#pragma once
// Carrying out the actions of a project's comparison tree toward one side. With the left side as
// target the run makes the copies from right to left and the deletions on the left; with the right
// side as target the copies from left to right and the deletions on the right. The other actions
// wait for a run the other way. Every change goes through the project's file operations, which
// wrap it in the history (backups and the action log) that the run opens and ends.
//
// Rules of a run:
// - One item that fails never ends the run: its node keeps its action and gets the reason as its
//   LastError, and the run goes on. Only the user's cancel (EAbort), internal faults (assertion
//   failures, errors that are no Exception) and a history that cannot be opened or ended end it.
// - Before it replaces or deletes anything, the run finds the item again in its folder (looked up
//   once for all the folder's children) and compares it with what the comparison saw (kind; size
//   and modification time of a file). An item changed since, or one that appeared where the
//   comparison saw none, is left alone with an error; so is a copy whose source is gone or
//   changed. A new file takes its name only while nothing has it: one that appears there while
//   the copy is written is kept too.
// - A folder is deleted only when it is empty after its children's actions; otherwise it stays,
//   with an error that says how many items it still holds.
// - A file is put in place of a folder only when the folder is empty or backups are on for the
//   target side, and a folder in place of a file only when those backups are on: what is removed
//   for it is backed up first.
// - A folder the run makes takes its source's modification time once its children are done, as
//   the log records it.
// - Nodes the run carries out become caLeaveIntact; their children keep their own actions.
// - After the walk (a cancelled one too) the file operations flush every storage they changed,
//   before the history writes its log; a flush that fails ends the run with its error, after the
//   history was ended.
//
// Callbacks, in this order: OnBegin; OnCountStarted and OnCountFinished (1 + the number of nodes);
// OnFolderProgress or OnFileProgress for each node the walk reaches, parents before children,
// with the number of nodes finished so far as position; OnSucceeded when the run carried out
// every item it reached, OnFailed otherwise (failed items, cancel, an error that ends the run);
// and OnEnd once OnBegin was called. Runs in the caller's thread.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <unordered_map>

#include "Core/UCompareState.h"
#include "Core/UORVProjectInterfaces.h"

class TORVApplyChanges {
 public:
  // settings: the project's (the target side's backups decide kind replacements); root: the
  // tree, null when there is none; works and history: the project's file operations and the
  // history they report to; callback may be null.
  TORVApplyChanges(IORVProjectSettings& settings, TCompareState* root, IORVProjectFileWorks& works,
                   IORVHistory& history, IORVOnFilesSynchronize* callback);

  // Runs once toward the left side (targetAtLeft) or the right side. A cancel ends the run with
  // what was done kept and logged, and a summary that says so; any other error that ends the run
  // passes on after the history run was cancelled (which keeps its backups and log).
  TRunSummary Run(bool targetAtLeft);

 private:
  // One panel of the run: its root folder, the separator of its file system, and the folders of
  // the nodes whose children the walk is in, each looked up once for all its children.
  struct TSide {
    std::shared_ptr<ICommonFolderFSItem> Root;
    QChar Separator;
    std::unordered_map<const TCompareState*, std::shared_ptr<ICommonFolderFSItem>> Folders;
  };

  void Walk(TCompareState* node);
  void WalkChildren(TCompareState* node);
  void ReportProgress(TCompareState* node);

  // The node's action toward the target: a folder's target folder is made, then its children
  // are walked; a file is copied.
  void CopyNode(TCompareState* node);
  // Makes the node's target folder when it is missing; madeWithTime then gets the time the
  // folder is to take once its children are done.
  bool CopyFolderItself(TCompareState* node, std::optional<DateTime>& madeWithTime);
  bool SetTargetFolderTime(TCompareState* node, DateTime time);
  bool CopyFile(TCompareState* node);
  // Whether the node's file is new on the target side (none seen there) and goes to a folder of
  // the local disk, whose new files take their names only while nothing has them, in the same
  // step: the name is then not looked up first (a status call a file). folder gets the target
  // folder where one is found. Not with the target side's backups on.
  bool NewFileTakesFreeNameOnly(TCompareState* node, std::shared_ptr<ICommonFolderFSItem>& folder);
  // Writes the node's file as a new file in folder; a name taken meanwhile fails it as changed.
  bool CreateFile(TCompareState* node, const std::shared_ptr<ICommonFileFSItem>& sourceFile,
                  const std::shared_ptr<ICommonFolderFSItem>& folder);
  // The node's item on the target side is deleted; a folder after its children.
  void DeleteNode(TCompareState* node);
  bool DeleteTargetItem(TCompareState* node);

  // The source item of the node as the comparison saw it; null (with the node's error) when it
  // is missing, gone or changed since.
  std::shared_ptr<ICommonFSElement> FindSource(TCompareState* node);
  // The target item of the node, checked against what the comparison saw (null where it saw
  // none); false (with the node's error) when it changed since.
  bool FindTarget(TCompareState* node, std::shared_ptr<ICommonFSElement>& target);
  // The target folder of the node, made with its missing parents when it is not there
  // (sourceFolder gives the history its time); null when it cannot be had.
  std::shared_ptr<ICommonFolderFSItem> ForceTargetFolder(const TCompareState* node,
                                                         const std::shared_ptr<ICommonFSElement>& sourceFolder);
  // Removes a file or folder of the target side that is in the way of an item of the other kind,
  // a folder with everything in it, each item through the file operations (so backed up when
  // backups are on). False, with the node's error, when the removal is not allowed or fails.
  bool RemoveInTheWay(TCompareState* node, const std::shared_ptr<ICommonFSElement>& item);
  bool RemoveTree(const std::shared_ptr<ICommonFSElement>& item);

  // The name of the node's item on a side: its own, the other side's where it had none.
  static QString NameOf(const TCompareState* node, bool left);
  // The names that lead from the root to the node on a side.
  static QStringList PathOf(const TCompareState* node, bool left);
  // The node's item on a side as it is now, looked up in its parent's folder; null when there is
  // none. A folder found is kept for the node's children until the walk leaves the node.
  std::shared_ptr<ICommonFSElement> Find(const TCompareState* node, bool left);
  // The node's folder on a side: kept, else looked up; null when no folder has its place.
  std::shared_ptr<ICommonFolderFSItem> FolderOf(const TCompareState* node, bool left);
  const TItemSnapshot& Seen(const TCompareState* node, bool left) const {
    return left ? node->GetLeftSeen() : node->GetRightSeen();
  }
  TSide& Side(bool left) { return left ? FLeft : FRight; }

  // Runs one node's own operation: an Exception other than the cancel becomes the node's error
  // (an assertion failure then passes on).
  template <class F>
  bool Guarded(TCompareState* node, F&& operation);
  // Starts a node's operation: its error and the thread's last error are cleared.
  static void BeginNode(TCompareState* node);
  void MarkDone(TCompareState* node);
  // Gives the node an error: the run counts it as failed.
  bool Fail(TCompareState* node, const QString& text);
  // Fails the node with the text of the OS error the file operations left, else with text.
  bool FailWithOSError(TCompareState* node, const QString& text);

  IORVProjectSettings& FSettings;
  TCompareState* FRoot;
  IORVProjectFileWorks& FWorks;
  IORVHistory& FHistory;
  IORVOnFilesSynchronize* FCallback;
  TSide FLeft;
  TSide FRight;
  bool FTargetAtLeft = false;
  int32_t FTotal = 0;
  int32_t FPosition = 0;
  TRunSummary FSummary;
};
