/*
 * Takes calendar moments through formatting, zone conversion, parsing, rounding and file-time
 * conversion, and compares the results with literal texts, whole milliseconds or Qt's own zone
 * data. The conversions between local time and GMT receive no zone argument, so a test that
 * depends on the zone creates a ScopedTimeZone first and keeps it alive while it converts. Most
 * cases sit in tables that one loop runs through, with the input streamed into the failure message
 * to show which row broke. Refused input is checked by exception type and, where callers can see
 * it, by message text.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "common/Exceptions.h"
#include "common/TimeTools.h"

namespace {

QString Str(const char* utf8) { return QString::fromUtf8(utf8); }

// Times compare as whole milliseconds: that is the system's precision.
int64_t Ms(DateTime value) { return DateTimeToUnixMs(value); }

// Parts left out count as zero, so At(2021, 1, 1) is midnight at the start of that day.
DateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDateTime(y, mo, d, h, mi, s, ms);
}

// ---- Delphi patterns ----

TEST(FormatDateTime, PersistedAndSentPatterns) {
  // Most parts have a single digit, so lost zero padding shows at once: month 3 must give "03" and
  // 45 milliseconds "045".
  const DateTime value = At(2009, 3, 7, 14, 5, 9, 45);
  const struct { const char* pattern; const char* text; } cases[] = {
      {"yymmddhhnnss", "090307140509"},
      {"yyyy.mm.dd hh:nn:ss.zzz", "2009.03.07 14:05:09.045"},
      {"yyyy.mm.dd HH:nn:ss", "2009.03.07 14:05:09"},
      {"hh:nn:ss.zzz ", "14:05:09.045 "},
      {"yymmdd", "090307"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(Str(c.pattern), value), Str(c.text)) << c.pattern;
}

TEST(FormatDateTime, DelphiTokenRules) {
  // The two moments cover both ends of the 12-hour clock: hour 14 becomes 2 pm, while hour 0 must
  // be written as 12 AM and not as 0.
  const DateTime afternoon = At(2009, 3, 7, 14, 5, 9, 45);
  const DateTime midnight = At(2010, 11, 28, 0, 0, 0, 0);
  const struct { const char* pattern; DateTime value; const char* text; } cases[] = {
      {"hh:mm", afternoon, "14:05"},            // m right after an hour token is minutes
      {"hh nn mm", afternoon, "14 05 03"},      // ... but not after another token
      {"mm/dd/yyyy", afternoon, "03/07/2009"},  // invariant date separator
      {"d.m.yy y", afternoon, "7.3.09 09"},
      {"'at' hh \"mm\"", afternoon, "at 14 mm"},
      {"h:nn am/pm", afternoon, "2:05 pm"},
      {"h:nn AM/PM", midnight, "12:00 AM"},
      {"h a/p", afternoon, "2 p"},
      {"hh ampm", afternoon, "02 PM"},
      {"hh 'am/pm'", afternoon, "14 am/pm"},  // a quoted marker is no marker
      {"ddd dddd mmm mmmm", afternoon, "Sat Saturday Mar March"},
      {"z zzz", afternoon, "45 045"},
      {"hh:nn:ss.zzz", midnight, "00:00:00.000"},
      {"Xx-#", afternoon, "Xx-#"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(Str(c.pattern), c.value), Str(c.text)) << c.pattern;
}

TEST(FormatDateTime, RoundsToTheNearestMillisecond) {
  // The addition is 0.4 milliseconds expressed as a fraction of a day. It is under half a
  // millisecond, so the text must stay at .999; rounding up would carry through every field into
  // 2010.01.01 00:00:00.000.
  const DateTime almost = At(2009, 12, 31, 23, 59, 59, 999) + 0.0004 / 86400.0;
  EXPECT_EQ(FormatDateTime(Str("yyyy.mm.dd hh:nn:ss.zzz"), almost), Str("2009.12.31 23:59:59.999"));
}

// ---- Zones ----

// GMT instants around the daylight-saving changes of 2021 in Europe and North America.
const DateTime kInstants[] = {
    At(2021, 1, 15, 12, 0, 0),      At(2021, 7, 15, 12, 0, 0, 500),
    At(2021, 3, 28, 0, 59, 59),     At(2021, 3, 28, 1, 0, 0),      // Berlin springs forward at 01:00 GMT
    At(2021, 10, 31, 0, 59, 59),    At(2021, 10, 31, 1, 0, 0),     // Berlin falls back at 01:00 GMT
    At(2021, 3, 14, 6, 59, 59),     At(2021, 3, 14, 7, 0, 0),      // New York springs forward at 07:00 GMT
    At(2021, 11, 7, 5, 59, 59),     At(2021, 11, 7, 6, 0, 0),      // New York falls back at 06:00 GMT
    At(1985, 6, 1, 23, 30, 0),      At(2037, 12, 31, 23, 59, 59),
};

// The set has a zero offset, offsets on both sides of GMT, and one that is not a whole number of
// hours (Kolkata, 5:30 ahead), so code that counts in whole hours fails.
const char* const kZones[] = {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata"};

TEST(TimeZones, GMTToLocalAndEveryPatternAgreeWithTheZoneDatabase) {
  // The same layout in both notations: minutes are nn in the Delphi pattern and mm in Qt's, where
  // the month is MM instead.
  const struct { const char* delphi; const char* qt; } patterns[] = {
      {"yymmddhhnnss", "yyMMddHHmmss"},
      {"yyyy.mm.dd hh:nn:ss.zzz", "yyyy.MM.dd HH:mm:ss.zzz"},
      {"yyyy.mm.dd HH:nn:ss", "yyyy.MM.dd HH:mm:ss"},
      {"hh:nn:ss.zzz ", "HH:mm:ss.zzz "},
      {"yymmdd", "yyMMdd"},
  };
  for (const char* zone : kZones) {
    // Must come before GMTToLocal, whose result depends on the zone in force at the time of the
    // call.
    ScopedTimeZone tz(zone);
    const QTimeZone reference(zone);
    for (const DateTime gmt : kInstants) {
      // Qt gets the zone explicitly here, so the expected value does not depend on the zone set
      // above. For Berlin, 2021-07-15 12:00:00.500 GMT becomes 14:00:00.500.
      const QDateTime expected = DateTimeToQDateTimeUTC(gmt).toTimeZone(reference);
      const DateTime local = GMTToLocal(gmt);
      for (const auto& p : patterns)
        EXPECT_EQ(FormatDateTime(Str(p.delphi), local), expected.toString(Str(p.qt)))
            << zone << " " << p.delphi << " " << expected.toString(Qt::ISODateWithMs).toStdString();
    }
  }
}

TEST(TimeZones, LocalToGMTUsesTheRulesOfTheDateConverted) {
  // The offset comes from the date being converted, not from today: noon in Berlin is 11:00 GMT in
  // January but 10:00 GMT in July. In the skipped hour 02:30 still counts with the winter offset
  // of one hour and gives 01:30 GMT; in the repeated hour 02:30 counts with the summer offset of
  // two and gives 00:30 GMT.
  const struct { const char* zone; DateTime local; DateTime gmt; } cases[] = {
      {"Europe/Berlin", At(2021, 1, 15, 12, 0, 0), At(2021, 1, 15, 11, 0, 0)},
      {"Europe/Berlin", At(2021, 7, 15, 12, 0, 0, 250), At(2021, 7, 15, 10, 0, 0, 250)},
      {"Europe/Berlin", At(2021, 3, 28, 1, 59, 59), At(2021, 3, 28, 0, 59, 59)},
      {"Europe/Berlin", At(2021, 3, 28, 3, 0, 0), At(2021, 3, 28, 1, 0, 0)},
      {"Europe/Berlin", At(2021, 3, 28, 2, 30, 0), At(2021, 3, 28, 1, 30, 0)},    // never shown: offset before
      {"Europe/Berlin", At(2021, 10, 31, 2, 30, 0), At(2021, 10, 31, 0, 30, 0)},  // shown twice: the first
      {"Europe/Berlin", At(2021, 10, 31, 3, 0, 0), At(2021, 10, 31, 2, 0, 0)},
      {"America/New_York", At(2021, 1, 15, 12, 0, 0), At(2021, 1, 15, 17, 0, 0)},
      {"America/New_York", At(2021, 7, 15, 12, 0, 0), At(2021, 7, 15, 16, 0, 0)},
      {"America/New_York", At(2021, 3, 14, 2, 30, 0), At(2021, 3, 14, 7, 30, 0)},
      {"America/New_York", At(2021, 11, 7, 1, 30, 0), At(2021, 11, 7, 5, 30, 0)},
      {"Asia/Kolkata", At(2021, 7, 15, 12, 0, 0), At(2021, 7, 15, 6, 30, 0)},
      {"UTC", At(2021, 7, 15, 12, 0, 0), At(2021, 7, 15, 12, 0, 0)},
  };
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.zone);
    EXPECT_EQ(Ms(LocalToGMT(c.local)), Ms(c.gmt))
        << c.zone << " " << FormatDateTime(Str("yyyy.mm.dd hh:nn:ss"), c.local).toStdString();
  }
}

TEST(TimeZones, LocalToGMTUndoesGMTToLocalThroughAYear) {
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    ScopedTimeZone tz(zone);
    for (int hour = 0; hour < 366 * 24; hour += 1) {
      // The extra quarter of an hour keeps the samples away from the full hours at which the zones
      // change, so a tiny error in hour / 24.0 can't push one across a change. As 2021 has 365
      // days, the loop runs one day into 2022.
      const DateTime gmt = At(2021, 1, 1) + hour / 24.0 + 0.25 / 24.0;
      const DateTime back = LocalToGMT(GMTToLocal(gmt));
      // Within the hour shown twice the first showing wins.
      if (Ms(back) != Ms(gmt)) {
        EXPECT_EQ(Ms(GMTToLocal(back)), Ms(GMTToLocal(gmt))) << zone << " hour " << hour;
        // For Berlin, 2021-10-31 01:15 GMT shows as 02:15 and reads back as the earlier 02:15,
        // which is 00:15 GMT: the same local time, exactly 3600000 milliseconds before.
        EXPECT_EQ(Ms(gmt) - Ms(back), 3600000) << zone << " hour " << hour;
      }
    }
  }
}

TEST(TimeZones, NowGMTIsTheCurrentUniversalTime) {
  ScopedTimeZone tz("America/New_York");
  // Reading the system clock on both sides of the call gives exact bounds without a tolerance. The
  // New York zone makes a local time returned by mistake fall hours below the lower bound.
  const int64_t before = QDateTime::currentMSecsSinceEpoch();
  const int64_t now = Ms(NowGMT());
  const int64_t after = QDateTime::currentMSecsSinceEpoch();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(TimeZones, ValuesOutsideTheSystemRangeAreRefused) {
  EXPECT_THROW(LocalToGMT(At(1600, 12, 31)), EAssertionFailed);
  // NaN compares false with both ends of a range, so a test for "too small or too large" alone
  // would let it pass.
  EXPECT_THROW(LocalToGMT(NAN), EAssertionFailed);
  // The message matters here as well as the type, hence the catch; ADD_FAILURE reports a call that
  // returns normally. The value 1e9 is in days, millions of years ahead.
  try {
    GMTToLocal(1e9);
    ADD_FAILURE() << "no exception";
  } catch (const ECheckError& e) {
    EXPECT_EQ(e.Message(), Str("Can't convert GMT to local"));
  }
}

// ---- GMT texts ----

TEST(GMTTexts, FormatWritesTheOffsetBothWays) {
  // The 600 milliseconds must be dropped, not rounded up to second 6. The offset is only written
  // behind the time and does not shift it.
  const DateTime value = At(2010, 1, 2, 3, 4, 5, 600);
  EXPECT_EQ(FormatGMTDateTime(0, value), Str("2010.01.02 03:04:05 GMT+0"));
  EXPECT_EQ(FormatGMTDateTime(3, value), Str("2010.01.02 03:04:05 GMT+3"));
  EXPECT_EQ(FormatGMTDateTime(-3, value), Str("2010.01.02 03:04:05 GMT-3"));
}

TEST(GMTTexts, ParseDateTimeTextReadsFixedPositions) {
  EXPECT_EQ(Ms(ParseDateTimeText(Str("2010.01.02 03:04:05"))), Ms(At(2010, 1, 2, 3, 4, 5)));
  EXPECT_EQ(Ms(ParseDateTimeText(Str("2010.01.02 03:04:05.678"))), Ms(At(2010, 1, 2, 3, 4, 5, 678)));
  // The text after the seconds does not begin with a point, so it is left unread instead of being
  // refused.
  EXPECT_EQ(Ms(ParseDateTimeText(Str("2010.01.02 03:04:05 GMT"))), Ms(At(2010, 1, 2, 3, 4, 5)));
  // These break the layout itself, through wrong separators or missing parts, and the exception's
  // message is the refused text.
  for (const char* bad : {"2010-01-02 03:04:05", "2010.01.02T03:04:05", "2010.01.02", "", "nonsense"}) {
    try {
      ParseDateTimeText(Str(bad));
      ADD_FAILURE() << bad;
    } catch (const ECheckError& e) {
      EXPECT_EQ(e.Message(), Str(bad));
    }
  }
  // Here the layout is right but a value is not: month 13, 30 February, hour 24 or a character
  // that is no digit. Milliseconds need all three digits, and a minus sign that a plain number
  // reader would accept is refused in the year.
  for (const char* bad : {"2010.13.02 03:04:05", "2010.02.30 03:04:05", "2010.01.02 24:04:05", "2010.01.02 03:04:0x",
                          "2010.01.02 03:04:05.6", "2010.01.02 03:04:05.6x9", "-010.01.02 03:04:05"})
    EXPECT_THROW(ParseDateTimeText(Str(bad)), EConvertError) << bad;
}

TEST(GMTTexts, ParseGMTDateTimeDefAddsTheOffsetOrGivesTheDefault) {
  // No valid row yields this date, so a fallback to the default can't be mistaken for a parsed
  // value.
  const DateTime dflt = At(1999, 9, 9);
  // The offset is added, not subtracted: 03:04:05 with GMT+3 gives 06:04:05, and 23:04:05.250 with
  // GMT+3 runs over into the next day. The number behind the plus may have its own sign, so GMT+-3
  // goes back to 00:04:05, while an unreadable offset counts as zero.
  const struct { const char* text; DateTime result; } cases[] = {
      {"2010.01.02 03:04:05 GMT+3", At(2010, 1, 2, 6, 4, 5)},
      {"2010.01.02 03:04:05 GMT+0", At(2010, 1, 2, 3, 4, 5)},
      {"2010.01.02 03:04:05 GMT", At(2010, 1, 2, 3, 4, 5)},
      {"2010.01.02 03:04:05GMT-2", At(2010, 1, 2, 1, 4, 5)},
      {"2010.01.02 03:04:05 GMT+-3", At(2010, 1, 2, 0, 4, 5)},
      {"2010.01.02 03:04:05 GMT+x", At(2010, 1, 2, 3, 4, 5)},
      {"2010.01.02 23:04:05.250 GMT+3", At(2010, 1, 3, 2, 4, 5, 250)},
      {" 2010.01.02 03:04:05 GMT+1 ", At(2010, 1, 2, 4, 4, 5)},
      {"2010.01.02 03:04:05", At(2010, 1, 2, 3, 4, 5)},
      {"nonsense", dflt},
      {"GMT+3", dflt},
      {"", dflt},
      {"2010.01.02 03:04:05 gmt+3", At(2010, 1, 2, 3, 4, 5)},  // no "GMT": the offset is not read
      {"2010.02.30 03:04:05 GMT+0", dflt},
  };
  for (const auto& c : cases) EXPECT_EQ(Ms(ParseGMTDateTimeDef(Str(c.text), dflt)), Ms(c.result)) << c.text;
}

TEST(GMTTexts, FormattedTextsReadBack) {
  const DateTime value = At(2024, 2, 29, 23, 59, 58);
  // Reading back does not return the original value, because formatting leaves the time alone and
  // parsing adds the offset. With 14, 2024-02-29 23:59:58 comes back as 2024-03-01 13:59:58,
  // across the leap day.
  for (int offset : {-12, -3, 0, 5, 14})
    EXPECT_EQ(Ms(ParseGMTDateTimeDef(FormatGMTDateTime(offset, value), 0)), Ms(value) + offset * 3600000LL) << offset;
}

// ---- Seconds and file times ----

TEST(TruncateToSeconds, DropsMillisecondsAndRoundsOddSecondsUp) {
  // With roundUp, an odd second moves to the next even one once the milliseconds are gone:
  // 10:00:01.500 gives 10:00:02, and 10:00:02.500 stays at 10:00:02. Second 59 is odd too, so the
  // last second of a day carries into the next date. Values before day 0 are negative and must
  // still round forward in time.
  const struct { bool roundUp; DateTime in; DateTime out; } cases[] = {
      {true, At(2020, 5, 5, 10, 0, 1, 500), At(2020, 5, 5, 10, 0, 2)},
      {true, At(2020, 5, 5, 10, 0, 2, 500), At(2020, 5, 5, 10, 0, 2)},
      {true, At(2020, 5, 5, 10, 0, 1), At(2020, 5, 5, 10, 0, 2)},
      {false, At(2020, 5, 5, 10, 0, 1, 500), At(2020, 5, 5, 10, 0, 1)},
      {false, At(2020, 5, 5, 23, 59, 59, 999), At(2020, 5, 5, 23, 59, 59)},
      {true, At(2020, 5, 5, 23, 59, 59, 999), At(2020, 5, 6, 0, 0, 0)},
      {true, At(1899, 12, 29, 23, 59, 59, 300), At(1899, 12, 30, 0, 0, 0)},  // before day 0
      {false, At(1899, 12, 29, 23, 59, 58, 300), At(1899, 12, 29, 23, 59, 58)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Ms(TruncateToSeconds(c.roundUp, c.in)), Ms(c.out)) << FormatDateTime(Str("yyyy.mm.dd hh:nn:ss.zzz"), c.in).toStdString();
}

TEST(DateTimeToFileTime, ConvertsTheValueAsUTCAndRefusesOutOfRange) {
  ScopedTimeZone tz("America/New_York");  // the zone must not matter
  // Starts at a value that differs from the first expected result, so a conversion that writes
  // nothing can't pass for zero.
  FileTime ft = -1;
  DateTimeToFileTime(At(1601, 1, 1), ft);
  EXPECT_EQ(ft, 0);
  DateTimeToFileTime(At(2010, 1, 2, 3, 4, 5, 678), ft);
  const QDateTime utc(QDate(2010, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
  // A file time counts units of 100 nanoseconds from 1601-01-01. The sum moves Qt's milliseconds
  // from 1970 back to that start, and one millisecond holds 10000 units.
  EXPECT_EQ(ft, (utc.toMSecsSinceEpoch() + 11644473600000LL) * 10000);
  // The values are one second before the first file time, the day after 9999-12-31, and NaN. The
  // cast is needed because NAN is a float and a braced list in a range loop must have a single
  // element type.
  for (const DateTime bad : {At(1600, 12, 31, 23, 59, 59), 2958466.0, double(NAN)}) {
    try {
      DateTimeToFileTime(bad, ft);
      ADD_FAILURE() << bad;
    } catch (const ECheckError& e) {
      EXPECT_EQ(e.Message(), Str("Check failed"));
    }
  }
}

}  // namespace
