// The synchronisation core between a folder on the disk (left) and a folder on a real FTP server
// (right): vsftpd with TLS (LIST only) in passive and active mode, and the pyftpdlib peer
// (machine-readable listings). A comparison, an apply in both directions with backups, then a
// comparison that finds nothing to do.

#include "tests/Core/SyncTestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <cmath>

#include "Core/UCustomProject.h"
#include "Core/UORVBasicHistory.h"
#include "Core/UORVBasicProjectWorks.h"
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

// Fixture times "@N" for N seconds after a whole minute two days ago: a LIST line gives recent
// times to the minute, so whole minutes read back as they were written.
qint64 RecentBase() {
  const double minutes = std::floor((NowGMT() - 2) * 24 * 60);
  return std::llround((minutes / (24 * 60) - kFixtureTime) * 24 * 3600);
}

}  // namespace

class CoreFtpScenario : public ::testing::TestWithParam<TPeerKind> {
 protected:
  CoreFtpScenario() {
    IORVProjectSettings& settings = Corva.GetSettings();
    settings.GetLeftPanel().SetPrimaryFolder(Local.FullName("L"));
    settings.GetLeftPanel().SetBackupFolder(Local.FullName("BL"));
    settings.GetRightPanel().SetPrimaryFolder(Remote.FullName("R"));
    settings.GetRightPanel().SetBackupFolder(Remote.FullName("BR"));
    settings.GetProjectOptions().SetTrackingOptionsFolder(Local.FullName("Track"));
    settings.GetFileFilterOptions().SetEnableFilterByDateSpan(false);
    Corva.SetClock([this] { return Local.Now; });
    dynamic_cast<TORVBasicHistory&>(*Corva.GetHistory()).SetClock([this] { return Local.Now; });
    dynamic_cast<TORVBasicProjectWorks&>(*Corva.GetProjectWorks()).SetRetryPause([](int) {});
  }

  static void SetUpTestSuite() {
    if (!TVsftpdPeer::Available()) GTEST_SKIP() << "vsftpd needs root here";
  }

  QString Scan() {
    Corva.ScanFolders(nullptr);
    EXPECT_TRUE(Corva.GetScanComplete());
    return DumpTree(dynamic_cast<TCompareState*>(Corva.GetRootState()));
  }

  // The fixture text with each "@N" moved to N seconds after the recent base.
  static QString Recent(QString text) {
    static const QRegularExpression at(QStringLiteral("@(\\d+)"));
    const qint64 base = RecentBase();
    QString result;
    qsizetype last = 0;
    for (auto it = at.globalMatch(text); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      result += text.mid(last, m.capturedStart() - last) + QLatin1Char('@') +
                QString::number(base + m.captured(1).toLongLong());
      last = m.capturedEnd();
    }
    return result + text.mid(last);
  }

  // vsftpd writes LIST times in GMT; LIST times are taken as local time, so both sides agree on
  // the zone here.
  ScopedTimeZone Zone{"UTC"};
  TempFolder Disk;
  const TTrustedAuthorities Trusted{TTestCertificates::Get().CAFile};
  TServer Server{GetParam()};
  TTestPanels Local{*RegisteredLocalFileSystem(), Disk.Path(), nullptr};
  TTestPanels Remote{RegisteredFTPFileSystem(), Server.Folder(), nullptr};
  TCorvaProject Corva;
  TRecordingSyncCallback Callback;
};

TEST_P(CoreFtpScenario, ADiskFolderAndAnFtpFolderAreComparedAndSynchronisedBothWays) {
  WriteFixture(Local, Recent(QStringLiteral("L/a.txt = alpha new @6000\n"
                                            "L/same.txt = same @2400\n"
                                            "L/docs/b.txt = beta @1200\n"
                                            "L/docs/deep/c.txt = gamma @1800\n")));
  WriteFixture(Remote, Recent(QStringLiteral("R/a.txt = alpha old @600\n"
                                             "R/same.txt = same @2400\n"
                                             "R/Docs2/only.txt = right only @3000\n")));
  EXPECT_EQ(Scan(), QStringLiteral(". DD NotSet LeaveIntact\n"
                                   "a.txt FF LeftIsNewer LeftToRight\n"
                                   "docs D- LeftIsNewer LeftToRight\n"
                                   "docs/b.txt F- LeftIsNewer LeftToRight\n"
                                   "docs/deep D- LeftIsNewer LeftToRight\n"
                                   "docs/deep/c.txt F- LeftIsNewer LeftToRight\n"
                                   "Docs2 -D RightIsNewer RightToLeft\n"
                                   "Docs2/only.txt -F RightIsNewer RightToLeft"));

  // Toward the server, then toward the disk.
  EXPECT_EQ(Corva.ApplyChanges(false, &Callback), (TRunSummary{5, 0, 0, false}));
  EXPECT_EQ(Corva.ApplyChanges(true, &Callback), (TRunSummary{2, 0, 0, false}));
  EXPECT_EQ(DumpFolder(Remote, QStringLiteral("R")), DumpFolder(Local, QStringLiteral("L")));
  EXPECT_EQ(Remote.Content(QStringLiteral("R/a.txt")), QByteArray("alpha new"));
  EXPECT_EQ(Local.Content(QStringLiteral("L/Docs2/only.txt")), QByteArray("right only"));
  // The replaced file on the server went to its backup first, and no temporary was left behind.
  EXPECT_EQ(Remote.Tree(QStringLiteral("BR")).filter(QStringLiteral("a.txt")).size(), 1);
  EXPECT_EQ(Remote.Tree().filter(QStringLiteral(".~orv-replacing-")), QStringList());

  // A new comparison (the server listed afresh) finds nothing to do.
  for (const auto& host : *RegisteredFTPFileSystem().Hosts()) host->ResetCaches();
  const QString quiet = Scan();
  EXPECT_FALSE(quiet.contains(QStringLiteral("ToRight"))) << quiet.toStdString();
  EXPECT_FALSE(quiet.contains(QStringLiteral("ToLeft"))) << quiet.toStdString();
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
