/*
 * Builds text from a format string and typed arguments, raising EConvertError instead of returning
 * partial output when the two do not match. Format walks the string once, with one cursor into the
 * text and one into the arguments. For each specifier it reads index, width and precision, checks
 * the argument's kind, turns the value into text and pads it last. The number helpers call
 * snprintf with fixed patterns of their own.
 */
#include "common/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/Exceptions.h"

// FString may point into the argument's own FOwned. The copy must then point at its own FOwned, or
// it would dangle once the source is gone. A pointer to a caller's QString is copied as it is, so
// that string must outlive the copy too.
FormatArg::FormatArg(const FormatArg& other)
    : FKind(other.FKind),
      FInt(other.FInt),
      FUInt(other.FUInt),
      FFloat(other.FFloat),
      FOwned(other.FOwned),
      FString(other.FString == &other.FOwned ? &FOwned : other.FString),
      FPointer(other.FPointer) {}

uint64_t FormatArg::AsUnsigned() const {
  switch (FKind) {
    // Cutting to 32 bits first stops the sign from spreading: an int -1 gives FFFFFFFF under %x,
    // an int64 -1 gives sixteen F.
    case Kind::Int: return uint32_t(int32_t(FInt));
    case Kind::Int64: return uint64_t(FInt);
    default: return FUInt;
  }
}

namespace {

[[noreturn]] void RaiseInvalid(const QString& format) {
  throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(format));
}

[[noreturn]] void RaiseMissing(const QString& format) {
  throw EConvertError(QStringLiteral("No argument for format '%1'").arg(format));
}

// Expects bare digits, without sign or point. A comma goes in wherever a multiple of three digits
// remains: 1234567 gets one with 6 left and one with 3 left, giving 1,234,567.
QString GroupThousands(const QString& digits) {
  QString result;
  const int n = int(digits.size());
  result.reserve(n + n / 3);
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) result += QLatin1Char(',');
    result += digits[i];
  }
  return result;
}

// Delphi's %e: one digit, the decimal point, prec-1 digits, "E", sign and at least three exponent digits.
QString FormatScientific(double v, int prec) {
  // An absent precision arrives as -1 and becomes 15, as does one out of range.
  if (prec <= 0 || prec > 18) prec = 15;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", prec - 1, v);
  QString s = QString::fromLatin1(buf);
  const int e = int(s.indexOf(QLatin1Char('E')));
  if (e < 0) return s;  // inf or nan
  QString mantissa = s.left(e);
  QString exp = s.mid(e + 1);
  const QChar sign = exp[0];
  // printf may give just two exponent digits: 1500 with precision 3 is 1.50E+03 and becomes
  // 1.50E+003.
  QString digits = exp.mid(1);
  while (digits.size() < 3) digits.prepend(QLatin1Char('0'));
  return mantissa + QLatin1Char('E') + sign + digits;
}

// Delphi's %g: the shortest of fixed and scientific forms with prec significant digits, no trailing zeros.
QString FormatGeneral(double v, int prec) {
  if (prec <= 0 || prec > 18) prec = 15;
  if (!std::isfinite(v)) return FormatScientific(v, prec);
  // log10 of zero is minus infinity, which must not be cast to int.
  if (v == 0) return QStringLiteral("0");
  const int exponent = int(std::floor(std::log10(std::fabs(v))));
  if (exponent >= prec || exponent < -5) {
    QString s = FormatScientific(v, prec);
    const int e = int(s.indexOf(QLatin1Char('E')));
    QString mantissa = s.left(e);
    if (mantissa.contains(QLatin1Char('.'))) {
      while (mantissa.endsWith(QLatin1Char('0'))) mantissa.chop(1);
      if (mantissa.endsWith(QLatin1Char('.'))) mantissa.chop(1);
    }
    // %g writes the exponent without padding: 1E20, 1.5E-7.
    QString exp = s.mid(e + 1);
    const QChar sign = exp[0];
    QString digits = exp.mid(1);
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0'))) digits.remove(0, 1);
    return mantissa + QLatin1Char('E') + (sign == QLatin1Char('-') ? QStringLiteral("-") : QStringLiteral("+")) + digits;
  }
  char buf[64];
  // Enough decimals for prec significant digits: 1234.5 has exponent 3, so precision 15 gives 11
  // decimals, and the zeros are then cut back to 1234.5.
  std::snprintf(buf, sizeof buf, "%.*f", std::max(0, prec - 1 - exponent), v);
  QString s = QString::fromLatin1(buf);
  // Without a point the zeros belong to the number: 100 at precision 3 must stay 100.
  if (s.contains(QLatin1Char('.'))) {
    while (s.endsWith(QLatin1Char('0'))) s.chop(1);
    if (s.endsWith(QLatin1Char('.'))) s.chop(1);
  }
  return s;
}

QString FormatFixed(double v, int prec) {
  if (prec < 0 || prec > 18) prec = 2;
  // The largest double has 309 digits before the point, so sign, point and 18 decimals still fit.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", prec, v);
  return QString::fromLatin1(buf);
}

QString PadDigits(QString digits, int minDigits) {
  while (digits.size() < minDigits) digits.prepend(QLatin1Char('0'));
  return digits;
}

}  // namespace

QString FormatFloatThousands(double value, int decimals) {
  QString fixed = FormatFixed(std::fabs(value), decimals);
  if (!std::isfinite(value)) return FormatFixed(value, decimals);
  const int dot = int(fixed.indexOf(QLatin1Char('.')));
  QString whole = dot < 0 ? fixed : fixed.left(dot);
  QString rest = dot < 0 ? QString() : fixed.mid(dot);
  QString result = GroupThousands(whole) + rest;
  // A value that rounds to zero loses its minus: -0.001 with two decimals gives 0.00.
  const bool zero = std::all_of(fixed.cbegin(), fixed.cend(),
                                [](QChar ch) { return ch == QLatin1Char('0') || ch == QLatin1Char('.'); });
  return (value < 0 && !zero) ? QLatin1Char('-') + result : result;
}

QString Format(const QString& format, std::initializer_list<FormatArg> argList) {
  const std::vector<FormatArg> args(argList);
  QString out;
  out.reserve(format.size() + 16 * int(args.size()));
  const int n = int(format.size());
  // The next argument to take. A "*" advances it too, and an index moves it for later specifiers
  // as well: "%1:s %s" takes arguments 1 and 2.
  size_t next = 0;
  int i = 0;

  auto readNumber = [&](int& value) -> bool {  // digits or "*"; false when none
    if (i < n && format[i] == QLatin1Char('*')) {
      if (next >= args.size()) RaiseMissing(format);
      if (!args[next].IsInteger()) RaiseInvalid(format);
      value = int(args[next++].AsInt64());
      ++i;
      return true;
    }
    if (i >= n || !format[i].isDigit()) return false;
    value = 0;
    while (i < n && format[i] >= QLatin1Char('0') && format[i] <= QLatin1Char('9')) {
      value = value * 10 + (format[i].unicode() - '0');
      // The limit also keeps value * 10 from overflowing int.
      if (value > 1'000'000) RaiseInvalid(format);
      ++i;
    }
    return true;
  };

  while (i < n) {
    const QChar c = format[i];
    if (c != QLatin1Char('%')) {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= n) RaiseInvalid(format);
    if (format[i] == QLatin1Char('%')) {
      out += QLatin1Char('%');
      ++i;
      continue;
    }
    bool leftAlign = false;
    int width = -1, prec = -1, number = 0;
    // [index:] or [-][width]
    const bool hadNumber = readNumber(number);
    // A leading number is an index only when a colon follows: %2:5d is argument 2 in width 5, %5d
    // just a width.
    if (hadNumber && i < n && format[i] == QLatin1Char(':')) {
      if (number < 0) RaiseInvalid(format);
      next = size_t(number);
      ++i;
      if (i < n && format[i] == QLatin1Char('-')) { leftAlign = true; ++i; }
      if (readNumber(number)) width = number;
    } else if (hadNumber) {
      width = number;
    } else {
      if (i < n && format[i] == QLatin1Char('-')) { leftAlign = true; ++i; }
      if (readNumber(number)) width = number;
    }
    if (i < n && format[i] == QLatin1Char('.')) {
      ++i;
      // A bare point means precision 0, so %.s gives an empty text.
      if (!readNumber(prec)) prec = 0;
    }
    if (i >= n) RaiseInvalid(format);
    const QChar type = format[i].toLower();
    ++i;
    if (next >= args.size()) RaiseMissing(format);
    const FormatArg& arg = args[next++];

    QString text;
    switch (type.unicode()) {
      case 'd': {
        if (!arg.IsInteger()) RaiseInvalid(format);
        if (arg.GetKind() == FormatArg::Kind::UInt64) {
          text = PadDigits(QString::number(qulonglong(arg.AsUnsigned())), prec);
        } else {
          const int64_t v = arg.AsInt64();
          // Negating as unsigned also works for the smallest int64, whose magnitude int64 cannot
          // hold. The sign goes before the zeros: -42 with %.5d is -00042.
          const QString digits = v < 0 ? QString::number(qulonglong(0) - qulonglong(v)) : QString::number(v);
          text = (v < 0 ? QStringLiteral("-") : QString()) + PadDigits(digits, prec);
        }
        break;
      }
      case 'u':
        if (!arg.IsInteger()) RaiseInvalid(format);
        text = PadDigits(QString::number(qulonglong(arg.AsUnsigned())), prec);
        break;
      case 'x':
        if (!arg.IsInteger()) RaiseInvalid(format);
        text = PadDigits(QString::number(qulonglong(arg.AsUnsigned()), 16).toUpper(), prec);
        break;
      case 's':
        if (arg.GetKind() != FormatArg::Kind::String) RaiseInvalid(format);
        text = prec >= 0 ? arg.AsString().left(prec) : arg.AsString();
        break;
      case 'f':
      case 'e':
      case 'g':
      case 'n':
      case 'm': {
        if (arg.GetKind() != FormatArg::Kind::Float) RaiseInvalid(format);
        const double v = arg.AsFloat();
        if (type == QLatin1Char('f')) text = FormatFixed(v, prec);
        else if (type == QLatin1Char('e')) text = FormatScientific(v, prec);
        else if (type == QLatin1Char('g')) text = FormatGeneral(v, prec);
        else text = FormatFloatThousands(v, prec < 0 || prec > 18 ? 2 : prec);
        break;
      }
      case 'p':
        if (arg.GetKind() != FormatArg::Kind::Pointer) RaiseInvalid(format);
        text = QString::number(quintptr(arg.AsPointer()), 16).toUpper().rightJustified(int(sizeof(void*) * 2), QLatin1Char('0'));
        break;
      default:
        RaiseInvalid(format);
    }
    // Width only pads: longer text is not cut, and a negative width from "*" has no effect.
    if (width > int(text.size())) {
      text = leftAlign ? text.leftJustified(width, QLatin1Char(' ')) : text.rightJustified(width, QLatin1Char(' '));
    }
    out += text;
  }
  return out;
}
