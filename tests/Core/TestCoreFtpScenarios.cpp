// The synchronisation core between a folder on the disk (left) and a folder on a real FTP server
// (right): vsftpd with TLS (LIST only) in passive and active mode, and the pyftpdlib peer
// (machine-readable listings). A comparison, an apply in both directions with backups, then a
// comparison that finds nothing to do.

#include "tests/Core/SyncTestSupport.h"

#include <QDir>
#include <algorithm>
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

// A project whose right folder lies directly on the server's top level ("ftp://host:port/data"):
// the backup and tracking folders proposed beside it lie on the top level too. Made by the
// comparison (the project makes missing folders) or, when it does not, by the apply.
class CoreFtpTopLevelFolders : public ::testing::TestWithParam<bool> {
 protected:
  CoreFtpTopLevelFolders() {
    TFTPHostOptions options;
    options.User = TPyFtpPeer::User();
    options.Password = TPyFtpPeer::Password();
    AddFTPHost(RegisteredFTPFileSystem(), Peer.Port(), options);
    RegisteredLocalFileSystem();
    IORVProjectSettings& settings = Corva.GetSettings();
    settings.GetLeftPanel().SetPrimaryFolder(Disk.FilePath(QStringLiteral("L")));
    settings.GetRightPanel().SetPrimaryFolder(OnServer(QStringLiteral("data")));
    settings.GetLeftPanel().SetEnableBackup(false);
    settings.GetRightPanel().SetEnableBackup(true);
    settings.GetRightPanel().SetEnableIncrementalBackup(true);
    settings.GetRightPanel().SetBackupFolder(OnServer(QStringLiteral("Backup_data")));
    IORVProjectOptions& project = settings.GetProjectOptions();
    project.SetEnableTrackingOptions(true);
    project.SetTrackingOptionsFolder(OnServer(QStringLiteral("Track_data")));
    project.SetCreateRootFoldersAutomatically(GetParam());
    settings.GetFileFilterOptions().SetEnableFilterByDateSpan(false);

    // A newer a.txt on the disk replaces the server's older one.
    EXPECT_TRUE(QDir().mkpath(Disk.FilePath(QStringLiteral("L"))));
    WriteFileBytes(Disk.FilePath(QStringLiteral("L/a.txt")), "new a");
    EXPECT_TRUE(QDir().mkpath(Peer.RootFile(QStringLiteral("data"))));
    WriteFileBytes(Peer.RootFile(QStringLiteral("data/a.txt")), "old a");
    QFile old(Peer.RootFile(QStringLiteral("data/a.txt")));
    EXPECT_TRUE(old.open(QIODevice::ReadWrite));
    EXPECT_TRUE(old.setFileTime(QDateTime::currentDateTimeUtc().addDays(-2), QFileDevice::FileModificationTime));
  }
  ~CoreFtpTopLevelFolders() override {
    for (const auto& host : *RegisteredFTPFileSystem().Hosts()) host->ResetCaches();
  }

  QString OnServer(const QString& path) const { return QStringLiteral("ftp://127.0.0.1:%1/").arg(Peer.Port()) + path; }
  // The names in a folder of the server's disk.
  QStringList Listed(const QString& path) const {
    return QDir(Peer.RootFile(path)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  }
  // Scans and applies toward the right; the first failure's text, or empty.
  QString ScanAndApply() {
    try {
      Corva.ScanFolders(nullptr);
      const TRunSummary summary = Corva.ApplyChanges(false, nullptr);
      EXPECT_EQ(summary, (TRunSummary{1, 0, 0, false}));
    } catch (const Exception& e) {
      return e.Message();
    }
    return QString();
  }

  TempFolder Disk;
  TPyFtpPeer Peer{{}};
  TCorvaProject Corva;
};

TEST_P(CoreFtpTopLevelFolders, BackupAndTrackingFoldersBesideAFolderOnTheTopLevelAreMadeThere) {
  ASSERT_EQ(ScanAndApply(), QString());
  EXPECT_EQ(ReadFileBytes(Peer.RootFile(QStringLiteral("data/a.txt"))), QByteArray("new a"));
  // The run folder in the new backup folder holds the content the run replaced.
  const QStringList runs = Listed(QStringLiteral("Backup_data"));
  ASSERT_EQ(runs.size(), 1) << runs.join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(ReadFileBytes(Peer.RootFile(QStringLiteral("Backup_data/%1/a.txt").arg(runs[0]))), QByteArray("old a"));
  const QStringList logs = Listed(QStringLiteral("Track_data"));
  ASSERT_EQ(logs.size(), 1) << logs.join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(LoggedOperations(ReadFileBytes(Peer.RootFile(QStringLiteral("Track_data/") + logs[0]))),
            QStringList({QStringLiteral("FileReplace /a.txt")}));
}

TEST_P(CoreFtpTopLevelFolders, AFileInTheWayOrAHostThatIsNotThereStopsTheRunBeforeAnyChange) {
  // A file on the top level where a folder of the backup folder's path should be.
  WriteFileBytes(Peer.RootFile(QStringLiteral("Backup_data")), "a file");
  Corva.GetSettings().GetRightPanel().SetBackupFolder(OnServer(QStringLiteral("Backup_data/runs")));
  EXPECT_EQ(ScanAndApply(), GetParam() ? QStringLiteral("Not folder: ") + OnServer(QStringLiteral("Backup_data"))
                                       : QStringLiteral("Can't create folder name ") + OnServer(QStringLiteral("Backup_data/runs")));
  EXPECT_EQ(ReadFileBytes(Peer.RootFile(QStringLiteral("Backup_data"))), QByteArray("a file"));

  QFile::remove(Peer.RootFile(QStringLiteral("Backup_data")));
  const QString nowhere = QStringLiteral("ftp://127.0.0.1:1/Backup_data");
  Corva.GetSettings().GetRightPanel().SetBackupFolder(nowhere);
  const QString noHost = ScanAndApply();
  EXPECT_EQ(noHost, GetParam() ? QStringLiteral("Can't create folder: ") + nowhere
                               : QStringLiteral("Can't create folder name ") + nowhere);
  EXPECT_EQ(ReadFileBytes(Peer.RootFile(QStringLiteral("data/a.txt"))), QByteArray("old a"));
}

INSTANTIATE_TEST_SUITE_P(MadeBy, CoreFtpTopLevelFolders, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TheComparison" : "TheApply"; });

// A run longer than the server's caches: between the comparison and the apply every cached
// listing is dropped and the host list is built anew; the items the comparison holds keep their
// folders and host, so uploads into subfolders three levels deep (existing and new) all land.
TEST(CoreFtpLongRun, ItemsKeepTheirFoldersAndHostAcrossACacheRefillAndAHostListRecycle) {
  TempFolder disk;
  TPyFtpPeer peer{{}};
  TFTPHostOptions options;
  options.User = TPyFtpPeer::User();
  options.Password = TPyFtpPeer::Password();
  AddFTPHost(RegisteredFTPFileSystem(), peer.Port(), options);
  RegisteredLocalFileSystem();
  const QStringList files = {QStringLiteral("a/f1.txt"), QStringLiteral("a/b/f2.txt"), QStringLiteral("a/b/c/f3.txt"),
                             QStringLiteral("n/o/p/f4.txt")};
  for (const QString& file : files) {
    EXPECT_TRUE(QDir().mkpath(QFileInfo(disk.FilePath(QStringLiteral("L/") + file)).path()));
    WriteFileBytes(disk.FilePath(QStringLiteral("L/") + file), file.toUtf8());
  }
  EXPECT_TRUE(QDir().mkpath(peer.RootFile(QStringLiteral("data/a/b/c"))));

  TCorvaProject corva;
  IORVProjectSettings& settings = corva.GetSettings();
  settings.GetLeftPanel().SetPrimaryFolder(disk.FilePath(QStringLiteral("L")));
  settings.GetRightPanel().SetPrimaryFolder(QStringLiteral("ftp://127.0.0.1:%1/data").arg(peer.Port()));
  settings.GetLeftPanel().SetEnableBackup(false);
  settings.GetRightPanel().SetEnableBackup(false);
  settings.GetProjectOptions().SetEnableTrackingOptions(false);
  settings.GetFileFilterOptions().SetEnableFilterByDateSpan(false);

  corva.ScanFolders(nullptr);
  for (const auto& host : *RegisteredFTPFileSystem().Hosts()) host->ResetCaches();
  RegisteredFTPFileSystem().RecycleHosts();
  const TRunSummary summary = corva.ApplyChanges(false, nullptr);
  EXPECT_EQ(summary.Failed, 0);
  EXPECT_TRUE(summary.Succeeded());
  for (const QString& file : files)
    EXPECT_EQ(ReadFileBytes(peer.RootFile(QStringLiteral("data/") + file)), file.toUtf8()) << file.toStdString();
  for (const auto& host : *RegisteredFTPFileSystem().Hosts()) host->ResetCaches();
}

// A server that cannot be used says why, whether the comparison makes the project's missing root
// folders or not: the cause is not hidden behind "Can't access folder" or "Can't create folder".
TEST_P(CoreFtpTopLevelFolders, AServerThatCannotBeUsedSaysWhy) {
  struct TCase {
    const char* what;
    bool tls;
    QString password;
    const char* cause;  // a part of the message
  };
  const TTrustedAuthorities trusted{TTestCertificates::Get().CAFile};
  const TCase cases[] = {
      {"a refused login", false, QStringLiteral("wrong"), "530"},
      {"an untrusted certificate", true, TPyFtpPeer::Password(), "certificate of 127.0.0.1 is refused"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TPyFtpPeer peer{{.Faults = {}, .Tls = c.tls, .StrangerCertificate = c.tls}};
    TFTPHostOptions options;
    options.User = TPyFtpPeer::User();
    options.Password = c.password;
    options.UseSSL = c.tls;
    AddFTPHost(RegisteredFTPFileSystem(), peer.Port(), options);
    const QString root = QStringLiteral("ftp://127.0.0.1:%1/data").arg(peer.Port());
    IORVProjectSettings& settings = Corva.GetSettings();
    settings.GetRightPanel().SetPrimaryFolder(root);
    settings.GetRightPanel().SetEnableBackup(false);
    settings.GetProjectOptions().SetEnableTrackingOptions(false);
    QString message;
    try {
      Corva.ScanFolders(nullptr);
    } catch (const Exception& e) {
      message = e.Message();
    }
    EXPECT_TRUE(message.contains(QString::fromUtf8(c.cause))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("\n"))) << message.toStdString();
  }
}

// An upload the server refuses fails its item at once, naming the file's address, the command and
// the server's reply (a dropped transfer is named the same way by the stream's own tests).
TEST(CoreFtpFailures, ARefusedUploadNamesTheAddressTheCommandAndTheReply) {
  TempFolder disk;
  TPyFtpPeer peer{{.Faults = {QStringLiteral("refuse-stor")}}};
  TFTPHostOptions options;
  options.User = TPyFtpPeer::User();
  options.Password = TPyFtpPeer::Password();
  AddFTPHost(RegisteredFTPFileSystem(), peer.Port(), options);
  RegisteredLocalFileSystem();
  EXPECT_TRUE(QDir().mkpath(disk.FilePath(QStringLiteral("L"))));
  WriteFileBytes(disk.FilePath(QStringLiteral("L/up.bin")), "up");
  EXPECT_TRUE(QDir().mkpath(peer.RootFile(QStringLiteral("data"))));
  TCorvaProject corva;
  IORVProjectSettings& settings = corva.GetSettings();
  settings.GetLeftPanel().SetPrimaryFolder(disk.FilePath(QStringLiteral("L")));
  const QString root = QStringLiteral("ftp://127.0.0.1:%1/data").arg(peer.Port());
  settings.GetRightPanel().SetPrimaryFolder(root);
  settings.GetLeftPanel().SetEnableBackup(false);
  settings.GetRightPanel().SetEnableBackup(false);
  settings.GetProjectOptions().SetEnableTrackingOptions(false);
  settings.GetFileFilterOptions().SetEnableFilterByDateSpan(false);
  corva.ScanFolders(nullptr);
  EXPECT_EQ(corva.ApplyChanges(false, nullptr).Failed, 1);
  const QString tree = DumpTree(dynamic_cast<TCompareState*>(corva.GetRootState()));
  EXPECT_TRUE(tree.contains(QStringLiteral("| ") + root + QStringLiteral("/"))) << tree.toStdString();
  EXPECT_TRUE(tree.contains(QStringLiteral("refused STOR: 553 Upload refused."))) << tree.toStdString();
  // Refused once: no new attempt of the copy.
  const QStringList log = peer.Log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const QString& line) { return line.startsWith(QLatin1String("STOR ")); }),
            1);
  for (const auto& host : *RegisteredFTPFileSystem().Hosts()) host->ResetCaches();
}
