#pragma once
// The string lists of the system: UTF-16 items, each with an optional object, name=value access,
// delimited and comma text, line text, and files in UTF-8 without a byte-order mark.
//
// - TUTF8Strings: the abstract list with everything that is built on item access.
// - TUTF8StringList: the array-backed list with sorting, binary Find, duplicates rules and events.
// - TUTF8RTHashedStringList: a TUTF8StringList with 64-bit hash indexes of its items and names,
//   for fast IndexOf and IndexOfName; it may own its objects.
// - TUTF8NamedInterfaceList: an ordered list of (name, interface) pairs holding each interface.
// - TInt64List: a growable array of 64-bit integers (the hash indexes of the hashed list).
//
// No list is thread-safe: a list belongs to one thread or to its caller's lock.
// A bad index raises EStringListError "List index out of bounds (%d)".

#include <QChar>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/Interfaces.h"

class TStream;

// An event that reports the object it happened to.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Raises EListError "List index out of bounds (%d)" unless 0 <= Index < Count: the index error of
// every list that is no string list.
void CheckListIndex(int Index, int Count);

class TUTF8Strings : public TObject {
 public:
  TUTF8Strings() = default;
  TUTF8Strings(const TUTF8Strings&) = delete;
  TUTF8Strings& operator=(const TUTF8Strings&) = delete;

  // Item access. Index 0..Count-1; PutString replaces the text and keeps the object.
  virtual QString GetString(int Index) const = 0;
  virtual void PutString(int Index, const QString& S);
  // The base list has no objects: GetObject gives null and PutObject does nothing.
  virtual TObject* GetObject(int Index) const;
  virtual void PutObject(int Index, TObject* AObject);
  virtual int GetCount() const = 0;
  int Count() const { return GetCount(); }
  QString Strings(int Index) const { return GetString(Index); }
  TObject* Objects(int Index) const { return GetObject(Index); }
  virtual int GetCapacity() const;
  virtual void SetCapacity(int NewCapacity);
  int Capacity() const { return GetCapacity(); }

  // Adding, inserting and removing. Add and AddObject return the index of the item.
  virtual int Add(const QString& S);
  virtual int AddObject(const QString& S, TObject* AObject);
  void Append(const QString& S) { Add(S); }
  // Adds every item of Strings with its object, in one update bracket.
  void AddStrings(const TUTF8Strings& Strings);
  // Replaces the items and the five settings by those of Source, in one update bracket.
  // Assigning a list to itself changes nothing.
  void Assign(const TUTF8Strings& Source);
  virtual void Insert(int Index, const QString& S) = 0;
  virtual void InsertObject(int Index, const QString& S, TObject* AObject);
  virtual void Clear() = 0;
  virtual void Delete(int Index) = 0;
  virtual void Exchange(int Index1, int Index2);
  // Moves the item and its object from CurIndex to NewIndex.
  virtual void Move(int CurIndex, int NewIndex);

  // Lookups: the first index that matches, else -1.
  // IndexOf compares with CompareStrings; IndexOfName compares the part before the first
  // separator of the items that have one; IndexOfObject compares the pointer.
  virtual int IndexOf(const QString& S) const;
  virtual int IndexOfName(const QString& Name) const;
  int IndexOfObject(const TObject* AObject) const;
  // The same count and every item equal code unit by code unit, in the same order.
  bool Equals(const TUTF8Strings& Strings) const;
  // <0, 0 or >0; the base compares by the user's locale, ignoring case.
  virtual int CompareStrings(const QString& S1, const QString& S2) const;

  // Name=value access; the name is the part before the first separator.
  // GetName and GetValueFromIndex give "" for an item without separator.
  QString GetName(int Index) const;
  QString Names(int Index) const { return GetName(Index); }
  QString GetValue(const QString& Name) const;
  QString Values(const QString& Name) const { return GetValue(Name); }
  // A non-empty Value replaces the first item of that name (or adds one); an empty Value
  // deletes it. A sorted list adds a new name by its order and refuses a replacement.
  void SetValue(const QString& Name, const QString& Value);
  // "" for a negative index.
  QString GetValueFromIndex(int Index) const;
  QString ValueFromIndex(int Index) const { return GetValueFromIndex(Index); }

  // Text: every item followed by LineBreak. Setting it replaces the items by the lines; with
  // the default line break CR, LF and CR LF all end a line, otherwise exactly LineBreak does.
  // A final line break gives no empty item.
  QString GetTextStr() const;
  void SetTextStr(const QString& Value);
  QString Text() const { return GetTextStr(); }
  void SetText(const QString& Value) { SetTextStr(Value); }
  // Delimited text: items joined by Delimiter; an item holding the quote character, the
  // delimiter or (unless StrictDelimiter) a character 1..32 is quoted with doubled quotes.
  // A single empty item is written as two quote characters.
  QString DelimitedText() const;
  void SetDelimitedText(const QString& Value);
  // Comma text: delimited text with "," and '"'. Reading leaves the settings as they are;
  // writing sets Delimiter and QuoteChar to them first.
  QString CommaText() const;
  void SetCommaText(const QString& Value);

  // Settings, with their defaults: ",", '"', "=", CR LF, false.
  QChar Delimiter() const { return FDelimiter; }
  void SetDelimiter(QChar Value) { FDelimiter = Value; }
  QChar QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(QChar Value) { FQuoteChar = Value; }
  QChar NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(QChar Value) { FNameValueSeparator = Value; }
  const QString& LineBreak() const { return FLineBreak; }
  void SetLineBreak(const QString& Value) { FLineBreak = Value; }
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool Value) { FStrictDelimiter = Value; }

  // Update brackets nest; the list reports changes once, when the outermost bracket closes.
  // EndUpdate without BeginUpdate raises EAssertionFailed.
  void BeginUpdate();
  void EndUpdate();

  // Files and streams hold UTF-8 without a byte-order mark. Loading reads from the stream's
  // position to its end and does not look for a byte-order mark (one stays as U+FEFF).
  // Saving writes all bytes or raises EWriteError; file errors raise EFOpenError/EFCreateError.
  void LoadFromFile(const QString& FileName);
  void LoadFromStream(TStream& Stream);
  void SaveToFile(const QString& FileName) const;
  void SaveToStream(TStream& Stream) const;

 protected:
  // Called with true when the first bracket opens and with false when the last one closes.
  virtual void SetUpdateState(bool Updating);
  int UpdateCount() const { return FUpdateCount; }
  // Runs body inside an update bracket that closes also when body raises.
  template <class Body>
  void InUpdate(Body&& body) {
    BeginUpdate();
    try {
      body();
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }

 private:
  QString DelimitedTextWith(QChar Delimiter, QChar Quote) const;

  QChar FDelimiter = QLatin1Char(',');
  QString FLineBreak = QStringLiteral("\r\n");
  QChar FQuoteChar = QLatin1Char('"');
  QChar FNameValueSeparator = QLatin1Char('=');
  bool FStrictDelimiter = false;
  int FUpdateCount = 0;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TUTF8StringList;
// Compares the items at two indexes of List: <0, 0 or >0.
using TUTF8StringListSortCompare = std::function<int(TUTF8StringList& List, int Index1, int Index2)>;

class TUTF8StringList : public TUTF8Strings {
 public:
  TUTF8StringList() = default;

  QString GetString(int Index) const override;
  TObject* GetObject(int Index) const override;
  // Raises "Operation not allowed on sorted list" on a sorted list.
  void PutString(int Index, const QString& S) override;
  void PutObject(int Index, TObject* AObject) override;
  int GetCount() const override { return FCount; }
  int GetCapacity() const override { return FCapacity; }
  // Reallocates to exactly NewCapacity items; below Count raises "List capacity too high (%d)".
  void SetCapacity(int NewCapacity) override;

  int Add(const QString& S) override;
  // Unsorted: appends. Sorted: inserts by the sort order, and for an item already there
  // dupIgnore returns its index, dupError raises "String list does not allow duplicates" and
  // dupAccept inserts before its equals.
  int AddObject(const QString& S, TObject* AObject) override;
  // Index 0..Count; on a sorted list raises "Operation not allowed on sorted list".
  void Insert(int Index, const QString& S) override;
  void InsertObject(int Index, const QString& S, TObject* AObject) override;
  // The objects of the items are never freed here.
  void Clear() override;
  void Delete(int Index) override;
  void Exchange(int Index1, int Index2) override;
  // Both indexes 0..Count-1. A sorted list raises "Operation not allowed on sorted list".
  // A refused move changes nothing.
  void Move(int CurIndex, int NewIndex) override;
  int IndexOf(const QString& S) const override;
  // Compares by the user's locale, respecting CaseSensitive.
  int CompareStrings(const QString& S1, const QString& S2) const override;

  // Binary search of a sorted list: true when an item equal to S exists. Index is the first
  // equal item the search met (with dupAccept the first of the equal items), or where S would
  // be inserted.
  virtual bool Find(const QString& S, int& Index) const;
  // Sorts by CompareStrings; nothing happens on a list that is already Sorted.
  void Sort();
  // Sorts with Compare (a quicksort: equal items keep no particular order); nothing happens on
  // a Sorted list or one of fewer than two items.
  virtual void CustomSort(const TUTF8StringListSortCompare& Compare);

  bool Sorted() const { return FSorted; }
  // true sorts the list first; false only clears the flag.
  void SetSorted(bool Value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
  bool CaseSensitive() const { return FCaseSensitive; }
  // A sorted list is sorted again under the new rule; an unsorted one keeps its order.
  void SetCaseSensitive(bool Value);

  // Called with the list before (OnChanging) and after (OnChange) each change, outside update
  // brackets only.
  const TNotifyEvent& OnChange() const { return FOnChange; }
  void SetOnChange(TNotifyEvent Value) { FOnChange = std::move(Value); }
  const TNotifyEvent& OnChanging() const { return FOnChanging; }
  void SetOnChanging(TNotifyEvent Value) { FOnChanging = std::move(Value); }

 protected:
  void SetUpdateState(bool Updating) override;
  virtual void Changed();
  virtual void Changing();
  virtual void InsertItem(int Index, const QString& S, TObject* AObject);
  // Raise as the writes do: "List index out of bounds (%d)", "Operation not allowed on sorted list".
  void CheckIndex(int Index) const;
  void CheckNotSorted() const;
  // Empties the object slot at Index without reporting a change; returns what it held.
  TObject* TakeObject(int Index);

 private:
  struct TUTF8StringItem {
    QString FString;
    TObject* FObject = nullptr;
  };

  void Grow();
  void ExchangeItems(int Index1, int Index2);
  void QuickSort(int L, int R, const TUTF8StringListSortCompare& Compare);

  // FList.size() is the capacity; the items are FList[0 .. FCount-1].
  std::vector<TUTF8StringItem> FList;
  int FCount = 0;
  int FCapacity = 0;
  bool FSorted = false;
  TDuplicates FDuplicates = dupIgnore;
  bool FCaseSensitive = false;
  TNotifyEvent FOnChange;
  TNotifyEvent FOnChanging;
};

// A growable array of signed 64-bit integers, at most MaxListSize entries.
// A bad index raises EListError "List index out of bounds (%d)".
class TInt64List final : public TObject {
 public:
  static constexpr int MaxListSize = 0x7FFFFFF;

  int Add(int64_t Item);
  // Index 0..Count.
  void Insert(int Index, int64_t Item);
  void Delete(int Index);
  // The first index at or after AFromIdx holding Item, else -1.
  int IndexOf(int64_t Item, int AFromIdx = 0) const;
  int64_t Get(int Index) const;
  void Put(int Index, int64_t Item);
  // Count and capacity to 0.
  void Clear();

  int Count() const { return FCount; }
  // Growing fills with zeros; outside 0..MaxListSize raises "List count too high (%d)".
  void SetCount(int NewCount);
  int Capacity() const { return FCapacity; }
  // Below Count or above MaxListSize raises "List capacity too high (%d)".
  void SetCapacity(int NewCapacity);

 private:
  void CheckIndex(int Index) const;
  void Grow();

  std::vector<int64_t> FList;  // sized to the capacity
  int FCount = 0;
  int FCapacity = 0;
};

// The hash of a text: a sum over its UTF-16 code units of (unit << (i mod ((n mod 23) + 1))) xor i,
// truncated to 32 bits and added sign-extended, wrapping at 64 bits; 0 for the empty text.
int64_t MakeHash(const QString& S);

// A TUTF8StringList that keeps the hash of every item and of every item's name (0 for an item
// without separator) for IndexOf and IndexOfName, which then compare texts only on equal hashes.
// Without CaseSensitive, texts are hashed and compared lower-cased code unit by code unit.
// A sort marks both indexes for a rebuild at their next use.
class TUTF8RTHashedStringList : public TUTF8StringList {
 public:
  // AOwnObjects: the list frees the object of an item that it deletes and of every item when it
  // is cleared or destroyed (never one that PutObject replaces).
  explicit TUTF8RTHashedStringList(bool AOwnObjects = false);
  ~TUTF8RTHashedStringList() override;

  void PutString(int Index, const QString& S) override;
  // The hash indexes make room too, so that filling a list sized beforehand copies nothing.
  void SetCapacity(int NewCapacity) override;
  void Clear() override;
  void Delete(int Index) override;
  void Exchange(int Index1, int Index2) override;
  int IndexOf(const QString& S) const override;
  // Only items that have a separator have a name, the empty one included.
  int IndexOfName(const QString& Name) const override;
  // The first item equal to S (as IndexOf compares); Index is left alone when there is none.
  // A sorted list still adds by the binary search of TUTF8StringList.
  bool Find(const QString& S, int& Index) const override;
  void CustomSort(const TUTF8StringListSortCompare& Compare) override;
  // The comparison of the lookups, so that sorting, the insertion point of a sorted list and its
  // duplicates agree with IndexOf: ordinal, ignoring case unless CaseSensitive (then code unit by
  // code unit); 0 exactly for the texts IndexOf takes for equal.
  int CompareStrings(const QString& S1, const QString& S2) const override;

  bool OwnObjects() const { return FOwnObjects; }
  void SetOwnObjects(bool Value) { FOwnObjects = Value; }

 protected:
  // OnChanging and OnChange see the indexes in step with the items.
  void Changed() override;
  void Changing() override;
  void InsertItem(int Index, const QString& S, TObject* AObject) override;

 private:
  // One hash per item, in item order. It is current when built under the list's present case
  // rule and separator; one that is not is rebuilt before it is read or patched.
  struct THashIndex {
    explicit THashIndex(bool ANames) : Names(ANames) {}
    const bool Names;  // the index of the names, else of whole items
    TInt64List List;
    bool Valid = false;
    bool CaseSensitive = false;
    QChar Separator;
  };

  // With OwnObjects, frees the objects from the last item to the first and empties their slots.
  void FreeOwnedObjects();
  QString Normalized(const QString& S) const;
  bool SameText(const QString& A, const QString& B) const;
  int64_t HashEntry(const THashIndex& Index, const QString& Item) const;
  bool IsCurrent(const THashIndex& Index) const;
  void MakeValid(THashIndex& Index) const;
  // Both indexes invalid, still one entry per item.
  void InvalidateHashes();
  // One change of the items: OnChanging, the inherited change (without its events), patch
  // applied to each current index (an outdated one is rebuilt), OnChange. When the change
  // raises, the indexes are invalidated, so they never describe items that are not there.
  template <class Change, class Patch>
  void ChangeItems(Change change, Patch patch);
  // Raises EAssertionFailed "Names: %d, Values: %d, Items: %d" when an index lost step.
  void CheckHashCounts() const;

  bool FOwnObjects;
  bool FHashRebuildNeeded = false;
  bool FQuiet = false;  // inside ChangeItems: the inherited change reports nothing
  mutable THashIndex FValueHash{false};
  mutable THashIndex FNameHash{true};
};

// An ordered list of (name, interface) pairs that holds one reference to each interface; a
// null interface is allowed. Names are looked up through the inner hashed list (AsStrings).
class TUTF8NamedInterfaceList : public TObject {
 public:
  TUTF8NamedInterfaceList();
  TUTF8NamedInterfaceList(const TUTF8NamedInterfaceList&) = delete;
  TUTF8NamedInterfaceList& operator=(const TUTF8NamedInterfaceList&) = delete;

  int Add(const QString& S, std::shared_ptr<IInterface> AInterface);
  // Adds every pair of Strings, in order.
  void AddStrings(const TUTF8NamedInterfaceList& Strings);
  void Insert(int Index, const QString& S, std::shared_ptr<IInterface> AInterface);
  // Releases every reference, from the last entry to the first.
  void Clear();
  // Releases the entry's reference and removes it.
  void Delete(int Index);
  void Exchange(int Index1, int Index2);
  // Hands the entry's reference to the caller; the entry stays with a null interface.
  std::shared_ptr<IInterface> Extract(int AIndex);
  // Deletes the first entry holding AInterface; its index, or -1.
  int Remove(const std::shared_ptr<IInterface>& AInterface);
  // Sorts by name with the inner list's comparison.
  void Sort();

  int IndexOf(const QString& S) const { return FItems.IndexOf(S); }
  int IndexOfName(const QString& Name) const { return FItems.IndexOfName(Name); }
  // The first entry holding that very object (compared by pointer), else -1.
  int IndexOfInterface(const std::shared_ptr<IInterface>& AInterface) const;

  int GetCount() const { return FItems.Count(); }
  int Count() const { return GetCount(); }
  int Capacity() const { return FItems.Capacity(); }
  void SetCapacity(int Value) { FItems.SetCapacity(Value); }
  // Makes room for one more entry: a full list grows to 2 * Count + 1.
  void EnsureCapacity();
  std::shared_ptr<IInterface> GetItem(int Index) const;
  // Replaces the interface at Index, releasing the old one.
  void SetItem(int Index, std::shared_ptr<IInterface> AInterface);
  QString GetName(int Index) const { return FItems.GetString(Index); }
  QChar GetDelimiter() const { return FItems.Delimiter(); }
  void SetDelimiter(QChar Value) { FItems.SetDelimiter(Value); }
  // The names; each object slot holds the list's own holder of the interface, which the inner
  // list owns: deleting through it releases the reference too.
  TUTF8RTHashedStringList& AsStrings() { return FItems; }
  const TUTF8RTHashedStringList& AsStrings() const { return FItems; }

 private:
  TUTF8RTHashedStringList FItems;
};
