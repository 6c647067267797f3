#include "Core/UORVContentReadAhead.h"

#include <algorithm>
#include <utility>

#include "common/filesystems/WindowsFileSystemTools.h"

bool TORVContentReadAhead::Suits(const std::shared_ptr<ICommonFSElement>& left,
                                 const std::shared_ptr<ICommonFSElement>& right) {
  const auto leftFile = Supports<TWindowsFile>(left);
  const auto rightFile = Supports<TWindowsFile>(right);
  return leftFile && rightFile && leftFile->GetSize() == rightFile->GetSize() && leftFile->GetSize() <= kLargestFile;
}

void TORVContentReadAhead::Add(std::vector<TPair> pairs) {
  // Pairs already queued keep their first place.
  pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [&](const TPair& pair) { return FPlaces.count(pair.first.get()); }),
              pairs.end());
  if (pairs.empty()) return;
  const size_t batches = std::max<size_t>(std::min<size_t>(pairs.size(), kWorkers + 1),
                                          (pairs.size() + kLargestBatch - 1) / kLargestBatch);
  const size_t size = (pairs.size() + batches - 1) / batches;
  // The first batch is the walk's own: it reaches those pairs before a worker could hand them back.
  for (size_t first = size; first < pairs.size(); first += size) {
    auto batch = std::make_shared<TBatch>();
    const size_t end = std::min(first + size, pairs.size());
    batch->Pairs.assign(std::make_move_iterator(pairs.begin() + ptrdiff_t(first)),
                        std::make_move_iterator(pairs.begin() + ptrdiff_t(end)));
    batch->Open = batch->Pairs.size();
    for (size_t i = 0; i < batch->Pairs.size(); ++i)
      if (!FPlaces.emplace(batch->Pairs[i].first.get(), TPlace{batch, i}).second) --batch->Open;
    // The job holds its batch too: a batch dropped while a worker runs it stays until the job ends.
    FWork.Add(batch, [this, batch] { return Run(*batch); });
  }
}

TORVContentReadAhead::TResults TORVContentReadAhead::Run(const TBatch& batch) {
  TResults results(batch.Pairs.size());
  for (size_t i = 0; i < batch.Pairs.size() && !FWork.Stopping(); ++i) {
    TCompared& compared = results[i];
    try {
      compared.Equal = FCompare(batch.Pairs[i].first, batch.Pairs[i].second, compared.ErrorText);
    } catch (...) {
      // Raised where the walk takes this pair, not for the whole batch.
      compared.Failure = std::current_exception();
    }
  }
  return results;
}

std::optional<bool> TORVContentReadAhead::Take(const TFile& left, QString& errorText) {
  const auto found = FPlaces.find(left.get());
  if (found == FPlaces.end()) return std::nullopt;
  const TPlace place = std::move(found->second);
  FPlaces.erase(found);
  TBatch& batch = *place.Batch;
  --batch.Open;
  if (!batch.Taken) {
    batch.Taken = true;
    if (std::optional<TResults> results = FWork.Take(&batch)) batch.Results = std::move(*results);
  }
  // Not started when the walk came: the caller compares the batch's pairs.
  if (batch.Results.empty()) return std::nullopt;
  TCompared& compared = batch.Results[place.Index];
  if (compared.Failure) std::rethrow_exception(compared.Failure);
  errorText = std::move(compared.ErrorText);
  return compared.Equal;
}

void TORVContentReadAhead::Drop(const std::vector<const ICommonFileFSItem*>& lefts) {
  std::vector<const void*> batches;
  for (const ICommonFileFSItem* left : lefts) {
    const auto found = FPlaces.find(left);
    if (found == FPlaces.end()) continue;
    // A batch goes when none of its pairs is left to take.
    TBatch& batch = *found->second.Batch;
    if (--batch.Open == 0 && !batch.Taken) batches.push_back(&batch);
    FPlaces.erase(found);
  }
  FWork.Drop(batches);
}
