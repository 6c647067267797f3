#include "common/forms/BusyWork.h"

#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <memory>
#include <mutex>

#include "common/LangTools.h"
#include "common/ThreadTools.h"
#include "common/forms/WindowPlacement.h"

namespace {

// Quick work ends before the indicator would show: no flash.
constexpr int kShowAfterMs = 300;
// How often the waiting GUI thread looks whether the work has ended.
constexpr int kPollMs = 20;

struct TBusyWork {
  std::mutex Lock;
  bool Done = false;
  std::exception_ptr Error;
};

}  // namespace

bool RunBusy(QWidget* AOwner, const QString& AText, std::function<void()> AWork) {
  const auto work = std::make_shared<TBusyWork>();
  TRunBackgroundTask::Create([work, run = std::move(AWork)](TRunBackgroundTask*) {
    std::exception_ptr error;
    try {
      run();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(work->Lock);
    work->Error = error;
    work->Done = true;
  });

  QWidget* window = AOwner ? AOwner->window() : nullptr;
  if (window) window->setEnabled(false);
  auto enable = qScopeGuard([window] {
    if (window) window->setEnabled(true);
  });
  // The indicator is a window of its own, so it answers while its owner takes no input.
  QDialog busy(window, Qt::Dialog | Qt::WindowTitleHint);
  busy.setObjectName(QStringLiteral("BusyIndicator"));
  busy.setWindowTitle(window ? window->windowTitle() : AText);
  busy.setWindowModality(Qt::WindowModal);
  busy.setEnabled(true);
  auto* label = new QLabel(AText, &busy);
  label->setWordWrap(true);
  auto* bar = new QProgressBar(&busy);
  bar->setRange(0, 0);
  auto* cancel = new QPushButton(TranslateString(QStringLiteral("BusyWork_Cancel"), QStringLiteral("Cancel")), &busy);
  cancel->setObjectName(QStringLiteral("bbCancel"));
  auto* layout = new QVBoxLayout(&busy);
  layout->addWidget(label);
  layout->addWidget(bar);
  layout->addWidget(cancel, 0, Qt::AlignHCenter);

  QEventLoop loop;
  bool cancelled = false;
  QObject::connect(cancel, &QPushButton::clicked, &loop, [&] {
    cancelled = true;
    loop.quit();
  });
  // Escape and the close box of the indicator cancel too.
  QObject::connect(&busy, &QDialog::rejected, &loop, [&] {
    cancelled = true;
    loop.quit();
  });
  QTimer show;
  show.setSingleShot(true);
  QObject::connect(&show, &QTimer::timeout, &busy, [&] {
    busy.adjustSize();
    CentreOn(busy, window);
    busy.show();
  });
  show.start(kShowAfterMs);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    std::lock_guard lock(work->Lock);
    if (work->Done) loop.quit();
  });
  poll.start(kPollMs);
  loop.exec();
  if (cancelled) return false;
  std::lock_guard lock(work->Lock);
  if (work->Error) std::rethrow_exception(work->Error);
  return true;
}
