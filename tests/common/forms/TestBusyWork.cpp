// Work a window runs on a background task: its outcome comes back, the GUI thread serves events
// meanwhile, and Cancel or the owner's end stop the wait at once and make the work's waits raise.
#include "tests/support/GuiTest.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "common/forms/AppState.h"
#include "common/forms/BusyWork.h"

namespace {

// Work that waits, as a socket wait does, until released or its thread's wait hook raises.
struct TWaitingWork {
  std::atomic<bool> Release{false};
  std::atomic<bool> Ended{false};
  std::atomic<bool> SawAbort{false};

  std::function<void()> Work(const std::shared_ptr<TWaitingWork>& self) {
    return [self] {
      try {
        while (!self->Release) {
          if (const TWaitHook& hook = TThreadWaitHook::Current()) hook();
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      } catch (const EAbort&) {
        self->SawAbort = true;
      }
      self->Ended = true;
    };
  }
};

}  // namespace

class BusyWork : public GuiTest {};

TEST_F(BusyWork, QuickWorkReturnsAndItsErrorIsRaisedAgain) {
  const auto out = std::make_shared<std::atomic<int>>(0);
  RunBusy(nullptr, QStringLiteral("Adding"), [out] { *out = 42; });
  EXPECT_EQ(out->load(), 42);
  try {
    RunBusy(nullptr, QStringLiteral("Failing"), [] { throw ECheckError(QStringLiteral("no way")); });
    ADD_FAILURE() << "no error";
  } catch (const ECheckError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("no way"));
  }
}

TEST_F(BusyWork, SlowWorkShowsTheBusyWindowWhileEventsAreServed) {
  const auto work = std::make_shared<TWaitingWork>();
  QWidget owner;
  owner.show();
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  WhenShown<TfmBusy>([&](TfmBusy* busy) {
    EXPECT_EQ(Find<QLabel>(*busy, QStringLiteral("LabelBusy"))->text(), QStringLiteral("Reading the news ..."));
    Screenshot(*busy, QStringLiteral("Busy"));
    QTimer::singleShot(50, [work] { work->Release = true; });
  });
  RunBusy(&owner, QStringLiteral("Reading the news ..."), work->Work(work));
  EXPECT_TRUE(work->Ended);
  EXPECT_FALSE(work->SawAbort);
  EXPECT_GT(ticks, 0) << "the GUI thread served its timer while it waited";
}

TEST_F(BusyWork, CancelTheProgramsEndOrTheOwnersEndStopTheWaitAndTheWork) {
  const struct {
    const char* Name;
    std::function<void(TfmBusy&, std::unique_ptr<QWidget>&)> Stop;
  } cases[] = {
      {"Cancel", [](TfmBusy& busy, std::unique_ptr<QWidget>&) { Find<QPushButton>(busy, QStringLiteral("bbCancel"))->click(); }},
      {"Escape", [](TfmBusy& busy, std::unique_ptr<QWidget>&) { QTest::keyClick(&busy, Qt::Key_Escape); }},
      {"the program ends", [](TfmBusy&, std::unique_ptr<QWidget>&) { AppState::SetTerminating(true); }},
      {"the owner goes", [](TfmBusy&, std::unique_ptr<QWidget>& owner) { owner.reset(); }},
      // Ends every event loop, the wait's among them, with the work still waiting.
      {"the application quits", [](TfmBusy&, std::unique_ptr<QWidget>&) { QCoreApplication::exit(0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto work = std::make_shared<TWaitingWork>();
    auto owner = std::make_unique<QWidget>();
    owner->show();
    WhenShown<TfmBusy>([&](TfmBusy* busy) { c.Stop(*busy, owner); });
    EXPECT_THROW(RunBusy(owner.get(), QStringLiteral("Waiting"), work->Work(work)), EAbort);
    AppState::SetTerminating(false);
    // Event loops run again once the application's own loop has run.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    EXPECT_TRUE(QTest::qWaitFor([&] { return work->Ended.load(); }, 5000));
    EXPECT_TRUE(work->SawAbort) << "the work's wait raised";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the busy window is gone";
  }
}
