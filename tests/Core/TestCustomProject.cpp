/*
 * Checks the lifecycle of TCorvaProject: its state before a scan, its scheduler, saving and
 * loading through its settings, and its ownership of the history lookup engine. For the engine, a
 * project subclass overrides the factory method and hands out fakes that count their creation,
 * reload and destruction in one shared TEngineLog. The log is held by reference, so it must
 * outlive both the project and its engines; the engine test therefore declares it outside the
 * project's scope and reads the final counts after that scope ends.
 */
#include "tests/support/TestSupport.h"

#include <QFileInfo>

#include "Core/UCustomProject.h"
#include "tests/Core/CoreTestSupport.h"

namespace {

QString Str(const char* utf8) { return QString::fromUtf8(utf8); }

// What the fake lookup engines of a test did.
struct TEngineLog {
  int Created = 0;
  int Reloaded = 0;
  int Destroyed = 0;
  bool FailReload = false;
};

class TFakeLookupEngine final : public TSkipRefObject, public IORVHistoryLookupEngine {
 public:
  explicit TFakeLookupEngine(TEngineLog& log) : FLog(log) { ++FLog.Created; }
  ~TFakeLookupEngine() override { ++FLog.Destroyed; }
  void Reload() override {
    // Counted before the throw, so a failing reload is still recorded as an attempt.
    ++FLog.Reloaded;
    if (FLog.FailReload) throw EReadError(Str("log unreadable"));
  }
  bool ItemFound(ICommonFileSystem&, const QString&) override { return false; }
  bool HistoryDateDiffers(ICommonFileSystem&, const QString&, DateTime) override { return false; }
  DateTime GetMaxUpdateDateTime(ICommonFileSystem&, const QString&) override { return 0; }
  IHistoryRecord* GetMaxItem(ICommonFileSystem&, const QString&) override { return nullptr; }
  bool HasRecords() const override { return false; }

 private:
  TEngineLog& FLog;
};

class TProjectWithFakeEngine : public TCorvaProject {
 public:
  explicit TProjectWithFakeEngine(TEngineLog& log) : FLog(log) {}

 protected:
  std::unique_ptr<IORVHistoryLookupEngine> NewHistoryLookupEngine() override {
    return std::make_unique<TFakeLookupEngine>(FLog);
  }

 private:
  TEngineLog& FLog;
};

}  // namespace

TEST(CorvaProject, ANewProjectHasNoScan) {
  TCorvaProject project;
  EXPECT_FALSE(project.GetScanComplete());
  EXPECT_EQ(project.GetRootState(), nullptr);
  project.ClearScan();
  EXPECT_FALSE(project.GetScanComplete());
  EXPECT_EQ(project.GetRootState(), nullptr);
  EXPECT_EQ(project.GetHistoryLookupEngine(), nullptr);
}

TEST(CorvaProject, TheSchedulerIsMadeOnceAndHasNoSchedules) {
  TCorvaProject project;
  IORVCorvaProject& corva = project;
  IORVScheduler& scheduler = corva.GetScheduler();
  EXPECT_EQ(&corva.GetScheduler(), &scheduler);
  EXPECT_FALSE(scheduler.HasSchedule());
  // These three calls have no effect on the outcome: HasSchedule() is false before and after them.
  scheduler.NewSchedule();
  scheduler.ModifySchedule();
  scheduler.DeleteSchedule();
  EXPECT_FALSE(scheduler.HasSchedule());
}

TEST(CorvaProject, FileOperationsStayWithTheSettings) {
  TUserAppDataFolder appData;
  TCorvaProject project;
  IORVProject& asProject = project;
  asProject.New();
  const QUuid guid = asProject.GetSettings().GetGuid();
  EXPECT_FALSE(guid.isNull());
  EXPECT_EQ(&asProject.GetSettings(), &project.GetFileSettings());
  asProject.GetSettings().GetProjectOptions().SetProjectName(Str("Mine"));
  asProject.Save();
  const QString fileName = project.GetFileSettings().GetFileName();
  EXPECT_TRUE(QFileInfo(fileName).isFile());

  TCorvaProject loaded;
  // The GUID alone leads the second project to the saved file: the name "Mine" can only come back
  // from disk, as this object never had it set.
  loaded.GetSettings().SetGuid(guid);
  loaded.Load();
  EXPECT_EQ(loaded.GetSettings().GetProjectOptions().GetProjectName(), Str("Mine"));
  loaded.Delete();
  EXPECT_FALSE(QFileInfo::exists(fileName));
}

TEST(CorvaProject, TheLookupEngineLivesFromCreateToRelease) {
  TEngineLog log;
  {
    TProjectWithFakeEngine project(log);
    project.ReleaseHistoryLookupEngine();  // none yet: nothing happens
    project.CreateHistoryLookupEngine();
    EXPECT_NE(project.GetHistoryLookupEngine(), nullptr);
    EXPECT_EQ(log.Reloaded, 1);
    project.ReleaseHistoryLookupEngine();
    EXPECT_EQ(project.GetHistoryLookupEngine(), nullptr);
    EXPECT_EQ(log.Destroyed, 1);

    // Each scan has its own engine; one left over is dropped first.
    project.CreateHistoryLookupEngine();
    project.CreateHistoryLookupEngine();
    // One engine from the first create and two from this pair make 3. The first was destroyed by
    // the release and the second by the third's creation, so 2 are gone and one is alive.
    EXPECT_EQ(log.Created, 3);
    EXPECT_EQ(log.Destroyed, 2);

    // An engine that cannot read the logs is not kept.
    log.FailReload = true;
    EXPECT_EQ(RaisedMessage<EReadError>([&] { project.CreateHistoryLookupEngine(); }), Str("log unreadable"));
    EXPECT_EQ(project.GetHistoryLookupEngine(), nullptr);
    // The failed call destroys two engines: the one left over from before, and the new one whose
    // Reload() threw. That takes the count from 2 to 4.
    EXPECT_EQ(log.Destroyed, 4);
    log.FailReload = false;
    project.CreateHistoryLookupEngine();
  }
  // The project frees an engine that is still there.
  EXPECT_EQ(log.Created, 5);
  EXPECT_EQ(log.Destroyed, 5);
}
