// Project files as the project manager loads them at start-up: one file in the projects folder.
// A file loads or is skipped with a warning, and never takes the manager down; a project that
// loads is saved and loads again with the same settings (a project must not change by being
// opened and saved).
#include <QDir>
#include <QUuid>

#include "Core/UProjectManager.h"
#include "Core/UProjectSettings.h"
#include "common/WideTools.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const QUuid kGuid(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  FUZZ_CHECK(file.open(QIODevice::ReadOnly), path);
  return file.readAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString folder = GetProjectsFolder();
  static const bool made = QDir().mkpath(folder);
  FUZZ_CHECK(made, folder);
  const QString path = folder + GUIDToText(kGuid) + QStringLiteral(".ini");
  WriteFuzzFile(path, FuzzBytes(data, size));

  QByteArray saved;
  {
    TCorvaProjectManager manager;
    FUZZ_CHECK(manager.GetProjectCount() + manager.GetLoadWarnings().size() == 1,
               manager.GetLoadWarnings().join(u'\n'));
    if (manager.GetProjectCount() == 0) return 0;
    IORVProject* project = manager.GetProject(0);
    FUZZ_CHECK(project->GetSettings().GetGuid() == kGuid, GUIDToText(project->GetSettings().GetGuid()));
    project->GetSettings().Save();
    saved = ReadFile(path);
  }
  TCorvaProjectManager manager;
  FUZZ_CHECK(manager.GetProjectCount() == 1, manager.GetLoadWarnings().join(u'\n'));
  manager.GetProject(0)->GetSettings().Save();
  FUZZ_CHECK(ReadFile(path) == saved, QString::fromUtf8(saved) + QStringLiteral("\n-- became --\n") +
                                          QString::fromUtf8(ReadFile(path)));
  return 0;
}
