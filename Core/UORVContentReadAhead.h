#pragma once
// Comparing the contents of the file pairs a scan will ask about next on worker threads, so that
// their reads overlap the walk and each other while the scan's own thread keeps reporting. The scan
// adds the pairs of a folder as it lists them, asks for each when its walk reaches it, and drops
// the ones it did not ask for when it leaves the folder (the rules of TORVWorkAhead).

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Core/UORVWorkAhead.h"
#include "common/filesystems/CommonFileSystemTools.h"

class TORVContentReadAhead {
 public:
  // Compares two files' contents (false with the reason in errorText when they cannot be read);
  // called from the worker threads.
  using TCompare = std::function<bool(const std::shared_ptr<ICommonFileFSItem>& left,
                                      const std::shared_ptr<ICommonFileFSItem>& right, QString& errorText)>;

  static constexpr int kWorkers = 4;
  static constexpr size_t kWindow = 64;
  // Larger files gain nothing from reading ahead, and would hold up a cancel.
  static constexpr int64_t kLargestFile = 1048576;

  // Whether a pair may be compared ahead: two files of the local disk (whose items and streams may
  // be used from any thread) of the same size, no larger than kLargestFile.
  static bool Suits(const std::shared_ptr<ICommonFSElement>& left, const std::shared_ptr<ICommonFSElement>& right);

  explicit TORVContentReadAhead(TCompare compare) : FCompare(std::move(compare)) {}

  // Queues the pair of left (each left item at most once until it is taken or dropped).
  void Add(const std::shared_ptr<ICommonFileFSItem>& left, const std::shared_ptr<ICommonFileFSItem>& right);
  // The comparison of left's pair, waiting for it when a worker runs it; nullopt when it was not
  // queued, or no worker has started it (the caller compares then). What the comparison raised
  // is raised here.
  std::optional<bool> Take(const std::shared_ptr<ICommonFileFSItem>& left, QString& errorText);
  // Forgets the pairs of these left items that were not taken.
  void Drop(const std::vector<const ICommonFileFSItem*>& lefts);

 private:
  struct TCompared {
    bool Equal;
    QString ErrorText;
  };

  const TCompare FCompare;
  // Declared last: its workers stop before the comparison they call goes.
  TORVWorkAhead<TCompared> FWork{kWorkers, kWindow};
};
