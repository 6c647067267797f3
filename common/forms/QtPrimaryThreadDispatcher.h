#pragma once
// The program's primary-thread dispatcher: calls handed over by other threads run as queued
// events of the application object, so they run while the GUI thread is in any event loop, a
// modal dialog's included. Install it with SetPrimaryThreadDispatcher once the application object
// exists, and uninstall it before that object goes.

#include "common/ThreadTools.h"

class TQtPrimaryThreadDispatcher : public IPrimaryThreadDispatcher {
 public:
  // The primary thread is the application object's thread; the application object must exist.
  TQtPrimaryThreadDispatcher();

  // From another thread: waits until the GUI thread's event loop has run ACall. An exception of
  // ACall is raised again in the calling thread.
  void Synchronize(const std::function<void()>& ACall) override;
  // Runs the event loop (queued calls and every other event) for AWaitMs ms.
  void ProcessCalls(int AWaitMs) override;
  bool IsPrimaryThread() const override;
};
