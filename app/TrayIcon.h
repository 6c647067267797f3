#pragma once
// The notification-area icon an unattended run reports on: its hint, its balloons and a menu.
// Behind an interface, so that tests can record what a run reports. GUI thread only.

#include <QMenu>
#include <QSystemTrayIcon>

#include "common/Interfaces.h"

struct ITrayIcon : virtual IInterface {
  // Shows the icon; false when the desktop has no notification area.
  virtual bool Show() = 0;
  virtual void Hide() = 0;
  // Shows text in a balloon with the program's title.
  virtual void ShowBalloon(const QString& text) = 0;
  // The icon's tool tip.
  virtual void SetHint(const QString& text) = 0;
};

class TSystemTrayIcon final : public ITrayIcon {
 public:
  // menu (may be null) is the icon's pop-up menu; the caller keeps it.
  explicit TSystemTrayIcon(QMenu* menu);

  bool Show() override;
  void Hide() override { FIcon.hide(); }
  void ShowBalloon(const QString& text) override;
  void SetHint(const QString& text) override { FIcon.setToolTip(text); }

 private:
  QSystemTrayIcon FIcon;
};
