#pragma once
// Long work in the GUI thread keeps the windows alive by pumping the pending events from its
// callbacks. A callback may come for every file, and a pump costs more than a file's comparison, so
// the events are pumped on a time budget of the windows' clock, not per call. GUI thread only.

#include <cstdint>

class TEventPump {
 public:
  // The budget of the progress dialogs: the windows answer within a quarter of a second.
  static constexpr uint32_t kBudgetMs = 250;

  // Whether more than the budget has passed since the last pump (on a tick that may wrap); before
  // the first pump it has.
  bool Due() const;
  // Processes the pending events now; the budget starts again.
  void PumpNow();
  // PumpNow when the budget has run out; true when it pumped.
  bool Pump();

 private:
  bool FPumped = false;
  uint32_t FLastTick = 0;
};
