// The test programs' entry: a pinned collation locale, so no result depends on the machine.
#include <gtest/gtest.h>

#include <QLocale>

#include "common/TextCompare.h"

int main(int argc, char** argv) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  SetCollationLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
