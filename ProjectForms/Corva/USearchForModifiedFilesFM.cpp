/*
 * Runs a project scan inside the modal progress dialog and turns the scan's callbacks into labels,
 * a gauge and a files-per-second figure. RunWork starts the scan; its folder and file callbacks go
 * through CheckUser first, which may raise the abort that ends the run, and count and paint only
 * after that. The figure mixes the average since FDTBegin with the count of the last closed
 * window.
 */
#include "ProjectForms/Corva/USearchForModifiedFilesFM.h"

#include <cmath>

#include "common/forms/Clock.h"
#include "common/forms/WidgetTranslation.h"

namespace {

// Whole seconds from a to b, cut toward zero; the span is first rounded to milliseconds, so that a
// date-time's rounding error does not lose a second.
int64_t WholeSecondsBetween(DateTime a, DateTime b) { return std::llround((b - a) * 86400000.0) / 1000; }

}  // namespace

// Integer arithmetic throughout: 100 files in 7 seconds after a window of 50 give (14 + 8) / 2 =
// 11. The floor of one second avoids a division by zero.
int FilesPerSecond(int fileCount, DateTime begin, DateTime now, int lastSpeed) {
  int64_t elapsed = WholeSecondsBetween(begin, now);
  if (elapsed < 1) elapsed = 1;
  return int((fileCount / elapsed + lastSpeed / 6) / 2);
}

TfmSeachForModifiedFiles::TfmSeachForModifiedFiles(QWidget* parent)
    : TRunProgressDialog(parent, QStringLiteral("Searching for modified files"), QStringLiteral("Starting search ..."),
                         QSize(600, 343)),
      FOnFindDifferentFiles(this) {
  setObjectName(QStringLiteral("fmSeachForModifiedFiles"));
  FLabelStarting->setObjectName(QStringLiteral("LabelStartingSearch"));
  TranslateForm(*this);
}

// The project must have been set before the dialog is shown.
void TfmSeachForModifiedFiles::RunWork() { FProject->ScanFolders(FOnFindDifferentFiles); }

void TfmSeachForModifiedFiles::ScanProgress(const QString&) { CheckUser(); }

void TfmSeachForModifiedFiles::OnBegin() {
  ShowStarting();
  FDTBegin = Clock().Now();
  FFileCount = 0;
}

void TfmSeachForModifiedFiles::OnEnd() { RunEnded(); }

void TfmSeachForModifiedFiles::OnCountStarted() { FLabelStarting->show(); }

void TfmSeachForModifiedFiles::OnCountFinished(int32_t) {
  SetFolders(QString(), QString());
  SetFiles(QString(), QString());
  FGauge->setValue(0);
  ShowProgress();
}

void TfmSeachForModifiedFiles::OnFolderProgress(const QString& leftFullName, const QString& rightFullName,
                                                int64_t position, int64_t total, int64_t) {
  CheckUser();
  SetFolders(leftFullName, rightFullName);
  SetFiles(QString(), QString());
  if (total != 0) FGauge->setValue(GaugePosition(position, total));
  ++FFileCount;
}

void TfmSeachForModifiedFiles::OnFileProgress(const QString& leftFullName, const QString& rightFullName,
                                              int64_t position, int64_t total, int64_t) {
  CheckUser();
  // Counted before the early return, so files whose display is skipped still enter the figure.
  ++FFileCount;
  ++FCurrentSpeed;
  if (!FRecommendNewData) return;
  SetFiles(leftFullName, rightFullName);
  if (total != 0) FGauge->setValue(GaugePosition(position, total));
  UpdateSpeed();
}

void TfmSeachForModifiedFiles::UpdateSpeed() {
  const DateTime now = Clock().Now();
  // More than 5 whole seconds means at least 6, matching the division by 6 in FilesPerSecond.
  if (WholeSecondsBetween(FPreviousCheckTime, now) > 5) {
    FPreviousCheckTime = now;
    FLastSpeed = FCurrentSpeed;
    FCurrentSpeed = 0;
  }
  FLabelFilesPerSecondValue->setText(QString::number(FilesPerSecond(FFileCount, FDTBegin, now, FLastSpeed)));
}

void TfmSeachForModifiedFiles::PauseToggled() {
  // The average starts again after a pause, so the pause does not drag it down.
  if (!Paused()) {
    // FLastSpeed stays, so the last closed window still feeds the figure after a resume.
    FDTBegin = Clock().Now();
    FFileCount = 0;
  }
}
