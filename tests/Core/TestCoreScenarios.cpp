// The synchronisation core end to end: edition projects scan and apply two panels in RAM, seen
// through the fault-injecting file system, with backups, action logs and the history of earlier
// runs, as the program does; then the same on real folders on the disk.

#include "tests/Core/SyncTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>
#include <QRegularExpression>
#include <algorithm>
#include <climits>
#include <csignal>
#include <functional>
#include <tuple>
#include <utility>

#include "Core/UCustomProject.h"
#include "Core/UORVBasicHistory.h"
#include "Core/UORVBasicProjectWorks.h"
#include "Core/UProjectManager.h"
#include "common/LastError.h"
#include "common/TimeTools.h"
#include "common/WideTools.h"
#include "common/WinTools.h"
#include "tests/Core/CoreTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"

namespace {

// The history clock of the panels as a run name.
const QString kRun = QStringLiteral("240305140709");
const QString kChanged = QStringLiteral("Changed since the comparison; left as it is");

QString Lines(std::initializer_list<const char*> lines) {
  QStringList list;
  for (const char* line : lines) list << QString::fromUtf8(line);
  return list.join(QLatin1Char('\n'));
}

// The nodes whose action is not caLeaveIntact.
int32_t Work(const TCompareState* root) {
  return root ? root->GetChildActionTotal() - root->GetChildActionCount(caLeaveIntact) : 0;
}

}  // namespace

// An edition project over the test panels: primary folders L and R, incremental backups into BL
// and BR, runs tracked with deletions in Track. The date span is off; the scan and the history
// take the panels' Now as the time; retried copies do not wait.
class TScenario : public TTestPanels {
 public:
  TScenario() { SetUpProject(); }
  // Panels below base, a folder of fileSystem (see TTestPanels).
  TScenario(ICommonFileSystem& fileSystem, const QString& base, TFaultFileSystem* faults)
      : TTestPanels(fileSystem, base, faults) {
    SetUpProject();
  }

  IORVProjectSettings& Settings() { return Corva.GetSettings(); }
  TCompareState* Root() { return dynamic_cast<TCompareState*>(Corva.GetRootState()); }
  // Scans and gives the tree's dump; a scan that fails is a test failure.
  QString Scan() {
    Corva.ScanFolders(nullptr);
    EXPECT_TRUE(Corva.GetScanComplete());
    return DumpTree(Root());
  }
  TRunSummary Apply(bool toLeft) { return Corva.ApplyChanges(toLeft, &Callback); }
  // The node at a path of the tree (names as the scan saw them); a missing one fails the test.
  TCompareState* Node(const QString& path) {
    TCompareState* node = Root();
    for (const QString& name : path.split(QLatin1Char('/'))) {
      TCompareState* next = nullptr;
      for (int i = 0; node && i < node->GetChildCount() && !next; ++i) {
        TCompareState* child = node->GetChild(i);
        if ((child->GetLeftSeen().Present() ? child->GetLeftSeen() : child->GetRightSeen()).ShortName == name)
          next = child;
      }
      node = next;
    }
    EXPECT_TRUE(node) << "no node " << path.toStdString();
    return node;
  }
  // The logs in Track in the order of their runs ("Actions<stamp>.xml", then "-2"...), each as
  // its operations.
  std::vector<QStringList> Logs() {
    std::vector<QStringList> logs;
    QStringList names = Tree(QStringLiteral("Track"));
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return std::pair(a.size(), a) < std::pair(b.size(), b); });
    for (const QString& name : names) logs.push_back(LoggedOperations(Content(QStringLiteral("Track/") + name)));
    return logs;
  }

  TCorvaProject Corva;
  TRecordingSyncCallback Callback;

 private:
  void SetUpProject() {
    IORVProjectSettings& settings = Corva.GetSettings();
    for (const bool left : {true, false}) {
      IORVPanelOptions& panel = left ? settings.GetLeftPanel() : settings.GetRightPanel();
      panel.SetPrimaryFolder(FullName(left ? "L" : "R"));
      panel.SetBackupFolder(FullName(left ? "BL" : "BR"));
    }
    settings.GetProjectOptions().SetTrackingOptionsFolder(FullName("Track"));
    settings.GetFileFilterOptions().SetEnableFilterByDateSpan(false);
    Corva.SetClock([this] { return Now; });
    dynamic_cast<TORVBasicHistory&>(*Corva.GetHistory()).SetClock([this] { return Now; });
    dynamic_cast<TORVBasicProjectWorks&>(*Corva.GetProjectWorks()).SetRetryPause([](int) {});
    Callback.Base = FullName(QString());
  }
};

class CoreScenario : public ::testing::Test, public TScenario {};

// ---- S1: a fresh mirror ----

TEST_F(CoreScenario, AFreshMirrorCopiesEverythingOnceAndThenHasNothingToDo) {
  WriteFixture(*this, Lines({"L/empty = @10", "L/one = 1 @20", "L/a b.txt = blank @30", "L/x&y = amp @40",
                             "L/k=v = equals @50", "L/semi;colon = semi @60", "L/ä.txt = umlaut @70",
                             "L/😀.txt = emoji @80", "L/.hidden = dot @90", "L/d1/d2/d3/deep = deep @100",
                             "L/d1/d2/mid = mid @110", "L/d1/top = top @120", "L/d1/void/"}));
  MakeFile("L/d1/d2/big", Pattern(300000, 'b'), FixtureTime(130));
  Scan();
  const int items = 17;  // 13 files, 4 folders
  EXPECT_EQ(Root()->GetChildActionCount(caLeftToRight), items);
  EXPECT_EQ(Work(Root()), items);

  EXPECT_EQ(Apply(false), (TRunSummary{items, 0, 0, false}));
  EXPECT_EQ(DumpFolder(*this, "R"), DumpFolder(*this, "L"));
  ASSERT_EQ(Logs().size(), 1u);
  const QStringList logged = Logs().front();
  EXPECT_EQ(logged.filter(QRegularExpression("^FolderCreate ")).size(), 4);  // d1, d2, d3, void
  EXPECT_EQ(logged.filter(QRegularExpression("^FileCreate ")).size(), 13);
  EXPECT_TRUE(logged.contains(QStringLiteral("FileCreate /x&y")));
  EXPECT_TRUE(logged.contains(QStringLiteral("FileCreate /😀.txt")));
  // Creations back nothing up.
  EXPECT_EQ(Tree("BR"), QStringList());

  Scan();
  EXPECT_EQ(Work(Root()), 0);
  EXPECT_EQ(Apply(true), TRunSummary{});
  EXPECT_EQ(DumpFolder(*this, "R"), DumpFolder(*this, "L"));
}

// ---- S2 and S14: a two-way update, both directions in the same second ----

TEST_F(CoreScenario, ATwoWayUpdateCopiesEachEditOverItsOldVersionAndKeepsTheOldOnes) {
  WriteFixture(*this, Lines({"L/a = a0 @0", "R/a = a0 @0", "L/s/b = b0 @0", "R/s/b = b0 @0", "L/s/c = c0 @0",
                             "R/s/c = c0 @0", "L/s/t/d = d0 @0", "R/s/t/d = d0 @0", "L/e = e0 @0", "R/e = e0 @0"}));
  WriteFixture(*this, Lines({"L/a = a1 @3600", "L/s/t/d = d1 @3600", "R/s/b = b1 @7200", "R/e = e1 @7200"}));
  EXPECT_EQ(Scan(), Lines({". DD NotSet LeaveIntact", "a FF LeftIsNewer LeftToRight", "s DD NotSet LeaveIntact",
                           "s/b FF RightIsNewer RightToLeft", "s/t DD NotSet LeaveIntact",
                           "s/t/d FF LeftIsNewer LeftToRight", "e FF RightIsNewer RightToLeft"}));
  EXPECT_EQ(Apply(false), (TRunSummary{2, 0, 0, false}));
  EXPECT_EQ(Apply(true), (TRunSummary{2, 0, 0, false}));
  EXPECT_EQ(DumpFolder(*this, "R"), DumpFolder(*this, "L"));
  EXPECT_EQ(DumpFolder(*this, "L"), Lines({"a = a1 @3600", "e = e1 @7200", "s/", "s/b = b1 @7200", "s/c = c0 @0",
                                           "s/t/", "s/t/d = d1 @3600"}));
  // Two runs in one second: two run folders and two logs.
  EXPECT_EQ(DumpFolder(*this, "BR"), Lines({qPrintable(kRun + "/"), qPrintable(kRun + "/a = a0 @0"),
                                            qPrintable(kRun + "/s/"), qPrintable(kRun + "/s/t/"),
                                            qPrintable(kRun + "/s/t/d = d0 @0")}));
  EXPECT_EQ(DumpFolder(*this, "BL"), Lines({qPrintable(kRun + "-2/"), qPrintable(kRun + "-2/e = e0 @0"),
                                            qPrintable(kRun + "-2/s/"), qPrintable(kRun + "-2/s/b = b0 @0")}));
  EXPECT_EQ(Tree("Track"), (QStringList{"Actions" + kRun + ".xml", "Actions" + kRun + "-2.xml"}));
  const TActionLog right = ReadActionLog(Content("Track/Actions" + kRun + ".xml"));
  EXPECT_EQ(right.Actions, (std::vector<TLogAction>{
                               {"FileReplace", "Right", "", "a", "2024.01.01 01:00:00 GMT", "", "a"},
                               {"FileReplace", "Right", "s/t", "d", "2024.01.01 01:00:00 GMT", "s/t", "d"}}));
  EXPECT_EQ(LoggedOperations(Content("Track/Actions" + kRun + "-2.xml")),
            (QStringList{"FileReplace s/b", "FileReplace /e"}));
  // The logs tell the next scan that both sides agree.
  Scan();
  EXPECT_EQ(Work(Root()), 0);
}

// ---- S3: the time tolerance ----

TEST(CoreScenarios, TimesWithinTheToleranceAreEqualAndASyncedTreeStaysQuiet) {
  const struct {
    bool UseTimeSpan;
    QString Copied;
  } cases[] = {
      {true, Lines({"d3 = new @3", "d3600 = new @3600"})},
      {false, Lines({"d1 = new @1", "d2 = new @2", "d2.9 = new @2.9", "d3 = new @3", "d3600 = new @3600"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.UseTimeSpan ? "tolerance 2 s" : "no tolerance");
    TScenario s;
    s.Settings().GetAdvancedSettings().SetUseTimeSpan(c.UseTimeSpan);
    for (const char* seconds : {"0", "0.5", "1", "2", "2.9", "3", "3600"})
      WriteFixture(s, QStringLiteral("L/d%1 = new @%1\nR/d%1 = old @0").arg(QString::fromLatin1(seconds)));
    s.Scan();
    s.Apply(false);
    QStringList copied = DumpFolder(s, "R").split(QLatin1Char('\n')).filter(QStringLiteral("= new"));
    EXPECT_EQ(copied.join(QLatin1Char('\n')), c.Copied);
    s.Scan();
    EXPECT_EQ(Work(s.Root()), 0);
  }
}

// ---- S4: contents ----

TEST_F(CoreScenario, ComparingContentsAsksAboutEqualTimesWithOtherBytes) {
  Settings().GetAdvancedSettings().SetCompareByFileContent(true);
  WriteFixture(*this, Lines({"L/differ = abcd @0", "R/differ = abce @0", "L/same = text @3600", "R/same = text @0",
                             "L/equal = text @0", "R/equal = text @0"}));
  EXPECT_EQ(Scan(), Lines({". DD NotSet LeaveIntact", "differ FF BothModified AskMe", "same FF LeftIsNewer LeftToRight"}));
  EXPECT_EQ(Apply(true), (TRunSummary{0, 0, 1, false}));
  EXPECT_EQ(Apply(false), (TRunSummary{1, 0, 1, false}));
  EXPECT_EQ(DumpFolder(*this, "R"), Lines({"differ = abce @0", "equal = text @0", "same = text @3600"}));
  EXPECT_EQ(DumpFolder(*this, "L"), Lines({"differ = abcd @0", "equal = text @0", "same = text @3600"}));
}

// ---- S5: filters ----

TEST_F(CoreScenario, FiltersKeepOldBigMaskedAndExcludedItemsOutOfTheRun) {
  // The default date span (7 days) counts back from the scan's day.
  Now = FixtureTime(30 * 86400);
  IORVProjectSettings& settings = Settings();
  settings.GetFileFilterOptions().SetEnableFilterByDateSpan(true);
  settings.GetFileFilterOptions().SetEnableFilterByFileSize(true);
  settings.GetFileFilterOptions().SetFilterMaxFileSizeKB(1);
  settings.GetFileFilterOptions().SetEnableIncludeFileMask(true);
  settings.GetFileFilterOptions().SetIncludeFileMask("*.*");
  settings.GetFileFilterOptions().SetEnableExcludeByFileMask(true);
  settings.GetFileFilterOptions().SetExcludeFileMask("*.tmp");
  settings.GetAdvancedSettings().GetRelativePathsToExclude().SetCommaText("Old=True,X=False");
  const int recent = 29 * 86400;
  WriteFixture(*this, QStringLiteral("R/common/\n"
                                     "L/common/stale = s @0\n"
                                     "L/fresh/ @%1\n"
                                     "L/fresh/stale = s @0\n"
                                     "L/README = r @%1\n"
                                     "L/scratch.tmp = t @%1\n"
                                     "L/Old/o = o @%1\n"
                                     "L/Older/o = o @%1\n"
                                     "L/X/x = x @%1\n")
                          .arg(recent));
  MakeFile("L/common/big", Pattern(2048, 'g'), FixtureTime(recent));
  Scan();
  Apply(false);
  EXPECT_EQ(DumpFolder(*this, "R"), QStringLiteral("common/\nfresh/\nfresh/stale = s @0\nREADME = r @%1\nX/\nX/x = x @%1")
                                        .arg(recent));
}

// ---- S6: deletions, with and without deletion tracking ----

TEST(CoreScenarios, DeletionsAreBackedUpAndLoggedAsTheProjectAsks) {
  for (const bool trackDeletions : {true, false}) {
    SCOPED_TRACE(trackDeletions ? "deletions tracked" : "deletions not tracked");
    TScenario s;
    s.Settings().GetProjectOptions().SetTrackFileDeletions(trackDeletions);
    s.Settings().GetFileFilterOptions().SetEnableFilterByFileSize(true);
    s.Settings().GetFileFilterOptions().SetFilterMaxFileSizeKB(1);
    WriteFixture(s, Lines({"R/gone/x = x @0", "R/gone/sub/y = y @0", "R/f = f @0", "L/keep/", "R/keep/small = s @0"}));
    s.MakeFile("R/keep/big", Pattern(2048, 'k'), FixtureTime(0));
    s.Scan();
    // What the user does in the window: every one-sided item on the right is to go.
    for (const char* path : {"gone", "f", "keep"}) s.Node(path)->SetAction(caDeleteRight);
    EXPECT_EQ(s.Apply(false), (TRunSummary{6, 1, 0, false}));
    EXPECT_EQ(DumpFolder(s, "R"), Lines({"keep/", "keep/big = #2048:0e0df48b @0"}));
    EXPECT_EQ(s.Node("keep")->GetLastError(), "Folder not empty: 1 items kept");
    EXPECT_EQ(DumpFolder(s, "BR/" + kRun),
              Lines({"f = f @0", "gone/", "gone/sub/", "gone/sub/y = y @0", "gone/x = x @0", "keep/", "keep/small = s @0"}));
    // The walk takes the pairs of left items first.
    const QStringList deletions{"FileDelete keep/small", "FileDelete gone/x", "FileDelete gone/sub/y",
                                "FolderDelete gone/sub", "FolderDelete /gone", "FileDelete /f"};
    EXPECT_EQ(s.Logs(), std::vector<QStringList>{trackDeletions ? deletions : QStringList()});
  }
}

// ---- S7: no backups on the target ----

TEST(CoreScenarios, WithoutBackupsOnTheTargetNothingIsCopiedAsideOrLoggedAndAFailureKeepsTheFile) {
  for (const bool failWrites : {false, true}) {
    SCOPED_TRACE(failWrites ? "writes fail" : "writes succeed");
    TScenario s;
    s.Settings().GetRightPanel().SetEnableBackup(false);
    WriteFixture(s, Lines({"L/f = new @100", "R/f = old @0", "R/g = g @0"}));
    s.Scan();
    s.Node("g")->SetAction(caDeleteRight);
    if (failWrites) s.AddFault(TFaultKind::Write, "R/f", 1, INT_MAX, ENOSPC);
    EXPECT_EQ(s.Apply(false), (TRunSummary{failWrites ? 1 : 2, failWrites ? 1 : 0, 0, false}));
    FaultFileSystem().Reset();
    EXPECT_EQ(DumpFolder(s, "R"), failWrites ? "f = old @0" : "f = new @100");
    EXPECT_EQ(s.Node("f")->GetLastError(), failWrites ? GetOSErrorText(ENOSPC) : QString());
    EXPECT_EQ(s.Tree("BR"), QStringList());
    EXPECT_EQ(s.Logs(), std::vector<QStringList>{QStringList()});
  }
}

// ---- S8: one shared "NoHistory" run folder ----

TEST_F(CoreScenario, NoHistoryKeepsTheVersionEachRunReplacedAndAFailedRunRestoresNothingOlder) {
  Settings().GetRightPanel().SetEnableIncrementalBackup(false);
  WriteFixture(*this, Lines({"L/f = v1 @100", "R/f = v0 @0", "L/d/x = x1 @100", "R/d/x = x0 @0", "R/d/y = y0 @0"}));
  Scan();
  Apply(false);
  EXPECT_EQ(DumpFolder(*this, "BR/NoHistory"), Lines({"d/", "d/x = x0 @0", "f = v0 @0"}));

  // Run 2 replaces f again and deletes the folder d, whose backup takes its latest content.
  WriteFixture(*this, "L/f = v2 @200");
  RemoveItem(*this, "L/d");
  Scan();
  Node("d")->SetAction(caDeleteRight);
  EXPECT_EQ(Apply(false), (TRunSummary{4, 0, 0, false}));
  EXPECT_EQ(DumpFolder(*this, "BR/NoHistory"), Lines({"d/", "d/x = x1 @100", "d/y = y0 @0", "f = v1 @100"}));

  // Run 3 fails to write f: it keeps v2, and no older copy comes back.
  WriteFixture(*this, "L/f = v3 @300");
  Scan();
  AddFault(TFaultKind::Write, "R/f", 1, INT_MAX, ENOSPC);
  EXPECT_EQ(Apply(false), (TRunSummary{0, 1, 0, false}));
  FaultFileSystem().Reset();
  EXPECT_EQ(DumpFolder(*this, "R"), "f = v2 @200");
  EXPECT_EQ(Logs().back(), QStringList());
}

// ---- S9: the history steers the next comparison ----

namespace {

// Writes an action log of other roots into Track, as another project sharing the folder would.
void WriteForeignLog(TScenario& s, const QString& entry) {
  const QString text = QStringList{QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"),
                                   QStringLiteral("<actions GMTDateTime=\"2024.03.01 10:00:00.000 GMT\" ComputerID=\"PC\" "
                                                  "LeftRoot=\"ram://Local/elsewhere/L\" RightRoot=\"ram://Local/elsewhere/R\">"),
                                   entry, QStringLiteral("</actions>")}
                           .join(QStringLiteral("\r\n"));
  s.MakeFile(QStringLiteral("Track/Actions240301100000.xml"),
             QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2), FixtureTime(0));
}

}  // namespace

TEST_F(CoreScenario, TheHistoryOfTheLastRunTurnsDeletionsAndEditsIntoTheRightProposals) {
  WriteFixture(*this, Lines({"L/X = x @0", "L/Y = y @0", "L/Z = z @0"}));
  Scan();
  EXPECT_EQ(Apply(false), (TRunSummary{3, 0, 0, false}));

  // Since that run: X deleted and Y edited on the right, Z edited on both sides, W new on the
  // left, and a sub-folder of the right that cannot be listed.
  RemoveItem(*this, "R/X");
  WriteFixture(*this, Lines({"R/Y = y2 @7200", "L/Z = z2 @3600", "R/Z = z3 @7200", "L/W = w @0", "L/sub/n = n @0",
                             "R/sub/"}));
  // Another project's log says W was copied to its right: no reason to delete W here.
  WriteForeignLog(*this, "<action name=\"FileCreate\" applyTo=\"Right\" itemFolder=\"\" itemName=\"W\" "
                         "itemDateTimeGMT=\"2024.01.01 00:00:00 GMT\" historyFolder=\"\" historyName=\"W\" />");
  AddFault(TFaultKind::List, "R/sub", 1, INT_MAX, EACCES);
  const QString tree = Scan();
  const QString listingError = Node("sub")->GetLastError();
  EXPECT_FALSE(listingError.isEmpty());
  EXPECT_EQ(tree, Lines({". DD NotSet LeaveIntact", "X F- RightIsNewer DeleteLeft", "Y FF RightIsNewer RightToLeft",
                         "Z FF BothModified AskMe", "W F- LeftIsNewer LeftToRight",
                         qPrintable("sub DD NotSet LeaveIntact | " + listingError)}));
  FaultFileSystem().Reset();

  EXPECT_EQ(Apply(true), (TRunSummary{2, 0, 1, false}));
  EXPECT_EQ(Apply(false), (TRunSummary{1, 0, 1, false}));
  EXPECT_EQ(DumpFolder(*this, "L"), Lines({"sub/", "sub/n = n @0", "W = w @0", "Y = y2 @7200", "Z = z2 @3600"}));
  EXPECT_EQ(DumpFolder(*this, "R"), Lines({"sub/", "W = w @0", "Y = y2 @7200", "Z = z3 @7200"}));
  EXPECT_EQ(DumpFolder(*this, "BL"), Lines({qPrintable(kRun + "-2/"), qPrintable(kRun + "-2/X = x @0"),
                                            qPrintable(kRun + "-2/Y = y @0")}));

  // Pointed at an empty folder, the right side draws no deletions from the history.
  Folder("R2");
  Settings().GetRightPanel().SetPrimaryFolder(FullName("R2"));
  Scan();
  EXPECT_EQ(Root()->GetChildActionCount(caDeleteLeft), 0);
  EXPECT_EQ(Work(Root()), Root()->GetChildActionCount(caLeftToRight));
}

TEST_F(CoreScenario, ARightSideSwappedForAnOlderCopyOfItselfAsksAndCostsTheLeftNothing) {
  Settings().GetLeftPanel().SetEnableBackup(false);
  const QString older = Lines({"R/a = a0 @0", "R/b = b0 @0", "R/s/c = c0 @0"});
  WriteFixture(*this, Lines({"L/a = a0 @0", "L/b = b0 @0", "L/s/c = c0 @0"}));
  Scan();
  EXPECT_EQ(Apply(false), (TRunSummary{4, 0, 0, false}));
  // An edit and a new file on the left, carried to the right by a second run.
  WriteFixture(*this, Lines({"L/a = a1 @100", "L/s/d = d1 @100"}));
  Scan();
  EXPECT_EQ(Apply(false), (TRunSummary{2, 0, 0, false}));
  const QString left = DumpFolder(*this, "L");

  // The right folder is replaced by a copy of it from before the second run.
  RemoveItem(*this, "R");
  WriteFixture(*this, older);
  EXPECT_EQ(Scan(), Lines({". DD NotSet LeaveIntact", "a FF LeftIsNewer AskMe", "s DD NotSet LeaveIntact",
                           "s/d F- RightIsNewer AskMe"}));
  EXPECT_EQ(Corva.GetScanWarnings(),
            QStringList{"Right Panel: 1 items in " + FullName("R") +
                        " are older than the action logs record them, as in an older copy of the folder; in this "
                        "comparison the history deletes nothing and copies nothing from this side, those items ask"});
  // Both directions, as an unattended run does them: the asked items wait for the user.
  EXPECT_EQ(Apply(false), (TRunSummary{0, 0, 2, false}));
  EXPECT_EQ(Apply(true), (TRunSummary{0, 0, 2, false}));
  EXPECT_EQ(DumpFolder(*this, "L"), left);
}

TEST_F(CoreScenario, ARootHoldingOnlyAPlaceholderDrawsNoMassDeletionFromTheHistory) {
  QStringList fixture;
  for (int i = 0; i < 8; ++i) fixture << QStringLiteral("L/f%1 = f @0").arg(i);
  fixture << QStringLiteral("L/s/g = g @0");
  WriteFixture(*this, fixture.join(QLatin1Char('\n')));
  Scan();
  EXPECT_EQ(Apply(false), (TRunSummary{10, 0, 0, false}));

  // The right folder is a mount point again, its drive gone: it holds one file of its own.
  RemoveItem(*this, "R");
  WriteFixture(*this, "R/placeholder = @0");
  Scan();
  EXPECT_EQ(Root()->GetChildActionCount(caDeleteLeft), 0);
  EXPECT_EQ(Root()->GetChildActionCount(caAskMe), 10);
  EXPECT_EQ(Corva.GetScanWarnings(),
            QStringList{"Left Panel: the history would delete 9 of the 9 files its logs record in " + FullName("L") +
                        ", as when the other folder is not mounted; those deletions ask"});
  // An unattended run deletes nothing and counts what waits for the user.
  EXPECT_EQ(Apply(false), (TRunSummary{0, 0, 10, false}));
  EXPECT_EQ(Apply(true), (TRunSummary{1, 0, 10, false}));
  EXPECT_EQ(DumpFolder(*this, "L"), Lines({"f0 = f @0", "f1 = f @0", "f2 = f @0", "f3 = f @0", "f4 = f @0", "f5 = f @0",
                                           "f6 = f @0", "f7 = f @0", "placeholder = @0", "s/", "s/g = g @0"}));

  // A few deletions from the history are carried out as they are.
  RemoveItem(*this, "R");
  WriteFixture(*this, Lines({"R/f0 = f @0", "R/f1 = f @0", "R/f2 = f @0", "R/f3 = f @0", "R/f4 = f @0", "R/s/g = g @0",
                             "R/placeholder = @0"}));
  Scan();
  EXPECT_EQ(Root()->GetChildActionCount(caDeleteLeft), 3);
  EXPECT_TRUE(Corva.GetScanWarnings().isEmpty()) << Corva.GetScanWarnings().join('\n').toStdString();
}

// Edits made just after a run, within the 2 s tolerance of the times the run copied: the side
// edited alone is copied over the other, whether or not the size changed; edits on both sides, or
// an untouched side whose time is not the second the log holds, ask.
TEST_F(CoreScenario, AnEditWithinTheToleranceOfTheLastRunIsCopiedFromItsSideAndEditsOnBothSidesAsk) {
  WriteFixture(*this, Lines({"L/both = b @0.2", "L/coarse = c @0.2", "L/left = l @0.2", "L/right = r @0.2",
                             "L/samesize = s @0.2"}));
  Now = FixtureTime(0.5);
  Scan();
  EXPECT_EQ(Apply(false), (TRunSummary{5, 0, 0, false}));

  // "coarse": the right file system kept the copy's time in steps of 2 s, rounded down.
  WriteFixture(*this, Lines({"L/both = b-left @0.9", "R/both = b-right @1.1", "L/coarse = c-left @0.9",
                             "R/coarse = c @-0.8", "L/left = l-left @0.9", "R/right = r-right @1.5",
                             "L/samesize = S @0.7"}));
  Now = FixtureTime(2);
  EXPECT_EQ(Scan(), Lines({". DD NotSet LeaveIntact", "both FF BothModified AskMe", "coarse FF BothModified AskMe",
                           "left FF LeftIsNewer LeftToRight", "right FF RightIsNewer RightToLeft",
                           "samesize FF LeftIsNewer LeftToRight"}));
  EXPECT_EQ(Apply(false), (TRunSummary{2, 0, 2, false}));
  EXPECT_EQ(Apply(true), (TRunSummary{1, 0, 2, false}));
  EXPECT_EQ(DumpFolder(*this, "R"), Lines({"both = b-right @1.1", "coarse = c @-0.8", "left = l-left @0.9",
                                           "right = r-right @1.5", "samesize = S @0.7"}));
  EXPECT_EQ(DumpFolder(*this, "L"), Lines({"both = b-left @0.9", "coarse = c-left @0.9", "left = l-left @0.9",
                                           "right = r-right @1.5", "samesize = S @0.7"}));
}

// ---- S10: the fault matrix ----

TEST(CoreScenarios, FaultsLeaveEveryItemOldOrNewBackedUpAndLoggedExactlyWhenItChanged) {
  // What the right side may look like during an operation, in order of progress, with the log
  // lines and the backups of that state when backups are on.
  struct TState {
    QString Right;
    QStringList Lines;
    QString Backup;
  };
  const struct {
    const char* Name;
    QString Fixture;
    const char* DeleteNode;  // the node the user sets to delete on the right, if any
    std::vector<TState> States;
    const char* MadeFolder = nullptr;  // a folder made on the right, complete once it has the left's time
  } operations[] = {
      {"create a file", "L/f = new @100", nullptr, {{"", {}, ""}, {"f = new @100", {"FileCreate /f"}, ""}}},
      {"replace a file",
       Lines({"L/f = new @100", "R/f = old @0"}),
       nullptr,
       {{"f = old @0", {}, ""}, {"f = new @100", {"FileReplace /f"}, "f = old @0"}}},
      {"delete a file", "R/f = old @0", "f", {{"f = old @0", {}, ""}, {"", {"FileDelete /f"}, "f = old @0"}}},
      {"delete a folder",
       "R/d/g = old @0",
       "d",
       {{Lines({"d/", "d/g = old @0"}), {}, ""},
        {"d/", {"FileDelete d/g"}, Lines({"d/", "d/g = old @0"})},
        {"", {"FileDelete d/g", "FolderDelete /d"}, Lines({"d/", "d/g = old @0"})}}},
      {"create a folder", "L/d/ @50", nullptr, {{"", {}, ""}, {"d/", {"FolderCreate /d"}, ""}}, "d"},
  };
  const struct {
    const char* Name;
    TFaultKind Kind;
    const char* Path;
    int Error;
  } faults[] = {
      {"source cannot be opened", TFaultKind::Open, "L", EACCES},
      {"source cannot be read", TFaultKind::Read, "L", EIO},
      {"target write fails", TFaultKind::Write, "R", EIO},
      {"disk full", TFaultKind::Write, "R", ENOSPC},
      {"commit fails", TFaultKind::Commit, "R", EIO},
      {"time cannot be set", TFaultKind::SetTime, "R", EPERM},
      {"backup copy fails", TFaultKind::Write, "BR", ENOSPC},
      {"delete fails", TFaultKind::Delete, "R", EACCES},
      {"folder cannot be made", TFaultKind::MakeFolder, "R", EACCES},
      {"folder cannot be listed", TFaultKind::List, "R", EACCES},
  };
  for (const auto& op : operations) {
    for (const auto& fault : faults) {
      for (const bool backups : {true, false}) {
        SCOPED_TRACE(QStringLiteral("%1, %2, backups %3")
                         .arg(QString::fromLatin1(op.Name), QString::fromLatin1(fault.Name),
                              QString::fromLatin1(backups ? "on" : "off"))
                         .toStdString());
        TScenario s;
        s.Settings().GetRightPanel().SetEnableBackup(backups);
        WriteFixture(s, op.Fixture);
        s.Scan();
        if (op.DeleteNode) s.Node(QString::fromLatin1(op.DeleteNode))->SetAction(caDeleteRight);
        s.AddFault(fault.Kind, QString::fromLatin1(fault.Path), 1, INT_MAX, fault.Error);
        const TRunSummary summary = s.Apply(false);
        FaultFileSystem().Reset();

        // I1 and I6: each item old or new, nothing else (no temporary left).
        const QString right = DumpFolder(s, "R");
        const auto state = std::find_if(op.States.begin(), op.States.end(),
                                        [&](const TState& st) { return st.Right == right; });
        ASSERT_NE(state, op.States.end()) << right.toStdString();
        const auto timeOf = [&](const QString& path) { return Supports<ICommonFSElement>(s.Item(path))->GetUpdateDateTimeGMT(); };
        const bool complete = state + 1 == op.States.end() &&
                              (!op.MadeFolder || timeOf(QStringLiteral("R/") + op.MadeFolder) ==
                                                     timeOf(QStringLiteral("L/") + op.MadeFolder));
        // I2 and I3: backups and lines of exactly what changed.
        EXPECT_EQ(s.Logs(), std::vector<QStringList>{backups ? state->Lines : QStringList()});
        // A backup made before a change that then failed stays; it never holds anything else.
        const QString runFolder = "BR/" + kRun;
        const QString backup = s.Item(runFolder) ? DumpFolder(s, runFolder) : QString();
        if (!backups) {
          EXPECT_EQ(backup, QString());
        } else if (state != op.States.begin()) {
          EXPECT_EQ(backup, state->Backup);
        } else {
          for (const QString& line : backup.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            EXPECT_TRUE(op.States.back().Backup.split(QLatin1Char('\n')).contains(line)) << line.toStdString();
        }
        // I4 and I5: an error exactly on the nodes not carried out, and the run counts them.
        int errors = 0;
        std::function<void(const TCompareState*)> check = [&](const TCompareState* node) {
          EXPECT_EQ(node->GetLastError().isEmpty(), node->GetAction() == caLeaveIntact) << node->GetLastError().toStdString();
          errors += node->GetLastError().isEmpty() ? 0 : 1;
          for (int i = 0; i < node->GetChildCount(); ++i) check(node->GetChild(i));
        };
        check(s.Root());
        EXPECT_EQ(summary.Failed, errors);
        EXPECT_EQ(summary.Succeeded(), complete);
      }
    }
  }
}

// ---- S11: a cancel part-way ----

TEST_F(CoreScenario, ACancelPartWayKeepsWhatWasCopiedWithItsBackupsAndLog) {
  QStringList fixture;
  for (int i = 0; i < 50; ++i)
    fixture << QStringLiteral("L/f%1 = new @100").arg(i, 2, 10, QLatin1Char('0'))
            << QStringLiteral("R/f%1 = old @0").arg(i, 2, 10, QLatin1Char('0'));
  WriteFixture(*this, fixture.join(QLatin1Char('\n')));
  Scan();
  // Progress calls: the root, then f00... f19 is cancelled.
  Callback.CancelAtProgress = 21;
  EXPECT_EQ(Apply(false), (TRunSummary{19, 0, 0, true}));
  EXPECT_EQ(Callback.Events.last(2), (QStringList{"Failed", "End"}));
  const QStringList right = DumpFolder(*this, "R").split(QLatin1Char('\n'));
  EXPECT_EQ(right.filter(QStringLiteral("= new")).size(), 19);
  EXPECT_TRUE(right.contains(QStringLiteral("f18 = new @100")));
  EXPECT_TRUE(right.contains(QStringLiteral("f19 = old @0")));
  QStringList replaced;
  for (int i = 0; i < 19; ++i) replaced << QStringLiteral("FileReplace /f%1").arg(i, 2, 10, QLatin1Char('0'));
  EXPECT_EQ(Logs(), std::vector<QStringList>{replaced});
  EXPECT_EQ(Tree("BR/" + kRun).size(), 19);
  // The nodes not reached keep their actions for the next run.
  EXPECT_EQ(Root()->GetChildActionCount(caLeftToRight), 31);
}

// ---- S12: names and kinds ----

TEST(CoreScenarios, AFileAndAFolderOfOneNameAskWithNothingBelowProposedAndAForcedReplacementNeedsBackups) {
  for (const bool backups : {false, true}) {
    for (const bool folderWins : {false, true}) {
      SCOPED_TRACE(std::string(backups ? "backups on, " : "backups off, ") + (folderWins ? "folder wins" : "file wins"));
      TScenario s;
      s.Settings().GetLeftPanel().SetEnableBackup(backups);
      s.Settings().GetRightPanel().SetEnableBackup(backups);
      WriteFixture(s, Lines({"L/k = file @0", "R/k/x = x @0", "R/k/s/y = y @0"}));
      const QString tree = Lines({". DD NotSet LeaveIntact", "k FD BothModified AskMe", "k/x -F RightIsNewer LeaveIntact",
                                  "k/s -D RightIsNewer LeaveIntact", "k/s/y -F RightIsNewer LeaveIntact"});
      EXPECT_EQ(s.Scan(), tree);
      // Until the user picks a kind, runs both ways change nothing and fail nothing.
      EXPECT_EQ(s.Apply(false), (TRunSummary{0, 0, 1, false}));
      EXPECT_EQ(s.Apply(true), (TRunSummary{0, 0, 1, false}));
      EXPECT_EQ(DumpFolder(s, "L"), "k = file @0");
      EXPECT_EQ(s.Scan(), tree);

      s.Node("k")->SetAction(folderWins ? caRightToLeft : caLeftToRight);
      const TRunSummary forced = s.Apply(folderWins);
      const QString folder = Lines({"k/", "k/s/", "k/s/y = y @0", "k/x = x @0"});
      if (!backups) {
        EXPECT_EQ(forced.Done, 0);
        EXPECT_EQ(DumpFolder(s, "L"), "k = file @0");
        EXPECT_EQ(DumpFolder(s, "R"), folder);
        EXPECT_EQ(s.Node("k")->GetLastError(),
                  folderWins ? "A file of this name is in the way; it is replaced by a folder only when backups are "
                               "on for its side"
                             : "A folder of this name holding 2 items is in the way; it is replaced by a file only "
                               "when backups are on for its side");
      } else if (folderWins) {
        // The folder comes with everything in it in one run; the file went to the backups.
        EXPECT_EQ(forced, (TRunSummary{4, 0, 0, false}));
        EXPECT_EQ(DumpFolder(s, "L"), folder);
        EXPECT_EQ(DumpFolder(s, "BL/" + kRun + "-3"), "k = file @0");
      } else {
        EXPECT_EQ(forced.Done, 1);
        EXPECT_EQ(DumpFolder(s, "R"), "k = file @0");
        EXPECT_EQ(DumpFolder(s, "BR/" + kRun + "-3"), folder);
      }
    }
  }
}

// ---- S13: roots ----

TEST_F(CoreScenario, RootsInsideEachOtherAreRefused) {
  Folder("L/inner");
  Settings().GetRightPanel().SetPrimaryFolder(FullName("L/inner"));
  EXPECT_FALSE(RaisedMessage<EUserMessage>([&] { Corva.ScanFolders(nullptr); }).isEmpty());
  EXPECT_EQ(Root(), nullptr);
}

TEST_F(CoreScenario, ABackupFolderInsideARootIsNeverComparedOrCopied) {
  Settings().GetLeftPanel().SetBackupFolder(FullName("L/.backup"));
  WriteFixture(*this, Lines({"L/f = old @0", "R/f = new @100"}));
  Scan();
  EXPECT_EQ(Apply(true), (TRunSummary{1, 0, 0, false}));
  EXPECT_EQ(DumpFolder(*this, "L/.backup"), Lines({qPrintable(kRun + "/"), qPrintable(kRun + "/f = old @0")}));
  EXPECT_EQ(Scan(), ". DD NotSet LeaveIntact");
  EXPECT_EQ(Apply(false), TRunSummary{});
  EXPECT_EQ(DumpFolder(*this, "R"), "f = new @100");
}

TEST_F(CoreScenario, OnlyARootNeverSynchronisedIsMadeAndOneTheLogsKnowIsMissingEndsTheScan) {
  WriteFixture(*this, Lines({"L/a = a @0", "L/s/b = b @0"}));
  RemoveItem(*this, "R");
  EXPECT_EQ(Scan(), Lines({". DD NotSet LeaveIntact", "a F- LeftIsNewer LeftToRight", "s D- LeftIsNewer LeftToRight",
                           "s/b F- LeftIsNewer LeftToRight"}));
  EXPECT_EQ(Corva.GetScanWarnings().filter(FullName("R")).size(), 1);
  EXPECT_EQ(Apply(false), (TRunSummary{3, 0, 0, false}));

  // Now the logs name both roots; they count beyond the date span too (the logs are "newer" than
  // the panels' clock, so no log is within it).
  Settings().GetFileFilterOptions().SetEnableFilterByDateSpan(true);
  for (const bool left : {false, true}) {
    const QString root = left ? "L" : "R", backups = left ? "BL" : "BR";
    SCOPED_TRACE(root.toStdString());
    // The drive that holds the side is not mounted: its root and backup folder are gone.
    RemoveItem(*this, root);
    RemoveItem(*this, backups);
    try {
      Corva.ScanFolders(nullptr);
      ADD_FAILURE() << "the scan went on without its root";
    } catch (const EUserMessage& e) {
      EXPECT_EQ(e.Message(), (left ? "Left Panel: folder " : "Right Panel: folder ") + FullName(root) +
                                 " is missing, yet earlier runs synchronised it; it may be on a drive that is not "
                                 "mounted. Nothing was created");
    }
    EXPECT_FALSE(Corva.GetScanComplete());
    EXPECT_EQ(Item(root), nullptr);
    EXPECT_EQ(Item(backups), nullptr);
    Folder(root);
    Folder(backups);
  }
}

// ---- S15: the projects folder ----

TEST(CoreScenarios, AProjectLoadedFromTheProjectsFolderScansAndAppliesAndSavesItsChanges) {
  TUserAppDataFolder appData;
  TTestPanels panels;
  WriteFixture(panels, Lines({"L/a = a @0", "L/s/b = b @0"}));
  const QUuid guid = NewGUID();
  const QString project = QStringLiteral(
                              "[LeftPanel]\r\nPrimaryFolder=%1\r\nBackupFolder=%3\r\n\r\n"
                              "[RightPanel]\r\nPrimaryFolder=%2\r\nBackupFolder=%4\r\n\r\n"
                              "[ProjectOptions]\r\nProjectName=Mirror\r\nTrackingOptionsFolder=%5\r\n\r\n"
                              "[FileFilterOptions]\r\nEnableFilterByDateSpan=False\r\n")
                              .arg(panels.FullName("L"), panels.FullName("R"), panels.FullName("BL"),
                                   panels.FullName("BR"), panels.FullName("Track"));
  appData.WriteProjectFile(GUIDToText(guid) + ".ini", project.toUtf8());
  appData.WriteProjectFile(GUIDToText(NewGUID()) + ".ini", "[ProjectOptions]\r\nProjectName=Second\r\n");
  appData.WriteProjectFile(GUIDToText(NewGUID()) + ".ini", "[ProjectOptions]\r\nProjectName=Third\r\n");
  // Skipped, each with a warning: a name that is no GUID, a bad value, the same GUID again.
  appData.WriteProjectFile("notes.ini", "[ProjectOptions]\r\nProjectName=Junk\r\n");
  appData.WriteProjectFile(GUIDToText(NewGUID()) + ".ini", "[FileFilterOptions]\r\nIncludeOnlyLastDaysNumber=many\r\n");
  appData.WriteProjectFile(GUIDToText(guid).toLower() + ".ini", "[ProjectOptions]\r\nProjectName=Twin\r\n");

  {
    TCorvaProjectManager manager;
    EXPECT_EQ(manager.GetProjectCount(), 3);
    EXPECT_EQ(manager.GetLoadWarnings().size(), 3) << manager.GetLoadWarnings().join('\n').toStdString();
    IORVProject* mirror = manager.FindProjectByName("MIRROR");
    ASSERT_TRUE(mirror);
    EXPECT_EQ(mirror, manager.GetProjectByGuid(guid));
    mirror->ScanFolders(nullptr);
    EXPECT_EQ(mirror->ApplyChanges(false, nullptr), (TRunSummary{3, 0, 0, false}));
    EXPECT_EQ(DumpFolder(panels, "R"), DumpFolder(panels, "L"));
    EXPECT_EQ(panels.Tree("Track").size(), 1);
    mirror->GetSettings().GetAdvancedSettings().SetTimeSpanSeconds(5);
    mirror->Save();
  }
  TCorvaProjectManager reloaded;
  ASSERT_TRUE(reloaded.GetProjectByGuid(guid));
  EXPECT_EQ(reloaded.GetProjectByGuid(guid)->GetSettings().GetAdvancedSettings().GetTimeSpanSeconds(), 5);
  EXPECT_EQ(reloaded.GetProjectByGuid(guid)->GetSettings().GetLeftPanel().GetPrimaryFolder(), panels.FullName("L"));
}

// ---- The project's end ----

TEST(CoreScenarios, DestroyingAProjectFreesEveryNodeOfItsTreeAndReleasesItsItems) {
  auto s = std::make_unique<TScenario>();
  WriteFixture(*s, Lines({"L/a = a @100", "R/a = a @0", "L/s/b = b @0", "L/t/"}));
  s->Scan();
  // Items of the fault file system are made afresh for each lookup: the tree holds the only ones.
  std::vector<std::weak_ptr<ICommonFSElement>> items;
  int nodes = 0, destroyed = 0;
  std::function<void(TCompareState*)> watch = [&](TCompareState* node) {
    ++nodes;
    node->SetOnDestroy([&](TCompareState*) { ++destroyed; });
    for (const auto& item : {node->GetLeftItem(), node->GetRightItem()})
      if (item) items.push_back(item);
    for (int i = 0; i < node->GetChildCount(); ++i) watch(node->GetChild(i));
  };
  watch(s->Root());
  EXPECT_EQ(nodes, 5);
  EXPECT_EQ(items.size(), 7u);
  s.reset();
  EXPECT_EQ(destroyed, nodes);
  for (const auto& item : items) EXPECT_TRUE(item.expired());
}

// ---- On real folders ----

namespace {

// The bytes of a file given by its name as the disk holds it.
QByteArray RawContent(const QByteArray& path) {
  QByteArray content;
  const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path.constData();
  char buffer[65536];
  for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, int(n));
  if (fd >= 0) close(fd);
  return content;
}

// Every item below root as the disk holds it, sorted: "path/" for a folder; for a file its path,
// mode, size, modification time in nanoseconds and, withContent, a hash of its bytes; anything
// else "path (other)".
QStringList DiskManifest(const QString& root, bool withContent = true) {
  QStringList lines;
  std::function<void(const QByteArray&, const QString&)> walk = [&](const QByteArray& folder, const QString& prefix) {
    DIR* dir = opendir(folder.constData());
    ASSERT_NE(dir, nullptr) << folder.constData();
    while (const dirent* entry = readdir(dir)) {
      const QByteArray name(entry->d_name);
      if (name == "." || name == "..") continue;
      const QByteArray path = folder + '/' + name;
      const QString relative = prefix + QString::fromUtf8(name);
      struct stat st {};
      EXPECT_EQ(lstat(path.constData(), &st), 0);
      if (S_ISDIR(st.st_mode)) {
        lines << relative + QLatin1Char('/');
        walk(path, relative + QLatin1Char('/'));
      } else if (!S_ISREG(st.st_mode)) {
        lines << relative + QStringLiteral(" (other)");
      } else {
        QString line = QStringLiteral("%1 %2 %3 %4")
                           .arg(relative, QString::number(st.st_mode & 07777, 8), QString::number(st.st_size),
                                QString::number(int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec));
        if (withContent)
          line += QLatin1Char(' ') +
                  QString::fromLatin1(QCryptographicHash::hash(RawContent(path), QCryptographicHash::Sha1).toHex());
        lines << line;
      }
    }
    closedir(dir);
  };
  walk(root.toUtf8(), QString());
  lines.sort();
  return lines;
}

}  // namespace

// The panels are folders of a temporary folder on the disk, reached by their paths.
class DiskScenario : public ::testing::Test, public TDiskFolder, public TScenario {
 protected:
  DiskScenario() : TScenario(*RegisteredLocalFileSystem(), Disk.Path(), nullptr) {}
  QByteArray Local(const QString& path) const { return (Disk.Path() + QLatin1Char('/') + path).toUtf8(); }
};

// The same through the fault-injecting file system over a folder on the disk.
class DiskFaultScenario : public ::testing::Test, public TScenario {
 protected:
  DiskFaultScenario() : TScenario(DiskFaultFileSystem(), NewDiskFaultTestFolder(), &DiskFaultFileSystem()) {}
  QByteArray Local(const QString& path) { return DiskFaultFileSystem().ToInnerFullName(FullName(path)).toUtf8(); }
  // Applies toward the right in a child process that SIGKILL ends at its write number call to the
  // right side; true when it ended so.
  bool ApplyKilledAtWrite(int call) {
    const pid_t pid = ForkWithoutThreads();
    if (pid == 0) {
      TFaultRule rule;
      rule.Kind = TFaultKind::Write;
      rule.Call = call;
      rule.PathPrefix = FullName("R");
      rule.Action = [] { kill(getpid(), SIGKILL); };
      DiskFaultFileSystem().AddRule(std::move(rule));
      Apply(false);
      _exit(1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
};

// The scan lists the folders it will reach next ahead of its walk: what a listing tells is still
// told where the walk reaches its folder, and a listing that fails fails its own node only.
TEST_F(DiskScenario, FoldersListedAheadReportWhereTheWalkReachesThemAndFailOnTheirOwnNode) {
  WriteFixture(*this, Lines({"L/a = a @10", "L/s1/b = b @10", "L/s2/c = c @10", "L/s3/d = d @10", "L/s4/e/f = f @10",
                             "R/a = a @10", "R/s1/b = b @10"}));
  ASSERT_EQ(mkfifo(Local("L/s2/pipe").constData(), 0600), 0);
  TRecordingScanCallback callback;
  callback.Base = FullName(QString());
  // Gone after the root was listed, before the walk reaches it.
  callback.AtCall = [&](const QString& call) {
    if (call.startsWith(QStringLiteral("Folder L|R "))) RemoveItem(*this, QStringLiteral("L/s3"));
  };
  Corva.ScanFolders(&callback);
  ASSERT_TRUE(Corva.GetScanComplete());

  const QString gone = Node(QStringLiteral("s3"))->GetLastError();
  EXPECT_TRUE(gone.contains(QStringLiteral("L/s3"))) << gone.toStdString();
  for (const char* fine : {"s1", "s2", "s4", "s4/e"}) EXPECT_EQ(Node(QString::fromLatin1(fine))->GetLastError(), QString()) << fine;
  EXPECT_EQ(Node(QStringLiteral("s4/e/f"))->GetAction(), caLeftToRight);
  EXPECT_EQ(Corva.GetScanWarnings().filter(QStringLiteral("pipe")).size(), 1) << Corva.GetScanWarnings().join('\n').toStdString();

  // A folder's names are told after the walk reached the folder and before its first item.
  const QStringList& calls = callback.Calls;
  const auto at = [&](const QString& prefix) {
    const auto found = std::find_if(calls.begin(), calls.end(), [&](const QString& c) { return c.startsWith(prefix); });
    EXPECT_NE(found, calls.end()) << prefix.toStdString();
    return found - calls.begin();
  };
  for (const auto& [folder, name, item] : {std::tuple{"Folder L/s1|R/s1", "ScanProgress b", "File L/s1/b|R/s1/b"},
                                          {"Folder L/s2|", "ScanProgress c", "File L/s2/c|"},
                                          {"Folder L/s4/e|", "ScanProgress f", "File L/s4/e/f|"}}) {
    SCOPED_TRACE(name);
    EXPECT_LT(at(QString::fromLatin1(folder)), at(QString::fromLatin1(name)));
    EXPECT_LT(at(QString::fromLatin1(name)), at(QString::fromLatin1(item)));
  }
}

TEST_F(DiskScenario, ACancelWhileFoldersAreListedAheadEndsTheScanWithoutATree) {
  QStringList fixture;
  for (int i = 0; i < 40; ++i) fixture << QStringLiteral("L/d%1/f = f @10").arg(i, 2, 10, QLatin1Char('0'));
  WriteFixture(*this, fixture.join(QLatin1Char('\n')));
  TRecordingScanCallback callback;
  callback.Base = FullName(QString());
  callback.CancelAt = QStringLiteral("File L/d00/f|");
  EXPECT_THROW(Corva.ScanFolders(&callback), EAbort);
  EXPECT_FALSE(Corva.GetScanComplete());
  EXPECT_EQ(callback.Calls.filter(QStringLiteral("ScanProgress f")).size(), 1);
}

TEST_F(DiskScenario, AFreshMirrorOfAwkwardNamesCopiesEveryFileWithItsBytesTimeAndMode) {
  WriteFixture(*this, Lines({"L/empty = @10.001", "L/one = 1 @20.5", "L/ lead = blank @30", "L/a b.txt = blank @30.25",
                             "L/x&y = amp @40", "L/k=v = equals @50", "L/semi;colon = semi @60", "L/ä.txt = umlaut @70",
                             "L/😀.txt = emoji @80.999", "L/.hidden = dot @90", "L/d1/d2/d3/deep = deep @100",
                             "L/d1/void/"}));
  MakeFile("L/d1/big", Pattern(5 * 1024 * 1024, 'b'), FixtureTime(130.5));
  ASSERT_EQ(chmod(Local("L/one").constData(), 0600), 0);
  ASSERT_EQ(chmod(Local("L/d1/d2/d3/deep").constData(), 0755), 0);
  // What the system cannot handle stays behind with a warning each.
  WriteFileBytes(QString::fromUtf8(Local("L/back\\slash")), "b");
  ASSERT_EQ(mkfifo(Local("L/fifo").constData(), 0600), 0);
  ASSERT_EQ(symlink(Local("L/d1").constData(), Local("L/linkdir").constData()), 0);
  const QByteArray badName = Local("L/") + "bad\xff";
  close(open(badName.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));

  Scan();
  EXPECT_EQ(Corva.GetScanWarnings().filter(QStringLiteral("Left out")).size(), 4) << Corva.GetScanWarnings().join('\n').toStdString();
  const int items = 16;  // 12 files, 4 folders
  EXPECT_EQ(Root()->GetChildActionCount(caLeftToRight), items);
  EXPECT_EQ(Apply(false), (TRunSummary{items, 0, 0, false}));
  QStringList left = DiskManifest(Disk.Path() + "/L");
  for (const char* leftOut : {"back\\slash", "bad", "fifo", "linkdir"})
    left.erase(std::remove_if(left.begin(), left.end(), [&](const QString& line) { return line.startsWith(QString::fromUtf8(leftOut)); }),
               left.end());
  EXPECT_EQ(DiskManifest(Disk.Path() + "/R"), left);
  EXPECT_EQ(unlink(badName.constData()), 0);  // the fixture cannot remove a name it cannot decode

  Scan();
  EXPECT_EQ(Work(Root()), 0);
  EXPECT_EQ(Apply(true), TRunSummary{});
}

TEST_F(DiskScenario, ATwoWayUpdateLeavesBothFoldersEqualByteForByteAndInTime) {
  WriteFixture(*this, Lines({"L/a = a0 @0.001", "R/a = a0 @0.001", "L/s/b = b0 @0", "R/s/b = b0 @0", "L/s/t/d = d0 @0",
                             "R/s/t/d = d0 @0", "L/e = e0 @0", "R/e = e0 @0"}));
  WriteFixture(*this, Lines({"L/a = a1 @3600.123", "L/s/t/d = d1 @3600.5", "R/s/b = b1 @7200.007", "R/e = e1 @7200",
                             "L/new = n @1.5", "R/s/other = o @2.25"}));
  ASSERT_EQ(chmod(Local("R/e").constData(), 0640), 0);
  EXPECT_EQ(Scan(), Lines({". DD NotSet LeaveIntact", "a FF LeftIsNewer LeftToRight", "e FF RightIsNewer RightToLeft",
                           "new F- LeftIsNewer LeftToRight", "s DD NotSet LeaveIntact", "s/b FF RightIsNewer RightToLeft",
                           "s/t DD NotSet LeaveIntact", "s/t/d FF LeftIsNewer LeftToRight",
                           "s/other -F RightIsNewer RightToLeft"}));
  EXPECT_EQ(Apply(false), (TRunSummary{3, 0, 0, false}));
  EXPECT_EQ(Apply(true), (TRunSummary{3, 0, 0, false}));
  EXPECT_EQ(DiskManifest(Disk.Path() + "/R"), DiskManifest(Disk.Path() + "/L"));
  EXPECT_EQ(DumpFolder(*this, "L"), Lines({"a = a1 @3600.123", "e = e1 @7200", "new = n @1.5", "s/", "s/b = b1 @7200.007",
                                           "s/other = o @2.25", "s/t/", "s/t/d = d1 @3600.5"}));
  // The old versions went to the backups.
  EXPECT_EQ(DumpFolder(*this, "BR/" + kRun), Lines({"a = a0 @0.001", "s/", "s/t/", "s/t/d = d0 @0"}));
  Scan();
  EXPECT_EQ(Work(Root()), 0);
}

TEST_F(DiskScenario, AFolderDeletedOrRenamedAtTheSourceIsNeitherBroughtBackNorLeftBehind) {
  WriteFixture(*this, Lines({"L/gone/f = f @0", "L/gone/sub/g = g @0", "L/old/h = h @0", "L/gone/ @10", "L/gone/sub/ @20",
                             "L/old/ @30"}));
  Scan();
  EXPECT_EQ(Apply(false), (TRunSummary{6, 0, 0, false}));
  // The folders the run made have their sources' times, as the log records them.
  const auto timeOf = [&](const QString& path) { return Supports<ICommonFSElement>(Item(path))->GetUpdateDateTimeGMT(); };
  for (const char* folder : {"gone", "gone/sub", "old"})
    EXPECT_EQ(timeOf(QStringLiteral("R/") + folder), timeOf(QStringLiteral("L/") + folder)) << folder;

  RemoveItem(*this, "L/gone");
  ASSERT_TRUE(Supports<ICommonFSElement>(Item("L/old"))->Rename(QStringLiteral("new")));
  Scan();
  for (const char* path : {"gone", "gone/sub", "gone/sub/g", "old", "old/h"})
    EXPECT_EQ(Node(QString::fromLatin1(path))->GetAction(), caDeleteRight) << path;
  // Both directions, as an unattended run does them.
  EXPECT_EQ(Apply(false), (TRunSummary{8, 0, 0, false}));
  EXPECT_EQ(Apply(true), TRunSummary{});
  EXPECT_EQ(DumpFolder(*this, "L"), Lines({"new/", "new/h = h @0"}));
  EXPECT_EQ(DumpFolder(*this, "R"), DumpFolder(*this, "L"));
  Scan();
  EXPECT_EQ(Work(Root()), 0);
}

namespace {

// Runs a program of the system with its arguments; a failure fails the test.
void RunProgram(const QString& program, const QStringList& arguments) {
  const QString path = QStandardPaths::findExecutable(program);
  ASSERT_FALSE(path.isEmpty()) << program.toStdString() << " is not installed";
  TChildProcess process(path, arguments);
  EXPECT_EQ(process.Wait(60000), 0) << program.toStdString();
}

// Sets the modification time of an item on the disk.
void SetDiskTime(const QByteArray& path, DateTime time) {
  const int64_t ms = DateTimeToUnixMs(time);
  const timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1'000'000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.constData(), times, 0), 0) << path.constData();
}

// Makes and removes a file in a folder on the disk, as any change there does.
void ChangeDiskFolder(const QByteArray& path) {
  const QByteArray file = path + "/.changed";
  close(open(file.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  ASSERT_EQ(unlink(file.constData()), 0);
}

}  // namespace

// Left backups off. A second run carries new files to the right; then the right folder is put
// back from a copy kept before that run: it lacks the new files, and nothing on it changed since
// that run (its folders keep the copy's times, or it is another folder than the run's), so they
// ask and stay on the left. A real deletion on the right changes its folders and carries over.
TEST(CoreScenarios, ARightFolderPutBackFromAKeptCopyDeletesNothingOnTheLeftWhileARealDeletionCarriesOver) {
  struct TCase {
    const char* Name;
    std::function<void(const QByteArray& right, const QByteArray& kept)> Change;
    bool Deleted;
  };
  const auto replace = [](const QByteArray& right, const QByteArray& kept) {
    RunProgram("rm", {"-rf", QString::fromUtf8(right)});
    RunProgram("cp", {"-a", QString::fromUtf8(kept), QString::fromUtf8(right)});
  };
  const TCase cases[] = {
      {"cp -a", replace, false},
      {"rsync -a --delete", [](const QByteArray& right, const QByteArray& kept) {
         RunProgram("rsync", {"-a", "--delete", QString::fromUtf8(kept) + '/', QString::fromUtf8(right) + '/'});
       }, false},
      // Changed since it was put back, yet another folder than the one the run wrote to.
      {"cp -a, then changed", [&](const QByteArray& right, const QByteArray& kept) {
         replace(right, kept);
         ChangeDiskFolder(right);
         ChangeDiskFolder(right + "/s");
       }, false},
      {"rm", [](const QByteArray& right, const QByteArray&) {
         ASSERT_EQ(unlink((right + "/n0").constData()), 0);
         ASSERT_EQ(unlink((right + "/s/n").constData()), 0);
       }, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder disk;
    TScenario s(*RegisteredLocalFileSystem(), disk.Path(), nullptr);
    s.Settings().GetLeftPanel().SetEnableBackup(false);
    const QByteArray right = (disk.Path() + "/R").toUtf8(), kept = (disk.Path() + "/kept").toUtf8();
    // The runs were two hours and one hour ago.
    const DateTime now = NowGMT(), hour = 1.0 / 24;
    s.Now = now - 2 * hour;
    WriteFixture(s, Lines({"L/f0 = 0 @0", "L/f1 = 1 @0", "L/f2 = 2 @0", "L/f3 = 3 @0", "L/f4 = 4 @0", "L/f5 = 5 @0",
                           "L/s/g = g @0", "L/s/ @0"}));
    s.Scan();
    ASSERT_EQ(s.Apply(false), (TRunSummary{8, 0, 0, false}));
    SetDiskTime(right, s.Now + 1.0 / 86400);
    RunProgram("cp", {"-a", QString::fromUtf8(right), QString::fromUtf8(kept)});

    WriteFixture(s, Lines({"L/n0 = n0 @0", "L/n1 = n1 @0", "L/n2 = n2 @0", "L/s/n = n @0"}));
    s.Now = now - hour;
    s.Scan();
    ASSERT_EQ(s.Apply(false), (TRunSummary{4, 0, 0, false}));
    const QString left = DumpFolder(s, "L");

    c.Change(right, kept);
    s.Now = NowGMT();
    if (c.Deleted) {
      EXPECT_EQ(s.Scan(), Lines({". DD NotSet LeaveIntact", "n0 F- RightIsNewer DeleteLeft", "s DD NotSet LeaveIntact",
                                 "s/n F- RightIsNewer DeleteLeft"}));
      EXPECT_EQ(s.Corva.GetScanWarnings(), QStringList());
      EXPECT_EQ(s.Apply(true), (TRunSummary{2, 0, 0, false}));
      EXPECT_EQ(DumpFolder(s, "L"), DumpFolder(s, "R"));
      continue;
    }
    EXPECT_EQ(s.Scan(), Lines({". DD NotSet LeaveIntact", "n0 F- RightIsNewer AskMe", "n1 F- RightIsNewer AskMe",
                               "n2 F- RightIsNewer AskMe", "s DD NotSet LeaveIntact", "s/n F- RightIsNewer AskMe"}));
    EXPECT_EQ(s.Corva.GetScanWarnings(),
              QStringList{"Right Panel: 4 items the action logs record are missing in " + s.FullName("R") +
                          ", yet nothing there changed since the runs that recorded them, as in a copy of the folder "
                          "put back; they are not deleted on the other side, those items ask"});
    // Both directions, as an unattended run does them: the new files wait for the user.
    EXPECT_EQ(s.Apply(false), (TRunSummary{0, 0, 4, false}));
    EXPECT_EQ(s.Apply(true), (TRunSummary{0, 0, 4, false}));
    EXPECT_EQ(DumpFolder(s, "L"), left);
  }
}

// Each run logs the folders it made: A in the first, A/B in the second, A/B/C in the third, and
// each later run changed the time of the folder it filled. Once A is deleted on the left, every
// item in it goes on the right, and so do the folders, rather than coming back empty.
TEST_F(DiskScenario, AFolderDeletedAtTheSourceGoesWhollyWhenLaterRunsFilledItsSubFolders) {
  WriteFixture(*this, Lines({"L/A/a = a @0", "L/A/ @10", "L/keep = k @0"}));
  Scan();
  ASSERT_EQ(Apply(false), (TRunSummary{3, 0, 0, false}));
  WriteFixture(*this, Lines({"L/A/B/b = b @0", "L/A/B/ @20"}));
  Scan();
  ASSERT_EQ(Apply(false), (TRunSummary{2, 0, 0, false}));
  WriteFixture(*this, Lines({"L/A/B/C/c = c @0", "L/A/B/C/ @30"}));
  Scan();
  ASSERT_EQ(Apply(false), (TRunSummary{2, 0, 0, false}));

  RemoveItem(*this, "L/A");
  EXPECT_EQ(Scan(), Lines({". DD NotSet LeaveIntact", "A -D LeftIsNewer DeleteRight", "A/a -F LeftIsNewer DeleteRight",
                           "A/B -D LeftIsNewer DeleteRight", "A/B/b -F LeftIsNewer DeleteRight",
                           "A/B/C -D LeftIsNewer DeleteRight", "A/B/C/c -F LeftIsNewer DeleteRight"}));
  // Both directions, as an unattended run does them.
  EXPECT_EQ(Apply(false), (TRunSummary{6, 0, 0, false}));
  EXPECT_EQ(Apply(true), TRunSummary{});
  EXPECT_EQ(DumpFolder(*this, "R"), "keep = k @0");
  EXPECT_EQ(DumpFolder(*this, "L"), "keep = k @0");
  EXPECT_EQ(Scan(), ". DD NotSet LeaveIntact");
}

TEST_F(DiskScenario, ComparingContentsProposesNothingForEqualFilesAndAsksAboutOtherBytes) {
  Settings().GetAdvancedSettings().SetCompareByFileContent(true);
  constexpr int kBlock = 131072;  // the comparison's block
  for (const int size : {0, 1, 4096, kBlock, kBlock + 1, 3 * kBlock + 5}) {
    const QString name = QStringLiteral("s/f%1").arg(size);
    for (const char* side : {"L/", "R/"}) MakeFile(side + name, Pattern(size, 'e'), FixtureTime(0));
  }
  QByteArray other = Pattern(kBlock + 1, 'e');
  other[kBlock] = char(other[kBlock] + 1);
  MakeFile("L/differ", Pattern(kBlock + 1, 'e'), FixtureTime(0));
  MakeFile("R/differ", other, FixtureTime(0));
  EXPECT_EQ(Scan(), Lines({". DD NotSet LeaveIntact", "differ FF BothModified AskMe", "s DD NotSet LeaveIntact"}));
}

// Pairs are compared ahead on worker threads: each must still get its own answer, in a long
// folder, around a folder in its middle, and next to pairs whose times differ (never read ahead).
TEST_F(DiskScenario, ContentsComparedAheadGiveEachPairItsOwnAnswer) {
  Settings().GetAdvancedSettings().SetCompareByFileContent(true);
  QStringList expected = {". DD NotSet LeaveIntact", "many DD NotSet LeaveIntact"};
  const auto pairOf = [&](const QString& path, bool differ) {
    MakeFile("L/" + path, Pattern(300, 'a'), FixtureTime(0));
    QByteArray right = Pattern(300, 'a');
    if (differ) right[299] = 'z';
    MakeFile("R/" + path, right, FixtureTime(0));
    if (differ) expected << path + " FF BothModified AskMe";
  };
  for (int i = 0; i < 300; ++i) {
    const QString name = QStringLiteral("many/f%1").arg(i, 3, 10, QLatin1Char('0'));
    pairOf(name, i % 7 == 0);
    if (i == 150) {
      expected << "many/f150x DD NotSet LeaveIntact";
      for (int j = 0; j < 20; ++j) pairOf(QStringLiteral("many/f150x/g%1").arg(j, 2, 10, QLatin1Char('0')), j % 5 == 1);
    }
  }
  MakeFile("L/many/t", Pattern(300, 'a'), FixtureTime(0));
  MakeFile("R/many/t", Pattern(300, 'b'), FixtureTime(60));
  expected << "many/t FF RightIsNewer RightToLeft";
  EXPECT_EQ(Scan(), expected.join(QLatin1Char('\n')));
}

TEST_F(DiskScenario, ItemsTheUserMayNotChangeFailAloneAndKeepTheirContent) {
  WriteFixture(*this, Lines({"L/open = new @100", "R/open = old @0", "L/locked/f = new @100", "R/locked/f = old @0",
                             "L/locked/g = new @100", "L/secret = s @100"}));
  // Everything belongs to nobody, except a folder of the right side and a file of the left.
  for (const QByteArray& path : {Local(""), Local("L"), Local("L/open"), Local("L/locked"), Local("L/locked/f"),
                                 Local("L/locked/g"), Local("R"), Local("R/open"), Local("BL"), Local("BR"), Local("Track")})
    ASSERT_EQ(chown(path.constData(), 65534, 65534), 0) << path.constData();
  ASSERT_EQ(chmod(Local("R/locked").constData(), 0755), 0);
  ASSERT_EQ(chmod(Local("L/secret").constData(), 0600), 0);
  const QString report = QString::fromUtf8(Local("report"));
  const int code = RunInChildAsNobody([&] {
    Scan();
    const TRunSummary summary = Apply(false);
    WriteFileBytes(report, (QStringLiteral("%1 %2 %3\n").arg(summary.Done).arg(summary.Failed).arg(summary.Skipped) +
                            DumpTree(Root()))
                               .toUtf8());
    return 0;
  });
  ASSERT_EQ(code, 0);
  const QString denied = GetOSErrorText(EACCES);
  // A copy's failure names the place the disk refused.
  const QString lockedDenied = QStringLiteral("Cannot create a temporary file in %1. %2")
                                   .arg(QString::fromUtf8(Local("R/locked")), SysErrorMessage(EACCES));
  EXPECT_EQ(QString::fromUtf8(ReadFileBytes(report)),
            QStringLiteral("1 3 0\n") + Lines({". DD NotSet LeaveIntact", "locked DD NotSet LeaveIntact",
                                               qPrintable("locked/f FF LeftIsNewer LeftToRight | " + lockedDenied),
                                               qPrintable("locked/g F- LeftIsNewer LeftToRight | " + lockedDenied),
                                               "open FF LeftIsNewer LeaveIntact",
                                               qPrintable("secret F- LeftIsNewer LeftToRight | " + denied)}));
  EXPECT_EQ(Content("R/open"), "new");
  EXPECT_EQ(Content("R/locked/f"), "old");
  EXPECT_EQ(Tree("R"), (QStringList{"locked/", "locked/f", "open"}));
  ASSERT_EQ(unlink(Local("report").constData()), 0);
}

TEST_F(DiskScenario, BackupsOfAnEncryptedFolderKeepItsStoredBytesAndARestoreReversesThat) {
  UseStreamFilterRules(QStringLiteral("[Filters/List]\nPrivate=1\n[Filters/Paths/Private]\nPath=%1\nTypes=Crypto\n"
                                      "[Filters/Types/Crypto]\nType=TBlowfishCryptoFilterStream\nPassword=secret\n")
                           .arg(QString::fromUtf8(Local("R"))));
  WriteFixture(*this, Lines({"R/a = the old plain text of a @0", "R/s/gone = the plain text of gone @0",
                             "L/a = the new text of a @100", "L/s/"}));
  const QByteArray storedA = RawContent(Local("R/a"));
  const QByteArray storedGone = RawContent(Local("R/s/gone"));
  ASSERT_NE(storedA, "the old plain text of a");
  Scan();
  Node("s/gone")->SetAction(caDeleteRight);
  EXPECT_EQ(Apply(false), (TRunSummary{2, 0, 0, false}));
  // The replaced and the deleted file are in the backups as the encrypted folder stored them.
  EXPECT_EQ(RawContent(Local("BR/" + kRun + "/a")), storedA);
  EXPECT_EQ(RawContent(Local("BR/" + kRun + "/s/gone")), storedGone);
  EXPECT_EQ(Content("R/a"), "the new text of a");

  // Put back, the copies read as they did.
  ASSERT_TRUE(Works.RestoreItem(Item("BR/" + kRun + "/a"), Folder("R"), "a"));
  ASSERT_TRUE(Works.RestoreItem(Item("BR/" + kRun + "/s"), Folder("R"), "s"));
  EXPECT_EQ(RawContent(Local("R/a")), storedA);
  EXPECT_EQ(Content("R/a"), "the old plain text of a");
  EXPECT_EQ(Content("R/s/gone"), "the plain text of gone");
  UseStreamFilterRules(QString());
}

TEST_F(DiskFaultScenario, AnEncryptedRightSideSurvivesTransientReadFailuresBothWays) {
  UseStreamFilterRules(QStringLiteral("[Filters/List]\nPrivate=1\n[Filters/Paths/Private]\nPath=%1\nTypes=Crypto\n"
                                      "[Filters/Types/Crypto]\nType=TBlowfishCryptoFilterStream\nPassword=secret\n")
                           .arg(QString::fromUtf8(Local("R"))));
  WriteFixture(*this, Lines({"L/a = the first file's plain text @100.25", "L/s/b = another plain text @200"}));
  MakeFile("L/s/big", Pattern(700000, 'p'), FixtureTime(300));
  Scan();
  // The first read of each source fails once; the copies start again from the beginning.
  AddFault(TFaultKind::Read, "L/a", 1, 1, EIO);
  AddFault(TFaultKind::Read, "L/s/big", 2, 1, EIO);
  EXPECT_EQ(Apply(false), (TRunSummary{4, 0, 0, false}));
  DiskFaultFileSystem().Reset();
  EXPECT_EQ(DumpFolder(*this, "R"), DumpFolder(*this, "L"));
  for (const char* path : {"a", "s/b", "s/big"}) {
    const QByteArray plain = RawContent(Local(QStringLiteral("L/") + path));
    const QByteArray stored = RawContent(Local(QStringLiteral("R/") + path));
    EXPECT_EQ(stored.size(), plain.size()) << path;
    EXPECT_NE(stored, plain) << path;
  }
  EXPECT_EQ(DiskManifest(QString::fromUtf8(Local("R")), false), DiskManifest(QString::fromUtf8(Local("L")), false));

  // An edit on the encrypted side comes back as plain text, through a failed read as well.
  WriteFixture(*this, "R/s/b = edited on the right @400");
  Scan();
  AddFault(TFaultKind::Read, "R/s/b", 1, 1, EIO);
  EXPECT_EQ(Apply(true), (TRunSummary{1, 0, 0, false}));
  DiskFaultFileSystem().Reset();
  EXPECT_EQ(RawContent(Local("L/s/b")), "edited on the right");
  EXPECT_EQ(DumpFolder(*this, "R"), DumpFolder(*this, "L"));
  UseStreamFilterRules(QString());
}

TEST_F(DiskFaultScenario, AnApplyKilledHalfWayLeavesEveryTargetOldOrNewAndNoTemporaryInSight) {
  Settings().GetProjectOptions().SetEnableTrackingOptions(false);  // a killed run's log is not the point here
  const int files = 4;
  for (int i = 0; i < files; ++i) {
    MakeFile(QStringLiteral("L/f%1").arg(i), Pattern(300000, char('n' + i)), FixtureTime(100));
    MakeFile(QStringLiteral("R/f%1").arg(i), Pattern(300000, char('o' + i)), FixtureTime(0));
  }
  // A user's own file whose name begins as temporaries' once did is a file like any other.
  const QString mine = QStringLiteral(".orv-replacing-mine");
  MakeFile("L/" + mine, "mine, edited", FixtureTime(100));
  MakeFile("R/" + mine, "mine", FixtureTime(0));
  const auto temporaries = [&](const char* folder) {
    return QDir(QString::fromUtf8(Local(QString::fromUtf8(folder))))
        .entryList({QStringLiteral(".~orv-replacing-*")}, QDir::Files | QDir::Hidden);
  };
  // Each file takes two writes: kill in the middle of a file, at its end before the commit, and
  // in the middle of a later one.
  for (const int killAt : {1, 2, 3, 6}) {
    SCOPED_TRACE(killAt);
    // Each scan lists the folder and removes what the run killed before it left.
    Scan();
    EXPECT_EQ(temporaries("R"), QStringList());
    ASSERT_TRUE(ApplyKilledAtWrite(killAt));
    // The temporary of the replacement in progress, as large as what was written of the file.
    EXPECT_EQ(temporaries("R").size(), 1);
    EXPECT_EQ(Tree("R"), (QStringList{mine, "f0", "f1", "f2", "f3"}));
    for (int i = 0; i < files; ++i) {
      const QByteArray content = Content(QStringLiteral("R/f%1").arg(i));
      EXPECT_TRUE(content == Pattern(300000, char('o' + i)) || content == Pattern(300000, char('n' + i))) << i;
    }
  }
  Scan();
  EXPECT_EQ(Apply(false).Failed, 0);
  EXPECT_EQ(DumpFolder(*this, "R"), DumpFolder(*this, "L"));
  EXPECT_EQ(Content("R/" + mine), "mine, edited");
  EXPECT_EQ(Content("BR/" + kRun + "/" + mine), "mine");
  Scan();
  EXPECT_EQ(Work(Root()), 0);
  EXPECT_EQ(temporaries("R"), QStringList());
}

TEST_F(DiskFaultScenario, ARunKilledPartWayLeavesTheLogOfWhatItDidAndTheNextRunsFollowIt) {
  const int files = 4;
  for (int i = 0; i < files; ++i) MakeFile(QStringLiteral("L/f%1").arg(i), Pattern(300000, char('a' + i)), FixtureTime(0));
  Scan();
  ASSERT_EQ(Apply(false), (TRunSummary{files, 0, 0, false}));
  for (int i = 0; i < files; ++i)
    MakeFile(QStringLiteral("L/f%1").arg(i), Pattern(300000, char('n' + i)), FixtureTime(100));
  Scan();
  // Each file takes two writes: the run is killed in the middle of the third.
  ASSERT_TRUE(ApplyKilledAtWrite(5));

  // The killed run's log ends with the replacements it completed.
  const QString killedLog = "Track/Actions" + kRun + "-2.xml";
  const QByteArray bytes = Content(killedLog);
  EXPECT_NE(WithEndTag(bytes), bytes);
  EXPECT_EQ(LoggedOperations(WithEndTag(bytes)), (QStringList{"FileReplace /f0", "FileReplace /f1"}));

  // Since then f0 was edited on the right alone: the log tells the next scan so, where the first
  // run's records would make it look edited on both sides.
  MakeFile("R/f0", "edited on the right", FixtureTime(200));
  EXPECT_EQ(Scan(), Lines({". DD NotSet LeaveIntact", "f0 FF RightIsNewer RightToLeft", "f2 FF LeftIsNewer LeftToRight",
                           "f3 FF LeftIsNewer LeftToRight"}));
  EXPECT_EQ(Corva.GetScanWarnings().filter(FullName(killedLog)).size(), 1) << Corva.GetScanWarnings().join('\n').toStdString();
  EXPECT_EQ(Apply(false), (TRunSummary{2, 0, 0, false}));
  EXPECT_EQ(Apply(true), (TRunSummary{1, 0, 0, false}));
  EXPECT_EQ(DumpFolder(*this, "R"), DumpFolder(*this, "L"));
  EXPECT_EQ(Content("L/f0"), "edited on the right");
  EXPECT_EQ(Scan(), ". DD NotSet LeaveIntact");
}
