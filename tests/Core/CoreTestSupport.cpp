/*
 * Points an environment variable at a temporary folder for one object's lifetime and puts the old
 * state back afterwards, and reads and writes files for tests.
 */
#include "tests/Core/CoreTestSupport.h"

#include <QDir>
#include <stdexcept>

namespace {
const char* const kUserAppData = "ORV_USER_APPDATA";
}

TUserAppDataFolder::TUserAppDataFolder()
    : FHadOld(qEnvironmentVariableIsSet(kUserAppData)), FOld(qgetenv(kUserAppData)) {
  qputenv(kUserAppData, FFolder.Path().toUtf8());
}

TUserAppDataFolder::~TUserAppDataFolder() {
  // A variable set to empty text differs from an unset one, hence the separate flag.
  if (FHadOld)
    qputenv(kUserAppData, FOld);
  else
    qunsetenv(kUserAppData);
}

void TUserAppDataFolder::WriteProjectFile(const QString& name, const QByteArray& text) const {
  if (!QDir().mkpath(ProjectsFolder())) throw std::runtime_error("cannot make the projects folder");
  WriteFileBytes(ProjectsFolder() + name, text);
}

QByteArray ReadTestData(const QString& name) {
  return ReadFileBytes(QStringLiteral(ORV_CORE_TEST_DATA "/") + name);
}
