/*
 * Tests a string list that answers IndexOf and IndexOfName through hash indexes, which must match
 * the items after every kind of change. Fixed cases cover the hash values, case rules, separators,
 * sorted adding, object ownership and events that raise exceptions. A model-based test then
 * applies random operations to the list and to a plain vector, and compares contents and lookups
 * after each step. Tracked objects are counted while they live, so a leak or an early deletion
 * shows up as a wrong number.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <random>

#include "common/Exceptions.h"
#include "common/TextCompare.h"
#include "common/UTF8Lists.h"

namespace {

QStringList Items(const TUTF8Strings& list) {
  QStringList items;
  for (int i = 0; i < list.Count(); ++i) items << list.GetString(i);
  return items;
}

// An object that counts the living instances and records the order of its deaths.
class Tracked : public TObject {
 public:
  // The vector is borrowed and must outlive the object, which writes to it when it dies.
  explicit Tracked(int id, std::vector<int>* deaths = nullptr) : FId(id), FDeaths(deaths) { ++Living; }
  ~Tracked() override {
    --Living;
    if (FDeaths) FDeaths->push_back(FId);
  }
  // Shared by all tests in the program, so a test that left an object alive would upset the counts
  // in later ones.
  static inline int Living = 0;

 private:
  int FId;
  std::vector<int>* FDeaths;
};

TEST(MakeHash, GivesThePinnedValues) {
  struct Case {
    QString text;
    int64_t hash;
  };
  const std::vector<Case> cases = {
      {QString(), 0},
      {QStringLiteral("a"), 195},
      {QStringLiteral("ab"), 589},
      // The last term, U+FFFF << 18 truncated to 32 bits, is negative and is added sign-extended.
      {QString(17, QLatin1Char('a')) + QChar(0xFFFF), 25165801},
  };
  // The values fit a sum over the characters, counted from 1, of the code shifted left by its
  // position, plus the position: "a" gives 2 * 97 + 1 = 195. In the last case the 17 letters and
  // the positions come to 25427945, and U+FFFF << 18, cut to 32 bits, adds -262144, which makes
  // 25165801.
  for (const auto& c : cases) EXPECT_EQ(MakeHash(c.text), c.hash) << c.text.toStdString();
}

TEST(UTF8RTHashedStringList, FindsItemsAndNamesIgnoringCase) {
  TUTF8RTHashedStringList list;
  list.Add(QStringLiteral("Alpha=1"));
  EXPECT_EQ(list.IndexOfName(QStringLiteral("ALPHA")), 0);
  EXPECT_EQ(list.IndexOf(QStringLiteral("alpha=1")), 0);
  EXPECT_EQ(list.GetValue(QStringLiteral("alpha")), QStringLiteral("1"));
  // Replacing a text must take the old one out of both indexes, or the searches for "alpha" below
  // would still succeed.
  list.PutString(0, QStringLiteral("Beta=2"));
  EXPECT_EQ(list.IndexOf(QStringLiteral("beta=2")), 0);
  EXPECT_EQ(list.IndexOf(QStringLiteral("alpha=1")), -1);
  EXPECT_EQ(list.IndexOfName(QStringLiteral("beta")), 0);
  EXPECT_EQ(list.IndexOfName(QStringLiteral("alpha")), -1);
}

TEST(UTF8RTHashedStringList, FollowsCaseRuleAndSeparatorChanges) {
  TUTF8RTHashedStringList list;
  for (const char* s : {"Key=1", "key:2", "KEY"}) list.Add(QString::fromUtf8(s));
  // IndexOf compares whole items, so only "KEY" at 2 matches, while IndexOfName finds the part of
  // "Key=1" before the separator at 0.
  EXPECT_EQ(list.IndexOf(QStringLiteral("key")), 2);
  EXPECT_EQ(list.IndexOfName(QStringLiteral("key")), 0);
  // The lookups above have already used the indexes, so the new rule must also reach items that
  // were added under the old one.
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf(QStringLiteral("key")), -1);
  EXPECT_EQ(list.IndexOf(QStringLiteral("KEY")), 2);
  EXPECT_EQ(list.IndexOfName(QStringLiteral("key")), -1);
  EXPECT_EQ(list.IndexOfName(QStringLiteral("Key")), 0);
  // With the colon as separator "Key=1" no longer has a name, and "key:2" at index 1 gets one.
  list.SetNameValueSeparator(QLatin1Char(':'));
  EXPECT_EQ(list.IndexOfName(QStringLiteral("key")), 1);
  list.SetCaseSensitive(false);
  list.Add(QStringLiteral("kEy:3"));
  // Two names match when case is ignored, at 1 and 3, and the lower index must win.
  EXPECT_EQ(list.IndexOfName(QStringLiteral("KEY")), 1);
  EXPECT_EQ(list.IndexOf(QStringLiteral("key:3")), 3);
}

// "ab" and "ca" share their hash (2 * 97 + 4 * 98 + 3 = 2 * 99 + 4 * 97 + 3 = 589).
TEST(UTF8RTHashedStringList, EqualHashesAreToldApartByText) {
  // The rest of the test says nothing unless the two hashes really collide.
  ASSERT_EQ(MakeHash(QStringLiteral("ab")), MakeHash(QStringLiteral("ca")));
  TUTF8RTHashedStringList list;
  list.Add(QStringLiteral("ca=1"));
  list.Add(QStringLiteral("ca"));
  int index = -5;
  EXPECT_FALSE(list.Find(QStringLiteral("ab"), index));
  // A failed Find leaves the caller's index untouched.
  EXPECT_EQ(index, -5);
  EXPECT_EQ(list.IndexOf(QStringLiteral("ab")), -1);
  EXPECT_EQ(list.IndexOfName(QStringLiteral("ab")), -1);
  list.Add(QStringLiteral("ab"));
  list.Add(QStringLiteral("ab=2"));
  EXPECT_TRUE(list.Find(QStringLiteral("AB"), index));
  EXPECT_EQ(index, 2);
  EXPECT_EQ(list.IndexOfName(QStringLiteral("ab")), 3);
}

TEST(UTF8RTHashedStringList, EmptyNameMatchesOnlyItemsWithSeparator) {
  TUTF8RTHashedStringList list;
  list.Add(QStringLiteral("plain"));
  list.Add(QString());
  // An item without a separator has no name at all, which differs from having an empty one. In
  // "=value" the separator stands first, so the name exists and is empty.
  EXPECT_EQ(list.IndexOfName(QString()), -1);
  list.Add(QStringLiteral("=value"));
  EXPECT_EQ(list.IndexOfName(QString()), 2);
  EXPECT_EQ(list.GetValue(QString()), QStringLiteral("value"));
}

TEST(UTF8RTHashedStringList, ASortedListAddsAndFindsByTheComparisonOfItsLookups) {
  // The user's collation takes these pairs for equal, or orders them otherwise than code units.
  const QString composed = QStringLiteral("caf\u00e9");
  // An e followed by a combining accent: it looks the same as the composed text but consists of
  // different code units, so the list must keep both.
  const QString decomposed = QStringLiteral("cafe\u0301");
  for (const bool caseSensitive : {false, true}) {
    SCOPED_TRACE(caseSensitive);
    TUTF8RTHashedStringList list;
    list.SetCaseSensitive(caseSensitive);
    list.SetSorted(true);
    for (const QString& s : {composed, QStringLiteral("B"), decomposed, QStringLiteral("a"), QStringLiteral("_x")})
      list.Add(s);
    // None of the five may be taken for a duplicate of another, under either case rule.
    ASSERT_EQ(list.Count(), 5);
    for (int i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(list.IndexOf(list.GetString(i)), i);
      int found = -1;
      EXPECT_TRUE(list.Find(list.GetString(i), found));
      EXPECT_EQ(found, i);
      if (i > 0) {
        // Neighbours must be strictly ascending by the list's own comparison, since a search that
        // halves the range relies on that order.
        EXPECT_LT(list.CompareStrings(list.GetString(i - 1), list.GetString(i)), 0);
      }
    }
    // A duplicate by the lookups' rule is one by the sorted list's too.
    EXPECT_EQ(list.Add(caseSensitive ? QStringLiteral("B") : QStringLiteral("b")), list.IndexOf(QStringLiteral("B")));
    // With case ignored "b" repeats "B", otherwise "B" repeats itself; in both runs Add returns
    // the existing index and adds nothing.
    EXPECT_EQ(list.Count(), 5);
  }
}

TEST(UTF8RTHashedStringList, LookupsFollowTheNewOrderAfterASort) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(99);
  TUTF8RTHashedStringList list;
  // The running number behind v makes every whole item unique, so IndexOf must return exactly i.
  // Names may repeat, and for them only the first occurrence can be expected.
  for (int i = 0; i < 300; ++i) list.Add(QStringLiteral("n%1=v%2").arg(random() % 1000).arg(i));
  ASSERT_EQ(list.IndexOf(list.GetString(17)), 17);  // builds both indexes
  ASSERT_EQ(list.IndexOfName(list.GetName(17)), list.IndexOfName(list.GetName(17)));
  list.Sort();
  for (int i = 0; i < list.Count(); ++i) {
    ASSERT_EQ(list.IndexOf(list.GetString(i)), i);
    const int first = list.IndexOfName(list.GetName(i));
    // With repeated names the hit may lie before i but not after it, and it must have the same
    // name.
    ASSERT_LE(first, i);
    ASSERT_EQ(list.GetName(first), list.GetName(i));
  }
  // Setting Sorted sorts the same way, and the hashes follow.
  TUTF8RTHashedStringList other;
  for (const char* s : {"c", "a", "b"}) other.Add(QString::fromUtf8(s));
  // This lookup makes the list record the old positions, with "c" at 0, before the sort moves it
  // to 2.
  other.IndexOf(QStringLiteral("c"));
  other.SetSorted(true);
  EXPECT_EQ(other.IndexOf(QStringLiteral("c")), 2);
  EXPECT_EQ(other.IndexOf(QStringLiteral("a")), 0);
}

TEST(UTF8RTHashedStringList, SortedListAddsInOrderWithItsDuplicatesRule) {
  TUTF8RTHashedStringList list;
  list.SetSorted(true);
  for (const char* s : {"m", "c", "x", "a", "C"}) list.Add(QString::fromUtf8(s));
  // "C" equals "c" when case is ignored and is dropped, so five adds leave four items.
  EXPECT_EQ(Items(list), QStringList({"a", "c", "m", "x"}));
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.IndexOf(list.GetString(i)), i);
  list.SetDuplicates(dupAccept);
  // With duplicates accepted, "M" goes in next to "m" and takes index 2, which moves "x" from 3 to
  // 4.
  EXPECT_EQ(list.Add(QStringLiteral("M")), 2);
  EXPECT_EQ(list.IndexOf(QStringLiteral("m")), 2);
  EXPECT_EQ(list.IndexOf(QStringLiteral("x")), 4);
  list.SetDuplicates(dupError);
  EXPECT_THROW(list.Add(QStringLiteral("A")), EStringListError);
  // The refused add must leave both the items and the recorded positions as they were.
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.IndexOf(QStringLiteral("x")), 4);
}

TEST(UTF8RTHashedStringList, OwnedObjectsAreFreed) {
  std::vector<int> deaths;
  {
    // The argument makes the list own its objects: it frees them on Delete, on Clear and in its
    // destructor.
    TUTF8RTHashedStringList list(true);
    for (int i = 0; i < 5; ++i) list.AddObject(QString::number(i), new Tracked(i, &deaths));
    list.Delete(1);
    EXPECT_EQ(deaths, std::vector<int>({1}));
    list.Move(0, 2);  // moving keeps the object alive
    EXPECT_EQ(Items(list), QStringList({"2", "3", "0", "4"}));
    EXPECT_EQ(Tracked::Living, 4);
    // A replaced object is the caller's.
    auto replaced = std::unique_ptr<TObject>(list.GetObject(0));
    list.PutObject(0, new Tracked(9, &deaths));
    replaced.reset();
    EXPECT_EQ(deaths, std::vector<int>({1, 2}));
    list.Clear();
    // The objects stand in the order 9, 3, 0, 4 at this point, so clearing from the end gives 4,
    // 0, 3, 9.
    EXPECT_EQ(deaths, std::vector<int>({1, 2, 4, 0, 3, 9}));  // from the last item to the first
    EXPECT_EQ(list.Count(), 0);
    // Leaves one object in the list for the destructor to free.
    list.AddObject(QStringLiteral("x"), new Tracked(7, &deaths));
  }
  EXPECT_EQ(deaths.back(), 7);
  EXPECT_EQ(Tracked::Living, 0);

  // Lives on the stack, so a list that does not own its objects must not delete it, neither in
  // Delete nor in its destructor.
  Tracked kept(1);
  {
    TUTF8RTHashedStringList list;
    list.AddObject(QStringLiteral("x"), &kept);
    list.Delete(0);
    list.AddObject(QStringLiteral("y"), &kept);
  }
  EXPECT_EQ(Tracked::Living, 1);
}

TEST(UTF8RTHashedStringList, EventsSeeTheIndexesInStep) {
  TUTF8RTHashedStringList list;
  for (const char* s : {"b=1", "a=2", "c=3"}) list.Add(QString::fromUtf8(s));
  QStringList seen;
  list.SetOnChange([&](TObject*) {
    // The handler searches while the change is being reported, so the indexes must be up to date
    // before the event is raised. All texts and names differ, which makes i the only right answer.
    for (int i = 0; i < list.Count(); ++i)
      if (list.IndexOf(list.GetString(i)) != i || list.IndexOfName(list.GetName(i)) != i)
        seen << QStringLiteral("out of step at %1").arg(i);
    seen << Items(list).join(QLatin1Char(' '));
  });
  list.Insert(0, QStringLiteral("d=4"));
  list.Exchange(0, 3);
  list.PutString(1, QStringLiteral("e=5"));
  list.Delete(2);
  list.Sort();
  list.Clear();
  // Six operations give exactly six reports, each showing the state after its change; a second
  // event for one operation would add an entry.
  EXPECT_EQ(seen, QStringList({"d=4 b=1 a=2 c=3", "c=3 b=1 a=2 d=4", "c=3 e=5 a=2 d=4", "c=3 e=5 d=4",
                               "c=3 d=4 e=5", ""}));
}

TEST(UTF8RTHashedStringList, AHandlerThatRaisesLeavesTheIndexesRight) {
  TUTF8RTHashedStringList list;
  list.Add(QStringLiteral("a"));
  // OnChange comes after the change, so the item is already in the list when the exception leaves
  // Insert or Add.
  list.SetOnChange([](TObject*) { throw EAbort(); });
  EXPECT_THROW(list.Insert(0, QStringLiteral("b")), EAbort);
  EXPECT_THROW(list.Add(QStringLiteral("c")), EAbort);
  EXPECT_THROW(list.CustomSort([](TUTF8StringList& l, int a, int b) {
    return l.GetString(a).compare(l.GetString(b));
  }), EAbort);
  list.SetOnChange(nullptr);
  // OnChanging comes before the change, so here the exception stops the deletion and the item
  // stays.
  list.SetOnChanging([](TObject*) { throw EAbort(); });
  EXPECT_THROW(list.Delete(0), EAbort);
  list.SetOnChanging(nullptr);
  // Insert gives b, a and Add gives b, a, c; the sort finishes before its handler raises, and the
  // deletion does not happen.
  EXPECT_EQ(Items(list), QStringList({"a", "b", "c"}));
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.IndexOf(list.GetString(i)), i);

  int calls = 0;
  EXPECT_THROW(list.CustomSort([&](TUTF8StringList& l, int a, int b) {
    // Raising in the middle of a sort leaves an order that can't be predicted, so the check below
    // only asks that lookups agree with whatever order is there.
    if (++calls == 3) throw EAbort();
    return l.GetString(b).compare(l.GetString(a));
  }), EAbort);
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.IndexOf(list.GetString(i)), i);
}

// A list that slips an item past its indexes, as a broken override would.
class SkippingList : public TUTF8RTHashedStringList {
 public:
  // The qualified call runs the base class's insertion directly, so the item gets into the list
  // without an entry in either index.
  void AddWithoutHashes(const QString& S) { TUTF8StringList::InsertItem(Count(), S, nullptr); }
};

TEST(UTF8RTHashedStringList, IndexesOutOfStepRaiseAnAssertion) {
  SkippingList list;
  list.AddWithoutHashes(QStringLiteral("x"));
  try {
    list.Delete(0);
    FAIL();
  } catch (const EAssertionFailed& e) {
    // The message names the three counts that disagree; what follows the bracket is left
    // unchecked.
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Names: 0, Values: 0, Items: 1 (")))
        << e.Message().toStdString();
  }
}

// ---- model-based test ------------------------------------------------------------------------

// The same random operations on a hashed list and on a plain vector, compared after each step.
class HashedListModel {
 public:
  HashedListModel(bool caseSensitive, uint32_t seed) : FCaseSensitive(caseSensitive), FRandom(seed) {
    FList.SetCaseSensitive(caseSensitive);
  }
  // The body runs before the members are destroyed, so the list still holds its objects and their
  // number must equal the model's size.
  ~HashedListModel() { EXPECT_EQ(Tracked::Living, int(FModel.size())); }

  void Run(int steps) {
    for (int step = 0; step < steps; ++step) {
      // The ranges set the mix: 35 percent inserts, 20 deletions, 15 new texts, 8 new objects, 12
      // exchanges, 6 sorts and 2 each of moves and clears. Inserts outnumber deletions, so the
      // list tends to grow between clears.
      const int op = Pick(100);
      const int count = int(FModel.size());
      // An empty list always gets an insert, because the other branches pick an index and Pick(0)
      // would divide by zero.
      if (op < 35 || count == 0) {
        // One more than the count, so that inserting behind the last item occurs too.
        const int index = Pick(count + 1);
        const QString s = RandomText();
        auto* object = new Tracked(step);
        FList.InsertObject(index, s, object);
        FModel.insert(FModel.begin() + index, {s, object});
      } else if (op < 55) {
        const int index = Pick(count);
        FList.Delete(index);
        FModel.erase(FModel.begin() + index);
      } else if (op < 70) {
        const int index = Pick(count);
        const QString s = RandomText();
        FList.PutString(index, s);
        FModel[index].first = s;
      } else if (op < 78) {
        const int index = Pick(count);
        auto* object = new Tracked(step);
        delete FList.GetObject(index);  // a replaced object is the caller's
        FList.PutObject(index, object);
        FModel[index].second = object;
      } else if (op < 90) {
        // Both picks may be the same index, and exchanging an item with itself must change
        // nothing.
        const int a = Pick(count);
        const int b = Pick(count);
        FList.Exchange(a, b);
        std::swap(FModel[a], FModel[b]);
      } else if (op < 96) {
        FList.Sort();
        AdoptSortedOrder();
      } else if (op < 98) {
        const int from = Pick(count);
        const int to = Pick(count);
        FList.Move(from, to);
        // Copied first, since erasing destroys the original. The target counts in the list without
        // the moved item, the same rule as for FList.Move.
        const auto item = FModel[from];
        FModel.erase(FModel.begin() + from);
        FModel.insert(FModel.begin() + to, item);
      } else {
        FList.Clear();
        FModel.clear();
      }
      Compare(step);
      // A failed ASSERT only leaves the helper it stands in. Without this return the loop would go
      // on with a list and a model that have already parted.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

 private:
  // Gives 0 to n - 1 and needs n above zero.
  int Pick(int n) { return int(FRandom() % uint32_t(n)); }

  QString RandomText() {
    // So few characters, with lengths of 0 to 3, make repeated texts, empty texts and empty names
    // frequent. Case pairs inside and outside ASCII test the case rule, and the equals sign
    // produces names.
    static const QString alphabet = QStringLiteral("aAbB=\u00c4\u00e4");
    QString s;
    const int length = Pick(4);
    for (int i = 0; i < length; ++i) s += alphabet[Pick(int(alphabet.size()))];
    return s;
  }

  bool Same(const QString& a, const QString& b) const { return FCaseSensitive ? a == b : SameTextOrdinal(a, b); }

  // Equal items keep no particular order in a sort: the list's order is taken, once it holds
  // the same pairs.
  void AdoptSortedOrder() {
    std::vector<std::pair<QString, TObject*>> actual;
    for (int i = 0; i < FList.Count(); ++i) actual.emplace_back(FList.GetString(i), FList.GetObject(i));
    // Each entry has its own object, so ordering by pointer brings both vectors into one common
    // order however the list sorted them.
    auto byObject = [](const auto& x, const auto& y) { return x.second < y.second; };
    auto sortedModel = FModel;
    auto sortedActual = actual;
    std::sort(sortedModel.begin(), sortedModel.end(), byObject);
    std::sort(sortedActual.begin(), sortedActual.end(), byObject);
    // Checks that the sort lost, doubled or re-paired nothing before its order is taken over.
    ASSERT_EQ(sortedActual, sortedModel);
    FModel = actual;
  }

  // A search from the front, so among equal texts the lowest index is the expected answer.
  int ModelIndexOf(const QString& s) const {
    for (size_t i = 0; i < FModel.size(); ++i)
      if (Same(FModel[i].first, s)) return int(i);
    return -1;
  }

  int ModelIndexOfName(const QString& name) const {
    for (size_t i = 0; i < FModel.size(); ++i) {
      const qsizetype p = FModel[i].first.indexOf(QLatin1Char('='));
      // Position 0 counts as well: "=a" has an empty name, while a text without the sign has none
      // and is skipped.
      if (p >= 0 && Same(FModel[i].first.left(p), name)) return int(i);
    }
    return -1;
  }

  void Compare(int step) {
    ASSERT_EQ(FList.Count(), int(FModel.size())) << "step " << step;
    for (int i = 0; i < FList.Count(); ++i) {
      ASSERT_EQ(FList.GetString(i), FModel[i].first) << "step " << step;
      ASSERT_EQ(FList.GetObject(i), FModel[i].second) << "step " << step;
    }
    QStringList probes;
    for (int i = 0; i < FList.Count(); ++i) probes << FModel[i].first << FList.GetName(i);
    // Texts from the list are bound to be found, so a few random ones are added that may be
    // missing.
    for (int i = 0; i < 3; ++i) probes << RandomText();
    for (const QString& probe : probes) {
      ASSERT_EQ(FList.IndexOf(probe), ModelIndexOf(probe)) << "step " << step << " " << probe.toStdString();
      ASSERT_EQ(FList.IndexOfName(probe), ModelIndexOfName(probe)) << "step " << step << " " << probe.toStdString();
    }
  }

  bool FCaseSensitive;
  std::mt19937 FRandom;
  // Owns the objects; the model only keeps their addresses and must not free them.
  TUTF8RTHashedStringList FList{true};
  std::vector<std::pair<QString, TObject*>> FModel;
};

TEST(UTF8RTHashedStringList, AgreesWithANaiveModel) {
  for (bool caseSensitive : {false, true}) {
    // Fixed seeds repeat the same operations on every run, so the step named in a failure can be
    // reached again.
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(::testing::Message() << "case-sensitive " << caseSensitive << ", seed " << seed);
      HashedListModel model(caseSensitive, seed);
      model.Run(1500);
    }
    // The models are gone by now, so their lists must have freed every object still held.
    EXPECT_EQ(Tracked::Living, 0);
  }
}

}  // namespace
