/*
 * Runs a long job on the GUI thread inside a modal dialog and keeps that dialog responsive.
 * ShowModal queues Start, which calls RunWork from within the modal event loop; during the work
 * CheckUser pumps events, so button clicks arrive in the middle of the run. The buttons only set
 * flags, and CheckUser acts on them by holding the run or throwing EAbort. The outcome collects in
 * FPendingResult, and Start closes the dialog with it once the work has returned.
 */
#include "ProjectForms/Corva/URunProgressFM.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <thread>

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/ThreadTools.h"
#include "common/forms/AppState.h"
#include "common/forms/Guarded.h"

namespace {

// Empty until SetSleep installs a function; CheckUser then falls back to a real thread sleep.
TRunProgressDialog::TSleep& Sleeper() {
  static TRunProgressDialog::TSleep sleep;
  return sleep;
}

QLabel* NamedLabel(const QString& name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  return label;
}

// Paths may be long: the label never widens the dialog and shows what fits with the middle left
// out, so that the file's name stays in sight. Its text stays whole.
class TPathLabel final : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.drawText(area, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
  }
};

QLabel* PathLabel(const QString& name, QWidget* parent) {
  auto* label = new TPathLabel(parent);
  label->setObjectName(name);
  // Together with the Ignored policy this overrides the width the text asks for, which would
  // otherwise make the layout as wide as the longest path.
  label->setMinimumWidth(1);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

TRunTracker& TRunTracker::Instance() {
  static TRunTracker tracker;
  return tracker;
}

// Pairs with Enter. With two runs counted, the first Leave goes from 2 to 1 silently and the
// second reaches 0 and emits.
void TRunTracker::Leave() {
  if (--FRunning == 0) emit AllRunsEnded();
}

// Thousandths of the total, rounded down: 250 of 2000 gives 125, and 1999 of 2000 gives 999, so
// the gauge is full only when everything is done. The multiplication comes first because done /
// total alone would be 0 until the end. total must not be zero.
int GaugePosition(int64_t done, int64_t total) { return int(done * 1000 / total); }

void TRunProgressDialog::SetSleep(TSleep sleep) { Sleeper() = std::move(sleep); }

TRunProgressDialog::TRunProgressDialog(QWidget* parent, const QString& caption, const QString& startingText,
                                       QSize minimumSize)
    : TModalDialog(parent) {
  setWindowFlag(Qt::Tool);
  setWindowTitle(caption);
  setMinimumSize(minimumSize);
  setSizeGripEnabled(true);

  FLabelStarting = NamedLabel(QString(), startingText, this);
  FLabelStarting->hide();
  FPanelProgress = new QWidget(this);
  FPanelProgress->setObjectName(QStringLiteral("PanelProgress"));
  FPanelProgress->hide();

  auto* grid = new QGridLayout(FPanelProgress);
  grid->addWidget(NamedLabel(QStringLiteral("LabelCurrentFolderTitle"), QStringLiteral("Current folder:"), FPanelProgress), 0, 0);
  FLabelCurrentFolderInfoLeft = PathLabel(QStringLiteral("LabelCurrentFolderInfoLeft"), FPanelProgress);
  FLabelCurrentFolderInfoRight = PathLabel(QStringLiteral("LabelCurrentFolderInfoRight"), FPanelProgress);
  grid->addWidget(FLabelCurrentFolderInfoLeft, 0, 1);
  grid->addWidget(FLabelCurrentFolderInfoRight, 1, 1);
  grid->addWidget(NamedLabel(QStringLiteral("LabelCurrentFileTitle"), QStringLiteral("Current file:"), FPanelProgress), 2, 0);
  FLabelCurrentFileInfoLeft = PathLabel(QStringLiteral("LabelCurrentFileInfoLeft"), FPanelProgress);
  FLabelCurrentFileInfoRight = PathLabel(QStringLiteral("LabelCurrentFileInfoRight"), FPanelProgress);
  grid->addWidget(FLabelCurrentFileInfoLeft, 2, 1);
  grid->addWidget(FLabelCurrentFileInfoRight, 3, 1);
  grid->addWidget(NamedLabel(QStringLiteral("LabelProgress"), QStringLiteral("Total progress:"), FPanelProgress), 4, 0);
  FGauge = new QProgressBar(FPanelProgress);
  FGauge->setObjectName(QStringLiteral("Gauge"));
  // Matches the scale of GaugePosition; the format turns the value into a percentage, so 125 reads
  // as 12%.
  FGauge->setRange(0, 1000);
  FGauge->setValue(0);
  FGauge->setFormat(QStringLiteral("%p%"));
  grid->addWidget(FGauge, 4, 1);
  FLabelFilesPerSecond = NamedLabel(QStringLiteral("LabelFilesPerSecond"), QStringLiteral("Files per second:"), FPanelProgress);
  FLabelFilesPerSecondValue = NamedLabel(QStringLiteral("LabelFilesPerSecondValue"), QStringLiteral("0"), FPanelProgress);
  grid->addWidget(FLabelFilesPerSecond, 5, 0);
  grid->addWidget(FLabelFilesPerSecondValue, 5, 1);
  grid->setColumnStretch(1, 1);

  FCancel = new QPushButton(QStringLiteral("Cancel"), this);
  FCancel->setObjectName(QStringLiteral("bbCancel"));
  // Buttons in a QDialog are auto-default, so without this the Enter key could cancel or pause a
  // run.
  FCancel->setAutoDefault(false);
  FPause = new QPushButton(QStringLiteral("Pause"), this);
  FPause->setObjectName(QStringLiteral("bbPause"));
  FPause->setCheckable(true);
  FPause->setAutoDefault(false);
  connect(FCancel, &QPushButton::clicked, this, Guard([this] { CancelClick(); }));
  connect(FPause, &QPushButton::clicked, this, Guard([this] { PauseClick(); }));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(FPause);
  buttons->addWidget(FCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FLabelStarting);
  layout->addWidget(FPanelProgress);
  layout->addStretch();
  layout->addLayout(buttons);
}

int TRunProgressDialog::ShowModal() {
  FNeedStart = true;
  // A zero timer fires only once the modal loop below is running, so the work starts inside that
  // loop and not before the dialog opens.
  QTimer::singleShot(0, this, Guard([this] { Start(); }));
  return TModalDialog::ShowModal();
}

void TRunProgressDialog::Start() {
  if (!FNeedStart) return;
  FNeedStart = false;
  FBreak = false;
  // mrNone means undecided. If neither RunEnded nor CancelClick has replaced it when the work
  // returns, the dialog closes with mrOk.
  FPendingResult = mrNone;
  FRunning = true;
  TRunTracker::Instance().Enter();
  // A window closed during a pump must not take the dialog with it mid-run.
  QPointer<TRunProgressDialog> self(this);
  {
    // A remote call of the run waiting on a slow server keeps the window alive, and Pause and
    // Cancel working, as the core's callbacks do between items.
    const TThreadWaitHook hook([this] { CheckUser(); });
    Guarded([this] { RunWork(); });
  }
  FRunning = false;
  // The result is settled before the tracker tells the main window the run has ended.
  if (self) done(FPendingResult != mrNone ? FPendingResult : mrOk);
  TRunTracker::Instance().Leave();
}

// Returns at once when Pump reports false, so a cancel takes effect at a later call whose pump
// reports true. While paused it loops here, holding the work on the stack.
void TRunProgressDialog::CheckUser() {
  FRecommendNewData = FPump.Pump();
  if (!FRecommendNewData) return;
  for (;;) {
    if (FPaused) {
      if (Sleeper())
        Sleeper()(150);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    // Tested before the pause flag, so Cancel also ends a paused run. The exception unwinds
    // RunWork, so code there must let EAbort pass.
    if (FBreak || AppState::Terminating()) throw EAbort();
    if (!FPaused) return;
    // Lets the click on Resume or Cancel arrive; without it a paused run could never leave this
    // loop.
    FPump.PumpNow();
  }
}

// Keeps a result that is already set: a Cancel clicked too late to stop the work still closes the
// dialog with mrCancel.
void TRunProgressDialog::RunEnded() {
  if (FPendingResult == mrNone) FPendingResult = mrOk;
}

// During a run the dialog must stay open, since RunWork is still on the stack beneath this click;
// Start closes it later. With no run active it closes right away.
void TRunProgressDialog::CancelClick() {
  FBreak = true;
  if (FRunning)
    FPendingResult = mrCancel;
  else
    done(mrCancel);
}

// QDialog calls this for Escape; going through CancelClick keeps the key from closing the dialog
// in mid-run.
void TRunProgressDialog::reject() { CancelClick(); }

void TRunProgressDialog::PauseClick() {
  FPaused = FPause->isChecked();
  // A paused run says so, on its button and in its title; the button resumes it.
  if (FPaused) {
    // Taken afresh at each pause and put back on resume, so a title set while paused is lost.
    FRunningTitle = windowTitle();
    setWindowTitle(Format(TranslateString(QStringLiteral("URunProgressFM_PausedTitle"), QStringLiteral("%s (paused)")),
                          {FRunningTitle}));
    FPause->setText(TranslateString(QStringLiteral("URunProgressFM_Resume"), QStringLiteral("Resume")));
  } else {
    setWindowTitle(FRunningTitle);
    FPause->setText(TranslateString(QStringLiteral("URunProgressFM_Pause"), QStringLiteral("Pause")));
  }
  PauseToggled();
}

void TRunProgressDialog::ShowStarting() {
  FPanelProgress->hide();
  FLabelStarting->show();
  // Paints immediately, as the work that follows may block the event loop before a normal update
  // is handled.
  FLabelStarting->repaint();
}

void TRunProgressDialog::ShowProgress() {
  FLabelStarting->hide();
  FPanelProgress->show();
}

void TRunProgressDialog::SetFolders(const QString& left, const QString& right) {
  FLabelCurrentFolderInfoLeft->setText(left);
  FLabelCurrentFolderInfoRight->setText(right);
}

void TRunProgressDialog::SetFiles(const QString& left, const QString& right) {
  FLabelCurrentFileInfoLeft->setText(left);
  FLabelCurrentFileInfoRight->setText(right);
}
