#pragma once
// The windows' clock: the local time and a 32-bit millisecond tick whose differences are taken
// unsigned, so they stay right when the tick wraps around. Tests install a clock of their own.

#include <cstdint>

#include "common/DateTimes.h"
#include "common/Interfaces.h"

struct IClock : virtual IInterface {
  // The local wall-clock time.
  virtual DateTime Now() = 0;
  // Milliseconds of a steady clock, cut to 32 bits.
  virtual uint32_t Tick32() = 0;
};

class TSystemClock final : public IClock {
 public:
  DateTime Now() override;
  uint32_t Tick32() override;
};

// The clock in use: the system clock unless SetClock installed another. GUI thread only.
IClock& Clock();
// Installs clock (not owned; it must outlive its use); null brings the system clock back.
void SetClock(IClock* clock);
