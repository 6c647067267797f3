#pragma once
// Comparing the contents of the file pairs a scan will ask about next on worker threads, so that
// their reads overlap the walk and each other while the scan's own thread keeps reporting. The scan
// adds the pairs of a folder as it lists them, asks for each when its walk reaches it, and drops
// the ones it did not ask for when it leaves the folder (the rules of TORVWorkAhead).
//
// A folder's pairs go to the workers in a few batches, not one by one: every hand-over between
// threads costs system calls (a wake, a wait), more than a small file's comparison. The first
// batch stays with the walk, which compares it itself while the workers take the others.

#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/UORVWorkAhead.h"
#include "common/filesystems/CommonFileSystemTools.h"

class TORVContentReadAhead {
 public:
  using TFile = std::shared_ptr<ICommonFileFSItem>;
  using TPair = std::pair<TFile, TFile>;
  // Compares two files' contents (false with the reason in errorText when they cannot be read);
  // called from the worker threads.
  using TCompare = std::function<bool(const TFile& left, const TFile& right, QString& errorText)>;

  static constexpr int kWorkers = 4;
  // Batches started and not yet taken or dropped.
  static constexpr size_t kWindow = 16;
  // A folder's pairs are cut into at most kWorkers + 1 batches of at most kLargestBatch.
  static constexpr size_t kLargestBatch = 64;
  // Larger files gain nothing from reading ahead, and would hold up a cancel.
  static constexpr int64_t kLargestFile = 1048576;

  // Whether a pair may be compared ahead: two files of the local disk (whose items and streams may
  // be used from any thread) of the same size, no larger than kLargestFile.
  static bool Suits(const std::shared_ptr<ICommonFSElement>& left, const std::shared_ptr<ICommonFSElement>& right);

  explicit TORVContentReadAhead(TCompare compare) : FCompare(std::move(compare)) {}

  // Queues a folder's pairs in the walk's order (each left item at most once until it is taken or
  // dropped); the first batch is left to the caller.
  void Add(std::vector<TPair> pairs);
  // The comparison of left's pair, waiting for its batch when a worker runs it; nullopt when it
  // was not queued, or no worker has started its batch (the caller compares then, and the rest of
  // that batch too). What the comparison raised is raised here.
  std::optional<bool> Take(const TFile& left, QString& errorText);
  // Forgets the pairs of these left items that were not taken.
  void Drop(const std::vector<const ICommonFileFSItem*>& lefts);

 private:
  struct TCompared {
    bool Equal = false;
    QString ErrorText;
    std::exception_ptr Failure;
  };
  using TResults = std::vector<TCompared>;
  struct TBatch {
    std::vector<TPair> Pairs;
    // Walk's thread only: the results once taken; none and Taken set when the caller compares.
    TResults Results;
    bool Taken = false;
    size_t Open = 0;  // pairs not yet taken or dropped
  };
  struct TPlace {
    std::shared_ptr<TBatch> Batch;
    size_t Index;
  };

  TResults Run(const TBatch& batch);

  const TCompare FCompare;
  // The batch and place of each queued left item; the walk's thread only.
  std::unordered_map<const ICommonFileFSItem*, TPlace> FPlaces;
  // Declared last: its workers stop before the comparison they call goes.
  TORVWorkAhead<TResults> FWork{kWorkers, kWindow};
};
