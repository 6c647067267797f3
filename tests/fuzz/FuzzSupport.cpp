#include "tests/fuzz/FuzzSupport.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/ApplicationInstanceTools.h"
#include "common/LangTools.h"
#include "common/TextCompare.h"
#include "common/ThreadTools.h"

namespace {

QTemporaryDir* GFolder = nullptr;
QTemporaryDir* GIpcFolder = nullptr;

void RemoveFolders() {
  delete GFolder;
  GFolder = nullptr;
  delete GIpcFolder;
  GIpcFolder = nullptr;
}

QTemporaryDir* NewFolder(const QString& pattern) {
  auto* folder = new QTemporaryDir(pattern);
  if (!folder->isValid()) {
    std::fprintf(stderr, "Cannot make a temporary folder: %s\n", qUtf8Printable(folder->errorString()));
    std::abort();
  }
  return folder;
}

// Warnings of readers that skip bad input would only slow the fuzzer down.
void DropMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(message));
    std::abort();
  }
}

}  // namespace

// As the programs' main() begins: a pinned zone and locale, so that no result depends on the
// machine, the locale manager, the thread tools and the application instance; every per-user place and the named objects
// in private temporary folders.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  SetCollationLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  qInstallMessageHandler(DropMessages);
  // In memory: settings are saved with fsync, which a disk makes slow.
  GFolder = NewFolder(QStringLiteral("/dev/shm/orv-fuzz-XXXXXX"));
  GIpcFolder = NewFolder(QStringLiteral("/dev/shm/orv-fuzz-ipc-XXXXXX"));
  std::atexit(RemoveFolders);
  const QByteArray folder = GFolder->path().toUtf8();
  setenv("ORV_IPC_DIR", GIpcFolder->path().toUtf8().constData(), 1);
  setenv("ORV_USER_APPDATA", folder.constData(), 1);
  setenv("XDG_CONFIG_HOME", (folder + "/config").constData(), 1);
  setenv("ORV_USER_CACHE", (folder + "/cache").constData(), 1);
  setenv("XDG_CACHE_HOME", (folder + "/cache").constData(), 1);
  LocaleManager();
  StartThreadTools();
  CreateApplicationInstance();
  return 0;
}

QByteArray FuzzBytes(const uint8_t* data, size_t size) {
  return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
}

const QString& FuzzFolder() {
  static const QString path = GFolder->path();
  return path;
}

void WriteFuzzFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "Cannot write %s: %s\n", qUtf8Printable(path), qUtf8Printable(file.errorString()));
    std::abort();
  }
}

void FuzzFailure(const char* check, const char* file, int line, const QString& detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, check, qUtf8Printable(detail));
  std::abort();
}
