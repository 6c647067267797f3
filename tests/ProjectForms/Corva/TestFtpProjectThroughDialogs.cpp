// The way a user first mirrors a local folder to an FTP server, every step through the program's
// windows: the server is connected in the remote folders' list, the project is made in the project
// list with both folders chosen in the folder browser, and the project window compares and applies.
// What counts is found on the server afterwards: the files, the old content in the backup run
// folder, and the run's action log.
#include "tests/support/GuiTest.h"

#include <QDir>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>

#include "Core/UProjectManager.h"
#include "ProjectForms/Corva/UProjectOptionsFM.h"
#include "ProjectForms/Corva/USelectProjectFM.h"
#include "ProjectForms/Corva/USyncCorvaFM.h"
#include "common/forms/Vaultiq/FSBrowseForFolderFM.h"
#include "common/forms/Vaultiq/UFTPFolderSetup.h"
#include "common/forms/Vaultiq/USelectFileSystemFM.h"
#include "common/forms/Vaultiq/USetupPlugableFileSystemsFM.h"
#include "tests/Core/CoreTestSupport.h"
#include "tests/Core/FileWorksTestSupport.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"
#include "tests/common/remote/FtpTestPeers.h"

namespace {

class FtpProjectThroughDialogs : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    RegisteredLocalFileSystem();
    static const bool formRegistered = [] {
      RegisterFTPFolderSetupForm();
      return true;
    }();
    (void)formRegistered;
    QFile::remove(FTP.GetSettingsFileName());
    FTP.Personalize();
    TfmProjectOptions::SetBrowseFolder(&TfmFSBrowseForFolder::DoBrowse);
    // The browser keeps its tree for the whole run: the one of an earlier test knows other hosts.
    delete TfmFSBrowseForFolder::Instance();
    // Walking the local disk from "/" passes links to folders (/bin, /lib), which the disk reports
    // as left out.
    QLoggingCategory::setFilterRules(QStringLiteral("orv.filesystems.local.warning=false"));
  }
  void TearDown() override {
    QLoggingCategory::setFilterRules(QString());
    TfmProjectOptions::SetBrowseFolder(nullptr);
    GuiTest::TearDown();
  }

  // Connects the server in the remote folders' list: a new FTP folder with the server's login.
  void ConnectServer() {
    TfmSetupPlugableFileSystems connections;
    WhenShown<TfmSelectFileSystem>([this](TfmSelectFileSystem* select) {
      WhenShown<TfmSetupFTPFolder>([this](TfmSetupFTPFolder* setup) {
        Find<QLineEdit>(*setup, QStringLiteral("edTitle"))->setText(QStringLiteral("Mirror server"));
        Find<QLineEdit>(*setup, QStringLiteral("edHost"))->setText(QStringLiteral("127.0.0.1"));
        Find<QSpinBox>(*setup, QStringLiteral("edPort"))->setValue(Server.Port());
        Find<QLineEdit>(*setup, QStringLiteral("edUsername"))->setText(TPyFtpPeer::User());
        Find<QLineEdit>(*setup, QStringLiteral("edPassword"))->setText(TPyFtpPeer::Password());
        QTest::mouseClick(Find<QPushButton>(*setup, QStringLiteral("sbOk")), Qt::LeftButton);
      });
      Find<QRadioButton>(*select, QStringLiteral("rgFileSystemsItem0"))->click();
    });
    ClickLink(connections, "labConnectNewFolder");
  }

  // Creates the project in the project list: both folders chosen in the folder browser, the
  // proposed backup and tracking folders and name kept, backups and tracking switched on.
  IORVProject* CreateProject(TCorvaProjectManager& manager) {
    TfmSelectProject list(nullptr, manager, nullptr);
    WhenShown<TfmProjectOptions>([this](TfmProjectOptions* options) {
      WhenBrowsedChoose(Local.FilePath(QStringLiteral("L")));
      QTest::mouseClick(Find<QPushButton>(*options, QStringLiteral("bbLeftPrimaryBrowse")), Qt::LeftButton);
      WhenBrowsedChoose(ServerFolder(QStringLiteral("mirror")));
      QTest::mouseClick(Find<QPushButton>(*options, QStringLiteral("bbRightPrimaryBrowse")), Qt::LeftButton);
      for (const char* box : {"cbLeftEnableBackup", "cbRightEnableBackup", "cbEnableTrackingOptions"})
        Find<QCheckBox>(*options, QLatin1String(box))->setChecked(true);
      Screenshot(*options, QStringLiteral("FtpProject-Options"));
      QTest::mouseClick(Find<QPushButton>(*options, QStringLiteral("bbOk")), Qt::LeftButton);
      EXPECT_EQ(options->ModalResult(), mrOk);
      if (options->ModalResult() != mrOk) QTest::mouseClick(Find<QPushButton>(*options, QStringLiteral("bbCancel")), Qt::LeftButton);
    });
    ClickLink(list, "labCreateNewProject");
    return manager.GetProjectCount() == 1 ? manager.GetProject(0) : nullptr;
  }

  static void ClickLink(QWidget& window, const char* name) {
    QTest::mouseClick(Find<QWidget>(window, QLatin1String(name)), Qt::LeftButton, {}, QPoint(4, 4));
  }
  // Picks path in the folder browser once it shows.
  static void WhenBrowsedChoose(const QString& path) {
    WhenShown<TfmFSBrowseForFolder>([path](TfmFSBrowseForFolder* browser) {
      browser->SetPath(path);
      EXPECT_EQ(browser->Path(), path);
      // A path the browser cannot show is a failure; cancelled, so that the test goes on.
      Find<QPushButton>(*browser, QLatin1String(browser->Path() == path ? "bbOk" : "bbCancel"))->click();
    });
  }
  QString ServerFolder(const QString& path) const { return QStringLiteral("ftp://127.0.0.1:%1/").arg(Server.Port()) + path; }

  TUserAppDataFolder AppData;
  TempFolder Local;
  TPyFtpPeer Server{{}};
  TFTPFSFileSystem& FTP = RegisteredFTPFileSystem();
};

TEST_F(FtpProjectThroughDialogs, ALocalFolderMirroredToAnFtpFolderLandsOnTheServerWithItsBackupAndLog) {
  const QByteArray oldA = QByteArray("old a\n").repeated(10);
  ASSERT_TRUE(QDir().mkpath(Local.FilePath(QStringLiteral("L/docs"))));
  WriteFileBytes(Local.FilePath(QStringLiteral("L/new.txt")), "new");
  for (const char* file : {"a", "b"})
    WriteFileBytes(Local.FilePath(QStringLiteral("L/docs/%1.txt").arg(QLatin1String(file))), QByteArray(file).repeated(100));
  // The server holds an older a.txt: replacing it keeps the old content in the backup. The folder
  // lies on the server's top level, and so does the backup folder proposed beside it.
  ASSERT_TRUE(QDir().mkpath(Server.RootFile(QStringLiteral("mirror/docs"))));
  WriteFileBytes(Server.RootFile(QStringLiteral("mirror/docs/a.txt")), oldA);
  QFile old(Server.RootFile(QStringLiteral("mirror/docs/a.txt")));
  ASSERT_TRUE(old.open(QIODevice::ReadWrite));
  ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTimeUtc().addDays(-2), QFileDevice::FileModificationTime));
  old.close();

  ConnectServer();
  TCorvaProjectManager manager;
  IORVProject* project = CreateProject(manager);
  ASSERT_NE(project, nullptr);
  IORVProjectSettings& settings = project->GetSettings();
  EXPECT_EQ(settings.GetProjectOptions().GetProjectName(), QStringLiteral("..L <-> ..mirror"));
  EXPECT_EQ(settings.GetLeftPanel().GetPrimaryFolder(), Local.FilePath(QStringLiteral("L")));
  EXPECT_EQ(settings.GetRightPanel().GetPrimaryFolder(), ServerFolder(QStringLiteral("mirror")));
  EXPECT_EQ(settings.GetRightPanel().GetBackupFolder(), ServerFolder(QStringLiteral("Backup_mirror")));
  EXPECT_EQ(settings.GetProjectOptions().GetTrackingOptionsFolder(), Local.FilePath(QStringLiteral("Track_L")));
  // What the list saved is what the next start of the program finds.
  ASSERT_EQ(TCorvaProjectManager().GetProjectCount(), 1);

  TfmSyncCorva window(*project);
  window.resize(1000, 500);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.StartScan();
  ASSERT_TRUE(project->GetScanComplete());
  const TRunSummary summary = window.StartApply(false);
  EXPECT_TRUE(summary.Succeeded()) << summary.Done << " done, " << summary.Failed << " failed";
  EXPECT_GE(summary.Done, 3);
  QApplication::processEvents();
  Screenshot(window, QStringLiteral("FtpProject-Applied"));

  EXPECT_EQ(ReadFileBytes(Server.RootFile(QStringLiteral("mirror/new.txt"))), QByteArray("new"));
  EXPECT_EQ(ReadFileBytes(Server.RootFile(QStringLiteral("mirror/docs/a.txt"))), QByteArray("a").repeated(100));
  EXPECT_EQ(ReadFileBytes(Server.RootFile(QStringLiteral("mirror/docs/b.txt"))), QByteArray("b").repeated(100));
  // One run folder, named by the run's start, holds the content the run replaced.
  const QStringList runs = QDir(Server.RootFile(QStringLiteral("Backup_mirror"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(runs.size(), 1) << runs.join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{12}$")).match(runs[0]).hasMatch()) << runs[0].toStdString();
  EXPECT_EQ(ReadFileBytes(Server.RootFile(QStringLiteral("Backup_mirror/%1/docs/a.txt").arg(runs[0]))), oldA);
  // The run's log names both roots and what was done to each file.
  const QStringList logs = QDir(Local.FilePath(QStringLiteral("Track_L"))).entryList({QStringLiteral("Actions*.xml")}, QDir::Files);
  ASSERT_EQ(logs.size(), 1);
  const TActionLog log = ReadActionLog(ReadFileBytes(Local.FilePath(QStringLiteral("Track_L/") + logs[0])));
  EXPECT_EQ(log.LeftRoot, Local.FilePath(QStringLiteral("L")));
  EXPECT_EQ(log.RightRoot, ServerFolder(QStringLiteral("mirror")));
  const auto logged = [&](const QString& name) {
    const auto found = std::find_if(log.Actions.begin(), log.Actions.end(),
                                    [&](const TLogAction& action) { return action.ItemName == name; });
    return found == log.Actions.end() ? QString() : found->Name + QLatin1Char(' ') + found->ApplyTo + QLatin1Char(' ') + found->ItemFolder;
  };
  EXPECT_EQ(logged(QStringLiteral("a.txt")), QStringLiteral("FileReplace Right docs"));
  EXPECT_EQ(logged(QStringLiteral("new.txt")), QStringLiteral("FileCreate Right "));
}

}  // namespace
