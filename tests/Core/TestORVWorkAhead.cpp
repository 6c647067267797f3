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
    static const int key = 0;
    work->Add(&key, [&, owner] {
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
