#include "common/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LastError.h"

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

QByteArray TStream::ReadAll() {
  const int64_t remaining = GetSize() - Position();
  QByteArray bytes;
  if (remaining <= 0) return bytes;
  bytes.resize(remaining);
  ReadBuffer(bytes.data(), remaining);
  return bytes;
}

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

TFileStream::TFileStream(const QString& fileName, TFileMode mode) : FFileName(fileName) {
  const QByteArray path = fileName.toUtf8();
  int flags = O_CLOEXEC;
  switch (mode) {
    case TFileMode::fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case TFileMode::fmOpenRead: flags |= O_RDONLY; break;
    case TFileMode::fmOpenWrite: flags |= O_WRONLY; break;
    case TFileMode::fmOpenReadWrite: flags |= O_RDWR; break;
  }
  FHandle = ::open(path.constData(), flags, 0600);
  if (FHandle < 0) {
    const int error = errno;
    SetLastError(error);
    const QString text = SysErrorMessage(error);
    if (mode == TFileMode::fmCreate)
      throw EFCreateError(Format(QStringLiteral("Cannot create file \"%s\". %s"), {fileName, text}));
    throw EFOpenError(Format(QStringLiteral("Cannot open file \"%s\". %s"), {fileName, text}));
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(FHandle, static_cast<char*>(buffer) + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) FailWithErrno();
      break;
    }
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(FHandle, static_cast<const char*>(buffer) + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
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
  if (Position() > newSize) Seek(newSize, TSeekOrigin::soBeginning);
}
