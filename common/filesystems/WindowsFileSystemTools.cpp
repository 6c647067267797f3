/*
 * Presents the local disk as a tree of elements: mounted drives under one file system, folders and
 * files below them, and streams on the files. Paths are normalised by text, statx turns a path,
 * folder entry or open descriptor into a snapshot, and KindOf decides from that snapshot what may
 * become an element. Elements keep their snapshot and guard names and snapshot with a mutex picked
 * by address. Replaced files are written to a hidden temporary beside the target, which takes the
 * final name at Commit and is removed on Revert or release. Most operations that return bool or
 * HRESULT leave the cause as the last error, so it has to be read before another call changes it.
 */
#include "common/filesystems/WindowsFileSystemTools.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>
#include <QLoggingCategory>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/DirTreeTools.h"
#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/LastError.h"
#include "common/LiteTools.h"
#include "common/ShellTools.h"
#include "common/TextCompare.h"
#include "common/TimeTools.h"
#include "common/UTF8Lists.h"
#include "common/WideTools.h"
#include "common/WinTools.h"

// LocalPathOf strips this prefix, and TWindowsFolder::GetParent uses it to find the file system
// above "/".
const QString kFileURLPrefix = QStringLiteral("file://");

namespace {

Q_LOGGING_CATEGORY(lcLocalDisk, "orv.filesystems.local")

const QString kComputerName = QStringLiteral("Computer");
// The one normalised path that ends in a slash, which is why the path helpers below treat it
// apart.
const QString kRoot = QStringLiteral("/");
// 1 January 0100, the update time of a drive.
constexpr DateTime kEarliestDateTime = -657434.0;
// Upper limit of the buffer in CopyTo; it also keeps each chunk within the uint32_t counts of Read
// and Write.
constexpr uint32_t kCopyChunk = 4 * 1024 * 1024;

// The result is often used as Native(path).constData() inside a call: the temporary lives until
// the end of that full expression, so such a pointer must not be stored.
QByteArray Native(const QString& path) { return path.toUtf8(); }

// Returns false so that a caller can set the reason and leave in one statement, also as the right
// side of "||".
bool FailWith(int errorCode) {
  SetLastError(errorCode);
  return false;
}

// A name an item of the local disk may have.
bool IsLocalChildName(const QString& name) { return IsValidChildName(name) && !IsReplacementName(name); }

// The throwing counterpart of IsLocalChildName, for callers that return a stream and so have no
// false to give back.
void CheckLocalChildName(const QString& name) {
  CheckValidChildName(name);
  if (IsReplacementName(name)) throw Exception(Format(QStringLiteral("Invalid name: %s"), {name}));
}

// ---- Paths ----

// The absolute path with "//" and "." dropped and ".." resolved by the text ("/.." is "/"); empty
// for a path that is not absolute.
QString NormalizeLocalPath(const QString& path) {
  // For example "/a//b/./../c" collects a and b, ignores ".", lets ".." take b away again, adds c
  // and gives "/a/c". Links are not looked at: "/link/.." is "/" wherever the link leads.
  if (!path.startsWith(QLatin1Char('/'))) return QString();
  QStringList names;
  for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (name == QLatin1String("..")) {
      // At the root there is nothing to take away, so a surplus ".." is dropped.
      if (!names.isEmpty()) names.removeLast();
    } else if (name != QLatin1String(".")) {
      names << name;
    }
  }
  return kRoot + names.join(QLatin1Char('/'));
}

// The folder above a normalised path ("/" above "/a"); empty for "/".
QString ParentPathOf(const QString& path) {
  if (path == kRoot) return QString();
  // For "/a/b" the last slash is at 2 and left(2) is "/a"; for "/a" it is at 0, where left(0)
  // would be empty instead of the root.
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash <= 0 ? kRoot : path.left(slash);
}

// Gives "b" for "/a/b", the whole text when there is no slash, and an empty text for "/", which
// callers have to handle.
QString LastItemOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

QString JoinLocalPath(const QString& folder, const QString& name) {
  return TSlashPathFileSystem::JoinSlashPath(folder, name);
}

// ---- Snapshots ----

// A statx time as a file time cut to whole milliseconds.
FileTime FileTimeOf(const statx_timestamp& time) {
  // Dividing and multiplying again drops the ticks below one millisecond, so two times within the
  // same millisecond become equal.
  const FileTime value = TimespecToFileTime(timespec{time_t(time.tv_sec), long(time.tv_nsec)});
  return FloorDiv(value, kFileTimeTicksPerMs) * kFileTimeTicksPerMs;
}

// The birth time is a request, not a promise: the kernel tells in stx_mask whether it delivered
// it, and FillFindData checks that bit.
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

// entry: the entry itself; target: what it reaches (the same unless the entry is a link).
void FillFindData(QStringView shortName, const struct statx& entry, const struct statx& target,
                  TWindowsFindData& data) {
  // The attributes need both modes, since only the entry's own mode tells that it is a link.
  // Everything after this line describes the target.
  data.Attributes = FileAttributesFromModes(shortName, entry.stx_mode, target.stx_mode);
  data.LastWriteTime = FileTimeOf(target.stx_mtime);
  data.LastAccessTime = FileTimeOf(target.stx_atime);
  // Without a birth time from the file system the last write time stands in, so CreationTime holds
  // a usable value either way.
  data.CreationTime = (target.stx_mask & STATX_BTIME) != 0 ? FileTimeOf(target.stx_btime) : data.LastWriteTime;
  data.Size = int64_t(target.stx_size);
  data.Mode = target.stx_mode;
}

// The snapshot of name in dirFd; false with the errno value as the last error.
bool LoadFindDataAt(int dirFd, const char* name, QStringView shortName, TWindowsFindData& data) {
  struct statx entry {};
  // The entry itself is examined first. For anything but a link this one call is enough, and the
  // copy below serves as the target.
  if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW, kStatxMask, &entry) != 0) return FailWithErrno();
  struct statx target = entry;
  // A link costs a second call that follows it. When its target is missing the whole snapshot
  // fails, so a broken link looks like an entry that cannot be read.
  if (S_ISLNK(entry.stx_mode) && statx(dirFd, name, 0, kStatxMask, &target) != 0) return FailWithErrno();
  FillFindData(shortName, entry, target, data);
  return true;
}

[[noreturn]] void RaiseOpenFailure(const QString& path) {
  // The text comes from the last error, so this must run before any other call that could set it.
  throw ELastWin32Error(Format(QStringLiteral("Failed to open file: %s. Error: %s"), {path, GetLastErrorText()}));
}

DateTime CheckedDateTime(FileTime value) {
  const DateTime result = ToDateTime(value);
  Check(InSystemTimeRange(result), QStringLiteral("Failed to convert file time"));
  return result;
}

// What a snapshot is to the system.
TFolderEntryKind KindOf(const TWindowsFindData& data) {
  // Mode is that of the target, so a link to a regular file counts as a File. Only links to
  // folders are told apart, by the reparse point attribute; that is what keeps a listing from
  // walking through them.
  if (S_ISREG(data.Mode)) return TFolderEntryKind::File;
  if (!S_ISDIR(data.Mode)) return TFolderEntryKind::Special;
  return (data.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? TFolderEntryKind::FolderLink
                                                                : TFolderEntryKind::Folder;
}

// The snapshot of path when it is a file (or a link to one); otherwise nothing.
std::optional<TWindowsFindData> FileFindData(const QString& path) {
  TWindowsFindData data;
  // A failed look and a look that finds something other than a file give the same answer: nothing.
  if (!TWindowsFindDataHelper::LoadFromPath(path, data, false) || KindOf(data) != TFolderEntryKind::File)
    return std::nullopt;
  return data;
}

// ---- Names left out ----

QString LeftOutReason(TFolderEntryKind kind) {
  // Meant for kinds that do not become elements. The default branch answers for Unreadable, and
  // would answer for File and Folder too, so callers filter those out first.
  switch (kind) {
    case TFolderEntryKind::InvalidName:
      return TranslateString(QStringLiteral("WindowsFileSystemTools_SkippedInvalidName"),
                             QStringLiteral("Left out: the name is not valid UTF-8 or holds \"\\\""));
    case TFolderEntryKind::FolderLink:
      return TranslateString(QStringLiteral("WindowsFileSystemTools_SkippedFolderLink"),
                             QStringLiteral("Left out: a symbolic link to a folder is not followed"));
    case TFolderEntryKind::Special:
      return TranslateString(QStringLiteral("WindowsFileSystemTools_SkippedSpecialFile"),
                             QStringLiteral("Left out: a FIFO, socket or device is not opened"));
    default:
      return TranslateString(QStringLiteral("WindowsFileSystemTools_SkippedUnreadable"),
                             QStringLiteral("Left out: a link without target, or an entry that cannot be read"));
  }
}

// A trace line, and a scan warning when the progress callback takes them.
void ReportLeftOut(ICommonFSEnumerateItemsProgress* progress, const QString& fullName, TFolderEntryKind kind) {
  // The trace line is written whether or not the callback accepts warnings, so an entry passed
  // over leaves a mark in either case.
  const QString reason = LeftOutReason(kind);
  qCWarning(lcLocalDisk, "%s: %s", qUtf8Printable(fullName), qUtf8Printable(reason));
  if (auto* warnings = Supports<ICommonFSEnumerateItemsWarnings>(progress)) warnings->ScanWarning(fullName, reason);
}

// ---- Renaming ----

// Moves oldPath to newPath unless newPath exists. File systems without RENAME_NOREPLACE get a
// hard link and an unlink for files; folders are then not renamed.
bool MoveNoReplace(const QString& oldPath, const QString& newPath) {
  const QByteArray from = Native(oldPath);
  const QByteArray to = Native(newPath);
  // The kernel checks the new name and renames in one step, so nobody can take the name between a
  // check and the move.
  if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
  // These two values mean that the flag or the call is not supported. Others, such as EEXIST for a
  // taken name, are real answers and must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS) return FailWithErrno();
  struct stat st {};
  if (lstat(from.constData(), &st) != 0) return FailWithErrno();
  // Folders cannot be hard linked, so the fallback has no way to move them without the risk of
  // replacing something.
  if (S_ISDIR(st.st_mode)) return FailWith(EINVAL);
  // link() fails with EEXIST when the new name is taken, which keeps the promise not to replace.
  // Until the unlink below, the file has both names.
  if (link(from.constData(), to.constData()) != 0) return FailWithErrno();
  if (unlink(from.constData()) == 0) return true;
  // Saved first because the unlink that takes the new name back may change errno. The file then
  // has just its old name again, as before the call.
  const int error = errno;
  unlink(to.constData());
  return FailWith(error);
}

// ---- Columns ----

// The file's size, cached in the item when it keeps one.
int64_t CachedSizeOf(ICommonFileFSItem& file, IWindowsCachedItem* cache) {
  if (!cache) return file.GetSize();
  // -1 marks a size not yet cached, so an empty file's 0 is cached like any other size.
  if (cache->GetCachedSize() == -1) cache->SetCachedSize(file.GetSize());
  return cache->GetCachedSize();
}

// The element's local update time, cached in the item when it keeps one.
DateTime CachedUpdateTimeOf(ICommonFSElement& element, IWindowsCachedItem* cache) {
  if (!cache) return element.GetUpdateDateTimeLocal();
  // Here 0 is the mark for "not cached". A drive's fixed time is far below zero and is therefore
  // kept.
  if (cache->GetCachedUpdateDT() == 0) cache->SetCachedUpdateDT(element.GetUpdateDateTimeLocal());
  return cache->GetCachedUpdateDT();
}

// closedir also closes the descriptor that fdopendir took over, so a descriptor got through dirfd
// must not be closed separately.
struct TDirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using TDirHandle = std::unique_ptr<DIR, TDirCloser>;

// The open folder path, or null with the errno value as the last error. The folder itself may be
// reached through links: it was chosen or listed as a folder.
TDirHandle OpenFolder(const QString& path) {
  // O_DIRECTORY makes the open itself refuse anything that is not a folder, so no separate check
  // with a gap after it is needed.
  const int fd = open(Native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // On success the DIR owns fd. On failure fd still belongs to this function, which is why it is
  // closed below.
  TDirHandle dir(fd >= 0 ? fdopendir(fd) : nullptr);
  if (!dir) {
    // Records the error before close(), which could overwrite errno.
    FailWithErrno();
    if (fd >= 0) close(fd);
  }
  return dir;
}

}  // namespace

// ---- TWindowsFindDataHelper ----

bool TWindowsFindDataHelper::LoadFromPath(const QString& path, TWindowsFindData& target, bool raiseException) {
  // Reset first, so that after a failure the caller holds a default snapshot and not the one of an
  // earlier path. LinkFile reads the mode after a failed load and depends on this.
  target = TWindowsFindData();
  if (LoadFindDataAt(AT_FDCWD, Native(path).constData(), LastItemOf(path), target)) return true;
  if (raiseException) RaiseOpenFailure(path);
  return false;
}

// The name is resolved relative to the open folder, so the lookup stays in that folder even when
// its path is renamed or replaced during a listing.
bool TWindowsFindDataHelper::LoadFromEntry(int dirFd, const char* name, QStringView shortName,
                                           TWindowsFindData& target) {
  target = TWindowsFindData();
  return LoadFindDataAt(dirFd, name, shortName, target);
}

bool TWindowsFindDataHelper::LoadFromHandle(int handle, const QString& shortName, TWindowsFindData& target) {
  target = TWindowsFindData();
  struct statx entry {};
  // With AT_EMPTY_PATH the empty name stands for the descriptor itself. Opening has already
  // followed any link, so one snapshot serves as both entry and target.
  if (statx(handle, "", AT_EMPTY_PATH, kStatxMask, &entry) != 0) return FailWithErrno();
  FillFindData(shortName, entry, entry, target);
  return true;
}

DateTime TWindowsFindDataHelper::GetLocalUpdateDateTime(const TWindowsFindData& data) {
  return GMTToLocal(CheckedDateTime(data.LastWriteTime));
}

void TWindowsFindDataHelper::GetGMTTimes(const TWindowsFindData& data, DateTime& creationTime,
                                         DateTime& lastAccessTime, DateTime& lastModificationTime) {
  creationTime = CheckedDateTime(data.CreationTime);
  lastAccessTime = CheckedDateTime(data.LastAccessTime);
  lastModificationTime = CheckedDateTime(data.LastWriteTime);
}

// ---- TWindowsStream ----

namespace {

// Any value other than read and create, not just kWindowsStreamReadWrite, opens the file for
// reading and writing.
TFileMode FileModeOf(uint32_t openMode) {
  switch (openMode) {
    case kWindowsStreamRead: return TFileMode::fmOpenRead;
    case kWindowsStreamCreate: return TFileMode::fmCreate;
    default: return TFileMode::fmOpenReadWrite;
  }
}

}  // namespace

// FWriteMode is true for every mode but reading. Commit uses it to decide whether to flush, and
// Clone to choose how the file is opened again.
TWindowsStream::TWindowsStream(const QString& path, uint32_t openMode)
    : FStream(path, FileModeOf(openMode), 0666), FPath(path), FWriteMode(openMode != kWindowsStreamRead) {}

// A stream with a listed size counts as a reading one: Commit does not flush it and Clone opens
// for reading.
TWindowsStream::TWindowsStream(const QString& path, int64_t listedSize)
    : FStream(path, TListedSize{listedSize}), FPath(path), FWriteMode(false) {}

// Wraps a descriptor that is already open. The path need not be the name it was opened under: a
// replacement passes the final path while the descriptor belongs to its temporary.
TWindowsStream::TWindowsStream(const QString& path, int handle) : FStream(path, handle), FPath(path), FWriteMode(true) {}

std::shared_ptr<TWindowsStream> TWindowsStream::Create(const QString& path, uint32_t openMode) {
  return std::shared_ptr<TWindowsStream>(new TWindowsStream(path, openMode));
}

std::shared_ptr<TWindowsStream> TWindowsStream::CreateListed(const QString& path, int64_t listedSize) {
  return std::shared_ptr<TWindowsStream>(new TWindowsStream(path, listedSize));
}

HRESULT TWindowsStream::Read(void* pv, uint32_t cb, uint32_t* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  if (!pv && cb > 0) return STG_E_INVALIDPOINTER;
  // Cleared because the result below is judged by the last error; one left over from earlier would
  // turn a normal end of file into a failure. With 100 bytes left and cb 4096, count is 100, the
  // last error stays 0 and the answer is S_OK.
  SetLastError(0);
  const int64_t count = FStream.Read(pv, cb);
  if (pcbRead) *pcbRead = uint32_t(count);
  // Fewer bytes without a system error is the end of the file, which is no failure.
  return count == int64_t(cb) || GetLastError() == 0 ? S_OK : E_FAIL;
}

HRESULT TWindowsStream::Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  if (!pv && cb > 0) return STG_E_INVALIDPOINTER;
  SetLastError(0);
  const int64_t count = FStream.Write(pv, cb);
  if (pcbWritten) *pcbWritten = uint32_t(count);
  // Unlike a short read, a short write is a failure, since no end of file can explain it. The
  // caller still learns through pcbWritten how much went out.
  if (count == int64_t(cb)) return S_OK;
  if (GetLastError() == 0) SetLastError(EIO);  // the system took nothing more and said nothing
  return E_FAIL;
}

// Moves the descriptor's own position, which Read, Write and CopyDirectTo share. An unknown origin
// is refused before the file is touched, and a target before the start fails in lseek, leaving the
// position as it was.
HRESULT TWindowsStream::Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) {
  int whence;
  switch (dwOrigin) {
    case STREAM_SEEK_SET: whence = SEEK_SET; break;
    case STREAM_SEEK_CUR: whence = SEEK_CUR; break;
    case STREAM_SEEK_END: whence = SEEK_END; break;
    default: return STG_E_INVALIDFUNCTION;
  }
  const off_t position = lseek(FStream.Handle(), off_t(dlibMove), whence);
  if (position < 0) {
    FailWithErrno();
    return STG_E_INVALIDFUNCTION;
  }
  if (plibNewPosition) *plibNewPosition = uint64_t(position);
  return S_OK;
}

HRESULT TWindowsStream::SetSize(uint64_t libNewSize) {
  // off_t is signed, so a larger value would turn negative in the cast.
  if (libNewSize > uint64_t(INT64_MAX)) return STG_E_INVALIDFUNCTION;
  // ftruncate does not move the position: after shrinking it may lie past the end, and a later
  // write there leaves a gap of zeros.
  if (ftruncate(FStream.Handle(), off_t(libNewSize)) == 0) return S_OK;
  FailWithErrno();
  return E_FAIL;
}

// Copies from the current position through Read and the target's own Write, so it works with any
// stream. A cb of 10 MiB goes in chunks of 4, 4 and 2 MiB.
HRESULT TWindowsStream::CopyTo(const std::shared_ptr<IStream>& stm, uint64_t cb, uint64_t* pcbRead,
                               uint64_t* pcbWritten) {
  if (pcbRead) *pcbRead = 0;
  if (pcbWritten) *pcbWritten = 0;
  if (!stm) return STG_E_INVALIDPOINTER;
  std::vector<char> buffer(size_t(std::min<uint64_t>(cb, kCopyChunk)));
  uint64_t copied = 0;
  while (copied < cb) {
    const uint32_t chunk = uint32_t(std::min<uint64_t>(kCopyChunk, cb - copied));
    uint32_t read = 0;
    const HRESULT readResult = Read(buffer.data(), chunk, &read);
    // Counted before the write, so after a failed write pcbRead may be larger than pcbWritten.
    if (pcbRead) *pcbRead += read;
    if (Failed(readResult)) return E_FAIL;
    // A source shorter than cb still ends in S_OK; a caller that needs the full count has to
    // compare the counters.
    if (read == 0) break;  // the end of the file
    uint32_t written = 0;
    if (Failed(stm->Write(buffer.data(), read, &written)) || written < read) return E_FAIL;
    if (pcbWritten) *pcbWritten += written;
    copied += written;
  }
  return S_OK;
}

// Lets the kernel copy between two local files without passing the data through this process.
// E_NOTIMPL means that nothing was copied and neither position moved, so the caller can still use
// CopyTo; E_FAIL can come after part of the data has arrived, and pcbCopied tells how much.
HRESULT TWindowsStream::CopyDirectTo(IStream& target, uint64_t cb, uint64_t* pcbCopied) {
  if (pcbCopied) *pcbCopied = 0;
  auto* local = dynamic_cast<TWindowsStream*>(&target);
  // The copy goes straight to the target's descriptor and past its Write, so the target has to be
  // asked here whether it still accepts data.
  if (!local || !local->TakesWrites()) return E_NOTIMPL;
  uint64_t copied = 0;
  while (copied < cb) {
    // The kernel takes at most about 2 GiB a call.
    const size_t chunk = size_t(std::min<uint64_t>(cb - copied, uint64_t(1) << 30));
    // With null offsets the kernel uses and advances the positions of both descriptors, so each
    // round continues where the last one ended.
    const ssize_t count = copy_file_range(FStream.Handle(), nullptr, local->FStream.Handle(), nullptr, chunk, 0);
    if (count < 0) {
      const int error = errno;
      // Kernels and file systems that cannot copy between these two files say so at the first call.
      if (copied == 0 && (error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL)) return E_NOTIMPL;
      // A signal interrupted the call before it copied anything, so the same chunk is asked for
      // again.
      if (error == EINTR) continue;
      SetLastError(error);
      return E_FAIL;
    }
    if (count == 0) break;  // the end of this file
    copied += uint64_t(count);
    if (pcbCopied) *pcbCopied = copied;
  }
  return S_OK;
}

HRESULT TWindowsStream::Commit(uint32_t) {
  // A stream opened for reading has nothing of its own to flush and succeeds at once. The commit
  // flags have no effect here.
  if (FWriteMode && fsync(FStream.Handle()) != 0) {
    FailWithErrno();
    return E_FAIL;
  }
  return S_OK;
}

// Writes go directly into the file, so there is nothing to take back. TWindowsReplacementStream,
// which writes to a temporary, overrides this.
HRESULT TWindowsStream::Revert() { return E_FAIL; }

HRESULT TWindowsStream::LockRegion(uint64_t, uint64_t, uint32_t) { return STG_E_INVALIDFUNCTION; }

HRESULT TWindowsStream::UnlockRegion(uint64_t, uint64_t, uint32_t) { return STG_E_INVALIDFUNCTION; }

// Reads the open file and not the path, so it stays right after a rename. For a replacement the
// size and times are the temporary's while the name is the final path. A failed look raises an
// exception instead of returning an HRESULT.
HRESULT TWindowsStream::Stat(STATSTG* pstatstg, uint32_t grfStatFlag) {
  if (!pstatstg) return STG_E_INVALIDPOINTER;
  *pstatstg = STATSTG();
  TWindowsFindData data;
  if (!TWindowsFindDataHelper::LoadFromHandle(FStream.Handle(), LastItemOf(FPath), data)) RaiseOpenFailure(FPath);
  pstatstg->cbSize = uint64_t(data.Size);
  pstatstg->mtime = data.LastWriteTime;
  pstatstg->ctime = data.CreationTime;
  pstatstg->atime = data.LastAccessTime;
  if ((grfStatFlag & STATFLAG_NONAME) == 0) pstatstg->pwcsName = FPath;
  return S_OK;
}

// Opens the path again, so the clone has a position of its own, independent of this stream's. A
// stream made with kWindowsStreamCreate is cloned for reading and writing, not by creating the
// file once more.
HRESULT TWindowsStream::Clone(std::shared_ptr<IStream>* ppstm) {
  if (!ppstm) return STG_E_INVALIDPOINTER;
  try {
    *ppstm = Create(FPath, FWriteMode ? kWindowsStreamReadWrite : kWindowsStreamRead);
  } catch (const EStreamError&) {
    return E_FAIL;  // the last error tells why
  }
  return S_OK;
}

// ---- Replacements ----

namespace {

// The stream of a replacement: a hidden temporary beside the target that Commit renames over it.
// After Commit or Revert it takes no more writes or commits; released before, it removes the
// temporary.
class TWindowsReplacementStream final : public TWindowsStream {
 public:
  // A new temporary in folderPath for the file shortName, made with mode less the umask; with
  // exactMode the file gets mode itself at the commit; with onlyNew the commit takes a free name
  // only. Raises EOSError with the errno value when the temporary cannot be made.
  static std::shared_ptr<TWindowsReplacementStream> Create(const QString& folderPath, const QString& shortName,
                                                           DateTime updateDateTimeGMT, mode_t mode, bool exactMode,
                                                           bool onlyNew) {
    // A name that is already taken leads to another try with a new one; any other error ends the
    // loop at once.
    for (int attempt = 0;; ++attempt) {
      const QString temporary = JoinLocalPath(folderPath, NewReplacementName());
      // Never through a link: O_EXCL makes the name anew. The kernel narrows mode by the umask, so
      // the temporary is never more open than the file will be.
      const int handle =
          open(Native(temporary).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (handle >= 0) {
        return std::shared_ptr<TWindowsReplacementStream>(new TWindowsReplacementStream(
            JoinLocalPath(folderPath, shortName), temporary, handle, updateDateTimeGMT, mode, exactMode, onlyNew));
      }
      // Attempts count from 0, so the 101st collision in a row gives up instead of looping for
      // ever.
      if (errno != EEXIST || attempt == 100) {
        // Copied before the calls below, which may change errno; the last error, the message and
        // the exception then carry the same value.
        const int error = errno;
        SetLastError(error);
        throw EOSError(Format(QStringLiteral("Cannot create a temporary file in %s. %s"),
                              {folderPath, SysErrorMessage(error)}),
                       error);
      }
    }
  }
  // Covers a stream let go without Commit or Revert. The descriptor is still open here, which does
  // not hinder the unlink. After either call FDone is set and this does nothing.
  ~TWindowsReplacementStream() override { Drop(); }

  // After Commit the descriptor refers to the file under its final name, so a late write would
  // change finished content; FDone stops that. Reading is not restricted.
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override {
    if (!FDone) return TWindowsStream::Write(pv, cb, pcbWritten);
    if (pcbWritten) *pcbWritten = 0;
    return STG_E_REVERTED;
  }
  HRESULT SetSize(uint64_t libNewSize) override { return FDone ? STG_E_REVERTED : TWindowsStream::SetSize(libNewSize); }
  // A clone would outlive the temporary.
  HRESULT Clone(std::shared_ptr<IStream>*) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Commit(uint32_t grfCommitFlags) override {
    if (FDone) return STG_E_REVERTED;
    // The flags can only tighten onlyNew: a stream made with FOnlyNew stays so, and
    // STGC_ONLYIFCURRENT adds the rule for this one commit. Flushing happens unless the caller
    // gives it up explicitly.
    const bool placed = PutInPlace((grfCommitFlags & STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE) == 0,
                                   FOnlyNew || (grfCommitFlags & STGC_ONLYIFCURRENT) != 0);
    // Runs after failure too, so a commit has one chance: when it fails the temporary is removed
    // and a second Commit answers STG_E_REVERTED.
    Drop();
    return placed ? S_OK : STG_E_CANTSAVE;
  }
  // Succeeds after a commit as well, but does not undo it: by then Drop has nothing left to
  // remove.
  HRESULT Revert() override {
    Drop();
    return S_OK;
  }

 protected:
  // CopyDirectTo writes to the descriptor without passing through Write, so this repeats the FDone
  // check for it.
  bool TakesWrites() const override { return !FDone; }

 private:
  TWindowsReplacementStream(const QString& path, QString temporary, int handle, DateTime updateDateTimeGMT,
                            mode_t mode, bool exactMode, bool onlyNew)
      : TWindowsStream(path, handle), FTemporary(std::move(temporary)), FUpdateDateTimeGMT(updateDateTimeGMT),
        FMode(mode), FExactMode(exactMode), FOnlyNew(onlyNew) {}

  // Time and permissions are set before the name shows the file. A file that replaces another
  // reaches the disk before the rename, so that the name never shows content that a crash could
  // still take back; so does a new one unless the caller leaves that to a later flush of the file
  // system (flush false): a crash can then only lose a name that showed nothing before. onlyNew
  // takes a name only while nothing has it: the rename itself refuses a taken one (EEXIST).
  bool PutInPlace(bool flush, bool onlyNew) {
    // Checked before anything is changed, because a time outside the range could not be converted
    // for futimens.
    if (!InSystemTimeRange(FUpdateDateTimeGMT)) return FailWith(EINVAL);
    const int handle = FStream.Handle();
    // The access time is left alone; only the modification time is set. It must come after the
    // last write, which would set it to the present again.
    const timespec times[2] = {{0, UTIME_OMIT}, FileTimeToTimespec(ToFileTime(FUpdateDateTimeGMT))};
    // fchmod is not narrowed by the umask, so an exact mode arrives unchanged. The descriptor is
    // already open for writing, so a read-only mode does not get in the way of the steps that
    // follow.
    if (futimens(handle, times) != 0 || (FExactMode && fchmod(handle, FMode) != 0)) return FailWithErrno();
    // With onlyNew a taken name ends the commit. Otherwise flush true goes straight to fsync and
    // rename, while flush false first tries for a free name and takes the flushed way only when
    // that fails.
    if (onlyNew) {
      // Comes after the time and mode were set, so they reach the disk together with the content.
      if (flush && fsync(handle) != 0) return FailWithErrno();
      if (!MoveNoReplace(FTemporary, FPath)) return false;
    } else if (flush || !MoveNoReplace(FTemporary, FPath)) {
      // Whatever keeps the new name from being taken as it is (a file has it) takes the flushed way.
      if (fsync(handle) != 0) return FailWithErrno();
      // rename() replaces what has the name, a link included, but refuses a folder (EISDIR).
      if (rename(Native(FTemporary).constData(), Native(FPath).constData()) != 0) return FailWithErrno();
    }
    // From here the temporary's name is gone and the file belongs to FPath, so Drop must not
    // unlink any more.
    FPlaced = true;
    return true;
  }
  // May be called repeatedly: the first call removes an unplaced temporary, later ones change
  // nothing.
  void Drop() {
    if (!FDone && !FPlaced) unlink(Native(FTemporary).constData());
    FDone = true;
  }

  // Full path of the temporary; the final path is FPath of the base class. Both lie in the same
  // folder, so the rename stays within one folder.
  const QString FTemporary;
  const DateTime FUpdateDateTimeGMT;
  // Used when the temporary is created, where the umask narrows it, and again in PutInPlace when
  // FExactMode asks for it unchanged.
  const mode_t FMode;
  const bool FExactMode;
  const bool FOnlyNew;  // the name is taken only while it is free, whatever the commit's flags
  // Set by Commit, whether it succeeded or not, and by Revert; it is not cleared again.
  bool FDone = false;
  // Set only once the file has its final name.
  bool FPlaced = false;
};

// Raises EOSError EINVAL unless shortName may name a replaced file.
void CheckReplacementName(const QString& shortName) {
  if (!IsLocalChildName(shortName)) throw EOSError(Format(QStringLiteral("Invalid name: %s"), {shortName}), EINVAL);
}

// The permissions a replacement gives its file: a local source's own (exact); otherwise those of
// a new file, without write permission when the source is read-only.
std::pair<mode_t, bool> ReplacementMode(const ICommonFSItemPtr& permissionSource) {
  // The mask keeps the nine permission bits and drops set-user-ID, set-group-ID and sticky: 04755
  // becomes 0755.
  if (auto local = Supports<TWindowsFSElement>(permissionSource)) return {local->FindData().Mode & 0777, true};
  const auto element = Supports<ICommonFSElement>(permissionSource);
  const bool readOnly = element && (element->GetFlags() & FILE_ATTRIBUTE_READONLY) != 0;
  // Not exact, so the umask applies: with 022, 0666 becomes 0644 and 0444 stays 0444. A source
  // that is no element counts as writable.
  return {readOnly ? 0444 : 0666, false};
}

}  // namespace

// ---- Columns ----

int TWindowsFSColumns::GetColumnCount() { return 4; }

// The indexes 0 to 3 mean the same here, in GetColumnValue and in CompareItems, and GetColumnCount
// has to agree with them; a new column needs a change in all four.
std::shared_ptr<IColumnDetails> TWindowsFSColumns::GetColumnDetails(int index) {
  switch (index) {
    case 0: return TColumnDetails::Create(TranslateString(QStringLiteral("WindowsFileSystemTools_ColumnFileName"), QStringLiteral("Name")), 20, 0);
    case 1: return TColumnDetails::Create(TranslateString(QStringLiteral("WindowsFileSystemTools_ColumnFileSize"), QStringLiteral("Size")), 20, 1);
    case 2: return TColumnDetails::Create(TranslateString(QStringLiteral("WindowsFileSystemTools_ColumnFileType"), QStringLiteral("Type")), 20, 0);
    case 3: return TColumnDetails::Create(TranslateString(QStringLiteral("WindowsFileSystemTools_ColumnUpdateDT"), QStringLiteral("Updated")), 20, 0);
  }
  throw ENotImplemented();
}

QString TWindowsFSColumns::GetColumnValue(int index, const ICommonFSItemPtr& item) {
  switch (index) {
    case 0: return item->GetShortTitle();
    case 1:
      if (auto file = Supports<ICommonFileFSItem>(item))
        return FormatByteSize(CachedSizeOf(*file, Supports<IWindowsCachedItem>(item.get())));
      return QString();
    case 2:
      if (Supports<ICommonContainerFSItem>(item))
        return TranslateString(QStringLiteral("WindowsFileSystemTools_ColumnValueFolderType"), QStringLiteral("Folder"));
      return TranslateString(QStringLiteral("WindowsFileSystemTools_ColumnValueFileType"), QStringLiteral("File"));
    case 3: {
      auto* cache = Supports<IWindowsCachedItem>(item.get());
      // The cached time is tried first, so an item that has one is shown without being asked for
      // its element interface or its snapshot.
      if (cache && cache->GetCachedUpdateDT() != 0) return FormatDefaultDateTime(cache->GetCachedUpdateDT());
      if (auto element = Supports<ICommonFSElement>(item)) return FormatDefaultDateTime(CachedUpdateTimeOf(*element, cache));
      return QString();
    }
  }
  throw ENotImplemented();
}

int TWindowsFSColumns::CompareItems(int index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2) {
  switch (index) {
    case 0: {
      const int result = CompareTextLocale(item1->GetShortTitle(), item2->GetShortTitle(), true);
      // Only the sign of the text comparison matters, so the result is compared with 0 to get the
      // same form as the other columns.
      return CompareValues(result, 0);
    }
    case 1: {
      auto file1 = Supports<ICommonFileFSItem>(item1);
      auto file2 = Supports<ICommonFileFSItem>(item2);
      // When either item has no size, what is compared is whether each has one; two folders
      // therefore count as equal and keep no order of their own here.
      if (!file1 || !file2) return CompareValues(file1 != nullptr, file2 != nullptr);
      return CompareValues(CachedSizeOf(*file1, Supports<IWindowsCachedItem>(item1.get())),
                           CachedSizeOf(*file2, Supports<IWindowsCachedItem>(item2.get())));
    }
    case 2:
      return CompareValues(Supports<ICommonContainerFSItem>(item1) != nullptr,
                           Supports<ICommonContainerFSItem>(item2) != nullptr);
    case 3: {
      auto element1 = Supports<ICommonFSElement>(item1);
      auto element2 = Supports<ICommonFSElement>(item2);
      if (!element1 || !element2) return CompareValues(element1 != nullptr, element2 != nullptr);
      return CompareValues(CachedUpdateTimeOf(*element1, Supports<IWindowsCachedItem>(item1.get())),
                           CachedUpdateTimeOf(*element2, Supports<IWindowsCachedItem>(item2.get())));
    }
  }
  throw ENotImplemented();
}

// 0 means that no index is cached yet, so an item whose icon really has index 0 is looked up each
// time.
int TWindowsFSColumns::GetImageIndex(bool large, const ICommonFSItemPtr& item) {
  auto* cache = Supports<IPhysicalCachedIcon>(item.get());
  if (cache && cache->GetCachedImageIndex() != 0) return cache->GetCachedImageIndex();
  const int index = GetSystemIconIndex(item->GetFullName(), false, large);
  if (cache) cache->SetCachedImageIndex(index);
  return index;
}

// ---- TWindowsFSElement ----

TWindowsFSElement::TWindowsFSElement(QString shortName, std::optional<TWindowsFindData> findData)
    : FShortName(std::move(shortName)), FSearchRec(std::move(findData)) {}

std::mutex& TWindowsFSElement::Sync() const {
  // Nobody holds two of these at once, so items that share one cannot deadlock.
  static std::mutex locks[64];
  // Picks one of 64 shared mutexes by address. Dividing by the largest alignment removes low bits
  // that would be alike for most objects: with an alignment of 16, addresses 4096 and 4112 give
  // 256 and 257, and so locks 0 and 1.
  return locks[(reinterpret_cast<uintptr_t>(this) / alignof(std::max_align_t)) % std::size(locks)];
}

QString TWindowsFSElement::GetShortName() {
  std::lock_guard lock(Sync());
  return FShortName;
}

// Loads the snapshot on first need and raises when the path cannot be examined. The load runs
// without the lock because GetFullName takes it itself, and the mutex is not recursive. Once
// stored, the snapshot is returned as it is, even when the disk has changed since.
TWindowsFindData TWindowsFSElement::FindData() {
  {
    std::lock_guard lock(Sync());
    if (FSearchRec) return *FSearchRec;
  }
  TWindowsFindData data;
  TWindowsFindDataHelper::LoadFromPath(GetFullName(), data, true);
  std::lock_guard lock(Sync());
  // Two threads may both have loaded; the first to get here decides, and both return the same
  // snapshot.
  if (!FSearchRec) FSearchRec = data;
  return *FSearchRec;
}

DateTime TWindowsFSElement::GetUpdateDateTimeLocal() {
  return TWindowsFindDataHelper::GetLocalUpdateDateTime(FindData());
}

DateTime TWindowsFSElement::GetUpdateDateTimeGMT() {
  DateTime creationTime, lastAccessTime, lastModificationTime;
  GetGMTTimes(creationTime, lastAccessTime, lastModificationTime);
  return lastModificationTime;
}

void TWindowsFSElement::GetGMTTimes(DateTime& creationTime, DateTime& lastAccessTime, DateTime& lastModificationTime) {
  TWindowsFindDataHelper::GetGMTTimes(FindData(), creationTime, lastAccessTime, lastModificationTime);
}

// Changes the disk first and the names in memory only after that succeeded, so a refused rename
// leaves the element as it was.
bool TWindowsFSElement::Rename(const QString& newShortName) {
  if (!IsLocalChildName(newShortName)) return FailWith(EINVAL);
  const QString oldPath = GetFullName();
  const QString parentPath = ParentPathOf(oldPath);
  if (parentPath.isEmpty()) return FailWith(EBUSY);  // the root
  const QString newPath = JoinLocalPath(parentPath, newShortName);
  // Must precede the move: without replacing, a rename onto the same name would be refused as
  // taken.
  if (newPath == oldPath) return true;
  if (!MoveNoReplace(oldPath, newPath)) return false;
  Renamed(newShortName, newPath);
  return true;
}

// The full path is ignored here because a file builds its own from its folder; TWindowsFolder
// overrides this to update the path it stores.
void TWindowsFSElement::Renamed(const QString& newShortName, const QString&) {
  // Swapped in, so the old name is released after the lock.
  QString name = newShortName;
  std::lock_guard lock(Sync());
  FShortName.swap(name);
}

int TWindowsFSElement::ModifyFlags(uint32_t set, uint32_t clear) {
  // A link's mode would be that of its target, which may lie anywhere.
  return ModifyFileAttributes(GetFullName(), set, clear, false);
}

uint32_t TWindowsFSElement::GetFlags() { return FindData().Attributes; }

// ---- TWindowsFile ----

TWindowsFile::TWindowsFile(TCreateKey, std::shared_ptr<TWindowsFolder> owner, const QString& shortName,
                           std::optional<TWindowsFindData> findData)
    : TWindowsFSElement(shortName, std::move(findData)), FOwner(std::move(owner)) {}

std::shared_ptr<TWindowsFile> TWindowsFile::Create(std::shared_ptr<TWindowsFolder> owner, const QString& shortName,
                                                   std::optional<TWindowsFindData> findData) {
  // A file cannot do without its folder: the path, the parent and the file system all come from
  // it.
  ORV_ASSERT(owner != nullptr);
  return std::make_shared<TWindowsFile>(TCreateKey(), std::move(owner), shortName, std::move(findData));
}

// Built anew at each call, so the files of a renamed folder follow it. The two locks involved are
// taken one after the other, never together.
QString TWindowsFile::GetFullName() { return JoinLocalPath(FOwner->GetFullName(), GetShortName()); }

ICommonContainerFSItemPtr TWindowsFile::GetParent() { return FOwner; }

ICommonFileSystemPtr TWindowsFile::GetFileSystem() { return FOwner->GetFileSystem(); }

// For a link this removes the link itself and leaves its target.
bool TWindowsFile::Delete() { return unlink(Native(GetFullName()).constData()) == 0 || FailWithErrno(); }

// Also true when the name now belongs to a folder, or when the file cannot be examined.
bool TWindowsFile::IsDeleted() { return !FileFindData(GetFullName()); }

int64_t TWindowsFile::GetSize() { return FindData().Size; }

IStreamPtr TWindowsFile::OpenStream(bool write) {
  // Taken once, so that the stream and the filter chain get the same path even if the file is
  // renamed in between.
  const QString path = GetFullName();
  return GetFileSystemManager()->BuildStreamFilterChain(
      TWindowsStream::Create(path, write ? kWindowsStreamReadWrite : kWindowsStreamRead), path);
}

IStreamPtr TWindowsFile::OpenListedForReading() {
  const TWindowsFindData data = FindData();
  // A listed size has a meaning only for a regular file or a link to one; anything else goes
  // through the ordinary open, which reports its own error.
  if (KindOf(data) != TFolderEntryKind::File) return OpenStream(false);
  const QString path = GetFullName();
  return GetFileSystemManager()->BuildStreamFilterChain(TWindowsStream::CreateListed(path, data.Size), path);
}

// ---- TWindowsFolder ----

TWindowsFolder::TWindowsFolder(ICommonContainerFSItemPtr owner, const QString& fullName,
                               std::optional<TWindowsFindData> findData, bool disk)
    : TWindowsFSElement(QString(), std::move(findData)), FOwner(std::move(owner)) {
  // "/a/" is stored as "/a", while "/" stays because of the size check. No lock is needed yet: no
  // other thread knows the object.
  FFullName = fullName.size() > 1 && fullName.endsWith(QLatin1Char('/')) ? fullName.chopped(1) : fullName;
  // A disk shows its whole mount point as its name, such as "/mnt/usb"; an ordinary folder there
  // would be "usb".
  FShortName = disk ? FFullName : LastItemOf(FFullName);
  if (FShortName.isEmpty()) FShortName = FFullName;
}

std::shared_ptr<TWindowsFolder> TWindowsFolder::Create(ICommonContainerFSItemPtr owner, const QString& fullName,
                                                       std::optional<TWindowsFindData> findData) {
  // Of the folders made here only "/" counts as a disk.
  return std::shared_ptr<TWindowsFolder>(
      new TWindowsFolder(std::move(owner), fullName, std::move(findData), fullName == kRoot));
}

QString TWindowsFolder::GetFullName() {
  std::lock_guard lock(Sync());
  return FFullName;
}

QString TWindowsFolder::ChildPath(const QString& shortName) { return JoinLocalPath(GetFullName(), shortName); }

// Both names change under one lock, so no reader gets the full path half changed or a name swapped
// while it is being copied.
void TWindowsFolder::Renamed(const QString& newShortName, const QString& newFullName) {
  QString shortName = newShortName;
  QString fullName = newFullName;
  std::lock_guard lock(Sync());
  FShortName.swap(shortName);
  FFullName.swap(fullName);
}

// The owner may be missing when the folder was made from a full path; it is then looked up once
// and kept. The lookup runs without the lock, because the manager creates and questions other
// elements that may share the same mutex.
ICommonContainerFSItemPtr TWindowsFolder::GetParent() {
  QString fullName;
  {
    std::lock_guard lock(Sync());
    if (FOwner) return FOwner;
    fullName = FFullName;
  }
  ORV_ASSERT(!fullName.isEmpty());
  // For "/home/x" the parent is the item of "/home"; for "/" the parent path is empty and the file
  // system itself is the parent.
  const QString parentPath = ParentPathOf(fullName);
  const IFileSystemManagerPtr manager = GetFileSystemManager();
  const ICommonContainerFSItemPtr parent =
      parentPath.isEmpty() ? manager->GetFileSystemByPrefix(kFileURLPrefix)
                           : Supports<ICommonContainerFSItem>(manager->GetItemByFullName(parentPath));
  std::lock_guard lock(Sync());
  // Another thread may have found the parent meanwhile; its result stays, so all callers see one
  // owner.
  if (!FOwner) FOwner = parent;
  return FOwner;
}

// Climbs from parent to parent until one is itself a file system. Each step may look up a missing
// owner through the manager.
ICommonFileSystemPtr TWindowsFolder::GetFileSystem() {
  const ICommonContainerFSItemPtr parent = GetParent();
  if (auto fileSystem = Supports<ICommonFileSystem>(parent)) return fileSystem;
  auto child = Supports<ICommonFSChild>(parent);
  if (!child)
    throw Exception(Format(QStringLiteral("FileSystem object can not be accessed by Object name %s"), {GetShortName()}));
  return child->GetFileSystem();
}

// Removes an otherwise empty folder. Stale temporaries of replacements are cleared first: listings
// hide them, so a folder that looks empty could otherwise not be removed. Any other content makes
// rmdir fail, and a folder that cannot be opened is left for rmdir to judge.
bool TWindowsFolder::Delete() {
  const QString path = GetFullName();
  if (const TDirHandle dir = OpenFolder(path)) {
    std::vector<TFolderEntry> entries;
    ReadFolderEntries(dir.get(), entries);
    for (const TFolderEntry& entry : entries)
      if (entry.Kind == TFolderEntryKind::File && IsStaleReplacementName(entry.Text))
        unlinkat(dirfd(dir.get()), entry.Name.constData(), 0);
  }
  return rmdir(Native(path).constData()) == 0 || FailWithErrno();
}

bool TWindowsFolder::IsDeleted() {
  TWindowsFindData data;
  return !TWindowsFindDataHelper::LoadFromPath(GetFullName(), data, false) || !S_ISDIR(data.Mode);
}

// Gives null for a bad name, a missing entry, a link to a folder and a special file alike, so a
// child reached by name is of the same kinds that a listing shows.
ICommonFSItemPtr TWindowsFolder::GetChildByShortName(const QString& shortName) {
  if (!IsLocalChildName(shortName)) return nullptr;
  const QString path = ChildPath(shortName);
  TWindowsFindData data;
  if (!TWindowsFindDataHelper::LoadFromPath(path, data, false)) return nullptr;
  switch (KindOf(data)) {
    case TFolderEntryKind::File: return TWindowsFile::Create(SharedThis<TWindowsFolder>(), shortName, data);
    case TFolderEntryKind::Folder: return Create(SharedThis<TWindowsFolder>(), path, data);
    default: return nullptr;
  }
}

namespace {

// The listing of a local folder: the children's names in the buffer the folder was read into, and
// their snapshots.
class TWindowsListing final : public TCommonFSListing {
 public:
  // Holds an offset and not a pointer, so children stay valid when the text buffer is moved into
  // the listing. Text 5 with Length 3 means the units 5, 6 and 7.
  struct TChild {
    uint32_t Text;  // the name, at Texts[Text], Length units long
    uint32_t Length;
    TWindowsFindData Data;
  };

  // The base path is fixed when listing starts, so the folders taken from one listing share it
  // even if the folder is renamed meanwhile.
  TWindowsListing(std::shared_ptr<TWindowsFolder> folder, QString base)
      : FFolder(std::move(folder)), FBase(std::move(base)) {}
  int Count() const override { return int(Children.size()); }
  QStringView Name(int index) const override {
    const TChild& child = Children[size_t(index)];
    return QStringView(Texts.data() + child.Text, qsizetype(child.Length));
  }
  bool IsFolder(int index) const override { return S_ISDIR(Children[size_t(index)].Data.Mode); }
  // Elements are made on demand and not kept: taking the same index twice gives two separate ones.
  // A folder needs its full path, while a file gets along with its name and its folder.
  std::shared_ptr<ICommonFSElement> Take(int index) override {
    const TChild& child = Children[size_t(index)];
    const QString name = Name(index).toString();
    if (IsFolder(index)) return TWindowsFolder::Create(FFolder, JoinLocalPath(FBase, name), child.Data);
    return TWindowsFile::Create(FFolder, name, child.Data);
  }

  // ListChildren fills Children first and moves the buffer in at the end; until then Name has
  // nothing to read from.
  std::u16string Texts;
  std::vector<TChild> Children;

 private:
  const std::shared_ptr<TWindowsFolder> FFolder;
  const QString FBase;
};

}  // namespace

void TWindowsFolder::EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                                    TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress,
                                    bool raiseOnError) {
  const std::unique_ptr<TCommonFSListing> listing =
      ListChildren(includeMasks, excludeMasks, masksForContainers, progress, raiseOnError);
  // Reserves once for old and new items and never asks for less than there is: 10 items and a
  // listing of 500 ask for at least 510.
  items.SetCapacity(std::max(items.Capacity(), items.Count() + listing->Count()));
  for (int i = 0; i < listing->Count(); ++i) items.Add(listing->Name(i).toString(), listing->Take(i));
}

namespace {

// A listing is examined in blocks, each reported before the next is examined, so that the
// caller hears of progress as often as one entry at a time would let it.
constexpr size_t kStatBlock = 4096;
// Blocks of at least this many entries are examined on several threads: one stat costs a few
// microseconds, most of them in the kernel, and a thread far more to start.
constexpr size_t kParallelStats = 1024;
// How many entries a thread claims at a time; a full block of 4096 makes 128 such claims.
constexpr size_t kStatChunk = 32;
// The calling thread works too, so at most four threads examine a block.
constexpr unsigned kStatHelpers = 3;

// Examines entries [first, end) of names again, as they may have changed since they were read:
// into found and kinds (index - first), the snapshot and kind of each file and folder; the kind
// as read for the others.
void StatEntries(int dirFd, const TFolderNames& names, size_t first, size_t end, std::vector<TWindowsFindData>& found,
                 std::vector<TFolderEntryKind>& kinds) {
  // The one value the threads compete for: each claims its next range by advancing it.
  std::atomic<size_t> next{first};
  const auto work = [&] {
    // fetch_add gives every range to exactly one thread. For entries 4096 to 4999 the ranges start
    // at 4096, 4128 and so on; the last starts at 4992 and is cut to 8 entries. Claims past the
    // end just finish the loop.
    for (size_t from = next.fetch_add(kStatChunk); from < end; from = next.fetch_add(kStatChunk)) {
      for (size_t i = from; i < std::min(end, from + kStatChunk); ++i) {
        const TFolderNames::TName& entry = names.Names[i];
        // Each index is written by a single thread and the vectors are not resized meanwhile, so
        // the results need no lock.
        TFolderEntryKind& kind = kinds[i - first];
        kind = entry.Kind;
        if (kind == TFolderEntryKind::File || kind == TFolderEntryKind::Folder)
          kind = TWindowsFindDataHelper::LoadFromEntry(dirFd, names.BytesOf(entry), names.TextOf(entry), found[i - first])
                     ? KindOf(found[i - first])
                     : TFolderEntryKind::Unreadable;
      }
    }
  };
  std::vector<std::thread> helpers;
  const unsigned cores = std::thread::hardware_concurrency();
  // 500 entries need no helper; 2000 entries get 3 on 8 cores and 1 on 2 cores.
  // hardware_concurrency may return 0 when it does not know, and the test for less than 2 keeps
  // "cores - 1" from wrapping round.
  const unsigned helperCount = end - first < kParallelStats || cores < 2 ? 0 : std::min(kStatHelpers, cores - 1);
  for (unsigned t = 0; t < helperCount; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the others do the work
    }
  }
  // The caller takes part, so all entries are done even when no helper could be started.
  work();
  // The helpers use local variables and the caller's vectors by reference, so they must have ended
  // before this returns.
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

// Reads all names first, then examines them block by block and keeps the files and folders that
// pass the masks, each with a fresh snapshot. With raiseOnError false a folder that cannot be
// opened gives an empty listing, and one that fails while being read gives what was read so far.
std::unique_ptr<TCommonFSListing> TWindowsFolder::ListChildren(const QString& includeMasks,
                                                               const QString& excludeMasks, bool masksForContainers,
                                                               ICommonFSEnumerateItemsProgress* progress,
                                                               bool raiseOnError) {
  const QString base = GetFullName();
  auto listing = std::make_unique<TWindowsListing>(SharedThis<TWindowsFolder>(), base);
  const auto raiseListingFailure = [&] {
    // The message uses the last error, so this has to be called directly after the failure.
    throw ELastWin32Error(Format(QStringLiteral("Failed to list folder %s. Error: %s"), {base, GetLastErrorText()}));
  };
  const TDirHandle dir = OpenFolder(base);
  if (!dir) {
    if (raiseOnError) raiseListingFailure();
    return listing;
  }
  TFolderNames names;
  if (!ReadFolderNames(dir.get(), names) && raiseOnError) raiseListingFailure();

  listing->Children.reserve(names.Names.size());
  const size_t total = names.Names.size();
  std::vector<TWindowsFindData> found;
  std::vector<TFolderEntryKind> kinds;
  for (size_t block = 0; block < total; block += kStatBlock) {
    const size_t end = std::min(total, block + kStatBlock);
    // Refilled for each block, so no snapshot or kind of the block before can be taken for one of
    // this block.
    found.assign(end - block, TWindowsFindData());
    kinds.assign(end - block, TFolderEntryKind::Unreadable);
    StatEntries(dirfd(dir.get()), names, block, end, found, kinds);
    for (size_t i = block; i < end; ++i) {
      const TFolderNames::TName& entry = names.Names[i];
      const QString name = names.TextOf(entry).toString();
      if (IsReplacementName(name)) {
        // A replacement's temporary is never shown; one that a killed writer of this machine left goes.
        if (entry.Kind == TFolderEntryKind::File && IsStaleReplacementName(name))
          unlinkat(dirfd(dir.get()), names.BytesOf(entry), 0);
        continue;
      }
      // A backslash overrides whatever the system said about the entry, because GetItemByFullName
      // takes no path that holds one.
      const TFolderEntryKind kind = name.contains(QLatin1Char('\\')) ? TFolderEntryKind::InvalidName : kinds[i - block];
      const bool folder = kind == TFolderEntryKind::Folder;
      if (!folder && kind != TFolderEntryKind::File) {
        ReportLeftOut(progress, JoinLocalPath(base, name), kind);
        continue;
      }
      // Reported before the masks are applied, so the callback also hears of items that are then
      // filtered out. Folders come with their full path, files with the bare name.
      if (progress) progress->ScanProgress(folder ? JoinLocalPath(base, name) : name);
      if (PassesEnumerateMasks(name, folder, includeMasks, excludeMasks, masksForContainers))
        listing->Children.push_back({entry.Text, entry.Length, found[i - block]});
    }
  }
  // Moved only now, because the loop above looks its names up through names. The offsets stored in
  // Children remain right.
  listing->Texts = std::move(names.Texts);
  return listing;
}

bool TWindowsFolder::SetChildUpdateDateTimeGMT(const QString& shortName, DateTime dateTime) {
  if (!IsLocalChildName(shortName)) return FailWith(EINVAL);
  const QString path = ChildPath(shortName);
  // A folder itself takes a time too; a link to one is never followed.
  struct stat st {};
  const bool folder = lstat(Native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
  return SetFileDateTimeEx(path, ftLastWriteTime, false, folder, dateTime);
}

bool TWindowsFolder::CreateFolder(const QString& shortName) {
  if (!IsLocalChildName(shortName)) return FailWith(EINVAL);
  const QByteArray path = Native(ChildPath(shortName));
  // The umask narrows the mode; with 022 the folder gets 0755.
  if (mkdir(path.constData(), 0777) == 0) return true;
  if (errno != EEXIST) return FailWithErrno();
  struct stat st {};
  // A folder that already exists counts as success. lstat does not follow, so a link to a folder
  // is refused as a taken name.
  return (lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)) || FailWith(EEXIST);
}

// Writes under the final name from the start, so others can see unfinished content;
// CreateReplacement avoids that.
IStreamPtr TWindowsFolder::CreateFile(const QString& shortName) {
  CheckLocalChildName(shortName);
  const QString path = ChildPath(shortName);
  return GetFileSystemManager()->BuildStreamFilterChain(TWindowsStream::Create(path, kWindowsStreamCreate), path);
}

// Flushes the whole file system that holds the folder, not just the folder. This is the later
// flush that makes up for commits made with STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE.
bool TWindowsFolder::FlushFileSystem() {
  const int folder = open(Native(GetFullName()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return FailWithErrno();
  const bool flushed = syncfs(folder) == 0;
  // Kept because close() may change errno before the result is returned.
  const int error = errno;
  close(folder);
  return flushed || FailWith(error);
}

// Gives the file a second name in this folder without copying its content. Both names then stand
// for one file, so a change through either shows in the other.
bool TWindowsFolder::LinkFile(const std::shared_ptr<ICommonFileFSItem>& file, const QString& shortName) {
  const auto local = Supports<TWindowsFile>(file);
  if (!local) return FailWith(EXDEV);
  if (!IsLocalChildName(shortName)) return FailWith(EINVAL);
  const QByteArray from = Native(local->GetFullName());
  struct stat st {};
  if (lstat(from.constData(), &st) != 0) return FailWithErrno();
  // Only a regular file with a single name qualifies. After one success the count is 2, so linking
  // the same file again is refused with EMLINK.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return FailWith(EMLINK);
  const QString folderPath = GetFullName();
  const QByteArray to = Native(JoinLocalPath(folderPath, shortName));
  if (link(from.constData(), to.constData()) == 0) return true;
  if (errno != EEXIST) return FailWithErrno();
  // Only a file (or a link to one) gives up its name, as to a replacement.
  TWindowsFindData existing;
  if (!TWindowsFindDataHelper::LoadFromPath(JoinLocalPath(folderPath, shortName), existing, false) ||
      KindOf(existing) != TFolderEntryKind::File)
    return FailWith(S_ISDIR(existing.Mode) ? EISDIR : EEXIST);
  // link() cannot replace a name, so the file first gets a hidden name in the same folder, which
  // rename then puts over the old one in a single step; the target name is at no moment missing.
  const QByteArray temporary = Native(JoinLocalPath(folderPath, NewReplacementName()));
  if (link(from.constData(), temporary.constData()) != 0) return FailWithErrno();
  const bool renamed = rename(temporary.constData(), to.constData()) == 0;
  // Kept because the unlink below may change errno.
  const int error = errno;
  // A rename between two names of one file does nothing: the temporary goes either way.
  unlink(temporary.constData());
  return renamed || FailWith(error);
}

// The device number in decimal, the same for folders on one mounted device; empty when the folder
// cannot be examined or is none.
QString TWindowsFolder::GetVolumeId() {
  struct stat st {};
  if (stat(Native(GetFullName()).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return QString();
  return QString::number(quint64(st.st_dev));
}

// Joins file system id in hex, inode number and, where known, birth time. An id of 0x1f, inode 42
// and a birth time of 1700000000 s and 5 ns give "1f:42:1700000000.5"; the nanoseconds are not
// padded. Empty when the folder cannot be opened or its inode is unknown.
QString TWindowsFolder::GetFolderIdentity() {
  // All from one open folder: a folder put in its place meanwhile cannot mix in.
  const int fd = open(Native(GetFullName()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return QString();
  struct statx st {};
  struct statfs fs {};
  const bool found = statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) == 0 && (st.stx_mask & STATX_INO) != 0;
  const bool fileSystemFound = found && fstatfs(fd, &fs) == 0;
  close(fd);
  if (!found) return QString();
  // A network file system gets another device number at each mount; its id stays.
  quint64 fileSystem = 0;
  if (fileSystemFound) {
    // The id is an opaque structure, so its bytes are copied. The target starts at 0, so a shorter
    // id leaves the remaining bytes defined.
    static_assert(sizeof fs.f_fsid <= sizeof fileSystem);
    std::memcpy(&fileSystem, &fs.f_fsid, sizeof fs.f_fsid);
  }
  // A file system without an id of its own, or one that could not be asked, is told apart by its
  // device number.
  if (fileSystem == 0) fileSystem = makedev(st.stx_dev_major, st.stx_dev_minor);
  QString identity = QString::number(fileSystem, 16) + QLatin1Char(':') + QString::number(quint64(st.stx_ino));
  // A folder removed and made again often gets the inode it had; not the birth time.
  if ((st.stx_mask & STATX_BTIME) != 0)
    identity += QLatin1Char(':') + QString::number(qint64(st.stx_btime.tv_sec)) + QLatin1Char('.') +
                QString::number(st.stx_btime.tv_nsec);
  return identity;
}

IStreamPtr TWindowsFolder::CreateReplacement(const QString& shortName, DateTime updateDateTimeGMT,
                                             const ICommonFSItemPtr& permissionSource) {
  CheckReplacementName(shortName);
  const QString folderPath = GetFullName();
  const QString path = JoinLocalPath(folderPath, shortName);
  // Only a file (or a link to one) is replaced: nothing a listing leaves out is lost unseen. A free
  // name costs one look; what has the name is looked at through its link.
  struct stat st {};
  if (lstat(Native(path).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
    TWindowsFindData existing;
    const bool found = S_ISLNK(st.st_mode) && TWindowsFindDataHelper::LoadFromPath(path, existing, false);
    if (!found || KindOf(existing) != TFolderEntryKind::File) {
      // A folder or a link to one gives EISDIR. A FIFO gives EEXIST, and so does a link without
      // target, since found is then false and the link's own mode is used.
      const int error = S_ISDIR(found ? existing.Mode : st.st_mode) ? EISDIR : EEXIST;
      SetLastError(error);
      throw EOSError(Format(QStringLiteral("Not file: %s"), {path}), error);
    }
  }
  return NewReplacement(shortName, updateDateTimeGMT, permissionSource, false);
}

// Does not look at the name now: a taken one is refused at the commit with EEXIST, when the answer
// still counts.
IStreamPtr TWindowsFolder::CreateNewFileReplacement(const QString& shortName, DateTime updateDateTimeGMT,
                                                    const ICommonFSItemPtr& permissionSource) {
  CheckReplacementName(shortName);
  return NewReplacement(shortName, updateDateTimeGMT, permissionSource, true);
}

// Both ways of replacing end here. No content appears under shortName until the returned stream is
// committed; releasing it without a commit leaves the folder as it was.
IStreamPtr TWindowsFolder::NewReplacement(const QString& shortName, DateTime updateDateTimeGMT,
                                          const ICommonFSItemPtr& permissionSource, bool onlyNew) {
  const QString folderPath = GetFullName();
  const auto [mode, exactMode] = ReplacementMode(permissionSource);
  return GetFileSystemManager()->BuildStreamFilterChain(
      TWindowsReplacementStream::Create(folderPath, shortName, updateDateTimeGMT, mode, exactMode, onlyNew),
      JoinLocalPath(folderPath, shortName));
}

// ---- TWindowsDrive ----

std::shared_ptr<TWindowsDrive> TWindowsDrive::Create(ICommonContainerFSItemPtr owner, const QString& fullName) {
  return std::shared_ptr<TWindowsDrive>(new TWindowsDrive(std::move(owner), fullName));
}

DateTime TWindowsDrive::GetUpdateDateTimeLocal() { return kEarliestDateTime; }

DateTime TWindowsDrive::GetUpdateDateTimeGMT() { return kEarliestDateTime; }

// The fixed time spares a look at the mount point; the access time is simply the present.
void TWindowsDrive::GetGMTTimes(DateTime& creationTime, DateTime& lastAccessTime, DateTime& lastModificationTime) {
  creationTime = kEarliestDateTime;
  lastModificationTime = kEarliestDateTime;
  lastAccessTime = NowGMT();
}

// ---- TWindowsFileSystem ----

std::shared_ptr<TWindowsFileSystem> TWindowsFileSystem::Create(const QString& mountInfoPath) {
  return std::shared_ptr<TWindowsFileSystem>(new TWindowsFileSystem(mountInfoPath));
}

QString TWindowsFileSystem::GetShortName() { return kComputerName; }
QString TWindowsFileSystem::GetShortTitle() { return kComputerName; }
QString TWindowsFileSystem::GetFullName() { return kComputerName; }

QString TWindowsFileSystem::GetDescription() {
  return TranslateString(QStringLiteral("WindowsFileSystemTools_WindowsFileSystemDescription"),
                         QStringLiteral("Computer namespace"));
}

// Reads the mount table at each call, so drives mounted or removed since appear or vanish. A table
// that cannot be read gives no drives.
QStringList TWindowsFileSystem::Drives() {
  QFile table(FMountInfoPath);
  if (!table.open(QIODevice::ReadOnly)) return {};
  QStringList drives = GetDrivesOfMountInfo(
      table.readAll(), {DRIVE_REMOVABLE, DRIVE_FIXED, DRIVE_REMOTE, DRIVE_CDROM, DRIVE_RAMDISK}, QString());
  // Brought to the same form that GetChildByShortName gives its argument, or its exact comparison
  // would miss them.
  for (QString& drive : drives) drive = ExcludeSeparator(drive);
  std::sort(drives.begin(), drives.end());
  return drives;
}

ICommonFSItemPtr TWindowsFileSystem::GetChildByShortName(const QString& shortName) {
  const QString name = ExcludeSeparator(shortName);
  // Only a current mount point is a child of the computer; an ordinary folder path gives null
  // here.
  if (!Drives().contains(name)) return nullptr;
  return TWindowsDrive::Create(SharedThis<ICommonContainerFSItem>(), name);
}

void TWindowsFileSystem::EnumerateItems(const QString& includeMasks, const QString& excludeMasks,
                                        bool masksForContainers, TUTF8NamedInterfaceList& items,
                                        ICommonFSEnumerateItemsProgress*, bool) {
  // Drives are treated as containers for the masks; the progress callback and the error flag are
  // not used.
  const auto self = SharedThis<ICommonContainerFSItem>();
  for (const QString& drive : Drives())
    if (PassesEnumerateMasks(drive, true, includeMasks, excludeMasks, masksForContainers))
      items.Add(drive, TWindowsDrive::Create(self, drive));
}

bool TWindowsFileSystem::IsMyPrefix(const QString& prefix) {
  return prefix.startsWith(QLatin1Char('/')) || prefix.startsWith(QLatin1String("\\\\")) ||
         prefix.startsWith(kFileURLPrefix);
}

bool TWindowsFileSystem::IsMyItem(const ICommonFSItemPtr& item) { return Supports<IWindowsFSCommonItem>(item) != nullptr; }

QString TWindowsFileSystem::ExcludeSeparator(const QString& source) {
  // The root is its own separator, and stripping it would leave an empty name.
  return source == kRoot ? source : TSlashPathFileSystem::ExcludeSeparator(source);
}

QString TWindowsFileSystem::LocalPathOf(const QString& fullName) {
  QString path;
  QStringList share;  // server, share and the names below it
  if (fullName.startsWith(kFileURLPrefix)) {
    QString rest = fullName.mid(kFileURLPrefix.size());
    // Removes the nine letters of "localhost" and keeps the slash, so the rest is an absolute
    // path.
    if (rest.startsWith(QLatin1String("localhost/"))) rest = rest.mid(9);
    const QByteArray bytes = QByteArray::fromPercentEncoding(rest.toUtf8());
    const QString decoded = QString::fromUtf8(bytes);
    // Bytes that are not valid UTF-8 do not survive the way to text and back, so the comparison
    // finds them. A zero byte would cut the path short in a system call.
    if (decoded.toUtf8() != bytes || bytes.contains('\0')) return QString();
    if (decoded.startsWith(QLatin1Char('/')))
      path = decoded;
    else
      share = decoded.split(QLatin1Char('/'));
  } else if (fullName.startsWith(QLatin1String("\\\\"))) {
    share = fullName.mid(2).split(QLatin1Char('\\'));
  } else {
    path = fullName;
  }
  if (!share.isEmpty()) {
    // \\server\share\rest: the share must be mounted, and the rest may not leave it.
    if (share.size() < 2 || share[0].isEmpty() || share[1].isEmpty()) return QString();
    // Built in the slash form in which the mount table names the source of such a share.
    const QString source = QStringLiteral("//%1/%2").arg(share[0], share[1]);
    QFile table(FMountInfoPath);
    if (!table.open(QIODevice::ReadOnly)) return QString();
    QString mountPoint;
    // The loop does not stop at a match, so when a share is mounted more than once the last entry
    // is used.
    for (const TMountEntry& entry : ParseMountInfo(table.readAll()))
      if ((entry.FileSystemType == QLatin1String("cifs") || entry.FileSystemType == QLatin1String("smb3") ||
           entry.FileSystemType == QLatin1String("smbfs")) &&
          SameTextOrdinal(ExcludeSeparator(entry.Source), source))
        mountPoint = entry.MountPoint;
    if (mountPoint.isEmpty()) return QString();
    path = mountPoint;
    for (const QString& name : share.mid(2)) {
      if (name.isEmpty()) continue;
      // Checked name by name before joining, because NormalizeLocalPath would resolve a ".." in
      // the joined text and could climb out of the share. With the share mounted at "/mnt/p", the
      // rest "a\\b" gives "/mnt/p/a/b".
      if (!IsValidChildName(name)) return QString();
      path = JoinLocalPath(path, name);
    }
  }
  return NormalizeLocalPath(path);
}

ICommonFSItemPtr TWindowsFileSystem::GetItemByFullName(const QString& fullPath) {
  const QString path = LocalPathOf(fullPath);
  // Refuses the names that listings leave out as well, so a temporary or a name with a backslash
  // cannot be reached by its full path either.
  if (path.isEmpty() || path.contains(QLatin1Char('\\')) || IsReplacementName(LastItemOf(path))) return nullptr;
  if (path == kRoot) return TWindowsDrive::Create(SharedThis<ICommonContainerFSItem>(), kRoot);
  TWindowsFindData data;
  if (!TWindowsFindDataHelper::LoadFromPath(path, data, false)) return nullptr;
  // The mode is the target's, so a full path may name a link to a folder, which
  // GetChildByShortName refuses. The folders made here have no owner yet; GetParent finds it when
  // asked.
  if (S_ISREG(data.Mode))
    return TWindowsFile::Create(TWindowsFolder::Create(nullptr, ParentPathOf(path)), LastItemOf(path), data);
  if (S_ISDIR(data.Mode)) return TWindowsFolder::Create(nullptr, path, data);
  return nullptr;
}

// Makes each missing folder along the path and accepts those that exist. A failure halfway leaves
// the folders already made.
bool TWindowsFileSystem::CreateFolderByRelativePath(const std::shared_ptr<ICommonFolderFSItem>& folder,
                                                    const QString& relativePath) {
  QString path;
  QStringList names;
  if (folder) {
    path = folder->GetFullName();
    names = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (names.isEmpty()) return FailWith(EINVAL);
    // All names are checked before the first mkdir, so a bad one at the end does not leave folders
    // behind.
    for (const QString& name : names)
      if (!IsLocalChildName(name)) return FailWith(EINVAL);
  } else {
    // A full name: the user's own path, links and all.
    const QString target = LocalPathOf(relativePath);
    if (target.isEmpty()) return FailWith(EINVAL);
    path = kRoot;
    // For "/" there are no names, so the loop does nothing and the call succeeds.
    names = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  }
  const bool followLinks = !folder;
  for (const QString& name : names) {
    path = JoinLocalPath(path, name);
    const QByteArray native = Native(path);
    if (mkdir(native.constData(), 0777) == 0) continue;
    if (errno != EEXIST) return FailWithErrno();
    struct stat st {};
    // Below a given folder links are not followed, so one in the way ends in ENOTDIR and nothing
    // is made outside that folder through it. For a full name a link to a folder is passed
    // through.
    if ((followLinks ? stat(native.constData(), &st) : lstat(native.constData(), &st)) != 0) return FailWithErrno();
    if (!S_ISDIR(st.st_mode)) return FailWith(ENOTDIR);
  }
  return true;
}

// Must run before parents are looked up: GetParent asks the manager for this file system by its
// prefix.
void RegisterWindowsFileSystem() { GetFileSystemManager()->RegisterFileSystem(TWindowsFileSystem::Create()); }
