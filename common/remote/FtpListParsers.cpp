/*
 * Turns single lines of FTP directory listings, and the compact time text that goes with them,
 * into TFtpListItem records. LIST lines are tried as Unix first and as DOS second, while the fact
 * lines of MLST and MLSD have a reader of their own. The readers take calendar fields from the
 * text and pass them to EncodeChecked, so an impossible date ends as "no time" and the entry is
 * still listed. Names are stored as the server sent them; the two name helpers at the end are
 * separate steps for the caller.
 */
#include "common/remote/FtpListParsers.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Lower case, because the lookup lowers the token first. The index plus 1 is the month number, and
// a miss (-1) becomes 0.
const QStringList kMonths = {QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"), QStringLiteral("apr"),
                             QStringLiteral("may"), QStringLiteral("jun"), QStringLiteral("jul"), QStringLiteral("aug"),
                             QStringLiteral("sep"), QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec")};

// An empty text is not a number here, so that a time such as "12:" with no minutes is refused.
bool IsDigits(QStringView text) {
  if (text.isEmpty()) return false;
  for (const QChar c : text)
    if (!c.isDigit()) return false;
  return true;
}

// 0 for a time that is none or lies outside the years DateTime holds.
DateTime EncodeChecked(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  // Upper bounds are enough for the clock fields, since the callers pass numbers read from digits,
  // which are not negative.
  if (year < 1 || year > 9999 || !QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second > 60) return 0;
  // A leap second is folded into the one before it: 23:59:60 is stored as 23:59:59.
  return EncodeDateTime(year, month, day, hour, minute, second == 60 ? 59 : second, ms);
}

// Types compare without regard to case. A Unix link may carry its target after a colon, as in
// "OS.unix=slink:/pub/x"; the target is dropped and just the kind is kept.
TFtpItemType MlsxType(const QString& value) {
  const QString type = value.toLower();
  if (type == QLatin1String("file")) return TFtpItemType::File;
  if (type == QLatin1String("dir")) return TFtpItemType::Directory;
  if (type == QLatin1String("cdir")) return TFtpItemType::CurrentDir;
  if (type == QLatin1String("pdir")) return TFtpItemType::ParentDir;
  if (type == QLatin1String("os.unix=slink") || type == QLatin1String("os.unix=symlink")) return TFtpItemType::SymLink;
  if (type.startsWith(QLatin1String("os.unix=slink:")) || type.startsWith(QLatin1String("os.unix=symlink:")))
    return TFtpItemType::SymLink;
  return TFtpItemType::Unknown;
}

// Text is a view into the line it was cut from, so a token must not outlive that line. End is the
// index just past the token, from which ParseUnixLine finds where the name begins.
struct TToken {
  QStringView Text;
  qsizetype End;
};

// Runs of spaces count as one separator and give no empty tokens.
QList<TToken> Tokens(const QString& line) {
  QList<TToken> result;
  qsizetype i = 0;
  const qsizetype n = line.size();
  while (i < n) {
    while (i < n && line[i] == QLatin1Char(' ')) ++i;
    const qsizetype start = i;
    while (i < n && line[i] != QLatin1Char(' ')) ++i;
    if (i > start) result.append({QStringView(line).mid(start, i - start), i});
  }
  return result;
}

// Writes to the item only once the whole line has been accepted, so after a false ParseListLine
// can hand the same untouched item to the DOS reader.
bool ParseUnixLine(const QString& line, const QDate& today, TFtpListItem& item) {
  static const QRegularExpression modeRx(QStringLiteral("^[-dlbcps][-rwxsStTl]{9}[+.@]?$"));
  const QList<TToken> tokens = Tokens(line);
  // Six is the least a usable line has: mode, size, month, day, year or time, and name.
  if (tokens.size() < 6 || !modeRx.match(tokens[0].Text).hasMatch()) return false;
  // Owner and group columns vary between servers: find the month, with the size before it.
  for (qsizetype m = 2; m + 2 < tokens.size(); ++m) {
    // An owner can be called like a month. In "-rw-r--r-- 1 may users 120 Jan 5 2023 a.txt" the
    // token "may" has a number before it but "users" after it, so the search goes on to "Jan",
    // with 120 before it and 5 after it.
    const int month = int(kMonths.indexOf(tokens[m].Text.toString().toLower())) + 1;
    if (month == 0 || !IsDigits(tokens[m - 1].Text) || !IsDigits(tokens[m + 1].Text)) continue;
    const QStringView yearOrTime = tokens[m + 2].Text;
    const int day = tokens[m + 1].Text.toInt();
    int year = 0, hour = 0, minute = 0;
    if (IsDigits(yearOrTime)) {
      year = yearOrTime.toInt();
    } else {
      const qsizetype colon = yearOrTime.indexOf(QLatin1Char(':'));
      if (colon < 1 || !IsDigits(yearOrTime.left(colon)) || !IsDigits(yearOrTime.mid(colon + 1))) continue;
      hour = yearOrTime.left(colon).toInt();
      minute = yearOrTime.mid(colon + 1).toInt();
      // "ls" leaves the year out for the last six months; a date after today is last year's.
      year = today.year();
      // The extra day lets a server whose clock or time zone is ahead keep this year. With today
      // at 10 March 2024, "Mar 11 08:00" stays in 2024 and "Dec 5 10:00" becomes 2023.
      if (QDate(year, month, day).isValid() && QDate(year, month, day) > today.addDays(1)) --year;
    }
    // Exactly one space is skipped after the date, so further spaces belong to the name. The name
    // is cut from the line and not joined from tokens, which keeps its inner runs of spaces.
    const qsizetype nameStart = tokens[m + 2].End + 1;
    if (nameStart >= line.size()) return false;
    QString name = line.mid(nameStart);
    switch (tokens[0].Text[0].unicode()) {
      case 'd': item.Type = TFtpItemType::Directory; break;
      case 'l': {
        item.Type = TFtpItemType::SymLink;
        // A link is listed as "name -> target"; the item keeps the part before the first arrow.
        const qsizetype arrow = name.indexOf(QLatin1String(" -> "));
        if (arrow >= 0) name.truncate(arrow);
        break;
      }
      case 'b':
      case 'c': item.Type = TFtpItemType::Device; break;
      case 'p': item.Type = TFtpItemType::Pipe; break;
      case 's': item.Type = TFtpItemType::Socket; break;
      default: item.Type = TFtpItemType::File;
    }
    item.Name = name;
    item.Size = tokens[m - 1].Text.toLongLong();
    item.Modified = EncodeChecked(year, month, day, hour, minute, 0);
    item.ModifiedIsGMT = false;
    return true;
  }
  return false;
}

// The date is month first: "01-05-24 03:15PM <DIR> docs" is 5 January 2024, 15:15, a directory
// named "docs".
bool ParseDosLine(const QString& line, TFtpListItem& item) {
  static const QRegularExpression rx(QStringLiteral(
      R"(^(\d{1,2})-(\d{1,2})-(\d{2}|\d{4})\s+(\d{1,2}):(\d{2})\s*([AaPp][Mm])?\s+(<DIR>|\d+)\s+(.+)$)"));
  const QRegularExpressionMatch match = rx.match(line);
  if (!match.hasMatch()) return false;
  int year = match.captured(3).toInt();
  // Two-digit years turn at 70: 69 gives 2069 and 70 gives 1970.
  if (match.captured(3).size() == 2) year += year < 70 ? 2000 : 1900;
  int hour = match.captured(4).toInt();
  const QString ampm = match.captured(6).toUpper();
  // Noon and midnight are the special cases of the 12-hour clock: 12 PM stays 12 and 12 AM becomes
  // 0. Without a suffix the hour is taken as a 24-hour one.
  if (ampm == QLatin1String("PM") && hour < 12) hour += 12;
  if (ampm == QLatin1String("AM") && hour == 12) hour = 0;
  const bool isDir = match.captured(7) == QLatin1String("<DIR>");
  item.Type = isDir ? TFtpItemType::Directory : TFtpItemType::File;
  item.Size = isDir ? -1 : match.captured(7).toLongLong();
  item.Modified = EncodeChecked(year, match.captured(1).toInt(), match.captured(2).toInt(), hour,
                                match.captured(5).toInt(), 0);
  item.ModifiedIsGMT = false;
  item.Name = match.captured(8);
  return true;
}

}  // namespace

DateTime ParseFtpTime(const QString& text) {
  static const QRegularExpression rx(QStringLiteral(R"(^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})(?:\.(\d{1,9}))?$)"));
  const QRegularExpressionMatch m = rx.match(text.trimmed());
  if (!m.hasMatch()) return 0;
  // Padding with zeros before cutting to three digits makes the fraction milliseconds: "5" gives
  // 500, "05" gives 50 and "123456" gives 123.
  const int ms = m.captured(7).isEmpty() ? 0 : (m.captured(7) + QStringLiteral("00")).left(3).toInt();
  return EncodeChecked(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(),
                       m.captured(5).toInt(), m.captured(6).toInt(), ms);
}

// The pattern ends at whole seconds, so milliseconds are dropped.
QString FormatFtpTime(DateTime gmt) { return DateTimeToQDateTimeUTC(gmt).toString(QStringLiteral("yyyyMMddHHmmss")); }

bool ParseMlsxLine(const QString& line, TFtpListItem& item) {
  const QString text = line.startsWith(QLatin1Char(' ')) ? line.mid(1) : line;
  const qsizetype space = text.indexOf(QLatin1Char(' '));
  // The first space ends the facts, and the character before it must be the semicolon closing the
  // last fact. Later spaces are part of the name. The item is reset after this test, so a refused
  // line leaves it as it was.
  if (space <= 0 || text[space - 1] != QLatin1Char(';')) return false;
  item = TFtpListItem();
  item.Name = text.mid(space + 1);
  for (const QString& fact : text.left(space).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    // Splitting at the first "=" leaves a value such as "OS.unix=slink" whole.
    const qsizetype eq = fact.indexOf(QLatin1Char('='));
    if (eq <= 0) continue;
    const QString key = fact.left(eq).toLower();
    const QString value = fact.mid(eq + 1);
    if (key == QLatin1String("type")) {
      item.Type = MlsxType(value);
    } else if (key == QLatin1String("size")) {
      bool ok = false;
      const qint64 size = value.toLongLong(&ok);
      // A size that is negative or no number leaves the field at -1, "not given".
      if (ok && size >= 0) item.Size = size;
    } else if (key == QLatin1String("modify")) {
      item.Modified = ParseFtpTime(value);
      item.ModifiedIsGMT = item.Modified != 0;
    } else if (key == QLatin1String("win32.ea")) {
      bool ok = false;
      // Attributes come in hexadecimal with a prefix or in decimal: "0x20" and "32" both give 32.
      const bool hex = value.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
      const uint flags = hex ? value.mid(2).toUInt(&ok, 16) : value.toUInt(&ok, 10);
      item.HasWin32Attributes = ok;
      item.Win32Attributes = ok ? flags : 0;
    }
  }
  return true;
}

bool ParseListLine(const QString& line, const QDate& today, TFtpListItem& item) {
  item = TFtpListItem();
  return ParseUnixLine(line, today, item) || ParseDosLine(line, item);
}

QString ListNameOfPath(const QString& path) {
  if (path == QLatin1String("/")) return path;
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
  // Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole text is returned.
  return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// Backslash is refused along with the slash, so a name that is a single component to the server
// cannot be split into several on a system that separates with backslashes.
bool IsSafeListName(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (const QChar c : name)
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  return true;
}
