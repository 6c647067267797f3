#pragma once
// Delphi-style formatting for texts that may come from outside (translations): the format is
// checked against the type of each argument at run time, never handed to printf.
//
// Specifiers: %[index:][-][width][.prec]type with type d, u, x, s, f, g, e, n, m or p, and %%.
// Index, width and precision may be "*" (taken from the next integer argument). Numbers use "."
// as decimal and "," as thousands separator, whatever the locale.
// A specifier that does not fit its argument raises EConvertError
// "Format '%s' invalid or incompatible with argument"; a missing argument raises EConvertError
// "No argument for format '%s'".

#include <QString>
#include <cstdint>
#include <initializer_list>

class FormatArg {
 public:
  enum class Kind { Int, Int64, UInt64, Float, String, Pointer };

  FormatArg(int v) : FKind(Kind::Int), FInt(v) {}
  FormatArg(unsigned v) : FKind(Kind::Int64), FInt(v) {}
  FormatArg(long v) : FKind(Kind::Int64), FInt(v) {}
  FormatArg(long long v) : FKind(Kind::Int64), FInt(v) {}
  FormatArg(unsigned long v) : FKind(Kind::UInt64), FUInt(v) {}
  FormatArg(unsigned long long v) : FKind(Kind::UInt64), FUInt(v) {}
  FormatArg(double v) : FKind(Kind::Float), FFloat(v) {}
  FormatArg(const QString& v) : FKind(Kind::String), FString(&v) {}
  FormatArg(const char* v) : FKind(Kind::String), FOwned(QString::fromUtf8(v)), FString(&FOwned) {}
  FormatArg(QChar v) : FKind(Kind::String), FOwned(v), FString(&FOwned) {}
  FormatArg(const void* v) : FKind(Kind::Pointer), FPointer(v) {}
  FormatArg(bool) = delete;
  FormatArg(const FormatArg& other);
  FormatArg& operator=(const FormatArg&) = delete;

  Kind GetKind() const { return FKind; }
  bool IsInteger() const { return FKind == Kind::Int || FKind == Kind::Int64 || FKind == Kind::UInt64; }
  int64_t AsInt64() const { return FKind == Kind::UInt64 ? int64_t(FUInt) : FInt; }
  // The unsigned reading of %u and %x: a 32-bit argument is read as 32 bits.
  uint64_t AsUnsigned() const;
  double AsFloat() const { return FFloat; }
  const QString& AsString() const { return *FString; }
  const void* AsPointer() const { return FPointer; }

 private:
  Kind FKind;
  int64_t FInt = 0;
  uint64_t FUInt = 0;
  double FFloat = 0;
  QString FOwned;
  const QString* FString = nullptr;
  const void* FPointer = nullptr;
};

QString Format(const QString& format, std::initializer_list<FormatArg> args);

// Fixed notation with thousands separators, as %n gives it.
QString FormatFloatThousands(double value, int decimals);
