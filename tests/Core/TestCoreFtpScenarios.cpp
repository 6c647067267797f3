// The synchronisation core between a folder on the disk (left) and a folder on a real FTP server
// (right): vsftpd with TLS (LIST only) in passive and active mode, and the pyftpdlib peer
// (machine-readable listings). A comparison, an apply in both directions with backups, then a
// comparison that finds nothing to do.

#include "tests/Core/SyncTestSupport.h"

#include <QDir>
#include <cmath>

#include "common/TimeTools.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"
#include "tests/common/remote/FtpTestPeers.h"

namespace {

enum class TPeerKind { VsftpdPassive, VsftpdActive, PyFtpPassive };

// A server of the kind asked for and the full name of a fresh folder on it.
class TServer {
 public:
  explicit TServer(TPeerKind kind) {
    TFTPHostOptions options;
    if (kind == TPeerKind::PyFtpPassive) {
      FPy = std::make_unique<TPyFtpPeer>(TPyFtpPeer::Options{});
      options.User = TPyFtpPeer::User();
      options.Password = TPyFtpPeer::Password();
      FFolder = QStringLiteral("ftp://127.0.0.1:%1/sync").arg(FPy->Port());
      QDir().mkpath(FPy->RootFile(QStringLiteral("sync")));
      AddFTPHost(RegisteredFTPFileSystem(), FPy->Port(), options);
    } else {
      FVsftpd = std::make_unique<TVsftpdPeer>();
      options.UseSSL = true;  // anonymous, as vsftpd serves it
      options.ActiveFTP = kind == TPeerKind::VsftpdActive;
      FFolder = QStringLiteral("ftp://127.0.0.1:%1/pub").arg(FVsftpd->Port());
      AddFTPHost(RegisteredFTPFileSystem(), FVsftpd->Port(), options);
    }
  }
  const QString& Folder() const { return FFolder; }

 private:
  std::unique_ptr<TPyFtpPeer> FPy;
  std::unique_ptr<TVsftpdPeer> FVsftpd;
  QString FFolder;
};

// Fixture times "@N" come N seconds after a whole minute two days ago: a LIST line gives recent
// times to the minute, so whole minutes read back as they were written.
qint64 RecentShift() {
  const double minutes = std::floor((NowGMT() - 2) * 24 * 60);
  return std::llround((minutes / (24 * 60) - kFixtureTime) * 24 * 3600);
}

}  // namespace

class CoreFtpScenario : public ::testing::TestWithParam<TPeerKind> {
 protected:
  static void SetUpTestSuite() {
    if (!TVsftpdPeer::Available()) GTEST_SKIP() << "vsftpd needs root here";
  }

  // vsftpd writes LIST times in GMT; LIST times are taken as local time, so both sides agree on
  // the zone here.
  ScopedTimeZone Zone{"UTC"};
  TempFolder Disk;
  const TTrustedAuthorities Trusted{TTestCertificates::Get().CAFile};
  TServer Server{GetParam()};
  TTestPanels Local{*RegisteredLocalFileSystem(), Disk.Path(), nullptr};
  TTestPanels Remote{RegisteredFTPFileSystem(), Server.Folder(), nullptr};
  TPanelsScenario Scenario{Local, Remote};
};

TEST_P(CoreFtpScenario, ADiskFolderAndAnFtpFolderAreComparedAndSynchronisedBothWays) {
  // The second comparison lists the server afresh.
  Scenario.RunTwoWay(RecentShift(), [] {
    for (const auto& host : *RegisteredFTPFileSystem().Hosts()) host->ResetCaches();
  });
}

INSTANTIATE_TEST_SUITE_P(Servers, CoreFtpScenario,
                         ::testing::Values(TPeerKind::VsftpdPassive, TPeerKind::VsftpdActive, TPeerKind::PyFtpPassive),
                         [](const auto& info) {
                           switch (info.param) {
                             case TPeerKind::VsftpdPassive: return "VsftpdTlsPassive";
                             case TPeerKind::VsftpdActive: return "VsftpdTlsActive";
                             default: return "PyFtpdlibPassive";
                           }
                         });
