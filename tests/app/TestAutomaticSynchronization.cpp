// The command line's unattended run inside the program, with a user there to answer: which
// switches start a run, and that a name no project has starts the program as usual.
#include "tests/app/MainWindowFixture.h"

#include <QMdiArea>
#include <QTest>

#include "app/UOrvaneMainFM.h"
#include "common/WideTools.h"
#include "common/forms/AppState.h"
#include "tests/ProjectForms/Corva/DiskProjectFixture.h"

// Each test sets the program arguments first and then builds a TfmOrvane, because the run has to
// start from those arguments with no further call.
class CommandLineRun : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    qputenv("ORV_PROGRAM_FOLDER", FDataFolder.Path().toUtf8());
    SetUpdateInfoFolder(&FUpdateFolder);
    // The project list is counted and cancelled: a count of 1 shows a usual start, 0 a run that
    // found its project by itself.
    TfmOrvane::SetShowSelectProject([this](TfmSelectProject&) {
      ++FProjectChoices;
      return int(mrCancel);
    });
  }
  void TearDown() override {
    TfmOrvane::SetShowSelectProject(nullptr);
    SetUpdateInfoFolder(nullptr);
    // The arguments outlive the window, so they go back to the bare program name. Otherwise a
    // later test's window could begin a run.
    SetProgramArguments(QStringList{QStringLiteral("OrvaneCorva")});
    qunsetenv("ORV_PROGRAM_FOLDER");
    GuiTest::TearDown();
  }

  static void Arguments(const QStringList& arguments) {
    SetProgramArguments(QStringList{QStringLiteral("OrvaneCorva")} + arguments);
  }

  TDiskProjectFixture FFixture;
  TempFolder FDataFolder;
  TMemoryUpdateInfoFolder FUpdateFolder;
  int FProjectChoices = 0;
};

TEST_F(CommandLineRun, AnUnknownNameOrNoRunStartsAsUsual) {
  // The first case asks for a run but names a project that does not exist; the second names a
  // project but lacks /Synchronize. Both pass /Hide, and the window must still show.
  const QStringList cases[] = {
      {"/Synchronize", "/ProjectName", "Nobody", "/LeftToRight", "/Hide"},
      {"/Hide", "/ProjectName", "Docs", "/LeftToRight"},
  };
  for (const QStringList& arguments : cases) {
    SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
    FProjectChoices = 0;
    Arguments(arguments);
    TfmOrvane window;
    ASSERT_TRUE(QTest::qWaitFor([&] { return FProjectChoices == 1; }, 5000));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.MdiArea().subWindowList().isEmpty());
    EXPECT_TRUE(FFixture.Logs().isEmpty());
  }
}

TEST_F(CommandLineRun, ARunInViewComparesAppliesAndKeepsTheWindowOpen) {
  // The name is in capitals where the case above has "Docs", so a match must ignore case.
  Arguments({QStringLiteral("/Synchronize"), QStringLiteral("/ProjectName"), QStringLiteral("DOCS"),
             QStringLiteral("/LeftToRight")});
  TfmOrvane window;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !FFixture.Logs().isEmpty(); }, 30000));
  // A log alone does not show that the form is idle, hence the second wait before its state is
  // read.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.GetCurrentForm() && !window.GetCurrentForm()->Busy(); }, 30000));
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(FProjectChoices, 0);
  EXPECT_TRUE(QFileInfo::exists(FFixture.Path(QStringLiteral("R/docs/a.txt"))));
  ASSERT_TRUE(window.GetCurrentForm()->Frame().LeftFrame());
}
