/*
 * Pins the behaviour of the text lists and of TInt64List by running short scripts of calls and
 * comparing exact items, texts, indexes, messages and events. Most text-list tests load a list
 * through Fill and read it back through Items; both are written against the abstract TUTF8Strings,
 * so they also accept other implementations such as VectorStrings. MessageOf turns an expected
 * exception into text, which lets error cases sit in tables. EventLog listens to a list's change
 * events, and ShortStream stands in as an output that takes too little. Each test builds its own
 * lists, so no list state passes from one test to the next.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <random>

#include "common/Exceptions.h"
#include "common/Streams.h"
#include "common/UTF8Lists.h"

namespace {

// Copies the texts out one by one, so the result stays as it was when the list changes later.
QStringList Items(const TUTF8Strings& list) {
  QStringList items;
  for (int i = 0; i < list.Count(); ++i) items << list.GetString(i);
  return items;
}

// Uses Add and not a text setter, so tests of the parsers don't depend on a parser to load their
// input. On a sorted list the final order is the list's own: {"b", "a"} ends up as a, b.
void Fill(TUTF8Strings& list, const QStringList& items) {
  list.Clear();
  for (const QString& s : items) list.Add(s);
}

// Runs action and returns the message of the exception of type E it raises.
template <class E, class Action>
QString MessageOf(Action action) {
  // Only E and types derived from it are caught here. A different exception leaves the helper and
  // fails the calling test.
  try {
    action();
  } catch (const E& e) {
    return e.Message();
  }
  // A missing exception comes back as ordinary text, so it shows as a mismatch in the caller's
  // comparison.
  return QStringLiteral("<no exception>");
}

const QString kQ = QStringLiteral("\"");

// ---- defaults and settings -------------------------------------------------------------------

TEST(UTF8StringList, DefaultSettings) {
  // Later tests lean on these defaults without setting them, for example "\r\n" in the saved bytes
  // and the lookup that finds "Key" by "key".
  TUTF8StringList list;
  EXPECT_EQ(list.Delimiter(), QLatin1Char(','));
  EXPECT_EQ(list.QuoteChar(), QLatin1Char('"'));
  EXPECT_EQ(list.NameValueSeparator(), QLatin1Char('='));
  EXPECT_EQ(list.LineBreak(), QStringLiteral("\r\n"));
  EXPECT_FALSE(list.StrictDelimiter());
  EXPECT_FALSE(list.Sorted());
  EXPECT_EQ(list.Duplicates(), dupIgnore);
  EXPECT_FALSE(list.CaseSensitive());
}

// ---- comma and delimited text ----------------------------------------------------------------

struct DelimitedCase {
  // In the round-trip test, text is the exact output for items. In the loose-input test it is only
  // one input that parses to them.
  QStringList items;
  QString text;
};

TEST(UTF8StringList, CommaTextWritesAndReadsBack) {
  // An item with a blank, a control character, a comma or a quote is put in quotes, and quotes
  // inside are doubled: q"r becomes "q""r". A single empty item has to be written as "", because
  // an empty text reads back as no items at all. With two or more items the commas alone show the
  // empty ones, so {"", ""} is just ",".
  const std::vector<DelimitedCase> cases = {
      {{"a", "b c", "", "x,y", "q\"r"}, R"(a,"b c",,"x,y","q""r")"},
      {{""}, R"("")"},
      {{}, ""},
      {{"", ""}, ","},
      {{"a", ""}, "a,"},
      {{"", "a"}, ",a"},
      {{"tab\there", "line\r\nbreak", "="}, "\"tab\there\",\"line\r\nbreak\",="},
      {{"\"", "\"\""}, R"("""","""""")"},
      {{QStringLiteral("nul%1inside,").arg(QChar(0))}, QStringLiteral("\"nul%1inside,\"").arg(QChar(0))},
  };
  for (const auto& c : cases) {
    TUTF8StringList list;
    Fill(list, c.items);
    EXPECT_EQ(list.CommaText(), c.text) << c.text.toStdString();
    // Reads the text from the table and not the first list's output, so writer and reader are each
    // held to the expected form.
    TUTF8StringList back;
    back.SetCommaText(c.text);
    EXPECT_EQ(Items(back), c.items) << c.text.toStdString();
  }
}

TEST(UTF8StringList, CommaTextReadsLooseInput) {
  // Outside strict mode, blanks around items are dropped and a blank between plain items separates
  // them, so "a b,c" gives three items. A closing quote ends its item even with no comma after it:
  // "ab"cd gives ab and cd. An unclosed quote takes the rest of the text. A final comma adds an
  // empty item only if nothing follows it: "x," gives two items, but "a, " gives one.
  const std::vector<DelimitedCase> cases = {
      {{"a", "b", "c"}, "a b,c"},
      {{"a", "b"}, "  a ,\t b  "},
      {{"ab", "cd", "e"}, R"("ab"cd,e)"},
      {{"open"}, R"("open)"},
      {{"a", "", "b"}, "a, ,b"},
      {{"a"}, "a, "},
      {{"x", ""}, "x,"},
      {{}, "   "},
  };
  for (const auto& c : cases) {
    TUTF8StringList list;
    list.SetCommaText(c.text);
    EXPECT_EQ(Items(list), c.items) << c.text.toStdString();
  }
}

TEST(UTF8StringList, StrictDelimiterKeepsBlanks) {
  TUTF8StringList list;
  // In strict mode only the delimiter separates items, and blanks belong to the item they stand
  // in.
  list.SetStrictDelimiter(true);
  list.SetCommaText(QStringLiteral("a b,c"));
  EXPECT_EQ(Items(list), QStringList({"a b", "c"}));
  list.SetCommaText(QStringLiteral(" a , b"));
  EXPECT_EQ(Items(list), QStringList({" a ", " b"}));
  // Since the strict reader keeps blanks, the writer can leave " x" and "y z" unquoted. The item
  // q" still needs quotes, and the last, empty item shows only as the closing comma.
  Fill(list, {" x", "y z", "q\"", ""});
  EXPECT_EQ(list.CommaText(), QStringLiteral(R"( x,y z,"q""",)"));
}

TEST(UTF8StringList, DelimitedTextUsesItsSettings) {
  TUTF8StringList list;
  list.SetDelimiter(QLatin1Char(';'));
  list.SetQuoteChar(QLatin1Char('\''));
  // Quoting follows the characters in force. With ; and ' the first two items need quotes and c,d
  // does not; as comma text it is the other way round.
  Fill(list, {"a;b", "it's", "c,d", ""});
  EXPECT_EQ(list.DelimitedText(), QStringLiteral("'a;b';'it''s';c,d;"));
  // Comma text reads with "," and '"' and leaves the settings alone.
  EXPECT_EQ(list.CommaText(), QStringLiteral("a;b,it's,\"c,d\","));
  EXPECT_EQ(list.Delimiter(), QLatin1Char(';'));
  EXPECT_EQ(list.QuoteChar(), QLatin1Char('\''));

  TUTF8StringList back;
  back.SetDelimiter(QLatin1Char(';'));
  back.SetQuoteChar(QLatin1Char('\''));
  // The reader must have the same delimiter and quote character set before it gets the text, or
  // the items split in other places.
  back.SetDelimitedText(list.DelimitedText());
  EXPECT_TRUE(back.Equals(list));
  // Writing comma text leaves "," and '"' set.
  back.SetCommaText(QStringLiteral("x"));
  EXPECT_EQ(back.Delimiter(), QLatin1Char(','));
  EXPECT_EQ(back.QuoteChar(), QLatin1Char('"'));
}

// Random lists over the characters that matter to the format travel unchanged in both modes.
TEST(UTF8StringList, DelimitedTextRoundTripsRandomLists) {
  // The emoji takes two UTF-16 units and items are built unit by unit, so an item may hold half a
  // surrogate pair. Such a half must survive too, as must the NUL.
  const QString alphabet = QStringLiteral("\", \t\r\n=a\u00e9") + QString::fromUtf8("\U0001F600") + QChar(0);
  // The fixed seed produces the same lists on every run, so a failure can be repeated.
  std::mt19937 random(20240611);
  for (bool strict : {false, true}) {
    for (int round = 0; round < 2000; ++round) {
      QStringList items;
      // Gives 0 to 5 items of 0 to 4 units each, so empty lists and empty items, the delicate
      // cases of the format, come up often.
      const int count = int(random() % 6);
      for (int i = 0; i < count; ++i) {
        QString item;
        const int length = int(random() % 5);
        for (int k = 0; k < length; ++k) item += alphabet[int(random() % alphabet.size())];
        items << item;
      }
      TUTF8StringList list;
      list.SetStrictDelimiter(strict);
      Fill(list, items);
      TUTF8StringList back;
      // Both sides need the same mode: unquoted blanks written in strict mode would separate items
      // for a loose reader.
      back.SetStrictDelimiter(strict);
      back.SetDelimitedText(list.DelimitedText());
      // ASSERT ends the test at the first bad list, which the message prints together with its
      // mode.
      ASSERT_EQ(Items(back), items) << "strict " << strict << ": " << list.DelimitedText().toStdString();
    }
  }
}

// ---- line text -------------------------------------------------------------------------------

struct LineCase {
  QString lineBreak;
  QString text;
  QStringList items;
};

TEST(UTF8StringList, TextSplitsLines) {
  const QString crlf = QStringLiteral("\r\n");
  // With "\r\n" set, a lone CR, a lone LF and the pair each count as one break, while LF CR is two
  // and leaves an empty item between. A break at the very end closes the last line and adds no
  // item. The other breaks are matched literally: "<br" without its ">" stays text, and with "\n"
  // the CR stays in "a\r". An empty break makes the whole text one item.
  const std::vector<LineCase> cases = {
      {crlf, "a\r\nb\rc\nd\r\n", {"a", "b", "c", "d"}},
      {crlf, "a\n\nb", {"a", "", "b"}},
      {crlf, "\r\n\r\n", {"", ""}},
      {crlf, "a\n\rb", {"a", "", "b"}},
      {crlf, "", {}},
      {crlf, QStringLiteral("a%1b\nc").arg(QChar(0)), {QStringLiteral("a%1b").arg(QChar(0)), "c"}},
      {"|", "a||b|", {"a", "", "b"}},
      {"<br>", "x<br>y\r\nz<br", {"x", "y\r\nz<br"}},
      {"\n", "a\r\nb", {"a\r", "b"}},
      {"", "a\nb", {"a\nb"}},
  };
  for (const auto& c : cases) {
    TUTF8StringList list;
    // Has to come before SetText, which splits by the break in force at that moment.
    list.SetLineBreak(c.lineBreak);
    list.SetText(c.text);
    EXPECT_EQ(Items(list), c.items) << c.text.toStdString();
  }
}

TEST(UTF8StringList, TextEndsEveryItemWithTheLineBreak) {
  TUTF8StringList list;
  EXPECT_EQ(list.Text(), QString());
  Fill(list, {"a", "", "b"});
  EXPECT_EQ(list.Text(), QStringLiteral("a\r\n\r\nb\r\n"));
  // The break is applied when the text is built, so changing it alters the next Text() without
  // touching the items.
  list.SetLineBreak(QStringLiteral("|"));
  EXPECT_EQ(list.Text(), QStringLiteral("a||b|"));
}

// ---- name=value ------------------------------------------------------------------------------

TEST(UTF8StringList, NamesAndValues) {
  TUTF8StringList list;
  Fill(list, {"plain", "Key=1", "a=b=c", "=empty name", "Key=2"});
  // "plain" has no separator and so reports an empty name, just like "=empty name". Only the
  // latter is found when looking up the empty name below.
  EXPECT_EQ(list.GetName(0), QString());
  EXPECT_EQ(list.Names(2), QStringLiteral("a"));
  EXPECT_EQ(list.GetName(3), QString());
  // Names match without regard to case and the first match wins, so the result comes from Key=1
  // and not Key=2.
  EXPECT_EQ(list.Values(QStringLiteral("key")), QStringLiteral("1"));
  // The split is at the first separator, so a=b=c has the name a and keeps the second = in its
  // value.
  EXPECT_EQ(list.GetValue(QStringLiteral("a")), QStringLiteral("b=c"));
  EXPECT_EQ(list.GetValue(QStringLiteral("missing")), QString());
  EXPECT_EQ(list.GetValue(QString()), QStringLiteral("empty name"));
  EXPECT_EQ(list.GetValueFromIndex(0), QString());  // no separator: no value
  EXPECT_EQ(list.GetValueFromIndex(2), QStringLiteral("b=c"));
  // An index of -1, which IndexOfName returns for a missing name, reads as an empty value and does
  // not raise.
  EXPECT_EQ(list.ValueFromIndex(-1), QString());
  EXPECT_EQ(list.IndexOfName(QStringLiteral("plain")), -1);
  EXPECT_EQ(list.IndexOfName(QStringLiteral("KEY")), 1);
  EXPECT_THROW(list.GetValueFromIndex(5), EStringListError);

  // Once ':' separates name and value, '=' is an ordinary character of the value.
  list.SetNameValueSeparator(QLatin1Char(':'));
  Fill(list, {"x:1=2"});
  EXPECT_EQ(list.GetName(0), QStringLiteral("x"));
  EXPECT_EQ(list.GetValue(QStringLiteral("x")), QStringLiteral("1=2"));
}

TEST(UTF8StringList, SetValueReplacesAddsAndDeletes) {
  TUTF8StringList list;
  // An empty value asks for deletion, and as the name is missing nothing happens.
  list.SetValue(QStringLiteral("Key"), QString());
  EXPECT_EQ(list.Count(), 0);
  list.SetValue(QStringLiteral("Key"), QStringLiteral("1"));
  list.SetValue(QStringLiteral("Key"), QStringLiteral("1"));
  EXPECT_EQ(Items(list), QStringList({"Key=1"}));
  TObject marker;
  list.AddObject(QStringLiteral("Other=x"), &marker);
  // The whole item is rewritten, so it takes the new spelling of the name, but it keeps its place
  // and its object.
  list.SetValue(QStringLiteral("other"), QStringLiteral("y"));
  EXPECT_EQ(Items(list), QStringList({"Key=1", "other=y"}));
  EXPECT_EQ(list.GetObject(1), &marker);
  // Deletes Key=1, since the name is matched without regard to case here as well.
  list.SetValue(QStringLiteral("KEY"), QString());
  EXPECT_EQ(Items(list), QStringList({"other=y"}));
}

TEST(UTF8StringList, SetValueOnSortedListAddsInOrderAndRefusesReplacing) {
  TUTF8StringList list;
  list.SetSorted(true);
  list.SetValue(QStringLiteral("b"), QStringLiteral("2"));
  list.SetValue(QStringLiteral("a"), QStringLiteral("1"));
  EXPECT_EQ(Items(list), QStringList({"a=1", "b=2"}));
  // A new name can go in at its sorted place, but changing an existing item would write at a fixed
  // position, which a sorted list refuses.
  EXPECT_EQ(MessageOf<EStringListError>([&] { list.SetValue(QStringLiteral("a"), QStringLiteral("3")); }),
            QStringLiteral("Operation not allowed on sorted list"));
  EXPECT_EQ(Items(list), QStringList({"a=1", "b=2"}));
}

// ---- sorting, Find and duplicates ------------------------------------------------------------

TEST(UTF8StringList, SortedAddFollowsTheDuplicatesRule) {
  struct Case {
    TDuplicates rule;
    int result;
    QStringList items;
  };
  // The list holds a, B, c when b arrives, and b equals B without regard to case. With dupIgnore,
  // Add returns the index of B and changes nothing. With dupAccept, b goes in ahead of its equal,
  // at index 1.
  const std::vector<Case> cases = {
      {dupIgnore, 1, {"a", "B", "c"}},
      {dupAccept, 1, {"a", "b", "B", "c"}},
  };
  for (const auto& c : cases) {
    TUTF8StringList list;
    list.SetDuplicates(c.rule);
    list.SetSorted(true);
    for (const char* s : {"c", "B", "a"}) list.Add(QString::fromUtf8(s));
    EXPECT_EQ(list.Add(QStringLiteral("b")), c.result);
    EXPECT_EQ(Items(list), c.items);
  }
  TUTF8StringList list;
  list.SetDuplicates(dupError);
  list.SetSorted(true);
  list.Add(QStringLiteral("x"));
  EXPECT_EQ(MessageOf<EStringListError>([&] { list.Add(QStringLiteral("X")); }),
            QStringLiteral("String list does not allow duplicates"));
  // The refused item must not have been stored before the error was raised.
  EXPECT_EQ(list.Count(), 1);
}

TEST(UTF8StringList, FindGivesTheFirstEqualOrTheInsertionPoint) {
  TUTF8StringList list;
  list.SetDuplicates(dupAccept);
  list.SetSorted(true);
  for (const char* s : {"d", "b", "b", "a", "b", "f"}) list.Add(QString::fromUtf8(s));
  // The sorted items are a, b, b, b, d, f. Starting from -7, an index that no lookup here yields,
  // shows that Find sets it even when it returns false: c belongs at 4 before d, z at 6, which
  // equals Count, and 0 at the front.
  int index = -7;
  EXPECT_TRUE(list.Find(QStringLiteral("B"), index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find(QStringLiteral("c"), index));
  EXPECT_EQ(index, 4);
  EXPECT_FALSE(list.Find(QStringLiteral("z"), index));
  EXPECT_EQ(index, 6);
  EXPECT_FALSE(list.Find(QStringLiteral("0"), index));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(list.IndexOf(QStringLiteral("f")), 5);
  // Unlike Find, IndexOf reports a missing item as -1 and not as an insertion point.
  EXPECT_EQ(list.IndexOf(QStringLiteral("e")), -1);
}

TEST(UTF8StringList, SortOrdersByLocaleAndCustomSortByItsCompare) {
  std::mt19937 random(7);
  TUTF8StringList list;
  for (int i = 0; i < 500; ++i) list.Add(QString::number(random() % 1000, 36) + QChar(char16_t(u'a' + random() % 26)));
  const QStringList before = Items(list);
  list.Sort();
  // Neighbours are judged by the list's own comparison, and equal ones are allowed because the
  // random items may repeat.
  for (int i = 1; i < list.Count(); ++i)
    ASSERT_LE(list.CompareStrings(list.GetString(i - 1), list.GetString(i)), 0) << i;
  QStringList after = Items(list);
  QStringList expected = before;
  // Puts both copies in plain QString order, so that equality shows Sort lost, added and altered
  // nothing, whatever order the locale gave.
  std::sort(after.begin(), after.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);

  // Items travel with their objects.
  TUTF8StringList pairs;
  TObject one, two, three;
  pairs.AddObject(QStringLiteral("3"), &three);
  pairs.AddObject(QStringLiteral("1"), &one);
  pairs.AddObject(QStringLiteral("2"), &two);
  // The callback gets two indexes into the list. Comparing b with a reverses the order, so "3" and
  // its object come first.
  pairs.CustomSort([](TUTF8StringList& l, int a, int b) { return l.GetString(b).compare(l.GetString(a)); });
  EXPECT_EQ(Items(pairs), QStringList({"3", "2", "1"}));
  EXPECT_EQ(pairs.GetObject(0), &three);
  EXPECT_EQ(pairs.GetObject(2), &one);

  // A sorted list is not sorted again.
  pairs.SetSorted(true);
  // Switching sorting on reorders the existing items at once.
  EXPECT_EQ(Items(pairs), QStringList({"1", "2", "3"}));
  // The same descending compare as above now has no effect, as it would break the order a sorted
  // list keeps.
  pairs.CustomSort([](TUTF8StringList& l, int a, int b) { return l.GetString(b).compare(l.GetString(a)); });
  EXPECT_EQ(Items(pairs), QStringList({"1", "2", "3"}));
}

TEST(UTF8StringList, CaseSensitiveSortsASortedListAgain) {
  TUTF8StringList list;
  list.SetDuplicates(dupAccept);
  list.SetSorted(true);
  for (const char* s : {"b", "A", "a", "B", "ab", "Ab"}) list.Add(QString::fromUtf8(s));
  // Items that counted as equal, such as a and A, now differ, so the old order no longer fits the
  // comparison and has to be rebuilt.
  list.SetCaseSensitive(true);
  for (int i = 0; i < list.Count(); ++i) {
    // Each item must be found at its own index, which needs an order that agrees with the
    // comparison and no two equal items.
    EXPECT_EQ(list.IndexOf(list.GetString(i)), i) << list.GetString(i).toStdString();
    if (i > 0) {
      EXPECT_LT(list.CompareStrings(list.GetString(i - 1), list.GetString(i)), 0);
    }
  }
  int index = 0;
  EXPECT_FALSE(list.Find(QStringLiteral("aB"), index));

  TUTF8StringList unsorted;
  Fill(unsorted, {"b", "A", "a"});
  unsorted.SetCaseSensitive(true);
  EXPECT_EQ(Items(unsorted), QStringList({"b", "A", "a"}));
  // A at index 1 no longer matches, so the answer is 2.
  EXPECT_EQ(unsorted.IndexOf(QStringLiteral("a")), 2);
}

// ---- errors ----------------------------------------------------------------------------------

TEST(UTF8StringList, BadIndexesRaiseWithTheIndex) {
  TUTF8StringList list;
  Fill(list, {"a", "b"});
  struct Case {
    std::function<void()> action;
    const char* message;
  };
  // With two items the valid indexes are 0 and 1, while an insertion may also use 2, so
  // InsertObject first fails at 3. Exchange(5, -1) names 5 because the first index is checked
  // first. Move needs an existing target, so 2 is refused. A capacity below Count is an error and
  // does not cut off items.
  const std::vector<Case> cases = {
      {[&] { list.GetString(2); }, "List index out of bounds (2)"},
      {[&] { list.GetObject(-1); }, "List index out of bounds (-1)"},
      {[&] { list.PutString(2, "x"); }, "List index out of bounds (2)"},
      {[&] { list.PutObject(3, nullptr); }, "List index out of bounds (3)"},
      {[&] { list.Delete(2); }, "List index out of bounds (2)"},
      {[&] { list.Exchange(5, -1); }, "List index out of bounds (5)"},
      {[&] { list.Exchange(0, 7); }, "List index out of bounds (7)"},
      {[&] { list.InsertObject(3, "x", nullptr); }, "List index out of bounds (3)"},
      {[&] { list.Insert(-1, "x"); }, "List index out of bounds (-1)"},
      {[&] { list.Move(0, 2); }, "List index out of bounds (2)"},
      {[&] { list.SetCapacity(1); }, "List capacity too high (1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf<EStringListError>(c.action), QString::fromUtf8(c.message));
  // None of the failed calls may leave a partial change behind.
  EXPECT_EQ(Items(list), QStringList({"a", "b"}));
}

TEST(UTF8StringList, SortedListRefusesPositionalWrites) {
  TUTF8StringList list;
  list.SetSorted(true);
  Fill(list, {"b", "a"});
  // These indexes are all in range for two items, so the refusal comes from the sorted state
  // alone.
  const std::vector<std::function<void()>> writes = {
      [&] { list.PutString(0, "z"); },
      [&] { list.Insert(0, "z"); },
      [&] { list.InsertObject(2, "z", nullptr); },
      [&] { list.Move(0, 1); },
  };
  for (const auto& write : writes)
    EXPECT_EQ(MessageOf<EStringListError>(write), QStringLiteral("Operation not allowed on sorted list"));
  EXPECT_EQ(Items(list), QStringList({"a", "b"}));
}

// ---- events ----------------------------------------------------------------------------------

class EventLog {
 public:
  // The handlers keep the addresses of this log and of the list, so the log must stay where it was
  // built for as long as the list can raise events. A wrong sender is logged as "?" and so fails
  // the comparison.
  explicit EventLog(TUTF8StringList& list) {
    list.SetOnChanging([this, &list](TObject* sender) { Record(sender == &list ? "changing" : "?"); });
    list.SetOnChange([this, &list](TObject* sender) { Record(sender == &list ? "change" : "?"); });
  }
  // Hands over the events and empties the log in one step, so each call covers only what happened
  // since the last one.
  QStringList Take() { return std::exchange(FEvents, {}); }

 private:
  void Record(const char* event) { FEvents << QString::fromUtf8(event); }
  QStringList FEvents;
};

TEST(UTF8StringList, EventsSurroundEachChangeOutsideBrackets) {
  TUTF8StringList list;
  EventLog log(list);
  const QStringList pair = {"changing", "change"};
  list.Add(QStringLiteral("a"));
  EXPECT_EQ(log.Take(), pair);
  list.PutString(0, QStringLiteral("b"));
  list.PutObject(0, nullptr);
  EXPECT_EQ(log.Take(), pair + pair);
  list.Add(QStringLiteral("c"));
  // Throws away the events of the Add above, so the next check sees only Exchange and Delete.
  log.Take();
  list.Exchange(0, 1);
  list.Delete(0);
  EXPECT_EQ(log.Take(), pair + pair);
  list.Clear();
  EXPECT_EQ(log.Take(), pair);
  list.Clear();  // nothing to clear: no change
  EXPECT_EQ(log.Take(), QStringList());
}

TEST(UTF8StringList, BracketsReportOnceWhenTheOutermostCloses) {
  TUTF8StringList list;
  EventLog log(list);
  list.BeginUpdate();
  // The first event goes out as the outer bracket opens, before anything has changed.
  EXPECT_EQ(log.Take(), QStringList({"changing"}));
  list.BeginUpdate();
  list.Add(QStringLiteral("a"));
  list.SetCommaText(QStringLiteral("x,y,z"));
  list.EndUpdate();
  // Closing the inner bracket reports nothing, and neither did the two writes inside it, although
  // SetCommaText brackets its own work.
  EXPECT_EQ(log.Take(), QStringList());
  list.Sort();
  list.EndUpdate();
  EXPECT_EQ(log.Take(), QStringList({"change"}));
  // Whole-list writes open their own bracket.
  list.SetText(QStringLiteral("1\n2\n3"));
  EXPECT_EQ(log.Take(), QStringList({"changing", "change"}));
  // Only the first 29 characters, the length of the expected text, are compared; anything after
  // them is left open.
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { list.EndUpdate(); }).left(29),
            QStringLiteral("EndUpdate without BeginUpdate"));
}

TEST(UTF8StringList, BracketClosesWhenItsBodyRaises) {
  TUTF8StringList list;
  list.SetSorted(true);
  list.SetDuplicates(dupError);
  EventLog log(list);
  // The second a raises while the items are being added, so the bracket has to close on the way
  // out and still report its change.
  EXPECT_THROW(list.SetCommaText(QStringLiteral("a,b,a")), EStringListError);
  EXPECT_EQ(log.Take(), QStringList({"changing", "change"}));
  // Had the bracket stayed open, this Add would count as nested and log nothing.
  list.Add(QStringLiteral("c"));
  EXPECT_EQ(log.Take(), QStringList({"changing", "change"}));
}

// ---- moving, copying and comparing lists -----------------------------------------------------

TEST(UTF8StringList, MoveCarriesTheObject) {
  TUTF8StringList list;
  TObject a, b, c;
  list.AddObject(QStringLiteral("a"), &a);
  list.AddObject(QStringLiteral("b"), &b);
  list.AddObject(QStringLiteral("c"), &c);
  // The target is the item's final index: a is taken out, b and c move up, and a lands at 2.
  list.Move(0, 2);
  EXPECT_EQ(Items(list), QStringList({"b", "c", "a"}));
  EXPECT_EQ(list.GetObject(2), &a);
  EXPECT_EQ(list.IndexOfObject(&b), 0);
  EXPECT_EQ(list.IndexOfObject(nullptr), -1);
}

TEST(UTF8StringList, AssignCopiesItemsObjectsAndSettings) {
  TUTF8StringList source;
  TObject marker;
  source.SetDelimiter(QLatin1Char(';'));
  source.SetQuoteChar(QLatin1Char('\''));
  source.SetNameValueSeparator(QLatin1Char(':'));
  source.SetLineBreak(QStringLiteral("\n"));
  source.SetStrictDelimiter(true);
  source.AddObject(QStringLiteral("x:1"), &marker);
  source.Add(QStringLiteral("y"));

  TUTF8StringList target;
  // The old item shows that Assign replaces the contents and does not append to them.
  Fill(target, {"old"});
  target.Assign(source);
  EXPECT_TRUE(target.Equals(source));
  EXPECT_EQ(target.GetObject(0), &marker);
  EXPECT_EQ(target.Delimiter(), QLatin1Char(';'));
  EXPECT_EQ(target.QuoteChar(), QLatin1Char('\''));
  // Finds the value only if ':' was copied as the name separator; the next line does the same for
  // the line break.
  EXPECT_EQ(target.GetValue(QStringLiteral("x")), QStringLiteral("1"));
  EXPECT_EQ(target.Text(), QStringLiteral("x:1\ny\n"));
  EXPECT_TRUE(target.StrictDelimiter());

  // Assigning a list to itself must not clear the items before they are read.
  target.Assign(target);
  EXPECT_TRUE(target.Equals(source));
  // Must add only the items present at the start; following the growing list would never end.
  target.AddStrings(target);
  EXPECT_EQ(Items(target), QStringList({"x:1", "y", "x:1", "y"}));
  EXPECT_FALSE(target.Equals(source));
  // Deletes from the back, so removing one item does not shift the other.
  target.Delete(3);
  target.Delete(2);
  target.PutString(1, QStringLiteral("Y"));
  EXPECT_FALSE(target.Equals(source));  // items compare exactly
}

TEST(UTF8StringList, CapacityIsExactAndNeverBelowCount) {
  TUTF8StringList list;
  list.SetCapacity(100);
  EXPECT_EQ(list.Capacity(), 100);
  Fill(list, {"a", "b", "c"});
  list.SetCapacity(3);
  EXPECT_EQ(list.Capacity(), 3);
  list.Add(QStringLiteral("d"));
  // Only growth is required, not by how much. An explicit SetCapacity, by contrast, is taken
  // exactly.
  EXPECT_GT(list.Capacity(), 3);
  EXPECT_EQ(Items(list), QStringList({"a", "b", "c", "d"}));
  list.Clear();
  // Clear also gives up the reserved storage, not just the items.
  EXPECT_EQ(list.Capacity(), 0);
}

// The behaviour the abstract list builds on item access alone, seen through the smallest list.
class VectorStrings : public TUTF8Strings {
 public:
  // at() throws std::out_of_range for a bad index, including a negative one, which turns into a
  // huge size_t.
  QString GetString(int Index) const override { return FItems.at(size_t(Index)).first; }
  TObject* GetObject(int Index) const override { return FItems.at(size_t(Index)).second; }
  void PutObject(int Index, TObject* AObject) override { FItems.at(size_t(Index)).second = AObject; }
  int GetCount() const override { return int(FItems.size()); }
  // New items start with a null object. Index must lie between 0 and the count, as the iterator
  // arithmetic does not check it.
  void Insert(int Index, const QString& S) override { FItems.insert(FItems.begin() + Index, {S, nullptr}); }
  void Clear() override { FItems.clear(); }
  void Delete(int Index) override { FItems.erase(FItems.begin() + Index); }

 private:
  // Text and object share one element, so inserting and deleting shift them together.
  std::vector<std::pair<QString, TObject*>> FItems;
};

TEST(UTF8Strings, BaseOperationsWorkThroughItemAccess) {
  VectorStrings list;
  TObject a, b;
  EXPECT_EQ(list.AddObject(QStringLiteral("a=1"), &a), 0);
  list.InsertObject(0, QStringLiteral("b=2"), &b);
  list.PutString(1, QStringLiteral("A=3"));  // keeps its object
  // PutString is not overridden, and Insert stores a null object, so the inherited version has to
  // see to it that &a stays with the new text.
  EXPECT_EQ(list.GetObject(1), &a);
  list.Exchange(0, 1);
  EXPECT_EQ(Items(list), QStringList({"A=3", "b=2"}));
  EXPECT_EQ(list.GetObject(0), &a);
  EXPECT_EQ(list.GetObject(1), &b);
  EXPECT_EQ(list.IndexOf(QStringLiteral("B=2")), 1);
  EXPECT_EQ(list.IndexOfName(QStringLiteral("a")), 0);
  // With no capacity of its own to report, the list gives its item count.
  EXPECT_EQ(list.Capacity(), 2);
  list.SetValue(QStringLiteral("b"), QStringLiteral("4"));
  EXPECT_EQ(list.CommaText(), QStringLiteral("A=3,b=4"));
}

// ---- files and streams -----------------------------------------------------------------------

TEST(UTF8StringList, SavesUtf8WithoutByteOrderMark) {
  TempFolder dir;
  const QString name = dir.FilePath(QStringLiteral("list.txt"));
  TUTF8StringList list;
  Fill(list, {QStringLiteral("\u00e4=1"), QString::fromUtf8("\U0001F600")});
  list.SaveToFile(name);
  // The output starts directly with the two bytes of the first letter, the emoji takes four bytes,
  // and the last item gets its CR LF as well.
  EXPECT_EQ(ReadFileBytes(name), QByteArray("\xC3\xA4=1\r\n\xF0\x9F\x98\x80\r\n"));
  TUTF8StringList back;
  back.LoadFromFile(name);
  EXPECT_TRUE(back.Equals(list));
  EXPECT_THROW(back.LoadFromFile(dir.FilePath(QStringLiteral("missing"))), EFOpenError);
}

TEST(UTF8StringList, LoadKeepsAByteOrderMarkAndReadsFromThePosition) {
  TMemoryStream stream;
  // The literal is split because a hex escape would swallow the following a as another digit. The
  // ten bytes are four of "skip", three of the mark, then a, LF and b.
  stream.WriteBuffer("skip\xEF\xBB\xBF" "a\nb", 10);
  // Writing left the position at the end; loading has to start at 4, after "skip", and not rewind.
  stream.SetPosition(4);
  TUTF8StringList list;
  list.LoadFromStream(stream);
  // The mark is decoded like any other character and stays as U+FEFF in front of the first item.
  EXPECT_EQ(Items(list), QStringList({QStringLiteral("\uFEFFa"), "b"}));
}

// A stream that takes at most a few bytes per write.
class ShortStream : public TMemoryStream {
 public:
  // Passes on the smaller count as its result, which is how a caller can notice the missing bytes.
  int64_t Write(const void* buffer, int64_t count) override {
    return TMemoryStream::Write(buffer, std::min<int64_t>(count, 3));
  }
};

TEST(UTF8StringList, SaveFailsOnAShortWrite) {
  TUTF8StringList list;
  Fill(list, {"abcdef"});
  ShortStream stream;
  // The text is eight bytes with its line break and the stream takes three, so saving has to raise
  // instead of ending quietly with part of the data.
  EXPECT_THROW(list.SaveToStream(stream), EWriteError);
}

// ---- TInt64List ------------------------------------------------------------------------------

TEST(Int64List, AddsInsertsDeletesAndFinds) {
  TInt64List list;
  // The list runs 5, 7, 5, -1, then gets INT64_MIN in front and 7 at index 5, which is the end.
  // Deleting index 1 and overwriting index 0 leaves 9, 7, 5, -1, 7.
  for (int64_t v : {5, 7, 5, -1}) list.Add(v);
  list.Insert(0, INT64_MIN);
  list.Insert(5, 7);
  list.Delete(1);
  list.Put(0, 9);
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.Get(0), 9);
  EXPECT_EQ(list.IndexOf(7), 1);
  EXPECT_EQ(list.IndexOf(7, 2), 4);
  // The only 5 left is at index 2, before the start of the search.
  EXPECT_EQ(list.IndexOf(5, 3), -1);
  // A negative start searches from the beginning, while one past the end finds nothing.
  EXPECT_EQ(list.IndexOf(9, -3), 0);
  EXPECT_EQ(list.IndexOf(9, 99), -1);
  list.SetCount(7);
  // Growing through SetCount fills the new places with zero; shrinking below keeps the first
  // items.
  EXPECT_EQ(list.Get(6), 0);
  list.SetCount(2);
  EXPECT_EQ(list.Get(1), 7);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(Int64List, ErrorsAreListErrors) {
  TInt64List list;
  list.Add(1);
  list.Add(2);
  struct Case {
    std::function<void()> action;
    const char* message;
  };
  // The last accepted size is 134217727, one less than the number in the messages. A negative
  // count is refused with the same "too high" text.
  const std::vector<Case> cases = {
      {[&] { list.Get(2); }, "List index out of bounds (2)"},
      {[&] { list.Put(-1, 0); }, "List index out of bounds (-1)"},
      {[&] { list.Delete(2); }, "List index out of bounds (2)"},
      {[&] { list.Insert(3, 0); }, "List index out of bounds (3)"},
      {[&] { list.SetCapacity(1); }, "List capacity too high (1)"},
      {[&] { list.SetCapacity(TInt64List::MaxListSize + 1); }, "List capacity too high (134217728)"},
      {[&] { list.SetCount(-1); }, "List count too high (-1)"},
      {[&] { list.SetCount(TInt64List::MaxListSize + 1); }, "List count too high (134217728)"},
  };
  for (const auto& c : cases) {
    // MessageOf would not do here, as it cannot tell an EStringListError from another type caught
    // as EListError. Its handler comes first, so that such an error fails the case whatever its
    // base class.
    try {
      c.action();
      ADD_FAILURE() << c.message;
    } catch (const EStringListError&) {
      ADD_FAILURE() << "a string-list error: " << c.message;
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), QString::fromUtf8(c.message));
    }
  }
}

}  // namespace
