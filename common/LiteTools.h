#pragma once
// Checks, the owned and counted object bases, boxed values for list object slots, a counted UTF-16
// text, named attributes of an owner, and file-name masks.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/Interfaces.h"

// ---- Checks: every failure raises ECheckError ----

// Raises "Check failed" when condition is false.
void Check(bool condition);
// Raises message when condition is false; returns condition otherwise.
bool Check(bool condition, const QString& message);
// Raises the formatted message when condition is false.
void CheckFmt(bool condition, const QString& format, std::initializer_list<FormatArg> args);
// Check(code >= 0), for result codes whose negative values mean failure.
void CheckSucceeded(int32_t code);

// ---- Owned objects behind interfaces ----
//
// An owned object implements interfaces but is never freed by the holders of those interfaces:
// its owner keeps it in a std::unique_ptr (or frees it with FreeInterfaceObject) and everyone else
// gets plain interface pointers, which must not be used after the owner has freed the object.
// Interfaces of owned objects derive virtually from IInternalObject, so AsObject is one slot.

struct IInternalObject : virtual IInterface {
  // The object that implements this interface (the same object for every interface it has).
  virtual TObject* AsObject() = 0;
};

// The base of owned objects (projects, settings, history, tree nodes). Not copyable: its identity
// is what interface holders point at.
class TSkipRefObject : public TObject, public virtual IInternalObject {
 public:
  TSkipRefObject() = default;
  TSkipRefObject(const TSkipRefObject&) = delete;
  TSkipRefObject& operator=(const TSkipRefObject&) = delete;
  TObject* AsObject() override { return this; }
};

// The base of reference-counted objects (file-system items, streams, hosts, clients): they live in
// std::shared_ptr as long as someone holds them. An object that hands itself out is made by a
// static Create(...) returning a shared_ptr and uses SharedThis after construction.
class TCountedObject : public TObject, public std::enable_shared_from_this<TCountedObject> {
 public:
  TCountedObject() = default;
  TCountedObject(const TCountedObject&) = delete;
  TCountedObject& operator=(const TCountedObject&) = delete;

  // This object as T (its class or an interface it implements), sharing ownership with its other
  // holders; null when it is not a T. Raises std::bad_weak_ptr when no shared_ptr holds it yet
  // (inside its constructor, or an object not made by Create).
  template <class T>
  std::shared_ptr<T> SharedThis() {
    return std::dynamic_pointer_cast<T>(shared_from_this());
  }
};

// The counted base of objects that implement interfaces.
class TCountedInterfacedObject : public TCountedObject, public virtual IInterface {};

// Frees the object behind a raw interface pointer when the caller owns it: nothing for null;
// otherwise the variable is cleared first, then an owned IInternalObject is freed. A pointer to
// any other object (a counted one, or one that is not an IInternalObject) is only cleared: raw
// pointers never hold a reference.
void DeleteInternalObject(IInterface* AInterface);

template <class I>
void FreeInterfaceObject(I*& AInterface) {
  DeleteInternalObject(std::exchange(AInterface, nullptr));
}

// A counted interface: drops this holder's reference; the object goes with its last holder.
template <class I>
void FreeInterfaceObject(std::shared_ptr<I>& AInterface) {
  AInterface.reset();
}

// The interface root of an object that has interfaces (owned or counted); null for any other
// object and for null.
inline IInterface* GetObjectInterface(TObject* AObject) { return Supports<IInterface>(AObject); }
template <class T>
std::shared_ptr<IInterface> GetObjectInterface(const std::shared_ptr<T>& AObject) {
  return Supports<IInterface>(AObject);
}

// ---- Boxed values for the object slot of list items ----

class TString : public TObject {
 public:
  explicit TString(QString AValue = QString()) : FValue(std::move(AValue)) {}
  static std::unique_ptr<TString> Create(const QString& AValue);
  // The formatted text (Format of common/Format.h; a bad format raises EConvertError).
  static std::unique_ptr<TString> CreateFmt(const QString& AFormat, std::initializer_list<FormatArg> AArgs);
  std::unique_ptr<TString> Clone() const;

  const QString& Value() const { return FValue; }
  void SetValue(const QString& AValue) { FValue = AValue; }

 private:
  QString FValue;
};

class TVariant : public TObject {
 public:
  explicit TVariant(QVariant AValue = QVariant()) : FValue(std::move(AValue)) {}
  static std::unique_ptr<TVariant> Create(const QVariant& AValue);

  const QVariant& Value() const { return FValue; }
  void SetValue(const QVariant& AValue) { FValue = AValue; }

 private:
  QVariant FValue;
};

// ---- Event types ----

// A method without arguments.
using TObjectEvent = std::function<void()>;
// A message for the user or a log: sender, caption, text and flags.
using TOnMessageEvent = std::function<void(TObject* Sender, const QString& ACaption, const QString& AMessage,
                                           const std::vector<int>& AFlags)>;

// ---- Counted UTF-16 text ----

// Raised by the setters of TConstantUnicodeString.
ORV_DECLARE_EXCEPTION(EUnicodeConstant, Exception)

struct IUnicodeString;
using IUnicodeStringPtr = std::shared_ptr<IUnicodeString>;

// A counted UTF-16 text. Lengths count code units; positions are 1-based.
struct IUnicodeString : virtual IInterface {
  virtual QString GetWideString() const = 0;
  virtual void SetWideString(const QString& ASource) = 0;
  // The NUL-terminated buffer, writable for Length() code units; null when the text is empty.
  virtual char16_t* GetPWideChar() = 0;
  // The text becomes ASource up to its first NUL; null gives the empty text.
  virtual void SetPWideChar(const char16_t* ASource) = 0;
  // Equal ignoring case, by the locale collation (CompareTextLocale).
  virtual bool SameText(const IUnicodeString& ACompareTo) const = 0;
  virtual int Length() const = 0;
  virtual bool IsEmpty() const = 0;
  // The text becomes exactly ALength code units (a negative length counts as 0); when the length
  // changes the old contents are dropped (NUL code units), to be filled through GetPWideChar.
  virtual void SetLength(int ALength) = 0;
  // A new text of up to ALength code units from APos, cut at the end of this text (a negative
  // ALength gives the empty text). APos below 1 raises Exception
  // "String range is [1..Length] instead of [APos, ALength]".
  virtual IUnicodeStringPtr GetMid(int APos, int ALength) const = 0;
  // The rest from APos.
  virtual IUnicodeStringPtr GetMid(int APos) const = 0;
  // GetMid(1, ALength).
  virtual IUnicodeStringPtr GetLeft(int ALength) const = 0;
  // GetMid(Length - ALength + 1, ALength): asking for more than Length raises the range error.
  virtual IUnicodeStringPtr GetRight(int ALength) const = 0;
};

class TUnicodeString : public TCountedInterfacedObject, public IUnicodeString {
 public:
  explicit TUnicodeString(QString AValue = QString()) : FBuffer(std::move(AValue)) {}

  QString AsWideString() const { return FBuffer; }
  QString GetWideString() const override { return FBuffer; }
  void SetWideString(const QString& ASource) override;
  char16_t* GetPWideChar() override;
  void SetPWideChar(const char16_t* ASource) override;
  bool SameText(const IUnicodeString& ACompareTo) const override;
  int Length() const override { return int(FBuffer.size()); }
  bool IsEmpty() const override { return FBuffer.isEmpty(); }
  void SetLength(int ALength) override;
  IUnicodeStringPtr GetMid(int APos, int ALength) const override;
  IUnicodeStringPtr GetMid(int APos) const override;
  IUnicodeStringPtr GetLeft(int ALength) const override;
  IUnicodeStringPtr GetRight(int ALength) const override;

  static IUnicodeStringPtr FromWideString(const QString& AValue);
  static IUnicodeStringPtr FromPWideChar(const char16_t* AValue);
  // 8-bit texts are decoded with the project codec (DecodeAnsiText); null gives the empty text.
  static IUnicodeStringPtr FromAnsiString(const QByteArray& AValue);
  static IUnicodeStringPtr FromPAnsiChar(const char* AValue);
  // The texts concatenated.
  static IUnicodeStringPtr FromWideStrings(const QStringList& AValues);
  static IUnicodeStringPtr FromAnsiStrings(const QList<QByteArray>& AValues);
  // The one shared empty constant.
  static IUnicodeStringPtr Empty();

 protected:
  QString FBuffer;
};

// A text fixed at construction: SetWideString, SetPWideChar and SetLength raise EUnicodeConstant
// ("SetWideString is restricted", ...). Nothing may write through its GetPWideChar either.
class TConstantUnicodeString : public TUnicodeString {
 public:
  explicit TConstantUnicodeString(const QString& AString) : TUnicodeString(AString) {}
  void SetWideString(const QString& ASource) override;
  void SetPWideChar(const char16_t* ASource) override;
  void SetLength(int ALength) override;
};

// ---- Named attributes attached to an owner ----

class TCustomAttr;

// The owner side of attributes: keeps each one under its name (names compare ignoring case) and
// frees them with itself. TAttrOwner (below) keeps them in memory; an owner of another kind (a Qt
// object) can implement this itself.
struct IAttrOwner : virtual IInterface {
  // The attribute named AName, or null.
  virtual TCustomAttr* FindAttr(const QString& AName) const = 0;
  // Takes AAttr under AName; raises EInvalidArgument (AAttr is freed) when AName is empty or
  // already taken.
  virtual void AddAttr(const QString& AName, std::unique_ptr<TCustomAttr> AAttr) = 0;
};

// A value attached to an owner under a name.
class TCustomAttr : public TObject {
 public:
  // The attribute named AName on AOwner: the existing one, which must be a T (else EInvalidCast),
  // or a new T, which AOwner owns from now on.
  template <class T>
  static T& Get(IAttrOwner& AOwner, const QString& AName) {
    if (TCustomAttr* found = AOwner.FindAttr(AName)) {
      if (T* typed = dynamic_cast<T*>(found)) return *typed;
      RaiseAttrTypeMismatch(AName);
    }
    auto created = std::make_unique<T>();
    T& result = *created;
    AOwner.AddAttr(AName, std::move(created));
    return result;
  }

 private:
  [[noreturn]] static void RaiseAttrTypeMismatch(const QString& AName);
};

template <class V>
class TValueAttr : public TCustomAttr {
 public:
  const V& Value() const { return FValue; }
  void SetValue(const V& AValue) { FValue = AValue; }
  // TCustomAttr::Get of this attribute type.
  static TValueAttr& Get(IAttrOwner& AOwner, const QString& AName) {
    return TCustomAttr::Get<TValueAttr>(AOwner, AName);
  }

 private:
  V FValue{};
};

using TStringAttr = TValueAttr<QString>;
using TCardinalAttr = TValueAttr<uint32_t>;
// The object is not owned by the attribute.
using TObjectAttr = TValueAttr<TObject*>;

// The attributes of an owner kept in memory.
class TAttrOwner : public IAttrOwner {
 public:
  TCustomAttr* FindAttr(const QString& AName) const override;
  void AddAttr(const QString& AName, std::unique_ptr<TCustomAttr> AAttr) override;

 private:
  std::map<QString, std::unique_ptr<TCustomAttr>> FAttrs;  // by LowerOrdinal of the name
};

// ---- File-name masks ----

// Raised for a mask that cannot be read: "'%s' is an invalid mask at (%d)" with the 1-based
// position where reading failed.
ORV_DECLARE_EXCEPTION(EMaskException, Exception)

// A file-name mask: "*" any run of code units (also none), "?" exactly one, "[set]" one of the
// set, which may hold ranges ("a-z") and start with "!" for the complement; everything else
// literal. Letters compare ignoring case, code unit by code unit. A set that is empty, not closed,
// or starts a range without a first character is an invalid mask.
class TWideMask {
 public:
  // Reads the mask; raises EMaskException when it is invalid.
  explicit TWideMask(const QString& MaskValue);
  // Whether the whole of Filename matches. Time grows with mask length times name length at most.
  bool Matches(const QString& Filename) const;

 private:
  struct TMaskStep {
    enum class TKind { Literal, AnyChar, AnyRun, CharSet } Kind;
    char16_t Char = 0;                                  // Literal, lower-cased
    bool Negate = false;                                // CharSet
    std::vector<std::pair<char16_t, char16_t>> Ranges;  // CharSet, lower-cased bounds
    bool MatchesChar(char16_t c) const;
  };
  std::vector<TMaskStep> FInternalMask;
};

// TWideMask(MaskValue).Matches(Filename).
bool WideMatchesMask(const QString& Filename, const QString& MaskValue);
