#include "Core/UORVContentReadAhead.h"

#include <QString>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "common/Exceptions.h"
#include "common/TimeTools.h"
#include "tests/Core/FileWorksTestSupport.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"

namespace {

using TFile = std::shared_ptr<ICommonFileFSItem>;

// Pairs of files in RAM and a comparison that answers by the left file's name ("same..." equal,
// "fail..." raises an assertion failure, else unequal with the name as the error text), counts its
// calls and lets a test wait until it has run a number of times.
class ContentReadAhead : public TFileWorksTest {
 protected:
  std::vector<std::pair<TFile, TFile>> MakePairs(const QStringList& names) {
    std::vector<std::pair<TFile, TFile>> pairs;
    for (const QString& name : names) {
      pairs.emplace_back(MakeFile("L/" + name, "x", Now), MakeFile("R/" + name, "x", Now));
      FNames[pairs.back().first.get()] = name;
    }
    return pairs;
  }
  TORVContentReadAhead::TCompare Compare() {
    // The names are looked up, not asked of the items: the workers touch nothing else.
    return [this](const TFile& left, const TFile&, QString& errorText) {
      const QString name = FNames.at(left.get());
      {
        const std::lock_guard lock(FSync);
        ++FCalls;
      }
      FChanged.notify_all();
      if (name.startsWith("fail")) ORV_ASSERT_MSG(false, name);
      if (name.startsWith("same")) return true;
      errorText = name;
      return false;
    };
  }
  void WaitForCalls(int count) {
    std::unique_lock lock(FSync);
    FChanged.wait(lock, [&] { return FCalls >= count; });
  }
  int Calls() {
    const std::lock_guard lock(FSync);
    return FCalls;
  }

 private:
  std::mutex FSync;
  std::condition_variable FChanged;
  int FCalls = 0;
  std::map<const ICommonFileFSItem*, QString> FNames;
};

}  // namespace

TEST_F(ContentReadAhead, EachPairGetsItsOwnAnswerOnceAndOthersAreLeftToTheCaller) {
  const auto pairs = MakePairs({"same1", "other2", "same3", "other4", "skipped5", "same6"});
  const auto notQueued = MakeFile("L/alone", "x", Now);
  TORVContentReadAhead readAhead(Compare());
  for (const auto& [left, right] : pairs) readAhead.Add(left, right);
  readAhead.Add(pairs[0].first, pairs[1].second);  // a left item queued again is ignored
  WaitForCalls(int(pairs.size()));
  struct TExpected {
    int Pair;
    bool Equal;
    const char* ErrorText;
  };
  for (const TExpected& expected : {TExpected{0, true, ""}, {1, false, "other2"}, {2, true, ""},
                                    {3, false, "other4"}, {5, true, ""}}) {
    QString errorText = "stale";
    EXPECT_EQ(readAhead.Take(pairs[size_t(expected.Pair)].first, errorText), expected.Equal) << expected.Pair;
    EXPECT_EQ(errorText, QString::fromUtf8(expected.ErrorText));
  }
  QString errorText;
  // Taken once only; never queued; dropped.
  EXPECT_EQ(readAhead.Take(pairs[0].first, errorText), std::nullopt);
  EXPECT_EQ(readAhead.Take(notQueued, errorText), std::nullopt);
  readAhead.Drop({pairs[4].first.get()});
  EXPECT_EQ(readAhead.Take(pairs[4].first, errorText), std::nullopt);
  EXPECT_EQ(Calls(), int(pairs.size()));
}

TEST_F(ContentReadAhead, WhatTheComparisonRaisesIsRaisedWhereThePairIsTaken) {
  const auto pairs = MakePairs({"fail1", "same2"});
  TORVContentReadAhead readAhead(Compare());
  for (const auto& [left, right] : pairs) readAhead.Add(left, right);
  WaitForCalls(2);
  QString errorText;
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { readAhead.Take(pairs[0].first, errorText); }).contains("fail1"));
  EXPECT_EQ(readAhead.Take(pairs[1].first, errorText), true);
}

TEST_F(ContentReadAhead, WorkersStayWithinTheWindowAheadOfWhatWasTakenOrDropped) {
  const size_t window = TORVContentReadAhead::kWindow;
  QStringList names;
  for (size_t i = 0; i < window + 10; ++i) names << QStringLiteral("same%1").arg(i);
  const auto pairs = MakePairs(names);
  TORVContentReadAhead readAhead(Compare());
  for (const auto& [left, right] : pairs) readAhead.Add(left, right);
  WaitForCalls(int(window));
  QString errorText;
  EXPECT_EQ(readAhead.Take(pairs[0].first, errorText), true);
  readAhead.Drop({pairs[1].first.get(), pairs[2].first.get()});
  WaitForCalls(int(window) + 3);
  // At most window pairs started and not taken or dropped: the three freed places, no more.
  EXPECT_EQ(Calls(), int(window) + 3);
  // Going away with pairs queued and done stops the workers.
}
