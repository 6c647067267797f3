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
  TQueuedCall call{&ACall, nullptr};
  {
    std::lock_guard lock(FLock);
    FQueue.push_back(&call);
  }
  QMetaObject::invokeMethod(this, "RunQueuedCalls", Qt::QueuedConnection);
  {
    std::unique_lock lock(FLock);
    FDone.wait(lock, [&call] { return call.Done; });
  }
  if (call.Error) std::rethrow_exception(call.Error);
}

void TQtPrimaryThreadDispatcher::RunQueuedCalls() {
  std::unique_lock lock(FLock);
  while (!FQueue.empty()) {
    TQueuedCall* call = FQueue.front();
    FQueue.pop_front();
    lock.unlock();
    // The call runs inside the event loop: nothing may escape into Qt.
    try {
      (*call->Call)();
    } catch (...) {
      call->Error = std::current_exception();
    }
    lock.lock();
    call->Done = true;
    FDone.notify_all();
  }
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
