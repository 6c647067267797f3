// The tray reporter of hidden runs, on a real project over folders on the disk, with a tray icon
// that records what it is told.
#include "tests/support/GuiTest.h"

#include <QDir>
#include <memory>

#include "app/UAutomaticSynchronizationReportHandler.h"
#include "common/forms/AppState.h"
#include "tests/ProjectForms/Corva/DiskProjectFixture.h"

namespace {

class TRecordingTrayIcon final : public ITrayIcon {
 public:
  bool Show() override { return true; }
  void Hide() override {}
  void ShowBalloon(const QString& text) override { Balloons << text; }
  // The hint is recorded before OnHint runs, and OnHint runs inside the handler's own call, so a
  // test can act in the middle of a run without a second thread.
  void SetHint(const QString& text) override {
    Hints << text;
    if (OnHint) OnHint();
  }

  QStringList Balloons;
  QStringList Hints;
  std::function<void()> OnHint;
};

// Counts the event pumps: a queued call that queues itself again each time a pump runs it.
class TPumpCounter {
 public:
  TPumpCounter() { Queue(FCount, FAlive); }
  ~TPumpCounter() { *FAlive = false; }
  int Pumps() const { return *FCount; }

 private:
  // The queued call holds its own shares of the count and the flag, because one call is still
  // waiting in the event queue when the counter is destroyed. That last call finds the flag false,
  // touches nothing else and does not queue itself again.
  static void Queue(std::shared_ptr<int> count, std::shared_ptr<bool> alive) {
    QMetaObject::invokeMethod(
        qApp,
        [count, alive] {
          if (!*alive) return;
          ++*count;
          Queue(count, alive);
        },
        Qt::QueuedConnection);
  }

  std::shared_ptr<int> FCount = std::make_shared<int>(0);
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace

class TrayReporter : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    FHandler.Prepare(&FTray);
  }
  void TearDown() override {
    // The sleep hook is static and the tests' hooks capture local variables by reference, so it
    // must be cleared before another test can reach it.
    TAutomaticSynchronizationReportHandler::SetSleep(nullptr);
    GuiTest::TearDown();
  }

  // The handler is told which phase it reports before the core starts calling it back; Apply
  // switches it over for the second phase.
  void Scan() {
    FHandler.SetScanning(true);
    FFixture.Project().ScanFolders(&FHandler);
  }
  TRunSummary Apply(bool targetAtLeft) {
    FHandler.SetScanning(false);
    return FFixture.Project().ApplyChanges(targetAtLeft, &FHandler);
  }

  TDiskProjectFixture FFixture;
  // Declared before FHandler, which is given its address in SetUp, so the icon is destroyed after
  // the handler.
  TRecordingTrayIcon FTray;
  TAutomaticSynchronizationReportHandler FHandler;
};

TEST_F(TrayReporter, BalloonsFollowTheRunAndHintsShowTheProgress) {
  Scan();
  EXPECT_EQ(Apply(false), (TRunSummary{7, 0, 0, false}));
  // Applying in the other direction without a new scan adds a second pair of synchronization
  // balloons but no comparison balloons.
  EXPECT_TRUE(Apply(true).Succeeded());
  EXPECT_EQ(FTray.Balloons, QStringList({"Beginning a comparison.", "Comparison is finished", "Synchronization is started",
                                         "Synchronization is finished", "Synchronization is started",
                                         "Synchronization is finished"}));
  ASSERT_FALSE(FTray.Hints.isEmpty());
  // Just the start of the hint is compared, as the paths after it depend on where the fixture's
  // folders lie.
  EXPECT_TRUE(FTray.Hints.first().startsWith(QStringLiteral("Scanning: 0 %\n\r"))) << FTray.Hints.first().toStdString();
  EXPECT_TRUE(FTray.Hints.last().startsWith(QStringLiteral("Synchronizing: "))) << FTray.Hints.last().toStdString();
}

TEST_F(TrayReporter, HintShowsThePercentageAndTheTailsOfLongPaths) {
  // The path has 80 characters, a slash and 79 times x. The hint keeps the last 50 and puts two
  // dots before them, so the slash is lost and 52 characters remain.
  const QString longPath = QStringLiteral("/") + QString(79, QLatin1Char('x'));
  const QString tail = QStringLiteral("..") + longPath.right(50);
  // The integer types choose the overload, and the overload sets the heading: int64_t amounts give
  // "Scanning", int32_t counts give "Synchronizing", with no SetScanning in between.
  FHandler.OnFolderProgress(longPath, QStringLiteral("/short"), int64_t(5), int64_t(10), int64_t(0));
  // Both amounts exceed a signed 32-bit integer, so 75 % comes out only if the percentage is
  // worked out in 64 bits.
  FHandler.OnFolderProgress(QStringLiteral("/a"), QString(), int64_t(3'000'000'000), int64_t(4'000'000'000), int64_t(0));
  FHandler.OnFolderProgress(int32_t(1), int32_t(0), longPath, longPath);
  EXPECT_EQ(FTray.Hints, QStringList({QStringLiteral("Scanning: 50 %\n\r") + tail + QStringLiteral("\n\r/short"),
                                      QStringLiteral("Scanning: 75 %\n\r/a\n\r"),
                                      QStringLiteral("Synchronizing: 0 %\n\r") + tail + QStringLiteral("\n\r") + tail}));
}

// The core calls back several times for every item: a pump each time cost more than the comparison.
TEST_F(TrayReporter, EventsArePumpedOnceAQuarterSecondAtMostNotAtEveryCallback) {
  {
    // With a step of 0 the quarter second never passes. The inner block ends this clock and its
    // counter before the stepping pair takes over.
    TSteppingClock frozen(0);
    TPumpCounter counter;
    Scan();
    EXPECT_EQ(counter.Pumps(), 1) << "only the run's start pumps while no time passes";
  }
  // A step of 300 ms is longer than the quarter second, so each of the three callbacks below is
  // due to pump.
  TSteppingClock stepping(300);
  TPumpCounter counter;
  for (int call = 0; call < 3; ++call) FHandler.OnFileProgress(QString(), QString(), int64_t(call), int64_t(3), int64_t(0));
  EXPECT_EQ(counter.Pumps(), 3);
}

TEST_F(TrayReporter, PauseHoldsTheRunUntilResumedAndStopEndsItEvenWhilePaused) {
  int sleeps = 0;
  // The hook stands in for the real wait and runs on the same thread, inside the paused callback.
  // The third sleep of 100 ms resumes the run, so OnFileProgress returns after exactly three.
  TAutomaticSynchronizationReportHandler::SetSleep([&](int ms) {
    EXPECT_EQ(ms, 100);
    if (++sleeps == 3) FHandler.PauseResume();
  });
  FHandler.PauseResume();
  FHandler.OnFileProgress(QString(), QString(), int64_t(1), int64_t(2), int64_t(0));
  EXPECT_EQ(sleeps, 3);
  EXPECT_FALSE(FHandler.Paused());

  sleeps = 0;
  TAutomaticSynchronizationReportHandler::SetSleep([&](int) {
    ++sleeps;
    FHandler.Stop();
  });
  FHandler.PauseResume();
  // A stop during the pause leaves the callback as EAbort after a single sleep; without that the
  // waiting loop would never end.
  EXPECT_TRUE(Raised<EAbort>([&] { FHandler.OnCountStarted(); }).has_value());
  EXPECT_EQ(sleeps, 1);
}

TEST_F(TrayReporter, AStoppedOrFailedRunNeverReadsAsFinished) {
  Scan();
  // Stopped from the tray menu while the first folder is shown.
  FTray.OnHint = [this] { FHandler.Stop(); };
  // The abort does not reach the caller: ApplyChanges turns it into a summary marked as cancelled.
  const TRunSummary stopped = Apply(false);
  EXPECT_TRUE(stopped.Cancelled);
  EXPECT_EQ(FTray.Balloons.last(), QStringLiteral("Synchronization is stopped"));

  // A backup that cannot be made fails the run.
  TAutomaticSynchronizationReportHandler fresh;
  // A new handler is needed because FHandler has been stopped. OnHint is still set on the shared
  // icon, but it stops the old handler, not this one.
  fresh.Prepare(&FTray);
  ASSERT_TRUE(QDir(FFixture.Path(QStringLiteral("BR"))).removeRecursively());
  // A plain file now takes the name of the backup folder, so no folder can be created there.
  WriteFileBytes(FFixture.Path(QStringLiteral("BR")), "not a folder");
  WriteFileBytes(FFixture.Path(QStringLiteral("R/new.txt")), "old");
  QFile older(FFixture.Path(QStringLiteral("R/new.txt")));
  ASSERT_TRUE(older.open(QIODevice::ReadWrite));
  // Dated a day back so that the copy on the right counts as the older one and replacing it calls
  // for a backup.
  ASSERT_TRUE(older.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
  older.close();
  fresh.SetScanning(true);
  FFixture.Project().ScanFolders(&fresh);
  fresh.SetScanning(false);
  // The run may report failures in its summary or end with an exception. Either is accepted, since
  // the last balloon and the untouched file below are what count.
  try {
    const TRunSummary failed = FFixture.Project().ApplyChanges(false, &fresh);
    EXPECT_GT(failed.Failed, 0);
  } catch (const Exception& e) {
    SUCCEED() << "the run ended with " << e.Message().toStdString();
  }
  EXPECT_EQ(FTray.Balloons.last(), QStringLiteral("Synchronization is finished with errors"));
  EXPECT_EQ(ReadFileBytes(FFixture.Path(QStringLiteral("R/new.txt"))), QByteArray("old"));
}
