#include "Core/UORVContentReadAhead.h"

#include <utility>

#include "common/filesystems/WindowsFileSystemTools.h"

bool TORVContentReadAhead::Suits(const std::shared_ptr<ICommonFSElement>& left,
                                 const std::shared_ptr<ICommonFSElement>& right) {
  const auto leftFile = Supports<TWindowsFile>(left);
  const auto rightFile = Supports<TWindowsFile>(right);
  return leftFile && rightFile && leftFile->GetSize() == rightFile->GetSize() && leftFile->GetSize() <= kLargestFile;
}

void TORVContentReadAhead::Add(const std::shared_ptr<ICommonFileFSItem>& left,
                               const std::shared_ptr<ICommonFileFSItem>& right) {
  FWork.Add(left, [this, left, right] {
    TCompared compared{false, QString()};
    compared.Equal = FCompare(left, right, compared.ErrorText);
    return compared;
  });
}

std::optional<bool> TORVContentReadAhead::Take(const std::shared_ptr<ICommonFileFSItem>& left, QString& errorText) {
  std::optional<TCompared> compared = FWork.Take(left.get());
  if (!compared) return std::nullopt;
  errorText = std::move(compared->ErrorText);
  return compared->Equal;
}

void TORVContentReadAhead::Drop(const std::vector<const ICommonFileFSItem*>& lefts) {
  FWork.Drop(std::vector<const void*>(lefts.begin(), lefts.end()));
}
