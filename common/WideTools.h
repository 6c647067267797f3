#pragma once
// Text, path and encoding helpers shared by every part of the system: paths in any file system's
// syntax, searches, hexadecimal text, XML, delimiter and file-name escaping, GUID and Boolean texts,
// command-line parameters, stream copying and URL decoding. All are stateless and thread-safe,
// except the program arguments, which are set once at start-up.
//
// Positions: the search functions take and return 1-based positions as callers of this unit see
// them; 0 means "not found".

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <cstdint>
#include <functional>

#include "common/Streams.h"
#include "common/UTF8Lists.h"

// ---- Paths: both "\" and "/" count as separators. ----

// Empty stays empty; a path ending with a separator is unchanged; otherwise "\" is appended when
// the path holds a "\", else "/" when it holds a "/", else "\".
QString IncludeTrailingSeparator(const QString& path);
// Removes one trailing separator.
QString ExcludeTrailingSeparator(const QString& path);
// Removes one leading separator.
QString ExcludeLeadingSeparator(const QString& path);
// The text after the last separator; the whole path when there is none.
QString ExtractLastPathItem(const QString& path);
// The text before the last separator; empty when there is none.
QString ExtractPathParent(const QString& path);
// With separator "\" every "/" becomes "\"; with any other separator every "\" becomes it.
QString ReplacePathSeparators(const QString& path, QChar separator);
// Appends ch unless text is empty or already ends with ch.
QString IncludeTrailingChar(const QString& text, QChar ch);

// ---- Searching (1-based positions, 0 = not found). ----

// First occurrence of subText starting at or after fromIndex; 0 for an empty subText or a
// fromIndex outside 1..length.
int WidePosEx(const QString& subText, const QString& text, int fromIndex = 1);
// First occurrence of ch at or after fromIndex; 0 for a fromIndex outside 1..length.
int CharPosEx(QChar ch, const QString& text, int fromIndex = 1);
// The same as CharPosEx (there is one string type).
inline int WideCharPosEx(QChar ch, const QString& text, int fromIndex = 1) { return CharPosEx(ch, text, fromIndex); }
// Last occurrence of ch.
int LastCharPos(QChar ch, const QString& text);
// Last occurrence of a byte in 8-bit text (a byte position).
int LastCharPosA(char ch, const QByteArray& text);
// Last occurrence of subText that starts at or before fromIndex; 0 for an empty subText.
int RPosFrom(const QString& subText, const QString& text, int fromIndex);
int CountChar(QChar ch, const QString& text);
// The text from fromIndex (below 1 counts as 1) up to, not including, the next ch, or to the end.
QString CopyUntilChar(const QString& text, int fromIndex, QChar ch);
// Text is at least as long as prefix and begins with it, ignoring case code unit by code unit.
bool WideStartsText(const QString& prefix, const QString& text);
// Marker followed by the last limit characters when text is longer than limit plus the marker;
// otherwise text unchanged.
QString ShortenTextLeft(const QString& text, int limit, const QString& marker);
// A text of at least 3 characters framed by "{" and "}" loses both; others are unchanged.
QString RemoveBraces(const QString& text);
// Removes blanks and control characters (codes up to 32) at both ends.
QString TrimBlanks(const QString& text);
QStringView TrimBlanks(QStringView text);

// Clears strings, then adds the pieces between the delimiters in order, untrimmed: "a;b;" gives
// "a", "b" and "", an empty text one empty piece.
void SplitText(const QString& text, QChar delimiter, TUTF8Strings& strings);
// The same into the names of list, each without an interface.
void SplitTextToInterfaceList(const QString& text, QChar delimiter, TUTF8NamedInterfaceList& list);
// Whether fileName matches any mask of a ";"-separated list (see TWideMask); each mask is
// trimmed. An empty list holds one empty mask, which matches only an empty name. An invalid mask
// raises EMaskException.
bool MatchesMaskList(const QString& fileName, const QString& maskList);

// ---- Small conversions. ----

QString Int64ToWideStr(int64_t value);
inline QString IfThen(bool condition, const QString& a, const QString& b) { return condition ? a : b; }
inline uint32_t IfThen(bool condition, uint32_t a, uint32_t b) { return condition ? a : b; }
inline int32_t IfThen(bool condition, int32_t a, int32_t b) { return condition ? a : b; }
// value unless it is null (or holds nothing), then defaultValue.
QVariant VarDefault(const QVariant& value, const QVariant& defaultValue);
// An optional sign and decimal digits that fit a signed 64-bit integer, nothing else.
bool IsInt64Text(const QString& text);
// -1, 0 or 1 as a is less than, equal to or greater than b.
int CompareInt64(int64_t a, int64_t b);
// "True", "1", "T" give true and "False", "0", "F" false, ignoring case; other texts give defaultValue.
bool TextToBoolDef(const QString& text, bool defaultValue);
// "True" or "False", the form settings files hold.
QString BoolToText(bool value);
// Empties every object slot of list, from the last item to the first, deleting each object first
// when freeObjects is true. For lists that do not own their objects.
void ClearListObjects(TUTF8Strings& list, bool freeObjects);

// ---- GUID texts (upper case). ----

// A new random GUID as "{8-4-4-4-12}", 38 characters.
QString NewGUIDText();
// The same without braces and "-": 32 hexadecimal digits.
QString NewGUIDHex();
// A new random GUID; a failure of the generator is an assertion failure.
QUuid NewGUID();
// The brace form of id, upper case.
QString GUIDToText(const QUuid& id);
// Reads the brace form (38 characters, hexadecimal digits in either case) into id; false (id
// untouched) for any other text.
bool TryTextToGUID(const QString& text, QUuid& id);

// ---- Hexadecimal: upper case, two digits a byte, high digit first. ----

// "0"-"9", "A"-"F" for 0..15; other values raise Exception "Failed to make HEX from %d".
QChar HexDigit(int value);
QChar HexDigitHigh(uint8_t value);
QChar HexDigitLow(uint8_t value);
// The value of "0"-"9" or "A"-"F" (upper case only); any other character raises
// Exception "Failed to extract HEX from %s. Extracted: %d".
int HexDigitValue(QChar ch);
uint8_t HexPairToByte(QChar high, QChar low);
QString HexEncode(const QByteArray& bytes);
// Lenient: when hexText holds a character other than "0"-"9" and "A"-"Z" (lower case included),
// the text's own 8-bit form is returned unchanged; otherwise pairs are decoded, an odd last digit
// is dropped and a letter beyond "F" raises the HexDigitValue error. Use HexDecodeStrict for data
// whose loss would go unnoticed.
QByteArray HexDecode(const QString& hexText);
// Raises EConvertError unless hexText is an even number of upper-case hexadecimal digits.
QByteArray HexDecodeStrict(const QString& hexText);
// The hex form of the text's UTF-8 bytes.
QString UTF8HexEncode(const QString& text);
QString BufferToHex(const void* buffer, int count);
// Decodes exactly count bytes into buffer; a text of another size raises ECheckError
// "Wrong memory size: Awaiting %d but found %d in string %s" before anything is written.
void HexToBuffer(const QString& hexText, void* buffer, int count);

// ---- Escaping. ----

// Keeps letters A-Z and a-z, digits and " ,.\*()-+=?!:_/"; every other character becomes a
// character reference "&#x" + at least four upper-case hex digits of its code point + ";".
// Characters XML 1.0 does not allow (controls other than tab, LF and CR, U+FFFE, U+FFFF and lone
// surrogates) become "&#xFFFD;", so the result is always well-formed character data.
QString EscapeXMLChars(const QString& text);
// The reference form of one code point, as EscapeXMLChars writes it.
QString EscapeXMLChar(char32_t codePoint);

// Makes text free of delimiter and back: escape doubles escapeChar, prefixes marker1 and marker2
// with escapeChar and writes delimiter as escapeChar marker1 marker2. Callers pass "=", "\", "#", "@".
QString EscapeDelimiter(const QString& text, QChar delimiter, QChar escapeChar, QChar marker1, QChar marker2);
QString UnescapeDelimiter(const QString& text, QChar delimiter, QChar escapeChar, QChar marker1, QChar marker2);

// A name safe as one file-name item: "_" is doubled, then each of "%*./:?\" becomes "_" and its
// code as two upper-case hex digits ("." gives "_2E"). Distinct texts give distinct names.
QString EscapeFileName(const QString& text);

// "%" and two hex digits give that byte, "+" a blank, "%u" and four hex digits that UTF-16
// character; other characters give their UTF-8 bytes. The bytes up to the first zero byte are read
// as UTF-8. An escape with missing or invalid digits raises EConvertError.
QString UrlDecode(const QString& text);

// ---- Command-line parameters. ----

// The program's arguments: element 0 the program as it was started, then the parameters. Set
// once at start-up (before Qt strips its own options) and by tests; until then there are none.
void SetProgramArguments(const QStringList& arguments);
// Decodes argv as the system's 8-bit text.
void SetProgramArguments(int argc, const char* const* argv);
// Index 0 the program's full path (ProgramFileName, whatever name started it), n the n-th
// parameter; empty when there is none.
QString WideParamStr(int index);
int WideParamCount();
// Whether any parameter equals name, ignoring case.
bool ParamExists(const QString& name);
// The parameter that follows the last one equal to name (ignoring case). A name with no parameter
// after it is not found: raises Exception "Parameter name "%s" not found in application path".
QString ParamValue(const QString& name);
// ParamValue(name), or defaultValue when name is not followed by a parameter.
QString ParamValueDef(const QString& name, const QString& defaultValue);

// ---- Stream copy. ----

// Called with the count copied so far: before each chunk, starting with 0, not after the last.
using TCopyStreamProgress = std::function<void(int64_t copied)>;

// Copies up to count bytes from the current position of source to dest in chunks of 64 KiB
// (1 MiB when count is 1 MiB or more) and returns the count copied, smaller than count when the
// source ends early. A write that takes fewer bytes than were read raises EStreamError
// "Stream copy error: Has been read %d bytes, but writen %d bytes"; a source that delivers more
// than asked raises "Stream copy error, has been read to much: %d bytes instead of %d bytes".
int64_t CopyStreamData(TStream& source, TStream& dest, const TCopyStreamProgress& onProgress, int64_t count);
// The same over COM-shaped streams, through TIStreamWrapper: a failing result code of a read or a
// write raises EOleSysError with the code (a failed read never passes for the end of the stream).
int64_t CopyStreamData(const IStreamPtr& source, const IStreamPtr& dest, const TCopyStreamProgress& onProgress,
                       int64_t count);

// ---- Start-up. ----

// The hexadecimal and URL self-checks; a failure raises EAssertionFailed. Run once at start-up.
void RunWideToolsSelfTests();
