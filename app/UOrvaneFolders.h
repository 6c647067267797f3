#pragma once
// Where the program's shipped files lie (language files, first-steps pages, help, skins): beside
// the program in a build tree, in <prefix>/share/orvanecorva once installed.

#include <QString>

// Without a trailing separator.
QString OrvaneDataFolder();
