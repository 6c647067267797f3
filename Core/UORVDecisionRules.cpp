/*
 * Decides for one pair of items at the same place in both panels what their comparison shows and
 * which action follows. DecideAction runs both items through the filters, then judges by dates, by
 * contents where the dates see no difference, and last withdraws actions the filters forbid.
 * DecideByDates prefers the history's record of the last run, read through a table of signs, and
 * falls back to the later time. Doubtful deletions and items older than their record become
 * questions and are counted per side for the whole scan. The constructor must have resolved both
 * roots first, since paths and filters depend on them.
 */
#include "Core/UORVDecisionRules.h"

#include <array>
#include <cstdlib>
#include <optional>

#include "Core/UCompareState.h"
#include "Core/UCustomProject.h"
#include "Core/UORVContentReadAhead.h"
#include "common/TimeTools.h"

namespace {

// Both are files and their sizes differ.
bool FileSizesDiffer(const std::shared_ptr<ICommonFSElement>& left, const std::shared_ptr<ICommonFSElement>& right) {
  const std::shared_ptr<ICommonFileFSItem> leftFile = Supports<ICommonFileFSItem>(left);
  const std::shared_ptr<ICommonFileFSItem> rightFile = Supports<ICommonFileFSItem>(right);
  return leftFile && rightFile && leftFile->GetSize() != rightFile->GetSize();
}

constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kMsPerDayInt = 86'400'000;

int Sign(int64_t value) { return (value > 0) - (value < 0); }

// One row of the decision table; kAny matches every value of its cell.
constexpr int8_t kAny = 9;

// Left and Right are 0 or 1 for a missing or present item and are compared directly, so kAny does
// not work there. The next three cells hold signs: left against right, then each side against the
// logged time. History is the logged action.
struct THistoryRow {
  int8_t Left, Right, LeftRight, LeftHistory, RightHistory, History;
  TCompareResult Result;
  TCopyAction Action;
};

constexpr int8_t kCopyLeft = haCopyLeft, kCopyRight = haCopyRight, kDeleteLeft = haDeleteLeft,
                 kDeleteRight = haDeleteRight;

// Where both items exist, the side that changed since the record is copied over the side that
// did not, and both changed asks; rows for combinations the tolerance alone can produce ask too.
constexpr std::array<THistoryRow, 31> kHistoryTable{{
    // Right only: a deletion on the left propagates when the right item is unchanged since a copy.
    {0, 1, kAny, kAny, -1, kAny, crLeftIsNewer, caAskMe},
    {0, 1, kAny, kAny, 0, kCopyLeft, crLeftIsNewer, caDeleteRight},
    {0, 1, kAny, kAny, 0, kCopyRight, crLeftIsNewer, caDeleteRight},
    {0, 1, kAny, kAny, 0, kDeleteLeft, crAllSame, caAskMe},
    {0, 1, kAny, kAny, 0, kDeleteRight, crRightIsNewer, caRightToLeft},
    {0, 1, kAny, kAny, +1, kAny, crRightIsNewer, caRightToLeft},
    // Left only, likewise.
    {1, 0, kAny, -1, kAny, kAny, crLeftIsNewer, caLeftToRight},
    {1, 0, kAny, 0, kAny, kCopyLeft, crRightIsNewer, caDeleteLeft},
    {1, 0, kAny, 0, kAny, kCopyRight, crRightIsNewer, caDeleteLeft},
    {1, 0, kAny, 0, kAny, kDeleteLeft, crLeftIsNewer, caLeftToRight},
    {1, 0, kAny, 0, kAny, kDeleteRight, crAllSame, caAskMe},
    {1, 0, kAny, +1, kAny, kAny, crRightIsNewer, caAskMe},
    // Both present, left earlier.
    {1, 1, -1, -1, -1, kAny, crLeftIsNewer, caAskMe},
    {1, 1, -1, -1, 0, kAny, crLeftIsNewer, caLeftToRight},
    {1, 1, -1, -1, +1, kAny, crLeftIsNewer, caAskMe},
    {1, 1, -1, 0, -1, kAny, crRightIsNewer, caAskMe},
    {1, 1, -1, 0, 0, kAny, crLeftIsNewer, caAskMe},
    {1, 1, -1, 0, +1, kAny, crRightIsNewer, caRightToLeft},
    {1, 1, -1, +1, -1, kAny, crLeftIsNewer, caAskMe},
    {1, 1, -1, +1, 0, kAny, crLeftIsNewer, caAskMe},
    {1, 1, -1, +1, +1, kAny, crBothModified, caAskMe},
    // Both present, equal.
    {1, 1, 0, kAny, kAny, kAny, crAllSame, caLeaveIntact},
    // Both present, left later.
    {1, 1, +1, -1, -1, kAny, crBothModified, caAskMe},
    {1, 1, +1, -1, 0, kAny, crRightIsNewer, caAskMe},
    {1, 1, +1, -1, +1, kAny, crRightIsNewer, caAskMe},
    {1, 1, +1, 0, -1, kAny, crRightIsNewer, caRightToLeft},
    {1, 1, +1, 0, 0, kAny, crRightIsNewer, caAskMe},
    {1, 1, +1, 0, +1, kAny, crRightIsNewer, caAskMe},
    {1, 1, +1, +1, -1, kAny, crBothModified, caAskMe},
    {1, 1, +1, +1, 0, kAny, crLeftIsNewer, caLeftToRight},
    {1, 1, +1, +1, +1, kAny, crRightIsNewer, caAskMe},
}};

bool CellMatches(int8_t cell, int value) { return cell == kAny || cell == value; }

// Strictly later, to the millisecond: an item stamped exactly at the start of the run does not
// count as modified after it.
bool ModifiedAfterRun(DateTime itemTime, const IHistoryRecord& record) {
  return DateTimeToUnixMs(itemTime) > DateTimeToUnixMs(record.GetRunDateTime());
}

// The item still shows the second its record logged and no later time than the start of the run
// that logged it: a copy whose target kept the time exactly, or its untouched source.
bool ShowsLoggedTime(DateTime itemTime, const IHistoryRecord& record) {
  // With tolerance 0 both times must fall in the same whole second: an item at 10:00:05.900 still
  // shows a logged 10:00:05.300, provided the run did not start before 10:00:05.900.
  return CompareWithHistoryTime(itemTime, record.GetUpdateDateTime(), 0) == 0 && !ModifiedAfterRun(itemTime, record);
}

bool IsFolder(const std::shared_ptr<ICommonFSElement>& item) { return Supports<ICommonFolderFSItem>(item) != nullptr; }

// relativePath with its separators turned into the target file system's.
QString ConvertSeparators(QString relativePath, QChar from, QChar to) {
  if (from == to) return relativePath;
  // The character replaced follows from the target separator, while from only tells whether there
  // is anything to do: for a backslash target, a/b becomes a\b.
  return relativePath.replace(to == QLatin1Char('\\') ? QLatin1Char('/') : QLatin1Char('\\'), to);
}

}  // namespace

int CompareDateTimes(DateTime first, DateTime second, int32_t toleranceSeconds) {
  const int64_t difference = DateTimeToUnixMs(first) - DateTimeToUnixMs(second);
  // The difference is cut to whole seconds before the tolerance applies: with a tolerance of 2,
  // times 2999 ms apart are equal and times 3000 ms apart are not.
  return std::llabs(difference) / kMsPerSecond <= toleranceSeconds ? 0 : Sign(difference);
}

int CompareWithHistoryTime(DateTime itemTime, DateTime historyTime, int32_t toleranceSeconds) {
  // Each time is reduced to its second before subtracting, unlike in CompareDateTimes. At
  // tolerance 0, 1999 ms against 2000 ms gives -1 here but 0 there, while 2000 ms against 2999 ms
  // is equal in both.
  const int64_t difference = FloorDiv(DateTimeToUnixMs(itemTime), kMsPerSecond) -
                             FloorDiv(DateTimeToUnixMs(historyTime), kMsPerSecond);
  return std::llabs(difference) <= toleranceSeconds ? 0 : Sign(difference);
}

TDecision LookupHistoryTable(bool leftExists, bool rightExists, int signLeftRight, int signLeftHistory,
                             int signRightHistory, THistoryAction historyAction) {
  // The first matching row decides. With both items present, left unchanged (0), right later than
  // the record (+1) and left earlier than right (-1), the row found copies right to left.
  for (const THistoryRow& row : kHistoryTable) {
    if (row.Left == int(leftExists) && row.Right == int(rightExists) && CellMatches(row.LeftRight, signLeftRight) &&
        CellMatches(row.LeftHistory, signLeftHistory) && CellMatches(row.RightHistory, signRightHistory) &&
        CellMatches(row.History, historyAction))
      return {row.Result, row.Action};
  }
  // Reached when neither item exists, or when a lone unchanged item has a logged action other than
  // the four in the table. Asking keeps such a case from copying or deleting by itself.
  return {crAllSame, caAskMe};
}

bool GetRelativePath(const QString& fullName, const QString& rootFullName, QChar separator, QString& relativePath) {
  if (fullName == rootFullName) {
    relativePath.clear();
    return true;
  }
  const bool rootEndsWithSeparator = rootFullName.endsWith(separator);
  const qsizetype prefixLength = rootFullName.size() + (rootEndsWithSeparator ? 0 : 1);
  // The separator check keeps a sibling with a longer name out: below /home/x, the path /home/xy/f
  // has y where the separator must stand. The comparison is case-sensitive, and relativePath keeps
  // its old value when the answer is false.
  if (fullName.size() <= prefixLength || !fullName.startsWith(rootFullName) ||
      (!rootEndsWithSeparator && fullName.at(rootFullName.size()) != separator))
    return false;
  relativePath = fullName.mid(prefixLength);
  return true;
}

TORVDecisionRules::TORVDecisionRules(TCustomProject& project, TDecisionScope scope)
    : FProject(project), FSettings(project.GetSettings()), FScope(std::move(scope)) {
  for (const bool atLeft : {true, false}) {
    const std::shared_ptr<ICommonFSElement>& root = atLeft ? FScope.LeftRoot : FScope.RightRoot;
    ORV_ASSERT(root);
    TRoot& side = Root(atLeft);
    side.FullName = root->GetFullName();
    side.FileSystem = root->GetFileSystem();
    ORV_ASSERT(side.FileSystem);
    side.Separator = side.FileSystem->GetSeparator();
  }
  // Midnight of the scan's local day, fixed once so that the date filter measures all items
  // against the same day, even if the scan runs past midnight.
  FTodayLocalMs = FloorDiv(DateTimeToUnixMs(GMTToLocal(FScope.NowGMT)), kMsPerDayInt) * kMsPerDayInt;
}

TDecision TORVDecisionRules::DecideAction(const TCompareState& parent, const std::shared_ptr<ICommonFSElement>& left,
                                          const std::shared_ptr<ICommonFSElement>& right, QString& errorText) {
  ORV_ASSERT(left || right);
  errorText.clear();
  // Each item is checked against the parent of the opposite side: where that folder exists, the
  // item must meet the date span itself; where it is missing, a recent enough ancestor can admit
  // it.
  const bool leftFails = !ItemPassesFilter(left, parent.GetRightItem() != nullptr);
  const bool rightFails = !ItemPassesFilter(right, parent.GetLeftItem() != nullptr);

  TDecision decision;
  IORVProjectAdvancedSettings& advanced = FSettings.GetAdvancedSettings();
  if (left && right && IsFolder(left) != IsFolder(right)) {
    // A file against a folder of the same name: no time can say which kind should win.
    decision = {crBothModified, caAskMe};
    decision.Reason = arKindConflict;
  } else {
    if (advanced.GetCompareByLastUpdateDateTime()) {
      decision = DecideByDates(parent, left, right);
      // Equal times do not make files of other sizes equal: a copy cut short by a crash keeps the
      // time of its source.
      if (decision.Result == crAllSame && FileSizesDiffer(left, right)) decision = {crBothModified, caAskMe};
    }
    // A difference the dates found stands without reading the files. Contents replace the whole
    // decision, so a pair with equal times but other bytes becomes a question.
    if (advanced.GetCompareByFileContent() && decision.Result == crAllSame)
      decision = DecideByContents(left, right, errorText);
  }

  TCopyAction& action = decision.Action;
  const bool deletes = action == caDeleteLeft || action == caDeleteRight;
  // An item that fails the filter is not copied, and a failure on either side stops a deletion on
  // both. It may still be overwritten by a passing item from the other side. Result stays as
  // found; just the action is withdrawn.
  if (leftFails && (action == caLeftToRight || deletes)) action = caLeaveIntact;
  if (rightFails && (action == caRightToLeft || deletes)) action = caLeaveIntact;
  // A missing item counts as passing, so a question about a lone item remains even when that item
  // fails.
  if (leftFails && rightFails && action == caAskMe) action = caLeaveIntact;
  return decision;
}

TDecision TORVDecisionRules::DecideByDates(const TCompareState& parent, const std::shared_ptr<ICommonFSElement>& left,
                                           const std::shared_ptr<ICommonFSElement>& right) {
  // When an item is missing below an untrusted root, its absence is no evidence of a deletion. The
  // record is then ignored and the plain date comparison decides, which does not delete.
  const bool historyTrusted = (left || !FScope.LeftRootUntrusted) && (right || !FScope.RightRootUntrusted);
  IHistoryRecord* record = nullptr;
  if (historyTrusted) {
    record = HistoryRecordOf(right, false);
    if (!record) record = HistoryRecordOf(left, true);
  }
  const int32_t tolerance = FScope.ToleranceSeconds;
  // A missing item takes part with time 0, so without a record a lone item with a later time
  // beyond the tolerance is copied to the side that lacks it.
  const DateTime leftTime = left ? left->GetUpdateDateTimeGMT() : 0;
  const DateTime rightTime = right ? right->GetUpdateDateTimeGMT() : 0;
  if (record) {
    const DateTime historyTime = record->GetUpdateDateTime();
    const int signLeftRight = CompareDateTimes(leftTime, rightTime, tolerance);
    const int signLeft = CompareWithHistoryTime(leftTime, historyTime, tolerance);
    const int signRight = CompareWithHistoryTime(rightTime, historyTime, tolerance);
    TDecision decision = LookupHistoryTable(left != nullptr, right != nullptr, signLeftRight, signLeft, signRight,
                                            record->GetHistoryAction());
    // The tolerance makes an edit made just after the run equal to the copy that run made; the
    // run's start tells it apart. Only when the other side provably kept the logged time is the
    // edit taken as one-sided: a side rounded by its file system, or edited too, still asks.
    if (left && right && signLeftRight == 0) {
      // For example, with tolerance 2, a logged time of 09:59:59 and a run started at 10:00:00, a
      // left edit at 10:00:01 is within tolerance of the right item's 09:59:59. The table leaves
      // the pair alone; this step copies left to right.
      if (ModifiedAfterRun(leftTime, *record) && ShowsLoggedTime(rightTime, *record))
        decision = {crLeftIsNewer, caLeftToRight};
      else if (ModifiedAfterRun(rightTime, *record) && ShowsLoggedTime(leftTime, *record))
        decision = {crRightIsNewer, caRightToLeft};
    }
    // Two equal items are left alone, whatever their record says.
    const bool leftOlder = left && signLeft < 0, rightOlder = right && signRight < 0;
    // This overrides the table: a left item put back at 09:00 against a record and a right item of
    // 10:00 would be copied over the right one, but is asked about instead. The time 0 of a
    // missing item does not count as older.
    if ((leftOlder || rightOlder) && !(left && right && signLeftRight == 0)) {
      FOlderThanRecord[0] += leftOlder;
      FOlderThanRecord[1] += rightOlder;
      // No time can say which side holds what the user wants.
      const TCompareResult result = !right || signLeftRight > 0 ? crLeftIsNewer
                                    : !left || signLeftRight < 0 ? crRightIsNewer
                                                                 : crBothModified;
      decision = {result, caAskMe};
      decision.Reason = arOlderThanRecord;
    }
    const bool deletesLone = (decision.Action == caDeleteLeft && !right) || (decision.Action == caDeleteRight && !left);
    // The table takes a missing item for a deleted one. Before the surviving copy is deleted, the
    // side that lacks the item must show a change since the run; otherwise the user is asked.
    if (deletesLone && !SideChangedSince(parent, !left, *record)) {
      // Indexed by the side where the item is missing: 0 for left, 1 for right. The count stays
      // even if the filters later turn the question into leaving the item intact.
      ++FUnprovenDeletion[left ? 1 : 0];
      decision.Action = caAskMe;
      decision.Reason = left ? arRightHistoryGuarded : arLeftHistoryGuarded;
    }
    decision.FromHistory = true;
    return decision;
  }
  switch (CompareDateTimes(leftTime, rightTime, tolerance)) {
    case +1: return {crLeftIsNewer, caLeftToRight};
    case -1: return {crRightIsNewer, caRightToLeft};
    default: return {};
  }
}

bool TORVDecisionRules::SideChangedSince(const TCompareState& parent, bool atLeft, const IHistoryRecord& record) {
  // After the root was replaced, folder times tell nothing about what happened to the recorded
  // items.
  if (record.IsRootReplacedSince(atLeft)) return false;
  std::shared_ptr<ICommonFSElement> folder;
  // Removing an entry normally updates its folder's time. If a/b/f is gone together with a/b, the
  // search climbs to a, the nearest folder still there; without one, nothing proves a change.
  for (const TCompareState* node = &parent; node && !folder; node = node->GetParent())
    folder = atLeft ? node->GetLeftItem() : node->GetRightItem();
  return folder && DateTimeToUnixMs(folder->GetUpdateDateTimeGMT()) > DateTimeToUnixMs(record.GetRunDateTime());
}

TDecision TORVDecisionRules::DecideByContents(const std::shared_ptr<ICommonFSElement>& left,
                                              const std::shared_ptr<ICommonFSElement>& right, QString& errorText) {
  if (!left || !right) return {crBothModified, caAskMe};
  const std::shared_ptr<ICommonFileFSItem> leftFile = Supports<ICommonFileFSItem>(left);
  const std::shared_ptr<ICommonFileFSItem> rightFile = Supports<ICommonFileFSItem>(right);
  if (!leftFile || !rightFile) return {};
  // Take gives up the pair's queued place, so each pair is asked for once. It may wait for a
  // worker, and it raises here what the comparison raised there.
  std::optional<bool> equal = FReadAhead ? FReadAhead->Take(leftFile, errorText) : std::nullopt;
  if (!equal) {
    IORVProjectFileWorks* works = FProject.GetProjectWorks();
    ORV_ASSERT(works);
    equal = works->CompareFileContents(leftFile, rightFile, errorText);
  }
  // Files that could not be read also arrive here as unequal, with the reason in errorText, so
  // they are asked about rather than taken for the same.
  if (!*equal) return {crBothModified, caAskMe};
  return {};
}

bool TORVDecisionRules::ItemPassesFilter(const std::shared_ptr<ICommonFSElement>& item, bool noAncestorCheck) {
  if (!item) return true;
  if (const std::shared_ptr<ICommonFileFSItem> file = Supports<ICommonFileFSItem>(item)) {
    if (!PassesDateSpan(item, noAncestorCheck)) return false;
    IORVFileFilterOptions& filter = FSettings.GetFileFilterOptions();
    // The limit is inclusive and computed in 64 bits: with 10 KB, a file of 10240 bytes passes and
    // one of 10241 does not.
    return !filter.GetEnableFilterByFileSize() || file->GetSize() <= int64_t(filter.GetFilterMaxFileSizeKB()) * 1024;
  }
  // A root fails whatever its date. This also ends the climb through the parents in
  // PassesDateSpan, so a recent root does not admit old items below it.
  if (IsFolder(item)) return !IsRoot(item) && PassesDateSpan(item, noAncestorCheck);
  return false;
}

bool TORVDecisionRules::PassesDateSpan(const std::shared_ptr<ICommonFSElement>& item, bool noAncestorCheck) {
  IORVFileFilterOptions& filter = FSettings.GetFileFilterOptions();
  if (!filter.GetEnableFilterByDateSpan()) return true;
  const int64_t age = FTodayLocalMs - DateTimeToUnixMs(item->GetUpdateDateTimeLocal());
  // Anything from today or the future passes. Whole days before today's midnight count: with a
  // limit of 1, an item from 00:01 two days ago is 1 day old and passes, one from 00:00 that day
  // is 2 and does not.
  if (age <= 0 || age / kMsPerDayInt <= filter.GetIncludeOnlyLastDaysNumber()) return true;
  if (noAncestorCheck) return false;
  const std::shared_ptr<ICommonFSElement> parent = Supports<ICommonFSElement>(item->GetParent());
  // An old item is admitted with its folder: the call returns here for that folder's own parent,
  // until one lies within the span or a root is reached.
  return parent && IsFolder(parent) && ItemPassesFilter(parent, false);
}

bool TORVDecisionRules::IsRoot(const std::shared_ptr<ICommonFSElement>& item) const {
  const QString fullName = item->GetFullName();
  return fullName == FLeft.FullName || fullName == FRight.FullName;
}

IHistoryRecord* TORVDecisionRules::HistoryRecordOf(const std::shared_ptr<ICommonFSElement>& item, bool itemAtLeft) {
  // A scan without history builds no path for every item.
  if (!item || !FProject.HasHistoryLookup()) return nullptr;
  const TRoot& own = Root(itemAtLeft);
  const TRoot& other = Root(!itemAtLeft);
  QString key;
  // The root itself has an empty path and gets no record.
  if (!GetRelativePath(item->GetFullName(), own.FullName, own.Separator, key) || key.isEmpty()) return nullptr;
  // The lookup goes to the opposite side's history, so the key needs that side's separators:
  // /srv/a/b.txt on the right below /srv is sought as a\b.txt when the left uses backslashes.
  key = ConvertSeparators(key, own.Separator, other.Separator);
  return itemAtLeft ? FProject.GetRightHistoryRecord(key) : FProject.GetLeftHistoryRecord(key);
}
