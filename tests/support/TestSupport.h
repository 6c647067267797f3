#pragma once
// Small helpers shared by the tests.

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <string>

#include "common/Streams.h"

// A fresh folder under the system's temporary folder, removed with the fixture.
class TempFolder {
 public:
  TempFolder();
  QString Path() const { return FDir.path(); }
  QString FilePath(const QString& name) const { return FDir.filePath(name); }

 private:
  QTemporaryDir FDir;
};

// Sets the process's time zone (TZ) for one scope and restores the one before.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> FOld;
};

// A memory IStream that misbehaves on request: reads deliver at most ReadChunk bytes a call, and
// nothing with ReadResult (a failure, or S_OK for an early end) once ReadStopAt bytes have been
// read; writes take at most WriteLimit bytes in all and answer WriteResult.
class TFaultyIStream : public TMemoryIStream {
 public:
  using TMemoryIStream::TMemoryIStream;
  HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override;
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override;

  uint32_t ReadChunk = UINT32_MAX;
  std::optional<uint64_t> ReadStopAt;
  HRESULT ReadResult = STG_E_READFAULT;
  uint64_t WriteLimit = UINT64_MAX;
  HRESULT WriteResult = S_OK;

 private:
  uint64_t FRead = 0;
  uint64_t FWritten = 0;
};

// A fresh folder of named objects under /dev/shm, made the IPC folder of this process
// ($ORV_IPC_DIR) for the fixture's life; removed with what is left in it.
class TempIpcFolder {
 public:
  TempIpcFolder();
  ~TempIpcFolder();
  TempIpcFolder(const TempIpcFolder&) = delete;
  TempIpcFolder& operator=(const TempIpcFolder&) = delete;
  const QString& Path() const { return FPath; }
  // The names of the files in the folder, sorted.
  QStringList Entries() const;

 private:
  QString FPath;
  QByteArray FOld;
  bool FHadOld;
};

QByteArray ReadFileBytes(const QString& fileName);
void WriteFileBytes(const QString& fileName, const QByteArray& bytes);

// fork() with none of the tests' threads running: the lock watchdog's thread is stopped for the
// fork and started again on both sides. A thread caught inside the sanitizers' allocator at the fork
// would leave its lock held for ever in the child, which then hangs at its first allocation.
pid_t ForkWithoutThreads();

// In a forked child: becomes the user and group "nobody" (65534) when the tests run as root, else
// stays as it is; false when the change failed.
bool BecomeNobodyWhenRoot();
// Runs body in a forked child under the user and group "nobody" (65534) when the tests run as root
// (as the caller otherwise) and returns its exit code; -1 when the child died otherwise. The child
// reaches only folders that others may enter: a TempFolder must be opened up (mode 0755) first.
int RunInChildAsNobody(const std::function<int()>& body);

#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// The E that action raises; a test failure (and none) when it raises nothing or something else.
template <class E, class F>
std::optional<E> Raised(F&& action) {
  try {
    action();
  } catch (const E& e) {
    return e;
  } catch (...) {
    ADD_FAILURE() << "raised another exception than expected";
    return std::nullopt;
  }
  ADD_FAILURE() << "raised nothing";
  return std::nullopt;
}

// The message of the E that action raises; an empty text when Raised finds none.
template <class E, class F>
QString RaisedMessage(F&& action) {
  const std::optional<E> e = Raised<E>(std::forward<F>(action));
  return e ? e->Message() : QString();
}

// The error code of the E that action raises; -1 when Raised finds none.
template <class E, class F>
int64_t RaisedErrorCode(F&& action) {
  const std::optional<E> e = Raised<E>(std::forward<F>(action));
  return e ? int64_t(e->ErrorCode()) : -1;
}
