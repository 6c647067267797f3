/*
 * Exercises a list that pairs names with shared interface pointers, through its own methods and
 * through the inner string list that AsStrings gives access to. Ownership is read from use_count:
 * a local pointer accounts for one reference and each list entry holding the object for one more.
 * The ids of the small test objects show whether an interface stayed with its name when entries
 * were sorted, exchanged or moved.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include "common/Exceptions.h"
#include "common/UTF8Lists.h"

namespace {

// With a virtual base, a pointer to IInterface can't be turned back into IItem by static_cast, so
// IdAt needs the dynamic cast.
struct IItem : virtual IInterface {
  virtual int Id() const = 0;
};

class Item : public IItem {
 public:
  explicit Item(int id) : FId(id) {}
  int Id() const override { return FId; }

 private:
  int FId;
};

std::shared_ptr<IItem> NewItem(int id) { return std::make_shared<Item>(id); }

// Gives -1 for an entry without an interface, an id that no test object has.
int IdAt(const TUTF8NamedInterfaceList& list, int index) {
  const auto item = std::dynamic_pointer_cast<IItem>(list.GetItem(index));
  return item ? item->Id() : -1;
}

TEST(UTF8NamedInterfaceList, HoldsOneReferencePerEntry) {
  auto a = NewItem(1);
  auto b = NewItem(2);
  {
    // The inner block destroys the list before the last check, which shows that its destructor
    // gives the remaining references back.
    TUTF8NamedInterfaceList list;
    EXPECT_EQ(list.Add(QStringLiteral("a"), a), 0);
    EXPECT_EQ(list.Add(QStringLiteral("b"), b), 1);
    list.Add(QStringLiteral("none"), nullptr);
    EXPECT_EQ(a.use_count(), 2);
    EXPECT_EQ(list.GetItem(2), nullptr);

    list.Delete(0);
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_EQ(list.GetName(0), QStringLiteral("b"));

    list.Insert(0, QStringLiteral("a"), a);
    list.SetItem(1, a);  // replaces b by a second reference to a
    // One reference is the local pointer, the other two are entries 0 and 1; b has lost its entry
    // and is down to the local one.
    EXPECT_EQ(a.use_count(), 3);
    EXPECT_EQ(b.use_count(), 1);
    // The list has three entries, so index 3 is just past the end. The refused call must not keep
    // a reference to b.
    EXPECT_THROW(list.SetItem(3, b), EStringListError);
    EXPECT_EQ(b.use_count(), 1);

    TUTF8NamedInterfaceList copy;
    copy.AddStrings(list);
    // The copied entries take references of their own: 3 before, plus 2 for the entries that hold
    // a.
    EXPECT_EQ(a.use_count(), 5);
    EXPECT_EQ(copy.GetName(2), QStringLiteral("none"));
    copy.Clear();
    EXPECT_EQ(copy.Count(), 0);
    EXPECT_EQ(a.use_count(), 3);
  }
  EXPECT_EQ(a.use_count(), 1);
}

TEST(UTF8NamedInterfaceList, ExtractHandsTheReferenceOverAndKeepsTheName) {
  auto a = NewItem(1);
  TUTF8NamedInterfaceList list;
  list.Add(QStringLiteral("a"), a);
  std::shared_ptr<IInterface> extracted = list.Extract(0);
  EXPECT_EQ(a.use_count(), 2);  // ours and the caller's: the list's went to the caller
  // The comparison is made on IInterface pointers, as the base may lie at another address than the
  // IItem that contains it.
  EXPECT_EQ(extracted.get(), static_cast<IInterface*>(a.get()));
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetName(0), QStringLiteral("a"));
  EXPECT_EQ(list.GetItem(0), nullptr);
  extracted.reset();
  EXPECT_EQ(a.use_count(), 1);
}

TEST(UTF8NamedInterfaceList, FindsByNameAndByIdentity) {
  auto a = NewItem(1);
  // Has the same id as a but is another object, so a search by content instead of identity would
  // wrongly find it.
  auto twin = NewItem(1);
  TUTF8NamedInterfaceList list;
  list.Add(QStringLiteral("Alpha"), a);
  list.Add(QStringLiteral("beta"), nullptr);
  list.Add(QStringLiteral("gamma"), a);
  EXPECT_EQ(list.IndexOf(QStringLiteral("ALPHA")), 0);
  EXPECT_EQ(list.IndexOfName(QStringLiteral("alpha")), -1);  // names are whole items
  EXPECT_EQ(list.IndexOfInterface(a), 0);
  EXPECT_EQ(list.IndexOfInterface(twin), -1);
  // A null pointer can be searched for too and finds the first entry without an interface.
  EXPECT_EQ(list.IndexOfInterface(nullptr), 1);
  EXPECT_EQ(list.Remove(twin), -1);
  // Only the first of the two matching entries goes. "gamma" then moves from index 2 to 1 and
  // still holds its reference.
  EXPECT_EQ(list.Remove(a), 0);
  EXPECT_EQ(list.IndexOfInterface(a), 1);
  EXPECT_EQ(a.use_count(), 2);
}

TEST(UTF8NamedInterfaceList, InterfacesTravelWithTheirNames) {
  TUTF8NamedInterfaceList list;
  list.Add(QStringLiteral("c"), NewItem(3));
  list.Add(QStringLiteral("a"), NewItem(1));
  list.Add(QStringLiteral("B"), NewItem(2));
  list.Sort();
  // Sorting ignores case; by code units the capital B would come first.
  EXPECT_EQ(list.AsStrings().CommaText(), QStringLiteral("a,B,c"));
  EXPECT_EQ(IdAt(list, 0), 1);
  EXPECT_EQ(IdAt(list, 1), 2);
  EXPECT_EQ(IdAt(list, 2), 3);
  EXPECT_EQ(list.IndexOf(QStringLiteral("b")), 1);
  list.Exchange(0, 2);
  EXPECT_EQ(IdAt(list, 0), 3);
  EXPECT_EQ(list.IndexOf(QStringLiteral("a")), 2);
  // The order before is c, B, a. Moving through the inner list must carry the interface along just
  // as the outer methods do.
  list.AsStrings().Move(2, 0);
  EXPECT_EQ(IdAt(list, 0), 1);
  EXPECT_EQ(list.GetName(0), QStringLiteral("a"));
}

TEST(UTF8NamedInterfaceList, TheInnerListReleasesWhatItDeletes) {
  auto a = NewItem(1);
  TUTF8NamedInterfaceList list;
  list.Add(QStringLiteral("a"), a);
  list.Add(QStringLiteral("b"), a);
  list.AsStrings().Delete(0);
  // The local pointer and the entry "b" are left, although the deletion bypassed the outer list.
  EXPECT_EQ(a.use_count(), 2);
  list.AsStrings().Clear();
  EXPECT_EQ(a.use_count(), 1);

  // A sorted inner list that keeps an equal name takes no reference.
  list.AsStrings().SetSorted(true);
  list.Add(QStringLiteral("x"), a);
  // "X" equals "x" when case is ignored, so the index of the existing entry comes back, its
  // interface stays and the new item is released.
  EXPECT_EQ(list.Add(QStringLiteral("X"), NewItem(2)), 0);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(IdAt(list, 0), 1);
  EXPECT_EQ(a.use_count(), 2);
}

TEST(UTF8NamedInterfaceList, CapacityAndDelimiter) {
  TUTF8NamedInterfaceList list;
  list.EnsureCapacity();
  // An empty list grows to 1 and a list of one entry to 3; asking again while there is still room
  // changes nothing.
  EXPECT_EQ(list.Capacity(), 1);
  list.Add(QStringLiteral("a"), nullptr);
  list.EnsureCapacity();
  EXPECT_EQ(list.Capacity(), 3);
  list.EnsureCapacity();
  EXPECT_EQ(list.Capacity(), 3);
  list.SetDelimiter(QLatin1Char(';'));
  EXPECT_EQ(list.GetDelimiter(), QLatin1Char(';'));
  EXPECT_EQ(list.AsStrings().Delimiter(), QLatin1Char(';'));
}

}  // namespace
