/*
 * Hands out the clock through a pointer that is never null: it starts at the built-in clock, and
 * SetClock(nullptr) returns there.
 */
#include "common/forms/Clock.h"

#include "common/ThreadTools.h"
#include "common/TimeTools.h"

namespace {

TSystemClock GSystemClock;
IClock* GClock = &GSystemClock;

}  // namespace

DateTime TSystemClock::Now() { return GMTToLocal(NowGMT()); }
uint32_t TSystemClock::Tick32() { return GetTickCount(); }

IClock& Clock() { return *GClock; }
void SetClock(IClock* clock) { GClock = clock ? clock : &GSystemClock; }
