/*
 * Pins the conversions among DateTime day serials, FileTime ticks of 100 ns counted from 1601,
 * timespec, Unix milliseconds and QDateTime. Fixed dates anchor the scales to each other, and
 * other tests carry a value out through one form and back through another. The comparisons are
 * exact, without tolerance, so different routes to the same millisecond have to agree in the last
 * bit of the double.
 */
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

#include "common/DateTimes.h"
#include "common/Exceptions.h"

namespace {

TEST(DateTimes, KnownDatesHaveTheirDaySerials) {
  struct Case { int y, m, d; double serial; };
  const Case cases[] = {{1899, 12, 30, 0}, {1900, 1, 1, 2}, {1970, 1, 1, 25569}, {2000, 2, 29, 36585},
                        {1601, 1, 1, -109205}, {9999, 12, 31, 2958465}};
  for (const Case& c : cases) EXPECT_EQ(EncodeDateTime(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m;
}

TEST(DateTimes, FileTimeZeroIs1601AndUnixEpochMatches) {
  EXPECT_EQ(ToDateTime(FileTime(0)), EncodeDateTime(1601, 1, 1));
  const timespec epoch{0, 0};
  EXPECT_EQ(ToDateTime(TimespecToFileTime(epoch)), EncodeDateTime(1970, 1, 1));
  // By the serials above, 1601 is day -109205 and 1970 is day 25569: 134774 days of 864000000000
  // ticks give this number.
  EXPECT_EQ(TimespecToFileTime(epoch), 116444736000000000LL);
}

TEST(DateTimes, MillisecondTimesRoundTripExactly) {
  for (const DateTime value : {EncodeDateTime(2026, 12, 17, 4, 5, 6, 789), EncodeDateTime(1999, 1, 1, 23, 59, 59, 999),
                               EncodeDateTime(1601, 1, 1, 0, 0, 0, 1), EncodeDateTime(2100, 6, 30, 12)}) {
    const FileTime ft = ToFileTime(value);
    // A millisecond is seldom an exact binary fraction of a day, so ToFileTime has to land on a
    // whole millisecond for this remainder to be 0.
    EXPECT_EQ(ft % kFileTimeTicksPerMs, 0);
    EXPECT_EQ(ToFileTime(ToDateTime(ft)), ft);
    const timespec ts = FileTimeToTimespec(ft);
    EXPECT_EQ(TimespecToFileTime(ts), ft);
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    EXPECT_EQ(EncodeDateTime(y, mo, d, h, mi, s, ms), value);
  }
}

TEST(DateTimes, AMillisecondHasOneDateTimeWhicheverWayItIsMade) {
  // Sweeps many fractions of the day, where differently rounded sums would part in the last bit.
  for (int64_t ms = -3 * 86'400'000LL - 1; ms < 30LL * 365 * 86'400'000LL; ms += 86'400'000LL / 7 + 12'345) {
    // The sweep starts three days and 1 ms before 1970, so negative counts are covered too.
    const DateTime fromUnix = UnixMsToDateTime(ms);
    const FileTime ft = (kFileTimeDaysToDateTimeZero + kUnixEpochDateTime) * kFileTimeTicksPerDay + ms * kFileTimeTicksPerMs;
    EXPECT_EQ(ToDateTime(ft), fromUnix) << ms;
    int y, mo, d, h, mi, s, msPart;
    DecodeDateTime(fromUnix, y, mo, d, h, mi, s, msPart);
    EXPECT_EQ(EncodeDateTime(y, mo, d, h, mi, s, msPart), fromUnix) << ms;
    EXPECT_EQ(DateTimeToUnixMs(fromUnix), ms);
  }
}

TEST(DateTimes, TimespecIsCutToMilliseconds) {
  const timespec t{1'700'000'000, 123'456'789};
  const FileTime ft = TimespecToFileTime(t);
  // The 456789 ns below the millisecond are gone after the round trip.
  EXPECT_EQ(FileTimeToTimespec(ft).tv_nsec, 123'000'000);
  EXPECT_EQ(FileTimeToTimespec(ft).tv_sec, 1'700'000'000);
  const timespec before{-1, 500'000'000};  // 1969-12-31 23:59:59.5
  EXPECT_EQ(TimespecToFileTime(FileTimeToTimespec(TimespecToFileTime(before))), TimespecToFileTime(before));
}

TEST(DateTimes, QDateTimeConversionIsUtc) {
  const QDateTime utc(QDate(2020, 3, 4), QTime(5, 6, 7, 8), Qt::UTC);
  EXPECT_EQ(QDateTimeToDateTime(utc), EncodeDateTime(2020, 3, 4, 5, 6, 7, 8));
  EXPECT_EQ(DateTimeToQDateTimeUTC(EncodeDateTime(2020, 3, 4, 5, 6, 7, 8)), utc);
}

TEST(DateTimes, InvalidPartsRaise) {
  EXPECT_THROW(EncodeDateTime(2001, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDateTime(2001, 13, 1), EConvertError);
  // Hour 24 is refused instead of rolling over to the next day.
  EXPECT_THROW(EncodeDateTime(2001, 1, 1, 24), EConvertError);
}

}  // namespace
