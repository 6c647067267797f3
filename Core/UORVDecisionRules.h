#pragma once
// The proposal for one pair of items of a scan: the filters by date span and size, the time stamps
// with the project's tolerance, the optional content comparison, and the decision table over the
// latest history record of the pair.
//
// History rules: a record tells what the last run did to the path and the item's time then. With
// both items present the table copies the one side that changed since the record over the other
// and asks when both changed; two items equal within the tolerance count as one side's change when
// that side was modified after the run that logged the record began and the other still shows the
// logged second and no later time; with one item present it propagates a deletion only when the
// remaining item is unchanged since a copy. The pair's record is not consulted when the side that
// lacks the item has a root that this scan created or that lists empty: an unmounted or mistyped
// root must not turn every record into a deletion. An item older than its record (a side replaced
// by an older copy of itself) is asked about, never copied, and counted for its side: the scan
// then distrusts that side's history (see TORVScanFolders).
// An item missing on one side counts as deleted there only with evidence that the side changed
// after the run that logged it: the nearest folder above it on that side was modified after that
// run began (a deletion changes its folder; a copy put back keeps its folder's old time) and the
// side's root is the folder it was at that run (where the log names its identity). Without that
// evidence the pair asks, and is counted for the side that lacks it.

#include <QString>
#include <array>
#include <cstdint>
#include <memory>

#include "Core/UORVProjectInterfaces.h"

class TCustomProject;
class TCompareState;

// A proposal: the comparison result and the action, and whether a history record gave it.
struct TDecision {
  TCompareResult Result = crAllSame;
  TCopyAction Action = caLeaveIntact;
  bool FromHistory = false;
  // Set with caAskMe where the reason is not both sides' change.
  TAskReason Reason = arNone;
  // The proposal alone.
  bool operator==(const TDecision& other) const { return Result == other.Result && Action == other.Action; }
};

// -1, 0 or +1 as first is earlier than, equal to or later than second, where two times no more
// than toleranceSeconds whole seconds apart (the fraction of the difference dropped) are equal.
int CompareDateTimes(DateTime first, DateTime second, int32_t toleranceSeconds);
// The same for an item's time against a logged time, which a log keeps in whole seconds: both
// are cut to whole seconds first, so an item that was logged compares equal to its record.
int CompareWithHistoryTime(DateTime itemTime, DateTime historyTime, int32_t toleranceSeconds);

// The decision table over the latest history record. Signs are those of (left - right),
// (left - history) and (right - history); the sign of a missing item's time does not matter.
// The first matching row decides; no row matches two missing items: crAllSame + caAskMe.
TDecision LookupHistoryTable(bool leftExists, bool rightExists, int signLeftRight, int signLeftHistory,
                             int signRightHistory, THistoryAction historyAction);

// The relative path of a full name below a root: the full name without the root's full name and
// the separator after it; empty for the root itself. False when fullName is not the root and does
// not lie below it (a name that merely begins with the root's name does not).
bool GetRelativePath(const QString& fullName, const QString& rootFullName, QChar separator, QString& relativePath);

// What the decisions of one scan rest on, fixed once the scan has found its roots.
struct TDecisionScope {
  std::shared_ptr<ICommonFSElement> LeftRoot;
  std::shared_ptr<ICommonFSElement> RightRoot;
  // Pairs whose items differ by at most this many whole seconds are equal.
  int32_t ToleranceSeconds = 0;
  // The scan's "now" in GMT; the date span counts whole days from its local midnight.
  DateTime NowGMT = 0;
  // The root of the side was created by this scan or lists empty: the history of an item missing
  // on that side is not consulted.
  bool LeftRootUntrusted = false;
  bool RightRootUntrusted = false;
};

// The decision for pairs of items of one scan. The project's settings are read at each call; its
// history queries give the records and its file operations compare contents. Runs in the scan's
// thread.
class TORVContentReadAhead;

class TORVDecisionRules {
 public:
  TORVDecisionRules(TCustomProject& project, TDecisionScope scope);

  // Proposes result and action for a pair that is not a pair of folders; either item may be null,
  // not both. parent: the node the pair hangs under (its items and those of the nodes above it
  // are the folders above the pair). errorText receives why the contents could not be compared
  // (empty when they could). What the file systems raise passes on.
  TDecision DecideAction(const TCompareState& parent, const std::shared_ptr<ICommonFSElement>& left,
                         const std::shared_ptr<ICommonFSElement>& right, QString& errorText);

  // Whether the item may take part in a copy or deletion: no item passes; a file passes the date
  // span (its own date, or with ancestors allowed a recent folder between it and the root) and
  // the size limit; a folder other than a root passes the date span likewise; anything else fails.
  // A time later than the scan's day counts as recent.
  bool ItemPassesFilter(const std::shared_ptr<ICommonFSElement>& item, bool noAncestorCheck);

  // Where contents compared ahead are taken from before comparing them here; null: nowhere.
  void SetContentReadAhead(TORVContentReadAhead* readAhead) { FReadAhead = readAhead; }

  // How many items of a side the decisions so far found older than their records.
  int OlderThanRecordCount(bool left) const { return FOlderThanRecord[left ? 0 : 1]; }
  // How many items missing on a side the decisions so far asked about for want of evidence that
  // they were deleted there.
  int UnprovenDeletionCount(bool left) const { return FUnprovenDeletion[left ? 0 : 1]; }

 private:
  // The latest record of an item's path relative to its side's root, with the separators of the
  // other side's file system, as the other side's history query answers it; null when the item
  // is not below its root or the project has no record.
  IHistoryRecord* HistoryRecordOf(const std::shared_ptr<ICommonFSElement>& item, bool itemAtLeft);
  bool PassesDateSpan(const std::shared_ptr<ICommonFSElement>& item, bool noAncestorCheck);
  bool IsRoot(const std::shared_ptr<ICommonFSElement>& item) const;
  struct TRoot {
    QString FullName;
    ICommonFileSystemPtr FileSystem;
    QChar Separator;
  };
  TRoot& Root(bool atLeft) { return atLeft ? FLeft : FRight; }
  // The proposal from the time stamps: the table when a record exists, else the later side.
  TDecision DecideByDates(const TCompareState& parent, const std::shared_ptr<ICommonFSElement>& left,
                          const std::shared_ptr<ICommonFSElement>& right);
  // Whether a side shows a change after the run that logged record, for an item missing there
  // below parent: its root is the folder of that run, and the nearest folder of that side at or
  // above parent was modified after the run began.
  static bool SideChangedSince(const TCompareState& parent, bool atLeft, const IHistoryRecord& record);
  TDecision DecideByContents(const std::shared_ptr<ICommonFSElement>& left,
                             const std::shared_ptr<ICommonFSElement>& right, QString& errorText);

  TCustomProject& FProject;
  IORVProjectSettings& FSettings;
  TDecisionScope FScope;
  TRoot FLeft;
  TRoot FRight;
  // Local midnight of the scan's day, in milliseconds of the local wall clock.
  int64_t FTodayLocalMs;
  std::array<int, 2> FOlderThanRecord{};
  std::array<int, 2> FUnprovenDeletion{};
  TORVContentReadAhead* FReadAhead = nullptr;
};
