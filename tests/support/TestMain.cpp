// The test programs' entry: a pinned collation locale, so no result depends on the machine; the
// locale manager and then the thread tools (the main thread is the primary thread) are made first
// and ended last, in the order of the programs' main().
#include <gtest/gtest.h>

#include <QLocale>

#include "common/LangTools.h"
#include "common/TextCompare.h"
#include "common/ThreadTools.h"

int main(int argc, char** argv) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  SetCollationLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  LocaleManager();
  StartThreadTools();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const bool tasksEnded = StopThreadTools();
  FreeLocaleManager();
  return tasksEnded ? result : 1;
}
