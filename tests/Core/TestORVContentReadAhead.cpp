#include "Core/UORVContentReadAhead.h"

#include <QString>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/Exceptions.h"
#include "common/TimeTools.h"
#include "tests/Core/FileWorksTestSupport.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"

namespace {

using TFile = std::shared_ptr<ICommonFileFSItem>;

// Pairs of files in RAM and a comparison that answers by the left file's name ("same..." equal,
// "fail..." raises an assertion failure, else unequal with the name as the error text), notes which
// thread compared which pair and lets a test wait until it has run a number of times.
class ContentReadAhead : public TFileWorksTest {
 protected:
  using TPairs = std::vector<TORVContentReadAhead::TPair>;
  TPairs MakePairs(const QStringList& names) {
    TPairs pairs;
    for (const QString& name : names) {
      pairs.emplace_back(MakeFile("L/" + name, "x", Now), MakeFile("R/" + name, "x", Now));
      FNames[pairs.back().first.get()] = {name, int(FNames.size())};
    }
    return pairs;
  }
  int Made() const { return int(FNames.size()); }
  static QStringList Names(const char* stem, int count) {
    QStringList names;
    for (int i = 0; i < count; ++i) names << QStringLiteral("%1%2").arg(QLatin1String(stem)).arg(i, 4, 10, QLatin1Char('0'));
    return names;
  }
  TORVContentReadAhead::TCompare Compare() {
    // The names are looked up, not asked of the items: the workers touch nothing else.
    return [this](const TFile& left, const TFile&, QString& errorText) {
      const auto& [name, index] = FNames.at(left.get());
      {
        const std::lock_guard lock(FSync);
        FCalls.emplace_back(std::this_thread::get_id(), index);
      }
      FChanged.notify_all();
      if (name.startsWith("fail")) ORV_ASSERT_MSG(false, name);
      if (name.startsWith("same")) return true;
      errorText = name;
      return false;
    };
  }
  void WaitForCalls(size_t count) {
    std::unique_lock lock(FSync);
    FChanged.wait(lock, [&] { return FCalls.size() >= count; });
  }
  std::vector<std::pair<std::thread::id, int>> Calls() {
    const std::lock_guard lock(FSync);
    return FCalls;
  }

 private:
  std::mutex FSync;
  std::condition_variable FChanged;
  std::vector<std::pair<std::thread::id, int>> FCalls;  // who compared which pair (by its making)
  std::map<const ICommonFileFSItem*, std::pair<QString, int>> FNames;
};

}  // namespace

TEST_F(ContentReadAhead, EachPairGetsItsOwnAnswerOnceAndTheFirstBatchIsLeftToTheCaller) {
  // Ten pairs: five batches of two, the first the caller's.
  const auto pairs = MakePairs({"same0", "same1", "other2", "same3", "other4", "skipped5", "same6", "same7", "x8", "same9"});
  const auto notQueued = MakeFile("L/alone", "x", Now);
  TORVContentReadAhead readAhead(Compare());
  readAhead.Add(pairs);
  readAhead.Add({{pairs[2].first, pairs[3].second}});  // a left item queued again is ignored
  WaitForCalls(8);
  struct TExpected {
    int Pair;
    std::optional<bool> Equal;
    const char* ErrorText;
  };
  for (const TExpected& expected : {TExpected{0, std::nullopt, "stale"}, {1, std::nullopt, "stale"}, {2, false, "other2"},
                                    {3, true, ""}, {4, false, "other4"}, {9, true, ""}, {8, false, "x8"}}) {
    QString errorText = "stale";
    EXPECT_EQ(readAhead.Take(pairs[size_t(expected.Pair)].first, errorText), expected.Equal) << expected.Pair;
    EXPECT_EQ(errorText, QString::fromUtf8(expected.ErrorText)) << expected.Pair;
  }
  QString errorText;
  // Taken once only; never queued; dropped, where its batch's other pair keeps its answer.
  EXPECT_EQ(readAhead.Take(pairs[2].first, errorText), std::nullopt);
  EXPECT_EQ(readAhead.Take(notQueued, errorText), std::nullopt);
  readAhead.Drop({pairs[5].first.get(), pairs[7].first.get()});
  EXPECT_EQ(readAhead.Take(pairs[5].first, errorText), std::nullopt);
  EXPECT_EQ(readAhead.Take(pairs[7].first, errorText), std::nullopt);
  EXPECT_EQ(readAhead.Take(pairs[6].first, errorText), true);
  EXPECT_EQ(Calls().size(), 8u);
}

TEST_F(ContentReadAhead, WhatTheComparisonRaisesIsRaisedWhereThatPairIsTaken) {
  // Five batches of two: the second holds the failure and an equal pair.
  const auto pairs = MakePairs(QStringList{"same0", "same1", "fail2", "same3"} + Names("same", 6));
  TORVContentReadAhead readAhead(Compare());
  readAhead.Add(pairs);
  WaitForCalls(8);
  QString errorText;
  EXPECT_EQ(readAhead.Take(pairs[3].first, errorText), true);
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { readAhead.Take(pairs[2].first, errorText); }).contains("fail2"));
}

// Every hand-over between threads costs system calls: a folder's pairs go to the workers as a few
// runs of neighbours, each compared in order by one thread.
TEST_F(ContentReadAhead, AFolderGoesToTheWorkersInAFewBatchesOfNeighbours) {
  const struct {
    int Pairs;
    int Batch;
  } cases[] = {{100, 20}, {1000, 63}, {3, 1}};
  std::vector<TPairs> kept;  // no item of a case takes the address of an earlier one
  for (const auto& c : cases) {
    const int first = Made();
    const TPairs& pairs = kept.emplace_back(MakePairs(Names("same", c.Pairs)));
    TORVContentReadAhead readAhead(Compare());
    readAhead.Add(pairs);
    QString errorText;
    for (int i = 0; i < c.Pairs; ++i) {
      const std::optional<bool> equal = readAhead.Take(pairs[size_t(i)].first, errorText);
      // The first batch is the caller's: it reaches those pairs first.
      if (i < c.Batch) {
        EXPECT_EQ(equal, std::nullopt) << c.Pairs << " " << i;
      }
    }
    std::map<std::thread::id, std::vector<int>> byThread;
    for (const auto& [thread, index] : Calls())
      if (index >= first) byThread[thread].push_back(index - first);
    int compared = 0;
    for (const auto& [thread, indices] : byThread) {
      compared += int(indices.size());
      // A thread's pairs are whole batches of neighbours in their order.
      for (size_t i = 0; i < indices.size(); ++i) {
        if (i % size_t(c.Batch) != 0) {
          EXPECT_EQ(indices[i], indices[i - 1] + 1) << c.Pairs << " at " << indices[i];
        } else {
          EXPECT_EQ(indices[i] % c.Batch, 0) << c.Pairs << " at " << indices[i];
        }
      }
    }
    // Batches not started when the walk came are the caller's too.
    EXPECT_LE(compared, c.Pairs - c.Batch) << c.Pairs;
  }
}

TEST_F(ContentReadAhead, WorkersStayWithinTheWindowAheadOfWhatWasTakenOrDropped) {
  const size_t window = TORVContentReadAhead::kWindow;
  // Folders of two pairs: one batch each for the workers, the other the caller's.
  std::vector<TPairs> folders;
  for (size_t i = 0; i < window + 10; ++i) folders.push_back(MakePairs({QStringLiteral("mine%1").arg(i), QStringLiteral("same%1").arg(i)}));
  TORVContentReadAhead readAhead(Compare());
  for (const TPairs& folder : folders) readAhead.Add(folder);
  WaitForCalls(window);
  QString errorText;
  EXPECT_EQ(readAhead.Take(folders[0][1].first, errorText), true);
  readAhead.Drop({folders[1][1].first.get(), folders[2][1].first.get()});
  WaitForCalls(window + 3);
  // At most window batches started and not taken or dropped: the three freed places, no more.
  EXPECT_EQ(Calls().size(), window + 3);
  // Going away with pairs queued and done stops the workers.
}
