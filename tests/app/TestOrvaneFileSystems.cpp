#include "tests/common/filesystems/FileSystemTestSupport.h"

#include <cstdio>
#include <cstdlib>

#include "app/UOrvaneFileSystems.h"

// The program's file systems, in the order that decides a name more than one claims. The manager
// belongs to the process, so the registration runs in a fresh one.
TEST(OrvaneFileSystems, AllKindsAreRegisteredInTheirOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RegisterOrvaneFileSystems();
        const IFileSystemManagerPtr manager = GetFileSystemManager();
        std::fprintf(stderr, "[%s]\n", qPrintable(ListNames(*manager).join(QLatin1Char(','))));
        for (const char* prefix : {"ftp://", "vaultora://", "model://", "ram://", "/"})
          if (!manager->GetFileSystemByPrefix(QString::fromLatin1(prefix))) {
            std::fprintf(stderr, "no file system for %s\n", prefix);
            std::exit(1);
          }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "\\[Computer,Vaultora,FTPFolders,Null,RAM,Model\\]");
}
