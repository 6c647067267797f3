// The program run unattended, as cron or a systemd timer starts it: no display, private HOME and
// XDG folders, a project file over two temporary folders. It must never wait for a user and must
// say by its exit code how the run went.
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "tests/common/remote/FtpTestPeers.h"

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

  static QStringList Arguments(const char* text) { return QString::fromUtf8(text).split(QLatin1Char(' ')); }

  // The program alone, without the timeout in between, when a signal must reach it directly.
  void Start(QProcess& process, const QStringList& arguments, bool direct = false) const {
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
    if (direct)
      process.start(QStringLiteral(ORV_PROGRAM), arguments);
    else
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
    // Hidden or not, a run without a display reports on standard error.
    EXPECT_TRUE(result.Errors.contains(QStringLiteral("Comparison is finished\n"))) << result.Errors.toStdString();
    EXPECT_TRUE(result.Errors.contains(QStringLiteral("Synchronization is finished\n")));
    EXPECT_TRUE(result.Errors.contains(QStringLiteral("Applied toward the right: 3 done, 0 failed, 0 left to decide")));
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

TEST_F(UnattendedRun, AMistypedSwitchOrTwoProjectsOfTheNameEndWithTwoAndTouchNothing) {
  const QString projects = Path(QStringLiteral("config/Tarnwell/Orvane/Projects/"));
  const QString first = projects + QStringLiteral("{6F1D3A52-9C0B-4E7A-8D21-5B3C0E9A7F10}.ini");
  const QString second = projects + QStringLiteral("{0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D}.ini");
  const struct {
    const char* Arguments;
    bool TwoProjects;
    QStringList Expected;
  } cases[] = {
      {"/Synchronize /ProjectName Demo /LeftToRite /Hide", false,
       {QStringLiteral("Unknown parameter: /LeftToRite\n"), QStringLiteral("Usage: OrvaneCorva /Synchronize")}},
      {"/Synchronize /ProjectName Demo /LeftToRight Hide", false, {QStringLiteral("Unknown parameter: Hide\n")}},
      {"/Synchronize /ProjectName Demo /LeftToRight /Hide", true,
       {QStringLiteral("More than one project is named Demo"), first, second}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments);
    if (c.TwoProjects) {
      ASSERT_TRUE(QFile::copy(first, second));
    }
    const TResult result = Run(Arguments(c.Arguments));
    EXPECT_EQ(result.ExitCode, 2) << result.Errors.toStdString();
    for (const QString& text : c.Expected) EXPECT_TRUE(result.Errors.contains(text)) << result.Errors.toStdString();
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("R/new.txt"))), QByteArray("old"));
    EXPECT_EQ(Files(QStringLiteral("R")), QStringList{QStringLiteral("new.txt")});
  }
}

TEST_F(UnattendedRun, ScanProblemsAndTheItemsLeftToDecideArePrintedAndEndWithOne) {
  // A FIFO the listing leaves out, a folder too deep to reach by its full name, and a file
  // against a folder of its name.
  ASSERT_EQ(mkfifo(Path(QStringLiteral("L/pipe")).toUtf8().constData(), 0600), 0);
  // Made level by level below each other's handle: its full name is longer than a path may be.
  QString tooDeep = Path(QStringLiteral("L"));
  const QByteArray level(250, 'd');
  int folder = open(tooDeep.toUtf8().constData(), O_DIRECTORY | O_CLOEXEC);
  while (tooDeep.size() < 4400) {
    ASSERT_EQ(mkdirat(folder, level.constData(), 0700), 0);
    const int next = openat(folder, level.constData(), O_DIRECTORY | O_CLOEXEC);
    close(folder);
    folder = next;
    ASSERT_GE(folder, 0);
    tooDeep += QLatin1Char('/') + QString::fromLatin1(level);
  }
  close(folder);
  // rm walks by handles too; the test folder's own removal would stop at the long names.
  const auto removeDeep = qScopeGuard(
      [&] { QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), Path(QString::fromLatin1("L/" + level))}); });
  WriteFileBytes(Path(QStringLiteral("L/kind")), "a file");
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("R/kind"))));
  const TResult result = Run(Arguments("/Synchronize /ProjectName Demo /LeftToRight /Hide"));
  EXPECT_EQ(result.ExitCode, 1) << result.Errors.toStdString();
  const QStringList lines = result.Errors.split(QLatin1Char('\n'));
  const auto lineStarting = [&](const QString& text) {
    return std::find_if(lines.begin(), lines.end(), [&](const QString& line) { return line.startsWith(text); }) - lines.begin();
  };
  EXPECT_LT(lineStarting(QStringLiteral("Warning: ") + Path(QStringLiteral("L/pipe")) + QStringLiteral(": ")), lines.size())
      << result.Errors.toStdString();
  EXPECT_LT(lineStarting(QStringLiteral("Not compared: ") + tooDeep.left(tooDeep.lastIndexOf(QLatin1Char('/')))),
            lines.size())
      << result.Errors.toStdString();
  // The item to decide follows the summary, with its reason.
  const qsizetype summary = lineStarting(QStringLiteral("Applied toward the right: "));
  ASSERT_LT(summary + 1, lines.size());
  EXPECT_TRUE(lines[summary].endsWith(QStringLiteral(" 1 left to decide"))) << lines[summary].toStdString();
  EXPECT_EQ(lines[summary + 1], QStringLiteral("To decide: ") + Path(QStringLiteral("L/kind")) +
                                    QStringLiteral(": a file on one side, a folder on the other"));
  // What could be compared was still carried out.
  EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("R/new.txt"))), QByteArray("new"));
}

TEST_F(UnattendedRun, ASignalInTheFirstMomentsStopsTheRunCleanly) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // The signal waits, blocked, until the program takes it: as one sent before it is ready.
    QProcess process;
    process.setChildProcessModifier([signal] {
      sigset_t blocked;
      sigemptyset(&blocked);
      sigaddset(&blocked, signal);
      sigprocmask(SIG_BLOCK, &blocked, nullptr);
    });
    Start(process, Arguments("/Synchronize /ProjectName Demo /LeftToRight /Hide"), true);
    ASSERT_EQ(kill(pid_t(process.processId()), signal), 0);
    ASSERT_TRUE(process.waitForFinished(60000));
    const QByteArray errors = process.readAllStandardError();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << errors.toStdString();
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("R/new.txt"))), QByteArray("old"));
    EXPECT_EQ(QDir(Path(QStringLiteral("R"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("new.txt")});
  }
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

// A run to an FTP server: the host's own login serves without a word about logins; a host that
// takes the login of the user's context has nobody to give it, which the run says once per
// request of the server, and no line about logins comes from anything else.
TEST_F(UnattendedRun, OnlyAServerThatReallyAsksForALoginMakesTheLineAboutIt) {
  const TPyFtpPeer peer{{}};
  ASSERT_TRUE(QDir().mkpath(peer.RootFile(QStringLiteral("R"))));
  const QString project = QStringLiteral(
                              "[LeftPanel]\nPrimaryFolder=%1/L\nEnableBackup=False\n"
                              "[RightPanel]\nPrimaryFolder=ftp://127.0.0.1:%2/R\nEnableBackup=False\n"
                              "[ProjectOptions]\nProjectName=Demo\nEnableTrackingOptions=False\n")
                              .arg(FRoot.Path())
                              .arg(peer.Port());
  WriteFileBytes(Path(QStringLiteral("config/Tarnwell/Orvane/Projects/{6F1D3A52-9C0B-4E7A-8D21-5B3C0E9A7F10}.ini")),
                 project.toUtf8());
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("config/Bexmoor/Vaultora/RemoteFileSystem"))));
  const QString loginLine = QStringLiteral("A server asked for a login; without a user the request is cancelled.");
  for (const bool contextBased : {false, true}) {
    SCOPED_TRACE(contextBased ? "the context's login" : "the host's own login");
    const QString hosts = QStringLiteral(
                              "[EndPoints]\nS=S\n[EndPoint/S]\nHost=127.0.0.1\nPort=%1\nUsername=%2\nPassword=%3\n"
                              "ContextBasedAuthentication=%4\n")
                              .arg(peer.Port())
                              .arg(TPyFtpPeer::User(), TPyFtpPeer::Password(),
                                   contextBased ? QStringLiteral("True") : QStringLiteral("False"));
    WriteFileBytes(Path(QStringLiteral("config/Bexmoor/Vaultora/RemoteFileSystem/FTPFolders.ini")), hosts.toUtf8());
    const TResult result = Run({QStringLiteral("/Synchronize"), QStringLiteral("/ProjectName"), QStringLiteral("Demo"),
                                QStringLiteral("/LeftToRight"), QStringLiteral("/Hide")});
    if (contextBased) {
      EXPECT_EQ(result.ExitCode, 1) << result.Errors.toStdString();
      EXPECT_TRUE(result.Errors.contains(loginLine)) << result.Errors.toStdString();
    } else {
      EXPECT_EQ(result.ExitCode, 0) << result.Errors.toStdString();
      EXPECT_FALSE(result.Errors.contains(loginLine)) << result.Errors.toStdString();
      EXPECT_EQ(ReadFileBytes(peer.RootFile(QStringLiteral("R/new.txt"))), QByteArray("new"));
    }
  }
}

// A folder of the project that cannot be used is named in one line with its key and the reason,
// without a program error's call stack, and nothing is touched.
TEST_F(UnattendedRun, ABadProjectFolderIsNamedInOneLineByItsKeyAndEndsWithOne) {
  const QString projectFile = Path(QStringLiteral("config/Tarnwell/Orvane/Projects/{6F1D3A52-9C0B-4E7A-8D21-5B3C0E9A7F10}.ini"));
  const QByteArray project = ReadFileBytes(projectFile);
  const struct {
    QString From;
    QString To;
    QString Expected;
  } cases[] = {
      {QStringLiteral("PrimaryFolder=%1/L").arg(FRoot.Path()), QStringLiteral("PrimaryFolder=L"),
       QStringLiteral("The project's folder LeftPanel/PrimaryFolder=L cannot be used: not an absolute path")},
      {QStringLiteral("PrimaryFolder=%1/R").arg(FRoot.Path()), QStringLiteral("PrimaryFolder=~/R"),
       QStringLiteral("The project's folder RightPanel/PrimaryFolder=~/R cannot be used: not an absolute path")},
      {QStringLiteral("BackupFolder=%1/BR").arg(FRoot.Path()), QStringLiteral("BackupFolder=%1/R/new.txt/b").arg(FRoot.Path()),
       QStringLiteral("The project's folder RightPanel/BackupFolder=%1/R/new.txt/b cannot be used: it lies under the file %1/R/new.txt")
           .arg(FRoot.Path())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.To.toStdString());
    WriteFileBytes(projectFile, QString::fromUtf8(project).replace(c.From, c.To).toUtf8());
    const TResult result = Run(Arguments("/Synchronize /ProjectName Demo /LeftToRight /Hide"));
    EXPECT_EQ(result.ExitCode, 1) << result.Errors.toStdString();
    EXPECT_TRUE(result.Errors.contains(c.Expected)) << result.Errors.toStdString();
    EXPECT_FALSE(result.Errors.contains(QStringLiteral("Callstack"))) << result.Errors.toStdString();
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("R/new.txt"))), QByteArray("old"));
    EXPECT_EQ(Files(QStringLiteral("R")), QStringList{QStringLiteral("new.txt")});
  }
}

// The right folder cannot be changed: the deletion and the new file that fail are named on the
// side that failed, each with the system's reason in plain words.
TEST_F(UnattendedRun, AFailureLineNamesTheItemThatFailedAndTheSystemsReason) {
  const QStringList arguments = Arguments("/Synchronize /ProjectName Demo /LeftToRight /Hide");
  ASSERT_EQ(Run(arguments).ExitCode, 0);
  ASSERT_TRUE(QFile::remove(Path(QStringLiteral("L/new.txt"))));
  WriteFileBytes(Path(QStringLiteral("L/added.txt")), "added");
  // Root may write anywhere, but not into an immutable folder.
  const QString right = Path(QStringLiteral("R"));
  const bool root = geteuid() == 0;
  if (root) {
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), right}) != 0)
      GTEST_SKIP() << "the test folder's file system keeps no immutable flag";
  } else {
    ASSERT_EQ(chmod(right.toUtf8().constData(), 0555), 0);
  }
  const auto unlock = qScopeGuard([&] {
    if (root)
      QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), right});
    else
      chmod(right.toUtf8().constData(), 0755);
  });
  const QString reason = QString::fromLocal8Bit(strerror(root ? EPERM : EACCES));
  const TResult result = Run(arguments);
  EXPECT_EQ(result.ExitCode, 1) << result.Errors.toStdString();
  EXPECT_TRUE(result.Errors.contains(QStringLiteral("Failed: ") + right + QStringLiteral("/new.txt: ") + reason + QLatin1Char('\n')))
      << result.Errors.toStdString();
  const QStringList lines = result.Errors.split(QLatin1Char('\n'));
  const QString added = QStringLiteral("Failed: ") + right + QStringLiteral("/added.txt: ");
  const auto line = std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(added); });
  ASSERT_NE(line, lines.end()) << result.Errors.toStdString();
  EXPECT_TRUE(line->endsWith(reason)) << line->toStdString();
  EXPECT_FALSE(result.Errors.contains(QStringLiteral("Win32 error code"))) << result.Errors.toStdString();
}
