/*
 * Checks the texts Format makes from Delphi-style specifiers, the EConvertError it raises for a
 * bad specifier or missing argument, and the texts and class names of assertions and other
 * exceptions. The two table tests feed rows of FormatCase through FormatWith and compare whole
 * strings. The remaining tests call Format, the assertion macros or the exception classes
 * directly.
 */
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

#include "common/Exceptions.h"
#include "common/Format.h"

namespace {

struct FormatCase {
  const char* format;
  std::vector<FormatArg> args;
  const char* expected;
};

// Format is called with a braced argument list, which cannot be built from a vector of run-time
// length, so each count has its own call. More than three arguments would lose the rest, and no
// row has more.
QString FormatWith(const QString& format, const std::vector<FormatArg>& args) {
  switch (args.size()) {
    case 0: return Format(format, {});
    case 1: return Format(format, {args[0]});
    case 2: return Format(format, {args[0], args[1]});
    default: return Format(format, {args[0], args[1], args[2]});
  }
}

// Precision depends on the specifier: it pads integers with zeros, cuts strings, counts decimals
// for %f and %n, but counts all digits for %e. So %.3e turns 0.000123 into 1.23E-004, with two
// decimals.
TEST(Format, FormatsEachSpecifierAsDelphiDoes) {
  const QString name = QStringLiteral("name");
  const std::vector<FormatCase> cases = {
      {"plain", {}, "plain"},
      {"100%%", {}, "100%"},
      {"%d", {42}, "42"},
      {"%d", {-42}, "-42"},
      {"%5d|%-5d|", {7, 7}, "    7|7    |"},
      {"%.4d", {-7}, "-0007"},
      {"%d", {9223372036854775807LL}, "9223372036854775807"},
      {"%u", {-1}, "4294967295"},
      {"%x", {255}, "FF"},
      {"%.4x", {255}, "00FF"},
      {"%s and %s", {"a", name}, "a and name"},
      {"%.2s", {"abc"}, "ab"},
      {"%8s|", {"ab"}, "      ab|"},
      {"%f", {3.14159}, "3.14"},
      {"%.3f", {-2.0}, "-2.000"},
      {"%e", {1234.5}, "1.23450000000000E+003"},
      {"%.3e", {0.000123}, "1.23E-004"},
      {"%g", {1234.5}, "1234.5"},
      {"%g", {0.1}, "0.1"},
      {"%g", {1e20}, "1E+20"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%.0n", {-1000.0}, "-1,000"},
      {"%1:s %0:s", {"a", "b"}, "b a"},
      {"%*d", {4, 5}, "   5"},
      {"%s (%s, line %d)", {"Assertion failure", "common/X.cpp", 12}, "Assertion failure (common/X.cpp, line 12)"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatWith(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.expected)) << c.format;
  }
}

TEST(Format, RejectsSpecifiersThatDoNotFitTheArgument) {
  // Integers and floating-point values are not converted into each other: 12 fails for %f and 1.5
  // fails for %x. The expected field stays null because the message is built from the format.
  const std::vector<FormatCase> cases = {
      {"%d", {"text"}, nullptr},  {"%s", {12}, nullptr},     {"%f", {12}, nullptr},
      {"%x", {1.5}, nullptr},     {"%q", {1}, nullptr},      {"%", {}, nullptr},
      {"%p", {1}, nullptr},       {"%5", {1}, nullptr},
  };
  for (const FormatCase& c : cases) {
    try {
      FormatWith(QString::fromUtf8(c.format), c.args);
      ADD_FAILURE() << "no error for " << c.format;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("Format '%1' invalid or incompatible with argument").arg(c.format));
    }
  }
}

TEST(Format, MissingArgumentIsAnError) {
  try {
    Format(QStringLiteral("%s %s"), {"one"});
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("No argument for format '%s %s'"));
  }
}

TEST(Format, FormatsPointersAsFixedWidthHex) {
  // The width is 16 digits, so the three digits of ABC get 13 leading zeros.
  const void* p = reinterpret_cast<const void*>(quintptr(0xABC));
  EXPECT_EQ(Format(QStringLiteral("%p"), {p}), QStringLiteral("0000000000000ABC"));
}

TEST(Assertion, CarriesMessageSourceAndLine) {
  // The assertion must stay exactly two lines below this one, as its message holds its own line
  // number.
  const int line = __LINE__ + 2;
  try {
    ORV_ASSERT_MSG(false, QStringLiteral("broken"));
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.ClassName(), QStringLiteral("EAssertionFailed"));
    EXPECT_EQ(e.Message(), QStringLiteral("broken (tests/common/TestFormat.cpp, line %1)").arg(line));
  }
  try {
    ORV_ASSERT(1 + 1 == 3);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Assertion failure (tests/common/TestFormat.cpp, line ")));
  }
}

TEST(Exceptions, KeepClassNamesAndAbortIsBreak) {
  EXPECT_EQ(EAbort().Message(), QStringLiteral("Break"));
  EXPECT_EQ(EAbort().ClassName(), QStringLiteral("EAbort"));
  const EStringListError listError(QStringLiteral("x"));
  // Seen through the base reference, ClassName() must still give the name of the derived class.
  const EListError& asBase = listError;
  EXPECT_EQ(asBase.ClassName(), QStringLiteral("EStringListError"));
  EXPECT_STREQ(EOSError(QStringLiteral("äh"), 2).what(), "äh");
}

}  // namespace
