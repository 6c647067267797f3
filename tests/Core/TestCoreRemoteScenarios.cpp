// The synchronisation core between the RAM file system (left) and a remote file system (right: the
// fake servers, and our online-storage peer): a comparison and an apply with backups and an action
// log, then a quiet rescan.

#include "tests/Core/SyncTestSupport.h"

#include <QDir>
#include <atomic>
#include <mutex>

#include "tests/common/filesystems/FileSystemTestSupport.h"
#include "tests/common/remote/FakeRemoteFileSystem.h"
#include "tests/common/remote/VaultTestPeer.h"

namespace {

// A new folder of its own on the fake host "sync:21", as a full name.
QString NewRemoteTestFolder() {
  static std::once_flag added;
  std::call_once(added, [] { AddFakeHost(RegisteredFakeFileSystem(), QStringLiteral("sync"), 21); });
  static std::atomic<int> counter{0};
  // A host cannot make folders of its own: the test folder is put on the server.
  const QString name = QStringLiteral("/test%1").arg(++counter);
  RegisteredFakeFileSystem().Server(QStringLiteral("sync"))->PutFolder(name);
  RegisteredFakeFileSystem().Hosts()->front()->ResetCaches();
  return QStringLiteral("fake://sync:21") + name;
}

}  // namespace

class CoreRemoteScenario : public ::testing::Test {
 protected:
  TTestPanels Local{*RegisteredRAMFileSystem(), NewRAMTestFolder()->GetFullName(), nullptr};
  TTestPanels Remote{RegisteredFakeFileSystem(), NewRemoteTestFolder(), nullptr};
  TPanelsScenario Scenario{Local, Remote};
  TCorvaProject& Corva = Scenario.Corva;
  TRecordingSyncCallback& Callback = Scenario.Callback;

  QString Scan() { return Scenario.Scan(); }
};

TEST_F(CoreRemoteScenario, ARAMFolderAndARemoteFolderAreComparedAndSynchronised) { Scenario.RunTwoWay(); }

TEST_F(CoreRemoteScenario, ARemoteFolderThatCannotBeListedIsNoDeletion) {
  WriteFixture(Local, QStringLiteral("L/docs/b.txt = beta @20\nL/top.txt = top @30\n"));
  Scan();
  ASSERT_EQ(Corva.ApplyChanges(false, &Callback), (TRunSummary{3, 0, 0, false}));

  // The next comparison lists afresh, and the remote listing of docs breaks off.
  RegisteredFakeFileSystem().Hosts()->front()->ResetCaches();
  const QString docs = Remote.FullName(QStringLiteral("R/docs")).mid(QStringLiteral("fake://sync:21").size());
  RegisteredFakeFileSystem().Server(QStringLiteral("sync"))->FailNextListingOf(docs);
  const QString tree = Scan();
  EXPECT_FALSE(tree.contains(QStringLiteral("Delete"))) << tree.toStdString();
  EXPECT_FALSE(tree.contains(QStringLiteral("RightToLeft"))) << tree.toStdString();
  Corva.ApplyChanges(true, &Callback);
  EXPECT_EQ(Local.Content(QStringLiteral("L/docs/b.txt")), QByteArray("beta"));
  EXPECT_EQ(Remote.Content(QStringLiteral("R/docs/b.txt")), QByteArray("beta"));
}

// The same run with the online storage on the right.
class CoreVaultiqScenario : public ::testing::Test {
 protected:
  CoreVaultiqScenario() {
    IORVProjectSettings& settings = Corva.GetSettings();
    settings.GetLeftPanel().SetPrimaryFolder(Local.FullName("L"));
    settings.GetLeftPanel().SetBackupFolder(Local.FullName("BL"));
    settings.GetRightPanel().SetPrimaryFolder(Remote.FullName("R"));
    settings.GetRightPanel().SetBackupFolder(Remote.FullName("BR"));
    settings.GetProjectOptions().SetTrackingOptionsFolder(Local.FullName("Track"));
    settings.GetFileFilterOptions().SetEnableFilterByDateSpan(false);
    Corva.SetClock([this] { return Local.Now; });
    dynamic_cast<TORVBasicHistory&>(*Corva.GetHistory()).SetClock([this] { return Local.Now; });
    dynamic_cast<TORVBasicProjectWorks&>(*Corva.GetProjectWorks()).SetRetryPause([](int) {});
  }

  QString Scan() {
    Corva.ScanFolders(nullptr);
    EXPECT_TRUE(Corva.GetScanComplete());
    return DumpTree(dynamic_cast<TCompareState*>(Corva.GetRootState()));
  }

  // The storage's test folder, made on the server.
  static QString RemoteBase(const TVaultPeer& peer) {
    QDir().mkpath(peer.DataFile(QStringLiteral("test")));
    return AddVaultiqHost(peer)->GetFullName() + QStringLiteral("/test");
  }

  TTestPanels Local{*RegisteredRAMFileSystem(), NewRAMTestFolder()->GetFullName(), nullptr};
  TVaultPeer Peer;
  TTestPanels Remote{*RegisterVaultiqFileSystem(), RemoteBase(Peer), nullptr};
  TCorvaProject Corva;
  TRecordingSyncCallback Callback;
};

TEST_F(CoreVaultiqScenario, ALocalFolderAndTheOnlineStorageAreSynchronisedBothWays) {
  WriteFixture(Local, QStringLiteral("L/a.txt = alpha new @100\n"
                                     "L/same.txt = same @40\n"
                                     "L/docs/b.txt = beta @20\n"
                                     "L/docs/deep/c.txt = gamma @30\n"));
  WriteFixture(Remote, QStringLiteral("R/a.txt = alpha old @10\n"
                                      "R/same.txt = same @40\n"
                                      "R/Docs2/only.txt = right only @50\n"));
  EXPECT_EQ(Scan(), QStringLiteral(". DD NotSet LeaveIntact\n"
                                   "a.txt FF LeftIsNewer LeftToRight\n"
                                   "docs D- LeftIsNewer LeftToRight\n"
                                   "docs/b.txt F- LeftIsNewer LeftToRight\n"
                                   "docs/deep D- LeftIsNewer LeftToRight\n"
                                   "docs/deep/c.txt F- LeftIsNewer LeftToRight\n"
                                   "Docs2 -D RightIsNewer RightToLeft\n"
                                   "Docs2/only.txt -F RightIsNewer RightToLeft"));

  EXPECT_EQ(Corva.ApplyChanges(false, &Callback), (TRunSummary{5, 0, 0, false}));
  EXPECT_EQ(Corva.ApplyChanges(true, &Callback), (TRunSummary{2, 0, 0, false}));
  EXPECT_EQ(DumpFolder(Remote, QStringLiteral("R")), DumpFolder(Local, QStringLiteral("L")));
  // What the server holds, read past every cache.
  EXPECT_EQ(ReadFileBytes(Peer.DataFile(QStringLiteral("test/R/a.txt"))), QByteArray("alpha new"));
  EXPECT_EQ(ReadFileBytes(Peer.DataFile(QStringLiteral("test/R/docs/deep/c.txt"))), QByteArray("gamma"));
  EXPECT_EQ(Local.Content(QStringLiteral("L/Docs2/only.txt")), QByteArray("right only"));
  EXPECT_EQ(Remote.Tree(QStringLiteral("BR")).filter(QStringLiteral("a.txt")).size(), 1);
  EXPECT_EQ(Remote.Tree().filter(QStringLiteral(".~orv-replacing-")), QStringList());

  // The second comparison, on the listings the run kept up to date, finds nothing to do.
  const QString quiet = Scan();
  EXPECT_FALSE(quiet.contains(QStringLiteral("ToRight"))) << quiet.toStdString();
  EXPECT_FALSE(quiet.contains(QStringLiteral("ToLeft"))) << quiet.toStdString();
}
