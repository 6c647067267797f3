#pragma once
// Work a window starts that may wait on the network: it runs on a background task while the
// window's events go on, and after a moment a busy indicator with Cancel shows over the window.
// GUI thread only.

#include <QString>
#include <QWidget>
#include <functional>

// Runs AWork on a background task and waits for it with events pumped. True when the work ended
// (an exception it raised is raised again here); false when the user pressed Cancel first: the
// work then ends on its own and what it leaves is dropped, so it must own whatever it writes.
// The window named by AOwner takes no input meanwhile.
bool RunBusy(QWidget* AOwner, const QString& AText, std::function<void()> AWork);
