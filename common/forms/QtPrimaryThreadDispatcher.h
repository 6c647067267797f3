#pragma once
// The program's primary-thread dispatcher: calls handed over by other threads run in the GUI
// thread's event loop, so they run while that thread is in any event loop, a modal dialog's
// included. Make it in the GUI thread once the application object exists, install it with
// SetPrimaryThreadDispatcher, and uninstall it before it goes.

#include <QObject>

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
  // The calls wait in a queue of standard primitives; the handing thread only wakes the event
  // loop, which runs the queue at every turn of every loop, nested ones included. No Qt object
  // passes between the threads, so thread checkers, which cannot see inside Qt's own locks, see
  // the whole hand-over.
  TQueuedPrimaryThreadDispatcher FQueue;
};
