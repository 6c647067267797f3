/*
 * Checks objects that processes share by name: the mapping of a name to a file of the IPC folder,
 * the life of a shared file, and the events, words and mutexes kept in a sync file. Two holders in
 * one process, or two threads, stand in for two processes. Failures are compared as errno values
 * through ErrorOf. The last fixture test changes the environment variables that choose the folder
 * and sets them again at its end.
 */
#include "platform/NamedObjects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <system_error>
#include <thread>

#include "tests/support/TestSupport.h"

namespace {

class NamedObjectsTest : public ::testing::Test {
 protected:
  TempIpcFolder FIpc;
};

// Gives 0 when the action throws nothing, so a comparison with an errno value also fails if the
// expected error never came. Exceptions of other types pass through and fail the test.
int ErrorOf(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return 0;
}

TEST_F(NamedObjectsTest, NamesMapToFilesOfTheIpcFolder) {
  EXPECT_EQ(IpcObjectPath(QStringLiteral("Global\\ServerInstructionsX_1-a.b")), FIpc.Path() + "/orv.ServerInstructionsX_1-a.b");
  EXPECT_EQ(IpcObjectPath(QStringLiteral("Plain")), FIpc.Path() + "/orv.Plain");
  // Only the prefix "Global\" is taken off. "Local\x" is refused for its backslash, and "Global\"
  // alone leaves an empty name.
  for (const char* bad : {"", "Global\\", "a/b", "..", ".hidden", "a b", "Local\\x", "ä"})
    EXPECT_EQ(ErrorOf([&] { IpcObjectPath(QString::fromUtf8(bad)); }), EINVAL) << bad;

  // Long names are cut to fit a file name and stay distinct.
  const QString longA = QString(300, u'a') + u'1';
  // The two names differ only in character 301, so a plain cut at 255 or less would give both the
  // same file.
  const QString longB = QString(300, u'a') + u'2';
  const QString fileA = IpcObjectPath(longA).section(u'/', -1);
  EXPECT_LE(fileA.size(), 255);
  EXPECT_NE(fileA, IpcObjectPath(longB).section(u'/', -1));
}

TEST_F(NamedObjectsTest, AFileLivesWhileAnyHolderKeepsIt) {
  const QString path = IpcObjectPath(QStringLiteral("Life"));
  {
    TIpcFile first(QStringLiteral("Life"), 64, TIpcFile::TOpenMode::CreateOrOpen, true);
    EXPECT_TRUE(first.Fresh());
    static_cast<char*>(first.Data())[0] = 'x';
    {
      // The inner holder ends first, so the check after its scope shows that a holder leaving
      // early does not take the file from the others.
      TIpcFile second(QStringLiteral("Life"), 64, TIpcFile::TOpenMode::OpenExisting, true);
      EXPECT_FALSE(second.Fresh());
      EXPECT_EQ(static_cast<char*>(second.Data())[0], 'x');
    }
    EXPECT_TRUE(QFile::exists(path)) << "the first holder still keeps it";
  }
  EXPECT_FALSE(QFile::exists(path)) << "the last holder removes it";
  EXPECT_EQ(ErrorOf([] { TIpcFile(QStringLiteral("Life"), 64, TIpcFile::TOpenMode::OpenExisting, false); }), ENOENT);
}

TEST_F(NamedObjectsTest, AFileNobodyHoldsIsTakenAsNew) {
  // What a crashed process leaves: a file with old contents that no process holds.
  const QString path = IpcObjectPath(QStringLiteral("Stale"));
  WriteFileBytes(path, QByteArray(64, 'z'));
  EXPECT_EQ(ErrorOf([] { TIpcFile(QStringLiteral("Stale"), 64, TIpcFile::TOpenMode::OpenExisting, false); }), ENOENT)
      << "a client must not take a dead server's block for a live one";
  // The callback must have run by the time the constructor returns, and the 64 old 'z' bytes must
  // read as zeros, as in a file just made.
  bool initialised = false;
  TIpcFile file(QStringLiteral("Stale"), 64, TIpcFile::TOpenMode::CreateOrOpen, true,
                [&](void*) { initialised = true; });
  EXPECT_TRUE(file.Fresh());
  EXPECT_TRUE(initialised);
  EXPECT_EQ(QByteArray(static_cast<const char*>(file.Data()), 64), QByteArray(64, '\0'));
}

TEST_F(NamedObjectsTest, ALiveFileShorterThanAskedIsRefused) {
  TIpcFile small(QStringLiteral("Small"), 16, TIpcFile::TOpenMode::CreateOrOpen, false);
  // 16 bytes exist and 32 are asked for. Mapping past the end of a file would fault on access, so
  // the open itself has to fail.
  EXPECT_EQ(ErrorOf([] { TIpcFile(QStringLiteral("Small"), 32, TIpcFile::TOpenMode::OpenExisting, false); }), EINVAL);
}

TEST_F(NamedObjectsTest, EventsOfOneSyncFileReachEveryHolder) {
  TIpcSyncObjects first(QStringLiteral("Sync"));
  TIpcSyncObjects second(QStringLiteral("Sync"));
  EXPECT_TRUE(first.Fresh());
  EXPECT_FALSE(second.Fresh());

  // The result is a position in the list given, not the number of the event: Event(5) stands
  // second and gives 1 below, and -1 means that the time ran out.
  EXPECT_EQ(WaitForAny({&second.Event(3), &second.Event(5)}, 20), -1);
  std::thread setter([&] { first.Event(5).Set(); });
  EXPECT_EQ(WaitForAny({&second.Event(3), &second.Event(5)}, 10000), 1);
  setter.join();
  EXPECT_TRUE(second.Event(5).IsSet()) << "a manual-reset event stays set";
  first.Event(5).Reset();
  EXPECT_FALSE(second.Event(5).IsSet());
  first.Word(2).store(42);
  EXPECT_EQ(second.Word(2).load(), 42u);
}

TEST_F(NamedObjectsTest, ALocalEventBoundToASyncFileIsWaitedForWithItsEvents) {
  TIpcSyncObjects sync(QStringLiteral("Bound"));
  // Two false flags make an auto-reset event that starts unset, two true ones a manual-reset event
  // that starts set. The wake word of the sync file ties this local event to it, so that one wait
  // can cover both.
  TIpcLocalEvent wake(false, false, sync.WakeWord());
  std::thread setter([&] { wake.Set(); });
  EXPECT_EQ(WaitForAny({&sync.Event(0), &wake}, 10000), 1);
  setter.join();
  EXPECT_FALSE(wake.IsSet()) << "an auto-reset event is taken by its waiter";
  EXPECT_FALSE(wake.WaitFor(10));

  TIpcLocalEvent manual(true, true);
  // Waiting twice with no time allowed shows that a manual-reset event is not used up by a
  // successful wait.
  EXPECT_TRUE(manual.WaitFor(0));
  EXPECT_TRUE(manual.WaitFor(0));
}

TEST_F(NamedObjectsTest, AnAutoResetEventReleasesOneWaiterPerSet) {
  TIpcLocalEvent event(false, false);
  std::atomic<int> released{0};
  // One thread takes the event and adds 1; the other runs into its 300 ms and adds 0. The order of
  // Set and the waits does not matter, as the event stays set until a waiter takes it.
  std::thread a([&] { released += event.WaitFor(300) ? 1 : 0; });
  std::thread b([&] { released += event.WaitFor(300) ? 1 : 0; });
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 1);
  EXPECT_FALSE(event.IsSet());
}

TEST_F(NamedObjectsTest, AMutexLeftByADeadOwnerGoesToTheNextLocker) {
  TIpcSyncObjects sync(QStringLiteral("Mutex"));
  EXPECT_EQ(sync.Mutex(0).Lock(1000), TIpcMutex::TLockResult::Acquired);
  EXPECT_EQ(sync.Mutex(0).Lock(1000), TIpcMutex::TLockResult::Acquired) << "recursive for its owner";
  std::thread other([&] { EXPECT_EQ(sync.Mutex(0).Lock(20), TIpcMutex::TLockResult::TimedOut); });
  other.join();
  // Two locks by the owner need two unlocks before another thread could get the mutex.
  sync.Mutex(0).Unlock();
  sync.Mutex(0).Unlock();

#if !defined(__SANITIZE_THREAD__)
  // A thread that ends holding it leaves it to the next locker, as a process that dies does.
  // (ThreadSanitizer takes that for a bug of the test; processes killed holding the channel's
  // mutexes are tested with the channel.)
  std::thread owner([&] { EXPECT_EQ(sync.Mutex(1).Lock(1000), TIpcMutex::TLockResult::Acquired); });
  // The join makes sure that the owner has ended while holding the mutex before the next lock is
  // tried.
  owner.join();
  EXPECT_EQ(sync.Mutex(1).Lock(1000), TIpcMutex::TLockResult::OwnerDied);
  // OwnerDied also means that the caller now holds the mutex, so it must unlock it. The next lock
  // gives plain Acquired: the death is reported once.
  sync.Mutex(1).Unlock();
  EXPECT_EQ(sync.Mutex(1).Lock(1000), TIpcMutex::TLockResult::Acquired);
  sync.Mutex(1).Unlock();
#endif
}

TEST_F(NamedObjectsTest, OnlyAFolderOfThisUserAloneHoldsNamedObjects) {
  TIpcFile file(QStringLiteral("Own"), 8, TIpcFile::TOpenMode::CreateOrOpen, false);
  struct stat info {};
  ASSERT_EQ(stat(QFile::encodeName(file.Path()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "no other user may open an object";

  TempFolder other;
  const QString open = other.FilePath(QStringLiteral("open"));
  const QString link = other.FilePath(QStringLiteral("link"));
  ASSERT_EQ(mkdir(QFile::encodeName(open).constData(), 0700), 0);
  // mkdir's mode is cut by the umask, so the bits that open the folder to every user are set by
  // chmod.
  ASSERT_EQ(chmod(QFile::encodeName(open).constData(), 01777), 0);
  // The link leads to the fixture's own folder, which is accepted when named directly, so being a
  // link is the only ground for refusing it.
  ASSERT_TRUE(QFile::link(FIpc.Path(), link));
  for (const QString& folder : {open, link}) {
    qputenv("ORV_IPC_DIR", QFile::encodeName(folder));
    EXPECT_EQ(ErrorOf([] { IpcObjectPath(QStringLiteral("X")); }), EACCES) << folder.toStdString();
  }
  // Without a folder named, the user's runtime folder; a missing one is made private.
  const QString runtime = other.FilePath(QStringLiteral("runtime"));
  qunsetenv("ORV_IPC_DIR");
  const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
  // The folder does not exist yet; asking for a path is enough to make it, with mode 0700.
  EXPECT_EQ(IpcObjectPath(QStringLiteral("X")), runtime + QStringLiteral("/orv.X"));
  ASSERT_EQ(stat(QFile::encodeName(runtime).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  qputenv("XDG_RUNTIME_DIR", oldRuntime);
  qputenv("ORV_IPC_DIR", QFile::encodeName(FIpc.Path()));
}

TEST(NamedObjects, ProcessesAreAliveUntilTheyEnd) {
  EXPECT_TRUE(IsProcessAlive(getpid()));
  // Process 1 commonly belongs to another user, so having no right to signal it must not count as
  // its end.
  EXPECT_TRUE(IsProcessAlive(1));
  // To kill(), 0 and negative numbers mean process groups, so they must not be taken for a living
  // process.
  EXPECT_FALSE(IsProcessAlive(0));
  EXPECT_FALSE(IsProcessAlive(-5));
}

}  // namespace
