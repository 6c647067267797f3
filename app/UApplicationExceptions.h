#pragma once
// The program's handler of exceptions that reach an event handler: it shows one only when at least
// 3 whole seconds passed since the last one shown (the first always), measured on the steady tick
// of the windows' clock so that a clock change cannot silence errors. A user message goes to an
// error box titled "Error"; any other exception to the error report. Exceptions not shown are
// written to stderr and the trace. GUI thread only.

#include <cstdint>
#include <exception>
#include <functional>

class TApplicationExceptions {
 public:
  // Shows a program error (not a user message): the main window sets the error report. Without
  // one, an error box with the exception's text.
  using TShowProgramError = std::function<void(const std::exception&)>;

  // Installs itself as the application's exception handler; the destructor removes it.
  TApplicationExceptions();
  ~TApplicationExceptions();
  TApplicationExceptions(const TApplicationExceptions&) = delete;
  TApplicationExceptions& operator=(const TApplicationExceptions&) = delete;

  void HandleApplicationException(const std::exception& e);
  void SetShowProgramError(TShowProgramError show) { FShowProgramError = std::move(show); }
  // How many errors (not silent aborts) reached the handler, shown or not.
  int ErrorCount() const { return FErrorCount; }

 private:
  void Show(const std::exception& e);

  TShowProgramError FShowProgramError;
  int FErrorCount = 0;
  bool FAnyShown = false;
  uint32_t FLastShownTick = 0;
  bool FShowing = false;
};
