/*
 * Prepares the process-wide file systems and setup forms for each remote-folder window test,
 * undoes a test's login context afterwards, and reads hosts and settings back for the checks.
 */
#include "tests/common/forms/Vaultiq/RemoteFormsTest.h"

#include <QTextStream>

#include "common/forms/Vaultiq/UFTPFolderSetup.h"
#include "common/forms/Vaultiq/UVaultiqFolderSetup.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"

namespace {

// The settings file goes first, so that Personalize finds no saved hosts to load.
void Empty(TCustomRemoteFileSystem& fileSystem) {
  QFile::remove(fileSystem.GetSettingsFileName());
  fileSystem.Personalize();
}

}  // namespace

void RemoteFormsTest::SetUp() {
  GuiTest::SetUp();
  RegisteredRAMFileSystem();
  RegisteredLocalFileSystem();
  // SetUp runs for each test, but the static initializer registers the forms only once per
  // process.
  static const bool formsRegistered = [] {
    RegisterFTPFolderSetupForm();
    RegisterVaultiqFolderSetupForm();
    return true;
  }();
  (void)formsRegistered;
  Empty(FTP);
  Empty(*Vault);
}

void RemoteFormsTest::TearDown() {
  GetFileSystemManager()->SetAuthenticationContextManager(nullptr);
  GuiTest::TearDown();
}

// The list is returned as a copy, so a caller can delete hosts while looping over it.
std::vector<std::shared_ptr<TCustomRemoteHost>> RemoteFormsTest::HostsOf(TCustomRemoteFileSystem& fileSystem) {
  return *fileSystem.Hosts();
}

QString RemoteFormsTest::IniText(TCustomRemoteFileSystem& fileSystem) {
  QFile file(fileSystem.GetSettingsFileName());
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}
