#include "common/forms/ModalDialog.h"

#include <QScreen>

#include "common/forms/AppState.h"

TModalDialog::TModalDialog(QWidget* parent) : QDialog(parent) {}

int TModalDialog::ShowModal() {
  setResult(mrNone);
  return exec();
}

void TModalDialog::reject() { done(mrCancel); }

void TModalDialog::showEvent(QShowEvent* event) {
  if (!FPlaced) {
    FPlaced = true;
    CenterOnOwner();
  }
  QDialog::showEvent(event);
}

void TModalDialog::CenterOnOwner() {
  QWidget* owner = parentWidget() ? parentWidget()->window() : AppState::MainForm();
  if (owner == this) owner = nullptr;
  const QRect area = owner && owner->isVisible() ? owner->frameGeometry()
                     : screen()                  ? screen()->availableGeometry()
                                                 : QRect();
  if (!area.isValid()) return;
  QRect frame = frameGeometry();
  frame.moveCenter(area.center());
  move(frame.topLeft());
}
