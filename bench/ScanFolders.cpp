// Scans of two identical RAM trees of 100,000 files: one flat folder against 1,000 folders of 100
// files each; prints both times and their ratio. A pairing that is not linear in a folder's size
// shows as a flat scan many times slower than the nested one.

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

#include "Core/UCompareState.h"
#include "Core/UCustomProject.h"
#include "common/ApplicationInstanceTools.h"
#include "common/filesystems/RAMFileSystemTools.h"

namespace {

constexpr int kFiles = 100000;

std::shared_ptr<ICommonFolderFSItem> MakeFolder(const std::shared_ptr<ICommonFolderFSItem>& parent, const QString& name) {
  parent->CreateFolder(name);
  return Supports<ICommonFolderFSItem>(parent->GetChildByShortName(name));
}

// Both panels below base get the same files, filesPerFolder in each folder.
void MakeTrees(const std::shared_ptr<ICommonFolderFSItem>& base, int filesPerFolder) {
  for (const char* panel : {"L", "R"}) {
    const auto root = MakeFolder(base, QString::fromLatin1(panel));
    for (int folder = 0; folder < kFiles / filesPerFolder; ++folder) {
      const auto target = filesPerFolder == kFiles ? root : MakeFolder(root, QStringLiteral("d%1").arg(folder));
      for (int file = 0; file < filesPerFolder; ++file) {
        const QString name = QStringLiteral("f%1").arg(file);
        target->CreateFile(name);
        target->SetChildUpdateDateTimeGMT(name, 45000);
      }
    }
  }
}

double ScanMilliseconds(const std::shared_ptr<ICommonFolderFSItem>& base) {
  TCorvaProject project;
  IORVProjectSettings& settings = project.GetSettings();
  settings.GetLeftPanel().SetPrimaryFolder(base->GetFullName() + QStringLiteral("/L"));
  settings.GetRightPanel().SetPrimaryFolder(base->GetFullName() + QStringLiteral("/R"));
  settings.GetLeftPanel().SetEnableBackup(false);
  settings.GetRightPanel().SetEnableBackup(false);
  settings.GetProjectOptions().SetEnableTrackingOptions(false);
  settings.GetFileFilterOptions().SetEnableFilterByDateSpan(false);
  const auto start = std::chrono::steady_clock::now();
  project.ScanFolders(nullptr);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  QTemporaryDir userData;
  qputenv("ORV_USER_APPDATA", userData.path().toUtf8());
  CreateApplicationInstance();
  RegisterRAMFileSystem();
  const auto ram = Supports<ICommonFolderFSItem>(GetFileSystemManager()->GetItemByFullName(QStringLiteral("ram://Local")));
  const auto flat = MakeFolder(ram, QStringLiteral("flat"));
  const auto nested = MakeFolder(ram, QStringLiteral("nested"));
  MakeTrees(flat, kFiles);
  MakeTrees(nested, 100);
  const double flatMs = ScanMilliseconds(flat), nestedMs = ScanMilliseconds(nested);
  std::printf("scan of %d identical files: flat %.1f ms, nested %.1f ms, flat/nested %.2f\n", kFiles, flatMs, nestedMs,
              flatMs / nestedMs);
  FinalizeFileSystemManager();
  FreeApplicationInstance();
  return 0;
}
