/*
 * Gives the tests files and folders of their own, a stream that fails on demand, forked children
 * and a temporary time zone. The fixtures change process-wide state such as environment variables
 * in their constructors and put it back in their destructors, so nested ones must end in reverse
 * order. RunInChildAsNobody builds on ForkWithoutThreads and BecomeNobodyWhenRoot and hands the
 * child's result back as an exit code.
 */
#include "tests/support/TestSupport.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "common/ThreadTools.h"

TempFolder::TempFolder() {
  if (!FDir.isValid()) throw std::runtime_error("cannot create a temporary folder");
}

QByteArray ReadFileBytes(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + fileName.toStdString());
  return file.readAll();
}

void WriteFileBytes(const QString& fileName, const QByteArray& bytes) {
  QFile file(fileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write " + fileName.toStdString());
}

HRESULT TFaultyIStream::Read(void* pv, uint32_t cb, uint32_t* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  // Checked only before a read: with ReadStopAt 10 and ReadChunk 8, two full reads deliver 16
  // bytes and the third stops.
  if (ReadStopAt && FRead >= *ReadStopAt) return ReadResult;
  uint32_t done = 0;
  const HRESULT hr = TMemoryIStream::Read(pv, std::min(cb, ReadChunk), &done);
  FRead += done;
  if (pcbRead) *pcbRead = done;
  return hr;
}

HRESULT TFaultyIStream::Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) {
  // With WriteLimit 10 and 8 bytes written, a write of 5 passes on 2. The inner min keeps the
  // subtraction from wrapping when WriteLimit is set below FWritten.
  const uint32_t allowed = uint32_t(std::min<uint64_t>(cb, WriteLimit - std::min(WriteLimit, FWritten)));
  uint32_t done = 0;
  const HRESULT hr = TMemoryIStream::Write(pv, allowed, &done);
  FWritten += done;
  if (pcbWritten) *pcbWritten = done;
  return Failed(hr) ? hr : WriteResult;
}

pid_t ForkWithoutThreads() {
  if (!StopThreadTools()) throw std::runtime_error("cannot fork: background tasks are still running");
  const pid_t pid = fork();
  // Runs in parent and child alike, and before the check, so a failed fork also gets its threads
  // back.
  StartThreadTools();
  if (pid < 0) throw std::runtime_error("cannot fork");
  return pid;
}

bool BecomeNobodyWhenRoot() {
  constexpr uid_t nobody = 65534;
  // The user changes last, because giving up root also gives up the right to change groups.
  return geteuid() != 0 ||
         (setgroups(0, nullptr) == 0 && setresgid(nobody, nobody, nobody) == 0 && setresuid(nobody, nobody, nobody) == 0);
}

int RunInChildAsNobody(const std::function<int()>& body) {
  const pid_t pid = ForkWithoutThreads();
  if (pid == 0) {
    if (!BecomeNobodyWhenRoot()) _exit(125);
    int code = 124;
    try {
      code = body();
    } catch (...) {
    }
    // Ends the child without returning into the test runner or running exit handlers copied from
    // the parent. Code 124 means body threw, 125 that the user change failed.
    _exit(code);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for the child");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TempIpcFolder::TempIpcFolder()
    : FOld(qgetenv("ORV_IPC_DIR")), FHadOld(qEnvironmentVariableIsSet("ORV_IPC_DIR")) {
  // mkdtemp fills in the X characters in place, so pattern holds the real path afterwards.
  QByteArray pattern("/dev/shm/orv-test-XXXXXX");
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make an IPC folder");
  FPath = QString::fromLocal8Bit(pattern);
  qputenv("ORV_IPC_DIR", pattern);
}

TempIpcFolder::~TempIpcFolder() {
  // FHadOld tells a variable that was set but empty from one that was not set.
  if (FHadOld)
    qputenv("ORV_IPC_DIR", FOld);
  else
    qunsetenv("ORV_IPC_DIR");
  QDir(FPath).removeRecursively();
}

QStringList TempIpcFolder::Entries() const { return QDir(FPath).entryList(QDir::Files | QDir::System, QDir::Name); }

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  // Copied, since the setenv below may invalidate the pointer; FOld stays empty when TZ was not
  // set.
  if (const char* old = std::getenv("TZ")) FOld = old;
  ::setenv("TZ", zone, 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (FOld)
    ::setenv("TZ", FOld->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}
