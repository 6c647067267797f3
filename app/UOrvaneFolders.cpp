/*
 * Prefers ../share/orvanecorva, seen from the program's folder, if that directory exists, else the
 * program's folder.
 */
#include "app/UOrvaneFolders.h"

#include <QDir>
#include <QFileInfo>

#include "common/ProgramFolder.h"

QString OrvaneDataFolder() {
  const QString program = ProgramFolder();
  const QString installed = QDir::cleanPath(program + QStringLiteral("/../share/orvanecorva"));
  return QFileInfo(installed).isDir() ? installed : program;
}
