/*
 * Builds, checks and compares the small value objects and file-name masks that other code shares,
 * and reports failures by throwing. The substring calls of the counted text all end in the
 * two-argument GetMid, and that and the From... factories end in FromWideString, so their results
 * are new, writable objects even when cut from a constant. Attribute names and masks both rely on
 * LowerOrdinal: the stored side is lowered once and each lookup or match lowers its own input the
 * same way. A mask is parsed into steps by the constructor, which rejects bad syntax, and Matches
 * then only reads those steps.
 */
#include "common/LiteTools.h"

#include <algorithm>

#include "common/TextCodec.h"
#include "common/TextCompare.h"

void Check(bool condition) {
  if (!condition) throw ECheckError(QStringLiteral("Check failed"));
}

bool Check(bool condition, const QString& message) {
  if (!condition) throw ECheckError(message);
  return condition;
}

void CheckFmt(bool condition, const QString& format, std::initializer_list<FormatArg> args) {
  // The text is formatted only on failure, so a bad format string stays unnoticed as long as the
  // condition holds.
  if (!condition) throw ECheckError(Format(format, args));
}

void CheckSucceeded(int32_t code) { Check(code >= 0); }

// ---- Owned objects behind interfaces ----

void DeleteInternalObject(IInterface* AInterface) {
  // The cast gives null both for a null pointer and for an object that is not an IInternalObject,
  // so one test covers both.
  auto* internal = dynamic_cast<IInternalObject*>(AInterface);
  if (!internal) return;
  TObject* object = internal->AsObject();
  // A counted object belongs to its shared_ptr holders, never to a raw pointer.
  if (dynamic_cast<TCountedObject*>(object)) return;
  delete object;
}

// ---- Boxed values ----

std::unique_ptr<TString> TString::Create(const QString& AValue) { return std::make_unique<TString>(AValue); }

std::unique_ptr<TString> TString::CreateFmt(const QString& AFormat, std::initializer_list<FormatArg> AArgs) {
  return std::make_unique<TString>(Format(AFormat, AArgs));
}

std::unique_ptr<TString> TString::Clone() const { return std::make_unique<TString>(FValue); }

std::unique_ptr<TVariant> TVariant::Create(const QVariant& AValue) { return std::make_unique<TVariant>(AValue); }

// ---- Counted UTF-16 text ----

void TUnicodeString::SetWideString(const QString& ASource) { FBuffer = ASource; }

// The non-const data() detaches the buffer from other QString copies first. Fetch the pointer
// again after the text was changed or copied out: a kept one may dangle or write into the shared
// copy.
char16_t* TUnicodeString::GetPWideChar() {
  return FBuffer.isEmpty() ? nullptr : reinterpret_cast<char16_t*>(FBuffer.data());
}

void TUnicodeString::SetPWideChar(const char16_t* ASource) {
  FBuffer = ASource ? QString::fromUtf16(ASource) : QString();
}

bool TUnicodeString::SameText(const IUnicodeString& ACompareTo) const {
  // Collation decides here, unlike attribute names and masks, which compare lowered code units.
  return CompareTextLocale(FBuffer, ACompareTo.GetWideString(), false) == 0;
}

void TUnicodeString::SetLength(int ALength) {
  ALength = std::max(ALength, 0);
  // An unchanged length keeps the contents: on "abc", SetLength(3) leaves "abc", while
  // SetLength(2) gives two NULs, not "ab".
  if (ALength != FBuffer.size()) FBuffer = QString(ALength, QChar(0));
}

IUnicodeStringPtr TUnicodeString::GetMid(int APos, int ALength) const {
  if (APos < 1)
    throw Exception(Format(QStringLiteral("String range is [%d..%d] instead of [%d, %d]"),
                           {1, Length(), APos, ALength}));
  // QString::mid counts from 0 and reads a negative length as "up to the end", hence the shift and
  // the clamp. On "abcdef", GetMid(3, 2) becomes mid(2, 2), "cd"; a start past the end gives an
  // empty text.
  return FromWideString(FBuffer.mid(APos - 1, std::max(ALength, 0)));
}

IUnicodeStringPtr TUnicodeString::GetMid(int APos) const { return GetMid(APos, Length()); }

IUnicodeStringPtr TUnicodeString::GetLeft(int ALength) const { return GetMid(1, ALength); }

// On "abcdef", GetRight(2) starts at 6 - 2 + 1 = 5 and gives "ef"; GetRight(7) starts at 0 and
// raises.
IUnicodeStringPtr TUnicodeString::GetRight(int ALength) const { return GetMid(Length() - ALength + 1, ALength); }

IUnicodeStringPtr TUnicodeString::FromWideString(const QString& AValue) {
  return std::make_shared<TUnicodeString>(AValue);
}

IUnicodeStringPtr TUnicodeString::FromPWideChar(const char16_t* AValue) {
  return FromWideString(AValue ? QString::fromUtf16(AValue) : QString());
}

IUnicodeStringPtr TUnicodeString::FromAnsiString(const QByteArray& AValue) {
  return FromWideString(DecodeAnsiText(AValue));
}

// A QByteArray made from a null pointer is empty, which is how null becomes the empty text.
IUnicodeStringPtr TUnicodeString::FromPAnsiChar(const char* AValue) { return FromAnsiString(QByteArray(AValue)); }

IUnicodeStringPtr TUnicodeString::FromWideStrings(const QStringList& AValues) {
  return FromWideString(AValues.join(QString()));
}

IUnicodeStringPtr TUnicodeString::FromAnsiStrings(const QList<QByteArray>& AValues) {
  QString text;
  // Each item is decoded by itself before joining, so its bytes must form complete text on their
  // own.
  for (const QByteArray& value : AValues) text += DecodeAnsiText(value);
  return FromWideString(text);
}

IUnicodeStringPtr TUnicodeString::Empty() {
  // All callers share this object, so it is of the constant kind: a change by one holder would
  // show up for all.
  static const IUnicodeStringPtr empty = std::make_shared<TConstantUnicodeString>(QString());
  return empty;
}

void TConstantUnicodeString::SetWideString(const QString&) {
  throw EUnicodeConstant(QStringLiteral("SetWideString is restricted"));
}

void TConstantUnicodeString::SetPWideChar(const char16_t*) {
  throw EUnicodeConstant(QStringLiteral("SetPWideChar is restricted"));
}

void TConstantUnicodeString::SetLength(int) { throw EUnicodeConstant(QStringLiteral("SetLength is restricted")); }

// ---- Named attributes ----

TCustomAttr* TAttrOwner::FindAttr(const QString& AName) const {
  const auto it = FAttrs.find(LowerOrdinal(AName));
  return it == FAttrs.end() ? nullptr : it->second.get();
}

void TAttrOwner::AddAttr(const QString& AName, std::unique_ptr<TCustomAttr> AAttr) {
  const QString key = LowerOrdinal(AName);
  // The test must come before emplace, which would drop a duplicate without an error and leave
  // TCustomAttr::Get returning a reference to a freed attribute.
  if (AName.isEmpty() || FAttrs.count(key))
    throw EInvalidArgument(Format(QStringLiteral("Attribute name \"%s\" is empty or already taken"), {AName}));
  FAttrs.emplace(key, std::move(AAttr));
}

void TCustomAttr::RaiseAttrTypeMismatch(const QString& AName) {
  throw EInvalidCast(Format(QStringLiteral("Invalid class typecast: attribute \"%s\" holds another type"), {AName}));
}

// ---- File-name masks ----

namespace {

[[noreturn]] void RaiseInvalidMask(const QString& mask, qsizetype index) {
  throw EMaskException(Format(QStringLiteral("'%s' is an invalid mask at (%d)"), {mask, int(index + 1)}));
}

}  // namespace

bool TWideMask::TMaskStep::MatchesChar(char16_t c) const {
  switch (Kind) {
    case TKind::Literal:
      return c == Char;
    case TKind::AnyChar:
      return true;
    case TKind::CharSet: {
      const bool inSet = std::any_of(Ranges.begin(), Ranges.end(),
                                     [c](const auto& range) { return range.first <= c && c <= range.second; });
      // For "[!a-c]", "b" is in the set and fails, while "x" is outside it and matches.
      return inSet != Negate;
    }
    // Matches handles "*" before it calls this, since a star does not stand for exactly one code
    // unit.
    case TKind::AnyRun:
      break;
  }
  return false;
}

TWideMask::TWideMask(const QString& MaskValue) {
  // Lower-cased once, so matching compares code units ignoring case.
  const QString mask = LowerOrdinal(MaskValue);
  const qsizetype n = mask.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = mask[i].unicode();
    TMaskStep step{};
    if (c == u'*') {
      // A run of stars is one star.
      if (!FInternalMask.empty() && FInternalMask.back().Kind == TMaskStep::TKind::AnyRun) continue;
      step.Kind = TMaskStep::TKind::AnyRun;
    } else if (c == u'?') {
      step.Kind = TMaskStep::TKind::AnyChar;
    } else if (c == u'[') {
      step.Kind = TMaskStep::TKind::CharSet;
      // From here i walks through the set and stops on "]", which the outer loop's increment then
      // skips.
      ++i;
      if (i < n && mask[i] == u'!') {
        step.Negate = true;
        ++i;
      }
      for (; i < n && mask[i] != u']'; ++i) {
        const char16_t first = mask[i].unicode();
        if (first == u'-') RaiseInvalidMask(MaskValue, i);
        char16_t last = first;
        if (i + 1 < n && mask[i + 1] == u'-') {
          // Jumps from the first bound to the last: in "[a-c]" i goes from 1 to 3 and the pair is
          // (a, c). In "[a-]" it lands on "]" and raises with position 4.
          i += 2;
          if (i >= n || mask[i] == u']') RaiseInvalidMask(MaskValue, i);
          last = mask[i].unicode();
        }
        step.Ranges.emplace_back(first, last);
      }
      // Catches an unclosed set, such as "[a" at position 3, and an empty one, such as "[]" at
      // position 2.
      if (i >= n || step.Ranges.empty()) RaiseInvalidMask(MaskValue, i);
    } else {
      step.Kind = TMaskStep::TKind::Literal;
      step.Char = c;
    }
    FInternalMask.push_back(std::move(step));
  }
}

bool TWideMask::Matches(const QString& Filename) const {
  // Every step but "*" takes exactly one code unit, so on a mismatch it is enough to let the last
  // "*" take one more code unit and retry from there: earlier stars never need to change.
  // Lowered code unit by code unit, as LowerOrdinal does, without a copy of the name.
  const auto lowered = [&Filename](qsizetype i) { return char16_t(QChar::toLower(Filename[i].unicode())); };
  const size_t steps = FInternalMask.size();
  constexpr size_t kNoStar = size_t(-1);
  size_t step = 0, starStep = kNoStar;
  qsizetype pos = 0, starPos = 0;
  while (pos < Filename.size()) {
    if (step < steps && FInternalMask[step].Kind == TMaskStep::TKind::AnyRun) {
      // The star first takes nothing; starPos marks where its run ends, and a later star replaces
      // this retry point.
      starStep = step++;
      starPos = pos;
    } else if (step < steps && FInternalMask[step].MatchesChar(lowered(pos))) {
      ++step;
      ++pos;
    } else if (starStep != kNoStar) {
      // With "*ab" on "aab", the second "a" fails against "b", so the star takes the first "a" and
      // matching restarts at position 1, where "ab" fits.
      step = starStep + 1;
      pos = ++starPos;
    } else {
      return false;
    }
  }
  while (step < steps && FInternalMask[step].Kind == TMaskStep::TKind::AnyRun) ++step;
  // The name is used up here, so steps other than stars must be too: "a*" matches "a", but "a?"
  // does not.
  return step == steps;
}

bool WideMatchesMask(const QString& Filename, const QString& MaskValue) {
  // The mask is parsed on every call; to test many names against one mask, keep a TWideMask.
  return TWideMask(MaskValue).Matches(Filename);
}
