/*
 * Holds ordered string lists with an object per item, hashed lookup over them, a list of named
 * shared interfaces and the int64 list that stores the hashes. TUTF8Strings builds searching,
 * name-value pairs and the text and delimited forms on a few primitives; TUTF8StringList supplies
 * these over an array and adds sorting, duplicate rules and change events. TUTF8RTHashedStringList
 * keeps two indexes of hashes parallel to the items, for whole texts and for names, and routes
 * inserts, deletes, replacements and swaps through ChangeItems to keep them aligned.
 * TUTF8NamedInterfaceList wraps such a list, which owns the holders of its references.
 */
#include "common/UTF8Lists.h"

#include <QStringDecoder>
#include <algorithm>

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/Streams.h"
#include "common/TextCompare.h"

namespace {

// Growth of a full array: by 4 below 9 items, by 16 below 65, else by a quarter.
int GrowthDelta(int capacity) {
  // An empty list grows through capacities 4, 8, 12, 28, 44, 60, 76 and 95, so a full list gains
  // free slots each time.
  if (capacity > 64) return capacity / 4;
  if (capacity > 8) return 16;
  return 4;
}

QString IndexErrorText(int index) {
  return Format(QStringLiteral("List index out of bounds (%d)"), {index});
}

[[noreturn]] void ListIndexError(int index) { throw EStringListError(IndexErrorText(index)); }

// Moves the first count items into an array of exactly capacity items.
template <class T>
void Reallocate(std::vector<T>& list, int count, int capacity) {
  // The vector's size is the capacity, so slots past count exist and can be assigned by index. The
  // new array is allocated before anything moves: if that fails, the old list is intact.
  std::vector<T> next(size_t(capacity), T{});
  std::move(list.begin(), list.begin() + count, next.begin());
  list.swap(next);
}

// The blanks and control characters that end unquoted items and are skipped around them.
bool IsBlank(QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; }

}  // namespace

// ---- TUTF8Strings ----------------------------------------------------------------------------

void TUTF8Strings::PutString(int Index, const QString& S) {
  TObject* const object = GetObject(Index);
  Delete(Index);
  InsertObject(Index, S, object);
}

TObject* TUTF8Strings::GetObject(int) const { return nullptr; }

void TUTF8Strings::PutObject(int, TObject*) {}

int TUTF8Strings::GetCapacity() const { return GetCount(); }

void TUTF8Strings::SetCapacity(int) {}

int TUTF8Strings::Add(const QString& S) {
  const int index = GetCount();
  Insert(index, S);
  return index;
}

int TUTF8Strings::AddObject(const QString& S, TObject* AObject) {
  // The index comes from Add, not from the old count, since an override may place the item
  // elsewhere, as a sorted list does.
  const int index = Add(S);
  PutObject(index, AObject);
  return index;
}

void TUTF8Strings::AddStrings(const TUTF8Strings& Strings) {
  InUpdate([&] {
    const int count = Strings.GetCount();  // adding a list to itself adds its items once
    for (int i = 0; i < count; ++i) AddObject(Strings.GetString(i), Strings.GetObject(i));
  });
}

void TUTF8Strings::Assign(const TUTF8Strings& Source) {
  // Without this test Clear would empty the source before it is copied.
  if (&Source == this) return;
  InUpdate([&] {
    Clear();
    FDelimiter = Source.FDelimiter;
    FLineBreak = Source.FLineBreak;
    FQuoteChar = Source.FQuoteChar;
    FNameValueSeparator = Source.FNameValueSeparator;
    FStrictDelimiter = Source.FStrictDelimiter;
    AddStrings(Source);
  });
}

void TUTF8Strings::InsertObject(int Index, const QString& S, TObject* AObject) {
  Insert(Index, S);
  PutObject(Index, AObject);
}

void TUTF8Strings::Exchange(int Index1, int Index2) {
  InUpdate([&] {
    const QString s = GetString(Index1);
    TObject* const object = GetObject(Index1);
    PutString(Index1, GetString(Index2));
    PutObject(Index1, GetObject(Index2));
    PutString(Index2, s);
    PutObject(Index2, object);
  });
}

// NewIndex is the position after the removal: moving index 0 to 2 in A, B, C first leaves B, C and
// then gives B, C, A.
void TUTF8Strings::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  InUpdate([&] {
    const QString s = GetString(CurIndex);
    TObject* const object = GetObject(CurIndex);
    PutObject(CurIndex, nullptr);  // a list that owns its objects must not free this one
    Delete(CurIndex);
    InsertObject(NewIndex, s, object);
  });
}

int TUTF8Strings::IndexOf(const QString& S) const {
  const int count = GetCount();
  for (int i = 0; i < count; ++i)
    if (CompareStrings(GetString(i), S) == 0) return i;
  return -1;
}

// The name ends at the first separator, so with = the item a=b=c has the name a. An item without a
// separator matches no name, not even an empty one.
int TUTF8Strings::IndexOfName(const QString& Name) const {
  const int count = GetCount();
  for (int i = 0; i < count; ++i) {
    const QString s = GetString(i);
    const qsizetype p = s.indexOf(FNameValueSeparator);
    if (p >= 0 && CompareStrings(s.left(p), Name) == 0) return i;
  }
  return -1;
}

int TUTF8Strings::IndexOfObject(const TObject* AObject) const {
  const int count = GetCount();
  for (int i = 0; i < count; ++i)
    if (GetObject(i) == AObject) return i;
  return -1;
}

// Compares the strings exactly, whatever the case setting, and leaves objects out.
bool TUTF8Strings::Equals(const TUTF8Strings& Strings) const {
  const int count = GetCount();
  if (count != Strings.GetCount()) return false;
  for (int i = 0; i < count; ++i)
    if (GetString(i) != Strings.GetString(i)) return false;
  return true;
}

int TUTF8Strings::CompareStrings(const QString& S1, const QString& S2) const {
  return CompareTextLocale(S1, S2, false);
}

QString TUTF8Strings::GetName(int Index) const {
  const QString s = GetString(Index);
  const qsizetype p = s.indexOf(FNameValueSeparator);
  return p < 0 ? QString() : s.left(p);
}

QString TUTF8Strings::GetValue(const QString& Name) const {
  const int index = IndexOfName(Name);
  return index < 0 ? QString() : GetValueFromIndex(index);
}

void TUTF8Strings::SetValue(const QString& Name, const QString& Value) {
  const int index = IndexOfName(Name);
  if (Value.isEmpty()) {
    if (index >= 0) Delete(index);
    return;
  }
  const QString item = Name + FNameValueSeparator + Value;
  if (index < 0)
    Add(item);  // a sorted list places it by its order
  else
    PutString(index, item);
}

QString TUTF8Strings::GetValueFromIndex(int Index) const {
  if (Index < 0) return QString();
  const QString s = GetString(Index);
  const qsizetype p = s.indexOf(FNameValueSeparator);
  return p < 0 ? QString() : s.mid(p + 1);
}

// The break follows the last item too: a and b with the line break \n give a\nb\n. SetTextStr
// takes that final break as an end, not as the start of another item.
QString TUTF8Strings::GetTextStr() const {
  QString result;
  const int count = GetCount();
  for (int i = 0; i < count; ++i) {
    result += GetString(i);
    result += FLineBreak;
  }
  return result;
}

void TUTF8Strings::SetTextStr(const QString& Value) {
  InUpdate([&] {
    Clear();
    const qsizetype n = Value.size();
    qsizetype p = 0;
    // With the \r\n setting a lone \r or \n ends a line as well, so a\r\nb\rc\n gives a, b and c.
    if (FLineBreak == QLatin1String("\r\n")) {
      while (p < n) {
        const qsizetype start = p;
        while (p < n && Value[p] != QLatin1Char('\r') && Value[p] != QLatin1Char('\n')) ++p;
        Add(Value.mid(start, p - start));
        // The order of these two tests makes \r\n one break, while \n\r counts as two with an
        // empty item between.
        if (p < n && Value[p] == QLatin1Char('\r')) ++p;
        if (p < n && Value[p] == QLatin1Char('\n')) ++p;
      }
    } else if (FLineBreak.isEmpty()) {
      if (n > 0) Add(Value);  // nothing to split at
    } else {
      while (p < n) {
        qsizetype end = Value.indexOf(FLineBreak, p);
        if (end < 0) end = n;
        Add(Value.mid(p, end - p));
        p = end < n ? end + FLineBreak.size() : n;
      }
    }
  });
}

QString TUTF8Strings::DelimitedTextWith(QChar Delimiter, QChar Quote) const {
  const int count = GetCount();
  // One empty item would otherwise give the same empty text as an empty list; the quote pair reads
  // back as that item.
  if (count == 1 && GetString(0).isEmpty()) return QString(2, Quote);
  QString result;
  for (int i = 0; i < count; ++i) {
    const QString s = GetString(i);
    // Quotes are needed wherever reading would split or misread the item; outside strict mode that
    // includes blanks, at which SetDelimitedText splits too.
    const bool quote = std::any_of(s.begin(), s.end(), [&](QChar c) {
      return c == Quote || c == Delimiter || (!FStrictDelimiter && IsBlank(c));
    });
    if (quote) {
      QString doubled = s;
      doubled.replace(Quote, QString(2, Quote));
      result += Quote + doubled + Quote;
    } else {
      result += s;
    }
    result += Delimiter;
  }
  result.chop(1);
  return result;
}

QString TUTF8Strings::DelimitedText() const { return DelimitedTextWith(FDelimiter, FQuoteChar); }

QString TUTF8Strings::CommaText() const {
  return DelimitedTextWith(QLatin1Char(','), QLatin1Char('"'));
}

// Outside strict mode blanks separate items as the delimiter does: with the comma, a "b c",d gives
// the three items a, b c and d. Strict mode keeps blanks, so a b,c gives a b and c.
void TUTF8Strings::SetDelimitedText(const QString& Value) {
  const QChar d = FDelimiter;
  const QChar q = FQuoteChar;
  const bool strict = FStrictDelimiter;
  const qsizetype n = Value.size();
  qsizetype p = 0;
  auto skipBlanks = [&] {
    if (!strict)
      while (p < n && IsBlank(Value[p])) ++p;
  };
  InUpdate([&] {
    Clear();
    skipBlanks();
    while (p < n) {
      QString item;
      if (Value[p] == q) {
        // A quoted item: a doubled quote stands for one; the text's end closes it too.
        ++p;
        while (p < n) {
          if (Value[p] == q) {
            if (p + 1 < n && Value[p + 1] == q) {
              item += q;
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          item += Value[p++];
        }
      } else {
        const qsizetype start = p;
        while (p < n && Value[p] != d && (strict || !IsBlank(Value[p]))) ++p;
        item = Value.mid(start, p - start);
      }
      Add(item);
      skipBlanks();
      if (p < n && Value[p] == d) {
        if (p + 1 == n) Add(QString());  // a trailing delimiter ends an empty item
        ++p;
        skipBlanks();
      }
    }
  });
}

void TUTF8Strings::SetCommaText(const QString& Value) {
  // The delimiter and quote stay changed after the call, whereas CommaText passes its own without
  // storing them. Strictness is left as set.
  FDelimiter = QLatin1Char(',');
  FQuoteChar = QLatin1Char('"');
  SetDelimitedText(Value);
}

void TUTF8Strings::BeginUpdate() {
  // Called while the count is still 0, since Changing reports nothing once it is above 0. Nested
  // calls just count.
  if (FUpdateCount == 0) SetUpdateState(true);
  ++FUpdateCount;
}

void TUTF8Strings::EndUpdate() {
  ORV_ASSERT_MSG(FUpdateCount > 0, QStringLiteral("EndUpdate without BeginUpdate"));
  // The count drops first, so that Changed sees 0 and the outermost call reports the whole block
  // once.
  if (--FUpdateCount == 0) SetUpdateState(false);
}

void TUTF8Strings::SetUpdateState(bool) {}

void TUTF8Strings::LoadFromFile(const QString& FileName) {
  TFileStream stream(FileName, TFileMode::fmOpenRead);
  LoadFromStream(stream);
}

void TUTF8Strings::LoadFromStream(TStream& Stream) {
  InUpdate([&] {
    // A byte-order mark is read as U+FEFF like any other character.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    SetTextStr(decoder.decode(Stream.ReadAll()));
  });
}

void TUTF8Strings::SaveToFile(const QString& FileName) const {
  TFileStream stream(FileName, TFileMode::fmCreate);
  SaveToStream(stream);
}

void TUTF8Strings::SaveToStream(TStream& Stream) const {
  const QByteArray bytes = GetTextStr().toUtf8();
  Stream.WriteBuffer(bytes.constData(), bytes.size());
}

// ---- TUTF8StringList -------------------------------------------------------------------------

void TUTF8StringList::CheckIndex(int Index) const {
  // Tested against FCount, not the vector's size, which also counts the unused slots up to the
  // capacity.
  if (Index < 0 || Index >= FCount) ListIndexError(Index);
}

void TUTF8StringList::CheckNotSorted() const {
  if (FSorted) throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
}

QString TUTF8StringList::GetString(int Index) const {
  CheckIndex(Index);
  return FList[Index].FString;
}

TObject* TUTF8StringList::GetObject(int Index) const {
  CheckIndex(Index);
  return FList[Index].FObject;
}

void TUTF8StringList::PutString(int Index, const QString& S) {
  // Replacing text in place could break the order that Find searches by. The object stays with the
  // item.
  CheckNotSorted();
  CheckIndex(Index);
  Changing();
  FList[Index].FString = S;
  Changed();
}

void TUTF8StringList::PutObject(int Index, TObject* AObject) {
  CheckIndex(Index);
  Changing();
  FList[Index].FObject = AObject;
  Changed();
}

TObject* TUTF8StringList::TakeObject(int Index) {
  CheckIndex(Index);
  return std::exchange(FList[Index].FObject, nullptr);
}

void TUTF8StringList::SetCapacity(int NewCapacity) {
  if (NewCapacity < FCount)
    throw EStringListError(Format(QStringLiteral("List capacity too high (%d)"), {NewCapacity}));
  if (NewCapacity == FCapacity) return;
  Reallocate(FList, FCount, NewCapacity);
  FCapacity = NewCapacity;
}

void TUTF8StringList::Grow() { SetCapacity(FCapacity + GrowthDelta(FCapacity)); }

int TUTF8StringList::Add(const QString& S) { return AddObject(S, nullptr); }

int TUTF8StringList::AddObject(const QString& S, TObject* AObject) {
  // An unsorted list appends and skips the duplicate rule. In a sorted one Find sets the index, to
  // an equal item or else to the place for the new one. Under dupIgnore AObject is not stored, so
  // the caller still holds it.
  int index = FCount;
  // The binary search, not an override of Find: it is what gives the insertion point.
  if (FSorted && TUTF8StringList::Find(S, index)) {
    if (FDuplicates == dupIgnore) return index;
    if (FDuplicates == dupError)
      throw EStringListError(QStringLiteral("String list does not allow duplicates"));
  }
  InsertItem(index, S, AObject);
  return index;
}

void TUTF8StringList::Insert(int Index, const QString& S) { InsertObject(Index, S, nullptr); }

void TUTF8StringList::InsertObject(int Index, const QString& S, TObject* AObject) {
  CheckNotSorted();
  if (Index < 0 || Index > FCount) ListIndexError(Index);
  InsertItem(Index, S, AObject);
}

void TUTF8StringList::InsertItem(int Index, const QString& S, TObject* AObject) {
  Changing();
  // Room comes first, because the shift below writes to slot FCount. It runs from the back so that
  // no item is overwritten before it has moved.
  if (FCount == FCapacity) Grow();
  std::move_backward(FList.begin() + Index, FList.begin() + FCount, FList.begin() + FCount + 1);
  FList[Index] = TUTF8StringItem{S, AObject};
  ++FCount;
  Changed();
}

void TUTF8StringList::Clear() {
  if (FCount == 0) return;
  Changing();
  // The array is dropped along with the items, so FCapacity must return to 0 with the vector's
  // size. Objects are not freed at this level.
  FList.clear();
  FList.shrink_to_fit();
  FCount = 0;
  FCapacity = 0;
  Changed();
}

void TUTF8StringList::Delete(int Index) {
  CheckIndex(Index);
  Changing();
  std::move(FList.begin() + Index + 1, FList.begin() + FCount, FList.begin() + Index);
  --FCount;
  // Otherwise the vacated slot would keep the last item's object pointer, past the end of the
  // list.
  FList[FCount] = TUTF8StringItem{};
  Changed();
}

void TUTF8StringList::Exchange(int Index1, int Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  Changing();
  ExchangeItems(Index1, Index2);
  Changed();
}

void TUTF8StringList::ExchangeItems(int Index1, int Index2) {
  std::swap(FList[Index1], FList[Index2]);
}

void TUTF8StringList::Move(int CurIndex, int NewIndex) {
  // Checked before the item is taken out, so a refused move loses nothing.
  CheckNotSorted();
  CheckIndex(CurIndex);
  // Stricter than InsertObject: at most FCount - 1, which is the end position once the item is
  // out.
  CheckIndex(NewIndex);
  TUTF8Strings::Move(CurIndex, NewIndex);
}

int TUTF8StringList::IndexOf(const QString& S) const {
  if (!FSorted) return TUTF8Strings::IndexOf(S);
  int index = 0;
  return Find(S, index) ? index : -1;
}

int TUTF8StringList::CompareStrings(const QString& S1, const QString& S2) const {
  return CompareTextLocale(S1, S2, FCaseSensitive);
}

// Binary search; needs the items in CompareStrings order. Index becomes the match or, failing
// that, the place to insert, which is FCount when every item is smaller.
bool TUTF8StringList::Find(const QString& S, int& Index) const {
  bool found = false;
  int lo = 0;
  int hi = FCount - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = CompareStrings(FList[mid].FString, S);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Without accepted duplicates one match ends the loop, as lo is then above hi. With
        // dupAccept it goes on to the first equal item: for B in A, B, B, C mid 1 matches, hi
        // becomes 0, A moves lo to 1 and Index is 1.
        if (FDuplicates != dupAccept) lo = mid;
      }
    }
  }
  Index = lo;
  return found;
}

void TUTF8StringList::Sort() {
  CustomSort([](TUTF8StringList& list, int index1, int index2) {
    return list.CompareStrings(list.FList[index1].FString, list.FList[index2].FString);
  });
}

void TUTF8StringList::CustomSort(const TUTF8StringListSortCompare& Compare) {
  // A sorted list is left alone, since another order would break Find.
  if (FSorted || FCount < 2) return;
  Changing();
  QuickSort(0, FCount - 1, Compare);
  Changed();
}

// Sorts L..R in place by exchanging items around a middle pivot; not stable, as two equal items
// trade places. The scans have no bounds check and rely on Compare being consistent and giving 0
// for an item against itself.
void TUTF8StringList::QuickSort(int L, int R, const TUTF8StringListSortCompare& Compare) {
  int i;
  do {
    i = L;
    int j = R;
    int p = (L + R) / 2;
    do {
      while (Compare(*this, i, p) < 0) ++i;
      while (Compare(*this, j, p) > 0) --j;
      if (i <= j) {
        if (i != j) ExchangeItems(i, j);
        // The pivot is an index: it follows its item.
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    if (L < j) QuickSort(L, j, Compare);
    L = i;
  } while (i < R);
}

void TUTF8StringList::SetSorted(bool Value) {
  if (FSorted == Value) return;
  // Has to come before the flag is set, because CustomSort returns at once on a sorted list.
  if (Value) Sort();
  FSorted = Value;
}

void TUTF8StringList::SetCaseSensitive(bool Value) {
  if (FCaseSensitive == Value) return;
  FCaseSensitive = Value;
  if (FSorted) {
    // Find relies on the order of the new rule.
    FSorted = false;
    Sort();
    FSorted = true;
  }
}

void TUTF8StringList::SetUpdateState(bool Updating) {
  if (Updating)
    Changing();
  else
    Changed();
}

void TUTF8StringList::Changed() {
  if (UpdateCount() == 0 && FOnChange) FOnChange(this);
}

void TUTF8StringList::Changing() {
  if (UpdateCount() == 0 && FOnChanging) FOnChanging(this);
}

// ---- MakeHash and TUTF8RTHashedStringList ----------------------------------------------------

int64_t MakeHash(const QString& S) {
  // Positions count from 1 and m is 1 to 23, so shifts stay between 0 and 22; bits beyond the 32nd
  // are lost. For ab m is 3 and the terms are (97 << 1) ^ 1 = 195 and (98 << 2) ^ 2 = 394, in all
  // 589. Empty text hashes to 0.
  const qsizetype n = S.size();
  const qsizetype m = n % 23 + 1;
  uint64_t hash = 0;  // unsigned: the sum wraps
  for (qsizetype i = 1; i <= n; ++i) {
    const uint32_t term = (uint32_t(S[i - 1].unicode()) << (i % m)) ^ uint32_t(i);
    hash += uint64_t(int64_t(int32_t(term)));
  }
  return int64_t(hash);
}

// With AOwnObjects the list deletes an item's object on Delete, Clear and destruction, so the
// caller must not delete it as well.
TUTF8RTHashedStringList::TUTF8RTHashedStringList(bool AOwnObjects) : FOwnObjects(AOwnObjects) {}

TUTF8RTHashedStringList::~TUTF8RTHashedStringList() {
  // Only the owned objects: a list that is going away reports nothing.
  FreeOwnedObjects();
}

void TUTF8RTHashedStringList::FreeOwnedObjects() {
  // TakeObject empties the slot before the delete, so no item points to a freed object. The items
  // themselves remain for the caller to remove.
  if (FOwnObjects)
    for (int i = Count() - 1; i >= 0; --i) delete TakeObject(i);
}

// Hashing folds case exactly when SameText ignores it; if the two rules differed, equal texts
// could get different hashes and be missed.
QString TUTF8RTHashedStringList::Normalized(const QString& S) const {
  return CaseSensitive() ? S : LowerOrdinal(S);
}

bool TUTF8RTHashedStringList::SameText(const QString& A, const QString& B) const {
  return CaseSensitive() ? A == B : SameTextOrdinal(A, B);
}

int TUTF8RTHashedStringList::CompareStrings(const QString& S1, const QString& S2) const {
  return CaseSensitive() ? S1.compare(S2, Qt::CaseSensitive) : CompareTextOrdinal(S1, S2);
}

int64_t TUTF8RTHashedStringList::HashEntry(const THashIndex& Index, const QString& Item) const {
  if (!Index.Names) return MakeHash(Normalized(Item));
  // An item without a separator gets 0, which is also the hash of an empty name, so IndexOfName
  // checks for the separator again.
  const qsizetype p = Item.indexOf(NameValueSeparator());
  return p < 0 ? 0 : MakeHash(Normalized(Item.left(p)));
}

bool TUTF8RTHashedStringList::IsCurrent(const THashIndex& Index) const {
  // Changing the case rule or separator touches no item, so the settings used for the hashes are
  // stored and compared. The separator matters to the name index alone.
  return Index.Valid && Index.CaseSensitive == CaseSensitive() &&
         (!Index.Names || Index.Separator == NameValueSeparator());
}

void TUTF8RTHashedStringList::MakeValid(THashIndex& Index) const {
  // Rebuilds on demand, so a lookup may rewrite an index although it is const. The whole index is
  // recomputed, one entry per item in list order.
  if (IsCurrent(Index)) return;
  const int count = Count();
  Index.List.Clear();
  Index.List.SetCapacity(count);
  for (int i = 0; i < count; ++i) Index.List.Add(HashEntry(Index, GetString(i)));
  Index.Valid = true;
  Index.CaseSensitive = CaseSensitive();
  Index.Separator = NameValueSeparator();
}

void TUTF8RTHashedStringList::InvalidateHashes() {
  for (THashIndex* index : {&FValueHash, &FNameHash}) {
    index->Valid = false;
    // The entries are meaningless until MakeValid runs; the count is matched to keep
    // CheckHashCounts satisfied in the meantime.
    index->List.SetCount(Count());
  }
}

void TUTF8RTHashedStringList::CheckHashCounts() const {
  ORV_ASSERT_MSG(FNameHash.List.Count() == Count() && FValueHash.List.Count() == Count(),
                 Format(QStringLiteral("Names: %d, Values: %d, Items: %d"),
                        {FNameHash.List.Count(), FValueHash.List.Count(), Count()}));
}

// Runs change on the items, then brings both indexes into line. A current index gets just the
// patch; one that is stale, or was built under other settings, is rebuilt from the changed items.
template <class Change, class Patch>
void TUTF8RTHashedStringList::ChangeItems(Change change, Patch patch) {
  CheckHashCounts();
  Changing();
  // The base methods called by change report events themselves; quiet mode hides those, leaving
  // one Changing before and one Changed after the indexes are right.
  FQuiet = true;
  try {
    change();
  } catch (...) {
    FQuiet = false;
    // The items may be partly changed, so patching by position could misplace entries.
    InvalidateHashes();
    throw;
  }
  FQuiet = false;
  for (THashIndex* index : {&FValueHash, &FNameHash}) {
    if (IsCurrent(*index))
      patch(*index);
    else
      MakeValid(*index);
  }
  CheckHashCounts();
  Changed();
}

void TUTF8RTHashedStringList::InsertItem(int Index, const QString& S, TObject* AObject) {
  ChangeItems([&] { TUTF8StringList::InsertItem(Index, S, AObject); },
              [&](THashIndex& index) { index.List.Insert(Index, HashEntry(index, S)); });
}

void TUTF8RTHashedStringList::PutString(int Index, const QString& S) {
  // Checked outside ChangeItems, so that a refused call raises no event and leaves the indexes
  // valid.
  CheckNotSorted();
  CheckIndex(Index);
  ChangeItems([&] { TUTF8StringList::PutString(Index, S); },
              [&](THashIndex& index) { index.List.Put(Index, HashEntry(index, S)); });
}

void TUTF8RTHashedStringList::SetCapacity(int NewCapacity) {
  TUTF8StringList::SetCapacity(NewCapacity);
  for (THashIndex* index : {&FValueHash, &FNameHash})
    if (index->List.Capacity() < NewCapacity) index->List.SetCapacity(NewCapacity);
}

void TUTF8RTHashedStringList::Delete(int Index) {
  CheckIndex(Index);
  ChangeItems(
      [&] {
        if (FOwnObjects) delete TakeObject(Index);
        TUTF8StringList::Delete(Index);
      },
      [&](THashIndex& index) { index.List.Delete(Index); });
}

void TUTF8RTHashedStringList::Exchange(int Index1, int Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  ChangeItems([&] { TUTF8StringList::Exchange(Index1, Index2); },
              [&](THashIndex& index) {
                const int64_t entry1 = index.List.Get(Index1);
                index.List.Put(Index1, index.List.Get(Index2));
                index.List.Put(Index2, entry1);
              });
}

void TUTF8RTHashedStringList::Clear() {
  if (Count() == 0) return;
  ChangeItems(
      [&] {
        FreeOwnedObjects();
        TUTF8StringList::Clear();
      },
      [](THashIndex& index) { index.List.Clear(); });
}

// QuickSort swaps items without touching the indexes, so both are marked stale once and rebuilt by
// the next lookup or change.
void TUTF8RTHashedStringList::CustomSort(const TUTF8StringListSortCompare& Compare) {
  FHashRebuildNeeded = true;  // the Changed that ends the sort invalidates the indexes
  try {
    TUTF8StringList::CustomSort(Compare);
  } catch (...) {
    FHashRebuildNeeded = false;
    InvalidateHashes();  // a compare that raised may have left the items half sorted
    throw;
  }
  FHashRebuildNeeded = false;  // also when there was nothing to sort
}

void TUTF8RTHashedStringList::Changed() {
  // Done before the event, so a handler that searches the list works on rebuilt indexes. Quiet
  // mode does not suppress it.
  if (FHashRebuildNeeded) {
    FHashRebuildNeeded = false;
    InvalidateHashes();
  }
  if (!FQuiet) TUTF8StringList::Changed();
}

void TUTF8RTHashedStringList::Changing() {
  if (!FQuiet) TUTF8StringList::Changing();
}

int TUTF8RTHashedStringList::IndexOf(const QString& S) const {
  MakeValid(FValueHash);
  const int64_t hash = MakeHash(Normalized(S));
  // Different texts can share a hash, so each candidate is compared and the search resumes one
  // entry further on. The first match in list order wins.
  for (int i = FValueHash.List.IndexOf(hash); i >= 0; i = FValueHash.List.IndexOf(hash, i + 1))
    if (SameText(GetString(i), S)) return i;
  return -1;
}

int TUTF8RTHashedStringList::IndexOfName(const QString& Name) const {
  MakeValid(FNameHash);
  const int64_t hash = MakeHash(Normalized(Name));
  for (int i = FNameHash.List.IndexOf(hash); i >= 0; i = FNameHash.List.IndexOf(hash, i + 1)) {
    const QString item = GetString(i);
    const qsizetype p = item.indexOf(NameValueSeparator());
    if (p >= 0 && SameText(item.left(p), Name)) return i;
  }
  return -1;
}

bool TUTF8RTHashedStringList::Find(const QString& S, int& Index) const {
  // Unlike the binary search this needs no sorted order, but it leaves Index alone when the text
  // is absent.
  const int found = IndexOf(S);
  if (found < 0) return false;
  Index = found;
  return true;
}

// ---- TUTF8NamedInterfaceList -----------------------------------------------------------------

namespace {

// The object slot of an entry: the list's one reference to the entry's interface.
class TInterfaceHolder : public TObject {
 public:
  explicit TInterfaceHolder(std::shared_ptr<IInterface> AInterface) : FInterface(std::move(AInterface)) {}
  std::shared_ptr<IInterface> FInterface;
};

std::unique_ptr<TInterfaceHolder> NewHolder(std::shared_ptr<IInterface> AInterface) {
  // No interface means no holder, so an entry without one has an empty object slot.
  if (!AInterface) return nullptr;
  return std::make_unique<TInterfaceHolder>(std::move(AInterface));
}

const TInterfaceHolder* HolderOf(TObject* AObject) { return dynamic_cast<const TInterfaceHolder*>(AObject); }

}  // namespace

// The inner list owns its holders, so removing an entry or destroying the list drops that
// reference.
TUTF8NamedInterfaceList::TUTF8NamedInterfaceList() : FItems(true) {}

int TUTF8NamedInterfaceList::Add(const QString& S, std::shared_ptr<IInterface> AInterface) {
  std::unique_ptr<TInterfaceHolder> holder = NewHolder(std::move(AInterface));
  const int index = FItems.AddObject(S, holder.get());
  // A sorted inner list may keep an equal name instead of adding: then the reference goes.
  if (FItems.GetObject(index) == holder.get()) holder.release();
  return index;
}

void TUTF8NamedInterfaceList::AddStrings(const TUTF8NamedInterfaceList& Strings) {
  const int count = Strings.Count();
  for (int i = 0; i < count; ++i) Add(Strings.GetName(i), Strings.GetItem(i));
}

void TUTF8NamedInterfaceList::Insert(int Index, const QString& S, std::shared_ptr<IInterface> AInterface) {
  FItems.InsertObject(Index, S, nullptr);
  SetItem(Index, std::move(AInterface));
}

void TUTF8NamedInterfaceList::SetItem(int Index, std::shared_ptr<IInterface> AInterface) {
  // Read first, because PutObject overwrites the slot without deleting what was there. It is
  // deleted last, when the list already refers to the new holder, since dropping a reference may
  // run the interface's destructor.
  TObject* const old = FItems.GetObject(Index);
  std::unique_ptr<TInterfaceHolder> holder = NewHolder(std::move(AInterface));
  FItems.PutObject(Index, holder.get());
  holder.release();
  delete old;
}

std::shared_ptr<IInterface> TUTF8NamedInterfaceList::GetItem(int Index) const {
  const TInterfaceHolder* holder = HolderOf(FItems.GetObject(Index));
  return holder ? holder->FInterface : nullptr;
}

void TUTF8NamedInterfaceList::Clear() { FItems.Clear(); }

void TUTF8NamedInterfaceList::Delete(int Index) { FItems.Delete(Index); }

void TUTF8NamedInterfaceList::Exchange(int Index1, int Index2) { FItems.Exchange(Index1, Index2); }

std::shared_ptr<IInterface> TUTF8NamedInterfaceList::Extract(int AIndex) {
  // Keeps the interface alive while SetItem deletes the holder. The name stays in the list with an
  // empty slot.
  std::shared_ptr<IInterface> result = GetItem(AIndex);
  SetItem(AIndex, nullptr);
  return result;
}

int TUTF8NamedInterfaceList::Remove(const std::shared_ptr<IInterface>& AInterface) {
  const int index = IndexOfInterface(AInterface);
  if (index >= 0) Delete(index);
  return index;
}

void TUTF8NamedInterfaceList::Sort() { FItems.Sort(); }

int TUTF8NamedInterfaceList::IndexOfInterface(const std::shared_ptr<IInterface>& AInterface) const {
  const int count = FItems.Count();
  for (int i = 0; i < count; ++i) {
    const TInterfaceHolder* holder = HolderOf(FItems.GetObject(i));
    // Compares addresses, with an empty slot counting as nullptr, so nullptr finds the first entry
    // without an interface.
    if ((holder ? holder->FInterface.get() : nullptr) == AInterface.get()) return i;
  }
  return -1;
}

void TUTF8NamedInterfaceList::EnsureCapacity() {
  // Acts on a full list alone: a capacity of 0 becomes 1, then 3, 7 and 15.
  if (FItems.Count() == FItems.Capacity()) FItems.SetCapacity(2 * FItems.Count() + 1);
}

void CheckListIndex(int Index, int Count) {
  if (Index < 0 || Index >= Count) throw EListError(IndexErrorText(Index));
}

// ---- TInt64List ------------------------------------------------------------------------------

void TInt64List::CheckIndex(int Index) const { CheckListIndex(Index, FCount); }

void TInt64List::Grow() { SetCapacity(FCapacity + GrowthDelta(FCapacity)); }

int TInt64List::Add(int64_t Item) {
  if (FCount == FCapacity) Grow();
  FList[FCount] = Item;
  return FCount++;
}

void TInt64List::Insert(int Index, int64_t Item) {
  if (Index < 0 || Index > FCount) throw EListError(IndexErrorText(Index));
  if (FCount == FCapacity) Grow();
  std::copy_backward(FList.begin() + Index, FList.begin() + FCount, FList.begin() + FCount + 1);
  FList[Index] = Item;
  ++FCount;
}

void TInt64List::Delete(int Index) {
  CheckIndex(Index);
  std::copy(FList.begin() + Index + 1, FList.begin() + FCount, FList.begin() + Index);
  --FCount;
}

int TInt64List::IndexOf(int64_t Item, int AFromIdx) const {
  const auto end = FList.begin() + FCount;
  // Clamping lets a search resume at i + 1 after the last item: the range is empty and the result
  // -1. A negative start means 0.
  const auto it = std::find(FList.begin() + std::clamp(AFromIdx, 0, FCount), end, Item);
  return it == end ? -1 : int(it - FList.begin());
}

int64_t TInt64List::Get(int Index) const {
  CheckIndex(Index);
  return FList[Index];
}

void TInt64List::Put(int Index, int64_t Item) {
  CheckIndex(Index);
  FList[Index] = Item;
}

void TInt64List::Clear() {
  // Comes before SetCapacity, which refuses a capacity below the count.
  FCount = 0;
  SetCapacity(0);
}

void TInt64List::SetCount(int NewCount) {
  if (NewCount < 0 || NewCount > MaxListSize)
    throw EListError(Format(QStringLiteral("List count too high (%d)"), {NewCount}));
  if (NewCount > FCapacity) SetCapacity(NewCount);
  // New entries read as 0, whatever an earlier Delete or smaller count left in these slots.
  if (NewCount > FCount) std::fill(FList.begin() + FCount, FList.begin() + NewCount, 0);
  FCount = NewCount;
}

void TInt64List::SetCapacity(int NewCapacity) {
  if (NewCapacity < FCount || NewCapacity > MaxListSize)
    throw EListError(Format(QStringLiteral("List capacity too high (%d)"), {NewCapacity}));
  if (NewCapacity == FCapacity) return;
  Reallocate(FList, FCount, NewCapacity);
  FCapacity = NewCapacity;
}
