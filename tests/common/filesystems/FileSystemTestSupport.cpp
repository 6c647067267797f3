/*
 * Gives the file-system tests one process-wide set-up and the helpers they share. A global test
 * environment points the user's data and cache folders at temporary ones and creates the
 * application instance before the first test runs. The helpers then work on the process's own
 * manager, registering the RAM file system, the local one and the encrypting filter at most once
 * each, so tests may call them in any order. Other helpers read and write streams or put files on
 * disk, and report what goes wrong as failures of the running test.
 */
#include "tests/common/filesystems/FileSystemTestSupport.h"

#include <atomic>
#include <mutex>

#include <QDir>
#include <QFile>
#include <unistd.h>

#include "common/ApplicationInstanceTools.h"
#include "common/filesystems/VirtualFileSystemCryptoFilters.h"
#include "common/filesystems/RAMFileSystemTools.h"
#include "common/filesystems/ShellFileSystemTools.h"
#include "common/filesystems/WindowsFileSystemTools.h"

namespace {

// The application instance every manager registers its settings folder with; per-user settings
// and caches go to folders of the test run's own.
class TFileSystemTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Both variables are set before the instance is created, so that a lookup made from then on
    // finds the temporary folders. The folders are members because they have to outlive SetUp.
    FUserAppData = std::make_unique<TempFolder>();
    qputenv("ORV_USER_APPDATA", FUserAppData->Path().toUtf8());
    FUserCache = std::make_unique<TempFolder>();
    qputenv("ORV_USER_CACHE", FUserCache->Path().toUtf8());
    CreateApplicationInstance();
  }
  void TearDown() override { FreeApplicationInstance(); }

 private:
  std::unique_ptr<TempFolder> FUserAppData;
  std::unique_ptr<TempFolder> FUserCache;
};

// Runs during static initialization, before the tests start. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new TFileSystemTestEnvironment);

}  // namespace

QStringList ListNames(ICommonContainerFSItem& container, const QString& includeMasks, const QString& excludeMasks,
                      bool masksForContainers, TProgressRecorder* progress) {
  TUTF8NamedInterfaceList items;
  container.EnumerateItems(includeMasks, excludeMasks, masksForContainers, items, progress, true);
  QStringList names;
  for (int i = 0; i < items.Count(); ++i) names << items.GetName(i);
  return names;
}

QByteArray ReadToEnd(IStream& stream, uint32_t piece) {
  QByteArray bytes;
  QByteArray buffer(piece, '\0');
  for (;;) {
    uint32_t count = 0;
    const HRESULT result = stream.Read(buffer.data(), piece, &count);
    // The local disk answers a read that falls short, the end included, with E_FAIL.
    if (result != S_OK) {
      EXPECT_TRUE(result == E_FAIL && count < piece) << "read failed: " << result;
    }
    // The count, not the result, ends the loop: a short read still hands over its bytes, so 10
    // bytes in pieces of 7 arrive as 7, then 3, then 0.
    if (count == 0) return bytes;
    bytes.append(buffer.constData(), count);
  }
}

void WriteBytes(IStream& stream, const QByteArray& bytes) {
  uint32_t written = 0;
  EXPECT_EQ(stream.Write(bytes.constData(), uint32_t(bytes.size()), &written), S_OK);
  EXPECT_EQ(written, uint32_t(bytes.size()));
}

ICommonFileSystemPtr RegisteredRAMFileSystem() {
  static std::once_flag registered;
  std::call_once(registered, RegisterRAMFileSystem);
  return GetFileSystemManager()->GetFileSystemByPrefix(kRAMFileSystemPrefix);
}

ICommonFileSystemPtr RegisteredLocalFileSystem() {
  static std::once_flag registered;
  std::call_once(registered, [] { RegisterLocalFileSystem(); });
  return GetFileSystemManager()->GetFileSystemByPrefix(kFileURLPrefix);
}

void UseStreamFilterRules(const QString& rules) {
  static std::once_flag registered;
  std::call_once(registered, RegisterCryptoFilters);
  const QString folder = ApplicationInstance().GetFolder(kVaultoraUserSettingsKey) + QStringLiteral("FileSystemFilters");
  // A failed ASSERT leaves only this function: the caller goes on, with no rules written and the
  // manager not personalized.
  ASSERT_TRUE(QDir().mkpath(folder));
  WriteFileBytes(folder + QStringLiteral("/FileSystemFilters.ini"), rules.toUtf8());
  GetFileSystemManager()->Personalize();
}

std::shared_ptr<ICommonFolderFSItem> NewRAMTestFolder() {
  static std::atomic<int> counter{0};
  auto root = Supports<ICommonFolderFSItem>(RegisteredRAMFileSystem()->GetItemByFullName(QStringLiteral("ram://Local")));
  // The folders are not removed here, so the names count up, test1, test2 and so on, and none
  // comes twice in a process.
  const QString name = QStringLiteral("test%1").arg(++counter);
  EXPECT_TRUE(root->CreateFolder(name));
  return Supports<ICommonFolderFSItem>(root->GetChildByShortName(name));
}

TLeftTemporaries PutLeftTemporaries(const QString& folder) {
  // No process has a pid above the largest one the kernel gives.
  QFile limit(QStringLiteral("/proc/sys/kernel/pid_max"));
  EXPECT_TRUE(limit.open(QIODevice::ReadOnly));
  // A limit of 4194304, for example, gives the pid 4194305.
  const QString gone = QString::number(limit.readAll().trimmed().toLongLong() + 1);
  const QString machine = ThisReplacementMachine();
  // Any id but this machine's will do; the second constant serves a machine whose own id is the
  // first.
  const QString other = machine == QStringLiteral("000000000000") ? QStringLiteral("000000000001") : QStringLiteral("000000000000");
  const TLeftTemporaries temporaries{
      kReplacementPrefix + machine + QLatin1Char('-') + gone + QStringLiteral("-00000000000000aa"),
      {kReplacementPrefix + machine + QLatin1Char('-') + QString::number(getpid()) + QStringLiteral("-00000000000000bb"),
       kReplacementPrefix + other + QLatin1Char('-') + gone + QStringLiteral("-00000000000000cc")}};
  const QStringList all = QStringList(temporaries.Kept) << temporaries.Stale;
  for (const QString& name : all) {
    // Checks the hand-made names against the real format. A name that isn't recognized as a
    // replacement's could survive a clean-up for the wrong reason.
    EXPECT_TRUE(IsReplacementName(name)) << name.toStdString();
    WriteFileBytes(folder + QLatin1Char('/') + name, "part");
  }
  return temporaries;
}
