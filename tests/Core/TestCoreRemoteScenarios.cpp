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
  // The storage's test folder, made on the server.
  static QString RemoteBase(const TVaultPeer& peer) {
    QDir().mkpath(peer.DataFile(QStringLiteral("test")));
    return AddVaultiqHost(peer)->GetFullName() + QStringLiteral("/test");
  }

  TTestPanels Local{*RegisteredRAMFileSystem(), NewRAMTestFolder()->GetFullName(), nullptr};
  TVaultPeer Peer;
  TTestPanels Remote{*RegisterVaultiqFileSystem(), RemoteBase(Peer), nullptr};
  TPanelsScenario Scenario{Local, Remote};
};

TEST_F(CoreVaultiqScenario, ALocalFolderAndTheOnlineStorageAreSynchronisedBothWays) {
  // The second comparison runs on the listings the run kept up to date; the server's own files
  // are read past every cache.
  Scenario.RunTwoWay(0, [this] {
    EXPECT_EQ(ReadFileBytes(Peer.DataFile(QStringLiteral("test/R/a.txt"))), QByteArray("alpha new"));
    EXPECT_EQ(ReadFileBytes(Peer.DataFile(QStringLiteral("test/R/docs/deep/c.txt"))), QByteArray("gamma"));
  });
}

TEST_F(CoreVaultiqScenario, AServersRefusalFailsTheItemAtOnceNamingTheOperationTheStatusAndTheURL) {
  WriteFixture(Local, QStringLiteral("L/a.txt = alpha @20\n"));
  Scenario.Scan();
  Peer.SetFaults({QStringLiteral("status=500,UploadFile")});
  Peer.ClearLog();
  const TRunSummary summary = Scenario.Corva.ApplyChanges(false, &Scenario.Callback);
  EXPECT_EQ(summary.Failed, 1);
  const QString tree = DumpTree(dynamic_cast<TCompareState*>(Scenario.Corva.GetRootState()));
  EXPECT_TRUE(tree.contains(QStringLiteral("Command UploadFile failed: HTTP/1.1 500 Internal Server Error at ") +
                            Peer.BaseUrl()))
      << tree.toStdString();
  // One repeat of the request, no new attempt of the copy.
  int posts = 0;
  for (const QJsonObject& entry : Peer.Log())
    posts += entry[QStringLiteral("fields")].toObject()[QStringLiteral("Command")].toString() == QLatin1String("UploadFile");
  EXPECT_EQ(posts, 2);
}
