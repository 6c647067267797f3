/*
 * Checks how a folder scan compares two trees, step by step from text to text. A bench turns
 * indented-free lines into files and folders with times relative to a fixed clock, runs the
 * project's scan over them, and flattens the resulting node tree into lines that are compared with
 * the expected ones. Settings, files and logs must be in place before the scan, since the dump is
 * taken from the project right after it. Further tests drive the scan's callback, errors and
 * history queries. The last ones call the pairing of names and the probe for case directly,
 * without a scan.
 */
#include "tests/support/TestSupport.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <functional>

#include "Core/UCompareState.h"
#include "Core/UCustomProject.h"
#include "Core/UORVScanFolders.h"
#include "common/TextCompare.h"
#include "common/TimeTools.h"
#include "common/UTF8Lists.h"
#include "tests/Core/FileWorksTestSupport.h"
#include "tests/Core/SyncTestSupport.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"

namespace {

// Indexed by the numeric value of the compare result, so the order here must follow that of the
// enum; a value past the end would read outside the array. The action names below are bound in the
// same way.
const char* const kResultNames[] = {"NotSet", "AllSame", "LeftIsNewer", "RightIsNewer", "BothModified"};
const char* const kActionNames[] = {"LeaveIntact", "LeftToRight", "RightToLeft", "AskMe", "DeleteLeft", "DeleteRight"};

// A missing item gives "-", so two calls in a row describe a pair: "F-" is a file on the left
// only, "DF" a folder that meets a file.
QString KindOf(const std::shared_ptr<ICommonFSElement>& item) {
  if (!item) return QStringLiteral("-");
  return Supports<ICommonFolderFSItem>(item) ? QStringLiteral("D") : QStringLiteral("F");
}

// One line a node, in walk order: its path ("/" for the root, "*" for a node without items),
// the kinds of its items (F, D or -), result, action and, after "!", its error.
QStringList DumpTree(IORVCompareState* root) {
  QStringList lines;
  // Held in a std::function because the lambda calls itself. A null prefix marks the root, which
  // is why the test is isNull and not isEmpty: children of the root get "/" and deeper ones the
  // path plus a slash, so "sub" gives "/sub" and its child "b" gives "/sub/b".
  std::function<void(IORVCompareState&, const QString&)> dump = [&](IORVCompareState& node, const QString& prefix) {
    const std::shared_ptr<ICommonFSElement> left = node.GetLeftItem(), right = node.GetRightItem();
    // The left name wins where both items exist, so a pair whose names differ in case would show
    // the left spelling.
    const QString name = left ? left->GetShortName() : right ? right->GetShortName() : QStringLiteral("*");
    const QString path = prefix.isNull() ? QStringLiteral("/") : prefix + name;
    QString line = QStringLiteral("%1 %2%3 %4 %5")
                       .arg(path, KindOf(left), KindOf(right), QString::fromLatin1(kResultNames[node.GetCompareResult()]),
                            QString::fromLatin1(kActionNames[node.GetAction()]));
    if (!node.GetLastError().isEmpty()) line += QStringLiteral(" !") + node.GetLastError();
    lines << line;
    const QString childPrefix = prefix.isNull() ? QStringLiteral("/") : path + QLatin1Char('/');
    for (int i = 0; i < node.GetChildCount(); ++i) dump(*node.GetChild(i), childPrefix);
  };
  // Without a tree the result is an empty list, which fits only an empty expectation.
  if (root) dump(*root, QString());
  return lines;
}

// An expected line ending in "!*" stands for any error text.
void ExpectDump(const QStringList& actual, const QString& expected) {
  const QStringList lines = expected.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // Unequal lengths settle the result before the loop, which keeps both indexes in range; after
  // that the first line that differs ends the loop.
  bool same = actual.size() == lines.size();
  for (qsizetype i = 0; same && i < lines.size(); ++i)
    same = lines[i].endsWith(QStringLiteral("!*")) ? actual[i].startsWith(lines[i].chopped(1)) && actual[i].size() > lines[i].size() - 1
                                                   : actual[i] == lines[i];
  // Both dumps are printed whole, since the one boolean can't tell which line differed.
  EXPECT_TRUE(same) << "actual:\n" << actual.join('\n').toStdString() << "\nexpected:\n" << lines.join('\n').toStdString();
}

// Two panels "L" and "R" below a fresh test folder of the fault file system, a tracking folder
// "Logs" (not the panels' "Track", whose logs must all be well formed), and a project over them
// with the default settings but backups off, whose clock stands at Now.
class TScanBench {
 public:
  // The clock lambda holds this and reads Now at the time of the call, so a bench must stay where
  // it was built, and a change of Now would reach the project.
  TScanBench() : Now(EncodeDateTime(2024, 5, 10, 12, 0, 0)) {
    Project.SetClock([this] { return Now; });
    IORVProjectSettings& settings = Project.GetSettings();
    settings.GetLeftPanel().SetPrimaryFolder(Panels.FullName("L"));
    settings.GetRightPanel().SetPrimaryFolder(Panels.FullName("R"));
    settings.GetLeftPanel().SetEnableBackup(false);
    settings.GetRightPanel().SetEnableBackup(false);
    settings.GetProjectOptions().SetTrackingOptionsFolder(Panels.FullName("Logs"));
    Panels.Folder(QStringLiteral("Logs"));
    // The expected calls name paths relative to the test folder, such as "L/a", so the callback
    // needs to know its full name.
    Callback.Base = Panels.FullName(QString());
  }

  // Builds a tree below a folder of the test folder from lines "path [@offset] [=content|#size]":
  // a path ending in "/" is a folder; the offset from Now is a number with the unit s (default),
  // m, h or d, and is -1h when missing; the content is "x" when missing, size bytes for "#size".
  void Build(const QString& base, const QString& tree) {
    // Made even when the tree is empty, so that an empty text stands for a panel folder that
    // exists and holds nothing.
    Panels.Folder(base);
    std::vector<std::pair<QString, DateTime>> times;
    for (const QString& line : tree.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      // Blanks separate the parts, so a path or content given here can't contain one. The parts
      // after the path are told apart by their first character and may come in either order.
      const QStringList parts = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
      QString path = base + QLatin1Char('/') + parts[0];
      // Times count in days, so 1.0 / 24 is the default of one hour before Now.
      DateTime time = Now - 1.0 / 24;
      QByteArray content("x");
      for (const QString& part : parts.mid(1)) {
        if (part.startsWith(QLatin1Char('@'))) time = Now + Offset(part.mid(1));
        if (part.startsWith(QLatin1Char('='))) content = part.mid(1).toUtf8();
        if (part.startsWith(QLatin1Char('#'))) content = QByteArray(part.mid(1).toInt(), 'b');
      }
      // The slash only marks a folder. It is cut off before the path is stored, because the last
      // slash is later used to split parent and name.
      if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
        Panels.Folder(path);
      } else {
        Panels.MakeFile(path, content, time);
      }
      times.emplace_back(path, time);
    }
    // Folders take their times last, once nothing is added below them.
    for (const auto& [path, time] : times) {
      // The path starts with the base folder, so there is always a slash to find: "L/sub/b" sets
      // the time of "b" through the folder "L/sub".
      const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
      EXPECT_TRUE(Panels.Folder(path.left(slash))->SetChildUpdateDateTimeGMT(path.mid(slash + 1), time));
    }
  }
  // Turns an offset into a fraction of a day: "-90m" gives -90 * 60 / 86400 = -0.0625, and "-62.9"
  // counts as seconds. Text of another form fails the test but doesn't stop it; the number is then
  // empty and the offset 0.
  static double Offset(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^([-+]?[0-9.]+)([smhd]?)$"));
    const QRegularExpressionMatch match = form.match(text);
    EXPECT_TRUE(match.hasMatch()) << text.toStdString();
    const double units[] = {1, 60, 3600, 86400};
    // The position in "smhd" picks the factor from units, so the two must keep the same order.
    const qsizetype unit = QStringLiteral("smhd").indexOf(match.captured(2).isEmpty() ? QStringLiteral("s") : match.captured(2));
    return match.captured(1).toDouble() * units[unit] / 86400;
  }

  // Writes one action log of this project's roots into Track from lines
  // "name applyTo folder/name @offset" (the item time as offset from Now).
  void WriteLog(const QString& entries, const QString& logName = QStringLiteral("Actions240510110000.xml")) {
    QStringList lines{QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"),
                      QStringLiteral("<actions GMTDateTime=\"2024.05.10 11:00:00.000 GMT\" ComputerID=\"PC\" "
                                     "LeftRoot=\"%1\" RightRoot=\"%2\">")
                          .arg(Panels.FullName("L"), Panels.FullName("R"))};
    for (const QString& entry : entries.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      // An entry needs all four parts, separated by single blanks, since they are read by
      // position.
      const QStringList parts = entry.trimmed().split(QLatin1Char(' '));
      // "sub/f" is split into folder "sub" and name "f". For "f" the position is -1, which gives
      // an empty folder and, through mid(0), the whole name.
      const qsizetype slash = parts[2].lastIndexOf(QLatin1Char('/'));
      // The item time is written to the second without a fraction, so a test that compares it
      // later has to drop the milliseconds too.
      lines << QStringLiteral("<action name=\"%1\" applyTo=\"%2\" itemFolder=\"%3\" itemName=\"%4\" "
                              "itemDateTimeGMT=\"%5 GMT\" historyFolder=\"\" historyName=\"\" />")
                   .arg(parts[0], parts[1], slash < 0 ? QString() : parts[2].left(slash), parts[2].mid(slash + 1),
                        FormatDateTime(QStringLiteral("yyyy.mm.dd hh:nn:ss"), Now + Offset(parts[3].mid(1))));
    }
    lines << QStringLiteral("</actions>");
    const QString text = lines.join(QStringLiteral("\r\n"));
    // The log is stored as the UTF-16 code units of the text, two bytes for one unit, hence the
    // doubled size.
    Panels.MakeFile(QStringLiteral("Logs/") + logName,
                    QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2), Now - 1.0 / 24);
  }

  // Suits only scans that should succeed: an exception passes through to the test, and the dump is
  // taken after the check for completeness. Tests of failing scans call the project themselves.
  QStringList Scan() {
    Project.ScanFolders(&Callback);
    EXPECT_TRUE(Project.GetScanComplete());
    return DumpTree(Project.GetRootState());
  }

  DateTime Now;
  // Declared before the project, so that it is destroyed after it and the file system outlives its
  // user.
  TTestPanels Panels;
  TCorvaProject Project;
  TRecordingScanCallback Callback;
};

// The framework builds a new fixture for a test, so folders, settings and recorded calls don't
// carry over from one test to the next.
class ScanFolders : public ::testing::Test, public TScanBench {};

// One row of the table. Left and Right are texts for Build, Expected is one for ExpectDump, and a
// null Setup keeps the bench's settings.
struct TScanCase {
  const char* Name;
  std::function<void(IORVProjectSettings&)> Setup;
  const char* Left;
  const char* Right;
  const char* Expected;
  // Entries for WriteLog. Empty by default, which means that no log is written, and last so that
  // rows without history can leave it out.
  const char* History = "";
};

// Takes the age of files out of the decision. Rows that don't do this run with the filter on,
// where a lone file 30 days old is passed over and one 6 days old is proposed.
void NoDates(IORVProjectSettings& settings) { settings.GetFileFilterOptions().SetEnableFilterByDateSpan(false); }

// To read a row, take "far": the left file is 60 s old and the right one 63 s, so they are 3 s
// apart, over the tolerance, and the newer left one is copied. "near" is 2.9 s apart, counts as
// equal and leaves no line in the dump. File times that aren't given are one hour before Now on
// both sides and so equal.
const TScanCase kScanCases[] = {
    {"identical trees keep folder nodes without items", NoDates, "a\nsub/\nsub/b\nsub/deep/\n",
     "a\nsub/\nsub/b\nsub/deep/\n",
     "/ DD NotSet LeaveIntact\n"
     "/sub DD NotSet LeaveIntact\n"
     "/sub/* -- NotSet LeaveIntact\n"},
    {"one-sided files, right-only ones after the left items", nullptr, "b\nsub/\nsub/l\n", "a\nsub/\nsub/r\n",
     "/ DD NotSet LeaveIntact\n"
     "/b F- LeftIsNewer LeftToRight\n"
     "/sub DD NotSet LeaveIntact\n"
     "/sub/l F- LeftIsNewer LeftToRight\n"
     "/sub/r -F RightIsNewer RightToLeft\n"
     "/a -F RightIsNewer RightToLeft\n"},
    {"2.9 s apart is equal, 3.0 s is not at a tolerance of 2 s", nullptr, "near @-60\nfar @-60\nexact @-60\n",
     "near @-62.9\nfar @-63\nexact @-60\n",
     "/ DD NotSet LeaveIntact\n"
     "/far FF LeftIsNewer LeftToRight\n"},
    {"without the tolerance one second counts",
     [](IORVProjectSettings& s) { s.GetAdvancedSettings().SetUseTimeSpan(false); }, "a @-60\nb @-60\n",
     "a @-61\nb @-60.9\n",
     "/ DD NotSet LeaveIntact\n"
     "/a FF LeftIsNewer LeftToRight\n"},
    {"by dates alone, equal times but other sizes ask; other bytes of one size do not", nullptr,
     "cut =abc\nnear @-60 =abc\nsame =abc\n", "cut =ab\nnear @-61 =ab\nsame =abd\n",
     "/ DD NotSet LeaveIntact\n"
     "/cut FF BothModified AskMe\n"
     "/near FF BothModified AskMe\n"},
    {"neither dates nor contents: no file nodes",
     [](IORVProjectSettings& s) { s.GetAdvancedSettings().SetCompareByLastUpdateDateTime(false); }, "a @-1d\nb\n",
     "a @-2d\n",
     "/ DD NotSet LeaveIntact\n"},
    {"contents: equal times but other bytes ask, other times keep the date proposal",
     [](IORVProjectSettings& s) { s.GetAdvancedSettings().SetCompareByFileContent(true); },
     "f =abc\ng @-1h =same\nsame =same\n", "f =abd\ng @-2h =same\nsame =same\n",
     "/ DD NotSet LeaveIntact\n"
     "/f FF BothModified AskMe\n"
     "/g FF LeftIsNewer LeftToRight\n"},
    {"contents without dates: a lone file asks",
     [](IORVProjectSettings& s) {
       // Contents need a partner to compare with, and without dates nothing says which side is
       // newer. A lone file therefore ends as AskMe, although one with dates switched on would be
       // copied.
       s.GetAdvancedSettings().SetCompareByFileContent(true);
       s.GetAdvancedSettings().SetCompareByLastUpdateDateTime(false);
     },
     "lone @-1d\n", "",
     "/ DD NotSet LeaveIntact\n"
     "/lone F- BothModified AskMe\n"},
    {"an old file under a common folder is left intact, a size over the limit too",
     [](IORVProjectSettings& s) {
       s.GetFileFilterOptions().SetEnableFilterByFileSize(true);
       // One kilobyte is 1024 bytes, so "big" with its 1025 is over the limit by a single byte and
       // yields no node.
       s.GetFileFilterOptions().SetFilterMaxFileSizeKB(1);
     },
     "big #1025\nsub/\nsub/old @-30d\nsub/new @-6d\n", "sub/\n",
     "/ DD NotSet LeaveIntact\n"
     "/sub DD NotSet LeaveIntact\n"
     "/sub/new F- LeftIsNewer LeftToRight\n"},
    {"in a one-sided folder a recent folder lets older files pass", nullptr,
     "fresh/ @-1d\nfresh/old @-30d\nstale/ @-30d\nstale/old @-30d\nstale/new @-1h\n", "",
     "/ DD NotSet LeaveIntact\n"
     "/fresh D- LeftIsNewer LeftToRight\n"
     "/fresh/old F- LeftIsNewer LeftToRight\n"
     "/stale D- LeftIsNewer LeaveIntact\n"
     "/stale/new F- LeftIsNewer LeftToRight\n"},
    {"a future time counts as recent", nullptr, "future @+3d\n", "",
     "/ DD NotSet LeaveIntact\n"
     "/future F- LeftIsNewer LeftToRight\n"},
    {"masks apply to files, not to folders",
     [](IORVProjectSettings& s) {
       IORVFileFilterOptions& filter = s.GetFileFilterOptions();
       filter.SetEnableIncludeFileMask(true);
       // Semicolons separate alternatives. "a.txt", "c.tmp.txt" and "d.txt" fit the first and
       // "README" the second, while "b.doc" fits neither and drops out.
       filter.SetIncludeFileMask(QStringLiteral("*.txt;READ*"));
       filter.SetEnableExcludeByFileMask(true);
       // Exclusion is applied on top of inclusion: "c.tmp.txt" fits "*.txt" but is dropped here.
       // The folder "sub.doc" fits no include mask and is kept all the same, with its file
       // "d.txt".
       filter.SetExcludeFileMask(QStringLiteral("*.tmp.txt"));
     },
     "a.txt\nb.doc\nc.tmp.txt\nREADME\nsub.doc/\nsub.doc/d.txt\n", "",
     "/ DD NotSet LeaveIntact\n"
     "/a.txt F- LeftIsNewer LeftToRight\n"
     "/README F- LeftIsNewer LeftToRight\n"
     "/sub.doc D- LeftIsNewer LeftToRight\n"
     "/sub.doc/d.txt F- LeftIsNewer LeftToRight\n"},
    {"exclusions: a prefix without case, only with a true flag",
     [](IORVProjectSettings& s) {
       TUTF8Strings& paths = s.GetAdvancedSettings().GetRelativePathsToExclude();
       // Works as a prefix of the relative path, whatever the case, so it removes "Old", its
       // content and also "Older".
       paths.Add(QStringLiteral("old=True"));
       paths.Add(QStringLiteral("keep=False"));
       // The last equals sign separates path and flag: the path is "sub/a=b" and the flag "1". The
       // file "sub/a=b" disappears, while "sub/a" stays, being shorter than the prefix.
       paths.Add(QStringLiteral("sub/a=b=1"));
     },
     "Old/\nOld/x\nOlder\nkeep\nsub/\nsub/a=b\nsub/a\n", "",
     "/ DD NotSet LeaveIntact\n"
     "/keep F- LeftIsNewer LeftToRight\n"
     "/sub D- LeftIsNewer LeftToRight\n"
     "/sub/a F- LeftIsNewer LeftToRight\n"},
    {"an empty exclusion excludes everything below the roots",
     [](IORVProjectSettings& s) { s.GetAdvancedSettings().GetRelativePathsToExclude().Add(QStringLiteral("=T")); },
     "a\nsub/\n", "b\n",
     "/ DD NotSet LeaveIntact\n"},
    {"a one-sided folder carries its children", nullptr, "", "new/\nnew/a\nnew/inner/\nnew/inner/b\n",
     "/ DD NotSet LeaveIntact\n"
     "/new -D RightIsNewer RightToLeft\n"
     "/new/a -F RightIsNewer RightToLeft\n"
     "/new/inner -D RightIsNewer RightToLeft\n"
     "/new/inner/b -F RightIsNewer RightToLeft\n"},
    {"a file against a folder of that name asks, and nothing in the folder is proposed", nullptr, "x @-1m\n",
     "x/ @-1d\nx/in\n",
     "/ DD NotSet LeaveIntact\n"
     "/x FD BothModified AskMe\n"
     "/x/* -- RightIsNewer LeaveIntact\n"},
    {"the masks leave out a file that a folder of its name meets", [](IORVProjectSettings& s) {
       s.GetFileFilterOptions().SetEnableIncludeFileMask(true);
       // The mask fits "x/a.txt" but not the right file "x". The clash of folder and file must
       // still show up as DF and ask, and nothing below it may be proposed.
       s.GetFileFilterOptions().SetIncludeFileMask(QStringLiteral("*.txt"));
     },
     "x/\nx/a.txt\n", "x\n",
     "/ DD NotSet LeaveIntact\n"
     "/x DF BothModified AskMe\n"
     "/x/* -- LeftIsNewer LeaveIntact\n"},
    {"history: an edit on one side is copied from that side", nullptr, "f @-2h\ng @-1h\n", "f @-1h\ng @-2h\n",
     "/ DD NotSet LeaveIntact\n"
     "/f FF RightIsNewer RightToLeft\n"
     "/g FF LeftIsNewer LeftToRight\n",
     "FileReplace Right f @-2h\nFileReplace Left g @-2h\n"},
    {"history: edits on both sides ask", nullptr, "f @-90m\n", "f @-1h\n",
     "/ DD NotSet LeaveIntact\n"
     "/f FF BothModified AskMe\n",
     "FileReplace Right f @-2h\n"},
    {"history: a deletion propagates to an unchanged copy, not to a changed one", nullptr, "keep\n",
     "keep\ngone @-2h\nedited @-1h\n",
     "/ DD NotSet LeaveIntact\n"
     "/gone -F LeftIsNewer DeleteRight\n"
     "/edited -F RightIsNewer RightToLeft\n",
     "FileCreate Right gone @-2h\nFileCreate Right edited @-2h\n"},
    {"history: an item the run deleted on the other side asks", nullptr, "back @-2h\n", "keep\n",
     "/ DD NotSet LeaveIntact\n"
     "/back F- AllSame AskMe\n"
     "/keep -F RightIsNewer RightToLeft\n",
     "FileDelete Right back @-2h\n"},
    {"history: no deletion against an empty root", nullptr, "", "gone @-2h\n",
     "/ DD NotSet LeaveIntact\n"
     "/gone -F RightIsNewer RightToLeft\n",
     "FileCreate Right gone @-2h\n"},
    {"history: nothing without tracking", [](IORVProjectSettings& s) {
       // With tracking on, an unchanged "gone" that the log knows would be deleted on the right,
       // as in the row about propagated deletions. Here the log is present but must have no
       // effect, so the file is copied back to the left.
       s.GetProjectOptions().SetEnableTrackingOptions(false);
     },
     "keep\n", "keep\ngone @-2h\n",
     "/ DD NotSet LeaveIntact\n"
     "/gone -F RightIsNewer RightToLeft\n",
     "FileCreate Right gone @-2h\n"},
};

}  // namespace

TEST(ScanFoldersTable, TextFixturesGiveTheirTrees) {
  for (const TScanCase& c : kScanCases) {
    SCOPED_TRACE(c.Name);
    // Built anew for a row, so that neither files nor changed settings of the row before can
    // influence it.
    TScanBench bench;
    // A null Setup becomes an empty std::function, and calling that would throw.
    if (c.Setup) c.Setup(bench.Project.GetSettings());
    bench.Build(QStringLiteral("L"), QString::fromUtf8(c.Left));
    bench.Build(QStringLiteral("R"), QString::fromUtf8(c.Right));
    if (*c.History) bench.WriteLog(QString::fromUtf8(c.History));
    ExpectDump(bench.Scan(), QString::fromUtf8(c.Expected));
  }
}

// Fixes the full sequence of calls: a count of the names directly below the roots, then the
// comparison, in which a folder is announced before its own names are listed and its content is
// reported before the next item of the parent.
TEST_F(ScanFolders, TheCallbackHearsEveryStepInOrder) {
  Build(QStringLiteral("L"), QStringLiteral("a\nsub/\nsub/b\n"));
  Build(QStringLiteral("R"), QStringLiteral("a\nc\n"));
  Scan();
  // Progress runs up to 1073741824, which is 2^30. The roots list two names a side, so the count
  // is 4 and a step starts at its index times 2^28: "a" at 0, "sub" at 268435456, and "c", with
  // index 2 + 1 = 3, at 805306368. The right "a", index 2, has no step of its own because it was
  // paired. The last number is a share that shrinks by 64 a level, from 2^30 to 2^24 to 2^18.
  const QStringList expected{
      "OnBegin",
      "OnCountStarted",
      "ScanProgress a",
      "ScanProgress sub",
      "ScanProgress a",
      "ScanProgress c",
      "OnCountFinished 4",
      "Folder L|R 0/1073741824 1073741824",
      "ScanProgress a",
      "ScanProgress sub",
      "ScanProgress a",
      "ScanProgress c",
      "File L/a|R/a 0/1073741824 16777216",
      "Folder L/sub| 268435456/1073741824 16777216",
      "ScanProgress b",
      "File L/sub/b| 268435456/1073741824 262144",
      "File |R/c 805306368/1073741824 16777216",
      "OnSucceeded",
      "OnEnd",
  };
  EXPECT_EQ(Callback.Calls, expected);
}

// An abort must end like any other failure, with OnFailed once and OnEnd last, and leave neither
// the old tree nor a partial one.
TEST_F(ScanFolders, ACancelFromTheCallbackEndsTheScanWithoutATree) {
  Build(QStringLiteral("L"), QStringLiteral("a\nsub/\nsub/b\n"));
  Build(QStringLiteral("R"), QStringLiteral("c\n"));
  Scan();
  // The full scan before gives a tree to lose; without it the first round couldn't show that an
  // aborted scan discards the previous result.
  ASSERT_TRUE(Project.GetRootState());
  // Starts of recorded calls, taken from the comparison, the listing of a subfolder, the end of
  // the count and the very end. Even an abort from within OnSucceeded turns the scan into a failed
  // one.
  for (const char* cancelAt : {"File L/a", "ScanProgress b", "OnCountFinished", "OnSucceeded"}) {
    SCOPED_TRACE(cancelAt);
    // The checks below look at the last two calls and count OnFailed, so calls of earlier rounds
    // have to go.
    Callback.Calls.clear();
    Callback.CancelAt = QString::fromLatin1(cancelAt);
    EXPECT_THROW(Project.ScanFolders(&Callback), EAbort);
    EXPECT_EQ(Callback.Calls.mid(Callback.Calls.size() - 2), QStringList({"OnFailed", "OnEnd"}));
    EXPECT_EQ(Callback.Calls.count(QStringLiteral("OnFailed")), 1);
    EXPECT_FALSE(Project.GetRootState());
    EXPECT_FALSE(Project.GetScanComplete());
  }
}

// An unreadable folder must not pass for an empty one. Otherwise "sub/w" would look like a file
// missing on the left and be proposed for copying. Instead the node keeps its error and is left
// intact, nothing below it is proposed, and the scan goes on to "fine/z".
TEST_F(ScanFolders, AFolderThatCannotBeListedIsAnErrorOnItsNode) {
  Build(QStringLiteral("L"), QStringLiteral("sub/\nsub/x\nonly/\nonly/y\nfine/\nfine/z\n"));
  Build(QStringLiteral("R"), QStringLiteral("sub/\nsub/w\nfine/\n"));
  Panels.AddFault(TFaultKind::List, QStringLiteral("L/sub"), 1, 1, EACCES);
  Panels.AddFault(TFaultKind::List, QStringLiteral("L/only"), 1, 1, EACCES);
  ExpectDump(Scan(),
             "/ DD NotSet LeaveIntact\n"
             "/sub DD NotSet LeaveIntact !*\n"
             "/only D- LeftIsNewer LeaveIntact !*\n"
             "/fine DD NotSet LeaveIntact\n"
             "/fine/z F- LeftIsNewer LeftToRight\n");
}

// Both pairs have equal times and the content "x", so "g" is equal and leaves no line. For "f" the
// read error prevents that verdict, and the node has to ask rather than count as equal.
TEST_F(ScanFolders, AFileThatCannotBeReadForItsContentsAsksWithTheError) {
  Project.GetSettings().GetAdvancedSettings().SetCompareByFileContent(true);
  Build(QStringLiteral("L"), QStringLiteral("f\ng\n"));
  Build(QStringLiteral("R"), QStringLiteral("f\ng\n"));
  Panels.AddFault(TFaultKind::Open, QStringLiteral("R/f"), 1, 1, EACCES);
  ExpectDump(Scan(),
             "/ DD NotSet LeaveIntact\n"
             "/f FF BothModified AskMe !*\n");
}

// Unlike a subfolder, a root that can't be listed leaves nothing to compare, so the scan fails as
// a whole with a message that names the panel.
TEST_F(ScanFolders, ARootThatCannotBeListedEndsTheScan) {
  Build(QStringLiteral("L"), QStringLiteral("a\n"));
  Panels.AddFault(TFaultKind::List, QStringLiteral("R"), 1, 1, EACCES);
  const QString message = RaisedMessage<EUserMessage>([&] { Project.ScanFolders(&Callback); });
  EXPECT_TRUE(message.startsWith(QStringLiteral("Right Panel: Can't list folder %1: ").arg(Panels.FullName("R"))))
      << message.toStdString();
  // The count still finishes, with the single name from the left side, before the scan fails.
  EXPECT_TRUE(Callback.Calls.contains(QStringLiteral("OnCountFinished 1")));
  EXPECT_EQ(Callback.Calls.mid(Callback.Calls.size() - 2), QStringList({"OnFailed", "OnEnd"}));
  EXPECT_FALSE(Project.GetRootState());
}

// With creation switched off, a missing root stops the scan before the count starts. With it on,
// the folder is made and is empty, and that emptiness must not be read as the user having deleted
// "gone": the file is copied to the left, not deleted on the right.
TEST_F(ScanFolders, AMissingRootIsCreatedOnlyWhenAskedAndThenDrawsNoDeletions) {
  Build(QStringLiteral("R"), QStringLiteral("gone @-2h\n"));
  WriteLog(QStringLiteral("FileCreate Right gone @-2h\n"));
  IORVProjectSettings& settings = Project.GetSettings();
  settings.GetLeftPanel().SetPrimaryFolder(Panels.FullName("New"));
  settings.GetProjectOptions().SetCreateRootFoldersAutomatically(false);
  EXPECT_EQ(RaisedMessage<EUserMessage>([&] { Project.ScanFolders(&Callback); }),
            QStringLiteral("Left Panel: Can't access folder %1").arg(Panels.FullName("New")));
  EXPECT_EQ(Callback.Calls, QStringList({"OnBegin", "OnFailed", "OnEnd"}));

  settings.GetProjectOptions().SetCreateRootFoldersAutomatically(true);
  ExpectDump(Scan(),
             "/ DD NotSet LeaveIntact\n"
             "/gone -F RightIsNewer RightToLeft\n");
  EXPECT_TRUE(Panels.Folder(QStringLiteral("New")));
  // The creation is reported, since a root that appears by itself may come from a mistyped path.
  EXPECT_EQ(Project.GetScanWarnings(),
            QStringList{QStringLiteral("Folder %1 did not exist and was created").arg(Panels.FullName("New"))});
}

// The same folder, a child and a deeper descendant are all refused, because a copy into one root
// would then change the other. The scans here also show that the callback may be null.
TEST_F(ScanFolders, RootsInsideEachOtherAreRefused) {
  IORVProjectSettings& settings = Project.GetSettings();
  for (const char* right : {"L", "L/inner", "L/inner/deeper"}) {
    settings.GetRightPanel().SetPrimaryFolder(Panels.FullName(right));
    EXPECT_TRUE(RaisedMessage<EUserMessage>([&] { Project.ScanFolders(nullptr); }).contains(QStringLiteral("overlap")))
        << right;
  }
  // "L2" begins with the same letter as "L" but isn't inside it, so the check must respect the
  // ends of path parts and not compare bare prefixes.
  settings.GetRightPanel().SetPrimaryFolder(Panels.FullName("L2"));
  Project.ScanFolders(nullptr);
  EXPECT_TRUE(Project.GetScanComplete());
}

// The project's own folders would otherwise be proposed for copying to the other side. They are
// left out by whole name: the file "Backups" stays, unlike with exclusions by path, where "old"
// also removes "Older".
TEST_F(ScanFolders, BackupAndTrackingFoldersInsideARootAreNotCompared) {
  IORVProjectSettings& settings = Project.GetSettings();
  settings.GetLeftPanel().SetEnableBackup(true);
  settings.GetLeftPanel().SetBackupFolder(Panels.FullName("L/Backup"));
  settings.GetProjectOptions().SetTrackingOptionsFolder(Panels.FullName("R/Track"));
  Build(QStringLiteral("L"), QStringLiteral("a\nBackup/\nBackup/old\nBackups\n"));
  Build(QStringLiteral("R"), QStringLiteral("Track/\nTrack/Actions1.xml\n"));
  ExpectDump(Scan(),
             "/ DD NotSet LeaveIntact\n"
             "/a F- LeftIsNewer LeftToRight\n"
             "/Backups F- LeftIsNewer LeftToRight\n");
}

// A folder of logs that can't be listed ends the scan before the count, whereas a single malformed
// log only adds a warning. The callback still gets its closing calls.
TEST_F(ScanFolders, ATrackingFolderThatCannotBeListedStillEndsTheScanProperly) {
  Panels.AddFault(TFaultKind::List, QStringLiteral("Logs"), 1, 1, EACCES);
  EXPECT_THROW(Project.ScanFolders(&Callback), EOSError);
  EXPECT_EQ(Callback.Calls, QStringList({"OnBegin", "OnFailed", "OnEnd"}));
  EXPECT_FALSE(Project.GetScanComplete());
}

// The history lookup lives only as long as the scan, so the queries are made from within
// OnSucceeded and again after the scan has returned.
TEST_F(ScanFolders, TheProjectAnswersHistoryQueriesWhileItsScanRuns) {
  Build(QStringLiteral("L"), QStringLiteral("sub/\nsub/f @-2h\n"));
  Build(QStringLiteral("R"), QStringLiteral("sub/\nsub/f @-2h\n"));
  WriteLog(QStringLiteral("FileReplace Right sub/f @-2h\n"));
  // Cut to whole seconds through integer division, because the log holds no fraction of a second.
  const DateTime logged = UnixMsToDateTime(DateTimeToUnixMs(Now - 2.0 / 24) / 1000 * 1000);
  const auto item = Supports<ICommonFSElement>(Panels.Item(QStringLiteral("L/sub/f")));
  const QString path = QStringLiteral("sub/f");
  // Holds the expectations for both states. With a lookup the logged path is found on both sides;
  // the folder "sub" has no entry of its own and is not found in either state.
  const auto expectAnswers = [&](bool answers) {
    EXPECT_EQ(Project.LeftItemFound(path), answers);
    EXPECT_EQ(Project.RightItemFound(path), answers);
    EXPECT_FALSE(Project.LeftItemFound(QStringLiteral("sub")));
    // Compared as milliseconds, so that rounding in the fractional days doesn't matter. Without a
    // lookup the date is 0.
    EXPECT_EQ(DateTimeToUnixMs(Project.GetLeftHistoryDateTime(path)), DateTimeToUnixMs(answers ? logged : 0));
    EXPECT_EQ(Project.GetRightHistoryRecord(path) != nullptr, answers);
    EXPECT_EQ(Project.HasHistoryLookup(), answers);
    // One second past the logged time already counts as newer, with no 2 s tolerance, while
    // exactly the logged time does not.
    EXPECT_EQ(Project.IsLeftItemNewerThanHistory(item, logged + 1.0 / 86400), answers);
    EXPECT_FALSE(Project.IsLeftItemNewerThanHistory(item, logged));
  };
  Callback.AtSucceeded = [&] { expectAnswers(true); };
  Scan();
  expectAnswers(false);
  // With tracking off there is no lookup even while the scan runs, so the same queries from
  // OnSucceeded must come back empty.
  Project.GetSettings().GetProjectOptions().SetEnableTrackingOptions(false);
  Callback.AtSucceeded = [&] { expectAnswers(false); };
  Scan();
}

// A log that isn't well formed costs only its own entries: Scan checks that the scan completed,
// and the warning names the file.
TEST_F(ScanFolders, SkippedLogsAreScanWarnings) {
  Panels.MakeFile(QStringLiteral("Logs/Actions1.xml"), QByteArray("<actions"), Now - 1.0 / 24);
  Scan();
  ASSERT_EQ(Project.GetScanWarnings().size(), 1);
  EXPECT_TRUE(Project.GetScanWarnings()[0].startsWith(
      QStringLiteral("Action log %1 skipped: ").arg(Panels.FullName("Logs/Actions1.xml"))));
}

namespace {

// The names as views, as the scan hands them over from its listings.
std::vector<QStringView> Views(const std::vector<QString>& names) { return {names.begin(), names.end()}; }

}  // namespace

// A step holds its index, the left and right positions (-1 for none), whether the name collides
// and whether it is one-sided. A right-only name gets the number of left names plus its own
// position: "c" is 3 + 0 and "README" 3 + 2 = 5. Index 4 is skipped, since the right "a" went into
// step 0.
TEST(PlanPairs, PairsByExactNamesThenTheRightOnlyOnes) {
  const std::vector<QString> left{"a", "b", "Readme"}, right{"c", "a", "README", "b"};
  EXPECT_EQ(PlanPairs(Views(left), Views(right), false), (std::vector<TPairStep>{{0, 0, 1, false, false},
                                                                   {1, 1, 3, false, false},
                                                                   {2, 2, -1, false, true},
                                                                   {3, -1, 0, false, true},
                                                                   {5, -1, 2, false, true}}));
  EXPECT_EQ(PlanPairs({}, {}, false), std::vector<TPairStep>{});
}

// "Readme" and "README" share a key on the left, so neither is paired with the right "readme", and
// that one is marked as a collision too, as step 4 + 0. A collision isn't one-sided, which keeps
// the two flags apart. "x" and "X" are unique on their sides and form a pair.
TEST(PlanPairs, WithoutCaseNamesThatDifferOnlyInCaseCollide) {
  const std::vector<QString> left{"Readme", "README", "x", "One"}, right{"readme", "X", "two"};
  EXPECT_EQ(PlanPairs(Views(left), Views(right), true), (std::vector<TPairStep>{{0, 0, -1, true, false},
                                                                  {1, 1, -1, true, false},
                                                                  {2, 2, 1, false, false},
                                                                  {3, 3, -1, false, true},
                                                                  {4, -1, 0, true, false},
                                                                  {6, -1, 2, false, true}}));
}

// Listings in the local disk's order are paired by one walk along both, others through an index
// of keys: both must give what the rule gives, asked name by name. The names mix case, accents,
// punctuation and repeats, so that keys collide on either side or both.
TEST(PlanPairs, ListingsInOrderOrNotPairAsTheRuleSays) {
  // The reference: it searches the lists in full for a name, which is slow but plain enough to
  // check by reading.
  const auto rule = [](const std::vector<QString>& left, const std::vector<QString>& right, bool ignoreCase) {
    const auto sameKey = [&](const QString& a, const QString& b) {
      return ignoreCase ? SameTextOrdinal(a, b) : a == b;
    };
    const auto matches = [&](const std::vector<QString>& names, const QString& name) {
      std::vector<int> found;
      for (int k = 0; k < int(names.size()); ++k)
        if (sameKey(names[size_t(k)], name)) found.push_back(k);
      return found;
    };
    std::vector<TPairStep> steps;
    for (int i = 0; i < int(left.size()); ++i) {
      const std::vector<int> partners = matches(right, left[size_t(i)]);
      // A name always matches itself in its own list, so more than one match there means a repeat.
      // In the other list a second match is enough, as it leaves no single partner.
      const bool collision = partners.size() > 1 || matches(left, left[size_t(i)]).size() > 1;
      const int partner = collision || partners.empty() ? -1 : partners[0];
      steps.push_back({i, i, partner, collision, !collision && partner < 0});
    }
    for (int j = 0; j < int(right.size()); ++j) {
      const std::vector<int> partners = matches(left, right[size_t(j)]);
      const bool collision = partners.size() > 1 || matches(right, right[size_t(j)]).size() > 1;
      // A right name with one partner and no collision was already handled in the loop over the
      // left, so it gets no second step.
      if (collision || partners.empty()) steps.push_back({int(left.size()) + j, -1, j, collision, !collision});
    }
    return steps;
  };
  const QStringList pieces{"a", "A", "b", "B", "\u00E4", "\u00C4", "_", "1"};
  uint32_t seed = 12345;
  // A small generator with a fixed start, so that a failing round can be repeated. The unsigned
  // product wraps by definition, and the upper bits are used because the lowest ones of such a
  // sequence repeat after a few draws.
  const auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  const auto someNames = [&] {
    // Zero to eight names of one or two pieces, so empty lists occur and so do repeats, both exact
    // and differing in case.
    std::vector<QString> names(next(9));
    for (QString& name : names) name = pieces[int(next(8))] + (next(2) ? pieces[int(next(8))] : QString());
    return names;
  };
  // Takes a copy, since the unsorted lists are still needed as the other half of the check.
  const auto inOrder = [](std::vector<QString> names) {
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return CompareTextOrdinalThenCase(a, b) < 0; });
    return names;
  };
  for (int round = 0; round < 300; ++round) {
    const std::vector<QString> left = someNames(), right = someNames();
    for (const bool ignoreCase : {false, true}) {
      // Called only when a check fails, so the text isn't built for the rounds that pass.
      const auto context = [&] {
        return QStringList(left.begin(), left.end()).join(',') + " | " + QStringList(right.begin(), right.end()).join(',') +
               (ignoreCase ? " without case" : " with case");
      };
      EXPECT_EQ(PlanPairs(Views(left), Views(right), ignoreCase), rule(left, right, ignoreCase)) << context().toStdString();
      const std::vector<QString> leftInOrder = inOrder(left), rightInOrder = inOrder(right);
      EXPECT_EQ(PlanPairs(Views(leftInOrder), Views(rightInOrder), ignoreCase), rule(leftInOrder, rightInOrder, ignoreCase))
          << context().toStdString();
    }
  }
}

// The right list is the left one reversed, so the partner of position i is 99,999 - i and "f0"
// stands last. Comparing the lists name by name would take thousands of millions of comparisons
// here.
TEST(PlanPairs, AHundredThousandNamesPair) {
  std::vector<QString> left, right;
  for (int i = 0; i < 100'000; ++i) {
    left.push_back(QStringLiteral("f%1").arg(i));
    right.push_back(QStringLiteral("f%1").arg(99'999 - i));
  }
  const std::vector<TPairStep> steps = PlanPairs(Views(left), Views(right), false);
  ASSERT_EQ(steps.size(), 100'000u);
  EXPECT_EQ(steps[0], (TPairStep{0, 0, 99'999, false, false}));
  EXPECT_EQ(steps[99'999], (TPairStep{99'999, 99'999, 0, false, false}));
}

namespace {

// The item a TNameFolder answers: only its name counts.
class TNamedItem final : public TCountedInterfacedObject, public virtual ICommonFSItem {
 public:
  explicit TNamedItem(QString name) : FName(std::move(name)) {}
  QString GetShortName() override { return FName; }
  QString GetShortTitle() override { return FName; }
  QString GetFullName() override { return FName; }

 private:
  QString FName;
};

// A folder whose children are names only, matched with or without case.
class TNameFolder final : public TCountedInterfacedObject, public virtual ICommonContainerFSItem {
 public:
  TNameFolder(QStringList names, bool ignoreCase) : FNames(std::move(names)), FIgnoreCase(ignoreCase) {}
  QString GetShortName() override { return QStringLiteral("folder"); }
  QString GetShortTitle() override { return GetShortName(); }
  QString GetFullName() override { return GetShortName(); }
  // Answers with the stored spelling, not the one asked for: a folder that ignores case returns
  // "Readme" for "README". That lets a caller tell whether it found the same entry or another one.
  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override {
    for (const QString& name : FNames)
      if (name.compare(shortName, FIgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0)
        return std::make_shared<TNamedItem>(name);
    return nullptr;
  }
  // Lists nothing, because the probe gets its names as an argument and needs only the lookup by
  // name.
  void EnumerateItems(const QString&, const QString&, bool, TUTF8NamedInterfaceList&, ICommonFSEnumerateItemsProgress*,
                      bool) override {}

 private:
  QStringList FNames;
  bool FIgnoreCase;
};

}  // namespace

// "123" looks the same in both cases and can't tell anything, so "Readme" is the name to probe
// with. A folder that holds "Readme" and "rEADME" side by side tells them apart, so finding the
// other spelling there is no proof that case is ignored. When no name has case, as with "123" and
// "_", the answer is false.
TEST(FolderIgnoresCase, ProbesWithTheFirstNameThatHasCase) {
  const std::vector<QString> names{"123", "Readme"};
  TNameFolder caseless({"123", "Readme"}, true), exact({"123", "Readme"}, false), both({"123", "Readme", "rEADME"}, false);
  EXPECT_TRUE(FolderIgnoresCase(caseless, Views(names)));
  EXPECT_FALSE(FolderIgnoresCase(exact, Views(names)));
  EXPECT_FALSE(FolderIgnoresCase(both, Views(names)));
  EXPECT_FALSE(FolderIgnoresCase(caseless, {u"123", u"_"}));
}
