#include "app/UOrvaneFileSystems.h"

#include "common/filesystems/NullFileSystemTools.h"
#include "common/filesystems/RAMFileSystemTools.h"
#include "common/filesystems/VirtualFileSystemCryptoFilters.h"
#include "common/filesystems/WindowsFileSystemTools.h"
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
