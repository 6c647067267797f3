#pragma once
// The two text comparisons of the system. Never compare texts ad hoc:
// - ordinal, ignoring case code unit by code unit (hashed lists, INI names, protocol tokens);
// - locale collation (sorting, CompareStrings), in the user's locale, which tests pin.

#include <QLocale>
#include <QString>

// One UTF-16 code unit lower-cased with the simple mapping (ASCII without a table look-up).
inline char16_t LowerOrdinalChar(char16_t unit) {
  if (unit < 0x80) return unit >= u'A' && unit <= u'Z' ? char16_t(unit + (u'a' - u'A')) : unit;
  return char16_t(QChar::toLower(unit));
}
// Lower-cases each UTF-16 code unit with LowerOrdinalChar; the length never changes.
QString LowerOrdinal(const QString& text);
bool SameTextOrdinal(const QString& a, const QString& b);
// <0, 0 or >0, comparing the lower-cased code units.
int CompareTextOrdinal(QStringView a, QStringView b);
// CompareTextOrdinal, ties broken by the code units themselves: the order of the local disk's
// listings. 0 only for equal texts.
int CompareTextOrdinalThenCase(QStringView a, QStringView b);

// <0, 0 or >0 by the collation of the current collation locale.
int CompareTextLocale(const QString& a, const QString& b, bool caseSensitive);
// The locale CompareTextLocale uses: the system's until set (start-up or a test sets it).
void SetCollationLocale(const QLocale& locale);
