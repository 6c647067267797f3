/*
 * Moves bytes through memory, files and IStream objects behind one set of TStream calls, and
 * replaces whole files on disk. TStream builds its size, whole-read and copy helpers on Read,
 * Write and Seek, which the memory, file and wrapper classes supply. Read and Write may move fewer
 * bytes than asked, which ReadBuffer and WriteBuffer turn into an exception. TMemoryIStream
 * answers with HRESULT codes instead, and TIStreamWrapper passes such codes to OleCheck.
 * SaveFileAtomically uses none of these classes and works on a file descriptor of its own.
 */
#include "common/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LastError.h"
#include "common/WinTools.h"

// Finds the size by seeking to the end and back, so the stream must be seekable and its position
// is briefly at the end; nobody else may read or write the same stream meanwhile.
int64_t TStream::GetSize() {
  const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError(QStringLiteral("Stream read error"));
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(QStringLiteral("Stream write error"));
}

// Reads from the current position, not from the start: with size 10 and position 4 it returns 6
// bytes. At or past the end it returns an empty array.
QByteArray TStream::ReadAll() {
  const int64_t remaining = GetSize() - Position();
  QByteArray bytes;
  if (remaining <= 0) return bytes;
  bytes.resize(remaining);
  ReadBuffer(bytes.data(), remaining);
  return bytes;
}

// A count of 0 means the whole source from its start, while a positive count copies from the
// source's current position. A source that ends too early raises EReadError after the earlier
// blocks have been written.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  constexpr int64_t kBufferSize = 1 << 20;
  QByteArray buffer(int(std::min(count, kBufferSize)), Qt::Uninitialized);
  int64_t done = 0;
  while (done < count) {
    const int64_t n = std::min(count - done, kBufferSize);
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.constData(), n);
    done += n;
  }
  return done;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPosition >= FData.size()) return 0;
  const int64_t n = std::min<int64_t>(count, FData.size() - FPosition);
  std::memcpy(buffer, FData.constData() + FPosition, size_t(n));
  FPosition += n;
  return n;
}

// Overwrites in place and grows only as needed: with 3 bytes held and the position at 5, writing 2
// bytes gives size 7, with bytes 3 and 4 zero.
int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = FPosition + count;
  if (end > FData.size()) FData.resize(end, '\0');  // a gap after a seek past the end reads as zeros
  std::memcpy(FData.data() + FPosition, buffer, size_t(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: FPosition = offset; break;
    case TSeekOrigin::soCurrent: FPosition += offset; break;
    case TSeekOrigin::soEnd: FPosition = FData.size() + offset; break;
  }
  if (FPosition < 0) FPosition = 0;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
  FData.resize(std::max<int64_t>(newSize, 0), '\0');
  if (FPosition > FData.size()) FPosition = FData.size();
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  FData = source.ReadAll();
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& target) { target.WriteBuffer(FData.constData(), FData.size()); }

void TMemoryStream::LoadFromFile(const QString& fileName) {
  TFileStream file(fileName, TFileMode::fmOpenRead);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const QString& fileName) {
  TFileStream file(fileName, TFileMode::fmCreate);
  SaveToStream(file);
}

TFileStream::TFileStream(const QString& fileName, TFileMode mode, uint32_t rights) : FFileName(fileName) {
  Open(mode, rights);
  struct stat info {};
  int error = 0;
  if (::fstat(FHandle, &info) != 0)
    error = errno;
  else if (S_ISDIR(info.st_mode))
    error = EISDIR;  // a folder opens for reading on Linux but is no file: refuse it as Windows does
  else if (!S_ISREG(info.st_mode))
    error = EINVAL;
  // The destructor does not run for an object whose constructor throws, so the handle is closed
  // here. The code is held in error because close may change errno.
  if (error != 0) {
    ::close(FHandle);
    FHandle = -1;
    RaiseOpenFailure(mode, error);
  }
}

// Leaves out the fstat of the constructor above and counts down the listed size instead; Read
// checks the file only once it delivers more than that or would block. A negative size becomes 0,
// so the first byte read brings the check.
TFileStream::TFileStream(const QString& fileName, TListedSize listedSize)
    : FFileName(fileName), FUncheckedLeft(std::max<int64_t>(listedSize.Bytes, 0)) {
  Open(TFileMode::fmOpenRead, 0);
}

void TFileStream::Open(TFileMode mode, uint32_t rights) {
  const QByteArray path = FFileName.toUtf8();
  // Non-blocking, so that a FIFO without a writer cannot hold the open. Only regular files are
  // kept, for which Linux ignores the flag: it stays, and saves a system call per file. A file
  // system that makes something of it gets a blocking descriptor at its first EAGAIN.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case TFileMode::fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case TFileMode::fmOpenRead: flags |= O_RDONLY; break;
    case TFileMode::fmOpenWrite: flags |= O_WRONLY; break;
    case TFileMode::fmOpenReadWrite: flags |= O_RDWR; break;
  }
  FHandle = ::open(path.constData(), flags, mode_t(rights));
  if (FHandle < 0) RaiseOpenFailure(mode, errno);
}

void TFileStream::RaiseOpenFailure(TFileMode mode, int error) const {
  SetLastError(error);
  const QString text = SysErrorMessage(error);
  if (mode == TFileMode::fmCreate)
    throw EFCreateError(Format(QStringLiteral("Cannot create file \"%s\". %s"), {FFileName, text}));
  throw EFOpenError(Format(QStringLiteral("Cannot open file \"%s\". %s"), {FFileName, text}));
}

TFileStream::TFileStream(const QString& fileName, int handle) : FFileName(fileName), FHandle(handle) {}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

namespace {

// After a read or write that failed: true when it may be tried again, because it was interrupted
// or because the descriptor would not block (it blocks now). errno is kept otherwise.
bool MayRetry(int handle) {
  if (errno == EINTR) return true;
  if (errno != EAGAIN) return false;
  const int flags = ::fcntl(handle, F_GETFL);
  // If the flag is already off, another try would meet the same EAGAIN, so the caller's loop has
  // to end. errno is set again because fcntl may have changed it.
  if (flags < 0 || (flags & O_NONBLOCK) == 0 || ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    errno = EAGAIN;
    return false;
  }
  return true;
}

}  // namespace

// Repeats until count bytes are there or the file ends, so a short result means end of file, an
// error or a refused file.
int64_t TFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(FHandle, static_cast<char*>(buffer) + done, size_t(count - done));
    // A descriptor that would block is no regular file's, unless its file system says so.
    if (n < 0 && errno == EAGAIN && FUncheckedLeft >= 0 && !CheckedRegular()) return 0;
    if (n < 0 && MayRetry(FHandle)) continue;
    if (n <= 0) {
      if (n < 0) FailWithErrno();
      break;
    }
    done += n;
  }
  // More than the listing saw: a file that grew, or something else in its place.
  if (FUncheckedLeft >= 0 && (FUncheckedLeft -= done) < 0 && !CheckedRegular()) return 0;
  return done;
}

// Turns the countdown off first: a negative FUncheckedLeft makes Read skip both of its checks, so
// it asks at most once. With 10 bytes listed and 12 read, the count reaches -2 and brings Read
// here; a regular file keeps its 12 bytes, anything else makes Read return 0.
bool TFileStream::CheckedRegular() {
  FUncheckedLeft = -1;
  struct stat info {};
  if (::fstat(FHandle, &info) != 0) return FailWithErrno();
  if (S_ISREG(info.st_mode)) return true;
  SetLastError(EINVAL);
  return false;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(FHandle, static_cast<const char*>(buffer) + done, size_t(count - done));
    if (n < 0 && MayRetry(FHandle)) continue;
    if (n <= 0) {
      if (n < 0) FailWithErrno();
      break;
    }
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  const off_t pos = ::lseek(FHandle, off_t(offset), whence);
  if (pos < 0) {
    const int error = errno;
    SetLastError(error);
    throw EStreamError(Format(QStringLiteral("Seek in \"%s\" failed. %s"), {FFileName, SysErrorMessage(error)}));
  }
  return pos;
}

void TFileStream::SetSize(int64_t newSize) {
  if (::ftruncate(FHandle, off_t(newSize)) != 0) {
    const int error = errno;
    SetLastError(error);
    throw EStreamError(Format(QStringLiteral("Setting the size of \"%s\" failed. %s"), {FFileName, SysErrorMessage(error)}));
  }
  // ftruncate leaves the file offset alone; without this step a write after shrinking would leave
  // a gap of zeros.
  if (Position() > newSize) Seek(newSize, TSeekOrigin::soBeginning);
}

TMemoryIStream::TMemoryIStream(QByteArray data) : FData(std::make_shared<QByteArray>(std::move(data))) {}

TMemoryIStream::TMemoryIStream(std::shared_ptr<QByteArray> data, uint64_t position)
    : FData(std::move(data)), FPosition(position) {}

HRESULT TMemoryIStream::Read(void* pv, uint32_t cb, uint32_t* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  if (!pv) return STG_E_INVALIDPOINTER;
  const uint64_t size = uint64_t(FData->size());
  const uint32_t n = FPosition >= size ? 0 : uint32_t(std::min<uint64_t>(cb, size - FPosition));
  if (n > 0) std::memcpy(pv, FData->constData() + FPosition, n);
  FPosition += n;
  if (pcbRead) *pcbRead = n;
  return S_OK;
}

HRESULT TMemoryIStream::Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  if (!pv) return STG_E_INVALIDPOINTER;
  if (cb == 0) return S_OK;
  const uint64_t end = FPosition + cb;
  // Checked before the resize so that the cast to qsizetype cannot overflow. A failed allocation
  // is answered with the same code, so no bad_alloc crosses the interface.
  if (end > uint64_t(std::numeric_limits<qsizetype>::max() / 2)) return STG_E_MEDIUMFULL;
  try {
    if (end > uint64_t(FData->size())) FData->resize(qsizetype(end), '\0');
  } catch (const std::bad_alloc&) {
    return STG_E_MEDIUMFULL;
  }
  std::memcpy(FData->data() + FPosition, pv, cb);
  FPosition = end;
  if (pcbWritten) *pcbWritten = cb;
  return S_OK;
}

// On an invalid origin, an overflow or a negative target the position stays as it was. A position
// past the end is accepted, and a later Write fills the gap with zeros.
HRESULT TMemoryIStream::Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) {
  int64_t base;
  switch (dwOrigin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = int64_t(FPosition); break;
    case STREAM_SEEK_END: base = int64_t(FData->size()); break;
    default: return STG_E_INVALIDFUNCTION;
  }
  int64_t target;
  if (__builtin_add_overflow(base, dlibMove, &target) || target < 0) return STG_E_INVALIDFUNCTION;
  FPosition = uint64_t(target);
  if (plibNewPosition) *plibNewPosition = FPosition;
  return S_OK;
}

// Does not touch FPosition, which may then lie past the end; TMemoryStream::SetSize pulls its
// position back instead.
HRESULT TMemoryIStream::SetSize(uint64_t libNewSize) {
  if (libNewSize > uint64_t(std::numeric_limits<qsizetype>::max() / 2)) return STG_E_MEDIUMFULL;
  try {
    FData->resize(qsizetype(libNewSize), '\0');
  } catch (const std::bad_alloc&) {
    return STG_E_MEDIUMFULL;
  }
  return S_OK;
}

// Copies from the current position, at most to the end as it was when the call began, in pieces of
// 64 KiB: 150000 bytes go as 65536, 65536 and 18928.
HRESULT TMemoryIStream::CopyTo(const std::shared_ptr<IStream>& stm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) {
  if (pcbRead) *pcbRead = 0;
  if (pcbWritten) *pcbWritten = 0;
  if (!stm) return STG_E_INVALIDPOINTER;
  const uint64_t size = uint64_t(FData->size());
  uint64_t remaining = FPosition >= size ? 0 : std::min(cb, size - FPosition);
  // A copy keeps the source bytes alive even when the target is a clone of this stream.
  const std::shared_ptr<QByteArray> source = FData;
  uint64_t read = 0, written = 0;
  HRESULT hr = S_OK;
  while (remaining > 0 && Succeeded(hr)) {
    const uint32_t chunk = uint32_t(std::min<uint64_t>(remaining, 1u << 16));
    // Each piece is a separate copy, because the target may share this byte array and its Write
    // may resize it, moving the bytes.
    const QByteArray bytes = source->mid(qsizetype(FPosition), chunk);
    uint32_t done = 0;
    hr = stm->Write(bytes.constData(), chunk, &done);
    // The position and the read count advance by the whole piece even if the target took less;
    // only the written count shows the shortfall, which ends the loop as STG_E_MEDIUMFULL if the
    // target reported success.
    FPosition += chunk;
    read += chunk;
    written += done;
    remaining -= chunk;
    if (done < chunk && Succeeded(hr)) hr = STG_E_MEDIUMFULL;
  }
  if (pcbRead) *pcbRead = read;
  if (pcbWritten) *pcbWritten = written;
  return hr;
}

HRESULT TMemoryIStream::Commit(uint32_t) { return S_OK; }

HRESULT TMemoryIStream::Revert() { return S_OK; }

HRESULT TMemoryIStream::LockRegion(uint64_t, uint64_t, uint32_t) { return STG_E_INVALIDFUNCTION; }

HRESULT TMemoryIStream::UnlockRegion(uint64_t, uint64_t, uint32_t) { return STG_E_INVALIDFUNCTION; }

HRESULT TMemoryIStream::Stat(STATSTG* pstatstg, uint32_t) {
  if (!pstatstg) return STG_E_INVALIDPOINTER;
  *pstatstg = STATSTG{};
  pstatstg->cbSize = uint64_t(FData->size());
  return S_OK;
}

// The clone starts at this stream's position and moves on its own from there, but writes and size
// changes through either stream show in both.
HRESULT TMemoryIStream::Clone(std::shared_ptr<IStream>* ppstm) {
  if (!ppstm) return STG_E_INVALIDPOINTER;
  *ppstm = std::shared_ptr<IStream>(new TMemoryIStream(FData, FPosition));
  return S_OK;
}

TIStreamWrapper::TIStreamWrapper(IStreamPtr AStream) : FStream(std::move(AStream)) {
  ORV_ASSERT_MSG(FStream != nullptr, QStringLiteral("IStream is not assigned"));
}

namespace {
// The part of a TStream count that one IStream call moves.
uint32_t IStreamChunk(int64_t count) {
  // IStream counts have 32 bits: a request for 5 GiB moves at most 4294967295 bytes in one call,
  // and a negative count moves none.
  return count <= 0 ? 0 : uint32_t(std::min<int64_t>(count, std::numeric_limits<uint32_t>::max()));
}
}  // namespace

int64_t TIStreamWrapper::Read(void* buffer, int64_t count) {
  uint32_t done = 0;
  OleCheck(FStream->Read(buffer, IStreamChunk(count), &done));
  return done;
}

int64_t TIStreamWrapper::Write(const void* buffer, int64_t count) {
  uint32_t done = 0;
  OleCheck(FStream->Write(buffer, IStreamChunk(count), &done));
  return done;
}

int64_t TIStreamWrapper::Seek(int64_t offset, TSeekOrigin origin) {
  const uint32_t dwOrigin = origin == TSeekOrigin::soBeginning ? STREAM_SEEK_SET
                            : origin == TSeekOrigin::soCurrent ? STREAM_SEEK_CUR
                                                               : STREAM_SEEK_END;
  uint64_t position = 0;
  OleCheck(FStream->Seek(offset, dwOrigin, &position));
  return int64_t(position);
}

void TIStreamWrapper::SetSize(int64_t newSize) {
  ORV_ASSERT_MSG(newSize >= 0, QStringLiteral("Negative stream size"));
  OleCheck(FStream->SetSize(uint64_t(newSize)));
}

namespace {

[[noreturn]] void RaiseSaveError(const QString& fileName, int error) {
  SetLastError(error);
  throw EWriteError(Format(QStringLiteral("Cannot save file \"%s\". %s"), {fileName, SysErrorMessage(error)}));
}

// The path that is replaced: the target of a symbolic link, else the name itself.
QByteArray ResolveSaveTarget(const QByteArray& path) {
  struct stat st{};
  // Only a link is resolved, so that the save replaces the file it points to and the link itself
  // stays.
  if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path.constData(), nullptr);
  if (!resolved) return path;  // a dangling link is replaced by the file
  QByteArray result(resolved);
  std::free(resolved);
  return result;
}

}  // namespace

namespace {

Q_LOGGING_CATEGORY(lcStreams, "orv.streams")

// The part of a file name that its temporary's name carries: short enough that the dot before it
// and the six random characters after it still make a name the system takes, and cut between two
// UTF-8 characters.
QByteArray TemporaryBaseName(const QByteArray& name) {
  constexpr qsizetype kLongest = NAME_MAX - 8;  // "." before, ".XXXXXX" after
  if (name.size() <= kLongest) return name;
  // If the first byte cut off is a continuation byte (10xxxxxx), the cut lies inside a character
  // and moves back to its lead byte. For a three-byte character at bytes 246 to 248 the length
  // goes from 247 to 246, dropping it whole.
  qsizetype length = kLongest;
  while (length > 0 && (uchar(name[length]) & 0xC0) == 0x80) --length;
  return name.left(length);
}

}  // namespace

// Writes a temporary file, flushes it and renames it over the target. The order matters: the data
// is flushed before the name changes, so a failure up to the rename leaves the old file's contents
// as they were and removes the temporary.
void SaveFileAtomically(const QString& fileName, const QByteArray& bytes) {
  const QByteArray target = ResolveSaveTarget(fileName.toUtf8());
  const qsizetype slash = target.lastIndexOf('/');
  // The temporary must lie in the target's own folder, because rename cannot cross file systems. A
  // bare "a.ini" gives ".", and "/a.ini" gives "/".
  const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
  QByteArray temp = folder + "/." + TemporaryBaseName(target.mid(slash + 1)) + ".XXXXXX";

  struct stat old{};
  const bool exists = ::stat(target.constData(), &old) == 0;
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    const int error = errno;
    SetLastError(error);
    throw EFCreateError(Format(QStringLiteral("Cannot create file \"%s\". %s"),
                               {QString::fromUtf8(temp), SysErrorMessage(error)}));
  }
  auto fail = [&](bool open) {
    // Taken before close and unlink, which may change errno. The open flag is false once close has
    // been called, because the descriptor must not be closed a second time.
    const int error = errno;
    if (open) ::close(fd);
    ::unlink(temp.constData());
    RaiseSaveError(fileName, error);
  };
  // A new file keeps the 0600 of mkostemp. For an existing one the owner is set before the mode,
  // since changing the owner can clear the set-user-ID and set-group-ID bits.
  if (exists) {
    // Best effort: only a privileged process may hand the file back to another owner.
    [[maybe_unused]] const int chowned = ::fchown(fd, old.st_uid, old.st_gid);
    if (::fchmod(fd, old.st_mode & 07777) != 0) fail(true);
  }
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      fail(true);
    }
    data += n;
    left -= n;
  }
  if (::fsync(fd) != 0) fail(true);
  if (::close(fd) != 0) fail(false);
  if (::rename(temp.constData(), target.constData()) != 0) fail(false);
  // The file is replaced: a folder that cannot be flushed only leaves the new name to the
  // system's own flush, which is no failure of the save.
  const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) {
    const int error = errno;
    qCWarning(lcStreams, "Saved %s, but its folder could not be flushed: %s", qUtf8Printable(fileName),
              qUtf8Printable(SysErrorMessage(error)));
  }
  if (dir >= 0) ::close(dir);
}
