// The string lists' readers of comma text, delimited text and line text. The first byte picks the
// reader and its settings, the rest is the text. Whatever is read must come back unchanged when it
// is written and read again: settings keep lists as comma text, so a list that changes on the way
// is a setting that changes by itself.
#include <QString>

#include "common/TextCodec.h"
#include "common/UTF8Lists.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

enum class TReader { Comma, Delimited, Text };

struct TSettings {
  TReader Reader;
  QChar Delimiter;
  QChar Quote;
  bool Strict;
  QString LineBreak;
};

TSettings SettingsOf(uint8_t choice) {
  static const QChar delimiters[] = {u',', u';', u'|', u'\t'};
  static const QChar quotes[] = {u'"', u'\''};
  static const QString lineBreaks[] = {QStringLiteral("\r\n"), QStringLiteral("\n"), QStringLiteral("|"), QString()};
  const TReader reader = TReader(choice % 3);
  const QChar delimiter = delimiters[choice / 3 % 4];
  // A blank delimiter works only with strict delimiting: blanks also separate items otherwise.
  const bool strict = (choice / 12 % 2 == 1) || delimiter == u'\t';
  return {reader, delimiter, quotes[choice / 24 % 2], strict, lineBreaks[choice / 48 % 4]};
}

QString Describe(const TUTF8Strings& list) {
  QString text;
  for (int i = 0; i < list.Count(); ++i) text += QStringLiteral("[%1]").arg(list.Strings(i));
  return text;
}

void Configure(TUTF8Strings& list, const TSettings& settings) {
  list.SetDelimiter(settings.Delimiter);
  list.SetQuoteChar(settings.Quote);
  list.SetStrictDelimiter(settings.Strict);
  list.SetLineBreak(settings.LineBreak);
}

void Read(TUTF8Strings& list, const TSettings& settings, const QString& text) {
  switch (settings.Reader) {
    case TReader::Comma: list.SetCommaText(text); break;
    case TReader::Delimited: list.SetDelimitedText(text); break;
    case TReader::Text: list.SetTextStr(text); break;
  }
}

QString Written(const TUTF8Strings& list, const TSettings& settings) {
  switch (settings.Reader) {
    case TReader::Comma: return list.CommaText();
    case TReader::Delimited: return list.DelimitedText();
    case TReader::Text: return list.GetTextStr();
  }
  return QString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const TSettings settings = SettingsOf(data[0]);
  const QString text = DecodeAnsiText(FuzzBytes(data + 1, size - 1));

  TUTF8StringList list;
  Configure(list, settings);
  Read(list, settings, text);
  const QString written = Written(list, settings);

  TUTF8RTHashedStringList again;
  Configure(again, settings);
  Read(again, settings, written);
  FUZZ_CHECK(again.Equals(list), Describe(list) + QStringLiteral(" became ") + Describe(again) +
                                     QStringLiteral(" through ") + written);

  // Lookups find each item and each name at its place or before it.
  for (int i = 0; i < again.Count(); ++i) {
    const int found = again.IndexOf(again.Strings(i));
    FUZZ_CHECK(found >= 0 && found <= i, again.Strings(i));
    const QString name = again.GetName(i);
    if (!name.isEmpty()) {
      const int named = again.IndexOfName(name);
      FUZZ_CHECK(named >= 0 && named <= i, again.Strings(i));
    }
  }
  return 0;
}
