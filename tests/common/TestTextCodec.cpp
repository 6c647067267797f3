/*
 * Checks text decoding and encoding, ordinal and locale comparison of strings, and the last error
 * code with its message, each by calling free functions on small literals.
 */
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

#include "common/LastError.h"
#include "common/TextCodec.h"
#include "common/TextCompare.h"

namespace {

TEST(TextCodec, ReadsUtf8AndFallsBackToWindows1252) {
  EXPECT_EQ(DecodeAnsiText(QByteArray("caf\xC3\xA9")), QStringLiteral("café"));
  // \xE9 followed by a space is not valid UTF-8, so the whole text is read as Windows-1252, where
  // \x80 is the euro sign.
  EXPECT_EQ(DecodeAnsiText(QByteArray("caf\xE9 \x80")), QStringLiteral("café €"));
  EXPECT_EQ(DecodeAnsiText(QByteArray("\xEF\xBB\xBFok")), QStringLiteral("ok"));
  EXPECT_EQ(DecodeAnsiText(QByteArray("\xEF\xBB\xBF[S]caf\xE9")), QStringLiteral("[S]café"));
  EXPECT_EQ(DecodeAnsiText(QByteArray()), QString());
  EXPECT_EQ(EncodeAnsiText(QStringLiteral("é")), QByteArray("\xC3\xA9"));
  EXPECT_TRUE(IsValidUtf8(QByteArray("plain")));
  EXPECT_FALSE(IsValidUtf8(QByteArray("\xFF")));
}

TEST(TextCompare, OrdinalIgnoresCaseCodeUnitByCodeUnit) {
  EXPECT_TRUE(SameTextOrdinal(QStringLiteral("ÄbC"), QStringLiteral("äBc")));
  EXPECT_FALSE(SameTextOrdinal(QStringLiteral("ab"), QStringLiteral("abc")));
  // Folding case makes this b against c; raw code units would put a (97) after A (65).
  EXPECT_LT(CompareTextOrdinal(QStringLiteral("ab"), QStringLiteral("AC")), 0);
  const QString dotted(QChar(0x130));  // capital I with dot keeps its length
  EXPECT_EQ(LowerOrdinal(dotted).size(), 1);
}

TEST(TextCompare, LocaleCollationSortsNaturally) {
  EXPECT_EQ(CompareTextLocale(QStringLiteral("apple"), QStringLiteral("APPLE"), false), 0);
  EXPECT_NE(CompareTextLocale(QStringLiteral("apple"), QStringLiteral("APPLE"), true), 0);
  EXPECT_LT(CompareTextLocale(QStringLiteral("a"), QStringLiteral("B"), false), 0);
  EXPECT_LT(CompareTextLocale(QStringLiteral("é"), QStringLiteral("f"), false), 0);
}

TEST(LastError, IsKeptPerThreadWithItsText) {
  SetLastError(2);
  EXPECT_EQ(GetLastError(), 2);
  EXPECT_FALSE(SysErrorMessage(2).isEmpty());
  // Starts at -1 so that the 0 must come from the new thread, which does not see the 2 set here.
  int other = -1;
  std::thread([&] { other = GetLastError(); }).join();
  EXPECT_EQ(other, 0);
}

}  // namespace
