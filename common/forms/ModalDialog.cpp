#include "common/forms/ModalDialog.h"

#include <QApplication>

#include "common/forms/AppState.h"
#include "common/forms/WindowPlacement.h"

TModalDialog::TModalDialog(QWidget* parent) : QDialog(parent) {}

int TModalDialog::ShowModal() {
  setResult(mrNone);
  return exec();
}

void TModalDialog::reject() { done(mrCancel); }

void TModalDialog::showEvent(QShowEvent* event) {
  // Each showing: a dialog kept for later uses shows at the window it is used from now.
  CenterOnOwner();
  QDialog::showEvent(event);
}

void TModalDialog::CenterOnOwner() {
  QWidget* owner = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
  if (!owner || owner == this) owner = AppState::MainForm();
  if (owner == this) owner = nullptr;
  CentreOn(*this, owner);
}
