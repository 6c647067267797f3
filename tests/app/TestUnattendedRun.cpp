// The program run unattended, as cron or a systemd timer starts it: no display, private HOME and
// XDG folders, a project file over two temporary folders. It must never wait for a user and must
// say by its exit code how the run went.
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace {

// A project "Demo" over <root>/L and <root>/R: backups into BL and BR, the action log in Track.
// Left holds docs/a.txt and new.txt; right holds an older new.txt, which the run replaces.
class UnattendedRun : public ::testing::Test {
 protected:
  void SetUp() override { MakeFolders(); }

  void MakeFolders() {
    for (const char* folder : {"home", "config/Tarnwell/Orvane/Projects", "cache", "runtime", "program", "L/docs", "R",
                               "BL", "BR", "Track"})
      ASSERT_TRUE(QDir().mkpath(Path(QLatin1String(folder))));
    QFile::setPermissions(Path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    WriteFileBytes(Path(QStringLiteral("L/docs/a.txt")), "a");
    WriteFileBytes(Path(QStringLiteral("L/new.txt")), "new");
    WriteFileBytes(Path(QStringLiteral("R/new.txt")), "old");
    QFile older(Path(QStringLiteral("R/new.txt")));
    ASSERT_TRUE(older.open(QIODevice::ReadWrite));
    ASSERT_TRUE(older.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    older.close();
    const QString project = QStringLiteral(
                                "[LeftPanel]\nPrimaryFolder=%1/L\nEnableBackup=True\nBackupFolder=%1/BL\n"
                                "[RightPanel]\nPrimaryFolder=%1/R\nEnableBackup=True\nBackupFolder=%1/BR\n"
                                "[ProjectOptions]\nProjectName=Demo\nEnableTrackingOptions=True\nTrackingOptionsFolder=%1/Track\n")
                                .arg(FRoot.Path());
    WriteFileBytes(Path(QStringLiteral("config/Tarnwell/Orvane/Projects/{6F1D3A52-9C0B-4E7A-8D21-5B3C0E9A7F10}.ini")),
                   project.toUtf8());
  }

  QString Path(const QString& relative) const { return FRoot.FilePath(relative); }

  void Start(QProcess& process, const QStringList& arguments) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "ORV_USER_APPDATA"})
      environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("HOME"), Path(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), Path(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("ORV_PROGRAM_FOLDER"), Path(QStringLiteral("program")));
    process.setProcessEnvironment(environment);
    // timeout ends a program that waits for a user nobody is there to be.
    process.start(QStringLiteral("timeout"), QStringList{QStringLiteral("120"), QStringLiteral(ORV_PROGRAM)} + arguments);
    ASSERT_TRUE(process.waitForStarted());
  }

  struct TResult {
    int ExitCode;
    QString Errors;
  };
  TResult Run(const QStringList& arguments) const {
    QProcess process;
    Start(process, arguments);
    EXPECT_TRUE(process.waitForFinished(150000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
  }

  QStringList Files(const QString& folder) const {
    QStringList files;
    QDirIterator it(Path(folder), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next().mid(Path(folder).size() + 1);
    files.sort();
    return files;
  }

  TempFolder FRoot;
};

}  // namespace

TEST_F(UnattendedRun, HiddenOrInViewItSynchronisesBacksUpLogsAndEndsWithZero) {
  const QStringList runs[] = {
      {"/Synchronize", "/ProjectName", "demo", "/LeftToRight", "/Hide"},
      // Without a display a run in view ends as if /Exit were given.
      {"/synchronize", "/PROJECTNAME", "Demo", "/lefttoright"},
  };
  for (const QStringList& arguments : runs) {
    SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
    const TResult result = Run(arguments);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors.toStdString();
    EXPECT_EQ(Files(QStringLiteral("R")), QStringList({"docs/a.txt", "new.txt"}));
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("R/new.txt"))), QByteArray("new"));
    // The replaced file went into a backup run folder named by the time of the run.
    const QStringList backups = Files(QStringLiteral("BR"));
    ASSERT_EQ(backups.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{12}/new\\.txt$")).match(backups[0]).hasMatch()) << backups[0].toStdString();
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("BR/")) + backups[0]), QByteArray("old"));
    EXPECT_EQ(QDir(Path(QStringLiteral("Track"))).entryList({QStringLiteral("Actions*.xml")}, QDir::Files).size(), 1);
    if (arguments.contains(QStringLiteral("/Hide"))) {
      EXPECT_TRUE(result.Errors.contains(QStringLiteral("Comparison is finished\n")));
      EXPECT_TRUE(result.Errors.contains(QStringLiteral("Synchronization is finished\n")));
      EXPECT_TRUE(result.Errors.contains(QStringLiteral("Applied toward the right: 3 done, 0 failed, 0 left to decide")));
    }
    for (const char* folder : {"R", "BR", "Track"}) ASSERT_TRUE(QDir(Path(QLatin1String(folder))).removeRecursively());
    MakeFolders();
  }
}

TEST_F(UnattendedRun, AnUnknownProjectEndsWithTwo) {
  const TResult result = Run({QStringLiteral("/Synchronize"), QStringLiteral("/ProjectName"), QStringLiteral("Nobody"),
                              QStringLiteral("/LeftToRight"), QStringLiteral("/Hide")});
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_TRUE(result.Errors.contains(QStringLiteral("Project not found: Nobody"))) << result.Errors.toStdString();
  EXPECT_EQ(Files(QStringLiteral("R")), QStringList{QStringLiteral("new.txt")});
}

TEST_F(UnattendedRun, AFailedItemEndsWithOneAndKeepsTheFile) {
  // The right side's backups cannot be made, so its file may not be replaced.
  ASSERT_TRUE(QDir(Path(QStringLiteral("BR"))).removeRecursively());
  WriteFileBytes(Path(QStringLiteral("BR")), "a file where the backup folder should be");
  const TResult result = Run({QStringLiteral("/Synchronize"), QStringLiteral("/ProjectName"), QStringLiteral("Demo"),
                              QStringLiteral("/LeftToRight"), QStringLiteral("/Hide")});
  EXPECT_EQ(result.ExitCode, 1) << result.Errors.toStdString();
  EXPECT_FALSE(result.Errors.contains(QStringLiteral("Synchronization is finished\n"))) << result.Errors.toStdString();
  EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("R/new.txt"))), QByteArray("old"));
}

TEST_F(UnattendedRun, SigtermStopsALargeRunCleanlyWithTheLogOfWhatWasDone) {
  // Replacements, each backed up and on the disk before the next: the run lasts long enough for
  // the signal to reach it (new small files could all be written before it arrives).
  const QDateTime older = QDateTime::currentDateTime().addDays(-1);
  for (int folder = 0; folder < 5; ++folder) {
    const QString name = QStringLiteral("big%1").arg(folder);
    for (const char* side : {"L/", "R/"}) ASSERT_TRUE(QDir().mkpath(Path(QLatin1String(side) + name)));
    for (int i = 0; i < 1000; ++i) {
      const QString file = name + QStringLiteral("/f%1").arg(i);
      WriteFileBytes(Path(QStringLiteral("L/") + file), "new");
      WriteFileBytes(Path(QStringLiteral("R/") + file), "old");
      QFile right(Path(QStringLiteral("R/") + file));
      ASSERT_TRUE(right.open(QIODevice::ReadWrite));
      ASSERT_TRUE(right.setFileTime(older, QFileDevice::FileModificationTime));
    }
  }
  QProcess process;
  Start(process, {QStringLiteral("/Synchronize"), QStringLiteral("/ProjectName"), QStringLiteral("Demo"),
                  QStringLiteral("/LeftToRight"), QStringLiteral("/Hide")});
  QByteArray errors;
  while (!errors.contains("Synchronization is started\n") && process.state() == QProcess::Running) {
    process.waitForReadyRead(1000);
    errors += process.readAllStandardError();
  }
  // timeout passes the signal on to the program.
  process.terminate();
  ASSERT_TRUE(process.waitForFinished(150000));
  errors += process.readAllStandardError();
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0) << errors.toStdString();
  EXPECT_TRUE(errors.contains("Synchronization is stopped\n")) << errors.toStdString();
  int replaced = 0;
  for (const QString& file : Files(QStringLiteral("R")))
    if (file.startsWith(QLatin1String("big")) && ReadFileBytes(Path(QStringLiteral("R/") + file)) == "new") ++replaced;
  EXPECT_LT(replaced, 5000);
  // Every file replaced has its old content in the backup run folder.
  int backedUp = 0;
  for (const QString& file : Files(QStringLiteral("BR")))
    if (ReadFileBytes(Path(QStringLiteral("BR/") + file)) == "old") ++backedUp;
  EXPECT_GE(backedUp, replaced);
  EXPECT_EQ(QDir(Path(QStringLiteral("Track"))).entryList({QStringLiteral("Actions*.xml")}, QDir::Files).size(), 1);
}

// A second run carries new files to the right; then the right folder is put back from a copy kept
// before that run. The next run in both directions finds them missing on the right with nothing
// there changed since: they wait for the user and stay on the left.
TEST_F(UnattendedRun, ARightFolderPutBackFromAKeptCopyDeletesNothingOnTheLeft) {
  const QStringList arguments{QStringLiteral("/Synchronize"), QStringLiteral("/ProjectName"), QStringLiteral("Demo"),
                              QStringLiteral("/LeftToRight"), QStringLiteral("/RightToLeft"), QStringLiteral("/Hide")};
  const auto copyFolder = [&](const QString& from, const QString& to) {
    EXPECT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), Path(from), Path(to)}), 0);
  };
  TResult result = Run(arguments);
  ASSERT_EQ(result.ExitCode, 0) << result.Errors.toStdString();
  copyFolder(QStringLiteral("R"), QStringLiteral("kept"));
  const QStringList later{QStringLiteral("docs/later"), QStringLiteral("later1"), QStringLiteral("later2")};
  for (const QString& file : later) WriteFileBytes(Path(QStringLiteral("L/") + file), "later");
  result = Run(arguments);
  ASSERT_EQ(result.ExitCode, 0) << result.Errors.toStdString();
  ASSERT_EQ(Files(QStringLiteral("R")), Files(QStringLiteral("L")));

  ASSERT_TRUE(QDir(Path(QStringLiteral("R"))).removeRecursively());
  copyFolder(QStringLiteral("kept"), QStringLiteral("R"));
  result = Run(arguments);
  EXPECT_TRUE(result.Errors.contains(QStringLiteral("Applied toward the left: 0 done, 0 failed, 3 left to decide")))
      << result.Errors.toStdString();
  for (const QString& file : later)
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("L/") + file)), QByteArray("later")) << file.toStdString();
}

// The right side's drive is not mounted: its root and backup folder are gone. The logs know the
// root, so the run makes nothing in their place and fails naming it.
TEST_F(UnattendedRun, ARootEarlierRunsSynchronisedThatIsMissingEndsWithOneAndMakesNothing) {
  const QStringList arguments{QStringLiteral("/Synchronize"), QStringLiteral("/ProjectName"), QStringLiteral("Demo"),
                              QStringLiteral("/LeftToRight"), QStringLiteral("/Hide")};
  TResult result = Run(arguments);
  ASSERT_EQ(result.ExitCode, 0) << result.Errors.toStdString();
  for (const char* folder : {"R", "BR"}) ASSERT_TRUE(QDir(Path(QLatin1String(folder))).removeRecursively());
  result = Run(arguments);
  EXPECT_EQ(result.ExitCode, 1) << result.Errors.toStdString();
  EXPECT_TRUE(result.Errors.contains(QStringLiteral("Right Panel: folder ") + Path(QStringLiteral("R")) + QStringLiteral(" is missing")))
      << result.Errors.toStdString();
  for (const char* folder : {"R", "BR"}) EXPECT_FALSE(QFileInfo::exists(Path(QLatin1String(folder)))) << folder;
}
