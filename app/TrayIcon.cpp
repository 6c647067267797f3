#include "app/TrayIcon.h"

#include <QApplication>
#include <QStyle>

TSystemTrayIcon::TSystemTrayIcon(QMenu* menu) {
  FIcon.setObjectName(QStringLiteral("AutomaticTrayIcon"));
  // Without the program's icon in the desktop's theme (a copy not installed, no SVG support) an
  // icon without a picture would not show at all.
  const QIcon icon = QApplication::windowIcon();
  FIcon.setIcon(icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_BrowserReload) : icon);
  FIcon.setContextMenu(menu);
}

bool TSystemTrayIcon::Show() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  FIcon.show();
  return true;
}

void TSystemTrayIcon::ShowBalloon(const QString& text) {
  FIcon.showMessage(QApplication::applicationDisplayName(), text, QSystemTrayIcon::Information, 3000);
}
