/*
 * Checks the texts made for code addresses, call stacks and exception reports. The helper routines
 * in debugtoolstest have known names and source positions, and the tests look for these in the
 * output. GetAddressText is tested first and then supplies expected pieces for the stack and
 * report tests. The stack helpers are kept out of line and have a barrier after the call, since an
 * inlined or tail-called routine would leave no frame to find.
 */
#include "tests/support/TestSupport.h"

#include <QRegularExpression>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "common/DebugTools.h"
#include "common/Exceptions.h"
#include "common/Format.h"

// Routines with known names and lines, so that the texts can be checked for them.
namespace debugtoolstest {

// Counts down from this declaration to the StackFromHere call inside StackOneLevelDown, so a line
// added or removed between the two, even a comment, needs the offset changed. UnnamedRoutineLine
// further down depends on its distance in the same way.
constexpr int StackOneLevelDownCallLine = __LINE__ + 11;

int RoutineWithoutLineInfo(int value);

__attribute__((noinline)) QString StackFromHere(int skip, int depth) {
  QString text = GetCurrentCallStackText(skip, depth, QStringLiteral("|"));
  asm volatile("" ::: "memory");  // keeps the call from becoming a jump
  return text;
}

__attribute__((noinline)) QString StackOneLevelDown(int skip, int depth) {
  QString text = StackFromHere(skip, depth);
  asm volatile("" ::: "memory");
  return text;
}

// StackFromHere below `levels` frames of its own.
__attribute__((noinline)) QString DeepStack(int levels, int skip, int depth) {
  // With levels 40 there are 41 frames of DeepStack, for 40 down to 0, besides those of the test
  // and its runner.
  QString text = levels == 0 ? StackFromHere(skip, depth) : DeepStack(levels - 1, skip, depth);
  asm volatile("" ::: "memory");
  return text;
}

__attribute__((noinline)) void ThrowListError() { throw EStringListError(QStringLiteral("list broke")); }

__attribute__((noinline)) void ThrowCheckError() { throw ECheckError(QStringLiteral("boom")); }

}  // namespace debugtoolstest

namespace {

QString Hex(quintptr value) { return Format(QStringLiteral("%p"), {reinterpret_cast<const void*>(value)}); }

// A routine without an exported name.
constexpr int UnnamedRoutineLine = __LINE__ + 1;
void UnnamedRoutine() {}

TEST(GetAddressText, AddressOutsideEveryModuleShowsItselfTwice) {
  // No module is mapped at this low address, so there is no name to show and the address stands in
  // its place.
  const void* address = reinterpret_cast<const void*>(0x1000);
  EXPECT_EQ(GetAddressText(address), QStringLiteral("$0000000000001000:($0000000000001000)"));
  EXPECT_EQ(GetAddressText(nullptr), QStringLiteral("$0000000000000000:($0000000000000000)"));
}

TEST(GetAddressText, LocalRoutinesAreNamedWithSourceAndLine) {
  const auto address = reinterpret_cast<const void*>(&UnnamedRoutine);
  Dl_info info{};
  ASSERT_NE(dladdr(address, &info), 0);
  // Precondition of the test: dladdr finds the module but no symbol, so the expected name cannot
  // have come from the exported ones.
  ASSERT_EQ(info.dli_sname, nullptr);
  EXPECT_EQ(GetAddressText(address), QStringLiteral("$") + Hex(quintptr(address)) + QStringLiteral(":TestDebugTools.cpp(") +
                                         QString::number(UnnamedRoutineLine) +
                                         QStringLiteral(")=>(anonymous namespace)::UnnamedRoutine()"));
}

TEST(GetAddressText, CodeWithoutLineInformationIsNamedWithItsModule) {
  const auto address = reinterpret_cast<const void*>(&debugtoolstest::RoutineWithoutLineInfo);
  // The module name takes the place that source and line have in the test above.
  EXPECT_EQ(GetAddressText(address), QStringLiteral("$") + Hex(quintptr(address)) +
                                         QStringLiteral(":test_common=>debugtoolstest::RoutineWithoutLineInfo(int)"));
}

TEST(GetCallStackText, StopsAtTheFirstEmptySlotAndCountsTheDepthInclusively) {
  const auto a = reinterpret_cast<const void*>(0x1000), b = reinterpret_cast<const void*>(0x2000);
  const QString ta = GetAddressText(a), tb = GetAddressText(b);
  TCallStack stack{};
  stack[0] = a;
  stack[1] = b;
  stack[3] = a;
  // Slot 2 is null, so the entry in slot 3 is not reached even with depth 10. Depth counts the
  // frames after the first: 0 gives one line, 1 gives two.
  EXPECT_EQ(GetCallStackText(stack, 10, QStringLiteral("\r\n")), ta + "\r\n" + tb + "\r\n");
  EXPECT_EQ(GetCallStackText(stack, 0, QStringLiteral(";")), ta + ";");
  EXPECT_EQ(GetCallStackText(stack, 1, QStringLiteral(";")), ta + ";" + tb + ";");
}

TEST(GetCallStackText, DepthAboveTwentySixCountsAsTwentySix) {
  TCallStack stack;
  stack.fill(reinterpret_cast<const void*>(0x1000));
  const QString line = GetAddressText(stack[0]) + "|";
  // Depth 26 plus the first entry makes 27 lines; 100 is cut to the same.
  EXPECT_EQ(GetCallStackText(stack, 100, QStringLiteral("|")), line.repeated(27));
  EXPECT_EQ(GetCallStackText(stack, 26, QStringLiteral("|")), line.repeated(27));
}

TEST(GetCurrentCallStackText, StartsAtTheCallerAndSkipsFrames) {
  const QStringList own = debugtoolstest::StackOneLevelDown(0, 3).split(QLatin1Char('|'), Qt::SkipEmptyParts);
  // Depth 3 gives four frames: StackFromHere, StackOneLevelDown, this test and the routine that
  // runs it.
  ASSERT_EQ(own.size(), 4);
  EXPECT_TRUE(own[0].endsWith(QStringLiteral("=>debugtoolstest::StackFromHere(int, int)"))) << own[0].toStdString();
  // The frame of the caller names the line of the call.
  EXPECT_TRUE(own[1].endsWith(QStringLiteral(":TestDebugTools.cpp(%1)=>debugtoolstest::StackOneLevelDown(int, int)")
                                  .arg(debugtoolstest::StackOneLevelDownCallLine)))
      << own[1].toStdString();
  // Every frame down to main names its routine.
  for (const QString& frame : own) EXPECT_TRUE(frame.contains(QStringLiteral("=>"))) << frame.toStdString();

  const QStringList skipped = debugtoolstest::StackOneLevelDown(1, 2).split(QLatin1Char('|'), Qt::SkipEmptyParts);
  ASSERT_EQ(skipped.size(), 3);
  EXPECT_TRUE(skipped[0].endsWith(QStringLiteral("=>debugtoolstest::StackOneLevelDown(int, int)")));
}

TEST(GetCurrentCallStackText, SkipPlusDepthOfTwentySixOrMoreGivesDepthTwentySix) {
  // Skip plus depth is 25, 26, 26 and 25 here. Below 26 the depth is kept and gives depth + 1
  // lines, so 26 and 6. From 26 on the depth becomes 26 and gives 27 lines, even where 6 was asked
  // for.
  EXPECT_EQ(debugtoolstest::DeepStack(40, 0, 25).count(QLatin1Char('|')), 26);
  EXPECT_EQ(debugtoolstest::DeepStack(40, 1, 25).count(QLatin1Char('|')), 27);
  EXPECT_EQ(debugtoolstest::DeepStack(40, 20, 6).count(QLatin1Char('|')), 27);
  EXPECT_EQ(debugtoolstest::DeepStack(40, 20, 5).count(QLatin1Char('|')), 6);
}

TEST(GetExceptionReportText, ExceptionShowsMessageAndRaisingRoutine) {
  try {
    debugtoolstest::ThrowCheckError();
  } catch (const ECheckError& e) {
    const QString at = GetAddressText(ExceptionRaiseAddress(e));
    EXPECT_TRUE(at.endsWith(QStringLiteral("=>debugtoolstest::ThrowCheckError()"))) << at.toStdString();
    const QString expected = QStringLiteral("Exception: boom At: ") + at + QStringLiteral("\r\nCallstack:\r\n");
    // No frames follow the heading when the report is taken from the exception being handled,
    // unlike the report of the kept ECheckError below.
    EXPECT_EQ(GetExceptionReportText(QString()), expected);
    EXPECT_EQ(GetExceptionReportText(QStringLiteral("Apply")), QStringLiteral("Apply => ") + expected);
  }
}

TEST(GetExceptionReportText, RaisingAddressLiesOutsideTheConstructorsOfTheClassChain) {
  try {
    debugtoolstest::ThrowListError();
  } catch (const Exception& e) {
    // The address must lie in the throwing routine, past the constructor frames of
    // EStringListError and its bases.
    EXPECT_TRUE(GetAddressText(ExceptionRaiseAddress(e)).endsWith(QStringLiteral("=>debugtoolstest::ThrowListError()")));
  }
  try {
    ORV_ASSERT(false);
  } catch (const EAssertionFailed& e) {
    // The macro throws through RaiseAssertion, so that routine is named and not the test.
    EXPECT_TRUE(GetAddressText(ExceptionRaiseAddress(e)).contains(QStringLiteral("=>RaiseAssertion(")));
  }
}

TEST(GetExceptionReportText, OtherThrownValues) {
  try {
    throw std::runtime_error("plain");
  } catch (...) {
    // A std::exception has a message but no recorded address, so a null address is formatted,
    // which shows twice. The int below has neither, and its zero address appears once.
    EXPECT_EQ(GetExceptionReportText(QString()),
              QStringLiteral("Exception: plain At: $0000000000000000:($0000000000000000)\r\nCallstack:\r\n"));
    EXPECT_EQ(CurrentExceptionInfo().ClassName, QStringLiteral("std::runtime_error"));
  }
  try {
    throw 42;
  } catch (...) {
    EXPECT_EQ(GetExceptionReportText(QString()), QStringLiteral("Exception: unknown At: $0000000000000000\r\nCallstack:\r\n"));
    EXPECT_EQ(CurrentExceptionInfo().ClassName, QStringLiteral("int"));
  }
}

TEST(GetExceptionReportText, OfAKeptExceptionListsTheFramesFromWhereItWasRaised) {
  std::optional<ECheckError> kept;
  try {
    debugtoolstest::ThrowCheckError();
  } catch (const ECheckError& e) {
    // The copy has to carry the address and frames with it, since the thrown object ends with this
    // handler.
    kept = e;
  }
  ASSERT_TRUE(kept);
  const QString text = GetExceptionReportText(*kept, QStringLiteral("Report"));
  const QString head = QStringLiteral("Report => Exception: boom At: ") + GetAddressText(ExceptionRaiseAddress(*kept)) +
                       QStringLiteral("\r\nCallstack:\r\n");
  ASSERT_TRUE(text.startsWith(head)) << text.toStdString();
  const QStringList frames = text.mid(head.size()).split(QStringLiteral("\r\n"));
  // The raising routine first, then the test that called it; the list ends with a line break.
  ASSERT_GE(frames.size(), 3);
  EXPECT_TRUE(frames[0].endsWith(QStringLiteral("=>debugtoolstest::ThrowCheckError()"))) << frames[0].toStdString();
  EXPECT_TRUE(frames[1].contains(QStringLiteral("OfAKeptExceptionListsTheFramesFromWhereItWasRaised"))) << frames[1].toStdString();
  EXPECT_TRUE(frames.last().isEmpty());

  const std::runtime_error plain("plain");
  EXPECT_EQ(GetExceptionReportText(plain, QString()),
            QStringLiteral("Exception: plain At: $0000000000000000:($0000000000000000)\r\nCallstack:\r\n"));
}

}  // namespace
