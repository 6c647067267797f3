#include "app/TrayIcon.h"

#include <QApplication>

TSystemTrayIcon::TSystemTrayIcon(QMenu* menu) {
  FIcon.setObjectName(QStringLiteral("AutomaticTrayIcon"));
  FIcon.setIcon(QApplication::windowIcon());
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
