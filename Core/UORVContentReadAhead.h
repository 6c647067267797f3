#pragma once
// Comparing the contents of the file pairs a scan will ask about next on worker threads, so that
// their reads overlap the walk and each other while the scan's own thread keeps reporting.
//
// The scan adds the pairs of a folder as it lists them, asks for each when its walk reaches it
// (Take), and drops the ones it did not ask for when it leaves the folder. A pair that no worker
// has started when it is asked is left to the caller; a started one is waited for. At most
// kWindow pairs are started and not yet taken or dropped, so that workers never read far ahead of
// the walk.

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/filesystems/CommonFileSystemTools.h"

class TORVContentReadAhead {
 public:
  // Compares two files' contents (false with the reason in errorText when they cannot be read);
  // called from the worker threads.
  using TCompare = std::function<bool(const std::shared_ptr<ICommonFileFSItem>& left,
                                      const std::shared_ptr<ICommonFileFSItem>& right, QString& errorText)>;

  static constexpr int kWorkers = 2;
  static constexpr size_t kWindow = 64;
  // Larger files gain nothing from reading ahead, and would hold up a cancel.
  static constexpr int64_t kLargestFile = 1048576;

  // Whether a pair may be compared ahead: two files of the local disk (whose items and streams may
  // be used from any thread) of the same size, no larger than kLargestFile.
  static bool Suits(const std::shared_ptr<ICommonFSElement>& left, const std::shared_ptr<ICommonFSElement>& right);

  explicit TORVContentReadAhead(TCompare compare);
  // Stops the workers once their running comparisons end; what was not taken is dropped.
  ~TORVContentReadAhead();
  TORVContentReadAhead(const TORVContentReadAhead&) = delete;
  TORVContentReadAhead& operator=(const TORVContentReadAhead&) = delete;

  // Queues the pair of left (each left item at most once until it is taken or dropped).
  void Add(const std::shared_ptr<ICommonFileFSItem>& left, const std::shared_ptr<ICommonFileFSItem>& right);
  // The comparison of left's pair, waiting for it when a worker runs it; nullopt when it was not
  // queued, or no worker has started it (the caller compares then). What the comparison raised
  // is raised here.
  std::optional<bool> Take(const std::shared_ptr<ICommonFileFSItem>& left, QString& errorText);
  // Forgets the pairs of these left items that were not taken.
  void Drop(const std::vector<const ICommonFileFSItem*>& lefts);

 private:
  enum class TState { Waiting, Running, Done };
  struct TPair {
    std::shared_ptr<ICommonFileFSItem> Left;
    std::shared_ptr<ICommonFileFSItem> Right;
    TState State = TState::Waiting;
    bool Equal = false;
    QString ErrorText;
    std::exception_ptr Failure;
  };

  void Work();
  // Removes a pair (the lock held); a started one frees its place in the window.
  void Forget(std::unordered_map<const ICommonFileFSItem*, TPair>::iterator pair);

  const TCompare FCompare;
  std::mutex FSync;
  std::condition_variable FChanged;
  std::unordered_map<const ICommonFileFSItem*, TPair> FPairs;  // by left item
  std::deque<const ICommonFileFSItem*> FWaiting;  // in the order added; may name pairs gone since
  size_t FStarted = 0;  // pairs running or done, not yet taken or dropped
  bool FStopping = false;
  std::vector<std::thread> FWorkers;
};
