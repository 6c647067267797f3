/*
 * Runs file operations through Works on a left and a right test tree and checks what History keeps
 * of them: old items in a run folder under BL or BR, and an action log under Track. A test opens a
 * run with BeginHistory, makes its changes through Works or by calling the hooks itself, and
 * closes with EndHistory or CancelHistory; the log is read after that, since the end of the run
 * completes it. The side is picked by a bool, true for left and false for right. Panel settings
 * and injected faults have to be in place before the step they are meant to influence.
 */
#include "tests/Core/FileWorksTestSupport.h"

#include <climits>

#include "common/LastError.h"
#include "common/WinTools.h"

namespace {

// Files on a target get the old time and sources the new one, so a time found in a backup or a log
// line tells which of the two it came from.
const DateTime kOldTime = EncodeDateTime(2023, 1, 2, 3, 4, 5);
const DateTime kNewTime = EncodeDateTime(2024, 2, 3, 4, 5, 6);
// The log's text form of the two times above, zero-padded. Each pair has to be changed together.
const QString kOldText = QStringLiteral("2023.01.02 03:04:05 GMT");
const QString kNewText = QStringLiteral("2024.02.03 04:05:06 GMT");
// The fixture's clock as a run name.
const QString kRun = QStringLiteral("240305140709");

// Uses folder and item twice because a backup keeps the relative path of its item, which makes
// historyFolder and historyName equal to itemFolder and itemName.
TLogAction Line(const QString& name, const QString& applyTo, const QString& folder, const QString& item,
                const QString& time) {
  return {name, applyTo, folder, item, time, folder, item};
}

}  // namespace

class TORVBasicHistoryTest : public TFileWorksTest {
 protected:
  // The source lies in src, beside the compared folders L and R. Its time is what a logged create
  // or replace is expected to show.
  TORVBasicHistoryTest() { Source = MakeFile("src/new", "new content", kNewTime); }

  std::vector<TLogAction> LoggedActions() { return ReadActionLog(LogBytes()).Actions; }
  IORVPanelOptions& Right() { return Project.GetSettings().GetRightPanel(); }
  IORVProjectOptions& Options() { return Project.GetSettings().GetProjectOptions(); }

  std::shared_ptr<ICommonFileFSItem> Source;
};

TEST_F(TORVBasicHistoryTest, BacksUpAReplacedFileAtItsPathInTheRunFolderWithItsTime) {
  // Two folders deep, so that the backup must rebuild a and b inside the run folder.
  MakeFile("R/a/b/f", "old content", kOldTime);
  History.BeginHistory();
  EXPECT_EQ(History.GetRunName(), kRun);
  ASSERT_TRUE(Works.ReplaceFile(false, Source, File("R/a/b/f")));
  History.EndHistory();

  // Folders end in a slash and come before their contents, so the list shows the whole chain and
  // that nothing else was made.
  EXPECT_EQ(Tree("BR"), (QStringList{kRun + "/", kRun + "/a/", kRun + "/a/b/", kRun + "/a/b/f"}));
  EXPECT_EQ(Content("BR/" + kRun + "/a/b/f"), "old content");
  EXPECT_EQ(Supports<ICommonFSElement>(Item("BR/" + kRun + "/a/b/f"))->GetUpdateDateTimeGMT(), kOldTime);
  EXPECT_EQ(Content("R/a/b/f"), "new content");
  // The left side's run folder stayed empty and is gone.
  EXPECT_EQ(Tree("BL"), QStringList());
  EXPECT_EQ(Tree("Track"), QStringList{"Actions" + kRun + ".xml"});
  // A replace is logged with the time of the source, which the target has from then on, and not
  // with the time of the run.
  EXPECT_EQ(LoggedActions(), (std::vector{Line("FileReplace", "Right", "a/b", "f", kNewText)}));
}

TEST_F(TORVBasicHistoryTest, ABackupCopyIsNoWiderThanItsSource) {
  const auto target = MakeFile("R/f", "old", kOldTime);
  // Zero means the flag was set. Without this check a failed setup would look like a wrong backup
  // later.
  ASSERT_EQ(Supports<ICommonFSElement>(target)->ModifyFlags(FILE_ATTRIBUTE_READONLY, 0), 0);
  History.BeginHistory();
  ASSERT_TRUE(Works.ReplaceFile(false, Source, target));
  History.EndHistory();
  // The mask keeps other flags out of the comparison, as the backup may carry more than this one.
  EXPECT_EQ(Supports<ICommonFSElement>(Item("BR/" + kRun + "/f"))->GetFlags() & FILE_ATTRIBUTE_READONLY,
            FILE_ATTRIBUTE_READONLY);
}

// Sends five kinds of change through one log and compares it byte for byte, so a different
// spacing, attribute order or escaping fails here.
TEST_F(TORVBasicHistoryTest, WritesTheExactLogText) {
  MakeFile("R/sub dir/old.txt", "old", kOldTime);
  MakeFile("R/gone.txt", "gone", kOldTime);
  Folder("R/emptydir");
  Folder("L/newdir");
  // Folder times are set through the parent. Both folder lines of the log show such a time, so
  // without these two calls the expected text could not be fixed.
  ASSERT_TRUE(Folder("R")->SetChildUpdateDateTimeGMT("emptydir", kOldTime));
  ASSERT_TRUE(Folder("L")->SetChildUpdateDateTimeGMT("newdir", kNewTime));

  History.BeginHistory();
  // The bytes are UTF-8 for U+00FC and U+1F600. The second takes two UTF-16 units, yet the log has
  // to write it as one character reference and not as two surrogates.
  ASSERT_TRUE(Works.CreateNewFile(true, Source, Folder("L"), QString::fromUtf8("\xC3\xBC\xF0\x9F\x98\x80.txt")));
  // The name may be a path: it is split into itemFolder "sub dir" and itemName "a&b.txt", with the
  // ampersand written as a character reference.
  ASSERT_TRUE(Works.CreateNewFile(false, Source, Folder("R"), "sub dir/a&b.txt"));
  ASSERT_TRUE(Works.ReplaceFile(false, Source, File("R/sub dir/old.txt")));
  ASSERT_TRUE(Works.DeleteItem(false, Supports<ICommonFSElement>(Item("R/gone.txt"))));
  // The last argument lends the new folder its time, kNewTime from L/newdir, which the
  // FolderCreate line shows.
  ASSERT_TRUE(Works.CreateFolderByPath(false, Folder("R"), "newdir", Folder("L/newdir")));
  ASSERT_TRUE(Works.DeleteItem(false, Supports<ICommonFSElement>(Item("R/emptydir"))));
  History.EndHistory();

  // Computer name and roots depend on the machine and the test folder, so they are spliced in. The
  // time in the head, down to the millisecond, is the fixture's clock.
  const QString expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<actions GMTDateTime=\"2024.03.05 14:07:09.123 GMT\" ComputerID=\"" +
      GetComputerNameText(ComputerNameNetBIOS) + "\" LeftRoot=\"" + FullName("L") + "\" RightRoot=\"" +
      FullName("R") +
      "\" LeftRootId=\"\" RightRootId=\"\">\r\n"
      "<action name=\"FileCreate\" applyTo=\"Left\" itemFolder=\"\" itemName=\"&#x00FC;&#x1F600;.txt\" "
      "itemDateTimeGMT=\"2024.02.03 04:05:06 GMT\" historyFolder=\"\" historyName=\"&#x00FC;&#x1F600;.txt\" />\r\n"
      "<action name=\"FileCreate\" applyTo=\"Right\" itemFolder=\"sub dir\" itemName=\"a&#x0026;b.txt\" "
      "itemDateTimeGMT=\"2024.02.03 04:05:06 GMT\" historyFolder=\"sub dir\" historyName=\"a&#x0026;b.txt\" />\r\n"
      "<action name=\"FileReplace\" applyTo=\"Right\" itemFolder=\"sub dir\" itemName=\"old.txt\" "
      "itemDateTimeGMT=\"2024.02.03 04:05:06 GMT\" historyFolder=\"sub dir\" historyName=\"old.txt\" />\r\n"
      "<action name=\"FileDelete\" applyTo=\"Right\" itemFolder=\"\" itemName=\"gone.txt\" "
      "itemDateTimeGMT=\"2023.01.02 03:04:05 GMT\" historyFolder=\"\" historyName=\"gone.txt\" />\r\n"
      "<action name=\"FolderCreate\" applyTo=\"Right\" itemFolder=\"\" itemName=\"newdir\" "
      "itemDateTimeGMT=\"2024.02.03 04:05:06 GMT\" historyFolder=\"\" historyName=\"newdir\" />\r\n"
      "<action name=\"FolderDelete\" applyTo=\"Right\" itemFolder=\"\" itemName=\"emptydir\" "
      "itemDateTimeGMT=\"2023.01.02 03:04:05 GMT\" historyFolder=\"\" historyName=\"emptydir\" />\r\n"
      "</actions>\r\n";
  // UTF-16LE code units without a byte-order mark.
  const QByteArray bytes = LogBytes();
  // Each UTF-16 unit is two bytes, hence the size times 2. They are taken in host order, which
  // matches the log on a little-endian machine.
  EXPECT_EQ(bytes, QByteArray(reinterpret_cast<const char*>(expected.utf16()), expected.size() * 2));

  // Reading the log back must undo the escaping, so names come out as they were passed to Works.
  const TActionLog log = ReadActionLog(bytes);
  EXPECT_EQ(log.GMTDateTime, "2024.03.05 14:07:09.123 GMT");
  EXPECT_EQ(log.ComputerID, GetComputerNameText(ComputerNameNetBIOS));
  EXPECT_EQ(log.LeftRoot, FullName("L"));
  EXPECT_EQ(log.RightRoot, FullName("R"));
  EXPECT_EQ(log.Actions[0].ItemName, QString::fromUtf8("\xC3\xBC\xF0\x9F\x98\x80.txt"));
  EXPECT_EQ(log.Actions[1], Line("FileCreate", "Right", "sub dir", "a&b.txt", kNewText));
  // Created items have no old state to keep, so a&b.txt and newdir are missing here, while the
  // deleted empty folder is kept as an empty folder.
  EXPECT_EQ(Tree("BR"), (QStringList{kRun + "/", kRun + "/sub dir/", kRun + "/sub dir/old.txt", kRun + "/gone.txt",
                                     kRun + "/emptydir/"}));
}

TEST_F(TORVBasicHistoryTest, TakesTheSideRootsFromTheCurrentTree) {
  // The panels name other folders than the compared ones, as after a change of the options.
  MakeFile("R2/a/f", "old", kOldTime);
  // This name must not show up in the log: the run takes its roots from Project.Root, set next.
  Project.GetSettings().GetLeftPanel().SetPrimaryFolder(FullName("elsewhere"));
  Project.Root = std::make_unique<TCompareState>(nullptr, Supports<ICommonFSElement>(Item("L")),
                                                 Supports<ICommonFSElement>(Item("R2")), crAllSame, caLeaveIntact);
  History.BeginHistory();
  ASSERT_TRUE(Works.ReplaceFile(false, Source, File("R2/a/f")));
  // With R2 as the right root, R/g lies outside the compared tree, so the change is refused and
  // gets no log line.
  EXPECT_FALSE(Works.CreateNewFile(false, Source, Folder("R"), "g"));
  EXPECT_EQ(GetLastError(), EINVAL);
  History.EndHistory();
  const TActionLog log = ReadActionLog(LogBytes());
  EXPECT_EQ(log.LeftRoot, FullName("L"));
  EXPECT_EQ(log.RightRoot, FullName("R2"));
  EXPECT_EQ(log.Actions, (std::vector{Line("FileReplace", "Right", "a", "f", kNewText)}));
  EXPECT_EQ(Content("BR/" + kRun + "/a/f"), "old");
}

TEST_F(TORVBasicHistoryTest, ARunThatChangesNothingLeavesNoRunFolderAndAThreeLineLog) {
  // With incremental backups off, the right side's run folder is NoHistory instead of one named
  // after the run.
  Right().SetEnableIncrementalBackup(false);
  History.BeginHistory();
  // The run folder exists as soon as the run is open; ending the run removes it if it is still
  // empty.
  EXPECT_EQ(Tree("BR"), QStringList{"NoHistory/"});
  History.EndHistory();
  EXPECT_EQ(Tree("BL"), QStringList());
  EXPECT_EQ(Tree("BR"), QStringList());
  // fromUtf16 counts in code units, so the byte size is halved. It copies the text, which matters
  // because the bytes belong to a temporary.
  const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(LogBytes().constData()), LogBytes().size() / 2);
  // The three lines are the XML declaration, the opening actions tag and its closing tag.
  EXPECT_EQ(text.count(QStringLiteral("\r\n")), 3);
  EXPECT_TRUE(LoggedActions().empty());
  EXPECT_EQ(History.GetRunName(), QString());
}

TEST_F(TORVBasicHistoryTest, ASideWithoutBackupsIsNeitherBackedUpNorLogged) {
  Right().SetEnableBackup(false);
  MakeFile("R/f", "old", kOldTime);
  MakeFile("L/g", "old", kOldTime);
  History.BeginHistory();
  ASSERT_TRUE(Works.ReplaceFile(false, Source, File("R/f")));
  ASSERT_TRUE(Works.DeleteItem(false, Supports<ICommonFSElement>(Item("R/f"))));
  ASSERT_TRUE(Works.ReplaceFile(true, Source, File("L/g")));
  History.EndHistory();
  EXPECT_EQ(Tree("BR"), QStringList());
  EXPECT_EQ(Tree("BL"), (QStringList{kRun + "/", kRun + "/g"}));
  // An item directly in the root is logged with an empty folder.
  EXPECT_EQ(LoggedActions(), (std::vector{Line("FileReplace", "Left", "", "g", kNewText)}));
}

TEST_F(TORVBasicHistoryTest, DeletionsAreBackedUpButLoggedOnlyWhenTracked) {
  Options().SetTrackFileDeletions(false);
  MakeFile("R/d/f", "old", kOldTime);
  History.BeginHistory();
  ASSERT_TRUE(Works.DeleteItem(false, Supports<ICommonFSElement>(Item("R/d/f"))));
  // d can go only after f, since a folder with contents is not deleted. Its backup folder was
  // already made for f and must keep that copy.
  ASSERT_TRUE(Works.DeleteItem(false, Supports<ICommonFSElement>(Item("R/d"))));
  // With no source folder to take a time from, the log line shows the fixture's clock, 14:07:09.
  ASSERT_TRUE(Works.CreateFolder(false, Folder("R"), "e", nullptr));
  History.EndHistory();
  EXPECT_EQ(Tree("BR"), (QStringList{kRun + "/", kRun + "/d/", kRun + "/d/f"}));
  EXPECT_EQ(LoggedActions(), (std::vector{Line("FolderCreate", "Right", "", "e", "2024.03.05 14:07:09 GMT")}));
}

TEST_F(TORVBasicHistoryTest, RunsInTheSameSecondGetRunFoldersAndLogsOfTheirOwn) {
  MakeFile("R/f", "first", kOldTime);
  // Run one keeps "first" and puts "second" in place, run two keeps "second" and puts "third" in
  // place. The clock stands still, so run two finds its name taken and gets the suffix -2.
  for (const char* content : {"second", "third"}) {
    History.BeginHistory();
    ASSERT_TRUE(Works.ReplaceFile(false, MakeFile("src/f", content, kNewTime), File("R/f")));
    History.EndHistory();
  }
  EXPECT_EQ(Tree("BR"), (QStringList{kRun + "/", kRun + "/f", kRun + "-2/", kRun + "-2/f"}));
  EXPECT_EQ(Content("BR/" + kRun + "/f"), "first");
  EXPECT_EQ(Content("BR/" + kRun + "-2/f"), "second");
  EXPECT_EQ(Tree("Track"), (QStringList{"Actions" + kRun + ".xml", "Actions" + kRun + "-2.xml"}));
}

TEST_F(TORVBasicHistoryTest, WithoutIncrementalBackupsEveryRunSharesTheNoHistoryFolder) {
  Right().SetEnableIncrementalBackup(false);
  MakeFile("R/f", "first", kOldTime);
  for (const char* content : {"second", "third"}) {
    History.BeginHistory();
    ASSERT_TRUE(Works.ReplaceFile(false, MakeFile("src/f", content, kNewTime), File("R/f")));
    History.EndHistory();
  }
  // Both runs use one folder, so the copy of "first" from run one is overwritten by "second" from
  // run two.
  EXPECT_EQ(Tree("BR"), (QStringList{"NoHistory/", "NoHistory/f"}));
  EXPECT_EQ(Content("BR/NoHistory/f"), "second");
}

TEST_F(TORVBasicHistoryTest, ACancelledRunKeepsItsBackupsAndWritesTheLogOfWhatItDid) {
  MakeFile("R/f", "old", kOldTime);
  MakeFile("R/g", "old g", kOldTime);
  History.BeginHistory();
  ASSERT_TRUE(Works.ReplaceFile(false, Source, File("R/f")));
  ASSERT_TRUE(Works.DeleteItem(false, Supports<ICommonFSElement>(Item("R/g"))));
  // Cancelling still completes the log and removes the empty left run folder, as an ordinary end
  // does; the backups and lines made so far stay.
  History.CancelHistory();
  EXPECT_EQ(Tree("BR"), (QStringList{kRun + "/", kRun + "/f", kRun + "/g"}));
  EXPECT_EQ(Tree("BL"), QStringList());
  EXPECT_EQ(LoggedActions(), (std::vector{Line("FileReplace", "Right", "", "f", kNewText),
                                          Line("FileDelete", "Right", "", "g", kOldText)}));
}

TEST_F(TORVBasicHistoryTest, AnUndoRestoresOnlyWhatThisOperationBackedUp) {
  // A copy of an earlier run lies in the shared run folder.
  Right().SetEnableIncrementalBackup(false);
  // Neither name exists in R, so an undo that went by the backup folder alone would find these
  // stale copies and put them there.
  MakeFile("BR/NoHistory/new", "stale", kOldTime);
  MakeFile("BR/NoHistory/gone", "stale", kOldTime);
  MakeFile("R/f", "old", kOldTime);
  const auto folder = Folder("R");
  // From here the test calls the hooks itself, in the order a change needs them: a before-hook,
  // the change, then an undo or an after-hook.
  History.BeginHistory();

  // A file that was not there: nothing is restored, whatever the backup folder holds.
  ASSERT_TRUE(History.BeforeFileWrite(false, folder, Source, "new"));
  // Stands for a target left half written. The undo reports success although it has nothing to
  // bring back, and leaves this content alone.
  MakeFile("R/new", "partial", kNewTime);
  EXPECT_TRUE(History.UndoFileWrite(false, folder, true, "new"));
  EXPECT_EQ(Content("R/new"), "partial");
  ASSERT_TRUE(History.BeforeFileDelete(false, folder, "gone"));
  EXPECT_TRUE(History.UndoFileDelete(false, folder, "gone"));
  EXPECT_FALSE(Item("R/gone"));

  // A file that was there: its copy comes back over a touched target.
  ASSERT_TRUE(History.BeforeFileWrite(false, folder, Source, "f"));
  MakeFile("R/f", "partial", kNewTime);
  EXPECT_TRUE(History.UndoFileWrite(false, folder, true, "f"));
  EXPECT_EQ(Content("R/f"), "old");

  // An undo for another item than the last before-hook's does nothing.
  ASSERT_TRUE(History.BeforeFileWrite(false, folder, Source, "f"));
  MakeFile("R/f", "changed", kNewTime);
  EXPECT_TRUE(History.UndoFileWrite(false, folder, true, "other"));
  EXPECT_EQ(Content("R/f"), "changed");
  // The after-hook turns the pending change into a log line. The writes undone above had none, so
  // a single FileReplace is logged.
  History.AfterFileWrite(false, folder, "f");
  History.EndHistory();
  EXPECT_EQ(LoggedActions(), (std::vector{Line("FileReplace", "Right", "", "f", kNewText)}));
}

TEST_F(TORVBasicHistoryTest, AFailedChangeLeavesNoLineAndAFolderThatWasThereGetsNone) {
  MakeFile("R/f", "old", kOldTime);
  Folder("R/there");
  History.BeginHistory();
  // A fault is bound to a kind of call and a path: here the deletion of R/f fails, while other
  // calls on it go through.
  AddFault(TFaultKind::Delete, "R/f");
  EXPECT_FALSE(Works.DeleteItem(false, Supports<ICommonFSElement>(Item("R/f"))));
  AddFault(TFaultKind::MakeFolder, "R/made");
  EXPECT_FALSE(Works.CreateFolder(false, Folder("R"), "made", nullptr));
  // A folder that exists already counts as success, but nothing was changed and so nothing is
  // logged.
  EXPECT_TRUE(Works.CreateFolder(false, Folder("R"), "there", nullptr));
  History.EndHistory();
  EXPECT_TRUE(LoggedActions().empty());
  EXPECT_EQ(Content("R/f"), "old");
}

TEST_F(TORVBasicHistoryTest, AnItemOutsideTheSideRootIsRefused) {
  MakeFile("L/f", "left", kOldTime);
  History.BeginHistory();
  // false claims the right side while the folder belongs to the left, so the hook has to refuse.
  EXPECT_FALSE(History.BeforeFileWrite(false, Folder("L"), Source, "f"));
  EXPECT_EQ(GetLastError(), EINVAL);
  // "R2" begins with the root's name but lies beside it.
  EXPECT_FALSE(History.BeforeFolderCreate(false, Folder("R2"), "x", nullptr));
  // From R this path climbs out and ends at L/f, a file that exists; the content check below would
  // show a write through it.
  EXPECT_FALSE(Works.CreateNewFile(false, Source, Folder("R"), "a/../../L/f"));
  History.EndHistory();
  EXPECT_EQ(Content("L/f"), "left");
}

TEST_F(TORVBasicHistoryTest, AFolderThatCannotBeMadeStopsTheRunBeforeItOpens) {
  const QString message = "Can't create folder name ";
  // Setup breaks one thing, and Message is the full expected text: the prefix and then the folder
  // that could not be made. For an empty backup folder nothing follows the prefix.
  const struct {
    const char* Name;
    std::function<void()> Setup;
    QString Message;
  } cases[] = {
      {"no backup folder", [&] { Right().SetBackupFolder(""); }, message},
      {"no file system", [&] { Right().SetBackupFolder("nowhere://x"); }, message + "nowhere://x"},
      {"no tracking folder", [&] { Options().SetTrackingOptionsFolder("nowhere://t"); }, message + "nowhere://t"},
      {"run folder", [&] { AddFault(TFaultKind::MakeFolder, "BR/" + kRun); }, message + FullName("BR/" + kRun)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Setup();
    EXPECT_EQ(RaisedMessage<EUserMessage>([&] { History.BeginHistory(); }), c.Message);
    // Nothing is open: hooks let changes through and ending writes nothing.
    EXPECT_TRUE(History.BeforeFileWrite(false, Folder("R"), Source, "x"));
    // Ending a run that did not open must leave no log in Track, and no run folder on the left
    // side either, although that side's settings were valid.
    History.EndHistory();
    EXPECT_EQ(Tree("Track"), QStringList());
    EXPECT_EQ(Tree("BL"), QStringList());
    // Takes back what the setups changed, so the next case starts from working settings. A new
    // case that alters anything else has to be taken back here too.
    FaultFileSystem().Reset();
    Right().SetBackupFolder(FullName("BR"));
    Options().SetTrackingOptionsFolder(FullName("Track"));
  }
}

TEST_F(TORVBasicHistoryTest, ALogThatCannotBeWrittenSaysSoWithItsNameAndTheSystemsReason) {
  // Writes after the opening are counted: 1 is the FileReplace line, 2 the FileDelete line, 3 the
  // end tag. Failing at 2 therefore leaves one line and failing at 3 leaves two; the failing
  // commit comes after both lines are written.
  const struct {
    const char* Name;
    TFaultKind Kind;
    int Call;    // of the calls on Track after the run opened (0: from before it opens)
    bool Opens;  // BeginHistory succeeds
    int Lines;   // the operations logged
  } cases[] = {
      {"the log cannot be made", TFaultKind::Open, 0, false, 0},
      {"a line cannot be written", TFaultKind::Write, 2, true, 1},
      {"the end cannot be written", TFaultKind::Write, 3, true, 2},
      {"the log cannot reach the disk", TFaultKind::Commit, 1, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // New panels for each case, so logs and backups do not carry over. Source is still the
    // fixture's own file.
    TTestPanels panels;
    const QString message = "Can't write the action log " + panels.FullName("Track/Actions" + kRun + ".xml") + ": " +
                            GetOSErrorText(ENOSPC);
    panels.MakeFile("R/f", "old f", kOldTime);
    panels.MakeFile("R/g", "old g", kOldTime);
    // Call 0 puts the fault in place before the run opens and lets it strike from the first
    // matching call on.
    if (c.Call == 0) panels.AddFault(c.Kind, "Track", 1, INT_MAX, ENOSPC);
    if (!c.Opens) {
      // A run whose log cannot be made takes back its run folders and has no name, so there is
      // nothing to end.
      EXPECT_EQ(RaisedMessage<EUserMessage>([&] { panels.History.BeginHistory(); }), message);
      EXPECT_EQ(panels.History.GetRunName(), QString());
      EXPECT_EQ(panels.Tree("BR"), QStringList());
      EXPECT_EQ(panels.Tree("Track"), QStringList());
      continue;
    }
    panels.History.BeginHistory();
    // INT_MAX keeps the fault in force for later calls too, so a repeated attempt would not get
    // past it.
    panels.AddFault(c.Kind, "Track", c.Call, INT_MAX, ENOSPC);
    // The run goes on: the changes are made and backed up, and the run fails at its end.
    EXPECT_TRUE(panels.Works.ReplaceFile(false, Source, panels.File("R/f")));
    EXPECT_TRUE(panels.Works.DeleteItem(false, Supports<ICommonFSElement>(panels.Item("R/g"))));
    EXPECT_EQ(RaisedMessage<EUserMessage>([&] { panels.History.EndHistory(); }), message);
    FaultFileSystem().Reset();
    // The run counts as closed even though EndHistory threw.
    EXPECT_EQ(panels.History.GetRunName(), QString());
    EXPECT_EQ(panels.Tree("BR"), (QStringList{kRun + "/", kRun + "/f", kRun + "/g"}));
    EXPECT_EQ(panels.Content("R/f"), "new content");
    // The log tells what was done up to the failure.
    const std::vector<TLogAction> logged = ReadActionLog(WithEndTag(panels.LogBytes())).Actions;
    const std::vector<TLogAction> done{Line("FileReplace", "Right", "", "f", kNewText),
                                       Line("FileDelete", "Right", "", "g", kOldText)};
    // Compares with the first c.Lines changes in the order they were made, so a line lost from the
    // middle would not match.
    EXPECT_EQ(logged, std::vector<TLogAction>(done.begin(), done.begin() + c.Lines));
  }
}
