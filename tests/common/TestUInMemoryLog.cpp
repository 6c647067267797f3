/*
 * Writes lines into in-memory logs and reads them back as copies, checking the time stamp, the
 * trimming of old lines and the behaviour under parallel writers. Apart from the last test, which
 * uses the log shared by the process, each test makes its own log, so counts start from zero.
 * Trimming depends on two settings, a maximum and a delete count, and happens on writes as well as
 * on changes of the settings.
 */
#include "tests/support/TestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/UInMemoryLog.h"

namespace {

QStringList Lines(const TInMemoryLog& log) {
  QStringList lines;
  log.CopyTo(lines);
  return lines;
}

TEST(InMemoryLog, StampsEachLineWithTheLocalTimeOfDay) {
  TInMemoryLog log;
  // A fixed clock makes the stamp predictable, and its small parts show the zero padding.
  log.SetClock([] { return EncodeDateTime(2024, 3, 5, 7, 8, 9, 45); });
  log.Write(QStringLiteral("Scan started"));
  log.Write(QStringLiteral("%s of %d"), {QStringLiteral("Item"), 3});
  EXPECT_EQ(Lines(log), (QStringList{QStringLiteral("07:08:09.045: Scan started"), QStringLiteral("07:08:09.045: Item of 3")}));
}

TEST(InMemoryLog, DropsTheOldestLinesWhenFull) {
  TInMemoryLog log;
  for (int i = 1; i <= 19999; ++i) log.Write(QString::number(i));
  EXPECT_EQ(log.Count(), 19999);
  log.Write(QStringLiteral("20000"));
  // The 20000th line trims back below MaxLineCount - DeleteLineCount.
  const QStringList lines = Lines(log);
  // The write that reaches 20000 removes 101 lines, numbers 1 to 101, and leaves 102 to 20000,
  // which are 19899.
  ASSERT_EQ(lines.size(), 19899);
  EXPECT_TRUE(lines.first().endsWith(QStringLiteral(": 102")));
  EXPECT_TRUE(lines.last().endsWith(QStringLiteral(": 20000")));
}

TEST(InMemoryLog, ChangingTheBoundsTrimsAtOnce) {
  TInMemoryLog log;
  for (int i = 1; i <= 50; ++i) log.Write(QString::number(i));
  log.SetDeleteLineCount(5);
  // Nothing goes yet, as 50 lines are far below the default maximum less 5.
  EXPECT_EQ(log.Count(), 50);
  log.SetMaxLineCount(20);
  // While at least 20 - 5 lines are left, the oldest goes.
  EXPECT_EQ(log.Count(), 14);
  // Of 50 lines the first 36 were dropped to leave 14, so number 37 is now the oldest.
  EXPECT_TRUE(Lines(log).first().endsWith(QStringLiteral(": 37")));
  // A delete count as large as the bound empties the log whenever it fills, and it keeps working.
  log.SetDeleteLineCount(20);
  // The setter does not wait for a full log: 14 lines are under the maximum of 20 but not under 20
  // - 20 = 0.
  EXPECT_EQ(log.Count(), 0);
  for (int i = 1; i <= 19; ++i) log.Write(QString::number(i));
  // A write, in contrast, trims only on reaching the maximum, so 19 lines stay and the 20th clears
  // them all.
  EXPECT_EQ(log.Count(), 19);
  log.Write(QStringLiteral("20"));
  EXPECT_EQ(log.Count(), 0);
}

TEST(InMemoryLog, WritersOnSeveralThreadsLoseNoLineAndCopiesSeeWholeLines) {
  TInMemoryLog log;
  // With room for far more than 8000 lines nothing is trimmed, so a lower count at the end means a
  // lost line.
  log.SetMaxLineCount(100000);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&log, t] {
      for (int i = 0; i < 2000; ++i) log.Write(QStringLiteral("thread %d line %d"), {t, i});
    });
  const QRegularExpression line(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: thread \\d line \\d+$"));
  // The copies are taken while the writers may still be running, which is when a half-written line
  // could show up.
  for (int copies = 0; copies < 20; ++copies) {
    QStringList lines;
    log.CopyTo(lines);
    for (const QString& text : lines) ASSERT_TRUE(line.match(text).hasMatch()) << text.toStdString();
  }
  // The writers hold the log by reference, so they must end before it is counted and destroyed.
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(log.Count(), 8000);
}

TEST(InMemoryLog, TheProcessLogStartsWithItsStartLineAndKeepsAppending) {
  GetInMemoryLog()->Write(QStringLiteral("first test line"));
  QStringList lines{QStringLiteral("kept")};
  CopyInMemoryLog(lines);
  // Other tests in the same process may have written to the shared log, so only a minimum is
  // known: the line kept, the start line and the one just written. The first entry proves that
  // copying appends.
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines[0], QStringLiteral("kept"));
  EXPECT_TRUE(lines[1].contains(QStringLiteral(": Log started at "))) << lines[1].toStdString();
  EXPECT_TRUE(lines.last().endsWith(QStringLiteral(": first test line")));
}

}  // namespace
