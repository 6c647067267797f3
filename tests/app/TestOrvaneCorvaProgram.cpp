// The program itself, started as a user would: one-time start modes end it with exit code 0
// without showing its window, and on a display it shows its main window.
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

namespace {

// Run also returns -1 for a program that crashed, so a crash cannot pass for exit code 0.
struct TRun {
  int ExitCode = -1;
  QString Errors;
};

class ProgramRun : public ::testing::Test {
 protected:
  // Starts from the inherited environment, so the program still finds what it needs from the
  // system. insert replaces inherited values, which keeps a run away from the settings and folders
  // of whoever starts the tests.
  QProcessEnvironment Environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORV_USER_APPDATA"), FAppData.Path());
    environment.insert(QStringLiteral("ORV_PROGRAM_FOLDER"), FProgramFolder.Path());
    // Qt's offscreen platform needs no display, so these runs also work on a machine without one.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The update check at start looks for the common-folder service: none runs here.
    environment.insert(QStringLiteral("ORV_IPC_DIR"), FIpcFolder.Path());
    return environment;
  }

  TRun Run(const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(Environment());
    process.start(QStringLiteral(ORV_PROGRAM), arguments);
    // Not an ASSERT, since the function returns a value. If the time runs out, the test is marked
    // as failed and the destructor of QProcess kills the program.
    EXPECT_TRUE(process.waitForFinished(60000)) << "the program did not end";
    // exitCode means something only after a normal exit, so the exit status is asked first.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError())};
  }

  // Lies under the folder given in ORV_USER_APPDATA. Whether it exists tells if a run has written
  // settings.
  QString SettingsFile() const { return FAppData.FilePath(QStringLiteral("Tarnwell/OrvaneCorva/OrvaneCorva.ini")); }

  // The folders last for one whole test, so several runs in a test share them.
  TempFolder FAppData;
  TempFolder FProgramFolder;
  TempIpcFolder FIpcFolder;
};

}  // namespace

TEST_F(ProgramRun, InitializationStoresTheNamedLanguageAndEnds) {
  WriteFileBytes(FProgramFolder.FilePath(QStringLiteral("de.xml")),
                 "<?xml version=\"1.0\"?>\n<LanguageData NativeName=\"Deutsch\"><Strings/><Components/></LanguageData>\n");
  // Arguments come in pairs of name and value. The language file is given by its bare name, yet
  // the settings must hold its full path in the program folder.
  const TRun run = Run({QStringLiteral("Initialization"), QStringLiteral("true"), QStringLiteral("LanguageFileName"),
                        QStringLiteral("de.xml")});
  EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
  EXPECT_TRUE(QString::fromUtf8(ReadFileBytes(SettingsFile()))
                  .contains(QStringLiteral("FilePath=") + FProgramFolder.FilePath(QStringLiteral("de.xml"))));
}

TEST_F(ProgramRun, StartModesEndTheProgramWithoutWritingSettings) {
  // The first file breaks off inside a tag and is not XML at all; the second is sound XML with a
  // different root element. The modes below add a file that does not exist and a name that leads
  // out of the program folder.
  WriteFileBytes(FProgramFolder.FilePath(QStringLiteral("broken.xml")), "<LanguageData NativeName=");
  WriteFileBytes(FProgramFolder.FilePath(QStringLiteral("other.xml")), "<?xml version=\"1.0\"?>\n<rss/>\n");
  const QStringList modes[] = {
      {QStringLiteral("Initialization"), QStringLiteral("True"), QStringLiteral("LanguageFileName"), QStringLiteral("broken.xml")},
      {QStringLiteral("Initialization"), QStringLiteral("True"), QStringLiteral("LanguageFileName"), QStringLiteral("other.xml")},
      {QStringLiteral("Initialization"), QStringLiteral("True"), QStringLiteral("LanguageFileName"), QStringLiteral("missing.xml")},
      {QStringLiteral("Initialization"), QStringLiteral("True"), QStringLiteral("LanguageFileName"), QStringLiteral("../de.xml")},
      {QStringLiteral("FirstSteps"), QStringLiteral("True")},
  };
  for (const QStringList& arguments : modes) {
    SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
    const TRun run = Run(arguments);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    // Checked after every run. The runs share one data folder, so the trace above names the first
    // mode that wrote the file.
    EXPECT_FALSE(QFileInfo::exists(SettingsFile()));
  }
}

TEST_F(ProgramRun, WithoutADisplayItSaysHowToRunUnattended) {
  QProcessEnvironment environment = Environment();
  // QT_QPA_PLATFORM has to go as well: Environment sets it to offscreen, and with that the program
  // would need no display.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(QLatin1String(name));
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(ORV_PROGRAM), QStringList());
  // The exit code and the error text are complete only when the program has ended, so the test
  // stops here if it has not.
  ASSERT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitCode(), 2);
  EXPECT_TRUE(QString::fromLocal8Bit(process.readAllStandardError()).contains(QStringLiteral("xvfb-run")));
}

// On a display of its own the program shows its main window.
TEST_F(ProgramRun, ShowsItsMainWindowOnADisplay) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an instrumented program on a real display is too slow to wait for";
#endif
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  const QString xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
  if (xvfb.isEmpty() || xwininfo.isEmpty()) GTEST_SKIP() << "Xvfb or xwininfo is not installed";
  QProcess server;
  // -displayfd lets the server pick a free display number and tell it.
  server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  // Xvfb writes the display number once it is ready for clients, so this waits for the server and
  // for the number together.
  ASSERT_TRUE(server.waitForReadyRead(30000)) << "Xvfb did not start";
  // The line "99" with its line end becomes ":99", the form DISPLAY takes.
  const QString display = QStringLiteral(":") + QString::fromLatin1(server.readLine()).trimmed();
  QProcessEnvironment environment = Environment();
  // With offscreen still set, the program would never open a window on the X display.
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  environment.insert(QStringLiteral("DISPLAY"), display);
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(ORV_PROGRAM), QStringList());
  ASSERT_TRUE(program.waitForStarted());
  bool shown = false;
  // Up to 300 looks with pauses of 100 ms give the window at least 30 seconds to appear. The loop
  // ends early when the program stops, as no window can come after that.
  for (int attempt = 0; attempt < 300 && !shown && program.state() == QProcess::Running; ++attempt) {
    QProcess list;
    list.setProcessEnvironment(environment);
    list.start(xwininfo, {QStringLiteral("-root"), QStringLiteral("-tree")});
    list.waitForFinished(10000);
    // xwininfo puts window names in quotes. Searching with the quotes matches a window named
    // exactly so, not one with a longer title.
    shown = QString::fromLocal8Bit(list.readAllStandardOutput()).contains(QStringLiteral("\"Orvane Corva\""));
    if (!shown) QThread::msleep(100);
  }
  EXPECT_TRUE(shown) << QString::fromLocal8Bit(program.readAllStandardError()).toStdString();
  // The program is ended before the server, so its display does not vanish while it is closing.
  program.terminate();
  program.waitForFinished(10000);
  server.terminate();
  server.waitForFinished(10000);
}
