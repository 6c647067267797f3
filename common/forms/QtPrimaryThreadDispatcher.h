#pragma once
// The program's primary-thread dispatcher: calls handed over by other threads run in the GUI
// thread's event loop, so they run while that thread is in any event loop, a modal dialog's
// included. Make it in the GUI thread once the application object exists, install it with
// SetPrimaryThreadDispatcher, and uninstall it before it goes.

#include <QObject>
#include <atomic>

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
  // Runs the calls queued so far. The calls wait in a queue of standard primitives and the event
  // that wakes the loop carries no data, so thread checkers, which cannot see inside Qt's own
  // locks, see the hand-over.
  Q_INVOKABLE void RunQueuedCalls();

  TQueuedPrimaryThreadDispatcher FQueue;
  // Calls whose wake-up is posted and that have not started yet.
  std::atomic<int> FAnnounced{0};
};
