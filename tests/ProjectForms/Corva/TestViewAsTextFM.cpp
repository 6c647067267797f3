/*
 * Checks the text viewer in three respects: which highlighting scheme a file name selects, how the
 * bytes of a file become text, and how the window behaves. Most files come from a RAM folder, so a
 * test can state their exact bytes; the one that must vanish after being listed is on disk.
 * Colours are checked by reading the formats the highlighter left on a text block and matching
 * them back to token kinds.
 */
#include "tests/support/GuiTest.h"

#include <QPointer>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "ProjectForms/Corva/UViewAsTextFM.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"

namespace {

// at() checks the range, so an invalid scheme number throws instead of reading past the table.
QString SchemeName(int scheme) { return SynSchemes().at(size_t(scheme)).Name; }

// The kind of token painted at column of line, found by its colour and weight; "plain" when none.
QString TokenAt(const QPlainTextEdit& memo, int line, int column) {
  const QTextBlock block = memo.document()->findBlockByNumber(line);
  // The highlighter puts its formats on the block's layout and not into the document, so the
  // character formats of a text cursor wouldn't show them.
  for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
    // A range is half open: one that starts at 0 with length 4 covers columns 0 to 3.
    if (column < range.start || column >= range.start + range.length) continue;
    const struct {
      TSynTokenKind kind;
      const char* name;
    } kinds[] = {{TSynTokenKind::Comment, "comment"}, {TSynTokenKind::Keyword, "keyword"},
                 {TSynTokenKind::String, "string"},   {TSynTokenKind::Number, "number"},
                 {TSynTokenKind::Tag, "tag"},         {TSynTokenKind::Attribute, "attribute"}};
    for (const auto& kind : kinds) {
      const QTextCharFormat format = TSynMultiSyn::TokenFormat(kind.kind);
      // Kinds are told apart by colour and weight only; if two shared both, the one listed first
      // would be reported.
      if (format.foreground() == range.format.foreground() && format.fontWeight() == range.format.fontWeight())
        return QString::fromLatin1(kind.name);
    }
  }
  return QStringLiteral("plain");
}

}  // namespace

// The first scheme that lists the file's extension as one of its masks, compared with case; a
// name without extension, or of no listed kind, stays general.
TEST(SynSchemeChoice, FollowsTheExtensionThroughTheSchemesInOrder) {
  // Names with more than one possible answer pin the rules: "main.c" must not match a mask that
  // merely begins with "*.c", and "archive.tar.php" goes by its last extension.
  const struct {
    const char* name;
    const char* scheme;
  } cases[] = {
      {"web.config", "XML"},    {"layout.xsd", "XML"},       {"readme", "General"},
      {"notes.txt", "General"}, {"unknown.xyz", "General"},  {"UPPER.XML", "General"},
      {"main.c", "C/C++"},  // not the batch files' "*.cmd"
      {"tools.h", "C/C++"},     {"index.htm", "HTML"},       {"setup.cmd", "Batch"},
      {"unit1.pas", "Pascal"},  {"common.inc", "Pascal"},  // Pascal is listed before PHP
      {"query.sql", "SQL"},     {"tool.vbs", "VBScript"},    {"module.bas", "Visual Basic"},
      {"app.js", "JavaScript"}, {"Main.java", "Java"},       {"site.css", "CSS"},
      {"form1.dfm", "Form text"}, {"settings.ini", "INI"},   {"archive.tar.php", "PHP"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SchemeName(SynSchemeForFileName(QString::fromLatin1(c.name))), QString::fromLatin1(c.scheme)) << c.name;
}

class ViewAsText : public GuiTest {
 protected:
  // A file of the RAM file system holding bytes.
  std::shared_ptr<ICommonFileFSItem> File(const QString& name, const QByteArray& bytes) {
    // The file is written first and then looked up again by name, so the item handed out refers to
    // a file that already has its content.
    WriteBytes(*FFolder->CreateFile(name), bytes);
    return std::dynamic_pointer_cast<ICommonFileFSItem>(FFolder->GetChildByShortName(name));
  }

  std::shared_ptr<ICommonFolderFSItem> FFolder = NewRAMTestFolder();
};

TEST_F(ViewAsText, ShowsAnXmlFileHighlightedUnderItsName) {
  // Allocated with new because closing the view deletes it, as the Escape test shows; the views on
  // the stack are therefore not closed by their tests.
  auto* view = new TfmViewAsText;
  // UTF-16 behind its byte-order mark.
  const QString text = QStringLiteral("<config mode=\"fast\">\n  <!-- several\n lines -->\n  <item/>\n</config>");
  QByteArray bytes("\xFF\xFE", 2);
  // utf16() yields units in the machine's byte order, two bytes each. They agree with the FF FE
  // mark on a little-endian machine.
  bytes += QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  view->LoadText(File(QStringLiteral("web.config"), bytes));
  EXPECT_EQ(view->windowTitle(), QStringLiteral("web.config - View as text"));
  EXPECT_EQ(SchemeName(view->SynMultiSyn().Scheme()), QStringLiteral("XML"));
  const QPlainTextEdit& memo = view->MemoTextBlock();
  EXPECT_EQ(memo.toPlainText(), text);
  EXPECT_TRUE(memo.isReadOnly());
  const struct {
    int line, column;
    const char* token;
  } expected[] = {{0, 1, "tag"}, {0, 8, "attribute"}, {0, 14, "string"}, {1, 2, "comment"},
                  {2, 3, "comment"}, {3, 3, "tag"}, {4, 0, "tag"}};
  for (const auto& e : expected)
    EXPECT_EQ(TokenAt(memo, e.line, e.column), QString::fromLatin1(e.token)) << e.line << ":" << e.column;
  view->show();
  Screenshot(*view, QStringLiteral("ViewAsText-xml"));
  view->close();
}

TEST_F(ViewAsText, PaintsCodeAfterItsSchemeAndReadsOlderEightBitText) {
  TfmViewAsText view;
  // Windows-1252 text, as older systems wrote it: "é" is one byte.
  view.LoadText(File(QStringLiteral("main.c"), "/* caf\xE9\n   done */ int x = 42; // note\nchar* s = \"if\";"));
  const QPlainTextEdit& memo = view.MemoTextBlock();
  EXPECT_EQ(memo.document()->findBlockByNumber(0).text(), QStringLiteral("/* caf\u00E9"));
  const struct {
    int line, column;
    const char* token;
  } expected[] = {{0, 4, "comment"},  {1, 5, "comment"}, {1, 12, "keyword"}, {1, 16, "plain"},
                  {1, 20, "number"}, {1, 26, "comment"}, {2, 0, "keyword"},  {2, 12, "string"}};
  for (const auto& e : expected)
    EXPECT_EQ(TokenAt(memo, e.line, e.column), QString::fromLatin1(e.token)) << e.line << ":" << e.column;
}

TEST_F(ViewAsText, FindGoesToTheNextHitAndAroundFromTheEnd) {
  TfmViewAsText view;
  view.LoadText(File(QStringLiteral("readme"), "alpha beta\nbeta gamma\n"));
  EXPECT_EQ(SchemeName(view.SynMultiSyn().Scheme()), QStringLiteral("General"));
  QPlainTextEdit& memo = view.MemoTextBlock();
  // Positions count the line break as one character: the first "beta" is at 6, the break at 10 and
  // the second "beta" at 11.
  const auto hitAt = [&] { return memo.textCursor().selectionStart(); };
  ASSERT_TRUE(view.FindNext(QStringLiteral("beta")));
  EXPECT_EQ(hitAt(), 6);
  ASSERT_TRUE(view.FindNext(QStringLiteral("beta")));
  EXPECT_EQ(hitAt(), 11);
  ASSERT_TRUE(view.FindNext(QStringLiteral("beta")));
  EXPECT_EQ(hitAt(), 6);
  EXPECT_FALSE(view.FindNext(QStringLiteral("delta")));
}

TEST_F(ViewAsText, AFileThatCannotBeReadRaises) {
  TfmViewAsText view;
  // A disk file removed after it was listed: the RAM file system would keep the held file's bytes.
  TempFolder dir;
  WriteFileBytes(dir.FilePath(QStringLiteral("gone.txt")), "x");
  // Called before the lookup so that the manager can resolve a path on the local disk.
  RegisteredLocalFileSystem();
  const auto file = std::dynamic_pointer_cast<ICommonFileFSItem>(
      GetFileSystemManager()->GetItemByFullName(dir.FilePath(QStringLiteral("gone.txt"))));
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(QFile::remove(dir.FilePath(QStringLiteral("gone.txt"))));
  EXPECT_ANY_THROW(view.LoadText(file));
  // The title is unchanged, so a failed load doesn't leave the window named after a file it
  // couldn't show.
  EXPECT_EQ(view.windowTitle(), QStringLiteral("View as text"));
}

TEST_F(ViewAsText, EscapeClosesTheView) {
  // The QPointer shows that Escape destroys the view rather than hiding it; the events are run
  // first to let the deletion take place.
  QPointer<TfmViewAsText> view = new TfmViewAsText;
  view->LoadText(File(QStringLiteral("notes.txt"), "a note"));
  view->show();
  view->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.data()));
  QTest::keyClick(view.data(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_TRUE(view.isNull());
}

TEST_F(ViewAsText, ALargeFileShowsItsFirstWholeLinesAndSaysSo) {
  // Each line takes 18 bytes with its break, since "ü" needs two in UTF-8. The number is padded to
  // six digits, which keeps the lines alike in length and each one distinct.
  const auto line = [](int i) { return QStringLiteral("line %1 \u00fcber").arg(i, 6, 10, QLatin1Char('0')); };
  QByteArray bytes;
  // Going 4096 bytes past the limit leaves over 200 lines that can't be shown, so the cut is
  // certain to happen.
  for (int i = 0; bytes.size() <= qsizetype(TfmViewAsText::kMaxShownBytes) + 4096; ++i) bytes += (line(i) + QLatin1Char('\n')).toUtf8();
  TfmViewAsText view;
  view.LoadText(File(QStringLiteral("big.txt"), bytes));
  const QStringList lines = view.MemoTextBlock().toPlainText().split(QLatin1Char('\n'));
  ASSERT_GT(lines.size(), 2);
  EXPECT_TRUE(lines.last().startsWith(QStringLiteral("... The file holds "))) << lines.last().toStdString();
  // The last entry is the notice, so it is taken off before the shown lines are compared with
  // those in the file.
  EXPECT_LT(lines.size() - 1, bytes.count('\n'));
  // Whole lines, read as the UTF-8 they are (a cut inside a character would turn them to 8-bit text).
  for (int i = 0; i < lines.size() - 1; ++i) ASSERT_EQ(lines[i], line(i)) << i;
}
