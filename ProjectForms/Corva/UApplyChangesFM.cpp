/*
 * Carries out the merge and shows its course: RunWork stays inside the project's ApplyChanges
 * until the run ends, and the core reports back through the callbacks below. The progress
 * callbacks call CheckUser before they show anything and pump events after an update, so that the
 * window repaints and takes clicks during the run.
 */
#include "ProjectForms/Corva/UApplyChangesFM.h"

#include <QApplication>

#include "common/forms/WidgetTranslation.h"

TfmApplyChanges::TfmApplyChanges(QWidget* parent)
    : TRunProgressDialog(parent, QStringLiteral("Apply changes"), QStringLiteral("Merging ..."), QSize(400, 342)),
      FOnSynchronizeFiles(this) {
  setObjectName(QStringLiteral("fmApplyChanges"));
  FLabelStarting->setObjectName(QStringLiteral("LabelStartingMerge"));
  // The apply run has no speed figure.
  FLabelFilesPerSecond->hide();
  FLabelFilesPerSecondValue->hide();
  TranslateForm(*this);
}

void TfmApplyChanges::RunWork() {
  // Cleared first: if ApplyChanges throws, the next assignment is skipped and the counts of an
  // earlier run would remain.
  FSummary = TRunSummary();
  FSummary = FProject->ApplyChanges(FTargetAtLeft, FOnSynchronizeFiles);
}

void TfmApplyChanges::OnEnd() { RunEnded(); }

void TfmApplyChanges::OnCountStarted() { ShowStarting(); }

void TfmApplyChanges::OnCountFinished(int32_t) { ShowProgress(); }

void TfmApplyChanges::OnFolderProgress(int32_t position, int32_t total, const QString& leftFullName,
                                       const QString& rightFullName) {
  CheckUser();
  SetFiles(QString(), QString());
  SetFolders(leftFullName, rightFullName);
  // Widened before the 1 is added, since a total of 2147483647 would overflow in 32 bits.
  FGauge->setValue(GaugePosition(position, int64_t(total) + 1));
  QApplication::processEvents();
}

void TfmApplyChanges::OnFileProgress(int32_t position, int32_t total, const QString& leftFullName,
                                     const QString& rightFullName) {
  CheckUser();
  if (!FRecommendNewData) return;
  SetFiles(leftFullName, rightFullName);
  FGauge->setValue(GaugePosition(position, int64_t(total) + 1));
  QApplication::processEvents();
}
