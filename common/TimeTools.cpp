#include "common/TimeTools.h"

#include <QDate>
#include <array>
#include <cmath>
#include <ctime>
#include <string_view>

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LiteTools.h"
#include "common/WideTools.h"

namespace {

constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kMsPerHour = 3'600'000;
constexpr int64_t kMsPerDayInt = 86'400'000;

// The offset from UTC, in ms, of the process's zone at an instant. The C library's conversion reads
// the zone once (tzset reads it again); Qt's local time reads the zone's file for every call, which
// costs a system call for each item where a scan filters by age.
int64_t LocalOffsetMsAt(int64_t unixMs) {
  const time_t seconds = time_t(unixMs >= 0 ? unixMs / kMsPerSecond : -((-unixMs + kMsPerSecond - 1) / kMsPerSecond));
  tm parts{};
  Check(localtime_r(&seconds, &parts) != nullptr, QStringLiteral("Can't convert GMT to local"));
  return int64_t(parts.tm_gmtoff) * kMsPerSecond;
}

}  // namespace

DateTime NowGMT() { return QDateTimeToDateTime(QDateTime::currentDateTimeUtc()); }

DateTime LocalToGMT(DateTime value) {
  ORV_ASSERT_MSG(InSystemTimeRange(value), Format(QStringLiteral("Local time %g is out of the system's range"), {value}));
  // The wall-clock reading taken as if it were UTC; the offset that maps an instant back onto it
  // is the one of that date. Offsets a day before and after cover any single change between.
  const int64_t wall = DateTimeToUnixMs(value);
  const int64_t offsetBefore = LocalOffsetMsAt(wall - kMsPerDayInt);
  const int64_t offsetAfter = LocalOffsetMsAt(wall + kMsPerDayInt);
  const bool beforeFits = LocalOffsetMsAt(wall - offsetBefore) == offsetBefore;
  const bool afterFits = LocalOffsetMsAt(wall - offsetAfter) == offsetAfter;
  const int64_t offset = !beforeFits && afterFits ? offsetAfter : offsetBefore;
  return UnixMsToDateTime(wall - offset);
}

DateTime GMTToLocal(DateTime value) {
  Check(InSystemTimeRange(value), QStringLiteral("Can't convert GMT to local"));
  const int64_t utc = DateTimeToUnixMs(value);
  return UnixMsToDateTime(utc + LocalOffsetMsAt(utc));
}

// ---- Text forms ----

namespace {

const std::array<const char*, 12> kShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<const char*, 12> kLongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};
// Indexed by QDate::dayOfWeek() - 1 (Monday first).
const std::array<const char*, 7> kShortDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const std::array<const char*, 7> kLongDayNames = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                  "Friday", "Saturday", "Sunday"};

QString Number(int value, int digits) { return QString::number(value).rightJustified(digits, QLatin1Char('0')); }

// A month or day: its number for one or two letters, else its short (three) or long name.
QString NumberOrName(int number, qsizetype count, const char* shortName, const char* longName) {
  if (count <= 2) return Number(number, int(count));
  return QLatin1String(count == 3 ? shortName : longName);
}

bool HasAt(const QString& pattern, qsizetype at, QLatin1String what) {
  return QStringView(pattern).mid(at, what.size()).compare(what, Qt::CaseInsensitive) == 0;
}

// Whether an hour token at `from` reads on the 12-hour clock: an am/pm marker follows before the
// next hour token, outside quotes.
bool UsesTwelveHourClock(const QString& pattern, qsizetype from) {
  QChar quote;
  for (qsizetype i = from; i < pattern.size(); ++i) {
    const QChar ch = pattern[i];
    if (!quote.isNull()) {
      if (ch == quote) quote = QChar();
    } else if (ch == QLatin1Char('\'') || ch == QLatin1Char('"')) {
      quote = ch;
    } else if (ch == QLatin1Char('h') || ch == QLatin1Char('H')) {
      return false;
    } else if (ch == QLatin1Char('a') || ch == QLatin1Char('A')) {
      return HasAt(pattern, i, QLatin1String("am/pm")) || HasAt(pattern, i, QLatin1String("a/p")) ||
             HasAt(pattern, i, QLatin1String("ampm"));
    }
  }
  return false;
}

}  // namespace

QString FormatDateTime(const QString& pattern, DateTime value) {
  int year, month, day, hour, minute, second, ms;
  DecodeDateTime(value, year, month, day, hour, minute, second, ms);
  const int dayOfWeek = QDate(year, month, day).dayOfWeek();
  QString out;
  QChar lastToken;
  bool twelveHour = false;
  qsizetype i = 0;
  while (i < pattern.size()) {
    const QChar ch = pattern[i];
    if (ch == QLatin1Char('\'') || ch == QLatin1Char('"')) {
      const qsizetype end = pattern.indexOf(ch, i + 1);
      const qsizetype stop = end < 0 ? pattern.size() : end;
      out += QStringView(pattern).mid(i + 1, stop - i - 1);
      i = stop + 1;
      continue;
    }
    QChar token = ch.unicode() < 128 ? ch.toUpper() : ch;
    if (token >= QLatin1Char('A') && token <= QLatin1Char('Z')) {
      if (token == QLatin1Char('M') && lastToken == QLatin1Char('H')) token = QLatin1Char('N');
      lastToken = token;
    }
    qsizetype count = 1;
    while (i + count < pattern.size() && pattern[i + count] == ch) ++count;
    const int width = int(std::min<qsizetype>(count, 2));
    switch (token.unicode()) {
      case 'Y': out += count <= 2 ? Number(year % 100, 2) : Number(year, 4); break;
      case 'M': out += NumberOrName(month, count, kShortMonthNames[month - 1], kLongMonthNames[month - 1]); break;
      case 'D': out += NumberOrName(day, count, kShortDayNames[dayOfWeek - 1], kLongDayNames[dayOfWeek - 1]); break;
      case 'H': {
        twelveHour = UsesTwelveHourClock(pattern, i + count);
        const int shown = !twelveHour ? hour : (hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour));
        out += Number(shown, width);
        break;
      }
      case 'N': out += Number(minute, width); break;
      case 'S': out += Number(second, width); break;
      case 'Z': out += Number(ms, count >= 3 ? 3 : 1); break;
      case 'A':
        count = 1;
        if (HasAt(pattern, i, QLatin1String("am/pm"))) {
          out += pattern.mid(hour < 12 ? i : i + 3, 2);
          count = 5;
        } else if (HasAt(pattern, i, QLatin1String("a/p"))) {
          out += pattern.mid(hour < 12 ? i : i + 2, 1);
          count = 3;
        } else if (HasAt(pattern, i, QLatin1String("ampm"))) {
          out += hour < 12 ? QLatin1String("AM") : QLatin1String("PM");
          count = 4;
        } else {
          out += ch;
        }
        break;
      default:
        count = 1;
        out += ch;
        break;
    }
    i += count;
  }
  return out;
}

QString FormatGMTDateTime(int offsetHours, DateTime value) {
  const QString text = FormatDateTime(QStringLiteral("yyyy.mm.dd HH:nn:ss"), value);
  // A negative offset reads "GMT-3", not "GMT+-3".
  return offsetHours >= 0 ? Format(QStringLiteral("%s GMT+%d"), {text, offsetHours})
                          : Format(QStringLiteral("%s GMT%d"), {text, offsetHours});
}

namespace {

// The decimal number of `length` digits at `from` of text.
int ReadDateField(QStringView text, qsizetype from, qsizetype length) {
  const qsizetype end = from + length;
  int value = 0;
  qsizetype at = from;
  for (; at < end && at < text.size(); ++at) {
    const char16_t ch = text[at].unicode();
    if (ch < u'0' || ch > u'9') break;
    value = value * 10 + (ch - u'0');
  }
  if (at != end)
    throw EConvertError(Format(QStringLiteral("'%s' is not a valid integer value"), {text.mid(from, length).toString()}));
  return value;
}

// An hour offset after "GMT": a signed decimal, "+-N" for a negative one, 0 for anything else.
int ReadOffsetHours(QStringView text) {
  if (text.isEmpty()) return 0;
  if (text.startsWith(u"+-")) text = text.sliced(1);
  bool ok = false;
  const int hours = text.toInt(&ok, 10);
  return ok ? hours : 0;
}

}  // namespace

DateTime ParseDateTimeText(QStringView text) {
  const auto at = [&](qsizetype pos, char ch) { return text.size() > pos && text[pos] == QLatin1Char(ch); };
  if (!(at(4, '.') && at(7, '.') && at(10, ' ') && at(13, ':') && at(16, ':'))) throw ECheckError(text.toString());
  const int ms = at(19, '.') ? ReadDateField(text, 20, 3) : 0;
  return EncodeDateTime(ReadDateField(text, 0, 4), ReadDateField(text, 5, 2), ReadDateField(text, 8, 2),
                        ReadDateField(text, 11, 2), ReadDateField(text, 14, 2), ReadDateField(text, 17, 2), ms);
}

DateTime ParseGMTDateTimeDef(QStringView text, DateTime defaultValue) {
  try {
    // A plain search: Qt's search of a text sets up more than these short texts need.
    const size_t gmt = std::u16string_view(text.utf16(), size_t(text.size())).find(u"GMT");
    if (gmt == std::u16string_view::npos) return ParseDateTimeText(text);
    const DateTime stated = ParseDateTimeText(TrimBlanks(text.first(qsizetype(gmt))));
    const int64_t offsetMs = int64_t(ReadOffsetHours(TrimBlanks(text.sliced(qsizetype(gmt) + 3)))) * kMsPerHour;
    return UnixMsToDateTime(DateTimeToUnixMs(stated) + offsetMs);
  } catch (const Exception&) {
    return defaultValue;
  }
}

DateTime TruncateToSeconds(bool roundOddSecondUp, DateTime value) {
  int64_t seconds = FloorDiv(std::llround(value * kMsPerDay), kMsPerSecond);
  if (roundOddSecondUp && seconds % 2 != 0) ++seconds;
  return double(seconds * kMsPerSecond) / kMsPerDay;
}

void DateTimeToFileTime(DateTime value, FileTime& fileTime) {
  Check(InSystemTimeRange(value));
  fileTime = ToFileTime(value);
}
