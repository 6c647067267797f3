/*
 * Runs TORVApplyChanges over small hand-built trees and compares the panels, tree, log, backups
 * and callback events with expected text. A test writes a fixture, makes nodes from what the
 * panels then hold, may change the panels or add faults, and calls Apply(). That order matters,
 * because the nodes stand for the state at comparison time. In fixtures and dumps, L and R are the
 * panels, BL and BR their backup folders, "name = text @time" is a file and "name/" a folder. A
 * summary gives items done, failed and left to the user, then whether the run was cancelled.
 */
#include "tests/Core/SyncTestSupport.h"

#include <sys/stat.h>

#include <QDir>
#include <climits>

#include "Core/UORVApplyChanges.h"
#include "common/WinTools.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"

namespace {

// The fixture's history clock as a run name.
const QString kRun = QStringLiteral("240305140709");

// Joins without a trailing newline, so one call serves both as fixture input and as the exact text
// of a dump: {"n/", "n/a = alpha @10"} becomes two lines with a single break between them.
QString Lines(std::initializer_list<const char*> lines) {
  QStringList list;
  for (const char* line : lines) list << QString::fromUtf8(line);
  return list.join(QLatin1Char('\n'));
}

}  // namespace

// Panels with a tree built by hand, as a scan would build it from what the panels hold at the time.
class TApplyPanels : public TTestPanels {
 public:
  // With the base set, the callback can record paths relative to the test folder, such as
  // "L/d|R/d", and expected events do not depend on where the panels live.
  TApplyPanels() { Callback.Base = FullName(QString()); }
  TApplyPanels(ICommonFileSystem& fileSystem, const QString& base, TFaultFileSystem* faults)
      : TTestPanels(fileSystem, base, faults) {
    Callback.Base = FullName(QString());
  }

  // Replaces the project's whole tree, so node pointers from an earlier call are dead. Call it
  // before Node() and Apply(); without it Apply() would pass a null root.
  TCompareState* Root() {
    Project.Root = std::make_unique<TCompareState>(nullptr, Element("L"), Element("R"), crNotSet, caLeaveIntact);
    return Project.Root.get();
  }
  // The node of the pair at path below both panels, as the panels hold it now.
  TCompareState* Node(TCompareState* parent, const QString& path, TCopyAction action,
                      TCompareResult result = crNotSet) {
    return parent->AppendChild(
        std::make_unique<TCompareState>(parent, Element("L/" + path), Element("R/" + path), result, action));
  }
  std::shared_ptr<ICommonFSElement> Element(const QString& path) { return Supports<ICommonFSElement>(Item(path)); }

  // Each call builds a new TORVApplyChanges, so no state of the engine carries over between runs;
  // the tree, settings and history are the shared parts. toLeft picks the side that may be
  // changed.
  TRunSummary Apply(bool toLeft) {
    return TORVApplyChanges(Project.Settings, Project.Root.get(), Works, History, &Callback).Run(toLeft);
  }
  QStringList LoggedNames() { return LoggedOperations(LogBytes()); }

  TRecordingSyncCallback Callback;
};

class TORVApplyChangesTest : public ::testing::Test, public TApplyPanels {};

TEST_F(TORVApplyChangesTest, CarriesOutOnlyTheActionsTowardTheTargetSide) {
  const struct {
    bool ToLeft;
    QString Left, Right, Tree;
    TRunSummary Summary;
  } cases[] = {
      {false, Lines({"ask = a @0", "dl = x @0", "lr = new @100", "rl = old @0"}),
       Lines({"ask = b @0", "lr = new @100", "rl = new @100"}),
       Lines({". DD NotSet LeaveIntact", "lr FF NotSet LeaveIntact", "rl FF NotSet RightToLeft",
              "dl F- NotSet DeleteLeft", "dr -F NotSet LeaveIntact", "ask FF NotSet AskMe"}),
       {2, 0, 1, false}},
      {true, Lines({"ask = a @0", "lr = new @100", "rl = new @100"}),
       Lines({"ask = b @0", "dr = y @0", "lr = old @0", "rl = new @100"}),
       Lines({". DD NotSet LeaveIntact", "lr FF NotSet LeftToRight", "rl FF NotSet LeaveIntact",
              "dl F- NotSet LeaveIntact", "dr -F NotSet DeleteRight", "ask FF NotSet AskMe"}),
       {2, 0, 1, false}},
  };
  // Both directions start from the same fixture and tree. Toward the right, "lr" is copied and
  // "dr" deleted, while "rl" and "dl" keep their actions for a run the other way; toward the left
  // it is the reverse. Either way that makes 2 done, and "ask" is the 1 left to the user.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ToLeft ? "toward the left" : "toward the right");
    TApplyPanels panels;
    WriteFixture(panels, Lines({"L/lr = new @100", "R/lr = old @0", "L/rl = old @0", "R/rl = new @100", "L/dl = x @0",
                                "R/dr = y @0", "L/ask = a @0", "R/ask = b @0"}));
    TCompareState* root = panels.Root();
    panels.Node(root, "lr", caLeftToRight);
    panels.Node(root, "rl", caRightToLeft);
    panels.Node(root, "dl", caDeleteLeft);
    panels.Node(root, "dr", caDeleteRight);
    // The expected dump has no error text after AskMe, so a run clears old errors even on nodes it
    // does not act on.
    panels.Node(root, "ask", caAskMe)->SetLastError("from the scan");
    EXPECT_EQ(panels.Apply(c.ToLeft), c.Summary);
    EXPECT_EQ(DumpFolder(panels, "L"), c.Left);
    EXPECT_EQ(DumpFolder(panels, "R"), c.Right);
    EXPECT_EQ(DumpTree(root), c.Tree);
    EXPECT_EQ(panels.Callback.Events.last(2), (QStringList{"Succeeded", "End"}));
  }
}

TEST_F(TORVApplyChangesTest, ReportsTheCountAndEveryNodeParentsFirst) {
  WriteFixture(*this, Lines({"L/d/f = x @0", "R/d/", "L/k = file @0", "R/k/"}));
  TCompareState* root = Root();
  TCompareState* d = Node(root, "d", caLeaveIntact);
  Node(d, "d/f", caLeftToRight);
  Node(root, "k", caAskMe);
  EXPECT_EQ(Apply(false), (TRunSummary{1, 0, 1, false}));
  // The count of 4 is the root, d, d/f and k. The number before the slash is how many nodes are
  // finished, and a folder finishes only after its children: it is still 0 at d/f, then d/f and d
  // both finish, giving 2 at k.
  EXPECT_EQ(Callback.Events, (QStringList{"Begin", "CountStarted", "CountFinished 4", "Folder 0/4 L|R",
                                          "Folder 0/4 L/d|R/d", "File 0/4 L/d/f|",
                                          // A file against a folder reports the folder alone.
                                          "Folder 2/4 |R/k", "Succeeded", "End"}));
}

TEST_F(TORVApplyChangesTest, AnEmptyTreeOnlyOpensAndEndsTheHistory) {
  EXPECT_EQ(Apply(false), TRunSummary{});
  // The root is still counted, giving 1, but no progress is reported for it when it has no
  // children.
  EXPECT_EQ(Callback.Events, (QStringList{"Begin", "CountStarted", "CountFinished 1", "Succeeded", "End"}));
  EXPECT_EQ(LoggedNames(), QStringList());
  EXPECT_EQ(Tree("BR"), QStringList());
}

TEST_F(TORVApplyChangesTest, CopiesAOneSidedFolderWithEverythingBelowItAndLogsEachCreation) {
  WriteFixture(*this, Lines({"L/n/a = alpha @10", "L/n/s/b = beta @20", "L/n/s/e/"}));
  TCompareState* root = Root();
  TCompareState* n = Node(root, "n", caLeftToRight);
  Node(n, "n/a", caLeftToRight);
  TCompareState* s = Node(n, "n/s", caLeftToRight);
  Node(s, "n/s/b", caLeftToRight);
  Node(s, "n/s/e", caLeftToRight);
  EXPECT_EQ(Apply(false), (TRunSummary{5, 0, 0, false}));
  EXPECT_EQ(DumpFolder(*this, "R"), DumpFolder(*this, "L"));
  // The count reaches all depths: n, n/a, n/s, n/s/b and n/s/e. An action that was carried out is
  // reset to LeaveIntact, so a second run would not repeat it.
  EXPECT_EQ(root->GetChildActionCount(caLeaveIntact), 5);
  // A log entry is the item's folder, a slash and its name. Items directly in the panel have an
  // empty folder, hence "/n" next to "n/a". A folder is created, and logged, before what goes into
  // it.
  EXPECT_EQ(LoggedNames(),
            (QStringList{"FolderCreate /n", "FileCreate n/a", "FolderCreate n/s", "FileCreate n/s/b", "FolderCreate n/s/e"}));
  // Creations back nothing up, so the run folder is gone again.
  EXPECT_EQ(Tree("BR"), QStringList());
}

TEST_F(TORVApplyChangesTest, AFileWhoseTargetFolderIsMissingGetsItMade) {
  // The folder itself waits for the user; its file was set to go right.
  WriteFixture(*this, Lines({"L/n/a = alpha @10"}));
  TCompareState* n = Node(Root(), "n", caAskMe);
  Node(n, "n/a", caLeftToRight);
  // Only the file counts as done. Making R/n is a means to that copy, so n itself keeps AskMe and
  // is the 1 left to the user.
  EXPECT_EQ(Apply(false), (TRunSummary{1, 0, 1, false}));
  EXPECT_EQ(DumpFolder(*this, "R"), Lines({"n/", "n/a = alpha @10"}));
}

TEST_F(TORVApplyChangesTest, DeletesAFolderOnlyWhenNothingIsLeftInItAfterItsChildren) {
  WriteFixture(*this, Lines({"L/clean/a = 1 @0", "L/clean/s/b = 2 @0", "L/mixed/a = 1 @0", "L/mixed/asked = 2 @0",
                             "L/mixed/unlisted = 3 @0", "L/other = 4 @0"}));
  TCompareState* root = Root();
  TCompareState* clean = Node(root, "clean", caDeleteLeft);
  Node(clean, "clean/a", caDeleteLeft);
  Node(Node(clean, "clean/s", caDeleteLeft), "clean/s/b", caDeleteLeft);
  TCompareState* mixed = Node(root, "mixed", caDeleteLeft);
  Node(mixed, "mixed/a", caDeleteLeft);
  Node(mixed, "mixed/asked", caAskMe);
  // "unlisted" has no node: the comparison found nothing to do with it.
  EXPECT_EQ(Apply(true), (TRunSummary{5, 1, 1, false}));
  EXPECT_EQ(DumpFolder(*this, "L"), Lines({"mixed/", "mixed/asked = 2 @0", "mixed/unlisted = 3 @0", "other = 4 @0"}));
  EXPECT_EQ(DumpTree(root), Lines({". DD NotSet LeaveIntact", "clean D- NotSet LeaveIntact", "clean/a F- NotSet LeaveIntact",
                                   "clean/s D- NotSet LeaveIntact", "clean/s/b F- NotSet LeaveIntact",
                                   "mixed D- NotSet DeleteLeft | Folder not empty: 2 items kept",
                                   "mixed/a F- NotSet LeaveIntact", "mixed/asked F- NotSet AskMe"}));
  // Deleted items are backed up at their paths and logged, children before their folders.
  EXPECT_EQ(LoggedNames(), (QStringList{"FileDelete clean/a", "FileDelete clean/s/b", "FolderDelete clean/s",
                                        "FolderDelete /clean", "FileDelete mixed/a"}));
  // "mixed/" appears in the backup although the folder was not deleted, because mixed/a is stored
  // at its own path below it.
  EXPECT_EQ(DumpFolder(*this, "BL/" + kRun),
            Lines({"clean/", "clean/a = 1 @0", "clean/s/", "clean/s/b = 2 @0", "mixed/", "mixed/a = 1 @0"}));
}

TEST_F(TORVApplyChangesTest, NodesWhoseItemsWereLetGoFindThemAgainByName) {
  WriteFixture(*this, Lines({"L/same/f = x @0", "R/same/f = x @0", "L/empty/", "R/empty/", "L/lonely/"}));
  TCompareState* root = Root();
  for (const char* name : {"same", "empty", "lonely"}) {
    TCompareState* node = Node(root, name, caLeaveIntact);
    // What the scan does with pairs that need no work.
    node->UnBindItems();
    // The action is set after the items were let go, so the run has to find them through the
    // node's name. "empty" is deleted and "lonely" copied; "same" still holds f, which has no node
    // here, so its deletion fails.
    node->SetAction(QString::fromUtf8(name) == "lonely" ? caLeftToRight : caDeleteRight);
  }
  EXPECT_EQ(Apply(false), (TRunSummary{2, 1, 0, false}));
  EXPECT_EQ(DumpFolder(*this, "R"), Lines({"lonely/", "same/", "same/f = x @0"}));
  EXPECT_EQ(DumpTree(root), Lines({". DD NotSet LeaveIntact", "same DD NotSet DeleteRight | Folder not empty: 1 items kept",
                                   "empty DD NotSet LeaveIntact", "lonely D- NotSet LeaveIntact"}));
}

TEST_F(TORVApplyChangesTest, LeavesAloneWhatChangedSinceTheComparison) {
  WriteFixture(*this, Lines({"L/edited = new @100", "R/edited = old @0", "L/appeared = a @0", "L/srcgone = x @0",
                             "L/srcedited = x @100", "R/srcedited = y @0", "R/delgone = z @0", "R/deledited = z @0",
                             "R/nosource = w @0", "L/kind = k @0", "R/kind = k @0"}));
  TCompareState* root = Root();
  // The nodes have to exist before the second fixture is written, since they keep the sizes and
  // times to compare against.
  for (const char* name : {"edited", "appeared", "srcgone", "srcedited", "nosource", "kind"}) Node(root, name, caLeftToRight);
  for (const char* name : {"delgone", "deledited"}) Node(root, name, caDeleteRight);

  // "srcedited" and "deledited" keep their old times and only grow from one character to two, so a
  // check of the time alone would miss them.
  WriteFixture(*this, Lines({"R/edited = changed @50", "R/appeared = other @5", "L/srcedited = x2 @100",
                             "R/deledited = z2 @0"}));
  RemoveItem(*this, "L/srcgone");
  RemoveItem(*this, "R/delgone");
  RemoveItem(*this, "R/kind");
  Folder("R/kind");
  // The 1 done is "delgone": a deletion whose item has already vanished has reached its goal, so
  // it succeeds. A copy whose source has vanished, as with "srcgone", is a failure.
  EXPECT_EQ(Apply(false), (TRunSummary{1, 7, 0, false}));
  const QString changed = "Changed since the comparison; left as it is";
  EXPECT_EQ(DumpTree(root),
            Lines({". DD NotSet LeaveIntact", qPrintable("edited FF NotSet LeftToRight | " + changed),
                   qPrintable("appeared F- NotSet LeftToRight | " + changed),
                   "srcgone F- NotSet LeftToRight | Source no longer exists",
                   qPrintable("srcedited FF NotSet LeftToRight | " + changed),
                   "nosource -F NotSet LeftToRight | There is no item on the other side to copy",
                   qPrintable("kind FF NotSet LeftToRight | " + changed), "delgone -F NotSet LeaveIntact",
                   qPrintable("deledited -F NotSet DeleteRight | " + changed)}));
  EXPECT_EQ(DumpFolder(*this, "R"),
            Lines({"appeared = other @5", "deledited = z2 @0", "edited = changed @50", "kind/", "nosource = w @0",
                   "srcedited = y @0"}));
  EXPECT_EQ(Callback.Events.last(2), (QStringList{"Failed", "End"}));
}

TEST_F(TORVApplyChangesTest, OneFailingItemKeepsItsActionWithTheReasonAndTheRunGoesOn) {
  WriteFixture(*this, Lines({"L/a = 1 @0", "L/b = 2 @0", "L/c = 3 @0", "R/c = old @0", "R/d = 4 @0"}));
  TCompareState* root = Root();
  for (const char* name : {"a", "b", "c"}) Node(root, name, caLeftToRight);
  Node(root, "d", caDeleteRight);
  // The fault starts at the first matching call and goes on without end, so retrying would not
  // help. It is added after the fixture and nodes are ready, so that it hits only the run.
  AddFault(TFaultKind::Write, "R/b", 1, INT_MAX, ENOSPC);
  AddFault(TFaultKind::Delete, "R/d", 1, INT_MAX, EACCES);
  EXPECT_EQ(Apply(false), (TRunSummary{2, 2, 0, false}));
  // Faults are removed before the dumps, so that reading the results works on the plain file
  // system.
  FaultFileSystem().Reset();
  EXPECT_EQ(DumpTree(root), Lines({". DD NotSet LeaveIntact", "a F- NotSet LeaveIntact",
                                   qPrintable("b F- NotSet LeftToRight | " + GetOSErrorText(ENOSPC)),
                                   "c FF NotSet LeaveIntact",
                                   qPrintable("d -F NotSet DeleteRight | " + GetOSErrorText(EACCES))}));
  // Nothing of "b" remains after its failed write, and "d" survives its failed deletion. Neither
  // appears in the log, which lists completed changes only.
  EXPECT_EQ(DumpFolder(*this, "R"), Lines({"a = 1 @0", "c = 3 @0", "d = 4 @0"}));
  EXPECT_EQ(LoggedNames(), (QStringList{"FileCreate /a", "FileReplace /c"}));
  EXPECT_EQ(Callback.Events.last(2), (QStringList{"Failed", "End"}));
}

TEST_F(TORVApplyChangesTest, ACancelKeepsAndLogsWhatWasDoneAndEndsQuietly) {
  WriteFixture(*this, Lines({"L/a = 1 @0", "L/b = 2 @0", "L/c = 3 @0", "L/d = 4 @0", "R/a = 0 @0"}));
  TCompareState* root = Root();
  for (const char* name : {"a", "b", "c", "d"}) Node(root, name, caLeftToRight);
  // Progress calls: the root, a, b, then c is cancelled.
  Callback.CancelAtProgress = 4;
  // "c" is neither done nor failed. A cancel is told by the last field of the summary and by the
  // Failed event, not by an exception, so Apply() returns normally.
  EXPECT_EQ(Apply(false), (TRunSummary{2, 0, 0, true}));
  EXPECT_EQ(DumpFolder(*this, "R"), Lines({"a = 1 @0", "b = 2 @0"}));
  EXPECT_EQ(LoggedNames(), (QStringList{"FileReplace /a", "FileCreate /b"}));
  EXPECT_EQ(DumpFolder(*this, "BR/" + kRun), "a = 0 @0");
  EXPECT_EQ(Callback.Events.last(2), (QStringList{"Failed", "End"}));
}

TEST_F(TORVApplyChangesTest, AnErrorThatEndsTheRunReachesTheCallerAfterOnFailedAndOnEnd) {
  WriteFixture(*this, Lines({"L/a = 1 @0", "L/b = 2 @0"}));
  TCompareState* root = Root();
  for (const char* name : {"a", "b"}) Node(root, name, caLeftToRight);
  Callback.OnProgressCall = [](int call) {
    // Calls 1 and 2 are the root and "a", so the throw comes at "b", when "a" is already copied.
    // Unlike the failure of one item, an exception from the callback is not stored on a node but
    // ends the run.
    if (call == 3) throw ECheckError(QStringLiteral("callback broke"));
  };
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { Apply(false); }), "callback broke");
  EXPECT_EQ(Callback.Events.last(2), (QStringList{"Failed", "End"}));
  // The history run was closed with what was done.
  EXPECT_EQ(LoggedNames(), QStringList{"FileCreate /a"});
}

TEST_F(TORVApplyChangesTest, AHistoryThatCannotOpenEndsTheRunBeforeAnyChange) {
  WriteFixture(*this, Lines({"L/a = 1 @0"}));
  Node(Root(), "a", caLeftToRight);
  Project.Settings.GetRightPanel().SetBackupFolder(FullName("Unmakeable"));
  AddFault(TFaultKind::MakeFolder, "Unmakeable", 1, INT_MAX);
  EXPECT_FALSE(RaisedMessage<EUserMessage>([&] { Apply(false); }).isEmpty());
  // No progress event lies between the count and Failed: the history is opened after counting but
  // before the first node. That order keeps the panels untouched when no backup could be made.
  EXPECT_EQ(Callback.Events, (QStringList{"Begin", "CountStarted", "CountFinished 2", "Failed", "End"}));
  EXPECT_EQ(Tree("R"), QStringList());
}

TEST_F(TORVApplyChangesTest, PutsAnItemInPlaceOfOneOfTheOtherKindOnlyWhenNothingIsLostUnbackedUp) {
  const QString fileWay = "A file of this name is in the way; it is replaced by a folder only when backups are on "
                          "for its side";
  const QString folderWay = "A folder of this name holding 1 items is in the way; it is replaced by a file only "
                            "when backups are on for its side";
  const struct {
    const char* Name;
    QString Fixture;
    bool Backups;
    QString Right, Error, Backup;
  } cases[] = {
      {"file over an empty folder", Lines({"L/k = f @0", "R/k/"}), false, "k = f @0", "", ""},
      {"file over a folder with items", Lines({"L/k = f @0", "R/k/x = 1 @0"}), false, Lines({"k/", "k/x = 1 @0"}),
       folderWay, ""},
      {"file over a folder with items, backed up", Lines({"L/k = f @0", "R/k/x = 1 @0"}), true, "k = f @0", "",
       Lines({"k/", "k/x = 1 @0"})},
      {"folder over a file", Lines({"L/k/y = 2 @0", "R/k = f @0"}), false, "k = f @0", fileWay, ""},
      {"folder over a file, backed up", Lines({"L/k/y = 2 @0", "R/k = f @0"}), true, Lines({"k/", "k/y = 2 @0"}), "",
       "k = f @0"},
  };
  // An empty folder may go without a backup since nothing is lost with it. A file, or a folder
  // holding items, gives way only when the right side has backups on; otherwise the node keeps its
  // action and gets the error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TApplyPanels panels;
    panels.Project.Settings.GetRightPanel().SetEnableBackup(c.Backups);
    WriteFixture(panels, c.Fixture);
    TCompareState* k = panels.Node(panels.Root(), "k", caLeftToRight, crBothModified);
    // Only the cases with a folder on the left have this child. When "k" is refused, the child
    // cannot be copied either, because its parent is still a file.
    if (panels.Item("L/k/y")) panels.Node(k, "k/y", caLeftToRight);
    panels.Apply(false);
    EXPECT_EQ(DumpFolder(panels, "R"), c.Right);
    EXPECT_EQ(k->GetLastError(), c.Error);
    EXPECT_EQ(k->GetAction(), c.Error.isEmpty() ? caLeaveIntact : caLeftToRight);
    // The run folder exists only if something was backed up, so its absence is compared as empty
    // text.
    EXPECT_EQ(panels.Item("BR/" + kRun) ? DumpFolder(panels, "BR/" + kRun) : QString(), c.Backup);
  }
}

// ---- Flushing what the run changed ----

// Panels on the disk, seen through the fault file system.
class TDiskApplyPanels : public TApplyPanels {
 public:
  // The same fault file system is passed twice: as the one the panels work through, and as the one
  // that AddFault() sets up.
  TDiskApplyPanels() : TApplyPanels(DiskFaultFileSystem(), NewDiskFaultTestFolder(), &DiskFaultFileSystem()) {}
  // Appends text to events whenever a call of kind reaches an item at or below path.
  void Record(TFaultKind kind, const QString& path, const QString& text) {
    TFaultRule rule;
    rule.Kind = kind;
    // The rule has to fire on every matching call; the flush test relies on seeing each one to
    // prove there are no extra flushes.
    rule.Count = INT_MAX;
    // An empty path gives the base folder as prefix, which covers both panels, the backups and the
    // log.
    rule.PathPrefix = FullName(path);
    rule.Action = [this, text] { Events << text; };
    DiskFaultFileSystem().AddRule(std::move(rule));
  }
  QStringList Events;
};

// ---- New files ----

namespace {

// Someone makes the file at a new file's place after the run found the name free, while the copy
// is written: what they made is kept.
void ExpectANameTakenWhileTheCopyIsWrittenKept(TApplyPanels& panels, TFaultFileSystem& faults) {
  WriteFixture(panels, Lines({"L/d/late = ours @0", "L/d/other = o @0", "R/d/"}));
  TCompareState* root = panels.Root();
  TCompareState* d = panels.Node(root, "d", caLeaveIntact);
  panels.Node(d, "d/late", caLeftToRight);
  panels.Node(d, "d/other", caLeftToRight);
  TFaultRule rule;
  // Commit is the step that gives the written copy its final name. Acting there puts the other
  // file in place after any earlier look at the name, so only a check made by the commit itself
  // can notice it.
  rule.Kind = TFaultKind::Commit;
  rule.PathPrefix = panels.FullName("R/d/late");
  rule.Action = [&panels] { WriteFixture(panels, Lines({"R/d/late = theirs @5"})); };
  faults.AddRule(std::move(rule));

  EXPECT_EQ(panels.Apply(false), (TRunSummary{1, 1, 0, false}));
  EXPECT_EQ(DumpTree(root), Lines({". DD NotSet LeaveIntact", "d DD NotSet LeaveIntact",
                                   "d/late F- NotSet LeftToRight | Changed since the comparison; left as it is",
                                   "d/other F- NotSet LeaveIntact"}));
  EXPECT_EQ(DumpFolder(panels, "R"), Lines({"d/", "d/late = theirs @5", "d/other = o @0"}));
  // The single entry is for d/other; the refused copy of d/late leaves no trace in the log.
  EXPECT_EQ(panels.LoggedNames().size(), 1);
}

}  // namespace

TEST(ApplyChangesNewFiles, ANameTakenWhileTheCopyIsWrittenKeepsWhatTookIt) {
  {
    SCOPED_TRACE("RAM");
    TApplyPanels panels;
    ExpectANameTakenWhileTheCopyIsWrittenKept(panels, FaultFileSystem());
  }
  SCOPED_TRACE("disk");
  TDiskApplyPanels panels;
  ExpectANameTakenWhileTheCopyIsWrittenKept(panels, DiskFaultFileSystem());
}

// Panels on the disk through the local file system itself, whose new files take their names only
// while they are free, in one step: the run does not look the names up first.
class TLocalApplyPanels : public TDiskFolder, public TApplyPanels {
 public:
  TLocalApplyPanels() : TApplyPanels(*RegisteredLocalFileSystem(), Disk.Path(), nullptr) {}
};

// Whatever took a new file's name since the comparison is kept and the node fails as changed; with
// backups on, none of it is backed up and only the file made is logged.
TEST(ApplyChangesNewFiles, OnTheLocalDiskWhatTookTheNameSinceTheComparisonIsKept) {
  for (const bool backups : {false, true}) {
    SCOPED_TRACE(backups ? "backups" : "no backups");
    TLocalApplyPanels panels;
    panels.Project.GetSettings().GetRightPanel().SetEnableBackup(backups);
    WriteFixture(panels, Lines({"L/d/fifo = ours @0", "L/d/file = ours @0", "L/d/folder = ours @0",
                                "L/d/free = ours @0", "R/d/"}));
    TCompareState* root = panels.Root();
    TCompareState* d = panels.Node(root, "d", caLeaveIntact);
    for (const char* name : {"fifo", "file", "folder", "free"}) panels.Node(d, QStringLiteral("d/") + name, caLeftToRight);
    // Written after the nodes were made, so each of them recorded its right side as missing.
    // "free" is left alone as the control that must still be copied.
    WriteFixture(panels, Lines({"R/d/file = theirs @5", "R/d/folder/"}));
    // A FIFO is made directly because the fixture text has no form for it. It stands for an item
    // that listings do not show but that still occupies the name.
    ASSERT_EQ(mkfifo(panels.FullName("R/d/fifo").toUtf8().constData(), 0600), 0);

    EXPECT_EQ(panels.Apply(false), (TRunSummary{1, 3, 0, false}));
    const QString changed = "Changed since the comparison; left as it is";
    EXPECT_EQ(DumpTree(root), Lines({". DD NotSet LeaveIntact", "d DD NotSet LeaveIntact",
                                     qPrintable("d/fifo F- NotSet LeftToRight | " + changed),
                                     qPrintable("d/file F- NotSet LeftToRight | " + changed),
                                     qPrintable("d/folder F- NotSet LeftToRight | " + changed),
                                     "d/free F- NotSet LeaveIntact"}));
    EXPECT_EQ(DumpFolder(panels, "R"), Lines({"d/", "d/file = theirs @5", "d/folder/", "d/free = ours @0"}));
    // No temporary is left, and the FIFO the listings leave out is still there.
    EXPECT_EQ(QDir(panels.FullName("R/d")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{"fifo", "file", "folder", "free"}));
    EXPECT_EQ(panels.Tree("BR"), QStringList());
    // With backups off for the right side, even the creation of d/free is not logged.
    EXPECT_EQ(panels.LoggedNames().size(), backups ? 1 : 0);
  }
}

TEST(ApplyChangesFlush, TheDiskIsFlushedOnceAfterTheChangesAndBeforeTheLogAlsoWhenCancelled) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "complete");
    TDiskApplyPanels panels;
    WriteFixture(panels, Lines({"L/a/f = new @100", "R/a/f = old @0", "L/b/g = g @10", "L/c/h = h @20", "R/del = d @0"}));
    TCompareState* root = panels.Root();
    panels.Node(panels.Node(root, "a", caLeaveIntact), "a/f", caLeftToRight);
    panels.Node(panels.Node(root, "b", caLeftToRight), "b/g", caLeftToRight);
    panels.Node(panels.Node(root, "c", caLeftToRight), "c/h", caLeftToRight);
    panels.Node(root, "del", caDeleteRight);
    // Panels, backups and log share the disk.
    panels.Record(TFaultKind::Flush, QString(), "flush");
    panels.Record(TFaultKind::Commit, "Track", "log");
    // The fourth progress report is the one of "b".
    if (cancel) panels.Callback.CancelAtProgress = 4;
    // A complete run does a/f, b, b/g, c, c/h and del, which is 6. The cancelled one sees the
    // root, a and a/f first and stops at b, so only a/f is done.
    EXPECT_EQ(panels.Apply(false), (cancel ? TRunSummary{1, 0, 0, true} : TRunSummary{6, 0, 0, false}));
    // The last flush is the log's own.
    EXPECT_EQ(panels.Events, (QStringList{"flush", "log", "flush"}));
    EXPECT_EQ(panels.LoggedNames().first(), "FileReplace a/f");
    EXPECT_EQ(panels.Content("R/a/f"), "new");
  }
}

TEST(ApplyChangesFlush, AFlushThatFailsFailsTheRunNamingTheFolderAndTheLogStillTellsWhatWasDone) {
  TDiskApplyPanels panels;
  WriteFixture(panels, Lines({"L/n/f = new @100"}));
  TCompareState* root = panels.Root();
  panels.Node(panels.Node(root, "n", caLeftToRight), "n/f", caLeftToRight);
  // The first folder the run changed is the left backup folder, where it made its run folder:
  // the disk is flushed through it.
  panels.AddFault(TFaultKind::Flush, QString(), 1, 1, EIO);
  // A failed flush concerns the whole run and not one item, so it reaches the caller as an
  // exception and no node is blamed. The files stay as copied.
  EXPECT_EQ(RaisedMessage<EOSError>([&] { panels.Apply(false); }),
            QStringLiteral("Cannot flush the file system of %1 to its storage: %2")
                .arg(panels.FullName("BL"), GetOSErrorText(EIO)));
  EXPECT_EQ(panels.Callback.Events.filter("Succeeded"), QStringList());
  EXPECT_EQ(panels.Callback.Events.last(2), (QStringList{"Failed", "End"}));
  EXPECT_EQ(panels.LoggedNames(), (QStringList{"FolderCreate /n", "FileCreate n/f"}));
  EXPECT_EQ(panels.Content("R/n/f"), "new");
}
