#pragma once
// The program's primary-thread dispatcher: calls handed over by other threads run in the GUI
// thread's event loop, so they run while that thread is in any event loop, a modal dialog's
// included. Make it in the GUI thread once the application object exists, install it with
// SetPrimaryThreadDispatcher, and uninstall it before it goes.

#include <QObject>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "common/ThreadTools.h"

class TQtPrimaryThreadDispatcher : public QObject, public IPrimaryThreadDispatcher {
  Q_OBJECT

 public:
  // The calling thread, which must own the application object, is the primary thread.
  TQtPrimaryThreadDispatcher();

  // From another thread: waits until the GUI thread's event loop has run ACall. An exception of
  // ACall is raised again in the calling thread.
  void Synchronize(const std::function<void()>& ACall) override;
  // Runs the event loop (handed-over calls and every other event) for AWaitMs ms.
  void ProcessCalls(int AWaitMs) override;
  bool IsPrimaryThread() const override;

 private:
  struct TQueuedCall {
    const std::function<void()>* Call;
    std::exception_ptr Error;
    bool Done = false;
  };

  // The calls handed over so far, run in the GUI thread. The queue and its completion are kept
  // with standard primitives, and the event that wakes the loop carries no data, so the hand-over
  // is visible to thread checkers, which cannot see inside Qt's own locks.
  Q_INVOKABLE void RunQueuedCalls();

  std::mutex FLock;
  std::condition_variable FDone;
  std::deque<TQueuedCall*> FQueue;
};
