#include "common/forms/EventPump.h"

#include <QCoreApplication>

#include "common/forms/Clock.h"

bool TEventPump::Due() const { return !FPumped || uint32_t(Clock().Tick32() - FLastTick) > kBudgetMs; }

void TEventPump::PumpNow() {
  QCoreApplication::processEvents();
  // The budget runs from the pump's end: a pump that waited on a slow window is not followed at once.
  FLastTick = Clock().Tick32();
  FPumped = true;
}

bool TEventPump::Pump() {
  if (!Due()) return false;
  PumpNow();
  return true;
}
