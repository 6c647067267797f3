/*
 * Compares texts by lower-cased UTF-16 units, which no locale affects, or by collators of a locale
 * that can be set. The ordinal functions keep no state. The collating ones share one locale behind
 * a mutex, and a generation counter tells each thread that its own collators are out of date.
 */
#include "common/TextCompare.h"

#include <QCollator>
#include <atomic>
#include <mutex>

QString LowerOrdinal(const QString& text) {
  // A text without an upper-case unit is shared, not copied.
  const qsizetype size = text.size();
  qsizetype first = 0;
  while (first < size && LowerOrdinalChar(text[first].unicode()) == text[first].unicode()) ++first;
  if (first == size) return text;
  QString result(text);
  // data() detaches the copy, so the caller's string keeps its upper case.
  QChar* units = result.data();
  for (qsizetype i = first; i < size; ++i) units[i] = QChar(LowerOrdinalChar(units[i].unicode()));
  return result;
}

int CompareTextOrdinal(QStringView a, QStringView b) {
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t x = LowerOrdinalChar(a[i].unicode());
    const char16_t y = LowerOrdinalChar(b[i].unicode());
    if (x != y) return x < y ? -1 : 1;
  }
  // All shared units are equal here, so the shorter text comes first: "ab" against "ABc" gives -1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareTextOrdinalThenCase(QStringView a, QStringView b) {
  const int withoutCase = CompareTextOrdinal(a, b);
  if (withoutCase != 0) return withoutCase;
  // Only texts that differ in nothing but case get here: "A" (0x41) comes before "a" (0x61).
  const int withCase = a.compare(b, Qt::CaseSensitive);
  return withCase == 0 ? 0 : (withCase < 0 ? -1 : 1);
}

bool SameTextOrdinal(const QString& a, const QString& b) {
  return a.size() == b.size() && CompareTextOrdinal(a, b) == 0;
}

namespace {

// Collators are not thread-safe: each thread keeps its own pair, rebuilt when the locale changes.
std::mutex gLocaleMutex;
QLocale gCollationLocale = QLocale::system();
std::atomic<int> gLocaleGeneration{0};

struct ThreadCollators {
  // The counter starts at 0, so -1 forces the first use in a thread to build the collators.
  int Generation = -1;
  QCollator CaseSensitive;
  QCollator CaseInsensitive;
};

ThreadCollators& Collators() {
  thread_local ThreadCollators collators;
  // The generation must be read before the locale. If the locale is set in between, the new one is
  // kept under the old number and merely rebuilt at the next call; the other way round, a thread
  // could keep an outdated locale.
  const int generation = gLocaleGeneration.load();
  if (collators.Generation != generation) {
    QLocale locale;
    {
      std::lock_guard lock(gLocaleMutex);
      locale = gCollationLocale;
    }
    collators.CaseSensitive = QCollator(locale);
    collators.CaseSensitive.setCaseSensitivity(Qt::CaseSensitive);
    collators.CaseInsensitive = QCollator(locale);
    collators.CaseInsensitive.setCaseSensitivity(Qt::CaseInsensitive);
    collators.Generation = generation;
  }
  return collators;
}

}  // namespace

void SetCollationLocale(const QLocale& locale) {
  std::lock_guard lock(gLocaleMutex);
  gCollationLocale = locale;
  ++gLocaleGeneration;
}

int CompareTextLocale(const QString& a, const QString& b, bool caseSensitive) {
  ThreadCollators& c = Collators();
  const int r = (caseSensitive ? c.CaseSensitive : c.CaseInsensitive).compare(a, b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
