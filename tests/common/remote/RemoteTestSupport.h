#pragma once
// The fixture of the remote base's tests: a fake file system of its own with fake ticks, and an
// empty host INI file.

#include "tests/common/remote/FakeRemoteFileSystem.h"

#include <QFile>
#include <atomic>

#include "tests/common/filesystems/FileSystemTestSupport.h"

class TRemoteTest : public ::testing::Test {
 protected:
  TRemoteTest() {
    GetFileSystemManager();  // registers the per-user settings folder
    QFile::remove(FS->GetSettingsFileName());
    FS->Personalize();
  }
  ~TRemoteTest() override { FS->Dispose(); }

  // The ticks the caches and pools read.
  std::shared_ptr<std::atomic<uint32_t>> Ticks = std::make_shared<std::atomic<uint32_t>>(1000);
  std::shared_ptr<TFakeRemoteFileSystem> FS = TFakeRemoteFileSystem::Create(Timings(Ticks));

  // A saved host with the given host name and port, and its server.
  std::shared_ptr<TFakeRemoteHost> Host(const QString& hostName = QStringLiteral("backup"), int port = 21,
                                        const QString& title = QString()) {
    AddFakeHost(*FS, hostName, port, title);
    return std::static_pointer_cast<TFakeRemoteHost>(FS->Hosts()->back());
  }
  std::shared_ptr<TFakeServer> Server(const QString& hostName = QStringLiteral("backup")) {
    return FS->Server(hostName);
  }
  ICommonFSItemPtr Item(const QString& fullName) { return FS->GetItemByFullName(fullName); }
  template <class I>
  std::shared_ptr<I> Item(const QString& fullName) {
    return Supports<I>(FS->GetItemByFullName(fullName));
  }

  static TRemoteTimings Timings(const std::shared_ptr<std::atomic<uint32_t>>& ticks) {
    TRemoteTimings timings;
    timings.Ticks = [ticks] { return ticks->load(); };
    return timings;
  }
};
