/*
 * Puts one project frame into a child widget without margins, translates the form before handing
 * over the project, and turns a close request down for as long as the frame reports a run.
 */
#include "ProjectForms/Corva/USyncCorvaFM.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "common/forms/WidgetTranslation.h"

TfmSyncCorva::TfmSyncCorva(IORVProject& project, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fmSyncCorva"));
  setMinimumSize(420, 200);
  FFrame = new TFrSyncCorva(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FFrame);
  TranslateForm(*this);
  FFrame->SetProject(&project);
}

void TfmSyncCorva::closeEvent(QCloseEvent* event) {
  if (Busy())
    event->ignore();
  else
    QWidget::closeEvent(event);
}
