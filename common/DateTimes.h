#pragma once
// The two time values of the system:
// - DateTime: days since 1899-12-30 with the time of day as fraction (a double);
// - FileTime: 100 ns ticks since 1601-01-01 UTC (a 64-bit integer).
// Conversions are exact to the millisecond: file times are cut to milliseconds, so a time that was
// set reads back equal.

#include <QDateTime>
#include <QTimeZone>
#include <cstdint>
#include <ctime>

using DateTime = double;
using FileTime = int64_t;

constexpr int64_t kFileTimeTicksPerMs = 10'000;
constexpr int64_t kFileTimeTicksPerSecond = 10'000'000;
constexpr int64_t kFileTimeTicksPerDay = 864'000'000'000;
constexpr double kMsPerDay = 86'400'000.0;
// Days from 1601-01-01 (FileTime zero) to 1899-12-30 (DateTime zero).
constexpr int64_t kFileTimeDaysToDateTimeZero = 109'205;
// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kUnixEpochDateTime = 25'569;

// a / b rounded towards minus infinity.
constexpr int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Whether value lies in the years 1601..9999, the range the system's time conversions accept.
constexpr bool InSystemTimeRange(DateTime value) {
  return value >= -double(kFileTimeDaysToDateTimeZero) && value < 2'958'466.0;
}

// A file time cut to milliseconds reads as the same DateTime as EncodeDateTime and
// UnixMsToDateTime give for that millisecond.
DateTime ToDateTime(FileTime value);
// Rounds to the nearest millisecond.
FileTime ToFileTime(DateTime value);
// Whole milliseconds since 1970-01-01 UTC, rounded to the nearest millisecond.
int64_t DateTimeToUnixMs(DateTime value);
DateTime UnixMsToDateTime(int64_t ms);

FileTime TimespecToFileTime(const timespec& value);
// Cut to whole milliseconds.
timespec FileTimeToTimespec(FileTime value);

// Both read and give the value as UTC.
DateTime QDateTimeToDateTime(const QDateTime& value);
QDateTime DateTimeToQDateTimeUTC(DateTime value);

// Gregorian calendar; month 1..12, day 1..31. Invalid parts raise EConvertError.
DateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0);
void DecodeDateTime(DateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second, int& ms);
