#include "tests/support/TestSupport.h"

#include <optional>
#include <vector>

#include "Core/UORVDecisionRules.h"
#include "common/DateTimes.h"

namespace {

// What a history record calls for, reasoned from the situation and not from the table: with both
// items, the one side that changed since the record wins and two changed sides ask; with one
// item, a change since the record or a restored deletion copies it, an item unchanged since a
// copy was deleted on the other side, and an item that the run deleted on the other side asks.
TDecision ThreeWayRule(bool left, bool right, int signLeftRight, int signLeftHistory, int signRightHistory,
                       THistoryAction last) {
  if (left && right) {
    if (signLeftRight == 0) return {crAllSame, caLeaveIntact};
    const bool leftChanged = signLeftHistory != 0, rightChanged = signRightHistory != 0;
    if (leftChanged && !rightChanged) return {crLeftIsNewer, caLeftToRight};
    if (rightChanged && !leftChanged) return {crRightIsNewer, caRightToLeft};
    return {crBothModified, caAskMe};
  }
  if (!left && !right) return {crAllSame, caAskMe};
  const TDecision copy = left ? TDecision{crLeftIsNewer, caLeftToRight} : TDecision{crRightIsNewer, caRightToLeft};
  if ((left ? signLeftHistory : signRightHistory) != 0) return copy;
  if (last == (left ? haDeleteLeft : haDeleteRight)) return copy;
  if (last == (left ? haDeleteRight : haDeleteLeft)) return {crAllSame, caAskMe};
  return left ? TDecision{crRightIsNewer, caDeleteLeft} : TDecision{crLeftIsNewer, caDeleteRight};
}

constexpr int kAnySign = 9;

// Rows kept as they were although they differ from the rule; every one of them asks.
struct TKeptRow {
  bool Left, Right;
  int LeftRight, LeftHistory, RightHistory;
  TDecision Decision;
  int Hits = 0;
  bool Matches(bool left, bool right, int lr, int lh, int rh) const {
    const auto cell = [](int kept, int value) { return kept == kAnySign || kept == value; };
    return Left == left && Right == right && cell(LeftRight, lr) && cell(LeftHistory, lh) && cell(RightHistory, rh);
  }
};

std::vector<TKeptRow> KeptRows() {
  const int any = kAnySign;
  return {
      // A one-sided item that changed since the record in the other direction asks.
      {false, true, any, any, -1, {crLeftIsNewer, caAskMe}},
      {true, false, any, +1, any, {crRightIsNewer, caAskMe}},
      // Both changed, with the result naming one side.
      {true, true, -1, -1, -1, {crLeftIsNewer, caAskMe}},
      {true, true, -1, -1, +1, {crLeftIsNewer, caAskMe}},
      {true, true, -1, +1, -1, {crLeftIsNewer, caAskMe}},
      {true, true, +1, -1, +1, {crRightIsNewer, caAskMe}},
      {true, true, +1, +1, +1, {crRightIsNewer, caAskMe}},
      // Only reachable through the tolerance: neither or only one side differs from the record,
      // yet the two differ from each other.
      {true, true, -1, 0, -1, {crRightIsNewer, caAskMe}},
      {true, true, -1, 0, 0, {crLeftIsNewer, caAskMe}},
      {true, true, -1, +1, 0, {crLeftIsNewer, caAskMe}},
      {true, true, +1, -1, 0, {crRightIsNewer, caAskMe}},
      {true, true, +1, 0, 0, {crRightIsNewer, caAskMe}},
      {true, true, +1, 0, +1, {crRightIsNewer, caAskMe}},
  };
}

std::string Describe(bool left, bool right, int lr, int lh, int rh, int history) {
  return "left " + std::to_string(left) + " right " + std::to_string(right) + " signs " + std::to_string(lr) + "," +
         std::to_string(lh) + "," + std::to_string(rh) + " history " + std::to_string(history);
}

}  // namespace

TEST(HistoryTable, EveryInputFollowsTheThreeWayRuleOrAKeptRow) {
  std::vector<TKeptRow> kept = KeptRows();
  int inputs = 0;
  for (const bool left : {false, true})
    for (const bool right : {false, true})
      for (const int lr : {-1, 0, 1})
        for (const int lh : {-1, 0, 1})
          for (const int rh : {-1, 0, 1})
            for (const THistoryAction history : {haCopyLeft, haCopyRight, haDeleteLeft, haDeleteRight}) {
              ++inputs;
              const TDecision table = LookupHistoryTable(left, right, lr, lh, rh, history);
              const TDecision rule = ThreeWayRule(left, right, lr, lh, rh, history);
              TKeptRow* row = nullptr;
              for (TKeptRow& candidate : kept)
                if (candidate.Matches(left, right, lr, lh, rh)) row = &candidate;
              const std::string input = Describe(left, right, lr, lh, rh, history);
              if (row) {
                ++row->Hits;
                EXPECT_EQ(table, row->Decision) << input;
                EXPECT_NE(table, rule) << "a kept row that the rule agrees with: " << input;
                EXPECT_EQ(table.Action, caAskMe) << input;
              } else {
                EXPECT_EQ(table, rule) << input;
              }
            }
  EXPECT_EQ(inputs, 432);
  for (const TKeptRow& row : kept) EXPECT_GT(row.Hits, 0) << "an unused kept row";
}

TEST(HistoryTable, AnEditOnOneSideIsCopiedFromThatSide) {
  // The right side was edited after the last run: its time is later than the record, the left
  // one still equals it.
  EXPECT_EQ(LookupHistoryTable(true, true, -1, 0, +1, haCopyRight), (TDecision{crRightIsNewer, caRightToLeft}));
  EXPECT_EQ(LookupHistoryTable(true, true, +1, +1, 0, haCopyLeft), (TDecision{crLeftIsNewer, caLeftToRight}));
  // Both sides edited: ask, whichever is later.
  EXPECT_EQ(LookupHistoryTable(true, true, -1, +1, +1, haCopyRight), (TDecision{crBothModified, caAskMe}));
  EXPECT_EQ(LookupHistoryTable(true, true, +1, +1, -1, haCopyRight), (TDecision{crBothModified, caAskMe}));
  EXPECT_EQ(LookupHistoryTable(true, true, +1, -1, -1, haCopyRight), (TDecision{crBothModified, caAskMe}));
}

TEST(HistoryTable, OneSidedRows) {
  EXPECT_EQ(LookupHistoryTable(true, false, 0, 0, 0, haDeleteRight), (TDecision{crAllSame, caAskMe}));
  EXPECT_EQ(LookupHistoryTable(true, false, 0, 0, 0, haCopyLeft), (TDecision{crRightIsNewer, caDeleteLeft}));
  EXPECT_EQ(LookupHistoryTable(false, true, 0, 0, 0, haCopyRight), (TDecision{crLeftIsNewer, caDeleteRight}));
  EXPECT_EQ(LookupHistoryTable(false, false, 0, 0, 0, haCopyRight), (TDecision{crAllSame, caAskMe}));
}

TEST(DateTimeSigns, WholeSecondsWithinTheToleranceAreEqual) {
  const DateTime base = EncodeDateTime(2024, 5, 1, 12, 0, 0);
  const auto plusMs = [&](int64_t ms) { return UnixMsToDateTime(DateTimeToUnixMs(base) + ms); };
  struct {
    int64_t DifferenceMs;
    int32_t Tolerance;
    int Sign;
  } const cases[] = {
      {0, 0, 0},     {999, 0, 0},   {1000, 0, 1},  {-1000, 0, -1}, {2900, 2, 0},
      {3000, 2, 1},  {-2900, 2, 0}, {-3000, 2, -1}, {3600'000, 2, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareDateTimes(plusMs(c.DifferenceMs), base, c.Tolerance), c.Sign) << c.DifferenceMs;
}

TEST(DateTimeSigns, AnItemTimeIsCutToWholeSecondsAgainstItsRecord) {
  const DateTime logged = EncodeDateTime(2024, 5, 1, 12, 0, 10);
  EXPECT_EQ(CompareWithHistoryTime(EncodeDateTime(2024, 5, 1, 12, 0, 10, 999), logged, 0), 0);
  EXPECT_EQ(CompareWithHistoryTime(EncodeDateTime(2024, 5, 1, 12, 0, 11, 0), logged, 0), 1);
  EXPECT_EQ(CompareWithHistoryTime(EncodeDateTime(2024, 5, 1, 12, 0, 9, 999), logged, 0), -1);
  EXPECT_EQ(CompareWithHistoryTime(EncodeDateTime(2024, 5, 1, 12, 0, 12, 500), logged, 2), 0);
  EXPECT_EQ(CompareWithHistoryTime(EncodeDateTime(2024, 5, 1, 12, 0, 13, 0), logged, 2), 1);
}

TEST(RelativePaths, OnlyBelowTheRootAtASeparator) {
  struct {
    const char* FullName;
    const char* Root;
    bool Below;
    const char* Relative;
  } const cases[] = {
      {"ram://Local/a", "ram://Local/a", true, ""},
      {"ram://Local/a/b/c.txt", "ram://Local/a", true, "b/c.txt"},
      {"ram://Local/a/b", "ram://Local/a/", true, "b"},
      {"ram://Local/ab/c", "ram://Local/a", false, ""},
      {"ram://Local/a/", "ram://Local/a", false, ""},
      {"/x", "/", true, "x"},
  };
  for (const auto& c : cases) {
    QString relative;
    EXPECT_EQ(GetRelativePath(QString::fromUtf8(c.FullName), QString::fromUtf8(c.Root), QLatin1Char('/'), relative),
              c.Below)
        << c.FullName;
    if (c.Below) {
      EXPECT_EQ(relative, QString::fromUtf8(c.Relative)) << c.FullName;
    }
  }
}
