#include "common/forms/BusyWork.h"

#include <utility>

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "common/Exceptions.h"
#include "common/LangTools.h"
#include "common/forms/AppState.h"
#include "common/forms/Guarded.h"

namespace {

// Work that ends this soon shows no busy window; the GUI thread waits for it without pumping.
constexpr int kQuietWaitMs = 100;
constexpr int kPollMs = 20;

// What the background task and the waiting GUI thread share.
struct TBusyState {
  std::mutex Lock;
  std::condition_variable Ended;
  bool Done = false;
  std::exception_ptr Error;
  std::atomic<bool> Cancelled{false};

  bool WaitDone(int AMs) {
    std::unique_lock lock(Lock);
    return Ended.wait_for(lock, std::chrono::milliseconds(AMs), [this] { return Done; });
  }
};

}  // namespace

TfmBusy::TfmBusy(QWidget* AOwner, const QString& AText) : TModalDialog(AOwner) {
  setObjectName(QStringLiteral("fmBusy"));
  setWindowTitle(QApplication::applicationDisplayName());
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowModality(Qt::ApplicationModal);
  auto* label = new QLabel(AText, this);
  label->setObjectName(QStringLiteral("LabelBusy"));
  label->setWordWrap(true);
  auto* bar = new QProgressBar(this);
  bar->setObjectName(QStringLiteral("BusyBar"));
  bar->setRange(0, 0);  // runs without a measure
  bar->setTextVisible(false);
  auto* cancel = new QPushButton(TranslateString(QStringLiteral("BusyWork_Cancel"), QStringLiteral("Cancel")), this);
  cancel->setObjectName(QStringLiteral("bbCancel"));
  connect(cancel, &QPushButton::clicked, this, Guard([this] { reject(); }));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(bar);
  layout->addLayout(buttons);
  setMinimumWidth(340);
}

void TfmBusy::reject() {
  if (FOnCancel) FOnCancel();
}

void RunBusy(QWidget* AOwner, const QString& AText, std::function<void()> AWork) {
  const auto state = std::make_shared<TBusyState>();
  TRunBackgroundTask::Create([state, work = std::move(AWork)](TRunBackgroundTask*) {
    std::exception_ptr error;
    try {
      const TThreadWaitHook cancelled([&state] {
        if (state->Cancelled) throw EAbort();
      });
      work();
    } catch (...) {
      error = std::current_exception();
    }
    {
      // Handed over whole: the caller alone may let go of the exception last, as its references
      // are counted inside the C++ library, where thread checkers cannot see.
      std::lock_guard guard(state->Lock);
      state->Error = std::move(error);
      state->Done = true;
    }
    state->Ended.notify_all();
  });
  if (!state->WaitDone(kQuietWaitMs)) {
    QEventLoop loop;
    bool cancelled = false;
    const auto cancel = [&] {
      cancelled = true;
      loop.quit();
    };
    const QPointer<TfmBusy> window = new TfmBusy(AOwner, AText);
    window->SetOnCancel(cancel);
    // Freed with its owner, which events pumped here may free.
    const QMetaObject::Connection gone = QObject::connect(window, &QObject::destroyed, &loop, cancel);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (AppState::Terminating())
        cancel();
      else if (state->WaitDone(0))
        loop.quit();
    });
    poll.start(kPollMs);
    window->show();
    loop.exec();
    poll.stop();
    QObject::disconnect(gone);
    delete window.data();
    // The application's end ends every event loop, this one too, with the work still running: its
    // outcome is dropped as on a cancel, never read while the work may still write it.
    if (cancelled || !state->WaitDone(0)) {
      state->Cancelled = true;
      throw EAbort();
    }
  }
  std::exception_ptr error;
  {
    std::lock_guard guard(state->Lock);
    error = std::exchange(state->Error, nullptr);
  }
  if (error) std::rethrow_exception(error);
}
