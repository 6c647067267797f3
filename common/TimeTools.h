#pragma once
// GMT conversion and the text forms of times. Local times follow the zone rules (standard or
// daylight offset) in force at the date converted, in the process's zone (TZ).
// Time texts here are invariant: they are persisted or sent, so no locale enters them.

#include <QString>

#include "common/DateTimes.h"

// The current time in GMT.
DateTime NowGMT();
// A local wall-clock time as GMT. A local time that occurs twice (clocks going back) or not at all
// (clocks going forward) is read with the offset in force before the change. A value outside the
// years 1601..9999 raises EAssertionFailed.
DateTime LocalToGMT(DateTime value);
// A GMT time as local wall-clock time. A value outside the years 1601..9999 raises ECheckError
// "Can't convert GMT to local".
DateTime GMTToLocal(DateTime value);

// Delphi's date-time patterns with invariant settings: y/yy (two-digit year), yyy/yyyy, m/mm
// (month, or minutes right after an hour token), mmm/mmmm (English month names), d/dd,
// ddd/dddd (English day names), h/hh, n/nn, s/ss, z/zzz, am/pm, a/p and ampm (12-hour clock),
// "/" and ":" as themselves, text in '...' or "..." copied without the quotes. Letters are
// matched regardless of case; any other character is copied.
QString FormatDateTime(const QString& pattern, DateTime value);

// "yyyy.mm.dd HH:nn:ss GMT+N" (GMT-N for a negative offset).
QString FormatGMTDateTime(int offsetHours, DateTime value);
// Reads "yyyy.mm.dd hh:nn:ss" by fixed positions, with ".zzz" milliseconds when present. Wrong
// separators raise ECheckError with the text as message; fields that are not numbers or not a
// valid date or time raise EConvertError.
DateTime ParseDateTimeText(QStringView text);
// The text of FormatGMTDateTime (or a plain ParseDateTimeText text) read back: the offset after
// "GMT" is added in hours (0 when it is not a number; "+-3" reads as -3). Any reading error gives
// defaultValue.
DateTime ParseGMTDateTimeDef(QStringView text, DateTime defaultValue);

// Drops the milliseconds; with roundOddSecondUp an odd second becomes the even second above.
DateTime TruncateToSeconds(bool roundOddSecondUp, DateTime value);
// The file time of value, taken as UTC. A value outside the years 1601..9999 raises ECheckError
// "Check failed".
void DateTimeToFileTime(DateTime value, FileTime& fileTime);
