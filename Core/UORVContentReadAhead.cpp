#include "Core/UORVContentReadAhead.h"

#include <utility>

#include "common/filesystems/WindowsFileSystemTools.h"

bool TORVContentReadAhead::Suits(const std::shared_ptr<ICommonFSElement>& left,
                                 const std::shared_ptr<ICommonFSElement>& right) {
  const auto leftFile = Supports<TWindowsFile>(left);
  const auto rightFile = Supports<TWindowsFile>(right);
  return leftFile && rightFile && leftFile->GetSize() == rightFile->GetSize() && leftFile->GetSize() <= kLargestFile;
}

TORVContentReadAhead::TORVContentReadAhead(TCompare compare) : FCompare(std::move(compare)) {
  for (int i = 0; i < kWorkers; ++i) FWorkers.emplace_back([this] { Work(); });
}

TORVContentReadAhead::~TORVContentReadAhead() {
  {
    const std::lock_guard lock(FSync);
    FStopping = true;
  }
  FChanged.notify_all();
  for (std::thread& worker : FWorkers) worker.join();
}

void TORVContentReadAhead::Add(const std::shared_ptr<ICommonFileFSItem>& left,
                               const std::shared_ptr<ICommonFileFSItem>& right) {
  {
    const std::lock_guard lock(FSync);
    TPair pair;
    pair.Left = left;
    pair.Right = right;
    if (!FPairs.try_emplace(left.get(), std::move(pair)).second) return;
    FWaiting.push_back(left.get());
  }
  FChanged.notify_one();
}

std::optional<bool> TORVContentReadAhead::Take(const std::shared_ptr<ICommonFileFSItem>& left, QString& errorText) {
  std::unique_lock lock(FSync);
  const auto found = FPairs.find(left.get());
  if (found == FPairs.end()) return std::nullopt;
  if (found->second.State == TState::Waiting) {
    Forget(found);
    return std::nullopt;
  }
  // Only this thread removes pairs: found stays valid while the worker finishes it.
  FChanged.wait(lock, [&] { return found->second.State == TState::Done; });
  const TPair pair = std::move(found->second);
  Forget(found);
  lock.unlock();
  FChanged.notify_all();
  if (pair.Failure) std::rethrow_exception(pair.Failure);
  errorText = pair.ErrorText;
  return pair.Equal;
}

void TORVContentReadAhead::Drop(const std::vector<const ICommonFileFSItem*>& lefts) {
  {
    const std::lock_guard lock(FSync);
    for (const ICommonFileFSItem* left : lefts) {
      const auto found = FPairs.find(left);
      if (found != FPairs.end()) Forget(found);
    }
  }
  FChanged.notify_all();
}

void TORVContentReadAhead::Forget(std::unordered_map<const ICommonFileFSItem*, TPair>::iterator pair) {
  if (pair->second.State != TState::Waiting) --FStarted;
  FPairs.erase(pair);
}

void TORVContentReadAhead::Work() {
  std::unique_lock lock(FSync);
  for (;;) {
    FChanged.wait(lock, [&] { return FStopping || (FStarted < kWindow && !FWaiting.empty()); });
    if (FStopping) return;
    const ICommonFileFSItem* key = FWaiting.front();
    FWaiting.pop_front();
    const auto found = FPairs.find(key);
    if (found == FPairs.end() || found->second.State != TState::Waiting) continue;
    found->second.State = TState::Running;
    ++FStarted;
    const std::shared_ptr<ICommonFileFSItem> left = found->second.Left;
    const std::shared_ptr<ICommonFileFSItem> right = found->second.Right;
    lock.unlock();
    bool equal = false;
    QString errorText;
    std::exception_ptr failure;
    try {
      equal = FCompare(left, right, errorText);
    } catch (...) {
      // No exception leaves a thread: the scan's thread raises it when it takes the pair.
      failure = std::current_exception();
    }
    lock.lock();
    // A pair dropped meanwhile is gone; no other pair can have its key while its item lives.
    const auto done = FPairs.find(key);
    if (done != FPairs.end() && done->second.State == TState::Running) {
      done->second.State = TState::Done;
      done->second.Equal = equal;
      done->second.ErrorText = std::move(errorText);
      done->second.Failure = failure;
      FChanged.notify_all();
    }
  }
}
