#include "common/forms/QtPrimaryThreadDispatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "common/Exceptions.h"

TQtPrimaryThreadDispatcher::TQtPrimaryThreadDispatcher() {
  ORV_ASSERT_MSG(QCoreApplication::instance() != nullptr,
                 QStringLiteral("The primary-thread dispatcher needs the application object"));
}

void TQtPrimaryThreadDispatcher::Synchronize(const std::function<void()>& ACall) {
  if (IsPrimaryThread()) {
    ACall();
    return;
  }
  std::exception_ptr error;
  // The call runs inside the event loop: nothing may escape into Qt.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&] {
        try {
          ACall();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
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
