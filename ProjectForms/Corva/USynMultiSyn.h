#pragma once
// Syntax highlighting of the text view: one scheme per kind of file, kept in one table in the
// order in which a file's extension is looked up, and the highlighter that paints a document in
// the scheme chosen. Plain reading needs no parser: keywords, comments, strings, numbers, and the
// tags of markup, section and key names of INI files.

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <utility>
#include <vector>

enum class TSynTokenKind { Comment, Keyword, String, Number, Tag, Attribute, Section, Key };

struct TSynScheme {
  QString Name;
  // "Description (*.a;*.b)|*.a;*.b": the masks after "|" decide which files take the scheme.
  QString DefaultFilter;
  QStringList Keywords;
  Qt::CaseSensitivity KeywordCase = Qt::CaseSensitive;
  // A line comment starts with one of these (compared without regard to case).
  QStringList LineComments;
  std::vector<std::pair<QString, QString>> BlockComments;
  QString StringQuotes;
  bool Markup = false;  // HTML and XML: tags and their attributes
  bool Ini = false;     // [section] and key= lines
};

// Every scheme, in lookup order: batch, C/C++, CSS, form text, general, HTML, INI, Java,
// JavaScript, Pascal, PHP, SQL, VBScript, Visual Basic, XML.
const std::vector<TSynScheme>& SynSchemes();
// The general scheme, which files of no listed kind keep.
int GeneralSynScheme();
// The first scheme that lists "*" followed by the extension of shortName among its masks
// (compared with case); the general scheme for a name without extension or of no listed kind.
int SynSchemeForFileName(const QString& shortName);

class TSynMultiSyn : public QSyntaxHighlighter {
  Q_OBJECT

 public:
  // Paints document, which owns the highlighter.
  explicit TSynMultiSyn(QTextDocument* document);

  int Scheme() const { return FScheme; }
  // Paints the document again in scheme (an index into SynSchemes).
  void SetScheme(int scheme);
  // The character format of a kind of token.
  static QTextCharFormat TokenFormat(TSynTokenKind kind);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  struct TRules {
    QRegularExpression Keywords, Number, Tag, Attribute;
  };

  // Paints from start to the end of the block comment of index comment (its end marker
  // included); returns where painting goes on, or -1 when the comment continues past the line.
  int FinishBlockComment(const QString& text, int start, int comment);
  void HighlightMarkup(const QString& text, int from);
  void HighlightIniLine(const QString& text);

  int FScheme;
  TRules FRules;
};
