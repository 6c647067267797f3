/*
 * Passes the registrations on to the units of each file system and setup form, in a fixed order.
 */
#include "app/UOrvaneFileSystems.h"

#include <mutex>

#include "common/filesystems/NullFileSystemTools.h"
#include "common/filesystems/RAMFileSystemTools.h"
#include "common/filesystems/VirtualFileSystemCryptoFilters.h"
#include "common/filesystems/WindowsFileSystemTools.h"
#include "common/forms/Vaultiq/UFTPFolderSetup.h"
#include "common/forms/Vaultiq/UVaultiqFolderSetup.h"
#include "common/remote/FTPFileSystemTools.h"
#include "common/remote/ModelFileSystemTools.h"
#include "common/remote/VaultiqFileSystemTools.h"

void RegisterOrvaneFileSystems() {
  RegisterWindowsFileSystem();
  RegisterVaultiqFileSystem();
  RegisterFTPFileSystem();
  RegisterNullFileSystem();
  RegisterRAMFileSystem();
  RegisterModelFileSystem();
  RegisterCryptoFilters();
}

void RegisterOrvaneSetupForms() {
  // A second thread waits here until the first has registered both forms. If a registration
  // throws, the flag stays unset and the next call tries again.
  static std::once_flag registered;
  std::call_once(registered, [] {
    RegisterFTPFolderSetupForm();
    RegisterVaultiqFolderSetupForm();
  });
}
