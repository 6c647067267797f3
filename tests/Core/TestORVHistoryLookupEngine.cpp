/*
 * Tests how the history engine turns action logs, which are UTF-16 XML files in a tracking folder,
 * into records looked up by file system and relative path. Most tests write logs into a RAM folder
 * through the fixture's helpers, call Reload() to build an engine over the shared Project, and
 * then ask that engine for records and warnings. Files and settings have to be in place before
 * Reload(), because the tests see a change only after the next one. The last two tests do without
 * the fixture: one puts read faults under the engine, the other reads logs from a real disk.
 */
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QStringList>

#include "Core/UCustomProject.h"
#include "Core/UORVHistoryLookupEngine.h"
#include "common/TimeTools.h"
#include "tests/Core/FileWorksTestSupport.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"

namespace {

// Tracking on in that folder, every log read whatever its age.
void ReadLogsIn(TCorvaProject& project, const QString& trackingFolder) {
  IORVProjectSettings& settings = project.GetSettings();
  settings.GetProjectOptions().SetEnableTrackingOptions(true);
  settings.GetProjectOptions().SetTrackingOptionsFolder(trackingFolder);
  // With the filter off the time of a log file does not matter, so an engine built without the
  // fixture's fixed clock reads these logs as well.
  settings.GetFileFilterOptions().SetEnableFilterByDateSpan(false);
}

// A log of one record for item, the text of its root element padded with that many blanks; its
// roots are those of a project without folders.
QByteArray OneRecordLog(const QString& item, int padding) {
  // The record comes before the padding, so in a long log it lies at the very start and the blanks
  // only push the end tag away. Both placeholders are filled by one arg call, so a percent sign in
  // the item would not be taken for the second one.
  const QString text = QStringLiteral(
                           "<actions LeftRoot=\"\" RightRoot=\"\"><action name=\"FileCreate\" applyTo=\"Left\" itemFolder=\"\" itemName=\"%1\" "
                           "itemDateTimeGMT=\"2024.05.01 09:00:00 GMT\"/>%2</actions>")
                           .arg(item, QString(padding, QLatin1Char(' ')));
  // size() counts UTF-16 code units and each takes two bytes, so a text of 10 units gives 20
  // bytes. The units keep the byte order of the machine, which is little-endian where these tests
  // hold. The array copies the bytes, so it may outlive text.
  return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// A tracking folder of its own with logs written as the history writer writes them, and an
// engine over it whose clock stands at Now.
class HistoryLookupEngine : public ::testing::Test {
 protected:
  HistoryLookupEngine() : Folder(NewRAMTestFolder()), Now(EncodeDateTime(2024, 5, 10, 12, 0, 0)) {
    // Both roots really exist here; the test of a missing root deletes "R" itself.
    for (const char* name : {"L", "R", "Track"}) Folder->CreateFolder(QString::fromLatin1(name));
    IORVProjectSettings& settings = Project.GetSettings();
    settings.GetLeftPanel().SetPrimaryFolder(FullName("L"));
    settings.GetRightPanel().SetPrimaryFolder(FullName("R"));
    ReadLogsIn(Project, FullName("Track"));
  }

  // Plain joining, so name may be a path such as "Track/Actions1.xml" or end in a separator, as
  // "R/" does in one test.
  QString FullName(const QString& name) const { return Folder->GetFullName() + QLatin1Char('/') + name; }

  // Writes a log of action lines for the project's roots into the tracking folder, changed at time.
  void WriteLog(const QString& name, const QStringList& actions, DateTime time = 0) {
    // Every log written this way carries the run time that LogText puts in its header, 2024-05-01
    // 10:00. Tests that need runs of different times write the root element themselves through
    // WriteRaw.
    WriteRaw(name, LogText(actions), time);
  }
  void WriteRaw(const QString& name, const QString& text, DateTime time = 0) { WriteFile(name, Utf16(text), time); }
  // A time of 0 stands for the default, one hour before Now, since a DateTime counts in days. That
  // default is inside any span of days and earlier than the clock, so such a log passes the date
  // filter. A failing ASSERT leaves only this helper, and the calling test goes on.
  void WriteFile(const QString& name, const QByteArray& bytes, DateTime time = 0) {
    const auto track = Supports<ICommonFolderFSItem>(Folder->GetChildByShortName(QStringLiteral("Track")));
    const IStreamPtr stream = track->CreateFile(name);
    WriteBytes(*stream, bytes);
    ASSERT_TRUE(track->SetChildUpdateDateTimeGMT(name, time ? time : Now - 1.0 / 24));
  }
  // The text as the history writes it: UTF-16LE without a byte-order mark.
  static QByteArray Utf16(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  }
  // The attributes that name the project's roots, as the history writes them.
  QString Roots() const { return QStringLiteral(" LeftRoot=\"%1\" RightRoot=\"%2\"").arg(FullName("L"), FullName("R")); }
  // A whole log of action lines, its root element with those attributes (the project's roots
  // when null).
  QString LogText(const QStringList& actions, const QString& rootAttributes = QString()) const {
    // Null and empty differ here: a null argument puts in the project's roots, while an empty but
    // not null one writes a root element that names no folders.
    QStringList lines{QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"),
                      QStringLiteral("<actions GMTDateTime=\"2024.05.01 10:00:00.000 GMT\" ComputerID=\"PC\"%1>")
                          .arg(rootAttributes.isNull() ? Roots() : rootAttributes)};
    lines << actions << QStringLiteral("</actions>");
    return lines.join(QStringLiteral("\r\n"));
  }
  static QString Action(const QString& name, const QString& applyTo, const QString& folder, const QString& item,
                        const QString& time) {
    // The values go into the XML as they are, without escaping. A caller has to write references
    // itself, as in "x&#x0026;y.txt" for x&y.txt, and can in turn pass text that is malformed on
    // purpose. One arg call fills all five places, so folder and item appear twice without being
    // scanned for placeholders.
    return QStringLiteral(
               "<action name=\"%1\" applyTo=\"%2\" itemFolder=\"%3\" itemName=\"%4\" itemDateTimeGMT=\"%5\" "
               "historyFolder=\"%3\" historyName=\"%4\" />")
        .arg(name, applyTo, folder, item, time);
  }

  // Each call replaces the engine, so references and record pointers obtained from the one before
  // are dangling afterwards. Tests that reload more than once therefore go through Engine or the
  // newly returned reference.
  TORVHistoryLookupEngine& Reload() {
    Engine = std::make_unique<TORVHistoryLookupEngine>(&Project, [this] { return Now; });
    Engine->Reload();
    return *Engine;
  }
  // Needs an earlier Reload(), as Engine is null until then. The result is null when the path has
  // no record, and the pointer must not be used after the next Reload().
  IHistoryRecord* Record(const QString& relativePath) { return Engine->GetMaxItem(*RAM, relativePath); }

  std::shared_ptr<ICommonFolderFSItem> Folder;
  // The engine's clock reads this member through the fixture at every call instead of keeping a
  // copy.
  DateTime Now;
  TCorvaProject Project;
  ICommonFileSystemPtr RAM = RegisteredRAMFileSystem();
  // Declared after Project and Now so that it is destroyed before them: the engine holds a pointer
  // to the project and a clock that reads Now.
  std::unique_ptr<TORVHistoryLookupEngine> Engine;
};

}  // namespace

// Three entries of one log cover a nested folder with an escaped name, a side in lower case, and a
// folder given as a character reference with a time that has an offset. No warning may come of
// them.
TEST_F(HistoryLookupEngine, FilesRecordsByFolderAndName) {
  WriteLog(QStringLiteral("Actions240501100000.xml"),
           {Action("FileReplace", "Right", "a/b", "x&#x0026;y.txt", "2024.05.01 09:00:00 GMT"),
            Action("FolderDelete", "left", "", "old", "2024.04.30 08:00:00 GMT"),
            Action("FileCreate", "Left", "&#x1F600;", "e", "2024.04.30 08:00:00 GMT+2")});
  TORVHistoryLookupEngine& engine = Reload();
  EXPECT_TRUE(engine.GetWarnings().isEmpty()) << engine.GetWarnings().join('\n').toStdString();

  IHistoryRecord* replaced = Record(QStringLiteral("a/b/x&y.txt"));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->GetHistoryAction(), haCopyRight);
  EXPECT_EQ(replaced->GetUpdateDateTime(), EncodeDateTime(2024, 5, 1, 9, 0, 0));
  EXPECT_EQ(engine.GetMaxUpdateDateTime(*RAM, QStringLiteral("a/b/x&y.txt")), EncodeDateTime(2024, 5, 1, 9, 0, 0));
  // The very same second does not differ and one second later does, so the project's default
  // settings leave no room for even one second.
  EXPECT_FALSE(engine.HistoryDateDiffers(*RAM, QStringLiteral("a/b/x&y.txt"), EncodeDateTime(2024, 5, 1, 9, 0, 0)));
  EXPECT_TRUE(engine.HistoryDateDiffers(*RAM, QStringLiteral("a/b/x&y.txt"), EncodeDateTime(2024, 5, 1, 9, 0, 1)));

  ASSERT_TRUE(Record(QStringLiteral("old")));
  EXPECT_EQ(Record(QStringLiteral("old"))->GetHistoryAction(), haDeleteLeft);
  ASSERT_TRUE(Record(QString::fromUtf8("\xF0\x9F\x98\x80/e")));
  // The offset is added to the written time: 08:00:00 GMT+2 becomes 10:00:00.
  EXPECT_EQ(DateTimeToUnixMs(Record(QString::fromUtf8("\xF0\x9F\x98\x80/e"))->GetUpdateDateTime()),
            DateTimeToUnixMs(EncodeDateTime(2024, 4, 30, 10, 0, 0)));

  // A record is found only by its whole path in the same case. The folder of a record, another
  // folder, a shortened name, a bare name and a path with another case all miss. A path without a
  // record gives the time 0 and never counts as differing.
  for (const char* missing : {"a/b", "b/x&y.txt", "a/b/x&y", "x&y.txt", "A/b/x&y.txt"}) {
    EXPECT_FALSE(engine.ItemFound(*RAM, QString::fromUtf8(missing))) << missing;
    EXPECT_EQ(engine.GetMaxUpdateDateTime(*RAM, QString::fromUtf8(missing)), 0) << missing;
    EXPECT_FALSE(engine.HistoryDateDiffers(*RAM, QString::fromUtf8(missing), Now)) << missing;
  }
  EXPECT_TRUE(engine.ItemFound(*RAM, QStringLiteral("old")));
  // An empty relative path is a caller's error and raises, unlike an unknown path, which is simply
  // not found.
  EXPECT_THROW(engine.ItemFound(*RAM, QString()), EAssertionFailed);
}

TEST_F(HistoryLookupEngine, TheLatestRunWinsThenTheLastEntry) {
  // The earlier run logged a later item time; the later run's record is what holds now.
  WriteLog(QStringLiteral("Actions240502.xml"),
           {Action("FileReplace", "Right", "", "f", "2024.05.01 12:00:00 GMT")});
  // Its run time of May 3 beats the May 1 that WriteLog gave the other log, and inside this log
  // the second entry replaces the first. The expected item time, March 1, is the earliest of the
  // three, so an engine that picked the greatest item time would fail here.
  WriteRaw(QStringLiteral("Actions240503.xml"),
           QStringLiteral("<actions GMTDateTime=\"2024.05.03 08:00:00.000 GMT\"%1>"
                          "<action name=\"FileReplace\" applyTo=\"Left\" itemFolder=\"\" itemName=\"f\" "
                          "itemDateTimeGMT=\"2024.04.01 09:00:00 GMT\"/>"
                          "<action name=\"FileDelete\" applyTo=\"Left\" itemFolder=\"\" itemName=\"f\" "
                          "itemDateTimeGMT=\"2024.03.01 09:00:00 GMT\"/></actions>")
               .arg(Roots()));
  Reload();
  IHistoryRecord* record = Record(QStringLiteral("f"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->GetHistoryAction(), haDeleteLeft);
  EXPECT_EQ(record->GetUpdateDateTime(), EncodeDateTime(2024, 3, 1, 9, 0, 0));
}

TEST_F(HistoryLookupEngine, OfRunsStartedAtTheSameTimeTheOneWrittenLastWins) {
  // The history names the second and tenth run of one second "-2" and "-10"; all three logs
  // carry the same start time.
  WriteLog(QStringLiteral("Actions240501100000-10.xml"),
           {Action("FileReplace", "Right", "", "f", "2024.05.01 09:00:10 GMT")});
  // The logs are created in the order 10, first, 2, and their files share one time. Taking the
  // last one created would give 09:00:02, and sorting the names as text would put this one last
  // and give 09:00:01. Only reading the suffix as a number makes "-10" the last run.
  WriteLog(QStringLiteral("Actions240501100000.xml"),
           {Action("FileReplace", "Right", "", "f", "2024.05.01 09:00:01 GMT")});
  WriteLog(QStringLiteral("Actions240501100000-2.xml"),
           {Action("FileReplace", "Right", "", "f", "2024.05.01 09:00:02 GMT")});
  Reload();
  ASSERT_TRUE(Record(QStringLiteral("f")));
  EXPECT_EQ(Record(QStringLiteral("f"))->GetUpdateDateTime(), EncodeDateTime(2024, 5, 1, 9, 0, 10));
}

// A bad entry costs only itself, while a log that is not well-formed or has another root element
// is skipped whole. Six of the seven elements in the first log are bad: an unknown operation, an
// unknown side, two unusable times, a missing item name and an element that is not an action.
TEST_F(HistoryLookupEngine, MalformedEntriesAndLogsAreSkippedWithWarnings) {
  const QString time = QStringLiteral("2024.05.01 09:00:00 GMT");
  WriteLog(QStringLiteral("Actions1.xml"),
           {Action("FileMove", "Left", "", "unknown-name", time), Action("FileCreate", "Both", "", "unknown-side", time),
            Action("FileCreate", "Left", "", "bad-time", "yesterday"),
            Action("FileCreate", "Left", "", "zero-time", "1899.12.30 00:00:00 GMT"),
            QStringLiteral("<action name=\"FileCreate\" applyTo=\"Left\" itemFolder=\"\" itemDateTimeGMT=\"%1\"/>")
                .arg(time),
            QStringLiteral("<note name=\"FileCreate\" applyTo=\"Left\" itemFolder=\"\" itemName=\"note\" "
                           "itemDateTimeGMT=\"%1\"/>")
                .arg(time),
            Action("FolderReplace", "RIGHT", "", "kept", time)});
  // The action element is never closed, so the end tag does not match. That is an error in the
  // text and not a cut-off end, and the log is not read up to its last whole entry.
  WriteRaw(QStringLiteral("Actions2.xml"), QStringLiteral("<actions><action name=\"FileCreate\"></actions>"));
  WriteRaw(QStringLiteral("Actions3.xml"), QStringLiteral("<settings/>"));
  // A file in the tracking folder that is not a log must not even cause a warning, which the count
  // of three below confirms.
  WriteRaw(QStringLiteral("notes.txt"), QStringLiteral("not read"));
  TORVHistoryLookupEngine& engine = Reload();

  for (const char* name : {"unknown-name", "unknown-side", "bad-time", "zero-time", "note"})
    EXPECT_FALSE(engine.ItemFound(*RAM, QString::fromLatin1(name))) << name;
  ASSERT_TRUE(Record(QStringLiteral("kept")));
  EXPECT_EQ(Record(QStringLiteral("kept"))->GetHistoryAction(), haCopyRight);
  const QStringList warnings = engine.GetWarnings();
  ASSERT_EQ(warnings.size(), 3) << warnings.join('\n').toStdString();
  EXPECT_EQ(warnings[0], QStringLiteral("Action log %1: 6 malformed entries skipped").arg(FullName("Track/Actions1.xml")));
  // Only the start is compared, because the rest is the XML reader's own wording. The warnings
  // come in the order of the log names.
  EXPECT_TRUE(warnings[1].startsWith(QStringLiteral("Action log %1 skipped: ").arg(FullName("Track/Actions2.xml"))));
  EXPECT_EQ(warnings[2],
            QStringLiteral("Action log %1 skipped: it has no \"actions\" element").arg(FullName("Track/Actions3.xml")));
}

// A log of other roots is normal when projects share a tracking folder, so it is passed over
// silently. One that lacks either root draws a warning. One differing side is enough to make a log
// foreign.
TEST_F(HistoryLookupEngine, LogsOfOtherRootsAreIgnoredAndLogsWithoutRootsSkippedWithAWarning) {
  const QString time = QStringLiteral("2024.05.01 09:00:00 GMT");
  struct {
    const char* Name;
    // For "none" this is empty but not null; a null string would make LogText put the project's
    // roots in.
    QString Attributes;
    bool Read;
    bool Warned;
  } const cases[] = {
      {"same", Roots(), true, false},
      {"otherLeft", QStringLiteral(" LeftRoot=\"%1\" RightRoot=\"%2\"").arg(FullName("X"), FullName("R")), false, false},
      {"otherRight", QStringLiteral(" LeftRoot=\"%1\" RightRoot=\"%2\"").arg(FullName("L"), FullName("L")), false, false},
      // Every log the history writes names both roots: these cannot be told from logs of others.
      {"none", QStringLiteral(""), false, true},
      {"leftOnly", QStringLiteral(" LeftRoot=\"%1\"").arg(FullName("L")), false, true},
      {"rightOnly", QStringLiteral(" RightRoot=\"%1\"").arg(FullName("R")), false, true},
  };
  QStringList expected;
  for (const auto& c : cases) {
    const QString name = QStringLiteral("Actions-%1.xml").arg(QString::fromLatin1(c.Name));
    // The item is named after its case, so a lookup tells which log was read.
    WriteRaw(name, LogText({Action("FileCreate", "Left", "", QString::fromLatin1(c.Name), time)}, c.Attributes));
    if (c.Warned)
      expected << QStringLiteral("Action log %1 skipped: it does not name the folders it was written for")
                      .arg(FullName("Track/" + name));
  }
  TORVHistoryLookupEngine& engine = Reload();
  for (const auto& c : cases) EXPECT_EQ(engine.ItemFound(*RAM, QString::fromLatin1(c.Name)), c.Read) << c.Name;
  QStringList warnings = engine.GetWarnings();
  // Both lists are sorted because this test is about which logs are reported and not about their
  // order.
  warnings.sort();
  expected.sort();
  EXPECT_EQ(warnings, expected);
}

// Tries every byte length of a log, including odd ones that split a code unit. An entry counts
// from the byte that completes its closing "/>" and not before.
TEST_F(HistoryLookupEngine, ALogCutShortAnywhereIsReadUpToItsLastWholeEntry) {
  const QString time = QStringLiteral("2024.05.01 09:00:00 GMT");
  const QStringList items{"first", "second", "third"};
  QStringList actions;
  for (const QString& item : items) actions << Action("FileReplace", "Right", "", item, time);
  const QString text = LogText(actions);
  // Where the line of each entry ends, in bytes of the log.
  std::vector<qsizetype> entryEnds;
  // The quoted name is first met in itemName, and the next "/>" closes that entry. Adding 2 steps
  // over those two characters and doubling turns code units into bytes: an entry ending after 300
  // units ends at byte 600, and a cut at 599 must still miss it.
  for (const QString& item : items)
    entryEnds.push_back(2 * (text.indexOf(QStringLiteral("/>"), text.indexOf(QLatin1Char('"') + item + QLatin1Char('"'))) + 2));
  const QByteArray bytes = Utf16(text);
  const auto track = Supports<ICommonFolderFSItem>(Folder->GetChildByShortName(QStringLiteral("Track")));
  // The last round, with cut equal to the size, is the whole log.
  for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    WriteFile(QStringLiteral("Actions1.xml"), bytes.left(cut));
    TORVHistoryLookupEngine& engine = Reload();
    for (qsizetype i = 0; i < items.size(); ++i)
      EXPECT_EQ(engine.ItemFound(*RAM, items[i]), cut >= entryEnds[size_t(i)]) << items[i].toStdString();
    // Seven bytes past the second entry are the line break (4 bytes), the "<" of the third (2) and
    // half of its next letter. The exact warning is checked at this one place; at other lengths
    // only the records are.
    if (cut == entryEnds[1] + 7) {
      EXPECT_EQ(engine.GetWarnings(),
                QStringList{QStringLiteral("Action log %1 ends early, as a run that was stopped leaves it; it is read "
                                           "up to its last whole entry")
                                .arg(FullName("Track/Actions1.xml"))});
    }
    // The next round creates a file of the same name, so this one has to go first.
    ASSERT_TRUE(Supports<ICommonFSElement>(track->GetChildByShortName(QStringLiteral("Actions1.xml")))->Delete());
  }
}

// With a span of 7 days a log 7.9 days old is still read and one of exactly 8.0 days is not. A log
// must also be older than the clock: one changed at Now or a day later is left out.
TEST_F(HistoryLookupEngine, TheDateSpanSelectsLogsByTheirTime) {
  struct {
    const char* Name;
    double DaysAgo;
    bool Read;
  } const cases[] = {
      {"hourAgo", 1.0 / 24, true},
      {"sevenDays", 7.9, true},
      {"eightDays", 8.0, false},
      {"now", 0, false},
      {"future", -1, false},
  };
  for (const auto& c : cases)
    WriteLog(QStringLiteral("Actions-%1.xml").arg(QString::fromLatin1(c.Name)),
             {Action("FileCreate", "Left", "", QString::fromLatin1(c.Name), "2024.05.01 09:00:00 GMT")},
             Now - c.DaysAgo);
  // Setting the filter after the logs are written is fine, as the engine is built only by the
  // Reload() below.
  IORVFileFilterOptions& filter = Project.GetSettings().GetFileFilterOptions();
  filter.SetEnableFilterByDateSpan(true);
  filter.SetIncludeOnlyLastDaysNumber(7);
  TORVHistoryLookupEngine& engine = Reload();
  for (const auto& c : cases) EXPECT_EQ(engine.ItemFound(*RAM, QString::fromLatin1(c.Name)), c.Read) << c.Name;

  // Without the filter even the logs from now and from the future are read. This Reload() destroys
  // the engine behind the reference above, hence the use of Engine from here on.
  filter.SetEnableFilterByDateSpan(false);
  Reload();
  for (const auto& c : cases) EXPECT_TRUE(Engine->ItemFound(*RAM, QString::fromLatin1(c.Name))) << c.Name;
}

// A root that cannot be found is known to the history when a log of any age names it, for
// either side; what such a log beyond the date span holds is neither entered nor reported.
TEST_F(HistoryLookupEngine, AMissingRootIsKnownFromLogsOfAnyAgeThatNameIt) {
  // The log is 30 days old against a span of 7. Its second entry is malformed, so reading the
  // entries at all would show up as a warning, and entering the first would show up in
  // HasRecords().
  WriteLog(QStringLiteral("Actions1.xml"), {Action("FileCreate", "Right", "", "f", "2024.05.01 09:00:00 GMT"),
                                            QStringLiteral("<action name=\"Unknown\" />")},
           Now - 30);
  IORVFileFilterOptions& filter = Project.GetSettings().GetFileFilterOptions();
  filter.SetEnableFilterByDateSpan(true);
  filter.SetIncludeOnlyLastDaysNumber(7);
  const auto rightAt = [&](const QString& name) { Project.GetSettings().GetRightPanel().SetPrimaryFolder(FullName(name)); };
  struct {
    const char* Right;
    bool Logged;
  } const cases[] = {{"R", true}, {"Elsewhere", false}};
  // The right root has to be gone from the file system, so that only the log can vouch for it.
  ASSERT_TRUE(Supports<ICommonFSElement>(Folder->GetChildByShortName(QStringLiteral("R")))->Delete());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Right);
    rightAt(QString::fromLatin1(c.Right));
    TORVHistoryLookupEngine& engine = Reload();
    // The argument picks the side, true for left. The left root stays known even when the right
    // one is set to a folder no log names, so each side is judged on its own.
    EXPECT_EQ(engine.IsRootLogged(false), c.Logged);
    EXPECT_TRUE(engine.IsRootLogged(true));
    EXPECT_FALSE(engine.HasRecords());
    EXPECT_EQ(engine.GetWarnings(), QStringList());
  }
  // With the log in the span, the missing right root still comes from its name.
  filter.SetEnableFilterByDateSpan(false);
  // The trailing separator must not matter: "R/" is the folder the log names as "R". The panel has
  // to be set again here because the loop left it at "Elsewhere".
  rightAt(QStringLiteral("R/"));
  EXPECT_TRUE(Reload().IsRootLogged(false));
  EXPECT_TRUE(Engine->HasRecords());
}

// A log names the identity of each root folder; older logs name none. A record tells whether
// its side's root is another folder now than at its run: RAM folders name no identity, so a
// logged one is another folder's.
TEST_F(HistoryLookupEngine, ARecordTellsItsRunAndWhetherEachRootIsStillTheFolderOfThatRun) {
  // This log names no identities at all, while the next one gives an empty one for the left and a
  // real one for the right. Both have the same run time, so each record is told apart by its item.
  WriteLog(QStringLiteral("Actions1.xml"), {Action("FileCreate", "Right", "", "old", "2024.05.01 09:00:00 GMT")});
  WriteRaw(QStringLiteral("Actions2.xml"),
           LogText({Action("FileCreate", "Right", "", "new", "2024.05.01 09:00:00 GMT")},
                   Roots() + QStringLiteral(" LeftRootId=\"\" RightRootId=\"fe01:2:1700000000.5\"")));
  Reload();
  ASSERT_TRUE(Record(QStringLiteral("old")) && Record(QStringLiteral("new")));
  // The run time comes from the root element of the log and not from its file, which was changed
  // on May 10.
  EXPECT_EQ(Record(QStringLiteral("new"))->GetRunDateTime(), EncodeDateTime(2024, 5, 1, 10, 0, 0));
  EXPECT_FALSE(Record(QStringLiteral("old"))->IsRootReplacedSince(true));
  // Only the right side of "new" counts as replaced. A missing identity and an empty one both
  // leave the root as it was, so older logs keep working.
  EXPECT_FALSE(Record(QStringLiteral("old"))->IsRootReplacedSince(false));
  EXPECT_FALSE(Record(QStringLiteral("new"))->IsRootReplacedSince(true));
  EXPECT_TRUE(Record(QStringLiteral("new"))->IsRootReplacedSince(false));
}

// A folder that does not exist gives an empty history without raising. The last step restores both
// settings and finds the record, which shows that the earlier misses came from the settings and
// not from the log.
TEST_F(HistoryLookupEngine, NoRecordsWithoutTrackingOrTrackingFolder) {
  WriteLog(QStringLiteral("Actions1.xml"),
           {Action("FileCreate", "Left", "", "f", "2024.05.01 09:00:00 GMT")});
  IORVProjectOptions& options = Project.GetSettings().GetProjectOptions();
  options.SetEnableTrackingOptions(false);
  EXPECT_FALSE(Reload().ItemFound(*RAM, QStringLiteral("f")));
  EXPECT_FALSE(Engine->HasRecords());
  options.SetEnableTrackingOptions(true);
  options.SetTrackingOptionsFolder(FullName("Missing"));
  EXPECT_FALSE(Reload().ItemFound(*RAM, QStringLiteral("f")));
  EXPECT_FALSE(Engine->HasRecords());
  options.SetTrackingOptionsFolder(FullName("Track"));
  EXPECT_TRUE(Reload().ItemFound(*RAM, QStringLiteral("f")));
  EXPECT_TRUE(Engine->HasRecords());
}

// HasRecords() tells whether an entry was taken, not whether a log was found. The second entry has
// a valid folder, operation and side, but its bad time keeps all of it out.
TEST_F(HistoryLookupEngine, LogsWithOnlyMalformedEntriesGiveNoRecords) {
  WriteLog(QStringLiteral("Actions1.xml"),
           {Action("FileMove", "Left", "", "unknown-name", "2024.05.01 09:00:00 GMT"),
            Action("FileCreate", "Left", "d", "bad-time", "yesterday")});
  EXPECT_FALSE(Reload().HasRecords());
  EXPECT_FALSE(Engine->ItemFound(*RAM, QStringLiteral("d/bad-time")));
}

// Unlike a missing folder, one that exists but cannot be listed must raise: an empty history would
// look the same as a project that never ran. The test folder with faults replaces only the
// tracking folder, and the fault has to be set before Reload().
TEST_F(HistoryLookupEngine, ATrackingFolderThatCannotBeListedRaises) {
  TTestPanels panels;
  Project.GetSettings().GetProjectOptions().SetTrackingOptionsFolder(panels.FullName("Track"));
  panels.AddFault(TFaultKind::List, QStringLiteral("Track"), 1, 1, EACCES);
  EXPECT_THROW(Reload(), EOSError);
}

// A byte-order mark is optional and a single byte left over at the end is ignored. Other encodings
// are not detected: their bytes are taken in pairs as little-endian units, which gives no markup.
TEST_F(HistoryLookupEngine, OnlyUtf16LittleEndianLogsAreRead) {
  const QString text = LogText({Action("FileCreate", "Left", "", "f", "2024.05.01 09:00:00 GMT")});
  QByteArray bigEndian = QByteArray("\xFE\xFF", 2);
  // Puts the high byte first. "<" becomes 00 3C, which read as little-endian is U+3C00 and opens
  // no element.
  for (const QChar ch : text) bigEndian.append(char(ch.unicode() >> 8)).append(char(ch.unicode() & 0xFF));
  struct {
    const char* Name;
    QByteArray Bytes;
    const char* Reason;  // why the log is skipped; null when it is read
  } const cases[] = {
      {"plain", Utf16(text), nullptr},
      {"withMark", QByteArray("\xFF\xFE", 2) + Utf16(text), nullptr},
      {"oddByte", Utf16(text) + QByteArray("\n", 1), nullptr},
      {"utf8", text.toUtf8(), "No document element found"},
      {"utf16be", bigEndian, "No document element found"},
      {"empty", QByteArray(), "No document element found"},
      {"oneByte", QByteArray("<", 1), "No document element found"},
  };
  QStringList expected;
  for (const auto& c : cases) {
    const QString name = QStringLiteral("Actions-%1.xml").arg(QString::fromLatin1(c.Name));
    WriteFile(name, c.Bytes);
    if (c.Reason)
      expected << QStringLiteral("Action log %1 skipped: %2").arg(FullName("Track/" + name), QString::fromLatin1(c.Reason));
  }
  TORVHistoryLookupEngine& engine = Reload();
  QStringList warnings = engine.GetWarnings();
  warnings.sort();
  expected.sort();
  // All the readable logs hold the same item "f", so finding it proves only that one of them was
  // read. This list is what shows that exactly the cases with a reason were skipped.
  EXPECT_EQ(warnings, expected);
  EXPECT_TRUE(engine.ItemFound(*RAM, QStringLiteral("f")));
}

TEST_F(HistoryLookupEngine, NamesAreReadAsTheXmlTextHasThem) {
  const QString time = QStringLiteral("2024.05.01 09:00:00 GMT");
  const QString smiley = QString::fromUcs4(U"\U0001F600");
  // The two halves of the smiley's surrogate pair. The row that uses them puts a "b" between them,
  // as side by side they would form a valid character.
  const QString leadAlone = QString(QChar(0xD83D)), trailAlone = QString(QChar(0xDE00));
  struct {
    QString Folder, Name;  // as written between the quotes
    QString Path;          // the path the record is found under
  } const cases[] = {
      {QString::fromUtf8("\xC3\x84/\xE6\x97\xA5\xE6\x9C\xAC"), smiley + QStringLiteral(".txt"),
       QString::fromUtf8("\xC3\x84/\xE6\x97\xA5\xE6\x9C\xAC/") + smiley + QStringLiteral(".txt")},
      {QStringLiteral("&#x1F600;"), QStringLiteral("&#xC4;&amp;&lt;&#x9;"), smiley + QStringLiteral("/\u00C4&<\t")},
      {QStringLiteral("Gr\u00FC\u00DFe und K\u00E4se"), QStringLiteral("caf\u00E9 cr\u00E8me br\u00FBl\u00E9e.txt"),
       QStringLiteral("Gr\u00FC\u00DFe und K\u00E4se/caf\u00E9 cr\u00E8me br\u00FBl\u00E9e.txt")},
      // Characters the XML reader cannot take as they are: lone surrogates are dropped, and white
      // space in a value is read as blanks.
      {QString(), QStringLiteral("a") + leadAlone + QStringLiteral("b") + trailAlone + QStringLiteral("c"),
       QStringLiteral("abc")},
      {QString(), QStringLiteral("t\tn\nr\r\nx"), QStringLiteral("t n r x")},
  };
  // All rows share one log, so dropping a character in one name must neither disturb the others
  // nor cause a warning.
  QStringList actions;
  for (const auto& c : cases) actions << Action("FileCreate", "Left", c.Folder, c.Name, time);
  WriteRaw(QStringLiteral("Actions1.xml"), LogText(actions));
  TORVHistoryLookupEngine& engine = Reload();
  EXPECT_TRUE(engine.GetWarnings().isEmpty()) << engine.GetWarnings().join('\n').toStdString();
  for (const auto& c : cases) EXPECT_TRUE(engine.ItemFound(*RAM, c.Path)) << c.Path.toStdString();
}

TEST_F(HistoryLookupEngine, LongLogsAreReadWholeAndEachLogOnItsOwn) {
  // Names of many characters beyond U+FFFF, starting at both even and odd positions of the text,
  // so that wherever a log is cut into pieces, some pair of code units is cut in two.
  const QString time = QStringLiteral("2024.05.01 09:00:00 GMT");
  const QString smiley = QString::fromUcs4(U"\U0001F600");
  QStringList actions, paths;
  // The number at the end keeps the names apart, and the changing repeat count and the optional
  // "x" shift the pairs. For i = 3 the path is "d0/x", 103 smileys and "3", logged as a FileDelete
  // on the left.
  for (int i = 0; i < 400; ++i) {
    const QString folder = QStringLiteral("d%1").arg(i % 3);  // the folder changes from record to record
    const QString name = QString(i % 2 ? QStringLiteral("x") : QString()) + smiley.repeated(100 + i % 7) +
                         QString::number(i);
    actions << Action(i % 4 == 3 ? "FileDelete" : "FileCreate", i % 2 ? "Left" : "Right", folder, name, time);
    paths << folder + QLatin1Char('/') + name;
  }
  const QString longLog = LogText(actions);
  // Guards the test itself: at more than 300,000 bytes the log takes at least five pieces of 64
  // KiB.
  ASSERT_GT(longLog.size() * 2, 300'000);
  WriteRaw(QStringLiteral("Actions1.xml"), longLog);
  // A shorter log after it, cut off before its end: none of the long log's text may complete it,
  // so it is read up to its last whole entry.
  WriteRaw(QStringLiteral("Actions2.xml"), longLog.left(2000));
  // A whole log after the cut one shows that nothing of an unfinished log carries over to the next
  // either.
  WriteRaw(QStringLiteral("Actions3.xml"), LogText({Action("FileCreate", "Left", "d0", "last", time)}));
  TORVHistoryLookupEngine& engine = Reload();
  // One warning in all means that the long log and the last one were read without complaint. The
  // whole entries of the cut log repeat the first ones of the long log, so the loop below expects
  // the same whichever of the two wins.
  ASSERT_EQ(engine.GetWarnings().size(), 1) << engine.GetWarnings().join('\n').toStdString();
  EXPECT_TRUE(engine.GetWarnings()[0].startsWith(
      QStringLiteral("Action log %1 ends early").arg(FullName("Track/Actions2.xml"))));
  for (int i = 0; i < paths.size(); ++i) {
    IHistoryRecord* record = Record(paths[i]);
    ASSERT_TRUE(record) << i;
    EXPECT_EQ(record->GetHistoryAction(), i % 4 == 3 ? (i % 2 ? haDeleteLeft : haDeleteRight)
                                                     : (i % 2 ? haCopyLeft : haCopyRight))
        << i;
  }
  EXPECT_TRUE(engine.ItemFound(*RAM, QStringLiteral("d0/last")));
}

// Operations and sides must match in full once references are resolved and case is ignored.
// Nothing is trimmed, so a blank before or after the name spoils the entry, and so does a letter
// from outside ASCII.
TEST_F(HistoryLookupEngine, OperationsAndSidesMatchIgnoringCase) {
  const QString time = QStringLiteral("2024.05.01 09:00:00 GMT");
  struct {
    const char* Name;
    const char* ApplyTo;
    int Action;  // the record's THistoryAction, -1 when the entry is skipped
  } const cases[] = {
      {"FileCreate", "Left", haCopyLeft},
      {"FILECREATE", "LEFT", haCopyLeft},
      {"fileReplace", "right", haCopyRight},
      {"FolderCreate", "Right", haCopyRight},
      {"folderreplace", "lEFT", haCopyLeft},
      {"FileDelete", "Left", haDeleteLeft},
      {"FOLDERDELETE", "RIGHT", haDeleteRight},
      {"&#x46;ileDelete", "&#x52;ight", haDeleteRight},  // references are read first
      // A capital I with a dot lowers to itself (its lower case is two characters).
      {"F&#x130;LECREATE", "Left", -1},
      {"FileCreate", "R&#x130;GHT", -1},
      {"FileCreat", "Left", -1},
      {"FileCreateX", "Left", -1},
      {"FileCreate ", "Left", -1},
      {" FileCreate", "Left", -1},
      {"File&#x10D;reate", "Left", -1},
      {"FileMove", "Left", -1},
      {"", "Left", -1},
      {"FileCreate", "Lef", -1},
      {"FileCreate", "Both", -1},
      {"FileCreate", "", -1},
      {"FileCreate", "Lef&#x442;", -1},
  };
  QStringList actions;
  int skipped = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each entry gets an item of its own, so none can replace another and every case is judged by
    // itself.
    actions << Action(QString::fromLatin1(cases[i].Name), QString::fromLatin1(cases[i].ApplyTo), "",
                      QStringLiteral("item%1").arg(i), time);
    // The comparison adds 1 for each case expected to fail, which makes 13 of the 21 here and
    // keeps the warning's number in step with the table.
    skipped += cases[i].Action < 0;
  }
  WriteRaw(QStringLiteral("Actions1.xml"), LogText(actions));
  TORVHistoryLookupEngine& engine = Reload();
  for (size_t i = 0; i < std::size(cases); ++i) {
    IHistoryRecord* record = Record(QStringLiteral("item%1").arg(i));
    EXPECT_EQ(record ? int(record->GetHistoryAction()) : -1, cases[i].Action)
        << cases[i].Name << " " << cases[i].ApplyTo;
  }
  EXPECT_EQ(engine.GetWarnings(),
            QStringList{QStringLiteral("Action log %1: %2 malformed entries skipped")
                            .arg(FullName("Track/Actions1.xml"))
                            .arg(skipped)});
}

// XML forbids giving an attribute twice, yet such an entry is taken without a warning and its
// later values are ignored, even an unreadable time such as "never".
TEST_F(HistoryLookupEngine, AttributesAreReadInAnyOrderTheFirstOfANameCounting) {
  WriteRaw(QStringLiteral("Actions1.xml"),
           LogText({QStringLiteral("<action itemDateTimeGMT=\"2024.05.01 09:00:00 GMT+2\" itemName=\"reordered\" "
                                   "applyTo=\"Right\" itemFolder=\"a\" name=\"FileDelete\"/>"),
                    QStringLiteral("<action name=\"FileCreate\" name=\"FileDelete\" applyTo=\"Left\" "
                                   "applyTo=\"Right\" itemFolder=\"a\" itemFolder=\"b\" itemName=\"twice\" "
                                   "itemName=\"other\" itemDateTimeGMT=\"2024.05.01 09:00:00 GMT\" "
                                   "itemDateTimeGMT=\"never\"/>")}));
  TORVHistoryLookupEngine& engine = Reload();
  EXPECT_TRUE(engine.GetWarnings().isEmpty()) << engine.GetWarnings().join('\n').toStdString();
  IHistoryRecord* reordered = Record(QStringLiteral("a/reordered"));
  ASSERT_TRUE(reordered);
  EXPECT_EQ(reordered->GetHistoryAction(), haDeleteRight);
  // 09:00 GMT+2 is read as 11:00, as the offset is added.
  EXPECT_EQ(reordered->GetUpdateDateTime(), EncodeDateTime(2024, 5, 1, 11, 0, 0));
  IHistoryRecord* twice = Record(QStringLiteral("a/twice"));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->GetHistoryAction(), haCopyLeft);
  EXPECT_EQ(twice->GetUpdateDateTime(), EncodeDateTime(2024, 5, 1, 9, 0, 0));
  // None of the second values may make a record, either alone or mixed with a first one.
  for (const char* missing : {"b/twice", "a/other", "b/other"})
    EXPECT_FALSE(engine.ItemFound(*RAM, QString::fromLatin1(missing))) << missing;
}

TEST_F(HistoryLookupEngine, ItemTimesAreReadAsTheHistoryWritesThemAndOthersSkipped) {
  struct {
    const char* Text;
    DateTime Time;  // 0: the entry is skipped
  } const cases[] = {
      {"2024.05.01 09:00:00 GMT", EncodeDateTime(2024, 5, 1, 9, 0, 0)},
      {"2024.05.01 09:00:00", EncodeDateTime(2024, 5, 1, 9, 0, 0)},
      {" 2024.05.01 09:00:00.250 GMT-1 ", EncodeDateTime(2024, 5, 1, 8, 0, 0, 250)},
      {"2024.05.01 09:00:00 GMT+x", EncodeDateTime(2024, 5, 1, 9, 0, 0)},
      {"&#xFF12;024.05.01 09:00:00 GMT", 0},  // a full-width digit
      {"2024.05.01 09:00:00\xC2\xA0GMT", EncodeDateTime(2024, 5, 1, 9, 0, 0)},  // nothing after the seconds counts
      {"2024.02.30 09:00:00 GMT", 0},
      {"2024.05.01 9:00:00 GMT", 0},
      {"", 0},
  };
  QStringList actions;
  for (size_t i = 0; i < std::size(cases); ++i)
    actions << Action("FileCreate", "Left", "", QStringLiteral("item%1").arg(i), QString::fromUtf8(cases[i].Text));
  WriteRaw(QStringLiteral("Actions1.xml"), LogText(actions));
  Reload();
  for (size_t i = 0; i < std::size(cases); ++i) {
    IHistoryRecord* record = Record(QStringLiteral("item%1").arg(i));
    // A missing record and an expected time of 0 both become 0, so one comparison covers the
    // skipped entries too.
    EXPECT_EQ(record ? DateTimeToUnixMs(record->GetUpdateDateTime()) : 0,
              cases[i].Time ? DateTimeToUnixMs(cases[i].Time) : 0)
        << cases[i].Text;
  }
}

TEST(HistoryLookupEngineFaults, ALogThatCannotBeReadIsSkippedAndTheOthersRead) {
  // A short log fails at its only read, a long one after its first piece was read.
  for (const int padding : {0, 100'000}) {
    // New panels in each round, so that neither the logs nor the fault of the first round reach
    // the second.
    TTestPanels panels;
    TCorvaProject project;
    // Not in "Track": the panels read every log there as the history writes it.
    ReadLogsIn(project, panels.FullName("Logs"));
    for (const char* item : {"first", "failed", "third"}) {
      const QString name = QStringLiteral("Logs/Actions-%1.xml").arg(QString::fromLatin1(item));
      panels.MakeFile(name, OneRecordLog(QString::fromLatin1(item), padding), panels.Now);
    }
    // The last argument is the read that fails. With 100,000 blanks the log is over 200,000 bytes,
    // so its first piece of 64 KiB is read before the second read fails.
    panels.AddFault(TFaultKind::Read, QStringLiteral("Logs/Actions-failed.xml"), padding == 0 ? 1 : 2);

    TORVHistoryLookupEngine engine(&project);
    engine.Reload();
    // The lookups need the file system of the panels' own folder, so it is found from that path.
    const ICommonFileSystemPtr fileSystem = GetFileSystemManager()->GetFileSystemByFullName(panels.FullName("Logs"));
    EXPECT_TRUE(engine.ItemFound(*fileSystem, QStringLiteral("first"))) << padding;
    // In the long log the record lies in the first piece, which was read before the fault, and
    // still it must not appear. A log that fails while being read gives nothing, whereas one that
    // merely ends early keeps its whole entries.
    EXPECT_FALSE(engine.ItemFound(*fileSystem, QStringLiteral("failed"))) << padding;
    EXPECT_TRUE(engine.ItemFound(*fileSystem, QStringLiteral("third"))) << padding;
    EXPECT_EQ(engine.GetWarnings(), QStringList{QStringLiteral("Action log %1 skipped: OLE error 8003001E")
                                                    .arg(panels.FullName("Logs/Actions-failed.xml"))})
        << padding;
  }
}

TEST(HistoryLookupEngineOnDisk, LogsOfAnyLengthAreReadWhole) {
  const ICommonFileSystemPtr local = RegisteredLocalFileSystem();
  TempFolder disk;
  TCorvaProject project;
  ReadLogsIn(project, disk.Path());
  // The number is padded to six digits so that every item name is equally long; otherwise the
  // lengths worked out from item(0) would be off for the others.
  const auto item = [](int units) { return QStringLiteral("item%1\U0001F600").arg(units, 6, 10, QLatin1Char('0')); };
  // The length of a log without padding, in code units. Taking it from a wanted length gives the
  // number of blanks to add.
  const qsizetype unpadded = OneRecordLog(item(0), 0).size() / 2;
  // Lengths in code units around and well above the pieces (of 64 KiB) a log is read in.
  const int lengths[] = {int(unpadded), 32'767, 32'768, 32'769, 65'536, 150'001};
  // 32,768 units are 65,536 bytes, exactly one piece. One unit fewer leaves the piece not quite
  // full, one more leaves two bytes for a second read, and 65,536 units fill two pieces exactly.
  for (const int units : lengths) {
    const QByteArray log = OneRecordLog(item(units), units - int(unpadded));
    ASSERT_EQ(log.size(), units * 2);
    // The file is closed at the end of each round, which writes out what is still buffered before
    // the engine reads the folder.
    QFile file(disk.FilePath(QStringLiteral("Actions%1.xml").arg(units)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(log), log.size());
  }
  TORVHistoryLookupEngine engine(&project);
  engine.Reload();
  EXPECT_TRUE(engine.GetWarnings().isEmpty()) << engine.GetWarnings().join('\n').toStdString();
  // The record stands at the start of each log, so finding it does not prove that the end was
  // reached. The empty warning list above does, as a log that ends early is reported.
  for (const int units : lengths) EXPECT_TRUE(engine.ItemFound(*local, item(units))) << units;
}
