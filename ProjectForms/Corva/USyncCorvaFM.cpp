#include "ProjectForms/Corva/USyncCorvaFM.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include "ProjectForms/Corva/UApplyChangesFM.h"
#include "ProjectForms/Corva/USearchForModifiedFilesFM.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/forms/Guarded.h"
#include "common/forms/WidgetTranslation.h"

namespace {

QPushButton* CommandButton(const QString& name, const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  return button;
}

}  // namespace

TfmSyncCorva::TfmSyncCorva(IORVProject& project, QWidget* parent) : QWidget(parent), FProject(project) {
  setObjectName(QStringLiteral("fmSyncCorva"));
  setMinimumSize(420, 200);
  FLabelFolders = new QLabel(this);
  FLabelFolders->setObjectName(QStringLiteral("LabelFolders"));
  FLabelFolders->setTextFormat(Qt::PlainText);
  FLabelResult = new QLabel(this);
  FLabelResult->setObjectName(QStringLiteral("LabelResult"));
  FLabelResult->setTextFormat(Qt::PlainText);
  FLabelResult->setWordWrap(true);

  QPushButton* scan = CommandButton(QStringLiteral("bbScanFolders"), QStringLiteral("&Compare folders"), this);
  QPushButton* toLeft = CommandButton(QStringLiteral("bbSyncApplyToLeft"), QStringLiteral("Apply to left"), this);
  QPushButton* toRight = CommandButton(QStringLiteral("bbSyncApplyToRight"), QStringLiteral("Apply to right"), this);
  connect(scan, &QPushButton::clicked, this, Guard([this] { StartScan(); }));
  connect(toLeft, &QPushButton::clicked, this, Guard([this] { StartApply(true); }));
  connect(toRight, &QPushButton::clicked, this, Guard([this] { StartApply(false); }));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(scan);
  buttons->addWidget(toLeft);
  buttons->addWidget(toRight);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FLabelFolders);
  layout->addLayout(buttons);
  layout->addWidget(FLabelResult);
  layout->addStretch();
  UpdateCaption();
  TranslateForm(*this);
}

void TfmSyncCorva::UpdateCaption() {
  IORVProjectSettings& settings = FProject.GetSettings();
  setWindowTitle(settings.GetProjectOptions().GetProjectName());
  FLabelFolders->setText(settings.GetLeftPanel().GetPrimaryFolder() + QStringLiteral("\n") +
                         settings.GetRightPanel().GetPrimaryFolder());
}

void TfmSyncCorva::StartScan() {
  if (FBusy) return;
  FBusy = true;
  auto idle = qScopeGuard([this] { FBusy = false; });
  TfmSeachForModifiedFiles dialog(this);
  dialog.SetProject(&FProject);
  const int result = dialog.ShowModal();
  IORVCompareState* root = FProject.GetRootState();
  if (result == mrCancel)
    FLabelResult->setText(TranslateString(QStringLiteral("USyncCorvaFM_ScanCancelled"), QStringLiteral("Comparison cancelled.")));
  else if (root)
    FLabelResult->setText(Format(TranslateString(QStringLiteral("USyncCorvaFM_ScanDone"),
                                                 QStringLiteral("Comparison done: %d actions proposed.")),
                                 {root->GetChildActionTotal() - root->GetChildActionCount(caLeaveIntact)}));
}

void TfmSyncCorva::StartApply(bool targetAtLeft) {
  if (FBusy || !FProject.GetScanComplete()) return;
  FBusy = true;
  auto idle = qScopeGuard([this] { FBusy = false; });
  TfmApplyChanges dialog(this);
  dialog.SetProject(&FProject);
  dialog.SetTargetAtLeft(targetAtLeft);
  dialog.ShowModal();
  const TRunSummary& summary = dialog.Summary();
  FLabelResult->setText(Format(TranslateString(QStringLiteral("USyncCorvaFM_ApplyDone"),
                                               QStringLiteral("Applied: %d done, %d failed, %d left to decide%s")),
                               {summary.Done, summary.Failed, summary.Skipped,
                                summary.Cancelled ? TranslateString(QStringLiteral("USyncCorvaFM_ApplyCancelled"),
                                                                    QStringLiteral(" (cancelled)"))
                                                  : QString()}));
}

void TfmSyncCorva::closeEvent(QCloseEvent* event) {
  if (FBusy)
    event->ignore();
  else
    QWidget::closeEvent(event);
}
