/*
 * Makes a plain label act as a link: the constructor sets the look, and two event handlers report
 * clicks and match the cursor to the enabled state.
 */
#include "common/forms/ActionLink.h"

#include <QEvent>
#include <QMouseEvent>

TActionLink::TActionLink(const QString& name, const QString& text, QWidget* parent) : QLabel(text, parent) {
  setObjectName(name);
  setTextFormat(Qt::PlainText);
  setForegroundRole(QPalette::Link);
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  setCursor(Qt::PointingHandCursor);
}

void TActionLink::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // A press dragged off the label emits nothing, as its release falls outside rect().
  if (isEnabled() && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit Clicked();
}

void TActionLink::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}
