#pragma once
// Where the running program lies: language files, help and first-steps pages sit beside it.

#include <QString>

// The full path of the running executable (from /proc/self/exe); empty when it cannot be read.
QString ProgramFileName();
// The folder of ProgramFileName(), without a trailing separator. The environment variable
// ORV_PROGRAM_FOLDER, when set and not empty, names another folder (tests).
QString ProgramFolder();
