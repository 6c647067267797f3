/*
 * Drives the comparison and apply dialogs over a disk project and checks the modal result, what
 * the window showed on the way, and what reached the disk. A stepping clock replaces real time, so
 * the tests decide how much time each reading seems to take. User input is injected from inside
 * the blocking ShowModal call, through gauge signals, zero timers or the replaced sleep function.
 * That function and the terminating flag are static, so the fixture resets both after each test.
 */
#include "tests/support/GuiTest.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <thread>

#include "ProjectForms/Corva/UApplyChangesFM.h"
#include "ProjectForms/Corva/URunProgressFM.h"
#include "ProjectForms/Corva/USearchForModifiedFilesFM.h"
#include "common/ThreadTools.h"
#include "common/forms/AppState.h"
#include "tests/ProjectForms/Corva/DiskProjectFixture.h"

namespace {

// Returns a marker text for an absent label, so a wrong object name fails as a readable text
// mismatch instead of a null dereference.
QString LabelText(const QWidget& dialog, const char* name) {
  auto* label = dialog.findChild<QLabel*>(QLatin1String(name));
  return label ? label->text() : QStringLiteral("<none>");
}

// Runs action at the n-th pump of the running dialog (1: the first).
void AtPump(int n, std::function<void()> action) {
  if (n <= 1) {
    QTimer::singleShot(0, std::move(action));
    return;
  }
  // Each level spends one pump and then queues the next timer. With n = 2 the first pump runs this
  // lambda, which queues the action itself for the second.
  QTimer::singleShot(0, [n, action = std::move(action)] { AtPump(n - 1, action); });
}

}  // namespace

class RunProgressDialogs : public GuiTest {
 protected:
  void TearDown() override {
    // The sleep function may be a lambda holding references to a test's locals, which are gone by
    // now; left in place, the next paused run would call it.
    TRunProgressDialog::SetSleep(nullptr);
    AppState::SetTerminating(false);
    GuiTest::TearDown();
  }

  TDiskProjectFixture FFixture;
};

TEST_F(RunProgressDialogs, ComparisonRunsTheScanShowsItsProgressAndEndsWithOk) {
  // Steps of 300 ms exceed the 250 ms the dialog waits between pumps, so progress is painted
  // without real waiting.
  TSteppingClock clock(300);
  TfmSeachForModifiedFiles dialog;
  dialog.SetProject(&FFixture.Project());
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Searching for modified files"));
  EXPECT_EQ(dialog.minimumSize(), QSize(600, 343));
  int largestGauge = 0;
  QObject::connect(dialog.Gauge(), &QProgressBar::valueChanged, [&](int value) {
    // largestGauge is updated only after this check, so the condition holds just once, at the
    // first value past 300, and one picture is taken.
    if (value > 300 && largestGauge <= 300) Screenshot(dialog, QStringLiteral("TfmSeachForModifiedFiles"));
    largestGauge = std::max(largestGauge, value);
  });

  EXPECT_EQ(dialog.ShowModal(), mrOk);

  ASSERT_TRUE(FFixture.Project().GetScanComplete());
  IORVCompareState* root = FFixture.Project().GetRootState();
  EXPECT_EQ(root->GetChildActionCount(caLeftToRight), 7);  // docs, its five files and new.txt
  EXPECT_GT(largestGauge, 0);
  // The dialog is closed by now, so isVisible() would be false for both widgets; isVisibleTo()
  // tells which one was left showing within the dialog.
  EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("LabelStartingSearch"))->isVisibleTo(&dialog));
  EXPECT_TRUE(dialog.findChild<QWidget*>(QStringLiteral("PanelProgress"))->isVisibleTo(&dialog));
  EXPECT_TRUE(LabelText(dialog, "LabelCurrentFolderInfoLeft").startsWith(FFixture.Path(QStringLiteral("L"))));
}

TEST_F(RunProgressDialogs, ApplyCarriesOutTheActionsAndWritesTheLog) {
  // The apply works on the states a scan leaves in the project, so the scan has to come first;
  // here it runs without a dialog.
  FFixture.Project().ScanFolders(nullptr);
  TSteppingClock clock(300);
  TfmApplyChanges dialog;
  dialog.SetProject(&FFixture.Project());
  dialog.SetTargetAtLeft(false);
  int largestGauge = 0;
  QObject::connect(dialog.Gauge(), &QProgressBar::valueChanged, [&](int value) {
    if (value > 300 && largestGauge <= 300) Screenshot(dialog, QStringLiteral("TfmApplyChanges"));
    largestGauge = std::max(largestGauge, value);
  });

  EXPECT_EQ(dialog.ShowModal(), mrOk);

  EXPECT_EQ(dialog.Summary(), (TRunSummary{7, 0, 0, false}));
  EXPECT_EQ(ReadFileBytes(FFixture.Path(QStringLiteral("R/docs/c.txt"))), QByteArray("c").repeated(100));
  EXPECT_EQ(FFixture.Logs().size(), 1);
  // Done equal to the total stays below the full gauge.
  EXPECT_GT(largestGauge, 0);
  EXPECT_LT(largestGauge, 1000);
}

// Pause holds the run inside its callback while the window still answers; Cancel pressed while
// paused ends the run at the next 150 ms step, with what was done kept and logged.
TEST_F(RunProgressDialogs, PauseHoldsTheRunAndCancelWhilePausedEndsItKeepingWhatWasDone) {
  FFixture.Project().ScanFolders(nullptr);
  TSteppingClock clock(300);
  TfmApplyChanges dialog;
  dialog.SetProject(&FFixture.Project());
  auto* pause = dialog.findChild<QPushButton*>(QStringLiteral("bbPause"));
  auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("bbCancel"));
  // Paused once a few items are done.
  QObject::connect(dialog.Gauge(), &QProgressBar::valueChanged, [&](int value) {
    // The button toggles, so without the isChecked() test a later gauge change would click it
    // again and resume the run.
    if (value > 400 && !pause->isChecked()) pause->click();
  });
  int sleeps = 0;
  QStringList copiedWhilePaused;
  // Stands in for the real sleep, so a pause costs no time and each 150 ms step becomes a point to
  // look at the dialog and the disk.
  TRunProgressDialog::SetSleep([&](int ms) {
    EXPECT_EQ(ms, 150);
    copiedWhilePaused << QDir(FFixture.Path(QStringLiteral("R/docs"))).entryList(QDir::Files).join(QLatin1Char(','));
    // The window shows that the run waits.
    EXPECT_EQ(pause->text(), QStringLiteral("Resume"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Apply changes (paused)"));
    // The listing is taken before this click, so all three entries show the folder while the run
    // was held; the first and the third must be equal.
    if (++sleeps == 3) cancel->click();
  });

  EXPECT_EQ(dialog.ShowModal(), mrCancel);

  EXPECT_EQ(sleeps, 3);
  ASSERT_EQ(copiedWhilePaused.size(), 3);
  EXPECT_EQ(copiedWhilePaused[0], copiedWhilePaused[2]) << "the run went on while paused";
  const TRunSummary& summary = dialog.Summary();
  EXPECT_TRUE(summary.Cancelled);
  EXPECT_GT(summary.Done, 0);
  // Some but not all of the seven actions were carried out, which proves that the cancel cut the
  // run short rather than arriving after its end.
  EXPECT_LT(summary.Done, 7);
  EXPECT_EQ(FFixture.Logs().size(), 1);
  pause->click();
  EXPECT_EQ(pause->text(), QStringLiteral("Pause"));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Apply changes"));
}

TEST_F(RunProgressDialogs, CancelEndsAComparisonWithTheCancelResult) {
  TSteppingClock clock(300);
  TfmSeachForModifiedFiles dialog;
  dialog.SetProject(&FFixture.Project());
  AtPump(2, [&] { dialog.findChild<QPushButton*>(QStringLiteral("bbCancel"))->click(); });
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
  EXPECT_FALSE(TRunTracker::Instance().Running());
}

// Events are pumped, and the texts refreshed, only when more than 250 ms passed since the last
// pump, counted on a 32-bit tick that may wrap.
TEST_F(RunProgressDialogs, CallbacksPumpOnlyAfterMoreThan250Ms) {
  // The second start lies 256 ms before the 32-bit wrap, so steps of 100 ms pass through zero
  // during the seven calls. Elapsed time must come from an unsigned difference to stay right
  // there.
  for (const uint32_t start : {1000u, 0xFFFFFF00u}) {
    SCOPED_TRACE(start);
    TSteppingClock clock(100, start);
    TfmSeachForModifiedFiles dialog;
    QStringList shown;
    for (int call = 1; call <= 7; ++call) {
      dialog.OnFileProgress(QStringLiteral("f%1").arg(call), QString(), call, 10, 1);
      shown << LabelText(dialog, "LabelCurrentFileInfoLeft");
    }
    // The first call pumps at once. Calls 2 and 3 come 100 and 200 ms later and keep the old text;
    // call 4 comes at 300 ms, passes the limit and restarts the count, as does call 7.
    EXPECT_EQ(shown, QStringList({"f1", "f1", "f1", "f4", "f4", "f4", "f7"}));
  }
}

TEST_F(RunProgressDialogs, ComparisonGaugeKeepsItsPlaceForAZeroTotal) {
  TSteppingClock clock(300);
  TfmSeachForModifiedFiles dialog;
  dialog.OnFolderProgress(QStringLiteral("/l"), QStringLiteral("/r"), 50, 200, 1);
  // The gauge runs to 1000, so 50 of 200 gives 250. The zero total that follows can't be divided
  // by and must leave this value.
  EXPECT_EQ(dialog.Gauge()->value(), 250);
  dialog.OnFolderProgress(QStringLiteral("/l"), QStringLiteral("/r"), 3, 0, 1);
  EXPECT_EQ(dialog.Gauge()->value(), 250);
}

TEST(RunProgressFigures, FilesPerSecondAveragesTheRunAndTheLastWindow) {
  const DateTime begin = 45000;
  const double second = 1.0 / 86400;
  struct Case {
    int files;
    double seconds;
    int lastWindow;
    int expected;
  };
  // The expected figures fit whole elapsed seconds, at least one, and the mean of two rates, with
  // a sixth of the last window as the second: 600 / 10 = 60 and 90 / 6 = 15 give 37. In the last
  // case 10.9 s count as 10, so (10 + 2) / 2 = 6.
  for (const Case& c : {Case{600, 10, 90, 37}, Case{5, 0.5, 0, 2}, Case{0, 3, 0, 0}, Case{100, 10.9, 12, 6}}) {
    SCOPED_TRACE(c.files);
    EXPECT_EQ(FilesPerSecond(c.files, begin, begin + c.seconds * second, c.lastWindow), c.expected);
  }
}

namespace {

// A run whose work waits as a remote call waits on a silent server: in slices, calling the
// thread's wait hook between them, until the hook raises.
class TWaitingRun final : public TRunProgressDialog {
 public:
  TWaitingRun() : TRunProgressDialog(nullptr, QStringLiteral("Waiting"), QStringLiteral("Starting ..."), QSize(300, 120)) {}
  bool HookInstalled = false;
  bool Aborted = false;

 protected:
  void RunWork() override {
    // A bound for the failing case only: if the hook doesn't raise, the loop still ends and the
    // test fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    HookInstalled = bool(TThreadWaitHook::Current());
    try {
      while (HookInstalled && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitHookIntervalMs));
        TThreadWaitHook::Current()();
      }
    } catch (const EAbort&) {
      Aborted = true;
      // The abort must travel on to the dialog, which turns it into the cancel result; swallowing
      // it here would look like finished work.
      throw;
    }
  }
};

}  // namespace

TEST_F(RunProgressDialogs, ARemoteWaitOfTheRunKeepsTheWindowAliveAndCancelEndsIt) {
  TWaitingRun run;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(20);
  // The click can arrive only if the hook pumps events, as the work occupies this same thread. The
  // 3 s limit below is far under the 20 s deadline, so it tells a cancel from a timeout.
  QTimer::singleShot(600, [&] { run.findChild<QPushButton*>(QStringLiteral("bbCancel"))->click(); });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run.ShowModal(), mrCancel);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_TRUE(run.HookInstalled);
  EXPECT_TRUE(run.Aborted);
  EXPECT_GE(ticks, 2) << "events were pumped while the run waited";
  EXPECT_FALSE(TThreadWaitHook::Current()) << "the hook ends with the run";
}
