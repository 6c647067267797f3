#pragma once
// SIGTERM and SIGINT end the program cleanly: the signal only writes to a pipe; in the GUI thread
// the read end marks the program as ending (a run in progress stops at its next checkpoint, with
// its log of what was done) and tells the owner. GUI thread only, one at a time.

#include <QObject>
#include <QSocketNotifier>
#include <memory>

class TTerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TTerminationSignals(QObject* parent = nullptr);
  // Restores the signals' previous handling.
  ~TTerminationSignals() override;

 signals:
  void Requested();

 private:
  std::unique_ptr<QSocketNotifier> FNotifier;
};
