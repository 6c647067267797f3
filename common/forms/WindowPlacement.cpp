/*
 * Sizes and moves windows by their frame rectangle, title bar and borders included, within the
 * part of the screen that panels leave free. FitTitle widens first and then calls FitIntoScreen,
 * so the screen limits the title's width.
 */
#include "common/forms/WindowPlacement.h"

#include <QScreen>
#include <QShortcut>
#include <algorithm>

namespace {

// What the title bar needs besides the title: the icon and the buttons.
constexpr int kTitleBarExtra = 120;

QRect Available(const QWidget& window) {
  const QScreen* screen = window.screen();
  return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

void FitIntoScreen(QWidget& AWindow) {
  const QRect area = Available(AWindow);
  if (!area.isValid()) return;
  // The frame around the window takes its share of the screen too.
  const QSize frame = AWindow.frameGeometry().size() - AWindow.size();
  // The minimum size wins over the screen: with room for 500 and a minimum of 600 the width is
  // 600.
  const QSize size = AWindow.size().boundedTo(area.size() - frame).expandedTo(AWindow.minimumSize());
  if (size != AWindow.size()) AWindow.resize(size);
  // Right and bottom are pulled in first, left and top last, so that a window too large for the
  // area keeps its top left corner, and with it the title bar, in view.
  QRect placed = AWindow.frameGeometry();
  placed.moveRight(std::min(placed.right(), area.right()));
  placed.moveBottom(std::min(placed.bottom(), area.bottom()));
  placed.moveLeft(std::max(placed.left(), area.left()));
  placed.moveTop(std::max(placed.top(), area.top()));
  if (placed.topLeft() != AWindow.frameGeometry().topLeft()) AWindow.move(placed.topLeft());
}

void CentreOn(QWidget& AWindow, const QWidget* AOwner) {
  const QRect area = AOwner && AOwner->isVisible() ? AOwner->frameGeometry() : Available(AWindow);
  if (!area.isValid()) return;
  QRect frame = AWindow.frameGeometry();
  frame.moveCenter(area.center());
  AWindow.move(frame.topLeft());
}

void FitTitle(QWidget& AWindow) {
  const int width = AWindow.fontMetrics().horizontalAdvance(AWindow.windowTitle()) + kTitleBarExtra;
  if (AWindow.width() < width) AWindow.resize(width, AWindow.height());
  FitIntoScreen(AWindow);
}

void CloseOnEscape(QWidget& AWindow) {
  auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), &AWindow);
  shortcut->setContext(Qt::WindowShortcut);
  QObject::connect(shortcut, &QShortcut::activated, &AWindow, &QWidget::close);
}
