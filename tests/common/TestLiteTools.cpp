/*
 * Pins down the observable behaviour of the small shared helpers: checks that raise, the freeing
 * and sharing of objects through interfaces, boxed values, counted UTF-16 text, named attributes
 * and file-name masks. The two probe classes report their destruction through a bool that belongs
 * to the test, which lets a test tell a freed object from a variable that was merely cleared. The
 * attribute tests get the same answer from a global count of live instances. Text ranges and masks
 * are checked from tables, where the edge cases sit side by side.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "common/LiteTools.h"

namespace {

// ---- Checks ----

TEST(Check, RaisesCheckErrorWithTheGivenOrDefaultText) {
  EXPECT_EQ(RaisedMessage<ECheckError>([] { Check(false); }), QStringLiteral("Check failed"));
  EXPECT_EQ(RaisedMessage<ECheckError>([] { Check(false, QStringLiteral("No project")); }),
            QStringLiteral("No project"));
  EXPECT_EQ(RaisedMessage<ECheckError>([] { CheckFmt(false, QStringLiteral("%s has %d items"), {"list", 3}); }),
            QStringLiteral("list has 3 items"));
  // The sign decides here: -1 and INT32_MIN raise, while 0 and 1 both pass, so a positive status
  // counts as success.
  EXPECT_EQ(RaisedMessage<ECheckError>([] { CheckSucceeded(-1); }), QStringLiteral("Check failed"));
  EXPECT_THROW(CheckSucceeded(INT32_MIN), ECheckError);

  EXPECT_NO_THROW(Check(true));
  EXPECT_TRUE(Check(true, QStringLiteral("unused")));
  EXPECT_NO_THROW(CheckFmt(true, QStringLiteral("%d"), {}));  // the format is only read on failure
  EXPECT_NO_THROW(CheckSucceeded(0));
  EXPECT_NO_THROW(CheckSucceeded(1));
  EXPECT_EQ(ECheckError(QString()).ClassName(), QStringLiteral("ECheckError"));
}

// ---- Owned and counted objects ----

struct IProbe : virtual IInternalObject {
  virtual int Id() const = 0;
};
// Inherits IInternalObject virtually, as IProbe does, so a class with both interfaces shares one
// such base between them and AsObject() has a single meaning.
struct INamed : virtual IInternalObject {
  virtual QString Name() const = 0;
};

// An owned object with two interfaces that reports its destruction.
class TOwnedProbe : public TSkipRefObject, public IProbe, public INamed {
 public:
  // Keeps a reference, not a copy, so the bool must outlive the probe. Tests declare it first for
  // that reason.
  explicit TOwnedProbe(bool& destroyed) : FDestroyed(destroyed) {}
  ~TOwnedProbe() override { FDestroyed = true; }
  int Id() const override { return 1; }
  QString Name() const override { return QStringLiteral("owned"); }

 private:
  bool& FDestroyed;
};

// A counted object that also answers IInternalObject, as pooled clients do.
class TCountedProbe : public TCountedInterfacedObject, public IProbe {
 public:
  // std::make_shared could not reach the private constructor, so the object is made with new and
  // handed straight to a shared_ptr. A probe is therefore under shared ownership from the start,
  // which HandOut() builds on.
  static std::shared_ptr<TCountedProbe> Create(bool& destroyed) {
    return std::shared_ptr<TCountedProbe>(new TCountedProbe(destroyed));
  }
  ~TCountedProbe() override { FDestroyed = true; }
  // Because the probe gives out its object here, the raw-pointer case below means something: the
  // object can be reached, and it must still not be deleted.
  TObject* AsObject() override { return this; }
  int Id() const override { return 2; }
  std::shared_ptr<IProbe> HandOut() { return SharedThis<IProbe>(); }

 private:
  explicit TCountedProbe(bool& destroyed) : FDestroyed(destroyed) {}
  bool& FDestroyed;
};

TEST(FreeInterfaceObject, FreesAnOwnedObjectAndClearsTheVariable) {
  bool destroyed = false;
  IProbe* probe = new TOwnedProbe(destroyed);
  // A cross cast between sibling interfaces: neither derives from the other, so the way leads
  // through the complete object and needs dynamic_cast.
  INamed* named = dynamic_cast<INamed*>(probe);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(probe->AsObject(), named->AsObject());  // one object behind every interface

  // Only the variable passed in is set to null. The named pointer still holds the old address and
  // must not be used from here on.
  FreeInterfaceObject(probe);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(probe, nullptr);
  FreeInterfaceObject(probe);  // null: nothing
}

TEST(FreeInterfaceObject, OnlyDropsOneReferenceOfACountedObject) {
  bool destroyed = false;
  std::shared_ptr<IProbe> first = TCountedProbe::Create(destroyed);
  std::shared_ptr<IProbe> second = first;

  // The count falls from 2 to 1, so the object lives on. Releasing second at the end brings it to
  // 0 and runs the destructor.
  FreeInterfaceObject(first);
  EXPECT_EQ(first, nullptr);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(second->Id(), 2);

  // A raw pointer to a counted object is borrowed: clearing it never frees the object.
  IProbe* raw = second.get();
  FreeInterfaceObject(raw);
  EXPECT_EQ(raw, nullptr);
  EXPECT_FALSE(destroyed);

  FreeInterfaceObject(second);
  EXPECT_TRUE(destroyed);
}

TEST(FreeInterfaceObject, OnlyClearsAPointerToAnObjectWithoutIInternalObject) {
  struct TPlain : IInterface {} plain;  // on the stack: freeing it would be caught by the sanitizer
  IInterface* pointer = &plain;
  FreeInterfaceObject(pointer);
  EXPECT_EQ(pointer, nullptr);
}

TEST(CountedObject, HandsItselfOutSharingOwnership) {
  bool destroyed = false;
  std::shared_ptr<TCountedProbe> probe = TCountedProbe::Create(destroyed);
  // The new pointer joins the existing count, hence 2 below. A second, independent count would
  // destroy the object as soon as probe is reset.
  std::shared_ptr<IProbe> handed = probe->HandOut();
  EXPECT_EQ(probe.use_count(), 2);
  EXPECT_EQ(probe->SharedThis<INamed>(), nullptr);  // an interface it does not implement
  probe.reset();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(handed->Id(), 2);
  handed.reset();
  EXPECT_TRUE(destroyed);
}

TEST(GetObjectInterface, AnswersForObjectsWithInterfacesOnly) {
  bool destroyed = false;
  TOwnedProbe owned(destroyed);
  // The result is cast back to IProbe before the comparison, because the base parts of one object
  // can lie at different addresses.
  EXPECT_EQ(dynamic_cast<IProbe*>(GetObjectInterface(&owned)), static_cast<IProbe*>(&owned));
  TString unrelated;
  EXPECT_EQ(GetObjectInterface(&unrelated), nullptr);
  // A bare nullptr carries no type; the cast selects the raw-pointer form rather than the one for
  // shared pointers.
  EXPECT_EQ(GetObjectInterface(static_cast<TObject*>(nullptr)), nullptr);

  std::shared_ptr<TCountedProbe> counted = TCountedProbe::Create(destroyed);
  std::shared_ptr<IInterface> root = GetObjectInterface(counted);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(counted.use_count(), 2);
  EXPECT_EQ(GetObjectInterface(std::make_shared<TString>()), nullptr);
}

// ---- Boxed values ----

TEST(BoxedValues, HoldTheirOwnCopies) {
  auto text = TString::CreateFmt(QStringLiteral("%s=%d"), {"size", 42});
  EXPECT_EQ(text->Value(), QStringLiteral("size=42"));
  auto clone = text->Clone();
  // The clone was taken before this change, so it must still read "size=42" afterwards; a shared
  // text would show "changed" in both.
  text->SetValue(QStringLiteral("changed"));
  EXPECT_EQ(clone->Value(), QStringLiteral("size=42"));
  EXPECT_EQ(TString::Create(QStringLiteral("x"))->Value(), QStringLiteral("x"));
  EXPECT_THROW(TString::CreateFmt(QStringLiteral("%d"), {"text"}), EConvertError);

  QVariant value(7);
  auto boxed = TVariant::Create(value);
  // The source changes both value and type after boxing, and the box must still hold the number 7.
  value = QStringLiteral("other");
  EXPECT_EQ(boxed->Value(), QVariant(7));
  boxed->SetValue(QVariant(true));
  EXPECT_EQ(boxed->Value(), QVariant(true));
}

// ---- Counted UTF-16 text ----

TEST(UnicodeString, EmptyTextHasNoBuffer) {
  IUnicodeStringPtr empty = TUnicodeString::FromWideString(QString());
  EXPECT_EQ(empty->Length(), 0);
  EXPECT_TRUE(empty->IsEmpty());
  // Empty text is a null pointer, not a pointer to a terminator, so callers must check it before
  // reading the first character.
  EXPECT_EQ(empty->GetPWideChar(), nullptr);
  EXPECT_EQ(TUnicodeString::FromPWideChar(nullptr)->Length(), 0);
  EXPECT_EQ(TUnicodeString::FromPAnsiChar(nullptr)->Length(), 0);
}

TEST(UnicodeString, CutsRangesAtTheEndAndRefusesPositionsBeforeTheStart) {
  // GetMid() takes a start counted from 1 and a length. From position 4 of "Hello" only "lo" is
  // left, however much is asked for; a start of 6 or 99, or a length of -3, gives empty text.
  const IUnicodeStringPtr text = TUnicodeString::FromWideString(QStringLiteral("Hello"));
  struct Case {
    IUnicodeStringPtr Result;
    const char* Expected;
  } cases[] = {
      {text->GetMid(1, 2), "He"}, {text->GetMid(4, 10), "lo"}, {text->GetMid(5, 1), "o"},
      {text->GetMid(6, 1), ""},   {text->GetMid(99, 1), ""},   {text->GetMid(2, -3), ""},
      {text->GetMid(3), "llo"},   {text->GetLeft(2), "He"},    {text->GetLeft(9), "Hello"},
      {text->GetRight(2), "lo"},  {text->GetRight(5), "Hello"}, {text->GetRight(0), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Result->GetWideString(), QString::fromUtf8(c.Expected));

  // Past the end a range is cut, but before the start it raises. GetRight(6) on five characters
  // would start at 5 - 6 + 1 = 0, which is why the second message names 0 and 6.
  EXPECT_EQ(RaisedMessage<Exception>([&] { text->GetMid(0, 1); }),
            QStringLiteral("String range is [1..5] instead of [0, 1]"));
  EXPECT_EQ(RaisedMessage<Exception>([&] { text->GetRight(6); }),
            QStringLiteral("String range is [1..5] instead of [0, 6]"));
}

TEST(UnicodeString, SetLengthGivesAFreshBufferToFill) {
  IUnicodeStringPtr text = TUnicodeString::FromWideString(QStringLiteral("xyz"));
  // This copy is taken before the raw buffer is written to. QString shares its data between
  // copies, so a write through the pointer could otherwise show up here.
  const QString source = text->GetWideString();
  text->SetLength(3);  // same length: contents kept
  EXPECT_EQ(text->GetWideString(), QStringLiteral("xyz"));
  text->SetLength(4);
  char16_t* buffer = text->GetPWideChar();
  ASSERT_NE(buffer, nullptr);
  // Four characters need five places: index 4 holds the terminator and is there before the buffer
  // is filled.
  EXPECT_EQ(buffer[4], u'\0');
  for (int i = 0; i < 4; ++i) buffer[i] = u"abcd"[i];
  EXPECT_EQ(text->GetWideString(), QStringLiteral("abcd"));
  EXPECT_EQ(source, QStringLiteral("xyz"));  // writing never reaches a copy taken earlier
  // A negative length is treated like zero and leaves no buffer.
  text->SetLength(-1);
  EXPECT_EQ(text->GetPWideChar(), nullptr);

  // The pointer carries no length, so the text ends at the first zero and "cd" is dropped.
  text->SetPWideChar(u"ab\0cd");
  EXPECT_EQ(text->GetWideString(), QStringLiteral("ab"));
  text->SetWideString(QStringLiteral("new"));
  EXPECT_EQ(text->Length(), 3);
}

TEST(UnicodeString, BuildsFromTextsAndComparesIgnoringCase) {
  // A lone E9 byte is not valid UTF-8 and is read as one character, while the pair C3 A9 in the
  // next line is decoded as UTF-8; both give "é".
  EXPECT_EQ(TUnicodeString::FromAnsiString(QByteArray("caf\xE9"))->GetWideString(), QStringLiteral("café"));
  EXPECT_EQ(TUnicodeString::FromPAnsiChar("caf\xC3\xA9")->GetWideString(), QStringLiteral("café"));
  EXPECT_EQ(TUnicodeString::FromWideStrings({QStringLiteral("/home/"), QStringLiteral("ä")})->GetWideString(),
            QStringLiteral("/home/ä"));
  // Each piece is decoded by itself. Joined first, the bytes would mix both encodings, and no
  // single reading would give "aéé".
  EXPECT_EQ(TUnicodeString::FromAnsiStrings({QByteArray("a\xE9"), QByteArray("\xC3\xA9")})->GetWideString(),
            QStringLiteral("aéé"));

  const IUnicodeStringPtr apple = TUnicodeString::FromWideString(QStringLiteral("Äpfel"));
  // Ignoring case has to work beyond ASCII: "Ä" and "ä" must match as well.
  EXPECT_TRUE(apple->SameText(*TUnicodeString::FromWideString(QStringLiteral("äPFEL"))));
  EXPECT_FALSE(apple->SameText(*TUnicodeString::FromWideString(QStringLiteral("Apfel!"))));
}

TEST(UnicodeString, ConstantsRefuseEverySetter) {
  const IUnicodeStringPtr empty = TUnicodeString::Empty();
  // Comparing shared pointers compares addresses, so this shows that Empty() hands out one common
  // object. A setter that worked on it would change the text for its other holders too.
  EXPECT_EQ(empty, TUnicodeString::Empty());
  EXPECT_TRUE(empty->IsEmpty());
  const IUnicodeStringPtr fixed = std::make_shared<TConstantUnicodeString>(QStringLiteral("fixed"));
  for (const IUnicodeStringPtr& constant : {empty, fixed}) {
    const QString before = constant->GetWideString();
    EXPECT_EQ(RaisedMessage<EUnicodeConstant>([&] { constant->SetWideString(QStringLiteral("x")); }),
              QStringLiteral("SetWideString is restricted"));
    EXPECT_EQ(RaisedMessage<EUnicodeConstant>([&] { constant->SetPWideChar(u"x"); }),
              QStringLiteral("SetPWideChar is restricted"));
    EXPECT_EQ(RaisedMessage<EUnicodeConstant>([&] { constant->SetLength(9); }),
              QStringLiteral("SetLength is restricted"));
    EXPECT_EQ(constant->GetWideString(), before);
  }
}

// ---- Named attributes ----

int gLiveProbeAttrs = 0;

// Counts its live instances, since the end of an attribute held inside an owner cannot be seen
// from outside.
class TProbeAttr : public TCustomAttr {
 public:
  TProbeAttr() { ++gLiveProbeAttrs; }
  ~TProbeAttr() override { --gLiveProbeAttrs; }
};

TEST(CustomAttr, FindsOrAttachesByNameIgnoringCase) {
  TAttrOwner owner;
  // The first request for a name attaches the attribute and later ones return the same object, so
  // a value set through one reference is seen through the next, whatever the case of the name.
  TStringAttr::Get(owner, QStringLiteral("LanguageFile")).SetValue(QStringLiteral("de.xml"));
  TStringAttr& again = TStringAttr::Get(owner, QStringLiteral("LANGUAGEFILE"));
  EXPECT_EQ(again.Value(), QStringLiteral("de.xml"));
  EXPECT_EQ(&again, owner.FindAttr(QStringLiteral("languagefile")));

  EXPECT_EQ(TCardinalAttr::Get(owner, QStringLiteral("Count")).Value(), 0u);
  // Above 2147483647, the largest signed 32-bit number, so the value would not survive being held
  // as a signed one.
  TCardinalAttr::Get(owner, QStringLiteral("Count")).SetValue(4000000000u);
  EXPECT_EQ(TCardinalAttr::Get(owner, QStringLiteral("Count")).Value(), 4000000000u);

  // A name belongs to one attribute whatever its type: asking with another type raises instead of
  // replacing or adding one. An empty name cannot be attached, but looking it up just finds
  // nothing.
  EXPECT_THROW(TCardinalAttr::Get(owner, QStringLiteral("LanguageFile")), EInvalidCast);
  EXPECT_THROW(TStringAttr::Get(owner, QString()), EInvalidArgument);
  EXPECT_EQ(owner.FindAttr(QString()), nullptr);
}

TEST(CustomAttr, OwnerFreesItsAttributesButNotTheObjectsTheyPointAt) {
  bool destroyed = false;
  // Lives on the stack and outside the inner block, so it outlasts the owner; an attribute that
  // deleted its target would set the flag.
  TOwnedProbe window(destroyed);
  {
    TAttrOwner owner;
    TObjectAttr::Get(owner, QStringLiteral("GuidObject")).SetValue(&window);
    EXPECT_EQ(TObjectAttr::Get(owner, QStringLiteral("GuidObject")).Value(), &window);
    TCustomAttr::Get<TProbeAttr>(owner, QStringLiteral("Probe"));
    EXPECT_EQ(gLiveProbeAttrs, 1);
  }
  EXPECT_EQ(gLiveProbeAttrs, 0);
  EXPECT_FALSE(destroyed);
}

// ---- File-name masks ----

TEST(WideMask, MatchesWholeNamesIgnoringCase) {
  // A mask must cover the whole name. "*.*" needs a real dot, so "README" fails and "README."
  // passes. In "a*b*c" against "abcbc" the first "c" is not the end, so the second star has to
  // stretch over "cb".
  struct Case {
    const char* Mask;
    const char* Name;
    bool Matches;
  } cases[] = {
      {"*.txt", "A.TXT", true},       {"*.txt", "a.txt.bak", false}, {"[!a]*", "abc", false},
      {"[!a]*", "Bcd", true},         {"a?c", "abc", true},          {"a?c", "ac", false},
      {"a?c", "abbc", false},         {"[a-c]x", "Bx", true},        {"[a-c]x", "dx", false},
      {"[A-C]x", "bX", true},         {"[xa-c]", "X", true},         {"*.*", "README", false},
      {"*.*", "README.", true},       {"", "", true},                {"", "a", false},
      {"*", "", true},                {"**", "any.thing", true},     {"?", "", false},
      {"a*b*c", "aXbYc", true},       {"a*b*c", "aXbYcZ", false},    {"a*b*c", "abcbc", true},
      {"[ab]*[!0-9]", "b12x", true},  {"[ab]*[!0-9]", "b123", false}, {"Ä*", "äpfel", true},
      {"report[0-9].doc", "REPORT7.DOC", true},
  };
  for (const Case& c : cases) {
    // The name comes first and the mask second, the reverse of the table. Both are QString, so
    // swapping them would still compile.
    EXPECT_EQ(WideMatchesMask(QString::fromUtf8(c.Name), QString::fromUtf8(c.Mask)), c.Matches)
        << c.Mask << " ~ " << c.Name;
  }
}

TEST(WideMask, InvalidMasksNameThePlaceOfTheFault) {
  // Positions count from 1, and an unfinished mask is reported one past its end: "[ab" has three
  // characters and fails at 4. In "x[]" the fault is the bracket that closes an empty set, at 3.
  struct Case {
    const char* Mask;
    int Position;
  } cases[] = {{"[ab", 4}, {"[!", 3}, {"x[]", 3}, {"[-a]", 2}, {"[a-]", 4}, {"[a-", 4}, {"*[", 3}};
  for (const Case& c : cases) {
    const QString mask = QString::fromUtf8(c.Mask);
    // Constructing the mask is enough to raise, before a name is matched against it.
    EXPECT_EQ(RaisedMessage<EMaskException>([&] { TWideMask m(mask); }),
              QStringLiteral("'%1' is an invalid mask at (%2)").arg(mask).arg(c.Position));
  }
}

TEST(WideMask, StarsNeverBacktrackExponentially) {
  // A matcher that retried every placement of each star would hardly finish on 20000 equal
  // letters. No time is asserted, so such a matcher would show up as a hanging test.
  const QString name(20000, QLatin1Char('a'));
  const TWideMask many(QStringLiteral("*a*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_FALSE(many.Matches(name));
  EXPECT_TRUE(many.Matches(name + QLatin1Char('b')));
  EXPECT_FALSE(TWideMask(QStringLiteral("*a?a*[!a]")).Matches(name));
}

}  // namespace
