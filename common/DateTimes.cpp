/*
 * Converts between DateTime, FileTime, Unix milliseconds, timespec, QDateTime and calendar parts.
 * Calendar work goes through a day count from 1970-01-01, shifted by kUnixEpochDateTime to the
 * DateTime zero. Conversions out of a DateTime first round to whole milliseconds, which absorbs
 * the binary error of its fraction, and split into days and time afterwards. The functions keep no
 * shared state, so they can be called in any order.
 */
#include "common/DateTimes.h"

#include <cmath>

#include "common/Exceptions.h"
#include "common/Format.h"

namespace {

// Days since 1970-01-01 of a Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day is the last day of its year: January and February
  // belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of DaysFromCivil.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = unsigned(z - era * 146097);
  // The corrections keep a leap day in its own year: doe 1460 gives 1459 / 365 = 3, where plain
  // division would give 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = int(doy - (153 * mp + 2) / 5 + 1);
  month = int(mp < 10 ? mp + 3 : mp - 9);
  year = int(int64_t(yoe) + era * 400 + (month <= 2));
}

// Whole days plus the fraction of the day: one spelling of every instant, so that a time reaches
// the same DateTime whichever way it was made (encoded, read from a file, from a clock).
DateTime DaysAndFraction(int64_t days, double msOfDay) { return double(days) + msOfDay / kMsPerDay; }

// ms since 1899-12-30 00:00.
DateTime MsToDateTime(int64_t ms) {
  const int64_t msPerDay = int64_t(kMsPerDay);
  // Floored, so the time of day is never negative: -1 ms is day -1 plus 86399999 ms.
  const int64_t days = FloorDiv(ms, msPerDay);
  return DaysAndFraction(days, double(ms - days * msPerDay));
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  // m must be 1..12, as it indexes the table.
  static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

}  // namespace

int64_t DateTimeToUnixMs(DateTime value) {
  return std::llround((value - double(kUnixEpochDateTime)) * kMsPerDay);
}

DateTime UnixMsToDateTime(int64_t ms) { return MsToDateTime(ms + kUnixEpochDateTime * int64_t(kMsPerDay)); }

DateTime ToDateTime(FileTime value) {
  const int64_t days = FloorDiv(value, kFileTimeTicksPerDay);
  const int64_t ticksOfDay = value - days * kFileTimeTicksPerDay;
  // Whole milliseconds first, so that a time cut to milliseconds is spelled as MsToDateTime does.
  const double msOfDay = double(ticksOfDay / kFileTimeTicksPerMs) + double(ticksOfDay % kFileTimeTicksPerMs) / kFileTimeTicksPerMs;
  return DaysAndFraction(days - kFileTimeDaysToDateTimeZero, msOfDay);
}

FileTime ToFileTime(DateTime value) {
  const int64_t ms = std::llround((value + double(kFileTimeDaysToDateTimeZero)) * kMsPerDay);
  return ms * kFileTimeTicksPerMs;
}

FileTime TimespecToFileTime(const timespec& value) {
  const int64_t unixDaysInTicks = (kFileTimeDaysToDateTimeZero + kUnixEpochDateTime) * kFileTimeTicksPerDay;
  // Keeps 100 ns ticks, finer than the way back in FileTimeToTimespec.
  return unixDaysInTicks + int64_t(value.tv_sec) * kFileTimeTicksPerSecond + value.tv_nsec / 100;
}

timespec FileTimeToTimespec(FileTime value) {
  const int64_t unixDaysInTicks = (kFileTimeDaysToDateTimeZero + kUnixEpochDateTime) * kFileTimeTicksPerDay;
  // Still in ticks here; the next line makes it milliseconds.
  int64_t ms = value - unixDaysInTicks;
  ms = (ms >= 0 ? ms : ms - (kFileTimeTicksPerMs - 1)) / kFileTimeTicksPerMs;  // floor
  timespec result{};
  // Floored again, to keep tv_nsec non-negative before 1970: one tick before the epoch gives -1
  // ms, then tv_sec -1 and tv_nsec 999000000.
  result.tv_sec = time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  result.tv_nsec = long((ms - int64_t(result.tv_sec) * 1000) * 1'000'000);
  return result;
}

DateTime QDateTimeToDateTime(const QDateTime& value) { return UnixMsToDateTime(value.toMSecsSinceEpoch()); }

QDateTime DateTimeToQDateTimeUTC(DateTime value) {
  return QDateTime::fromMSecsSinceEpoch(DateTimeToUnixMs(value), Qt::UTC);
}

DateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  // The month is tested before DaysInMonth is called, which relies on it.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0 || ms > 999) {
    throw EConvertError(Format(QStringLiteral("Invalid argument to date encode: %d-%d-%d %d:%d:%d.%d"),
                               {year, month, day, hour, minute, second, ms}));
  }
  const int64_t days = DaysFromCivil(year, unsigned(month), unsigned(day)) + kUnixEpochDateTime;
  const int64_t msOfDay = ((int64_t(hour) * 60 + minute) * 60 + second) * 1000 + ms;
  return DaysAndFraction(days, double(msOfDay));
}

void DecodeDateTime(DateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second, int& ms) {
  // Rounding comes before the split, so 23:59:59.9996 carries into the next day instead of giving
  // a second 60.
  const int64_t total = std::llround(value * kMsPerDay);  // ms since 1899-12-30
  const int64_t msPerDay = int64_t(kMsPerDay);
  int64_t days = total / msPerDay;
  int64_t msOfDay = total % msPerDay;
  // Division truncates towards zero, so times before 1899-12-30 borrow a day: -0.25 becomes day -1
  // at 18:00, which is 1899-12-29.
  if (msOfDay < 0) {
    msOfDay += msPerDay;
    --days;
  }
  CivilFromDays(days - kUnixEpochDateTime, year, month, day);
  hour = int(msOfDay / 3'600'000);
  minute = int(msOfDay / 60'000 % 60);
  second = int(msOfDay / 1000 % 60);
  ms = int(msOfDay % 1000);
}
