/*
 * Implements free helper functions for paths, searches, hexadecimal and GUID text, escaping, URL
 * decoding, program arguments and stream copying. Most are thin layers: path splitting rests on
 * LastSeparatorIndex, hexadecimal text on HexDigit and HexDigitValue, and parameter lookups on a
 * copy of the argument list taken under a lock. Searches turn the callers' 1-based positions into
 * Qt's 0-based ones and add 1 on the way back, so Qt's -1 becomes 0. Two things change and outlive
 * a call: the argument list, which SetProgramArguments must fill before a lookup can find a
 * parameter, and the mask list that MatchesMaskList keeps for each thread.
 */
#include "common/WideTools.h"

#include <QRandomGenerator>
#include <QUuid>
#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LiteTools.h"
#include "common/ProgramFolder.h"
#include "common/TextCodec.h"
#include "common/TextCompare.h"

namespace {

bool IsSeparator(QChar ch) { return ch == QLatin1Char('\\') || ch == QLatin1Char('/'); }

// Returns a 0-based index or -1. ExtractLastPathItem relies on the -1: adding 1 gives 0, so a path
// without a separator comes back whole.
qsizetype LastSeparatorIndex(const QString& path) {
  for (qsizetype i = path.size() - 1; i >= 0; --i)
    if (IsSeparator(path[i])) return i;
  return -1;
}

}  // namespace

// ---- Paths ----

QString IncludeTrailingSeparator(const QString& path) {
  if (path.isEmpty() || IsSeparator(path.back())) return path;
  // A path that mixes both separators gets "\", since one "\" is enough to make this false. "C:/a"
  // becomes "C:/a/", and a bare "a" becomes "a\".
  const bool slashOnly = !path.contains(QLatin1Char('\\')) && path.contains(QLatin1Char('/'));
  return path + (slashOnly ? QLatin1Char('/') : QLatin1Char('\\'));
}

// Only one separator goes, so "a//" keeps one, and a root path "/" becomes empty.
QString ExcludeTrailingSeparator(const QString& path) {
  return !path.isEmpty() && IsSeparator(path.back()) ? path.left(path.size() - 1) : path;
}

QString ExcludeLeadingSeparator(const QString& path) {
  return !path.isEmpty() && IsSeparator(path.front()) ? path.mid(1) : path;
}

QString ExtractLastPathItem(const QString& path) { return path.mid(LastSeparatorIndex(path) + 1); }

// The separator itself is dropped too: "C:\dir" gives "C:" and "/a" gives an empty text. With a
// trailing separator, "a/b/" gives "a/b", while ExtractLastPathItem gives an empty text for the
// same path.
QString ExtractPathParent(const QString& path) {
  const qsizetype i = LastSeparatorIndex(path);
  return i < 0 ? QString() : path.left(i);
}

QString ReplacePathSeparators(const QString& path, QChar separator) {
  QString result(path);
  if (separator == QLatin1Char('\\'))
    result.replace(QLatin1Char('/'), separator);
  else
    result.replace(QLatin1Char('\\'), separator);
  return result;
}

QString IncludeTrailingChar(const QString& text, QChar ch) {
  return text.isEmpty() || text.back() == ch ? text : text + ch;
}

// ---- Searching ----

int WidePosEx(const QString& subText, const QString& text, int fromIndex) {
  // Qt would count a negative start from the end of the text and would find an empty subText, so
  // both cases are answered here before the search.
  if (subText.isEmpty() || fromIndex < 1 || fromIndex > text.size()) return 0;
  return int(text.indexOf(subText, fromIndex - 1)) + 1;
}

int CharPosEx(QChar ch, const QString& text, int fromIndex) {
  if (fromIndex < 1 || fromIndex > text.size()) return 0;
  return int(text.indexOf(ch, fromIndex - 1)) + 1;
}

int LastCharPos(QChar ch, const QString& text) { return int(text.lastIndexOf(ch)) + 1; }

int LastCharPosA(char ch, const QByteArray& text) { return int(text.lastIndexOf(ch)) + 1; }

int RPosFrom(const QString& subText, const QString& text, int fromIndex) {
  if (subText.isEmpty() || fromIndex < 1) return 0;
  // The start is moved back to the last place where subText still fits. For "ab" in "abab" from
  // position 4, min(3, 2) gives index 2, and the result is position 3.
  const qsizetype start = std::min<qsizetype>(fromIndex - 1, text.size() - subText.size());
  // Negative when subText is longer than text. Qt would read a negative start as an offset from
  // the end, so it must not reach lastIndexOf.
  if (start < 0) return 0;
  return int(text.lastIndexOf(subText, start)) + 1;
}

int CountChar(QChar ch, const QString& text) { return int(text.count(ch)); }

QString CopyUntilChar(const QString& text, int fromIndex, QChar ch) {
  const qsizetype start = std::max(fromIndex, 1) - 1;
  if (start >= text.size()) return QString();
  const qsizetype end = text.indexOf(ch, start);
  // A length of -1 makes mid take the rest of the text. With "a;b;c", position 3 and ";", start is
  // 2 and end is 3, which gives "b".
  return text.mid(start, end < 0 ? -1 : end - start);
}

bool WideStartsText(const QString& prefix, const QString& text) {
  return text.size() >= prefix.size() && SameTextOrdinal(text.left(prefix.size()), prefix);
}

// The marker's length counts towards the comparison, so the result is never longer than the input.
// With limit 5 and marker "...", 8 characters stay as they are and 9 become the marker plus the
// last 5.
QString ShortenTextLeft(const QString& text, int limit, const QString& marker) {
  if (text.size() <= limit + marker.size()) return text;
  return marker + text.right(limit);
}

QString RemoveBraces(const QString& text) {
  if (text.size() >= 3 && text.front() == QLatin1Char('{') && text.back() == QLatin1Char('}'))
    return text.mid(1, text.size() - 2);
  return text;
}

// The result is a view into the caller's characters and must not outlive them. The second loop
// stops at from, so a text of blanks gives an empty view and never a negative length. Blanks above
// code 32, such as the no-break space, stay.
QStringView TrimBlanks(QStringView text) {
  qsizetype from = 0, to = text.size();
  while (from < to && text[from].unicode() <= ' ') ++from;
  while (to > from && text[to - 1].unicode() <= ' ') --to;
  return text.sliced(from, to - from);
}

QString TrimBlanks(const QString& text) {
  const QStringView trimmed = TrimBlanks(QStringView(text));
  // When nothing was trimmed, the original is returned, which shares its data and saves building a
  // new string.
  return trimmed.size() == text.size() ? text : trimmed.toString();
}

void SplitText(const QString& text, QChar delimiter, TUTF8Strings& strings) {
  strings.Clear();
  for (const QString& piece : text.split(delimiter, Qt::KeepEmptyParts)) strings.Add(piece);
}

void SplitTextToInterfaceList(const QString& text, QChar delimiter, TUTF8NamedInterfaceList& list) {
  list.Clear();
  for (const QString& piece : text.split(delimiter, Qt::KeepEmptyParts)) list.Add(piece, nullptr);
}

bool MatchesMaskList(const QString& fileName, const QString& maskList) {
  // A listing asks with one list for each of its children: each thread reads its last list once.
  // The masks are read in order up to the first invalid one, which raises when a name gets that
  // far, as reading them one by one would.
  struct TReadList {
    QString Text;
    std::vector<TWideMask> Masks;
    QString InvalidMask;
    // A separate flag is needed because the text of the invalid mask alone could not tell "none"
    // from an empty mask.
    bool HasInvalidMask = false;
  };
  // Being per thread, the kept list needs no lock. It holds one list only, so a thread that
  // alternates between two lists reads the masks again at each change.
  thread_local std::optional<TReadList> last;
  // The raw list text is the key, compared exactly, so lists that differ only in case or blanks
  // are read anew.
  if (!last || last->Text != maskList) {
    // The old list goes first and the new one is stored only when complete. An exception of
    // another kind while reading therefore leaves nothing kept, and the next call starts afresh.
    last.reset();
    TReadList list{maskList, {}, {}, false};
    for (const QString& mask : maskList.split(QLatin1Char(';'), Qt::KeepEmptyParts)) {
      const QString trimmed = TrimBlanks(mask);
      try {
        list.Masks.emplace_back(trimmed);
      } catch (const EMaskException&) {
        list.InvalidMask = trimmed;
        list.HasInvalidMask = true;
        // Masks after the invalid one are never reached: a name either matches an earlier mask or
        // makes the invalid one raise. With an invalid second mask of three, a name matching the
        // first gives true, and a name only the third would match raises.
        break;
      }
    }
    last = std::move(list);
  }
  if (std::any_of(last->Masks.begin(), last->Masks.end(), [&](const TWideMask& mask) { return mask.Matches(fileName); }))
    return true;
  // The invalid mask raises.
  return last->HasInvalidMask && WideMatchesMask(fileName, last->InvalidMask);
}

// ---- Small conversions ----

QString Int64ToWideStr(int64_t value) { return QString::number(qlonglong(value)); }

QVariant VarDefault(const QVariant& value, const QVariant& defaultValue) {
  return value.isNull() ? defaultValue : value;
}

bool IsInt64Text(const QString& text) {
  const qsizetype digitsFrom = !text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) ? 1 : 0;
  if (text.size() == digitsFrom) return false;
  // The characters are checked here because toLongLong also accepts blanks around the number.
  for (qsizetype i = digitsFrom; i < text.size(); ++i)
    if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return false;
  bool ok = false;
  // Only the range is still open at this point: 9223372036854775807 passes and 9223372036854775808
  // does not.
  text.toLongLong(&ok, 10);
  return ok;
}

// Compares instead of subtracting, since the difference of two distant values could overflow.
int CompareInt64(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The text is compared whole and untrimmed, so " 1" with a leading blank gives defaultValue.
bool TextToBoolDef(const QString& text, bool defaultValue) {
  static const char* const trueTexts[] = {"True", "1", "T"};
  static const char* const falseTexts[] = {"False", "0", "F"};
  for (const char* t : trueTexts)
    if (SameTextOrdinal(text, QLatin1String(t))) return true;
  for (const char* t : falseTexts)
    if (SameTextOrdinal(text, QLatin1String(t))) return false;
  return defaultValue;
}

QString BoolToText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// The strings stay in the list. With freeObjects, an object may sit in one slot only, because a
// second slot would delete it again.
void ClearListObjects(TUTF8Strings& list, bool freeObjects) {
  for (int i = list.Count() - 1; i >= 0; --i) {
    if (freeObjects) delete list.Objects(i);
    // Clearing the slot right after the deletion leaves no pointer to a deleted object in the
    // list.
    list.PutObject(i, nullptr);
  }
}

// ---- GUID texts ----

QUuid NewGUID() {
  const QUuid id = QUuid::createUuid();
  ORV_ASSERT_MSG(!id.isNull(), QStringLiteral("The GUID generator failed"));
  return id;
}

QString GUIDToText(const QUuid& id) { return id.toString(QUuid::WithBraces).toUpper(); }

bool TryTextToGUID(const QString& text, QUuid& id) {
  // QUuid alone also reads the forms without braces or hyphens, and gives the null GUID for junk.
  if (text.size() != 38 || text.front() != QLatin1Char('{') || text.back() != QLatin1Char('}')) return false;
  for (qsizetype i = 1; i < 37; ++i) {
    const char16_t c = text[i].unicode();
    // With "{" at index 0, the groups of 8, 4, 4 and 4 digits end before indexes 9, 14, 19 and 24.
    // The last 12 digits fill 25 to 36, and "}" is at 37.
    const bool hyphenPlace = i == 9 || i == 14 || i == 19 || i == 24;
    const bool hexDigit = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    if (hyphenPlace ? c != u'-' : !hexDigit) return false;
  }
  // The shape is fully checked by now, so the parse needs no test of its own, and id is first
  // written here.
  id = QUuid::fromString(text);
  return true;
}

QString NewGUIDText() { return GUIDToText(NewGUID()); }

QString NewGUIDHex() { return NewGUID().toString(QUuid::Id128).toUpper(); }

// ---- Hexadecimal ----

QChar HexDigit(int value) {
  // The range check must come before the table lookup below, which value indexes directly.
  if (value < 0 || value > 15) throw Exception(Format(QStringLiteral("Failed to make HEX from %d"), {value}));
  return QLatin1Char("0123456789ABCDEF"[value]);
}

QChar HexDigitHigh(uint8_t value) { return HexDigit(value >> 4); }

QChar HexDigitLow(uint8_t value) { return HexDigit(value & 0x0F); }

int HexDigitValue(QChar ch) {
  const int code = int(ch.unicode());
  const bool isDigit = code >= '0' && code <= '9';
  // Computed before the character is checked because the error message reports it: "G" shows 16
  // and "a" shows 42. It is returned only for valid digits.
  const int value = isDigit ? code - '0' : code - 'A' + 10;
  if (!isDigit && (code < 'A' || code > 'F'))
    throw Exception(Format(QStringLiteral("Failed to extract HEX from %s. Extracted: %d"), {ch, value}));
  return value;
}

uint8_t HexPairToByte(QChar high, QChar low) { return uint8_t(HexDigitValue(high) * 16 + HexDigitValue(low)); }

QString HexEncode(const QByteArray& bytes) { return BufferToHex(bytes.constData(), int(bytes.size())); }

namespace {

// The integer division drops an odd last character without looking at it: "4A7" gives the single
// byte 0x4A. The array starts uninitialised, which is fine because the loop sets every byte or an
// exception discards the array.
QByteArray DecodeHexPairs(const QString& hexText) {
  QByteArray result(hexText.size() / 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < result.size(); ++i) result[i] = char(HexPairToByte(hexText[2 * i], hexText[2 * i + 1]));
  return result;
}

// Deliberately wider than the hexadecimal digits: in HexDecode, letters from "G" to "Z" go on to
// the decoding and raise there, instead of sending the text back as plain characters.
bool IsDigitOrUpperLetter(QChar ch) {
  return (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z'));
}

bool IsUpperHexDigit(QChar ch) {
  return (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || (ch >= QLatin1Char('A') && ch <= QLatin1Char('F'));
}

}  // namespace

QByteArray HexDecode(const QString& hexText) {
  if (!std::all_of(hexText.begin(), hexText.end(), IsDigitOrUpperLetter)) return EncodeAnsiText(hexText);
  return DecodeHexPairs(hexText);
}

QByteArray HexDecodeStrict(const QString& hexText) {
  // Checking everything first means DecodeHexPairs cannot raise its own error here, so callers see
  // EConvertError alone for bad text. An empty text passes and gives no bytes.
  if (hexText.size() % 2 != 0 || !std::all_of(hexText.begin(), hexText.end(), IsUpperHexDigit))
    throw EConvertError(Format(QStringLiteral("'%s' is not valid hexadecimal text"), {hexText}));
  return DecodeHexPairs(hexText);
}

QString UTF8HexEncode(const QString& text) { return HexEncode(text.toUtf8()); }

QString BufferToHex(const void* buffer, int count) {
  ORV_ASSERT(count >= 0);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  QString result(qsizetype(count) * 2, Qt::Uninitialized);
  for (int i = 0; i < count; ++i) {
    result[2 * i] = HexDigitHigh(bytes[i]);
    result[2 * i + 1] = HexDigitLow(bytes[i]);
  }
  return result;
}

void HexToBuffer(const QString& hexText, void* buffer, int count) {
  CheckFmt(hexText.size() == qsizetype(count) * 2, QStringLiteral("Wrong memory size: Awaiting %d but found %d in string %s"),
           {count, int(hexText.size() / 2), hexText});
  // Decoding into a temporary array keeps the caller's buffer untouched when a bad digit raises
  // halfway. The size check above makes the copy exactly count bytes long.
  const QByteArray bytes = DecodeHexPairs(hexText);
  std::copy(bytes.begin(), bytes.end(), static_cast<char*>(buffer));
}

// ---- Escaping ----

namespace {

bool IsXMLKeptChar(char32_t cp) {
  static const QString kept = QStringLiteral(" ,.\\*()-+=?!:_/");
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
         (cp < 0x80 && kept.contains(QChar(char16_t(cp))));
}

// These are the ranges of the XML 1.0 Char production. The gap from 0xD800 to 0xDFFF excludes
// surrogates.
bool IsXMLAllowedChar(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

QString EscapeXMLChar(char32_t codePoint) {
  if (!IsXMLAllowedChar(codePoint)) codePoint = 0xFFFD;
  // Four digits are a minimum, not a fixed width: "&" gives "&#x0026;" and U+1F600 gives
  // "&#x1F600;".
  return QStringLiteral("&#x") + QString::number(uint(codePoint), 16).toUpper().rightJustified(4, QLatin1Char('0')) +
         QLatin1Char(';');
}

QString EscapeXMLChars(const QString& text) {
  QString result;
  result.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t cp = text[i].unicode();
    // A valid pair is joined into one code point and written as one reference. A surrogate without
    // its partner keeps its own code, which EscapeXMLChar replaces with U+FFFD.
    if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    if (IsXMLKeptChar(cp))
      result += QChar(char16_t(cp));
    else
      result += EscapeXMLChar(cp);
  }
  return result;
}

// The four characters must differ from one another, or the text cannot be turned back.
QString EscapeDelimiter(const QString& text, QChar delimiter, QChar escapeChar, QChar marker1, QChar marker2) {
  QString result(text);
  // The order matters. Doubling escapeChar first keeps the ones added below from being doubled,
  // and replacing delimiter last keeps its markers from being escaped. With "=", "\", "#" and "@",
  // "a=b#" becomes "a=b\#" and then "a\#@b\#".
  result.replace(QString(escapeChar), QString(escapeChar) + escapeChar);
  result.replace(QString(marker1), QString(escapeChar) + marker1);
  result.replace(QString(marker2), QString(escapeChar) + marker2);
  result.replace(QString(delimiter), QString(escapeChar) + marker1 + marker2);
  return result;
}

QString UnescapeDelimiter(const QString& text, QChar delimiter, QChar escapeChar, QChar marker1, QChar marker2) {
  QString result(text);
  // The three-character form has to go first, since the marker1 step would otherwise consume its
  // first two characters. It cannot be mistaken for data: a marker2 from the text always has
  // escapeChar right before it, never marker1.
  result.replace(QString(escapeChar) + marker1 + marker2, QString(delimiter));
  result.replace(QString(escapeChar) + marker2, QString(marker2));
  result.replace(QString(escapeChar) + marker1, QString(marker1));
  // Doubled escape characters are joined last. Done earlier, "\\\#" would lose the boundary
  // between an escaped "\" and an escaped "#".
  result.replace(QString(escapeChar) + escapeChar, QString(escapeChar));
  return result;
}

// "a_b.c" becomes "a__b_2Ec". After "_" comes either another "_" or a hexadecimal digit, so the
// two forms cannot be confused.
QString EscapeFileName(const QString& text) {
  static const QString escaped = QStringLiteral("%*./:?\\");
  QString result;
  result.reserve(text.size());
  for (const QChar ch : text) {
    if (ch == QLatin1Char('_'))
      result += QStringLiteral("__");
    else if (escaped.contains(ch))
      result += QLatin1Char('_') + HexDigitHigh(uint8_t(ch.unicode())) + HexDigitLow(uint8_t(ch.unicode()));
    else
      result += ch;
  }
  return result;
}

namespace {

// The value of count hex digits of either case at text[from], or -1.
int ReadUrlHex(const QString& text, qsizetype from, int count) {
  // An escape cut off by the end of the text counts as invalid, and the check keeps the loop
  // inside the text. With at most four digits the value stays within 0 to 65535, so -1 is free to
  // mean failure.
  if (from + count > text.size()) return -1;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const char16_t c = text[from + i].unicode();
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The reported position is 1-based, and mid stops at the end of the text: "ab%2" reports "%2" at
// position 3.
[[noreturn]] void RaiseBadUrlEscape(const QString& text, qsizetype at, int length) {
  throw EConvertError(Format(QStringLiteral("Invalid escape '%s' at position %d of URL text"),
                             {text.mid(at, length), int(at + 1)}));
}

}  // namespace

QString UrlDecode(const QString& text) {
  // Bytes are gathered first and read as UTF-8 only at the end, because one character may be
  // spread over several escapes: "%D0%B0" gives the bytes D0 B0, which together are one letter.
  QByteArray bytes;
  bytes.reserve(text.size());
  qsizetype plainFrom = 0;  // start of the run of characters copied as their UTF-8 bytes
  // Converts a whole run at once, which keeps surrogate pairs in it together. For "a%20b" the run
  // "a" is added at index 1, then the blank, and plainFrom moves to 4 for the final run "b".
  auto flushPlain = [&](qsizetype end) { bytes += QStringView(text).mid(plainFrom, end - plainFrom).toUtf8(); };
  qsizetype i = 0;
  while (i < text.size()) {
    const QChar ch = text[i];
    if (ch != QLatin1Char('+') && ch != QLatin1Char('%')) {
      ++i;
      continue;
    }
    flushPlain(i);
    if (ch == QLatin1Char('+')) {
      bytes += ' ';
      i += 1;
    } else if (i + 1 < text.size() && (text[i + 1] == QLatin1Char('u') || text[i + 1] == QLatin1Char('U'))) {
      // "u" is no hexadecimal digit, so this form cannot clash with the two-digit one.
      const int unit = ReadUrlHex(text, i + 2, 4);
      if (unit < 0) RaiseBadUrlEscape(text, i, 6);
      bytes += QString(QChar(char16_t(unit))).toUtf8();
      i += 6;
    } else {
      const int value = ReadUrlHex(text, i + 1, 2);
      if (value < 0) RaiseBadUrlEscape(text, i, 3);
      bytes += char(value);
      i += 3;
    }
    // Each escape must move the start of the next plain run past itself, or its own characters
    // would be copied as well.
    plainFrom = i;
  }
  flushPlain(text.size());
  // The cut comes after the whole text was decoded, so an invalid escape behind a zero byte still
  // raises.
  const qsizetype zero = bytes.indexOf('\0');
  return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

// ---- Command-line parameters ----

namespace {

// Guards gArguments; both the copy in ProgramArguments and the replacement in SetProgramArguments
// take it.
std::mutex gArgumentsMutex;
QStringList gArguments;

// Returns a copy, so callers search it without holding the lock, and an index they find stays
// valid for that copy even if the arguments are replaced meanwhile.
QStringList ProgramArguments() {
  std::lock_guard<std::mutex> lock(gArgumentsMutex);
  return gArguments;
}

// The 0-based argument index of the last parameter equal to name that has a parameter after it,
// or -1.
qsizetype FindNameWithValue(const QStringList& arguments, const QString& name) {
  // Starts at the second-last element so that i + 1 exists, and stops at 1 because element 0 is
  // the program. With "prog -a 1 -a" the last "-a" is passed over, and index 1 with the value "1"
  // is found.
  for (qsizetype i = arguments.size() - 2; i >= 1; --i)
    if (SameTextOrdinal(arguments[i], name)) return i;
  return -1;
}

}  // namespace

void SetProgramArguments(const QStringList& arguments) {
  std::lock_guard<std::mutex> lock(gArgumentsMutex);
  gArguments = arguments;
}

void SetProgramArguments(int argc, const char* const* argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments += QString::fromLocal8Bit(argv[i]);
  SetProgramArguments(arguments);
}

// value() gives an empty string for an index outside the list, negative ones included.
QString WideParamStr(int index) { return index == 0 ? ProgramFileName() : ProgramArguments().value(index); }

// Before the arguments are set the list is empty, and the lower bound turns the resulting -1 into
// 0.
int WideParamCount() { return std::max<int>(int(ProgramArguments().size()) - 1, 0); }

bool ParamExists(const QString& name) {
  const QStringList arguments = ProgramArguments();
  // Unlike FindNameWithValue this includes the last element, so a name can exist here and still
  // have no value for ParamValue.
  for (qsizetype i = arguments.size() - 1; i >= 1; --i)
    if (SameTextOrdinal(arguments[i], name)) return true;
  return false;
}

QString ParamValue(const QString& name) {
  const QStringList arguments = ProgramArguments();
  const qsizetype i = FindNameWithValue(arguments, name);
  if (i < 0) throw Exception(Format(QStringLiteral("Parameter name \"%s\" not found in application path"), {name}));
  return arguments[i + 1];
}

QString ParamValueDef(const QString& name, const QString& defaultValue) {
  const QStringList arguments = ProgramArguments();
  const qsizetype i = FindNameWithValue(arguments, name);
  return i < 0 ? defaultValue : arguments[i + 1];
}

// ---- Stream copy ----

namespace {

constexpr int64_t kSmallCopyBuffer = 65536;
constexpr int64_t kLargeCopyBuffer = 1048576;

}  // namespace

int64_t CopyStreamData(TStream& source, TStream& dest, const TCopyStreamProgress& onProgress, int64_t count) {
  ORV_ASSERT_MSG(count >= 0, Format(QStringLiteral("Stream copy of a negative count %d"), {count}));
  const int64_t bufferSize = count < kLargeCopyBuffer ? kSmallCopyBuffer : kLargeCopyBuffer;
  // The buffer is no larger than count, and at least one byte so that a count of 0 still gives a
  // valid buffer. A count of 100000 uses 65536 bytes and is copied as 65536 and then 34464.
  std::vector<char> buffer(size_t(std::min(bufferSize, std::max<int64_t>(count, 1))));
  int64_t copied = 0;
  int64_t remaining = count;
  do {
    // Runs at least once, even for a count of 0. An exception from the callback ends the copy
    // before the next chunk is read.
    if (onProgress) onProgress(copied);
    // Limited to what is left, so source is not asked for bytes beyond count and its position
    // stays usable for whatever follows.
    const int64_t wanted = std::min<int64_t>(remaining, int64_t(buffer.size()));
    const int64_t got = source.Read(buffer.data(), wanted);
    // A short read is no error and the loop simply asks again; only a read of nothing ends the
    // copy early.
    if (got <= 0) break;
    // Checked before writing, so nothing of such a chunk reaches dest.
    if (got > wanted)
      throw EStreamError(Format(QStringLiteral("Stream copy error, has been read to much: %d bytes instead of %d bytes"),
                                {copied + got, count}));
    const int64_t written = dest.Write(buffer.data(), got);
    // Chunks written earlier stay in dest when this raises; the copy is not undone.
    if (written != got)
      throw EStreamError(Format(QStringLiteral("Stream copy error: Has been read %d bytes, but writen %d bytes"),
                                {got, written}));
    copied += written;
    remaining -= written;
  } while (copied < count);
  return copied;
}

int64_t CopyStreamData(const IStreamPtr& source, const IStreamPtr& dest, const TCopyStreamProgress& onProgress,
                       int64_t count) {
  TIStreamWrapper sourceStream(source);
  TIStreamWrapper destStream(dest);
  return CopyStreamData(sourceStream, destStream, onProgress, count);
}

// ---- Start-up self-tests ----

void RunWideToolsSelfTests() {
  const QByteArray text("Test string !!!");
  // HexEncode writes digits and upper-case letters only, so HexDecode takes its decoding branch
  // here, not the one that returns the text as it is.
  ORV_ASSERT_MSG(HexDecode(HexEncode(text)) == text, QStringLiteral("Self-test of HexEncode and HexDecode failed"));

  std::vector<quint32> words(16384 / sizeof(quint32));
  QRandomGenerator::global()->fillRange(words.data(), qsizetype(words.size()));
  const QByteArray random(reinterpret_cast<const char*>(words.data()), qsizetype(words.size() * sizeof(quint32)));
  // Must have its full size beforehand, because HexToBuffer writes into raw memory and does not
  // resize the array.
  QByteArray decoded(random.size(), '\0');
  HexToBuffer(BufferToHex(random.constData(), int(random.size())), decoded.data(), int(decoded.size()));
  ORV_ASSERT_MSG(decoded == random, QStringLiteral("Self-test of BufferToHex and HexToBuffer failed"));

  // Covers plain text that must stay unchanged, letters of two escaped bytes each, and a literal
  // blank next to an escaped one.
  ORV_ASSERT_MSG(UrlDecode(QStringLiteral("P0P1P2")) == QStringLiteral("P0P1P2") &&
                     UrlDecode(QStringLiteral("%D0%B0%D0%B1%D0%B2")) == QString::fromUtf8("абв") &&
                     UrlDecode(QStringLiteral("Some file%20(2)")) == QStringLiteral("Some file (2)"),
                 QStringLiteral("Self-test of UrlDecode failed"));
}
