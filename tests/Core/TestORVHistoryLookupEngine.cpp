#include "tests/support/TestSupport.h"

#include <QStringList>

#include "Core/UCustomProject.h"
#include "Core/UORVHistoryLookupEngine.h"
#include "common/TimeTools.h"
#include "tests/Core/FileWorksTestSupport.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"

namespace {

// A tracking folder of its own with logs written as the history writer writes them, and an
// engine over it whose clock stands at Now.
class HistoryLookupEngine : public ::testing::Test {
 protected:
  HistoryLookupEngine() : Folder(NewRAMTestFolder()), Now(EncodeDateTime(2024, 5, 10, 12, 0, 0)) {
    for (const char* name : {"L", "R", "Track"}) Folder->CreateFolder(QString::fromLatin1(name));
    IORVProjectSettings& settings = Project.GetSettings();
    settings.GetLeftPanel().SetPrimaryFolder(FullName("L"));
    settings.GetRightPanel().SetPrimaryFolder(FullName("R"));
    settings.GetProjectOptions().SetEnableTrackingOptions(true);
    settings.GetProjectOptions().SetTrackingOptionsFolder(FullName("Track"));
    settings.GetFileFilterOptions().SetEnableFilterByDateSpan(false);
  }

  QString FullName(const QString& name) const { return Folder->GetFullName() + QLatin1Char('/') + name; }

  // Writes a log of action lines into the tracking folder, changed at time.
  void WriteLog(const QString& name, const QString& rootAttributes, const QStringList& actions,
                DateTime time = 0) {
    QStringList lines{QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"),
                      QStringLiteral("<actions GMTDateTime=\"2024.05.01 10:00:00.000 GMT\" ComputerID=\"PC\"%1>")
                          .arg(rootAttributes)};
    lines << actions << QStringLiteral("</actions>");
    WriteRaw(name, lines.join(QStringLiteral("\r\n")), time);
  }
  void WriteRaw(const QString& name, const QString& text, DateTime time = 0) {
    const auto track = Supports<ICommonFolderFSItem>(Folder->GetChildByShortName(QStringLiteral("Track")));
    const IStreamPtr stream = track->CreateFile(name);
    WriteBytes(*stream, QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
    ASSERT_TRUE(track->SetChildUpdateDateTimeGMT(name, time ? time : Now - 1.0 / 24));
  }
  static QString Action(const QString& name, const QString& applyTo, const QString& folder, const QString& item,
                        const QString& time) {
    return QStringLiteral(
               "<action name=\"%1\" applyTo=\"%2\" itemFolder=\"%3\" itemName=\"%4\" itemDateTimeGMT=\"%5\" "
               "historyFolder=\"%3\" historyName=\"%4\" />")
        .arg(name, applyTo, folder, item, time);
  }

  TORVHistoryLookupEngine& Reload() {
    Engine = std::make_unique<TORVHistoryLookupEngine>(&Project, [this] { return Now; });
    Engine->Reload();
    return *Engine;
  }
  IHistoryRecord* Record(const QString& relativePath) { return Engine->GetMaxItem(*RAM, relativePath); }

  std::shared_ptr<ICommonFolderFSItem> Folder;
  DateTime Now;
  TCorvaProject Project;
  ICommonFileSystemPtr RAM = RegisteredRAMFileSystem();
  std::unique_ptr<TORVHistoryLookupEngine> Engine;
};

}  // namespace

TEST_F(HistoryLookupEngine, FilesRecordsByFolderAndName) {
  WriteLog(QStringLiteral("Actions240501100000.xml"), QString(),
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
  EXPECT_FALSE(engine.HistoryDateDiffers(*RAM, QStringLiteral("a/b/x&y.txt"), EncodeDateTime(2024, 5, 1, 9, 0, 0)));
  EXPECT_TRUE(engine.HistoryDateDiffers(*RAM, QStringLiteral("a/b/x&y.txt"), EncodeDateTime(2024, 5, 1, 9, 0, 1)));

  ASSERT_TRUE(Record(QStringLiteral("old")));
  EXPECT_EQ(Record(QStringLiteral("old"))->GetHistoryAction(), haDeleteLeft);
  ASSERT_TRUE(Record(QString::fromUtf8("\xF0\x9F\x98\x80/e")));
  EXPECT_EQ(DateTimeToUnixMs(Record(QString::fromUtf8("\xF0\x9F\x98\x80/e"))->GetUpdateDateTime()),
            DateTimeToUnixMs(EncodeDateTime(2024, 4, 30, 10, 0, 0)));

  for (const char* missing : {"a/b", "b/x&y.txt", "a/b/x&y", "x&y.txt", "A/b/x&y.txt"}) {
    EXPECT_FALSE(engine.ItemFound(*RAM, QString::fromUtf8(missing))) << missing;
    EXPECT_EQ(engine.GetMaxUpdateDateTime(*RAM, QString::fromUtf8(missing)), 0) << missing;
    EXPECT_FALSE(engine.HistoryDateDiffers(*RAM, QString::fromUtf8(missing), Now)) << missing;
  }
  EXPECT_TRUE(engine.ItemFound(*RAM, QStringLiteral("old")));
  EXPECT_THROW(engine.ItemFound(*RAM, QString()), EAssertionFailed);
}

TEST_F(HistoryLookupEngine, TheLatestRunWinsThenTheLastEntry) {
  // The earlier run logged a later item time; the later run's record is what holds now.
  WriteLog(QStringLiteral("Actions240502.xml"), QString(),
           {Action("FileReplace", "Right", "", "f", "2024.05.01 12:00:00 GMT")});
  WriteRaw(QStringLiteral("Actions240503.xml"),
           QStringLiteral("<actions GMTDateTime=\"2024.05.03 08:00:00.000 GMT\">"
                          "<action name=\"FileReplace\" applyTo=\"Left\" itemFolder=\"\" itemName=\"f\" "
                          "itemDateTimeGMT=\"2024.04.01 09:00:00 GMT\"/>"
                          "<action name=\"FileDelete\" applyTo=\"Left\" itemFolder=\"\" itemName=\"f\" "
                          "itemDateTimeGMT=\"2024.03.01 09:00:00 GMT\"/></actions>"));
  Reload();
  IHistoryRecord* record = Record(QStringLiteral("f"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->GetHistoryAction(), haDeleteLeft);
  EXPECT_EQ(record->GetUpdateDateTime(), EncodeDateTime(2024, 3, 1, 9, 0, 0));
}

TEST_F(HistoryLookupEngine, OfRunsStartedAtTheSameTimeTheOneWrittenLastWins) {
  // The history names the second and tenth run of one second "-2" and "-10"; all three logs
  // carry the same start time.
  WriteLog(QStringLiteral("Actions240501100000-10.xml"), QString(),
           {Action("FileReplace", "Right", "", "f", "2024.05.01 09:00:10 GMT")});
  WriteLog(QStringLiteral("Actions240501100000.xml"), QString(),
           {Action("FileReplace", "Right", "", "f", "2024.05.01 09:00:01 GMT")});
  WriteLog(QStringLiteral("Actions240501100000-2.xml"), QString(),
           {Action("FileReplace", "Right", "", "f", "2024.05.01 09:00:02 GMT")});
  Reload();
  ASSERT_TRUE(Record(QStringLiteral("f")));
  EXPECT_EQ(Record(QStringLiteral("f"))->GetUpdateDateTime(), EncodeDateTime(2024, 5, 1, 9, 0, 10));
}

TEST_F(HistoryLookupEngine, MalformedEntriesAndLogsAreSkippedWithWarnings) {
  const QString time = QStringLiteral("2024.05.01 09:00:00 GMT");
  WriteLog(QStringLiteral("Actions1.xml"), QString(),
           {Action("FileMove", "Left", "", "unknown-name", time), Action("FileCreate", "Both", "", "unknown-side", time),
            Action("FileCreate", "Left", "", "bad-time", "yesterday"),
            Action("FileCreate", "Left", "", "zero-time", "1899.12.30 00:00:00 GMT"),
            QStringLiteral("<action name=\"FileCreate\" applyTo=\"Left\" itemFolder=\"\" itemDateTimeGMT=\"%1\"/>")
                .arg(time),
            QStringLiteral("<note name=\"FileCreate\" applyTo=\"Left\" itemFolder=\"\" itemName=\"note\" "
                           "itemDateTimeGMT=\"%1\"/>")
                .arg(time),
            Action("FolderReplace", "RIGHT", "", "kept", time)});
  WriteRaw(QStringLiteral("Actions2.xml"), QStringLiteral("<actions><action name=\"FileCreate\""));
  WriteRaw(QStringLiteral("Actions3.xml"), QStringLiteral("<settings/>"));
  WriteRaw(QStringLiteral("notes.txt"), QStringLiteral("not read"));
  TORVHistoryLookupEngine& engine = Reload();

  for (const char* name : {"unknown-name", "unknown-side", "bad-time", "zero-time", "note"})
    EXPECT_FALSE(engine.ItemFound(*RAM, QString::fromLatin1(name))) << name;
  ASSERT_TRUE(Record(QStringLiteral("kept")));
  EXPECT_EQ(Record(QStringLiteral("kept"))->GetHistoryAction(), haCopyRight);
  const QStringList warnings = engine.GetWarnings();
  ASSERT_EQ(warnings.size(), 3) << warnings.join('\n').toStdString();
  EXPECT_EQ(warnings[0], QStringLiteral("Action log %1: 6 malformed entries skipped").arg(FullName("Track/Actions1.xml")));
  EXPECT_TRUE(warnings[1].startsWith(QStringLiteral("Action log %1 skipped: ").arg(FullName("Track/Actions2.xml"))));
  EXPECT_EQ(warnings[2],
            QStringLiteral("Action log %1 skipped: it has no \"actions\" element").arg(FullName("Track/Actions3.xml")));
}

TEST_F(HistoryLookupEngine, LogsOfOtherRootsAreIgnored) {
  const QString time = QStringLiteral("2024.05.01 09:00:00 GMT");
  struct {
    const char* Name;
    QString Attributes;
    bool Read;
  } const cases[] = {
      {"same", QStringLiteral(" LeftRoot=\"%1\" RightRoot=\"%2\"").arg(FullName("L"), FullName("R")), true},
      {"none", QString(), true},
      {"leftOnly", QStringLiteral(" LeftRoot=\"%1\"").arg(FullName("L")), true},
      {"otherLeft", QStringLiteral(" LeftRoot=\"%1\" RightRoot=\"%2\"").arg(FullName("X"), FullName("R")), false},
      {"otherRight", QStringLiteral(" RightRoot=\"%1\"").arg(FullName("L")), false},
  };
  for (const auto& c : cases)
    WriteLog(QStringLiteral("Actions-%1.xml").arg(QString::fromLatin1(c.Name)), c.Attributes,
             {Action("FileCreate", "Left", "", QString::fromLatin1(c.Name), time)});
  TORVHistoryLookupEngine& engine = Reload();
  for (const auto& c : cases) EXPECT_EQ(engine.ItemFound(*RAM, QString::fromLatin1(c.Name)), c.Read) << c.Name;
  EXPECT_TRUE(engine.GetWarnings().isEmpty());
}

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
    WriteLog(QStringLiteral("Actions-%1.xml").arg(QString::fromLatin1(c.Name)), QString(),
             {Action("FileCreate", "Left", "", QString::fromLatin1(c.Name), "2024.05.01 09:00:00 GMT")},
             Now - c.DaysAgo);
  IORVFileFilterOptions& filter = Project.GetSettings().GetFileFilterOptions();
  filter.SetEnableFilterByDateSpan(true);
  filter.SetIncludeOnlyLastDaysNumber(7);
  TORVHistoryLookupEngine& engine = Reload();
  for (const auto& c : cases) EXPECT_EQ(engine.ItemFound(*RAM, QString::fromLatin1(c.Name)), c.Read) << c.Name;

  filter.SetEnableFilterByDateSpan(false);
  Reload();
  for (const auto& c : cases) EXPECT_TRUE(Engine->ItemFound(*RAM, QString::fromLatin1(c.Name))) << c.Name;
}

TEST_F(HistoryLookupEngine, NoRecordsWithoutTrackingOrTrackingFolder) {
  WriteLog(QStringLiteral("Actions1.xml"), QString(),
           {Action("FileCreate", "Left", "", "f", "2024.05.01 09:00:00 GMT")});
  IORVProjectOptions& options = Project.GetSettings().GetProjectOptions();
  options.SetEnableTrackingOptions(false);
  EXPECT_FALSE(Reload().ItemFound(*RAM, QStringLiteral("f")));
  options.SetEnableTrackingOptions(true);
  options.SetTrackingOptionsFolder(FullName("Missing"));
  EXPECT_FALSE(Reload().ItemFound(*RAM, QStringLiteral("f")));
  options.SetTrackingOptionsFolder(FullName("Track"));
  EXPECT_TRUE(Reload().ItemFound(*RAM, QStringLiteral("f")));
}

TEST_F(HistoryLookupEngine, ATrackingFolderThatCannotBeListedRaises) {
  TTestPanels panels;
  Project.GetSettings().GetProjectOptions().SetTrackingOptionsFolder(panels.FullName("Track"));
  panels.AddFault(TFaultKind::List, QStringLiteral("Track"), 1, 1, EACCES);
  EXPECT_THROW(Reload(), EOSError);
}
