// The test programs' entry: a pinned time zone and collation locale, so no result depends on the
// machine; the
// locale manager and then the thread tools (the main thread is the primary thread) are made first
// and ended last, in the order of the programs' main().
#include <gtest/gtest.h>

#include <QLocale>
#include <cstdlib>
#include <ctime>

#include "common/LangTools.h"
#include "common/TextCompare.h"
#include "common/ThreadTools.h"

int main(int argc, char** argv) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
