#include "Core/UORVBasicProjectWorks.h"

#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/DateTimes.h"
#include "common/Exceptions.h"
#include "common/LastError.h"
#include "common/LiteTools.h"
#include "common/Streams.h"
#include "common/UTF8Lists.h"
#include "common/WinTools.h"
#include "common/filesystems/WindowsFileSystemTools.h"

namespace {

constexpr uint64_t kSmallSourceSize = 1048576;
constexpr uint32_t kSmallCopyBuffer = 262144;
constexpr uint32_t kLargeCopyBuffer = 1048576;
// Sources this large pre-size the target to the largest 32-bit size only.
constexpr uint64_t kHugeSourceSize = 2147483648ULL;
constexpr uint64_t kHugePreSize = 2147483647ULL;
constexpr uint32_t kCompareBlock = 131072;

// Errors another attempt cannot cure: the copy gives up at once instead of stalling.
bool IsLastingError(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EACCES:
    case EPERM:
    case EROFS:
    case ENAMETOOLONG:
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case EINVAL:
    case EREMOTEIO:  // a server's failure that its file system has already tried again
      return true;
    default:
      return false;
  }
}

// The errno value behind an exception of a copy attempt.
int ErrorOfException(const Exception& e) {
  const auto* osError = dynamic_cast<const EOSError*>(&e);
  int error = osError ? osError->ErrorCode() : 0;
  if (error == 0) error = GetLastError();
  return error != 0 ? error : EIO;
}

// Runs body; an Exception other than the user's cancel or an assertion failure goes to onError,
// whose answer is the result.
template <class Body, class OnError>
auto Guarded(Body&& body, OnError&& onError) -> decltype(body()) {
  try {
    return body();
  } catch (const EAbort&) {
    throw;
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception& e) {
    return onError(e);
  }
}

std::shared_ptr<ICommonFileSystem> FileSystemOf(const std::shared_ptr<ICommonFolderFSItem>& folder) {
  const auto child = Supports<ICommonFSChild>(folder);
  ORV_ASSERT(child);
  return child->GetFileSystem();
}

bool IsGone(const std::shared_ptr<ICommonFolderFSItem>& folder) {
  const auto element = Supports<ICommonFSElement>(folder);
  return element && element->IsDeleted();
}

// What a source file looks like to its file system; a change during a copy fails the copy.
struct TSourceState {
  int64_t Size;
  DateTime UpdateTime;
  bool operator==(const TSourceState&) const = default;
};

TSourceState StateOf(const std::shared_ptr<ICommonFileFSItem>& file) {
  const auto element = Supports<ICommonFSElement>(file);
  ORV_ASSERT(element);
  return {file->GetSize(), element->GetUpdateDateTimeGMT()};
}

// Whether the source read through stream still is as its item showed it before the copy. Items
// may be snapshots, so the open file is asked afresh where its stream tells its status; a fresh
// look at the item serves the others.
bool SourceUnchanged(IStream& stream, const std::shared_ptr<ICommonFileFSItem>& file, const TSourceState& before) {
  STATSTG status;
  if (Succeeded(stream.Stat(&status, STATFLAG_NONAME)))
    return TSourceState{int64_t(status.cbSize), ToDateTime(status.mtime)} == before;
  return StateOf(file) == before;
}

// A local file opens on the word of its listing: one status call a file, the listing's (a copy
// asks the open file for its status after the copy anyway).
IStreamPtr OpenListed(const std::shared_ptr<ICommonFileFSItem>& file) {
  if (const auto local = Supports<TWindowsFile>(file)) return local->OpenListedForReading();
  return file->OpenStream(false);
}

// The replacement a copy writes. A new local file's name is not looked at first: its commit takes
// the name only while it is free.
IStreamPtr CreateTarget(const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name, DateTime updateTime,
                        const std::shared_ptr<ICommonFileFSItem>& source, uint32_t commitFlags) {
  if ((commitFlags & STGC_ONLYIFCURRENT) != 0)
    if (const auto local = Supports<TWindowsFolder>(folder)) return local->CreateNewFileReplacement(name, updateTime, source);
  return folder->CreateReplacement(name, updateTime, source);
}

// Copies source into target, a new empty replacement, where the streams can do it without the
// bytes passing through here: the size its item showed, without asking the stream for one (a
// source that grew since shows in its status afterwards). Whether the source had that many bytes,
// or nullopt when the streams cannot copy so (nothing done then). A copy that fails part-way
// raises ECheckError (the caller tries again).
std::optional<bool> CopyDirect(IStream& source, IStream& target, uint64_t listedSize) {
  auto* direct = Supports<IDirectCopyStream>(&source);
  if (!direct) return std::nullopt;
  uint64_t copied = 0;
  const HRESULT result = direct->CopyDirectTo(target, listedSize, &copied);
  if (result == E_NOTIMPL) return std::nullopt;
  Check(Succeeded(result), QStringLiteral("Copy error"));
  return copied == listedSize;
}

// The block loop: sizes, pre-sizing, then blocks until the source's end; whether the source ended
// where it did when the copy began, or nullopt when a seek failed. A read or write that fails
// raises ECheckError (the caller tries again).
std::optional<bool> CopyBlocks(IStream& source, IStream& target) {
  uint64_t sourceSize = 0;
  uint64_t targetSize = 0;
  if (Failed(source.Seek(0, STREAM_SEEK_END, &sourceSize)) || Failed(source.Seek(0, STREAM_SEEK_SET, nullptr)) ||
      Failed(target.Seek(0, STREAM_SEEK_END, &targetSize)) || Failed(target.Seek(0, STREAM_SEEK_SET, nullptr)))
    return std::nullopt;
  const uint32_t bufferSize = sourceSize <= kSmallSourceSize ? kSmallCopyBuffer : kLargeCopyBuffer;
  if (targetSize != sourceSize) {
    if (sourceSize >= kHugeSourceSize) {
      Check(Succeeded(target.SetSize(kHugePreSize)));
    } else if (Failed(target.SetSize(sourceSize)) && Failed(target.SetSize(0))) {
      throw ELastWin32Error();
    }
    uint64_t position = 1;
    Check(Succeeded(target.Seek(0, STREAM_SEEK_SET, &position)), QStringLiteral("Failed to position to start"));
    Check(position == 0, QStringLiteral("Bad position"));
  }
  std::vector<char> buffer(bufferSize);
  uint64_t position = 0;
  while (position < sourceSize) {
    const auto count = uint32_t(std::min<uint64_t>(bufferSize, sourceSize - position));
    uint32_t read = 0;
    Check(Succeeded(source.Read(buffer.data(), count, &read)) && read <= count, QStringLiteral("Read error"));
    if (read == 0) break;
    position += read;
    uint32_t written = 0;
    Check(Succeeded(target.Write(buffer.data(), read, &written)), QStringLiteral("Write error"));
    Check(written == read, QStringLiteral("Partial write"));
  }
  uint64_t sourceEnd = 0;
  return position == sourceSize && Succeeded(source.Seek(0, STREAM_SEEK_END, &sourceEnd)) && sourceEnd == sourceSize;
}

// One attempt of copying source into target (a new empty replacement): in the kernel where the
// streams can, else by blocks; then both commits (the source's first, so that a committed target
// is always a completed copy; the target's with commitFlags). A read or write that fails raises
// ECheckError (the caller tries again); a failed seek, a source that ends early, grows or changes
// (sourceUnchanged) or a failed commit reverts both and answers false.
bool CopyStream(IStream& source, IStream& target, uint64_t listedSize, const std::function<bool()>& sourceUnchanged,
                uint32_t commitFlags) {
  std::optional<bool> copied = CopyDirect(source, target, listedSize);
  if (!copied) copied = CopyBlocks(source, target);
  if (!copied) return FailKeepingLastError(EIO);
  if (!*copied || !sourceUnchanged()) {
    // The source changed while it was read: what was written is no copy of any one state of it.
    SetLastError(EAGAIN);
  } else if (Succeeded(source.Commit(STGC_DEFAULT)) && Succeeded(target.Commit(commitFlags))) {
    return true;
  }
  FailKeepingLastError(EIO);
  const int error = GetLastError();
  source.Revert();
  target.Revert();
  SetLastError(error);
  return false;
}

}  // namespace

TORVBasicProjectWorks::TORVBasicProjectWorks(IORVProject* owner)
    : FOwner(owner), FRetryPause([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {}

bool TORVBasicProjectWorks::FailWith(int error) {
  FLastWindowsError = uint32_t(error);
  SetLastError(error);
  return false;
}

bool TORVBasicProjectWorks::FailWithLastError() { return FailWith(GetLastError() != 0 ? GetLastError() : EIO); }

void TORVBasicProjectWorks::BeginOperation() {
  FLastWindowsError = 0;
  FLastErrorMessage.clear();
  SetLastError(0);
}

bool TORVBasicProjectWorks::RunHooked(const std::function<bool()>& before, const std::function<bool()>& change,
                                      const std::function<void()>& after, const std::function<void()>& undo) {
  ORV_ASSERT_MSG(FHistory, QStringLiteral("File operations without a history"));
  if (!before()) return FailWithLastError();
  bool done = false;
  try {
    done = change();
  } catch (const Exception&) {
    try {
      undo();
    } catch (const Exception&) {
      // The change's own exception is the one to report.
    }
    throw;
  }
  if (done) {
    after();
    return true;
  }
  FailWithLastError();
  undo();
  SetLastError(int(FLastWindowsError));
  return false;
}

bool TORVBasicProjectWorks::CopyFileContent(const std::shared_ptr<ICommonFileFSItem>& source,
                                            const std::shared_ptr<ICommonFolderFSItem>& targetFolder,
                                            const QString& name, uint32_t commitFlags, TCopyFilters filters) {
  Changing(targetFolder);
  for (int attempt = 1;; ++attempt) {
    SetLastError(0);
    std::optional<bool> copied = Guarded(
        [&]() -> std::optional<bool> {
          const TSourceState before = StateOf(source);
          IStreamPtr sourceStream = OpenListed(source);
          IStreamPtr targetStream = CreateTarget(targetFolder, name, before.UpdateTime, source, commitFlags);
          if (!sourceStream || !targetStream) return FailKeepingLastError(EIO);
          const IFileSystemManagerPtr manager = GetFileSystemManager();
          if (filters == TCopyFilters::KeepSourceForm)
            targetStream = manager->BuildStreamFilterChain(targetStream, source->GetFullName());
          else if (filters == TCopyFilters::UndoTargetForm)
            sourceStream = manager->BuildStreamFilterChain(
                sourceStream, FileSystemOf(targetFolder)->JoinPath(targetFolder->GetFullName(), name));
          return CopyStream(
              *sourceStream, *targetStream, uint64_t(before.Size),
              [&] { return SourceUnchanged(*sourceStream, source, before); }, commitFlags);
        },
        [&](const Exception& e) -> std::optional<bool> {
          const int error = ErrorOfException(e);
          SetLastError(error);
          if (attempt == kCopyAttempts || IsLastingError(error)) {
            // An operating-system error's message names the failed request or file.
            if (dynamic_cast<const EOSError*>(&e)) FLastErrorMessage = e.Message();
            return false;
          }
          return std::nullopt;
        });
    if (copied) return *copied;
    FRetryPause(kCopyRetryPauseMs);
  }
}

bool TORVBasicProjectWorks::CopyFileToFolder(const std::shared_ptr<ICommonFileFSItem>& sourceFile,
                                             const std::shared_ptr<ICommonFolderFSItem>& targetFolder,
                                             const QString& name) {
  ORV_ASSERT(sourceFile && targetFolder);
  return CopyFileContent(sourceFile, targetFolder, name);
}

bool TORVBasicProjectWorks::ReplaceFile(bool side, const std::shared_ptr<ICommonFileFSItem>& sourceFile,
                                        const std::shared_ptr<ICommonFileFSItem>& targetFile) {
  ORV_ASSERT(sourceFile && targetFile);
  BeginOperation();
  const auto target = Supports<ICommonFSElement>(targetFile);
  ORV_ASSERT(target);
  const auto folder = Supports<ICommonFolderFSItem>(target->GetParent());
  if (!folder) return FailWith(ENOENT);
  const QString name = targetFile->GetShortName();
  return RunHooked(
      [&] { return FHistory->BeforeFileWrite(side, folder, sourceFile, name); },
      // The replacement takes the name whatever the target's flags: they are never changed first,
      // so a failure leaves the target exactly as it was.
      [&] { return CopyFileContent(sourceFile, folder, name); },
      [&] { FHistory->AfterFileWrite(side, folder, name); },
      // A replacement that did not complete left the target as it was.
      [&] { FHistory->UndoFileWrite(side, folder, false, name); });
}

bool TORVBasicProjectWorks::CreateNewFile(bool side, const std::shared_ptr<ICommonFileFSItem>& sourceFile,
                                          const std::shared_ptr<ICommonFolderFSItem>& targetRoot,
                                          const QString& relativePath) {
  ORV_ASSERT(sourceFile && targetRoot);
  BeginOperation();
  const QStringList names = relativePath.split(FileSystemOf(targetRoot)->GetSeparator());
  for (const QString& name : names)
    if (!IsValidChildName(name)) return FailWith(EINVAL);
  std::shared_ptr<ICommonFolderFSItem> folder = targetRoot;
  for (qsizetype i = 0; i + 1 < names.size(); ++i) {
    const ICommonFSItemPtr child = folder->GetChildByShortName(names[i]);
    folder = Supports<ICommonFolderFSItem>(child);
    if (!folder) return FailWith(child ? ENOTDIR : ENOENT);
  }
  const QString& name = names.last();
  const ICommonFSItemPtr existing = folder->GetChildByShortName(name);
  if (const auto file = Supports<ICommonFileFSItem>(existing)) return ReplaceFile(side, sourceFile, file);
  if (existing) return FailWith(EISDIR);
  return WriteNewFile(side, sourceFile, folder, name);
}

bool TORVBasicProjectWorks::CreateFileIn(bool side, const std::shared_ptr<ICommonFileFSItem>& sourceFile,
                                         const std::shared_ptr<ICommonFolderFSItem>& targetFolder,
                                         const QString& name) {
  ORV_ASSERT(sourceFile && targetFolder);
  BeginOperation();
  if (!IsValidChildName(name)) return FailWith(EINVAL);
  return WriteNewFile(side, sourceFile, targetFolder, name);
}

bool TORVBasicProjectWorks::WriteNewFile(bool side, const std::shared_ptr<ICommonFileFSItem>& sourceFile,
                                         const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) {
  // Nothing is lost when a crash takes back a new file: the run flushes it with the rest. The
  // name is taken only while it is free, so nothing that appeared since the look is overwritten.
  return RunHooked(
      [&] { return FHistory->BeforeFileWrite(side, folder, sourceFile, name); },
      [&] {
        return CopyFileContent(sourceFile, folder, name, STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE | STGC_ONLYIFCURRENT);
      },
      [&] { FHistory->AfterFileWrite(side, folder, name); },
      [&] { FHistory->UndoFileWrite(side, folder, false, name); });
}

bool TORVBasicProjectWorks::CreateFolder(bool side, const std::shared_ptr<ICommonFolderFSItem>& targetParent,
                                         const QString& name, const std::shared_ptr<ICommonFolderFSItem>& sourceFolder) {
  ORV_ASSERT(targetParent);
  BeginOperation();
  Changing(targetParent);
  return RunHooked([&] { return FHistory->BeforeFolderCreate(side, targetParent, name, sourceFolder); },
                   [&] { return targetParent->CreateFolder(name); },
                   [&] { FHistory->AfterFolderCreate(side, targetParent, name); },
                   [&] { FHistory->UndoFolderCreate(side, targetParent, name); });
}

bool TORVBasicProjectWorks::CreateFolderByPath(bool side, const std::shared_ptr<ICommonFolderFSItem>& targetRoot,
                                               const QString& relativePath,
                                               const std::shared_ptr<ICommonFolderFSItem>& sourceFolder) {
  ORV_ASSERT(targetRoot);
  BeginOperation();
  Changing(targetRoot);
  return RunHooked(
      [&] { return FHistory->BeforeFolderCreate(side, targetRoot, relativePath, sourceFolder); },
      [&] { return FileSystemOf(targetRoot)->CreateFolderByRelativePath(targetRoot, relativePath); },
      [&] { FHistory->AfterFolderCreate(side, targetRoot, relativePath); },
      [&] { FHistory->UndoFolderCreate(side, targetRoot, relativePath); });
}

bool TORVBasicProjectWorks::CreateSubFolder(const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) {
  ORV_ASSERT(folder);
  Changing(folder);
  return folder->CreateFolder(name);
}

bool TORVBasicProjectWorks::DeleteItem(bool side, const std::shared_ptr<ICommonFSElement>& item) {
  ORV_ASSERT(item);
  BeginOperation();
  // A root's parent is its file system: roots are never deleted.
  const auto folder = Supports<ICommonFolderFSItem>(item->GetParent());
  if (!folder) return FailWith(EINVAL);
  Changing(folder);
  const QString name = item->GetShortName();
  const auto change = [&] { return item->Delete(); };
  if (Supports<ICommonFolderFSItem>(item))
    return RunHooked([&] { return FHistory->BeforeFolderDelete(side, folder, name); }, change,
                     [&] { FHistory->AfterFolderDelete(side, folder, name); },
                     [&] { FHistory->UndoFolderDelete(side, folder, name); });
  ORV_ASSERT_MSG(Supports<ICommonFileFSItem>(item), QStringLiteral("Neither file nor folder"));
  return RunHooked([&] { return FHistory->BeforeFileDelete(side, folder, name); }, change,
                   [&] { FHistory->AfterFileDelete(side, folder, name); },
                   [&] { FHistory->UndoFileDelete(side, folder, name); });
}

bool TORVBasicProjectWorks::DeleteElement(const std::shared_ptr<ICommonFSElement>& element) {
  ORV_ASSERT(element);
  if (const auto parent = Supports<ICommonFolderFSItem>(element->GetParent())) Changing(parent);
  return element->Delete();
}

bool TORVBasicProjectWorks::CopyFolder(const std::shared_ptr<ICommonFolderFSItem>& sourceFolder,
                                       const std::shared_ptr<ICommonFolderFSItem>& targetParent, const QString& name) {
  return CopyFolderTree(sourceFolder, targetParent, name, TCopyFilters::Plain);
}

bool TORVBasicProjectWorks::BackUpItem(const ICommonFSItemPtr& item,
                                       const std::shared_ptr<ICommonFolderFSItem>& backupFolder, const QString& name) {
  ORV_ASSERT(item && backupFolder);
  return LinkBackUp(item, backupFolder, name) || CopyItem(item, backupFolder, name, TCopyFilters::KeepSourceForm);
}

bool TORVBasicProjectWorks::LinkBackUp(const ICommonFSItemPtr& item,
                                       const std::shared_ptr<ICommonFolderFSItem>& backupFolder, const QString& name) {
  const auto file = Supports<ICommonFileFSItem>(item);
  auto* links = Supports<ICommonFolderFSLinks>(backupFolder.get());
  if (!file || !links) return false;
  // A link holds the bytes as stored at the file's place, as the copy does unless the backup's
  // place passes what it stores through filters of its own.
  const QString backupName = FileSystemOf(backupFolder)->JoinPath(backupFolder->GetFullName(), name);
  const IStreamPtr probe = std::make_shared<TMemoryIStream>();
  if (GetFileSystemManager()->BuildStreamFilterChain(probe, backupName) != probe) return false;
  Changing(backupFolder);
  const bool linked = links->LinkFile(file, name);
  SetLastError(0);
  return linked;
}

bool TORVBasicProjectWorks::RestoreItem(const ICommonFSItemPtr& copy, const std::shared_ptr<ICommonFolderFSItem>& folder,
                                        const QString& name) {
  return CopyItem(copy, folder, name, TCopyFilters::UndoTargetForm);
}

bool TORVBasicProjectWorks::CopyItem(const ICommonFSItemPtr& item, const std::shared_ptr<ICommonFolderFSItem>& targetFolder,
                                     const QString& name, TCopyFilters filters) {
  ORV_ASSERT(item && targetFolder);
  SetLastError(0);
  if (const auto file = Supports<ICommonFileFSItem>(item))
    return CopyFileContent(file, targetFolder, name, STGC_DEFAULT, filters);
  const auto folder = Supports<ICommonFolderFSItem>(item);
  ORV_ASSERT_MSG(folder, QStringLiteral("Neither file nor folder"));
  return CopyFolderTree(folder, targetFolder, name, filters);
}

bool TORVBasicProjectWorks::CopyFolderTree(const std::shared_ptr<ICommonFolderFSItem>& sourceFolder,
                                           const std::shared_ptr<ICommonFolderFSItem>& targetParent,
                                           const QString& name, TCopyFilters filters) {
  ORV_ASSERT(sourceFolder && targetParent);
  SetLastError(0);
  Changing(targetParent);
  if (!targetParent->CreateFolder(name)) return FailKeepingLastError(EIO);
  const auto target = Supports<ICommonFolderFSItem>(targetParent->GetChildByShortName(name));
  if (!target) return FailKeepingLastError(ENOTDIR);
  TUTF8NamedInterfaceList items;
  const bool listed = Guarded(
      [&] {
        sourceFolder->EnumerateItems(QStringLiteral("*.*"), QString(), false, items, nullptr, true);
        return true;
      },
      [](const Exception& e) {
        SetLastError(ErrorOfException(e));
        return false;
      });
  if (!listed) return false;
  for (int i = 0; i < items.Count(); ++i) {
    const std::shared_ptr<IInterface> item = items.GetItem(i);
    if (const auto folder = Supports<ICommonFolderFSItem>(item)) {
      if (!CopyFolderTree(folder, target, items.GetName(i), filters)) return false;
    } else if (const auto file = Supports<ICommonFileFSItem>(item)) {
      if (!CopyFileContent(file, target, items.GetName(i), STGC_DEFAULT, filters)) return false;
    }
  }
  return true;
}

void TORVBasicProjectWorks::Changing(const std::shared_ptr<ICommonFolderFSItem>& folder) {
  const QString fullName = folder->GetFullName();
  if (FChangedFolderNames.contains(fullName)) return;
  FChangedFolderNames.insert(fullName);
  FChangedFolders.push_back(folder);
}

void TORVBasicProjectWorks::FlushChanges() {
  const std::vector<std::shared_ptr<ICommonFolderFSItem>> folders = std::exchange(FChangedFolders, {});
  FChangedFolderNames.clear();
  QSet<QString> flushedVolumes;
  std::exception_ptr failure;
  for (const auto& folder : folders) {
    const QString volume = folder->GetVolumeId();
    // A folder gone since holds nothing to flush: its removal was a change of its parent's.
    if (volume.isEmpty() ? IsGone(folder) : flushedVolumes.contains(volume)) continue;
    flushedVolumes.insert(volume);
    try {
      CheckFlushFileSystem(*folder);
    } catch (const EOSError&) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

bool TORVBasicProjectWorks::CompareFileContents(const std::shared_ptr<ICommonFileFSItem>& leftFile,
                                                const std::shared_ptr<ICommonFileFSItem>& rightFile,
                                                QString& errorText) {
  errorText.clear();
  return Guarded(
      [&] {
        // Files the scan saw with different sizes differ without a read. Equal sizes prove
        // nothing: the reads below go on to the ends, whatever the files hold by then.
        const int64_t size = leftFile->GetSize();
        if (size != rightFile->GetSize()) return false;
        const IStreamPtr left = OpenListed(leftFile);
        const IStreamPtr right = OpenListed(rightFile);
        if (!left || !right) return false;
        // Blocks no larger than the files, both in one buffer that is never cleared: a scan
        // compares many small files, where buffers cost as much as the reads.
        const uint32_t block = uint32_t(std::clamp<int64_t>(size, 1, kCompareBlock));
        const std::unique_ptr<char[]> buffer(new char[size_t(block) * 2]);
        char* const leftBlock = buffer.get();
        char* const rightBlock = leftBlock + block;
        for (;;) {
          const uint32_t leftCount = ReadIStreamBuffer(*left, leftBlock, block);
          const uint32_t rightCount = ReadIStreamBuffer(*right, rightBlock, block);
          if (leftCount != rightCount || std::memcmp(leftBlock, rightBlock, leftCount) != 0) return false;
          // A short block means both reads met the end.
          if (leftCount < block) return true;
        }
      },
      [&](const Exception& e) {
        errorText = e.Message();
        return false;
      });
}
