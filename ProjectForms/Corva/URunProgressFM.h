#pragma once
// What the compare and apply dialogs share: a modal dialog that runs one piece of the core's work
// inside its own event loop and keeps the window alive by pumping events from the core's
// callbacks and from the socket waits of the run's remote calls, at most every 250 ms. Pause holds the run inside the callback (pumping every 150 ms);
// Cancel, Escape, the close box and the program's end make the next callback raise the silent
// abort, which the core turns into an ended run. The buttons only set flags: the dialog closes
// once the work has returned, with the result the run ended with. GUI thread only.

#include <QLabel>
#include <QObject>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "common/forms/EventPump.h"
#include "common/forms/ModalDialog.h"

// Counts the runs in progress, so that the main window can wait for them before it closes.
class TRunTracker : public QObject {
  Q_OBJECT

 public:
  static TRunTracker& Instance();
  bool Running() const { return FRunning > 0; }
  void Enter() { ++FRunning; }
  void Leave();

 signals:
  // The last run in progress has ended.
  void AllRunsEnded();

 private:
  int FRunning = 0;
};

class TRunProgressDialog : public TModalDialog {
  Q_OBJECT

 public:
  // Sets the start flag, shows the dialog modally (the work starts once it is shown) and returns
  // mrOk when the run ended, mrCancel when the user cancelled.
  int ShowModal();
  void reject() override;

  // How a paused run waits; tests install their own. Null brings back the real sleep.
  using TSleep = std::function<void(int ms)>;
  static void SetSleep(TSleep sleep);

  bool Paused() const { return FPaused; }
  QProgressBar* Gauge() const { return FGauge; }

 protected:
  TRunProgressDialog(QWidget* parent, const QString& caption, const QString& startingText, QSize minimumSize);

  // The work itself, run once per ShowModal inside the dialog's event loop.
  virtual void RunWork() = 0;
  // Called by every callback: pumps events when more than 250 ms passed since the last pump,
  // waits while paused, and raises EAbort ("Break") after a cancel or when the program ends.
  void CheckUser();
  // The core reported the end: the run closes with OK unless it was cancelled.
  void RunEnded();
  virtual void PauseToggled() {}

  void ShowStarting();
  void ShowProgress();
  void SetFolders(const QString& left, const QString& right);
  void SetFiles(const QString& left, const QString& right);

  bool FRecommendNewData = false;
  QLabel* FLabelStarting;
  QWidget* FPanelProgress;
  QLabel* FLabelCurrentFolderInfoLeft;
  QLabel* FLabelCurrentFolderInfoRight;
  QLabel* FLabelCurrentFileInfoLeft;
  QLabel* FLabelCurrentFileInfoRight;
  QLabel* FLabelFilesPerSecond;
  QLabel* FLabelFilesPerSecondValue;
  QProgressBar* FGauge;

 private:
  void Start();
  void CancelClick();
  void PauseClick();

  QPushButton* FCancel;
  QPushButton* FPause;
  bool FNeedStart = false;
  bool FRunning = false;
  bool FPaused = false;
  QString FRunningTitle;  // the title while not paused
  bool FBreak = false;
  // The result the run ends with once the work has returned; mrNone while undecided.
  int FPendingResult = mrNone;
  TEventPump FPump;
};

// Gauge position for done of total on a scale of 1000.
int GaugePosition(int64_t done, int64_t total);
