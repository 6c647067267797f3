/*
 * Exercises the application kernel from outside: reading debug mode from the command line,
 * starting and stopping tasks and daemons, passing notifications, keeping the status list and
 * choosing log sinks. A test kernel writes its logs into a temporary folder, and the tests read
 * them back, so the order of the records proves the order of the work. Debug mode has to be on
 * before a kernel or a set of logs is built, because the debug log drops everything otherwise. The
 * program arguments, the debug mode and the two daemon class lists outlive a single test, so
 * whatever a test changes there is put back.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <atomic>

#include "common/AppCommonKernel.h"
#include "common/ProgramFolder.h"
#include "common/WideTools.h"

namespace {

TEST(DebugMode, ComesFromTheModeParameter) {
  // The arguments are global to the process. Index 0 is the program itself, so the loop includes
  // WideParamCount(), and the saved list has the same shape as the rows below.
  QStringList saved;
  for (int i = 0; i <= WideParamCount(); ++i) saved += WideParamStr(i);
  struct Case {
    QStringList Arguments;
    bool Expected;
  } cases[] = {
      {{"prog", "-Mode", "DEBUG"}, true},
      {{"prog", "-mode", "Debug"}, true},
      {{"prog", "-Mode", "RUNTIME"}, false},
      {{"prog", "-Mode", "other"}, false},
      {{"prog"}, false},
      // A trailing name without value must not stop the program.
      {{"prog", "-Mode"}, false},
  };
  for (const Case& c : cases) {
    SetProgramArguments(c.Arguments);
    EXPECT_EQ(DebugModeFromCommandLine(), c.Expected) << c.Arguments.join(' ').toStdString();
  }
  SetProgramArguments(saved);
}

// The text of each record of a log file, without the time stamps.
QStringList LogLines(const QString& fileName) {
  // A log that was not written reads as an empty list, which lets a test expect "no errors"
  // without the file being there.
  if (!QFile::exists(fileName)) return {};
  const QByteArray bytes = ReadFileBytes(fileName);
  // The first two bytes are not text and are skipped. The rest is UTF-16, two bytes a unit: a file
  // of 28 bytes holds (28 - 2) / 2 = 13 units.
  QStringList lines = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2)
                          .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  // The time stamp takes a fixed 13 characters. A record with a line break inside would be split
  // above and lose 13 characters from each part.
  for (QString& line : lines) line = line.mid(13);
  return lines;
}

// Kernel that logs to MainLog.log, ErrorLog.log and DebugLog.log in the given folder and counts
// halts instead of ending the test program. Passing false for AWithStatusList leaves FStatusList
// unset, which makes Prepare() fail.
class TTestKernel : public TAppCommonKernel {
 public:
  TTestKernel(const QString& AFolder, bool AWithStatusList = true) {
    auto options = std::make_shared<TINIOptions>();
    for (const char* name : {"MainLog", "ErrorLog", "DebugLog"}) {
      const QString log = QStringLiteral("Logs/") + QLatin1String(name) + QLatin1Char('/');
      options->SetValue(log + "File", true);
      options->SetValue(log + "FilePath", AFolder + QLatin1Char('/') + QLatin1String(name) + ".log");
    }
    FOptions = options;
    FGUIOptions = std::make_shared<TINIOptions>();
    if (AWithStatusList) FStatusList = std::make_unique<TAppSafeStatusList>();
  }
  // Takes away the settings made in the constructor, to test Prepare() without them.
  void DropOptions() { FOptions.reset(); }
  void HaltOnDaemonFailure() override {
    // Count first, then wake: a waiter woken before the change would still see 0 and go back to
    // sleep. The call comes from the daemon's thread, hence the atomic counter.
    ++Halts;
    Halts.notify_all();
  }
  std::atomic<int> Halts{0};

 protected:
  std::shared_ptr<TAppCommonKernel> CreateSameKind() const override {
    return std::make_shared<TTestKernel>(QString());
  }
};

// A daemon that works until it is told to stop, or returns at once when told to.
class TTestDaemon : public TAppDaemon {
 public:
  // The task name "Pump" differs from the class name on purpose of lookup: task lists find it as
  // "Pump", the class lists as "TTestDaemon".
  TTestDaemon(TAppCommonKernel* AKernel, bool AReturnEarly = false)
      : TAppDaemon(AKernel, QStringLiteral("Pump")), FReturnEarly(AReturnEarly) {}
  std::atomic<int> Rounds{0};

 protected:
  void Execute() override {
    // Returning while not terminated is what the kernel treats as a failed daemon.
    if (FReturnEarly) return;
    while (!Terminated()) {
      ++Rounds;
      // The wait has no time limit, so stopping the daemon takes both steps: Terminated() must
      // become true and the alert must be signaled.
      Alert().WaitFor(INFINITE);
    }
  }

 private:
  const bool FReturnEarly;
};

// A task that notes the notifications it gets.
class TListeningTask : public TAppTask, public IAppTaskNotify {
 public:
  TListeningTask(TAppCommonKernel* AKernel, const QString& AName, QStringList& AHeard)
      : TAppTask(AKernel, AName), FHeard(AHeard) {}
  void Notify(TANTCause ACause, int ASign, QVariant& AOut, TObject* AParam) override {
    // Gives name, cause, sign and whether a parameter came along, such as "B:6:7:1".
    FHeard += QStringLiteral("%1:%2:%3:%4").arg(Name()).arg(int(ACause)).arg(ASign).arg(AParam != nullptr);
    // Each listener overwrites the result, so the caller is left with the answer of the task
    // notified last.
    AOut = Name();
  }

 private:
  // Belongs to the test and is shared by its listeners, so the order of its entries is the order
  // of the calls.
  QStringList& FHeard;
};

class KernelTest : public ::testing::Test {
 protected:
  // Runs before the test body, so kernels made there already find debug mode on.
  void SetUp() override { SetDebugMode(true); }
  void TearDown() override {
    SetDebugMode(false);
    // A class left in this global list would start a "Pump" daemon in the kernels of later tests.
    // Tests that did not add it come through here too, so Remove() has to accept a missing name.
    AutoStartDaemonClasses().Remove(QStringLiteral("TTestDaemon"));
  }
  QStringList Log(const char* name) { return LogLines(Folder.FilePath(QLatin1String(name) + ".log")); }

  // Made anew for each test, so the logs start out empty.
  TempFolder Folder;
};

TEST_F(KernelTest, StartsTasksThenDaemonsAndStopsThemLastFirst) {
  // Only the class is registered here; Start() makes the daemon, which is why the list holds two
  // tasks after a single AddTask().
  AutoStartDaemonClasses().Add({QStringLiteral("TTestDaemon"), [](TAppCommonKernel* k) {
                                  return std::make_unique<TTestDaemon>(k);
                                }});
  auto kernel = std::make_shared<TTestKernel>(Folder.Path());
  EXPECT_EQ(AppKernel(), kernel.get());
  kernel->Prepare();
  ASSERT_TRUE(kernel->Prepared());
  kernel->AddTask(std::make_unique<TAppTask>(kernel.get(), QStringLiteral("Scanner")));
  kernel->Start();
  ASSERT_TRUE(kernel->Active());
  ASSERT_EQ(kernel->TaskList().Count(), 2);
  // The cast relies on the factory above, which builds a TTestDaemon.
  auto* daemon = static_cast<TTestDaemon*>(kernel->TaskList().ItemByName(QStringLiteral("Pump")));
  EXPECT_TRUE(daemon->Active());
  EXPECT_EQ(kernel->StatusList()->GetStatus(QStringLiteral("TaskList")).toString(), QStringLiteral("Scanner,Pump"));

  // Stop() also empties the task list, so the daemon pointer must not be used after this.
  kernel->Stop();
  EXPECT_FALSE(kernel->Active());
  EXPECT_FALSE(kernel->Prepared());
  EXPECT_EQ(kernel->TaskList().Count(), 0);
  EXPECT_EQ(kernel->StatusList()->GetStatus(QStringLiteral("TaskList")).toString(), QString());

  const QString program = ProgramFileName();
  EXPECT_EQ(Log("MainLog"), QStringList({"***** " + program + " is starting *****", "Starting Tasks", "Tasks started",
                                         "Starting Daemons", "Daemons started", "***** " + program + " started *****",
                                         "***** " + program + " is stopping *****", "Stopping tasks",
                                         "Tasks are stopped", "***** " + program + " stopped *****"}));
  const QStringList debug = Log("DebugLog");
  // Gives the position of the first record equal to the text, or -1 if there is none.
  const auto at = [&](const QString& text) { return debug.indexOf(text); };
  EXPECT_GE(at("Starting task name \"Scanner\""), 0);
  EXPECT_LT(at("Task \"Scanner\" is signaled to start"), at("Starting daemon class name \"TTestDaemon\""));
  EXPECT_LT(at("Daemon \"Pump\" is preparing to start"), at("Daemon \"Pump\" is signaled to start"));
  // Pump was added last and is stopped first.
  EXPECT_LT(at("Stopping Pump"), at("Stopping Scanner"));
  EXPECT_LT(at("Daemon \"Pump\" is signaled to stop"), at("Pump is stopped"));
  EXPECT_TRUE(Log("ErrorLog").isEmpty()) << Log("ErrorLog").join('\n').toStdString();
}

TEST_F(KernelTest, PrepareWritesItsFailuresToTheErrorLog) {
  {
    // The second call of each pair is the failing one: Prepare() gives errors[0] and Start() gives
    // errors[1]. Neither throws; the log is the only trace.
    auto kernel = std::make_shared<TTestKernel>(Folder.Path());
    kernel->Prepare();
    kernel->Prepare();
    kernel->Start();
    kernel->Start();
  }
  {
    // Uses the same folder, so its failure is added behind the two earlier records as errors[2].
    auto kernel = std::make_shared<TTestKernel>(Folder.Path(), false);
    kernel->Prepare();
    EXPECT_FALSE(kernel->Prepared());
  }
  const QStringList errors = Log("ErrorLog");
  ASSERT_EQ(errors.size(), 3);
  // Only the start is compared, since the address after it changes between builds and runs.
  EXPECT_TRUE(errors[0].startsWith(
      "Exception class ECheckError message \"Application Kernel object already prepared\" on address "));
  EXPECT_TRUE(errors[1].startsWith(
      "Exception class ECheckError message \"Application Kernel object already started\" on address "));
  EXPECT_TRUE(errors[2].startsWith("Exception class EAssertionFailed message \"FStatusList must be assigned in "
                                   "descedants of TAppCommonKernel ("));

  auto kernel = std::make_shared<TTestKernel>(Folder.Path());
  // Without settings Prepare() must still return normally and leave the kernel unprepared.
  kernel->DropOptions();
  kernel->Prepare();
  EXPECT_FALSE(kernel->Prepared());
}

TEST_F(KernelTest, DaemonThatEndsItsWorkEarlyIsReportedAndHaltsTheProgram) {
  auto kernel = std::make_shared<TTestKernel>(Folder.Path());
  kernel->Prepare();
  // This overload takes the class entry itself, so nothing is registered globally and the factory
  // can ask for the early return.
  auto* daemon = static_cast<TTestDaemon*>(kernel->CreateDynamicDaemon(
      {QStringLiteral("TTestDaemon"), [](TAppCommonKernel* k) { return std::make_unique<TTestDaemon>(k, true); }}));
  daemon->Start();
  // However long a loaded machine takes: the daemon's thread reports its end.
  kernel->Halts.wait(0);
  // The wait ends as soon as the counter is no longer 0; one early return must count as exactly
  // one halt.
  EXPECT_EQ(kernel->Halts, 1);
  daemon->Stop();
  const QStringList errors = Log("ErrorLog");
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(QRegularExpression(
                  "^Thread id \\d+ is attempted to exit the \"execute\" method before be stopped$")
                  .match(errors[0])
                  .hasMatch());
}

TEST_F(KernelTest, DynamicDaemonsAreFoundByClassName) {
  auto kernel = std::make_shared<TTestKernel>(Folder.Path());
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { kernel->CreateDynamicDaemon(QStringLiteral("TNoDaemon")); }),
            QStringLiteral("Daemon class name \"TNoDaemon\" is unknown"));
  DynamicDaemonClasses().Add({QStringLiteral("TTestDaemon"), [](TAppCommonKernel* k) {
                                return std::make_unique<TTestDaemon>(k);
                              }});
  // The class name is matched without regard to case: "ttestdaemon" finds "TTestDaemon".
  TAppDaemon* daemon = kernel->CreateDynamicDaemon(QStringLiteral("ttestdaemon"));
  // TearDown() clears only the auto start list, so this entry has to go here.
  DynamicDaemonClasses().Remove(QStringLiteral("TTestDaemon"));
  EXPECT_EQ(kernel->TaskList().FindItemByName(QStringLiteral("Pump")), daemon);
  // Creating a dynamic daemon puts it in the task list but does not start it.
  EXPECT_FALSE(daemon->Active());
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { kernel->AddTask(nullptr); }), QStringLiteral("Can't register NIL task"));
}

TEST_F(KernelTest, NotifyReachesListeningTasksLastFirstAndFreesTheParameter) {
  auto kernel = std::make_shared<TTestKernel>(Folder.Path());
  QStringList heard;
  kernel->AddTask(std::make_unique<TListeningTask>(kernel.get(), QStringLiteral("A"), heard));
  // Has no IAppTaskNotify, so the notification must pass it by without disturbing the others.
  kernel->AddTask(std::make_unique<TAppTask>(kernel.get(), QStringLiteral("Deaf")));
  kernel->AddTask(std::make_unique<TListeningTask>(kernel.get(), QStringLiteral("B"), heard));
  QVariant out;
  // The kernel takes over the parameter, yet it must live until the last listener has run: both
  // entries below end in 1.
  kernel->NotifyTasks(antPostStatus, 7, std::make_unique<TString>(QStringLiteral("p")), out);
  EXPECT_EQ(heard, QStringList({"B:6:7:1", "A:6:7:1"}));
  // B answers first and A overwrites it.
  EXPECT_EQ(out.toString(), QStringLiteral("A"));
}

TEST_F(KernelTest, TaskListFindsByKeyOrNameAndNamesWhatIsMissing) {
  auto kernel = std::make_shared<TTestKernel>(Folder.Path());
  TTaskList& list = kernel->TaskList();
  // Add() returns the key it made for the task. That key works until the first lookup by name
  // replaces it.
  const QString key = list.Add(std::make_unique<TAppTask>(kernel.get(), QStringLiteral("Copier")));
  TAppTask* task = list.ItemById(key);
  EXPECT_EQ(task->Name(), QStringLiteral("Copier"));
  // Found by name, the task is keyed by its name from then on.
  EXPECT_EQ(list.ItemByName(QStringLiteral("Copier")), task);
  EXPECT_EQ(list.FindItem(QStringLiteral("Copier")), task);
  EXPECT_EQ(list.FindItem(key), nullptr);

  EXPECT_EQ(RaisedMessage<EListError>([&] { list.ItemById(QStringLiteral("X")); }),
            QStringLiteral("TTaskList.ItemById: Task Id {X} not found"));
  EXPECT_EQ(RaisedMessage<EListError>([&] { list.ItemByName(QStringLiteral("Y")); }),
            QStringLiteral("TTaskList.ItemByName: Task name \"Y\" not found"));
  // With one item the only valid index is 0, so 1 is the first that fails.
  EXPECT_EQ(RaisedMessage<EListError>([&] { list.Items(1); }),
            QStringLiteral("Task list have only 1 items. Item index 1 can not be reached"));
  list.Remove(task);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(RaisedMessage<ECheckError>([] { TAppTask orphan(nullptr, QStringLiteral("x")); }),
            QStringLiteral("Kernel not assigned to task"));
}

TEST(AppSafeStatusList, KeepsTaskNamesAsCommaText) {
  TAppSafeStatusList list;
  TIEvent changed(true, false);
  list.Subscribe(QStringLiteral("TaskList"), &changed);
  list.AddTask(QStringLiteral("Scan"));
  list.AddTask(QStringLiteral("Copy files"));
  list.AddTask(QStringLiteral("Scan"));
  // A wait of 0 does not block: the subscriber must have been signaled by the time AddTask()
  // returned.
  EXPECT_EQ(changed.WaitFor(0), TWaitResult::wrSignaled);
  // Duplicates are kept, and a name with a space is put in quotes.
  EXPECT_EQ(list.GetStatus(QStringLiteral("TaskList")).toString(), QStringLiteral("Scan,\"Copy files\",Scan"));
  // Takes out only the first "Scan"; the one behind "Copy files" stays. Removing an absent name
  // changes nothing.
  list.RemoveTask(QStringLiteral("Scan"));
  list.RemoveTask(QStringLiteral("Absent"));
  EXPECT_EQ(list.GetStatus(QStringLiteral("TaskList")).toString(), QStringLiteral("\"Copy files\",Scan"));
  // The event is destroyed before the list, so the list must let go of it first.
  list.UnSubscribe(QStringLiteral("TaskList"), &changed);
}

TEST(AppLogsHank, SettingsChooseTheSinksOfEachLog) {
  SetDebugMode(true);
  // The mode counts at construction: trace and debug logs made here can hold sinks even though the
  // mode is switched off on the next line.
  TAppLogsHank hank;
  SetDebugMode(false);
  TINIOptions options;
  options.SetValue(QStringLiteral("Logs/MainLog/File"), true);
  // The sink is counted though its folder does not exist, so loading does not depend on opening
  // the file.
  options.SetValue(QStringLiteral("Logs/MainLog/FilePath"), QStringLiteral("/nonexistent/main.log"));
  options.SetValue(QStringLiteral("Logs/MainLog/Application"), QStringLiteral("T"));
  options.SetValue(QStringLiteral("Logs/ErrorLog/GUI"), true);
  options.SetValue(QStringLiteral("Logs/TraceLog/File"), false);
  // Counts the sinks inside a log. This needs a composite log, which the trace log of a set made
  // outside debug mode is not.
  const auto sinks = [&](TLogEventType type) { return Supports<ICompositeLog>(hank.Log(type))->GetLogList().Count(); };
  for (int round = 0; round < 2; ++round) {  // loading again replaces the sinks
    hank.LoadFrom(options, nullptr);
    // File and Application give two sinks, so the text "T" counts as true. The error log has only
    // GUI, the trace log is set to false and the debug log has no settings.
    EXPECT_EQ(sinks(letMain), 2);
    EXPECT_EQ(sinks(letError), 1);
    EXPECT_EQ(sinks(letTrace), 0);
    EXPECT_EQ(sinks(letDebug), 0);
  }
  hank.Clear();
  EXPECT_EQ(sinks(letMain), 0);
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { hank.Log(letUnknown); })
                  .startsWith(QStringLiteral("Unrecognized log event type (id: 0) (")));

  // Outside debug mode the trace and debug logs drop everything.
  TAppLogsHank quiet;
  EXPECT_EQ(Supports<ICompositeLog>(quiet.TraceLog()), nullptr);
  EXPECT_NE(Supports<TNullLog>(quiet.DebugLog()), nullptr);
}

}  // namespace
