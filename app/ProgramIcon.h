#pragma once
// The program's icon: the desktop theme's "orvanecorva" once installed, else the same picture
// drawn here, so that a program run from its build folder shows it too. GUI thread only.

#include <QIcon>

QIcon ProgramIcon();
