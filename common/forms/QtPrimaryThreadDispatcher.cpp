#include "common/forms/QtPrimaryThreadDispatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "common/Exceptions.h"

TQtPrimaryThreadDispatcher::TQtPrimaryThreadDispatcher() {
  ORV_ASSERT_MSG(QCoreApplication::instance() != nullptr && IsPrimaryThread(),
                 QStringLiteral("The primary-thread dispatcher is made in the application object's thread"));
}

void TQtPrimaryThreadDispatcher::Synchronize(const std::function<void()>& ACall) {
  if (IsPrimaryThread()) {
    ACall();
    return;
  }
  ++FAnnounced;
  QMetaObject::invokeMethod(this, "RunQueuedCalls", Qt::QueuedConnection);
  FQueue.Synchronize([&] {
    --FAnnounced;
    ACall();
  });
}

void TQtPrimaryThreadDispatcher::RunQueuedCalls() {
  FQueue.ProcessCalls(0);
  // A call whose wake-up came before the call itself: look again once the loop has turned.
  if (FAnnounced > 0) QMetaObject::invokeMethod(this, "RunQueuedCalls", Qt::QueuedConnection);
}

void TQtPrimaryThreadDispatcher::ProcessCalls(int AWaitMs) {
  ORV_ASSERT_MSG(IsPrimaryThread(), QStringLiteral("Primary-thread calls run in the primary thread only"));
  QEventLoop loop;
  QTimer::singleShot(std::max(AWaitMs, 0), &loop, &QEventLoop::quit);
  loop.exec();
}

bool TQtPrimaryThreadDispatcher::IsPrimaryThread() const {
  return QThread::currentThread() == QCoreApplication::instance()->thread();
}
