#include "Core/UORVWorkAhead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

TEST(WorkAhead, ALongJobThatWatchesForTheEndLetsItsOwnerGoAway) {
  std::atomic<bool> started = false;
  std::atomic<bool> ended = false;
  {
    auto work = std::make_unique<TORVWorkAhead<int>>(1, 1);
    TORVWorkAhead<int>* owner = work.get();
    work->Add(std::make_shared<int>(0), [&, owner] {
      started = true;
      while (!owner->Stopping()) std::this_thread::yield();
      ended = true;
      return 1;
    });
    while (!started) std::this_thread::yield();
    EXPECT_FALSE(owner->Stopping());
    work.reset();
  }
  EXPECT_TRUE(ended);
}

// An item the walk lets go of while its job waits must not free its address for another item,
// which would be handed the first one's result.
TEST(WorkAhead, AKeyLivesUntilItsJobIsTakenOrDropped) {
  TORVWorkAhead<int> work(0, 1);  // no workers: the jobs only wait
  auto taken = std::make_shared<int>(1);
  auto dropped = std::make_shared<int>(2);
  const void* takenAddress = taken.get();
  const void* droppedAddress = dropped.get();
  const std::weak_ptr<int> takenKey = taken, droppedKey = dropped;
  work.Add(std::move(taken), [] { return 1; });
  work.Add(std::move(dropped), [] { return 2; });
  EXPECT_FALSE(takenKey.expired());
  EXPECT_FALSE(droppedKey.expired());
  EXPECT_EQ(work.Take(takenAddress), std::nullopt);  // not started: the caller does the work
  EXPECT_TRUE(takenKey.expired());
  work.Drop({droppedAddress});
  EXPECT_TRUE(droppedKey.expired());
}
