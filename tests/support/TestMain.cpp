// The test programs' entry: a pinned collation locale, so no result depends on the machine; the
// locale manager is made first and freed last, as the programs' main() does.
#include <gtest/gtest.h>

#include <QLocale>

#include "common/LangTools.h"
#include "common/TextCompare.h"

int main(int argc, char** argv) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  SetCollationLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  LocaleManager();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  FreeLocaleManager();
  return result;
}
