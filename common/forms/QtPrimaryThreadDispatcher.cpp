/*
 * Runs calls from other threads in the GUI thread by tying a queue to that thread's event
 * dispatcher. Synchronize puts a call into the queue, whose wake-up callback wakes the dispatcher;
 * the dispatcher's signals then run the queue.
 */
#include "common/forms/QtPrimaryThreadDispatcher.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "common/Exceptions.h"

namespace {

// Looks the dispatcher up through the application object, so that object has to exist first.
QAbstractEventDispatcher* GuiEventDispatcher() {
  ORV_ASSERT_MSG(QCoreApplication::instance() != nullptr, QStringLiteral("The application object exists"));
  QAbstractEventDispatcher* dispatcher = QCoreApplication::instance()->thread()->eventDispatcher();
  ORV_ASSERT_MSG(dispatcher != nullptr, QStringLiteral("The GUI thread has an event dispatcher"));
  return dispatcher;
}

}  // namespace

TQtPrimaryThreadDispatcher::TQtPrimaryThreadDispatcher()
    : FQueue([dispatcher = GuiEventDispatcher()] { dispatcher->wakeUp(); }) {
  ORV_ASSERT_MSG(IsPrimaryThread(), QStringLiteral("The primary-thread dispatcher is made in the application object's thread"));
  // A loop turns with one of these two signals: before it waits, or on a pass that does not wait.
  const auto runQueued = [this] { FQueue.ProcessCalls(0); };
  QAbstractEventDispatcher* dispatcher = GuiEventDispatcher();
  // Both signals are needed: a busy loop may never block. The direct connection runs the queue
  // inside the signal, in the thread that sends it.
  connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, runQueued, Qt::DirectConnection);
  connect(dispatcher, &QAbstractEventDispatcher::awake, this, runQueued, Qt::DirectConnection);
}

void TQtPrimaryThreadDispatcher::Synchronize(const std::function<void()>& ACall) { FQueue.Synchronize(ACall); }

void TQtPrimaryThreadDispatcher::ProcessCalls(int AWaitMs) {
  ORV_ASSERT_MSG(IsPrimaryThread(), QStringLiteral("Primary-thread calls run in the primary thread only"));
  QEventLoop loop;
  // Negative waits count as 0, which still enters the loop until the timer fires.
  QTimer::singleShot(std::max(AWaitMs, 0), &loop, &QEventLoop::quit);
  loop.exec();
}

bool TQtPrimaryThreadDispatcher::IsPrimaryThread() const {
  return QThread::currentThread() == QCoreApplication::instance()->thread();
}
