#pragma once
// SIGTERM, SIGINT and SIGHUP end the program cleanly: the signal only writes to a pipe; in the GUI
// thread the read end marks the program as ending (a run in progress stops at its next checkpoint,
// with its log of what was done) and tells the owner. A signal that comes before the owner exists,
// once CatchTerminationSignals has run, waits in the pipe for it. GUI thread only, one at a time.

#include <QObject>
#include <QSocketNotifier>
#include <memory>

// Catches the signals from now on (and unblocks them, should the parent have blocked them). The
// first thing main() does; a later call does nothing. Raises ELastWin32Error when the pipe cannot
// be made.
void CatchTerminationSignals();

class TTerminationSignals : public QObject {
  Q_OBJECT

 public:
  // Catches the signals unless that is done already.
  explicit TTerminationSignals(QObject* parent = nullptr);
  // Restores the signals' handling from before they were caught.
  ~TTerminationSignals() override;

 signals:
  void Requested();

 private:
  std::unique_ptr<QSocketNotifier> FNotifier;
};
