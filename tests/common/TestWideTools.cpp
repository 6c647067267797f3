/*
 * Compares the text, search, conversion, hexadecimal, XML, escaping, URL, command-line and
 * stream-copy helpers with fixed expectations. Table tests walk rows of UTF-8 literals, turn them
 * into QString through Str and stream the input, so that a failing row can be told from the
 * others. Round-trip and collision tests feed in each short text that AllTexts can build from the
 * characters an escape treats specially. Copy tests run between in-memory streams filled by
 * Pattern, with RecordingIStream logging the read sizes or misreporting them. Program arguments
 * are process-wide state, which the WideToolsParams fixture clears after each of its tests.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <pugixml.hpp>
#include <vector>

#include "common/Exceptions.h"
#include "common/LiteTools.h"
#include "common/ProgramFolder.h"
#include "common/UTF8Lists.h"
#include "common/WideTools.h"
#include "common/WinTools.h"

namespace {

// The literals hold umlauts, Cyrillic and emoji as UTF-8, which a Latin-1 conversion would split
// into one character per byte. The length is found by the terminating zero, so a text with a null
// character has to be built from QChar instead.
QString Str(const char* utf8) { return QString::fromUtf8(utf8); }

// Every text of length 0..maxLength over the alphabet.
std::vector<QString> AllTexts(const QString& alphabet, int maxLength) {
  // The empty text is both the first result and the seed of the first level; without it the loop
  // would have no prefix to extend. With k characters the count is 1 + k + k² and so on: five
  // characters up to length 6 give 19531 texts, six give 55987, so a larger maxLength soon gets
  // slow.
  std::vector<QString> result{QString()};
  std::vector<QString> level{QString()};
  for (int len = 1; len <= maxLength; ++len) {
    std::vector<QString> next;
    for (const QString& prefix : level)
      for (const QChar ch : alphabet) next.push_back(prefix + ch);
    // The new level is copied into the result before it is moved on to become the next round's
    // prefixes. In the other order the insert would read a vector that has already been moved
    // from.
    result.insert(result.end(), next.begin(), next.end());
    level = std::move(next);
  }
  return result;
}

// ---- Paths ----

TEST(WideToolsPaths, IncludeTrailingSeparatorPicksTheSeparatorThePathUses) {
  // A slash is added only where the path holds slashes alone. With no separator, or a mix, it is a
  // backslash: a\b/c gets one although its last separator is a slash. A path that already ends in
  // either kind stays as it is, and empty text stays empty, so it cannot turn into a root.
  const struct { const char* in; const char* out; } cases[] = {
      {"", ""},         {"C:", "C:\\"},          {"ftp/dir", "ftp/dir/"}, {"a\\b/c", "a\\b/c\\"},
      {"abc", "abc\\"}, {"a/", "a/"},            {"a\\", "a\\"},          {"/home/u", "/home/u/"},
  };
  for (const auto& c : cases) EXPECT_EQ(IncludeTrailingSeparator(Str(c.in)), Str(c.out)) << c.in;
}

TEST(WideToolsPaths, ExcludeSeparatorsRemoveOnlyOne) {
  // One separator goes per call and doubled ones are not collapsed: the share path \\srv\x still
  // starts with one backslash after the leading one is removed. Each row runs through both
  // functions, so it also pins that neither touches the other end.
  const struct { const char* in; const char* trailing; const char* leading; } cases[] = {
      {"", "", ""},
      {"/", "", ""},
      {"a/b/", "a/b", "a/b/"},
      {"a\\\\", "a\\", "a\\\\"},
      {"\\\\srv\\x", "\\\\srv\\x", "\\srv\\x"},
      {"/a", "/a", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExcludeTrailingSeparator(Str(c.in)), Str(c.trailing)) << c.in;
    EXPECT_EQ(ExcludeLeadingSeparator(Str(c.in)), Str(c.leading)) << c.in;
  }
}

TEST(WideToolsPaths, ParentAndLastItemSplitAtTheLastSeparatorOfEitherKind) {
  // The separator itself belongs to neither half. Because of that \x has an empty parent, the same
  // as a bare name such as abc, and a/ has an empty last item with parent a.
  const struct { const char* in; const char* parent; const char* last; } cases[] = {
      {"a/b\\c", "a/b", "c"}, {"a\\b/c", "a\\b", "c"}, {"abc", "", "abc"},
      {"a/", "a", ""},        {"\\x", "", "x"},        {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractPathParent(Str(c.in)), Str(c.parent)) << c.in;
    EXPECT_EQ(ExtractLastPathItem(Str(c.in)), Str(c.last)) << c.in;
  }
}

TEST(WideToolsPaths, ReplacePathSeparatorsAndIncludeTrailingChar) {
  EXPECT_EQ(ReplacePathSeparators(Str("a/b\\c"), QLatin1Char('\\')), Str("a\\b\\c"));
  EXPECT_EQ(ReplacePathSeparators(Str("a/b\\c"), QLatin1Char('/')), Str("a/b/c"));
  // With a target that is neither kind of separator only the backslash is replaced; the slash
  // stays. The two lines before give a uniform path because there the target is itself one of the
  // two kinds.
  EXPECT_EQ(ReplacePathSeparators(Str("a/b\\c"), QLatin1Char('|')), Str("a/b|c"));
  // Empty text gets no character added, so a list built by appending does not start with a stray
  // separator.
  EXPECT_EQ(IncludeTrailingChar(Str(""), QLatin1Char(';')), Str(""));
  EXPECT_EQ(IncludeTrailingChar(Str("a"), QLatin1Char(';')), Str("a;"));
  EXPECT_EQ(IncludeTrailingChar(Str("a;"), QLatin1Char(';')), Str("a;"));
}

// ---- Searching ----

TEST(WideToolsSearch, ForwardSearchesAreOneBasedAndZeroWhenNotFound) {
  // Positions count from 1, so 0 is free to mean "not found". A start past the end (5 in a text of
  // four) and a start of 0 both give 0 rather than being pulled into range, and an empty search
  // text is never found.
  const struct { const char* sub; const char* text; int from; int pos; } cases[] = {
      {"b", "abcb", 1, 2}, {"b", "abcb", 3, 4}, {"b", "abcb", 5, 0}, {"cb", "abcb", 1, 3},
      {"", "abc", 1, 0},   {"a", "abc", 0, 0},  {"x", "abc", 1, 0},  {"a", "", 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WidePosEx(Str(c.sub), Str(c.text), c.from), c.pos) << c.sub << " in " << c.text << " from " << c.from;
    // The two single-character searches must agree with the text search on the same row. Rows with
    // an empty or longer search text are left out, as the first character alone would not stand
    // for them.
    if (strlen(c.sub) == 1) {
      EXPECT_EQ(CharPosEx(QLatin1Char(c.sub[0]), Str(c.text), c.from), c.pos) << c.sub << " in " << c.text;
      EXPECT_EQ(WideCharPosEx(QLatin1Char(c.sub[0]), Str(c.text), c.from), c.pos);
    }
  }
}

TEST(WideToolsSearch, BackwardSearchesAndCounts) {
  EXPECT_EQ(LastCharPos(QLatin1Char('/'), Str("a/b/c")), 4);
  EXPECT_EQ(LastCharPos(QLatin1Char('\\'), Str("a/b/c")), 0);
  EXPECT_EQ(LastCharPosA('/', QByteArray("a/b/c")), 4);
  EXPECT_EQ(LastCharPosA('x', QByteArray("abc")), 0);
  // The start is the highest position at which a match may begin, not where it must end: in abab,
  // starting from 3 still finds the ab that covers 3 and 4, while from 2 only the one at 1 is
  // left. A start beyond the end (99) searches the whole text, but 0 finds nothing.
  const struct { const char* sub; const char* text; int from; int pos; } cases[] = {
      {"ab", "abab", 4, 3}, {"ab", "abab", 3, 3}, {"ab", "abab", 2, 1}, {"ab", "abab", 1, 1},
      {"ab", "abab", 99, 3}, {"ab", "xab", 1, 0}, {"ab", "abab", 0, 0}, {"", "abab", 2, 0}, {"abc", "ab", 5, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RPosFrom(Str(c.sub), Str(c.text), c.from), c.pos) << c.sub << " in " << c.text << " from " << c.from;
  EXPECT_EQ(CountChar(QLatin1Char('a'), Str("banana")), 3);
  EXPECT_EQ(CountChar(QLatin1Char('z'), Str("banana")), 0);
}

TEST(WideToolsSearch, CopyUntilChar) {
  // The start counts from 1 and the stop character is not copied: from 3 in a=b;c the copy is b.
  // Without a stop character it runs to the end (5), on the stop character it is empty (4), past
  // the end it is empty (9), and a start of 0 behaves like 1.
  EXPECT_EQ(CopyUntilChar(Str("a=b;c"), 3, QLatin1Char(';')), Str("b"));
  EXPECT_EQ(CopyUntilChar(Str("a=b;c"), 5, QLatin1Char(';')), Str("c"));
  EXPECT_EQ(CopyUntilChar(Str("a=b;c"), 4, QLatin1Char(';')), Str(""));
  EXPECT_EQ(CopyUntilChar(Str("a=b;c"), 0, QLatin1Char('=')), Str("a"));
  EXPECT_EQ(CopyUntilChar(Str("a=b;c"), 9, QLatin1Char(';')), Str(""));
}

TEST(WideToolsSearch, WideStartsTextIgnoresCaseAndNeedsTheWholePrefix) {
  // The prefix is the first argument and the text the second; swapped, the fourth check would turn
  // true.
  EXPECT_TRUE(WideStartsText(Str("ABC"), Str("abcdef")));
  EXPECT_TRUE(WideStartsText(Str(""), Str("x")));
  // Case is ignored beyond ASCII too, so a comparison that folds only A to Z would fail here.
  EXPECT_TRUE(WideStartsText(Str("ÄÖ/"), Str("äö/Datei")));
  EXPECT_FALSE(WideStartsText(Str("abcdefg"), Str("abc")));
  EXPECT_FALSE(WideStartsText(Str("abd"), Str("abcdef")));
}

TEST(WideToolsText, ShortenTextLeftKeepsTheEnd) {
  QString sixty;
  // The letters cycle through the alphabet, so a cut that is off by one gives a visibly different
  // text.
  for (int i = 0; i < 60; ++i) sixty += QChar(char16_t('A' + i % 26));
  EXPECT_EQ(ShortenTextLeft(sixty, 50, Str("..")), Str("..") + sixty.right(50));
  // The limit counts the kept characters and not the marker, so a shortened text has 50 + 2 = 52.
  // A text of 52 is therefore left alone, because cutting it would gain nothing, and 53 is the
  // first length that is shortened.
  const QString fiftyTwo(52, QLatin1Char('y'));
  EXPECT_EQ(ShortenTextLeft(fiftyTwo, 50, Str("..")), fiftyTwo);
  const QString fiftyThree = Str("z") + fiftyTwo;
  EXPECT_EQ(ShortenTextLeft(fiftyThree, 50, Str("..")), Str("..") + fiftyTwo.left(50));
}

TEST(WideToolsText, RemoveBracesNeedsThreeCharactersAndBothBraces) {
  EXPECT_EQ(RemoveBraces(Str("{a}")), Str("a"));
  // With two characters there is nothing between the braces, and the text stays as it is instead
  // of becoming empty.
  EXPECT_EQ(RemoveBraces(Str("{}")), Str("{}"));
  EXPECT_EQ(RemoveBraces(Str("{ab")), Str("{ab"));
  EXPECT_EQ(RemoveBraces(Str("ab}")), Str("ab}"));
}

TEST(WideToolsText, TrimBlanksRemovesCodesUpTo32AtBothEnds) {
  // The final character has code 1 and goes with the blanks, while the blank between a and b stays
  // because trimming works from the ends inwards.
  EXPECT_EQ(TrimBlanks(Str(" \t\r\n a b \x01")), Str("a b"));
  EXPECT_EQ(TrimBlanks(Str("\u00A0a\u00A0")), Str("\u00A0a\u00A0"));  // no-break space is text
  EXPECT_EQ(TrimBlanks(Str("   ")), Str(""));
}

// Reads item by item instead of through the joined text, so that empty pieces stay countable:
// "a;b;" has to give three items, the last one empty.
QStringList ItemsOf(const TUTF8Strings& list) {
  QStringList items;
  for (int i = 0; i < list.Count(); ++i) items += list.Strings(i);
  return items;
}

TEST(WideToolsText, SplitTextKeepsEveryPieceUntrimmed) {
  const struct { const char* text; QStringList pieces; } cases[] = {
      {"a;b;", {"a", "b", ""}},
      {"", {""}},
      {";", {"", ""}},
      {" a ; b", {" a ", " b"}},
      {"abc", {"abc"}},
  };
  // One list serves all rows and starts with an old item, so a split that appended instead of
  // replacing would fail from the first row on. Empty text is still one piece, an empty one.
  TUTF8StringList list;
  list.Add(Str("old"));
  for (const auto& c : cases) {
    SplitText(Str(c.text), QLatin1Char(';'), list);
    EXPECT_EQ(ItemsOf(list), c.pieces) << c.text;
  }
}

TEST(WideToolsText, SplitTextToInterfaceListFillsNamesOnly) {
  TUTF8NamedInterfaceList list;
  // The old entry carries an interface, which must vanish with its name; afterwards the slots are
  // null and the empty piece between the two semicolons has an entry of its own.
  list.Add(Str("old"), std::make_shared<IInterface>());
  SplitTextToInterfaceList(Str("a;;b"), QLatin1Char(';'), list);
  // Stops the test on a wrong count, because the loop below reads entries 0 to 2 by index.
  ASSERT_EQ(list.Count(), 3);
  const QStringList expected{Str("a"), Str(""), Str("b")};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list.GetName(i), expected[i]);
    EXPECT_EQ(list.GetItem(i), nullptr);
  }
}

TEST(WideToolsText, MatchesMaskListTriesEveryTrimmedMask) {
  // Case is ignored, and blanks, tabs and line ends around a mask are dropped. An empty mask list
  // acts as one empty mask, which matches the empty name and nothing else: "x" fails where ""
  // passes.
  const struct { const char* name; const char* masks; bool matches; } cases[] = {
      {"Report.DOC", "*.txt; *.doc", true},
      {"a.txt", "*.txt;*.doc", true},
      {"a.pdf", "*.txt;*.doc", false},
      {"Thumbs.db", " \tthumbs.db\r\n", true},
      {"x", "", false},
      {"", "", true},
      {"", "*.txt;", true},  // the empty last mask matches the empty name
      {"b1", "a?;b?", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesMaskList(Str(c.name), Str(c.masks)), c.matches) << c.name << " / " << c.masks;
  // The unclosed set stands second and "x" does not match the first mask, so the search gets as
  // far as the set and raises.
  EXPECT_THROW(MatchesMaskList(Str("x"), Str("*.txt;[a")), EMaskException);
  // Asked again and again with one list (as a listing does), an invalid mask raises for each name
  // that gets as far as it, and only for those.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(MatchesMaskList(Str("a.TXT"), Str("*.txt;[a")));
    EXPECT_THROW(MatchesMaskList(Str("y"), Str("*.txt;[a")), EMaskException);
  }
}

// ---- Small conversions ----

TEST(WideToolsConversions, IsInt64TextAcceptsOnlyDecimalsInRange) {
  // The accepted range is exactly that of int64_t, including the lowest value, whose digits
  // 9223372036854775808 do not fit as a positive number. A plus sign and leading zeros are
  // allowed.
  for (const char* good : {"0", "-5", "+5", "9223372036854775807", "-9223372036854775808", "007"})
    EXPECT_TRUE(IsInt64Text(Str(good))) << good;
  // A sign needs digits after it, and blanks are not trimmed. 9223372036854775808 is one above the
  // maximum, and the last text is an Arabic-Indic digit, which a check for Unicode digits would
  // let through.
  for (const char* bad : {"", "-", "+", " 5", "5 ", "1e3", "0x10", "$10", "9223372036854775808", "1.0", "٣"})
    EXPECT_FALSE(IsInt64Text(Str(bad))) << bad;
  EXPECT_EQ(Int64ToWideStr(INT64_MIN), Str("-9223372036854775808"));
}

TEST(WideToolsConversions, SmallHelpers) {
  EXPECT_EQ(CompareInt64(INT64_MIN, 0), -1);
  EXPECT_EQ(CompareInt64(5, 5), 0);
  // Comparing by subtraction would fail here: the difference does not fit in 64 bits and wraps to
  // -1, the wrong sign.
  EXPECT_EQ(CompareInt64(INT64_MAX, INT64_MIN), 1);
  EXPECT_EQ(IfThen(true, Str("a"), Str("b")), Str("a"));
  EXPECT_EQ(IfThen(false, 1u, 2u), 2u);
  EXPECT_EQ(IfThen(false, -1, -2), -2);
  // Only an invalid variant gives way to the default; one that holds a value is returned
  // unchanged.
  EXPECT_EQ(VarDefault(QVariant(), QVariant(7)), QVariant(7));
  EXPECT_EQ(VarDefault(QVariant(3), QVariant(7)), QVariant(3));
}

// An object that reports its end.
class Tracked : public TObject {
 public:
  explicit Tracked(std::vector<int>& ended, int id) : FEnded(ended), FId(id) {}
  // Appending the id shows both that an object was deleted and in which order.
  ~Tracked() override { FEnded.push_back(FId); }

 private:
  // Kept by reference, so the vector has to outlive the objects. The test declares it first, and
  // it is therefore destroyed last.
  std::vector<int>& FEnded;
  int FId;
};

TEST(WideToolsConversions, ClearListObjectsEmptiesSlotsAndFreesOnRequest) {
  std::vector<int> ended;
  TUTF8StringList list;
  for (int i = 0; i < 3; ++i) list.AddObject(QString::number(i), new Tracked(ended, i));
  ClearListObjects(list, true);
  // The objects are deleted from the last slot to the first, and the items themselves stay in the
  // list with null objects.
  EXPECT_EQ(ended, (std::vector<int>{2, 1, 0}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list.Objects(i), nullptr);

  // This object lives on the stack, so the list may only forget it; deleting it would be undefined
  // behaviour. Its slot is cleared before the scope ends, which leaves no pointer to a dead object
  // in the list.
  Tracked kept(ended, 9);
  list.PutObject(1, &kept);
  ClearListObjects(list, false);
  EXPECT_EQ(list.Objects(1), nullptr);
  EXPECT_EQ(list.Count(), 3);
}

TEST(WideToolsConversions, BooleanTexts) {
  // The long word, the first letter and the digit are read without regard to case. Unknown words,
  // empty text and a text with a leading blank return the default, which is why "yes" appears with
  // both defaults.
  const struct { const char* text; bool def; bool result; } cases[] = {
      {"True", false, true},  {"TRUE", false, true},  {"1", false, true},   {"t", false, true},
      {"False", true, false}, {"false", true, false}, {"0", true, false},   {"F", true, false},
      {"yes", true, true},    {"yes", false, false},  {"", true, true},     {" True", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToBoolDef(Str(c.text), c.def), c.result) << c.text;
  EXPECT_EQ(BoolToText(true), Str("True"));
  EXPECT_EQ(BoolToText(false), Str("False"));
  // The default is the opposite of the written value, so a text that was not recognised could not
  // pass by falling back to it.
  EXPECT_TRUE(TextToBoolDef(BoolToText(true), false));
  EXPECT_FALSE(TextToBoolDef(BoolToText(false), true));
}

TEST(WideToolsGUID, TextsAreUpperCaseAndNew) {
  const QString text = NewGUIDText();
  // QUuid itself prints lower-case digits, so this also shows that the text is converted. The
  // braced form has 38 characters, the plain one below has 32 digits and no dashes.
  EXPECT_TRUE(QRegularExpression(Str("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"))
                  .match(text).hasMatch()) << text.toStdString();
  const QString hex = NewGUIDHex();
  EXPECT_TRUE(QRegularExpression(Str("^[0-9A-F]{32}$")).match(hex).hasMatch()) << hex.toStdString();
  EXPECT_NE(NewGUIDText(), text);
  EXPECT_NE(NewGUIDHex(), hex);
}

TEST(WideToolsGUID, TextRoundTripAndStrictReading) {
  const QUuid id = NewGUID();
  QUuid read;
  ASSERT_TRUE(TryTextToGUID(GUIDToText(id), read));
  EXPECT_EQ(read, id);
  EXPECT_EQ(GUIDToText(QUuid(Str("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"))),
            Str("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"));
  ASSERT_TRUE(TryTextToGUID(Str("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"), read));
  EXPECT_EQ(GUIDToText(read), Str("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"));
  // The null GUID is a valid text. Success therefore has to be read from the return value and not
  // from whether the result is null.
  ASSERT_TRUE(TryTextToGUID(Str("{00000000-0000-0000-0000-000000000000}"), read));
  EXPECT_TRUE(read.isNull());

  // Presetting the output with a known id lets each failed read be checked for leaving it alone.
  // The texts cover missing braces or dashes, a trailing line end, a letter beyond F, a digit too
  // few, a wrong dash and round brackets.
  read = id;
  for (const char* text : {"", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", "0A1B2C3D4E5F60718293A4B5C6D7E8F9",
                           "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}\n", "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG}",
                           "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}", "{0A1B2C3D+4E5F-6071-8293-A4B5C6D7E8F9}",
                           "(0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9)"}) {
    EXPECT_FALSE(TryTextToGUID(Str(text), read)) << text;
    EXPECT_EQ(read, id) << text;
  }
}

// ---- Hexadecimal ----

TEST(WideToolsHex, DigitsAndTheirErrors) {
  EXPECT_EQ(HexDigit(0), QLatin1Char('0'));
  EXPECT_EQ(HexDigit(15), QLatin1Char('F'));
  EXPECT_EQ(HexDigitHigh(0xA5), QLatin1Char('A'));
  EXPECT_EQ(HexDigitLow(0xA5), QLatin1Char('5'));
  EXPECT_EQ(RaisedMessage<Exception>([] { HexDigit(16); }), Str("Failed to make HEX from 16"));
  EXPECT_EQ(RaisedMessage<Exception>([] { HexDigit(-1); }), Str("Failed to make HEX from -1"));
  EXPECT_EQ(HexDigitValue(QLatin1Char('9')), 9);
  EXPECT_EQ(HexDigitValue(QLatin1Char('B')), 11);
  EXPECT_EQ(HexPairToByte(QLatin1Char('F'), QLatin1Char('0')), 0xF0);
  // The number in the message is the character code minus 55, the step that maps A (65) to 10: a
  // is 97 and gives 42, G is 71 and gives 16. Lower-case digits are thus refused. The colon (58)
  // would give 3, so a test of the value range alone would accept it.
  EXPECT_EQ(RaisedMessage<Exception>([] { HexDigitValue(QLatin1Char('a')); }), Str("Failed to extract HEX from a. Extracted: 42"));
  EXPECT_EQ(RaisedMessage<Exception>([] { HexDigitValue(QLatin1Char('G')); }), Str("Failed to extract HEX from G. Extracted: 16"));
  // ":" lies between "9" and "A"; it is no digit even though its computed value fits.
  EXPECT_THROW(HexDigitValue(QLatin1Char(':')), Exception);
}

TEST(WideToolsHex, DecodeIsLenientAsDocumented) {
  // The outcomes differ by input: upper-case pairs are decoded, a lower-case digit or a blank
  // makes the text come back undecoded, a single digit left at the end is dropped (414 gives the
  // byte 41), and a G raises.
  EXPECT_EQ(HexDecode(Str("4142")), QByteArray("AB"));
  EXPECT_EQ(HexDecode(Str("4a")), QByteArray("4a"));
  EXPECT_EQ(HexDecode(Str("41 42")), QByteArray("41 42"));
  EXPECT_EQ(HexDecode(Str("414")), QByteArray("A"));
  EXPECT_EQ(HexDecode(Str("")), QByteArray());
  EXPECT_THROW(HexDecode(Str("4G")), Exception);
}

TEST(WideToolsHex, StrictDecodeRefusesWhatLenientDecodeLetThrough) {
  // The length is given because the first byte is zero; without it the expected array would be
  // empty.
  EXPECT_EQ(HexDecodeStrict(Str("00FF")), QByteArray("\x00\xFF", 2));
  for (const char* bad : {"414", "4a", "4G", "41 42"}) EXPECT_THROW(HexDecodeStrict(Str(bad)), EConvertError) << bad;
}

TEST(WideToolsHex, EveryByteRoundTrips) {
  QByteArray all;
  // From 128 on a plain char may be negative, so an encoder that shifts it without going through
  // an unsigned byte would go wrong in the upper half.
  for (int b = 0; b < 256; ++b) all += char(b);
  const QString hex = HexEncode(all);
  EXPECT_EQ(hex.size(), 512);
  EXPECT_TRUE(hex.startsWith(Str("000102")));
  EXPECT_TRUE(hex.endsWith(Str("FDFEFF")));
  EXPECT_EQ(HexDecode(hex), all);
  EXPECT_EQ(BufferToHex(all.constData(), int(all.size())), hex);
  // HexToBuffer writes into memory of the caller, so the array must already have its full size:
  // 512 digits fill 256 bytes.
  QByteArray back(all.size(), '\0');
  HexToBuffer(hex, back.data(), int(back.size()));
  EXPECT_EQ(back, all);
}

TEST(WideToolsHex, UTF8HexCoversCharactersBeyondTheBasicPlane) {
  const QString text = Str("é😀");  // 😀 is a surrogate pair in UTF-16
  // The first character takes two bytes and the second four. Encoding the two halves of the
  // surrogate pair separately would not give F09F9880.
  EXPECT_EQ(UTF8HexEncode(text), Str("C3A9F09F9880"));
  EXPECT_EQ(QString::fromUtf8(HexDecode(UTF8HexEncode(text))), text);
}

TEST(WideToolsHex, HexToBufferChecksTheSizeBeforeWriting) {
  char buffer[2] = {'x', 'y'};
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { HexToBuffer(Str("41"), buffer, 2); }),
            Str("Wrong memory size: Awaiting 2 but found 1 in string 41"));
  EXPECT_THROW(HexToBuffer(Str("41424"), buffer, 2), ECheckError);
  // Both calls above fail on the length, as two bytes need exactly four digits, and must not have
  // written. The last call has the right length and fails only on the lower-case digit, so the
  // buffer is checked before it.
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_THROW(HexToBuffer(Str("4g42"), buffer, 2), Exception);
}

TEST(WideToolsSelfTests, PassAtStartUp) { EXPECT_NO_THROW(RunWideToolsSelfTests()); }

// ---- XML escaping ----

TEST(WideToolsXML, KeepsExactlyTheSafeSetAndEscapesTheRest) {
  EXPECT_EQ(EscapeXMLChars(Str("a<b")), Str("a&#x003C;b"));
  const QString kept = Str("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,.\\*()-+=?!:_/");
  // Walks the printable ASCII range one character at a time, so a character added to or dropped
  // from the kept set is reported by its code. Markup characters and both quotes are outside the
  // set.
  for (char16_t c = 0x20; c < 0x7F; ++c) {
    const QString one(QChar{c});
    const QString expected = kept.contains(QChar(c)) ? one : EscapeXMLChar(c);
    EXPECT_EQ(EscapeXMLChars(one), expected) << int(c);
  }
  EXPECT_EQ(EscapeXMLChar(U'&'), Str("&#x0026;"));
  // Written raw, these would not survive parsing: a carriage return becomes a line feed, and tabs
  // and line ends in an attribute become blanks.
  EXPECT_EQ(EscapeXMLChars(Str("\t\n\r")), Str("&#x0009;&#x000A;&#x000D;"));
}

TEST(WideToolsXML, EscapesCodePointsAndReplacesWhatXMLForbids) {
  // The two UTF-16 halves are joined into one code point before escaping. Four digits are the
  // minimum, so é is padded to 00E9 while 1F600 keeps its five.
  EXPECT_EQ(EscapeXMLChars(Str("😀")), Str("&#x1F600;"));
  EXPECT_EQ(EscapeXMLChars(Str("é")), Str("&#x00E9;"));
  EXPECT_EQ(EscapeXMLChars(QString(QChar(0xD83D))), Str("&#xFFFD;"));         // lone high surrogate
  EXPECT_EQ(EscapeXMLChars(QString(QChar(0xDE00)) + Str("a")), Str("&#xFFFD;a"));  // lone low surrogate
  EXPECT_EQ(EscapeXMLChars(QString(QChar(0x01))), Str("&#xFFFD;"));
  EXPECT_EQ(EscapeXMLChars(QString(QChar(0xFFFE))), Str("&#xFFFD;"));
  EXPECT_EQ(EscapeXMLChars(QString(QChar(0))), Str("&#xFFFD;"));
}

TEST(WideToolsXML, EscapedTextParsesBackWithPugixml) {
  QString text = Str("Bericht <über> & \"Zitat\" 'x' 😀 𝄞 \t tab\nnew line ");
  text += QChar(0x01);
  // A high surrogate followed by the letter e has no partner, so it has to be replaced and must
  // not swallow the next character.
  text += QChar(0xD800);
  text += Str("end\\/*");
  QString expected = text;
  expected.replace(QChar(0x01), QChar(0xFFFD));
  expected.replace(QChar(0xD800), QChar(0xFFFD));

  // The same text goes in as an attribute value and as element content, because the parser treats
  // quotes and white space differently in the two places.
  const QByteArray document = "<r a=\"" + EscapeXMLChars(text).toUtf8() + "\">" + EscapeXMLChars(text).toUtf8() + "</r>";
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(document.constData(), size_t(document.size()));
  ASSERT_TRUE(parsed) << parsed.description();
  EXPECT_EQ(QString::fromUtf8(doc.child("r").text().get()), expected);
  EXPECT_EQ(QString::fromUtf8(doc.child("r").attribute("a").value()), expected);
}

// ---- Delimiter and file-name escaping ----

TEST(WideToolsEscaping, DelimiterEscapingRoundTripsEveryShortText) {
  const QChar d('='), e('\\'), m1('#'), m2('@');
  // The alphabet is the delimiter, the escape character, both marks and one plain letter, so
  // inputs that already look like escape sequences are covered too. The asserts stop at the first
  // failure instead of reporting thousands.
  for (const QString& text : AllTexts(Str("=\\#@a"), 6)) {
    const QString escaped = EscapeDelimiter(text, d, e, m1, m2);
    ASSERT_FALSE(escaped.contains(d)) << text.toStdString();
    ASSERT_EQ(UnescapeDelimiter(escaped, d, e, m1, m2), text) << text.toStdString();
  }
  // The delimiter becomes the escape character followed by both marks, so a text can be cut at
  // delimiters before it is unescaped.
  EXPECT_EQ(EscapeDelimiter(Str("a=b"), d, e, m1, m2), Str("a\\#@b"));
  const QString wide = Str("😀=𝄞#@\\");
  EXPECT_EQ(UnescapeDelimiter(EscapeDelimiter(wide, d, e, m1, m2), d, e, m1, m2), wide);
}

TEST(WideToolsEscaping, FileNameEscaping) {
  // An escaped character becomes an underscore and two upper-case hexadecimal digits, for example
  // a dot (2E) becomes _2E. The underscore is doubled, which keeps a literal _2E (written __2E)
  // apart from an escaped dot.
  const struct { const char* in; const char* out; } cases[] = {
      {"a_b.c", "a__b_2Ec"}, {"..", "_2E_2E"}, {"a/b", "a_2Fb"}, {"%*./:?\\", "_25_2A_2E_2F_3A_3F_5C"},
      {"", ""},              {"😀_", "😀__"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeFileName(Str(c.in)), Str(c.out)) << c.in;
}

TEST(WideToolsEscaping, FileNameEscapingNeverMapsTwoTextsToOneName) {
  QSet<QString> names;
  // The underscore, the dot, the slash, the digits 2 and E and a plain letter can spell escapes
  // themselves, which is where two names could collide.
  const std::vector<QString> texts = AllTexts(Str("_.2E/a"), 6);
  for (const QString& text : texts) {
    const QString name = EscapeFileName(text);
    ASSERT_FALSE(name.contains(QLatin1Char('.')) || name.contains(QLatin1Char('/'))) << text.toStdString();
    names.insert(name);
  }
  // The set drops duplicates, so equal sizes mean that each of the 55987 texts has a name of its
  // own.
  EXPECT_EQ(size_t(names.size()), texts.size());
}

// ---- URL decoding ----

TEST(WideToolsUrl, DecodesEscapesAndPlus) {
  // Percent escapes stand for bytes that are read as UTF-8 together, so %e2%82%ac is one
  // character, while %u takes four digits and gives a character directly. Digits and the u may
  // have either case. A zero byte ends the text.
  const struct { const char* in; const char* out; } cases[] = {
      {"P0P1P2", "P0P1P2"},
      {"%D0%B0%D0%B1%D0%B2", "абв"},
      {"Some file%20(2)", "Some file (2)"},
      {"a+b", "a b"},
      {"%41%42", "AB"},
      {"%e2%82%ac", "€"},
      {"%u0041%U00e9", "Aé"},
      {"a%00b", "a"},
      {"😀+€", "😀 €"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlDecode(Str(c.in)), Str(c.out)) << c.in;
}

TEST(WideToolsUrl, LongNonAsciiTextDoesNotOverflow) {
  // The input has 6003 UTF-16 units but decodes to 14001 bytes of UTF-8, since each pair takes
  // seven bytes for three units. A buffer sized by the character count would be too small.
  const QString text = QString(Str("€😀")).repeated(2000) + Str("%20");
  EXPECT_EQ(UrlDecode(text), QString(Str("€😀")).repeated(2000) + Str(" "));
}

TEST(WideToolsUrl, BadEscapesRaiseConvertErrors) {
  // %xx needs two digits and %u needs four; escapes cut off by the end of the text raise just like
  // wrong digits.
  for (const char* bad : {"%", "%4", "%4G", "a%u12", "%uZZZZ", "%u"}) EXPECT_THROW(UrlDecode(Str(bad)), EConvertError) << bad;
}

// ---- Command-line parameters ----

class WideToolsParams : public ::testing::Test {
 protected:
  // The argument list would otherwise leak into later tests; the check for a program without
  // arguments relies on starting with none.
  void TearDown() override { SetProgramArguments(QStringList()); }
  // The first entry takes the place of the program path, as in argv, and is not counted as a
  // parameter.
  static void Use(std::initializer_list<const char*> args) {
    QStringList list;
    for (const char* a : args) list += Str(a);
    SetProgramArguments(list);
  }
};

TEST_F(WideToolsParams, ParamStrGivesProgramAndParameters) {
  // Started by a relative name, the program still gives its full path.
  Use({"./OrvaneCorva", "/Synchronize", "a b"});
  EXPECT_EQ(WideParamStr(0), ProgramFileName());
  EXPECT_TRUE(WideParamStr(0).startsWith(Str("/")));
  EXPECT_TRUE(QFileInfo(WideParamStr(0)).isExecutable());
  EXPECT_EQ(WideParamStr(2), Str("a b"));
  // Indexes outside the list, one past the last and one below the program, give empty text instead
  // of raising. The count leaves the program out: three arguments are two parameters.
  EXPECT_EQ(WideParamStr(3), Str(""));
  EXPECT_EQ(WideParamStr(-1), Str(""));
  EXPECT_EQ(WideParamCount(), 2);
}

TEST_F(WideToolsParams, LookupTable) {
  // A value is simply the argument that follows the name, even if that is another switch:
  // /Synchronize gets "/ProjectName". Names are compared without case, so /A and /a are one name.
  Use({"/opt/orvane/OrvaneCorva", "/Synchronize", "/ProjectName", "Проект №1", "/A", "x", "/a", "y", "/Hide"});
  const struct { const char* name; bool exists; const char* valueDef; } cases[] = {
      {"/synchronize", true, "/ProjectName"},
      {"/PROJECTNAME", true, "Проект №1"},  // not squeezed to 8 bits
      {"/a", true, "y"},                    // the last one wins
      {"/hide", true, "<none>"},            // last, no value follows
      {"/Missing", false, "<none>"},
      {"/opt/orvane/OrvaneCorva", false, "<none>"},  // the program path is no parameter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParamExists(Str(c.name)), c.exists) << c.name;
    EXPECT_EQ(ParamValueDef(Str(c.name), Str("<none>")), Str(c.valueDef)) << c.name;
  }
  EXPECT_EQ(ParamValue(Str("/projectname")), Str("Проект №1"));
}

TEST_F(WideToolsParams, ParamValueOfANameWithoutValueRaises) {
  Use({"prog", "/ProgramName"});
  EXPECT_TRUE(ParamExists(Str("/ProgramName")));
  // A name at the very end exists but has no value. ParamValue raises in that case, while
  // ParamValueDef returns its default.
  EXPECT_EQ(RaisedMessage<Exception>([] { ParamValue(Str("/ProgramName")); }),
            Str("Parameter name \"/ProgramName\" not found in application path"));
  EXPECT_EQ(ParamValueDef(Str("/ProgramName"), Str("dflt")), Str("dflt"));
}

TEST_F(WideToolsParams, ArgvIsDecodedAsUtf8) {
  // The bytes are spelled out so that the input is UTF-8 regardless of how the source text is
  // stored.
  const char* argv[] = {"/usr/bin/prog", "/ProjectName", "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB5\xD0\xBA\xD1\x82"};
  SetProgramArguments(3, argv);
  EXPECT_EQ(ParamValue(Str("/ProjectName")), Str("Проект"));
}

TEST_F(WideToolsParams, NoArgumentsMeansNoParameters) {
  EXPECT_EQ(WideParamCount(), 0);
  EXPECT_FALSE(ParamExists(Str("/Hide")));
  EXPECT_EQ(ParamValueDef(Str("/Mode"), Str("RUNTIME")), Str("RUNTIME"));
}

// ---- Stream copy ----

// The test IStream that also records the sizes of the reads asked of it and may report more
// than a read delivered.
class RecordingIStream : public TFaultyIStream {
 public:
  using TFaultyIStream::TFaultyIStream;
  // The request is logged before the read, so calls that fail or find the end count too. The extra
  // is added only to a read that delivered something, which leaves the end of the stream
  // recognisable. pcbRead must point to a count, as it is read back here.
  HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override {
    Requests.push_back(cb);
    const HRESULT hr = TFaultyIStream::Read(pv, cb, pcbRead);
    if (*pcbRead > 0) *pcbRead += ExtraReported;
    return hr;
  }

  uint32_t ExtraReported = 0;
  std::vector<uint32_t> Requests;
};

QByteArray Pattern(int64_t size) {
  QByteArray data(size, Qt::Uninitialized);
  // Seven times the index alone would repeat after 256 bytes, making one 64 KiB block equal to the
  // next. The slowly growing second term shifts the pattern between blocks, so a repeated or
  // swapped chunk shows up in the comparison.
  for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 251);
  return data;
}

std::shared_ptr<RecordingIStream> NewStream(const QByteArray& data = {}) { return std::make_shared<RecordingIStream>(data); }

TEST(CopyStreamData, BufferIs64KiBBelowOneMiBAnd1MiBFromThere) {
  {
    // One byte below 1 MiB is split into 15 reads of 65536 and one of 65535. That no 17th read
    // follows shows that the copy stops at its count without probing for the end.
    auto source = NewStream(Pattern(1048575)), dest = NewStream();
    EXPECT_EQ(CopyStreamData(source, dest, nullptr, 1048575), 1048575);
    ASSERT_EQ(source->Requests.size(), 16u);
    EXPECT_TRUE(std::all_of(source->Requests.begin(), source->Requests.end() - 1, [](uint32_t n) { return n == 65536; }));
    EXPECT_EQ(source->Requests.back(), 65535u);
    EXPECT_EQ(dest->Data(), source->Data());
  }
  {
    // The source is longer than the count, so the single request also shows that nothing is read
    // beyond it.
    auto source = NewStream(Pattern(2 * 1048576 + 10)), dest = NewStream();
    EXPECT_EQ(CopyStreamData(source, dest, nullptr, 1048576), 1048576);
    EXPECT_EQ(source->Requests, std::vector<uint32_t>{1048576});
    EXPECT_EQ(dest->Data(), source->Data().left(1048576));
  }
}

TEST(CopyStreamData, ProgressComesBeforeEachChunkStartingAtZero) {
  auto source = NewStream(Pattern(150000)), dest = NewStream();
  std::vector<int64_t> progress;
  EXPECT_EQ(CopyStreamData(source, dest, [&](int64_t copied) { progress.push_back(copied); }, 150000), 150000);
  // The final total is not reported, as the last chunk of 18928 bytes completes the count; the
  // caller gets it as the return value.
  EXPECT_EQ(progress, (std::vector<int64_t>{0, 65536, 131072}));
}

TEST(CopyStreamData, ShortReadsContinueUntilTheCountIsCopied) {
  auto source = NewStream(Pattern(5000)), dest = NewStream();
  // Limits what one read delivers. A read shorter than requested must not be taken for the end, so
  // the copy goes on in steps of 1000 and ends with 500.
  source->ReadChunk = 1000;
  std::vector<int64_t> progress;
  EXPECT_EQ(CopyStreamData(source, dest, [&](int64_t copied) { progress.push_back(copied); }, 4500), 4500);
  EXPECT_EQ(dest->Data(), source->Data().left(4500));
  EXPECT_EQ(progress, (std::vector<int64_t>{0, 1000, 2000, 3000, 4000}));
}

TEST(CopyStreamData, ASourceThatEndsEarlyGivesItsLength) {
  auto source = NewStream(Pattern(70000)), dest = NewStream();
  // Asking for more than the source holds is no error; the return value tells how much was copied.
  EXPECT_EQ(CopyStreamData(source, dest, nullptr, 1000000), 70000);
  EXPECT_EQ(dest->Data(), source->Data());
  std::vector<int64_t> progress;
  // Even a copy of nothing reports progress once, with 0.
  EXPECT_EQ(CopyStreamData(NewStream(), NewStream(), [&](int64_t copied) { progress.push_back(copied); }, 0), 0);
  EXPECT_EQ(progress, std::vector<int64_t>{0});
}

TEST(CopyStreamData, CountMismatchesRaise) {
  auto source = NewStream(Pattern(100)), shortDest = NewStream();
  // The destination takes 10 of the 100 bytes without reporting an error, so only comparing the
  // two counts can reveal the loss.
  shortDest->WriteLimit = 10;
  EXPECT_EQ(RaisedMessage<EStreamError>([&] { CopyStreamData(source, shortDest, nullptr, 100); }),
            Str("Stream copy error: Has been read 100 bytes, but writen 10 bytes"));

  auto liar = NewStream(Pattern(100));
  // A source that claims more than was asked for would make the copy write bytes the buffer never
  // received, so the count is checked against the request: 11 instead of 10.
  liar->ExtraReported = 1;
  EXPECT_EQ(RaisedMessage<EStreamError>([&] { CopyStreamData(liar, NewStream(), nullptr, 10); }),
            Str("Stream copy error, has been read to much: 11 bytes instead of 10 bytes"));
}

TEST(CopyStreamData, FailedReadsAndWritesAreNoEndOfStream) {
  auto failing = NewStream(Pattern(100000));
  // The first chunk passes and the second read fails. The error has to reach the caller, since
  // returning 65536 would look like a source that ended early.
  failing->ReadStopAt = 65536;
  failing->ReadResult = STG_E_READFAULT;
  try {
    CopyStreamData(failing, NewStream(), nullptr, 100000);
    // Reached only if the copy returns normally; an exception of another type leaves the test and
    // fails it as well.
    ADD_FAILURE() << "no exception";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), STG_E_READFAULT);
  }
  auto failingDest = NewStream();
  failingDest->WriteResult = STG_E_MEDIUMFULL;
  EXPECT_THROW(CopyStreamData(NewStream(Pattern(100)), failingDest, nullptr, 100), EOleSysError);
}

TEST(CopyStreamData, CopiesBetweenClassStreamsFromTheCurrentPosition) {
  TMemoryStream source, dest;
  const QByteArray data = Pattern(200000);
  source.WriteBuffer(data.constData(), data.size());
  // The copy starts where the source stands and does not rewind, so asking for the full size finds
  // three bytes fewer.
  source.SetPosition(3);
  std::vector<int64_t> progress;
  EXPECT_EQ(CopyStreamData(source, dest, [&](int64_t copied) { progress.push_back(copied); }, source.GetSize()),
            200000 - 3);
  EXPECT_EQ(dest.Data(), data.mid(3));
  // The total shows up in the progress here because the count of 200000 is not reached: another
  // round begins, reports 199997 and finds the end.
  EXPECT_EQ(progress, (std::vector<int64_t>{0, 65536, 131072, 196608, 200000 - 3}));
}

}  // namespace
