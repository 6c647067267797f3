/*
 * Colours a text document line by line after one of a fixed table of language schemes, and picks a
 * scheme for a file name by the masks in the schemes' filters. The table is built once, and a
 * scheme is known by its index in it. SetScheme compiles the chosen scheme's patterns and repaints
 * the document. For each line highlightBlock stores which block comment is still open in the block
 * state, and the next line reads it to carry on inside that comment. Markup and INI schemes branch
 * off to painters of their own.
 */
#include "ProjectForms/Corva/USynMultiSyn.h"

#include <QFileInfo>
#include <algorithm>

namespace {

// Adjacent literals join into one string before the split, so each piece of a list except the last
// needs a trailing space, or two words merge into one. Doubled spaces do no harm, as empty parts
// are skipped.
QStringList Words(const char* list) { return QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

const std::pair<QString, QString> kCComment{QStringLiteral("/*"), QStringLiteral("*/")};
const std::pair<QString, QString> kMarkupComment{QStringLiteral("<!--"), QStringLiteral("-->")};

const char* const kCFamilyWords =
    "break case catch class const continue default delete do else enum extern false for goto if inline new "
    "nullptr private protected public return sizeof static struct switch this throw true try typedef union "
    "virtual void volatile while";

// A filter is a title, a bar, then the masks. SynSchemeForFileName reads only what follows the
// bar, so a new extension must be added there and not just in the title. Inserting a scheme shifts
// the index of those after it.
std::vector<TSynScheme> MakeSchemes() {
  const auto scheme = [](const char* name, const char* filter) {
    TSynScheme s;
    s.Name = QString::fromLatin1(name);
    s.DefaultFilter = QString::fromLatin1(filter);
    return s;
  };
  std::vector<TSynScheme> schemes;

  TSynScheme batch = scheme("Batch", "MS-DOS Batch Files (*.bat;*.cmd)|*.bat;*.cmd");
  batch.Keywords = Words("call cd choice cls copy del do echo else endlocal errorlevel exist exit for goto if in "
                         "md mkdir move not off on pause popd pushd rd ren set setlocal shift start");
  batch.KeywordCase = Qt::CaseInsensitive;
  // The space belongs to the marker: it keeps words such as "remove" from opening a comment.
  batch.LineComments = {QStringLiteral("rem "), QStringLiteral("::")};
  batch.StringQuotes = QStringLiteral("\"");
  schemes.push_back(batch);

  // C, C++, Java and JavaScript: one family of comments, strings and common keywords.
  const auto cFamily = [&](const char* name, const char* filter, const char* words, const char* quotes) {
    TSynScheme s = scheme(name, filter);
    s.Keywords = Words(kCFamilyWords) + Words(words);
    s.LineComments = {QStringLiteral("//")};
    s.BlockComments = {kCComment};
    s.StringQuotes = QString::fromLatin1(quotes);
    return s;
  };
  schemes.push_back(cFamily("C/C++", "C/C++ Files (*.c;*.cpp;*.cc;*.cxx;*.h;*.hpp;*.hh)|*.c;*.cpp;*.cc;*.cxx;*.h;*.hpp;*.hh",
                            "auto bool char double float int long namespace operator short signed template typename "
                            "unsigned using",
                            "\"'"));

  TSynScheme css = scheme("CSS", "Cascading Stylesheets (*.css)|*.css");
  css.Keywords = Words("background border bottom color display float font height left margin padding position "
                       "right text-align top visibility width");
  css.KeywordCase = Qt::CaseInsensitive;
  css.BlockComments = {kCComment};
  css.StringQuotes = QStringLiteral("\"'");
  schemes.push_back(css);

  TSynScheme form = scheme("Form text", "Form Description Files (*.dfm;*.xfm)|*.dfm;*.xfm");
  form.Keywords = Words("end inherited inline item object");
  form.KeywordCase = Qt::CaseInsensitive;
  form.StringQuotes = QStringLiteral("'");
  schemes.push_back(form);

  // GeneralSynScheme finds this entry by its exact name. Renaming it would yield an index one past
  // the table, and SetScheme's at() would throw.
  schemes.push_back(scheme("General", "Text Files (*.txt)|*.txt"));

  TSynScheme html = scheme("HTML", "HTML Document (*.htm;*.html)|*.htm;*.html");
  // This must stay the first block comment of a markup scheme, because HighlightMarkup closes
  // comments by index 0.
  html.BlockComments = {kMarkupComment};
  html.Markup = true;
  schemes.push_back(html);

  TSynScheme ini = scheme("INI", "INI Files (*.ini)|*.ini");
  // HighlightIniLine tests for the same two characters itself, so both places must agree.
  ini.LineComments = {QStringLiteral(";"), QStringLiteral("#")};
  ini.Ini = true;
  schemes.push_back(ini);

  schemes.push_back(cFamily("Java", "Java Files (*.java)|*.java",
                            "abstract boolean byte char double extends final finally float implements import "
                            "instanceof int interface long null package short super synchronized throws",
                            "\"'"));
  schemes.push_back(cFamily("JavaScript", "Javascript Files (*.js)|*.js",
                            "async await export function import in instanceof let null of typeof undefined var yield",
                            "\"'`"));

  TSynScheme pascal = scheme("Pascal", "Pascal Files (*.pas;*.pp;*.dpr;*.dpk;*.inc)|*.pas;*.pp;*.dpr;*.dpk;*.inc");
  pascal.Keywords = Words("and array begin case class const constructor destructor div do downto else end except "
                          "finally for function if implementation in inherited interface mod nil not of or "
                          "procedure program property record repeat set shl shr string then to try type unit "
                          "until uses var while with xor");
  pascal.KeywordCase = Qt::CaseInsensitive;
  pascal.LineComments = {QStringLiteral("//")};
  // The position in this list becomes the block state: 0 while a brace comment is open, 1 for the
  // other kind. Each is closed only by its own partner.
  pascal.BlockComments = {{QStringLiteral("{"), QStringLiteral("}")}, {QStringLiteral("(*"), QStringLiteral("*)")}};
  pascal.StringQuotes = QStringLiteral("'");
  schemes.push_back(pascal);

  TSynScheme php = scheme("PHP", "PHP Files (*.php;*.php3;*.phtml)|*.php;*.php3;*.phtml");
  php.Keywords = Words("array as break case class const continue default do echo else elseif empty extends "
                       "false for foreach function global if include isset new null private protected public "
                       "require return static switch true while");
  php.KeywordCase = Qt::CaseInsensitive;
  php.LineComments = {QStringLiteral("//"), QStringLiteral("#")};
  php.BlockComments = {kCComment};
  php.StringQuotes = QStringLiteral("\"'");
  schemes.push_back(php);

  TSynScheme sql = scheme("SQL", "SQL Files (*.sql)|*.sql");
  sql.Keywords = Words("alter and as asc by create delete desc distinct drop from group having index inner "
                       "insert into is join key left not null on or order primary select set table union "
                       "update values where");
  sql.KeywordCase = Qt::CaseInsensitive;
  sql.LineComments = {QStringLiteral("--")};
  sql.BlockComments = {kCComment};
  sql.StringQuotes = QStringLiteral("'\"");
  schemes.push_back(sql);

  const QStringList basicWords = Words("and as byref byval call case const dim do each else elseif end exit "
                                       "false for function if in loop mod new next not nothing or private "
                                       "public select set sub then to true wend while");
  TSynScheme vbs = scheme("VBScript", "VBScript Files (*.vbs)|*.vbs");
  vbs.Keywords = basicWords;
  vbs.KeywordCase = Qt::CaseInsensitive;
  vbs.LineComments = {QStringLiteral("'"), QStringLiteral("rem ")};
  vbs.StringQuotes = QStringLiteral("\"");
  schemes.push_back(vbs);

  // Copied once vbs is complete, so letter case, comment markers and quotes carry over, and the
  // words below add to the shared ones.
  TSynScheme vb = vbs;
  vb.Name = QStringLiteral("Visual Basic");
  vb.DefaultFilter = QStringLiteral("Visual Basic Files (*.bas;*.cls;*.frm)|*.bas;*.cls;*.frm");
  vb.Keywords += Words("boolean double integer long object option single string");
  schemes.push_back(vb);

  TSynScheme xml = scheme("XML", "XML Files (*.xml;*.xsd;*.xsl;*.xslt;*.dtd)|*.xml;*.xsd;*.xsl;*.xslt;*.dtd; *.config");
  xml.BlockComments = {kMarkupComment};
  xml.Markup = true;
  schemes.push_back(xml);
  return schemes;
}

// Whether a line comment marker that is a word ("rem ") starts a word at position.
bool StartsWord(const QString& text, int position) {
  // Testing position 0 first also keeps at(position - 1) in range. In "theorem 5" the marker "rem
  // " follows an "o", so no comment starts there.
  return position == 0 || !text.at(position - 1).isLetterOrNumber();
}

}  // namespace

// Built on the first call and kept until the program ends, so references into the table stay
// valid.
const std::vector<TSynScheme>& SynSchemes() {
  static const std::vector<TSynScheme> schemes = MakeSchemes();
  return schemes;
}

int GeneralSynScheme() {
  static const int general = int(std::find_if(SynSchemes().begin(), SynSchemes().end(),
                                              [](const TSynScheme& s) { return s.Name == QLatin1String("General"); }) -
                                 SynSchemes().begin());
  return general;
}

// The suffix is what follows the last dot. "setup.cmd" becomes "*.cmd", which matches Batch at
// index 0; no suffix or no matching mask gives the general scheme. If two schemes shared a mask,
// the earlier one would win.
int SynSchemeForFileName(const QString& shortName) {
  const QString suffix = QFileInfo(shortName).suffix();
  if (suffix.isEmpty()) return GeneralSynScheme();
  const QString mask = QStringLiteral("*.") + suffix;
  const std::vector<TSynScheme>& schemes = SynSchemes();
  for (size_t i = 0; i < schemes.size(); ++i) {
    // Whole masks only: "*.c" is not the "*.cmd" of batch files.
    const QString masks = schemes[i].DefaultFilter.section(QLatin1Char('|'), 1);
    // Trimming matters: the XML filter has a space before its "*.config" mask.
    for (const QString& each : masks.split(QLatin1Char(';')))
      if (each.trimmed() == mask) return int(i);
  }
  return GeneralSynScheme();
}

// The start value -1 is no valid index, so this first SetScheme does not return early and the
// patterns get compiled.
TSynMultiSyn::TSynMultiSyn(QTextDocument* document) : QSyntaxHighlighter(document), FScheme(-1) { SetScheme(GeneralSynScheme()); }

void TSynMultiSyn::SetScheme(int scheme) {
  if (scheme == FScheme) return;
  FScheme = scheme;
  const TSynScheme& s = SynSchemes().at(size_t(scheme));
  QStringList escaped;
  for (const QString& word : s.Keywords) escaped << QRegularExpression::escape(word);
  // The word boundaries at both ends keep "do" from matching inside "double". A scheme without
  // keywords gets a pattern that can never match, since an empty alternation would match the empty
  // text at every boundary.
  FRules.Keywords = QRegularExpression(
      escaped.isEmpty() ? QStringLiteral("(?!)") : QStringLiteral("\\b(?:%1)\\b").arg(escaped.join(QLatin1Char('|'))),
      s.KeywordCase == Qt::CaseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                           : QRegularExpression::NoPatternOption);
  FRules.Number = QRegularExpression(QStringLiteral("\\b(?:0[xX][0-9A-Fa-f]+|\\d+(?:\\.\\d+)?)\\b"));
  // Applied to a single tag cut out by HighlightMarkup, so the anchors mean the ends of that tag:
  // "<br/>" yields "<br" and "/>".
  FRules.Tag = QRegularExpression(QStringLiteral("^</?[!?]?[\\w:.-]*|/?[?]?>$"));
  // The lookahead demands an equals sign after the name but leaves it out of the match, so it is
  // not coloured.
  FRules.Attribute = QRegularExpression(QStringLiteral("[\\w:.-]+(?=\\s*=)"));
  // Must come last: it runs highlightBlock on every line with the patterns set above.
  rehighlight();
}

QTextCharFormat TSynMultiSyn::TokenFormat(TSynTokenKind kind) {
  QTextCharFormat format;
  switch (kind) {
    case TSynTokenKind::Comment:
      format.setForeground(QColor(0x80, 0x80, 0x80));
      format.setFontItalic(true);
      break;
    case TSynTokenKind::Keyword:
    case TSynTokenKind::Section:
      format.setFontWeight(QFont::Bold);
      format.setForeground(QColor(0x00, 0x00, 0x80));
      break;
    case TSynTokenKind::String: format.setForeground(QColor(0xA0, 0x20, 0x20)); break;
    case TSynTokenKind::Number: format.setForeground(QColor(0x00, 0x80, 0x80)); break;
    case TSynTokenKind::Tag: format.setForeground(QColor(0x00, 0x00, 0xC0)); break;
    case TSynTokenKind::Attribute:
    case TSynTokenKind::Key: format.setForeground(QColor(0xC0, 0x00, 0x00)); break;
  }
  return format;
}

int TSynMultiSyn::FinishBlockComment(const QString& text, int start, int comment) {
  const QString& close = SynSchemes()[size_t(FScheme)].BlockComments[size_t(comment)].second;
  const qsizetype end = text.indexOf(close, start);
  if (end < 0) {
    setFormat(start, int(text.size()) - start, TokenFormat(TSynTokenKind::Comment));
    // When a block's state changes, Qt goes on to highlight the following block, so opening or
    // closing a comment spreads down the document.
    setCurrentBlockState(comment);
    return -1;
  }
  const int after = int(end + close.size());
  setFormat(start, after - start, TokenFormat(TSynTokenKind::Comment));
  return after;
}

void TSynMultiSyn::highlightBlock(const QString& text) {
  const TSynScheme& scheme = SynSchemes()[size_t(FScheme)];
  // The state stays with the block between passes. Without this reset, a line whose comment has
  // since been closed would still tell the next line that it is open.
  setCurrentBlockState(-1);
  int position = 0;
  // The first line sees -1 here. The size check keeps a state outside this scheme's list from
  // being used as an index.
  if (previousBlockState() >= 0 && size_t(previousBlockState()) < scheme.BlockComments.size()) {
    position = FinishBlockComment(text, 0, previousBlockState());
    if (position < 0) return;
  }
  if (scheme.Markup) return HighlightMarkup(text, position);
  // The INI scheme defines no block comments, so there is no position to pass on.
  if (scheme.Ini) return HighlightIniLine(text);

  // setFormat replaces an earlier format and does not add to it. These rules can therefore run
  // over the whole rest of the line, and a keyword inside a string or comment loses its bold again
  // below.
  for (const QRegularExpression* rule : {&FRules.Number, &FRules.Keywords})
    for (auto it = rule->globalMatch(text, position); it.hasNext();) {
      const QRegularExpressionMatch match = it.next();
      setFormat(int(match.capturedStart()), int(match.capturedLength()),
                TokenFormat(rule == &FRules.Number ? TSynTokenKind::Number : TSynTokenKind::Keyword));
    }
  // Comments and strings are painted over keywords and numbers, in the order they open.
  const int length = int(text.size());
  // Whatever opens first wins, because the scan jumps behind it. In s = "//x"; the quote at 4 is
  // met first and the position moves on to 9, so the slashes inside are never tested as a comment.
  while (position < length) {
    bool lineComment = false;
    // Compared without regard to case, so "REM " counts too. Only markers beginning with a letter
    // must also start a word; the others may follow any character.
    for (const QString& marker : scheme.LineComments)
      if (text.mid(position, marker.size()).compare(marker, Qt::CaseInsensitive) == 0 &&
          (!marker.at(0).isLetter() || StartsWord(text, position)))
        lineComment = true;
    if (lineComment) {
      setFormat(position, length - position, TokenFormat(TSynTokenKind::Comment));
      return;
    }
    int comment = -1;
    for (size_t i = 0; i < scheme.BlockComments.size() && comment < 0; ++i)
      if (text.mid(position).startsWith(scheme.BlockComments[i].first)) comment = int(i);
    if (comment >= 0) {
      position = FinishBlockComment(text, position + int(scheme.BlockComments[size_t(comment)].first.size()), comment);
      if (position < 0) return;
      continue;
    }
    const QChar quote = text.at(position);
    if (scheme.StringQuotes.contains(quote)) {
      // A backslash skips the character after it: in "a\"b" the scan goes from 2 to 4, past the
      // inner quote, and stops at 5.
      int end = position + 1;
      while (end < length && text.at(end) != quote) end += text.at(end) == QLatin1Char('\\') ? 2 : 1;
      // A string left open, or a backslash as the last character, would carry the end past the
      // line; the clamp stops it there.
      end = std::min(end + 1, length);
      setFormat(position, end - position, TokenFormat(TSynTokenKind::String));
      position = end;
      continue;
    }
    ++position;
  }
}

// Text between tags stays as it is. A tag with no ">" on the line is painted up to the line's end.
void TSynMultiSyn::HighlightMarkup(const QString& text, int from) {
  const int length = int(text.size());
  int position = from;
  while (position < length) {
    const qsizetype open = text.indexOf(QLatin1Char('<'), position);
    if (open < 0) return;
    // Tested before the tag rules, which would otherwise take the comment's opening for a tag.
    if (text.mid(open).startsWith(QLatin1String("<!--"))) {
      setFormat(int(open), 4, TokenFormat(TSynTokenKind::Comment));
      position = FinishBlockComment(text, int(open) + 4, 0);
      if (position < 0) return;
      continue;
    }
    const qsizetype close = text.indexOf(QLatin1Char('>'), open);
    const int end = close < 0 ? length : int(close) + 1;
    const QString tag = text.mid(open, end - open);
    for (auto it = FRules.Tag.globalMatch(tag); it.hasNext();) {
      const QRegularExpressionMatch match = it.next();
      setFormat(int(open + match.capturedStart()), int(match.capturedLength()), TokenFormat(TSynTokenKind::Tag));
    }
    for (auto it = FRules.Attribute.globalMatch(tag); it.hasNext();) {
      const QRegularExpressionMatch match = it.next();
      // Offset 0 is the "<", so a match starting at 1 is the tag's own name and not an attribute.
      if (match.capturedStart() > 1)
        setFormat(int(open + match.capturedStart()), int(match.capturedLength()), TokenFormat(TSynTokenKind::Attribute));
    }
    // Quoted values are painted last, so in <a t="x=1"> the x, which also matched as an attribute,
    // ends up as string.
    for (int i = 0; i < tag.size(); ++i) {
      const QChar quote = tag.at(i);
      if (quote != QLatin1Char('"') && quote != QLatin1Char('\'')) continue;
      const qsizetype closing = tag.indexOf(quote, i + 1);
      const int stop = closing < 0 ? int(tag.size()) : int(closing) + 1;
      setFormat(int(open) + i, stop - i, TokenFormat(TSynTokenKind::String));
      // The loop's own increment then moves to the character after the closing quote.
      i = stop - 1;
    }
    position = end;
  }
}

void TSynMultiSyn::HighlightIniLine(const QString& text) {
  const QString line = text.trimmed();
  // The trimmed text serves only for the tests; painting needs positions in the full line, hence
  // the index of the first non-blank character.
  const int indent = int(text.indexOf(line.isEmpty() ? QString() : line.left(1)));
  if (line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) {
    setFormat(indent, int(text.size()) - indent, TokenFormat(TSynTokenKind::Comment));
  } else if (line.startsWith(QLatin1Char('['))) {
    const qsizetype close = text.indexOf(QLatin1Char(']'), indent);
    // For "  [Main] x" the indent is 2 and the bracket closes at 7, so 8 - 2 = 6 characters are
    // painted and the rest stays plain.
    setFormat(indent, int(close < 0 ? text.size() : close + 1) - indent, TokenFormat(TSynTokenKind::Section));
  } else if (const qsizetype equals = text.indexOf(QLatin1Char('=')); equals > 0) {
    // For "  Name = 5" the sign is at 7, so five characters from 2 are painted, including the
    // blank before it. A line beginning with the sign has no key and is left alone.
    setFormat(indent, int(equals) - indent, TokenFormat(TSynTokenKind::Key));
  }
}
