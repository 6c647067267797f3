#pragma once
// Running the jobs a walk will ask for next on worker threads, so that their waits overlap the walk
// and each other while the walk's own thread keeps reporting.
//
// The walk adds jobs under keys as it learns of them, asks for each when it reaches it (Take), and
// drops the ones it will not ask for. A job that no worker has started when it is asked is left to
// the caller; a started one is waited for. At most Window jobs are started and not yet taken or
// dropped, so that workers never run far ahead of the walk. A key is one of the walk's items, kept
// alive until its job is taken or dropped: no other item can take its address meanwhile and be
// given its result.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

template <class TResult>
class TORVWorkAhead {
 public:
  using TJob = std::function<TResult()>;

  TORVWorkAhead(int workers, size_t window) : FWindow(window) {
    for (int i = 0; i < workers; ++i) FWorkers.emplace_back([this] { Work(); });
  }
  // Stops the workers once their running jobs end; what was not taken is dropped.
  ~TORVWorkAhead() {
    {
      const std::lock_guard lock(FSync);
      FStopping = true;
    }
    FWorkReady.notify_all();
    for (std::thread& worker : FWorkers) worker.join();
  }
  TORVWorkAhead(const TORVWorkAhead&) = delete;
  TORVWorkAhead& operator=(const TORVWorkAhead&) = delete;

  // Queues the job of key (each key at most once until it is taken or dropped).
  void Add(std::shared_ptr<const void> key, TJob job) {
    {
      const std::lock_guard lock(FSync);
      const void* address = key.get();
      TEntry entry;
      entry.Key = std::move(key);
      entry.Job = std::move(job);
      if (!FJobs.try_emplace(address, std::move(entry)).second) return;
      FWaiting.push_back(address);
    }
    FWorkReady.notify_one();
  }
  // The result of key's job, waiting for it when a worker runs it; nullopt when it was not
  // queued, or no worker has started it (the caller does the work then). What the job raised is
  // raised here.
  std::optional<TResult> Take(const void* key) {
    std::unique_lock lock(FSync);
    const auto found = FJobs.find(key);
    if (found == FJobs.end()) return std::nullopt;
    if (found->second.State == TState::Waiting) {
      Forget(found);
      return std::nullopt;
    }
    // Only this thread removes jobs: found stays valid while the worker finishes it.
    FAwaited = key;
    FJobDone.wait(lock, [&] { return found->second.State == TState::Done; });
    FAwaited = nullptr;
    TEntry entry = std::move(found->second);
    Forget(found);
    lock.unlock();
    if (entry.Failure) std::rethrow_exception(entry.Failure);
    return std::move(entry.Result);
  }
  // Forgets the jobs of these keys that were not taken.
  void Drop(const std::vector<const void*>& keys) {
    {
      const std::lock_guard lock(FSync);
      for (const void* key : keys) {
        const auto found = FJobs.find(key);
        if (found != FJobs.end()) Forget(found);
      }
    }
  }
  // Whether the owner is going away: a long job may end early then, its result unused.
  bool Stopping() const { return FStopping; }

 private:
  enum class TState { Waiting, Running, Done };
  struct TEntry {
    std::shared_ptr<const void> Key;
    TJob Job;
    TState State = TState::Waiting;
    std::optional<TResult> Result;
    std::exception_ptr Failure;
  };
  using TJobs = std::unordered_map<const void*, TEntry>;

  // Removes a job (the lock held); a started one frees its place in the window for a worker.
  // Threads are woken only when they have something to do: in a virtual machine a needless wake
  // and the sleep after it cost more than a small file's comparison.
  void Forget(typename TJobs::iterator entry) {
    if (entry->second.State != TState::Waiting) {
      --FStarted;
      if (!FWaiting.empty()) FWorkReady.notify_one();
    }
    FJobs.erase(entry);
  }

  void Work() {
    std::unique_lock lock(FSync);
    for (;;) {
      FWorkReady.wait(lock, [&] { return FStopping || (FStarted < FWindow && !FWaiting.empty()); });
      if (FStopping) return;
      const void* key = FWaiting.front();
      FWaiting.pop_front();
      const auto found = FJobs.find(key);
      if (found == FJobs.end() || found->second.State != TState::Waiting) continue;
      found->second.State = TState::Running;
      ++FStarted;
      const TJob job = std::move(found->second.Job);
      lock.unlock();
      std::optional<TResult> result;
      std::exception_ptr failure;
      try {
        result.emplace(job());
      } catch (...) {
        // No exception leaves a thread: the walk's thread raises it when it takes the job.
        failure = std::current_exception();
      }
      lock.lock();
      // A job dropped meanwhile is gone; no other job can have its key while its item lives.
      const auto done = FJobs.find(key);
      if (done != FJobs.end() && done->second.State == TState::Running) {
        done->second.State = TState::Done;
        done->second.Result = std::move(result);
        done->second.Failure = failure;
        if (FAwaited == key) FJobDone.notify_one();
      }
      // What a dropped job made goes here, outside the lock.
      lock.unlock();
      result.reset();
      lock.lock();
    }
  }

  const size_t FWindow;
  std::mutex FSync;
  std::condition_variable FWorkReady;  // workers wait for a job within the window
  std::condition_variable FJobDone;    // the walk waits for the job it asked for
  const void* FAwaited = nullptr;      // that job's key
  TJobs FJobs;
  std::deque<const void*> FWaiting;  // in the order added; may name jobs gone since
  size_t FStarted = 0;               // jobs running or done, not yet taken or dropped
  std::atomic<bool> FStopping = false;  // set under FSync, for the waits; read without it by Stopping
  std::vector<std::thread> FWorkers;
};
