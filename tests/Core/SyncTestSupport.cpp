/*
 * Turns short text fixtures into files and folders, and turns folders, compare trees and progress
 * events back into text, so that a test can check a whole state as one string. Times in fixtures
 * and folder dumps are seconds from one fixed fixture time. The scenario joins these parts: it
 * points a project at two sets of panels, which may lie on different file systems, then scans,
 * applies toward each side and scans again. The callback records the progress of a run and can
 * cancel it, or run a test's own code, at a chosen call.
 */
#include "tests/Core/SyncTestSupport.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <utility>
#include <vector>

#include "Core/UORVBasicHistory.h"
#include "Core/UORVBasicProjectWorks.h"
#include "common/Exceptions.h"
#include "common/UTF8Lists.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"

const DateTime kFixtureTime = EncodeDateTime(2024, 1, 1);

// The half added before the cast rounds to the nearest millisecond on both sides of zero, as the
// cast alone cuts toward zero: 0.0006 gives 1 ms and -0.0006 gives -1 ms, where both would
// otherwise give 0.
DateTime FixtureTime(double seconds) {
  return UnixMsToDateTime(DateTimeToUnixMs(kFixtureTime) + int64_t(seconds * 1000 + (seconds < 0 ? -0.5 : 0.5)));
}

// Takes one item a line: "L/docs/" or "L/docs/ @1200" for a folder, "L/a.txt = alpha @6000" for a
// file. Blank lines and indents are ignored. A malformed file line ends the function, so later
// lines and the folder times are then not written.
void WriteFixture(TTestPanels& panels, const QString& text) {
  const auto secondsOf = [](const QString& line, qsizetype at) {
    bool ok = false;
    const double seconds = line.mid(at + 2).toDouble(&ok);
    EXPECT_TRUE(ok) << "bad time in: " << line.toStdString();
    return seconds;
  };
  std::vector<std::pair<QString, DateTime>> folderTimes;
  for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
    const QString line = rawLine.trimmed();
    if (line.isEmpty()) continue;
    // The last " @" is taken, so that content may hold one of its own.
    const qsizetype at = line.lastIndexOf(QStringLiteral(" @"));
    // Without a time, left(-1) answers the whole line, so both tests then look at the same text. A
    // file's content must not end in a slash, or its line is read as a folder.
    if (line.endsWith(QLatin1Char('/')) || line.left(at).endsWith(QLatin1Char('/'))) {
      const QString path = (at < 0 ? line : line.left(at)).chopped(1);
      panels.Folder(path);
      if (at >= 0) folderTimes.emplace_back(path, FixtureTime(secondsOf(line, at)));
      continue;
    }
    const qsizetype equals = line.indexOf(QStringLiteral(" ="));
    ASSERT_TRUE(at > 0 && equals > 0 && equals < at) << "bad fixture line: " << line.toStdString();
    // In "L/a.txt = alpha @6000" equals is 7 and at is 15, so the content is the 6 characters from
    // 9 on, " alpha", trimmed to "alpha". For "L/a.txt = @5" the length is 0, which makes an empty
    // file.
    panels.MakeFile(line.left(equals), line.mid(equals + 2, at - equals - 2).trimmed().toUtf8(),
                    FixtureTime(secondsOf(line, at)));
  }
  // Waits until all items are in place, because adding an item to a folder can change the folder's
  // own time.
  for (const auto& [path, time] : folderTimes) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    EXPECT_TRUE(panels.Folder(path.left(slash))->SetChildUpdateDateTimeGMT(path.mid(slash + 1), time));
  }
}

void PrintTo(const TRunSummary& summary, std::ostream* os) {
  *os << "{done " << summary.Done << ", failed " << summary.Failed << ", skipped " << summary.Skipped
      << (summary.Cancelled ? ", cancelled}" : "}");
}

// Works from the bottom up, so that a folder is empty when its own Delete is called. A failed
// assertion ends only the current call; the callers above go on and may report their folders too.
void RemoveItem(TTestPanels& panels, const QString& path) {
  if (const auto folder = Supports<ICommonContainerFSItem>(panels.Item(path))) {
    TUTF8NamedInterfaceList items;
    folder->EnumerateItems(QString(), QString(), false, items, nullptr, true);
    for (int i = 0; i < items.Count(); ++i) RemoveItem(panels, path + QLatin1Char('/') + items.GetName(i));
  }
  const auto element = Supports<ICommonFSElement>(panels.Item(path));
  ASSERT_TRUE(element && element->Delete()) << "cannot remove " << path.toStdString();
}

// Gives "name folder/item" for each action in log order, leaving out times and history places. An
// empty log fails the test inside ReadActionLog.
QStringList LoggedOperations(const QByteArray& logBytes) {
  QStringList operations;
  for (const TLogAction& action : ReadActionLog(logBytes).Actions)
    operations << action.Name + QLatin1Char(' ') + action.ItemFolder + QLatin1Char('/') + action.ItemName;
  return operations;
}

namespace {

// Fifteen digits keep large offsets exact and readable: 1234567 stays as it is, where the default
// six digits would give "1.23457e+06".
QString SecondsText(DateTime time) {
  return QString::number(double(DateTimeToUnixMs(time) - DateTimeToUnixMs(kFixtureTime)) / 1000, 'g', 15);
}

// Content of up to 64 bytes is shown as text; 65 bytes become "#65:" and the first eight hex
// digits of their hash.
constexpr qsizetype kShownContent = 64;

void DumpItems(const ICommonFSItemPtr& folder, const QString& prefix, QStringList& lines) {
  TUTF8NamedInterfaceList items;
  Supports<ICommonContainerFSItem>(folder)->EnumerateItems(QString(), QString(), false, items, nullptr, true);
  // Sorted so that dumps of two file systems can be compared whatever order each lists in.
  items.Sort();
  for (int i = 0; i < items.Count(); ++i) {
    const QString path = prefix + items.GetName(i);
    const std::shared_ptr<IInterface> item = items.GetItem(i);
    if (Supports<ICommonFolderFSItem>(item)) {
      // The line carries no time, so folders that differ only in their own times dump alike.
      lines << path + QLatin1Char('/');
      DumpItems(Supports<ICommonFSItem>(item), path + QLatin1Char('/'), lines);
      continue;
    }
    const auto file = Supports<ICommonFileFSItem>(item);
    const QByteArray bytes = ReadToEnd(*file->OpenStream(false));
    // Long contents by their size and hash.
    const QString content = bytes.size() <= kShownContent
                                ? QString::fromUtf8(bytes)
                                : QStringLiteral("#%1:").arg(bytes.size()) +
                                      QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(8));
    // Writes the form that WriteFixture reads, including "a.txt = @5" for an empty file.
    lines << path + QStringLiteral(" =") + (content.isEmpty() ? QString() : QLatin1Char(' ') + content) +
                 QStringLiteral(" @") + SecondsText(Supports<ICommonFSElement>(item)->GetUpdateDateTimeGMT());
  }
}

QChar KindOf(const TItemSnapshot& seen) {
  return !seen.Present() ? QLatin1Char('-') : seen.Folder ? QLatin1Char('D') : QLatin1Char('F');
}

// Writes a node before its children, as in "docs D- LeftIsNewer LeftToRight" for a folder found on
// the left only. The two name tables are indexed by the enum values, so they must keep the order
// of those enums; a value beyond a table would read past its end.
void DumpNode(const TCompareState* node, const QString& path, QStringList& lines) {
  static const char* const kResults[] = {"NotSet", "AllSame", "LeftIsNewer", "RightIsNewer", "BothModified"};
  static const char* const kActions[] = {"LeaveIntact", "LeftToRight", "RightToLeft",
                                         "AskMe",       "DeleteLeft",  "DeleteRight"};
  QString line = (path.isEmpty() ? QStringLiteral(".") : path) + QLatin1Char(' ') + KindOf(node->GetLeftSeen()) +
                 KindOf(node->GetRightSeen()) + QLatin1Char(' ') +
                 QLatin1String(kResults[node->GetCompareResult()]) + QLatin1Char(' ') +
                 QLatin1String(kActions[node->GetAction()]);
  if (!node->GetLastError().isEmpty()) line += QStringLiteral(" | ") + node->GetLastError();
  lines << line;
  for (int i = 0; i < node->GetChildCount(); ++i) {
    const TCompareState* child = node->GetChild(i);
    // An item found on one side only has its name on that side, so the right one serves when the
    // left is absent.
    const TItemSnapshot& name = child->GetLeftSeen().Present() ? child->GetLeftSeen() : child->GetRightSeen();
    DumpNode(child, path.isEmpty() ? name.ShortName : path + QLatin1Char('/') + name.ShortName, lines);
  }
}

}  // namespace

// The path must name an existing folder. Lines are relative to it, which lets a dump of "L" be
// compared with one of "R".
QString DumpFolder(TTestPanels& panels, const QString& path) {
  QStringList lines;
  DumpItems(panels.Item(path), QString(), lines);
  return lines.join(QLatin1Char('\n'));
}

QString DumpTree(const TCompareState* root) {
  QStringList lines;
  if (root) DumpNode(root, QString(), lines);
  return lines.join(QLatin1Char('\n'));
}

// Does not pass through Record, so it does not count toward CancelAtProgress.
void TRecordingSyncCallback::OnCountFinished(int32_t count) {
  Events << QStringLiteral("CountFinished %1").arg(count);
}

void TRecordingSyncCallback::OnFolderProgress(int32_t position, int32_t total, const QString& leftFullName,
                                              const QString& rightFullName) {
  Record(QStringLiteral("Folder"), position, total, leftFullName, rightFullName);
}

void TRecordingSyncCallback::OnFileProgress(int32_t position, int32_t total, const QString& leftFullName,
                                            const QString& rightFullName) {
  Record(QStringLiteral("File"), position, total, leftFullName, rightFullName);
}

void TRecordingSyncCallback::Record(const QString& kind, int32_t position, int32_t total, const QString& left,
                                    const QString& right) {
  // Calls are numbered from 1. The hook runs before the cancel check, so it can still choose to
  // cancel this very call, and a cancelled call leaves no event.
  ++FProgressCalls;
  if (OnProgressCall) OnProgressCall(FProgressCalls);
  if (FProgressCalls == CancelAtProgress) throw EAbort();
  // Cuts Base off the names below it, so that expected events need not contain the full name of a
  // test folder.
  const auto relative = [this](const QString& name) { return name.startsWith(Base) ? name.mid(Base.size()) : name; };
  Events << QStringLiteral("%1 %2/%3 %4|%5").arg(kind).arg(position).arg(total).arg(relative(left), relative(right));
}

QStringList TRecordingSyncCallback::Progress() const {
  QStringList lines;
  for (const QString& event : Events)
    if (event.startsWith(QStringLiteral("Folder ")) || event.startsWith(QStringLiteral("File "))) lines << event;
  return lines;
}

QString ShiftFixtureTimes(const QString& text, qint64 seconds) {
  static const QRegularExpression at(QStringLiteral("@(-?\\d+)"));
  QString result;
  qsizetype last = 0;
  // Copies the text between matches and replaces only the whole number after each "@": with 3600
  // seconds, "@600" becomes "@4200". An "@" with digits inside a file's content would be shifted
  // as well.
  for (auto it = at.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    result += text.mid(last, m.capturedStart() - last) + QLatin1Char('@') +
              QString::number(m.captured(1).toLongLong() + seconds);
    last = m.capturedEnd();
  }
  return result + text.mid(last);
}

TPanelsScenario::TPanelsScenario(TTestPanels& left, TTestPanels& right) : FLeft(left), FRight(right) {
  IORVProjectSettings& settings = Corva.GetSettings();
  settings.GetLeftPanel().SetPrimaryFolder(left.FullName("L"));
  settings.GetLeftPanel().SetBackupFolder(left.FullName("BL"));
  settings.GetRightPanel().SetPrimaryFolder(right.FullName("R"));
  settings.GetRightPanel().SetBackupFolder(right.FullName("BR"));
  settings.GetProjectOptions().SetTrackingOptionsFolder(left.FullName("Track"));
  // Keeps the fixture files in the scan whatever their dates are.
  settings.GetFileFilterOptions().SetEnableFilterByDateSpan(false);
  Corva.SetClock([this] { return FLeft.Now; });
  // The project and its history must tell the same time, so both read the left panels' Now. The
  // casts by reference throw if the project ever holds other classes.
  dynamic_cast<TORVBasicHistory&>(*Corva.GetHistory()).SetClock([this] { return FLeft.Now; });
  dynamic_cast<TORVBasicProjectWorks&>(*Corva.GetProjectWorks()).SetRetryPause([](int) {});
}

QString TPanelsScenario::Scan() {
  Corva.ScanFolders(nullptr);
  EXPECT_TRUE(Corva.GetScanComplete());
  return DumpTree(dynamic_cast<TCompareState*>(Corva.GetRootState()));
}

// Shifts the times of both sides alike, so which file is newer stays the same for any timeShift.
void TPanelsScenario::RunTwoWay(qint64 timeShift, const std::function<void()>& beforeRescan) {
  WriteFixture(FLeft, ShiftFixtureTimes(QStringLiteral("L/a.txt = alpha new @6000\n"
                                                       "L/same.txt = same @2400\n"
                                                       "L/docs/b.txt = beta @1200\n"
                                                       "L/docs/deep/c.txt = gamma @1800\n"),
                                        timeShift));
  WriteFixture(FRight, ShiftFixtureTimes(QStringLiteral("R/a.txt = alpha old @600\n"
                                                        "R/same.txt = same @2400\n"
                                                        "R/Docs2/only.txt = right only @3000\n"),
                                         timeShift));
  // same.txt is absent because it is equal on both sides. The five LeftToRight rows and the two
  // RightToLeft rows are what the two runs below must report as done.
  EXPECT_EQ(Scan(), QStringLiteral(". DD NotSet LeaveIntact\n"
                                   "a.txt FF LeftIsNewer LeftToRight\n"
                                   "docs D- LeftIsNewer LeftToRight\n"
                                   "docs/b.txt F- LeftIsNewer LeftToRight\n"
                                   "docs/deep D- LeftIsNewer LeftToRight\n"
                                   "docs/deep/c.txt F- LeftIsNewer LeftToRight\n"
                                   "Docs2 -D RightIsNewer RightToLeft\n"
                                   "Docs2/only.txt -F RightIsNewer RightToLeft"));

  // Toward the right side, then toward the left one.
  EXPECT_EQ(Corva.ApplyChanges(false, &Callback), (TRunSummary{5, 0, 0, false}));
  EXPECT_EQ(Corva.ApplyChanges(true, &Callback), (TRunSummary{2, 0, 0, false}));
  // Equal dumps mean the same names, contents and file times on both sides.
  EXPECT_EQ(DumpFolder(FRight, QStringLiteral("R")), DumpFolder(FLeft, QStringLiteral("L")));
  EXPECT_EQ(FRight.Content(QStringLiteral("R/a.txt")), QByteArray("alpha new"));
  EXPECT_EQ(FLeft.Content(QStringLiteral("L/Docs2/only.txt")), QByteArray("right only"));
  // The replaced file went to the backup first, and nothing was left half done.
  EXPECT_EQ(FRight.Tree(QStringLiteral("BR")).filter(QStringLiteral("a.txt")).size(), 1);
  EXPECT_EQ(FRight.Tree().filter(QStringLiteral(".~orv-replacing-")), QStringList());
  EXPECT_EQ(FLeft.Tree(QStringLiteral("Track")).size(), 2);  // one action log per run

  if (beforeRescan) beforeRescan();
  const QString quiet = Scan();
  // "ToRight" and "ToLeft" occur in the names of the copy actions but in none of the compare
  // results, so a plain text search is enough to find a copy still planned.
  EXPECT_FALSE(quiet.contains(QStringLiteral("ToRight"))) << quiet.toStdString();
  EXPECT_FALSE(quiet.contains(QStringLiteral("ToLeft"))) << quiet.toStdString();
}
