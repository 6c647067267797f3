#include "common/ProgramFolder.h"

#include <QFile>
#include <QFileInfo>

QString ProgramFileName() {
  // Read once: after the executable is replaced on disk the link would gain " (deleted)".
  static const QString fileName = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  return fileName;
}

QString ProgramFolder() {
  const QString overridden = qEnvironmentVariable("ORV_PROGRAM_FOLDER");
  if (!overridden.isEmpty()) return overridden;
  return QFileInfo(ProgramFileName()).absolutePath();
}
