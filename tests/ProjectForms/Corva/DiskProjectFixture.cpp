/*
 * Lays out the folders and six small left files first, then points a new project at them and saves
 * it; the right side starts empty, so everything on the left is missing there.
 */
#include "tests/ProjectForms/Corva/DiskProjectFixture.h"

#include <QDir>

#include "tests/common/filesystems/FileSystemTestSupport.h"

TDiskProjectFixture::TDiskProjectFixture(const QString& name) {
  RegisteredLocalFileSystem();
  // mkpath also makes missing parents, so "L/docs" creates L as well.
  for (const char* folder : {"L/docs", "R", "BL", "BR", "Track"}) QDir().mkpath(FRoot.FilePath(QLatin1String(folder)));
  WriteFileBytes(FRoot.FilePath(QStringLiteral("L/new.txt")), "new");
  // Each file repeats its own letter: a.txt holds 100 bytes of "a".
  for (const char* file : {"a", "b", "c", "d", "e"})
    WriteFileBytes(FRoot.FilePath(QStringLiteral("L/docs/%1.txt").arg(QLatin1String(file))), QByteArray(file).repeated(100));
  FManager = std::make_unique<TCorvaProjectManager>();
  FProject = FManager->NewProject();
  IORVProjectSettings& settings = FProject->GetSettings();
  settings.GetProjectOptions().SetProjectName(name);
  settings.GetProjectOptions().SetEnableTrackingOptions(true);
  settings.GetProjectOptions().SetTrackingOptionsFolder(FRoot.FilePath(QStringLiteral("Track")));
  for (const bool left : {true, false}) {
    IORVPanelOptions& panel = left ? settings.GetLeftPanel() : settings.GetRightPanel();
    panel.SetPrimaryFolder(FRoot.FilePath(QLatin1String(left ? "L" : "R")));
    panel.SetEnableBackup(true);
    panel.SetBackupFolder(FRoot.FilePath(QLatin1String(left ? "BL" : "BR")));
  }
  FProject->Save();
}

// Reads the folder afresh on each call and returns bare file names, so callers must prepend the
// Track path.
QStringList TDiskProjectFixture::Logs() const {
  return QDir(FRoot.FilePath(QStringLiteral("Track"))).entryList({QStringLiteral("Actions*.xml")}, QDir::Files);
}
