#pragma once
// Where windows go and how they are left: inside the screen, centred on the window they belong to,
// wide enough for their title, closed by Escape. GUI thread only.

#include <QWidget>

// Shrinks the window to the available part of its screen and moves it inside (a size stored at
// another scaling, or a default larger than a small screen, would leave it partly off screen).
void FitIntoScreen(QWidget& AWindow);
// Centres the window on AOwner's frame, else on the available part of its screen.
void CentreOn(QWidget& AWindow, const QWidget* AOwner);
// Widens the window so that its whole title shows in the title bar, with room for the bar's
// buttons; within the screen.
void FitTitle(QWidget& AWindow);
// Escape closes the window (a window that is no dialog has no such key of its own).
void CloseOnEscape(QWidget& AWindow);
