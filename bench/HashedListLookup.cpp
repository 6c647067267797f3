// Lookups in a hashed string list of 1,000,000 name=value items against a plain linear search
// with the same comparison; prints both times and their ratio.

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "common/TextCompare.h"
#include "common/UTF8Lists.h"

namespace {

// Fills one list with distinct items, draws random positions and looks each up twice, by whole
// item and by name, through the list's own methods and by walking it from the start. The keys
// differ from the stored items in letter case, so a match has to ignore it. Both ways must return
// the same indexes, which makes the program a check as well: a disagreement ends it with exit code
// 1.
constexpr int kItems = 1000000;
constexpr int kLookups = 100;

double Milliseconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int LinearIndexOf(const TUTF8Strings& list, const QString& s) {
  for (int i = 0; i < list.Count(); ++i)
    if (SameTextOrdinal(list.GetString(i), s)) return i;
  return -1;
}

int LinearIndexOfName(const TUTF8Strings& list, const QString& name) {
  for (int i = 0; i < list.Count(); ++i) {
    const QString item = list.GetString(i);
    const qsizetype p = item.indexOf(list.NameValueSeparator());
    // An item without a separator has no name and is passed over. In "Name7=Value7" the separator
    // is at 5, so the first 5 characters are compared.
    if (p >= 0 && SameTextOrdinal(item.left(p), name)) return i;
  }
  return -1;
}

// Times lookup and linear over the same keys; false when they disagree.
bool Compare(const char* what, const std::vector<QString>& keys, const std::function<int(const QString&)>& lookup,
             const std::function<int(const QString&)>& linear) {
  std::vector<int> hashed;
  std::vector<int> plain;
  const double hashedMs = Milliseconds([&] {
    for (const QString& key : keys) hashed.push_back(lookup(key));
  });
  const double plainMs = Milliseconds([&] {
    for (const QString& key : keys) plain.push_back(linear(key));
  });
  std::printf("%-11s hashed %9.2f ms   linear %9.2f ms   linear/hashed %6.1f\n", what, hashedMs, plainMs,
              plainMs / hashedMs);
  // Both vectors follow the order of the keys, so they are equal only if each key gave the same
  // index both ways.
  return hashed == plain;
}

}  // namespace

int main() {
  TUTF8RTHashedStringList list;
  list.SetCapacity(kItems);
  const double fillMs = Milliseconds([&] {
    // arg replaces both %1 marks with the same number.
    for (int i = 0; i < kItems; ++i) list.Add(QStringLiteral("Name%1=Value%1").arg(i));
  });
  std::printf("%d lookups in %d items (filled in %.0f ms)\n", kLookups, kItems, fillMs);

  // The fixed seed picks the same positions on every run; a position drawn twice is simply looked
  // up twice.
  std::mt19937 random(1);
  std::vector<QString> items;
  std::vector<QString> names;
  for (int k = 0; k < kLookups; ++k) {
    const int i = int(random() % kItems);
    items.push_back(QStringLiteral("NAME%1=value%1").arg(i));
    names.push_back(QStringLiteral("name%1").arg(i));
  }
  const bool sameItems = Compare("IndexOf", items, [&](const QString& s) { return list.IndexOf(s); },
                                 [&](const QString& s) { return LinearIndexOf(list, s); });
  const bool sameNames = Compare("IndexOfName", names, [&](const QString& s) { return list.IndexOfName(s); },
                                 [&](const QString& s) { return LinearIndexOfName(list, s); });
  if (!sameItems || !sameNames) {
    std::printf("the hashed lookups disagree with the linear search\n");
    return 1;
  }
  return 0;
}
