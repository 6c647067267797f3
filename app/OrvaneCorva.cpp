// The desktop program.
#include <QtGlobal>
#include <cstdio>

#include "app/DesktopProgram.h"
#include "app/TerminationSignals.h"
#include "app/UAutomaticSynchronization.h"
#include "common/WideTools.h"

int main(int argc, char** argv) {
  // A signal in the first moments of a run stops it as one later does, never kills it half-way.
  CatchTerminationSignals();
  // Qt removes its own options from argv: the program's parameters are taken first.
  SetProgramArguments(argc, argv);
  const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                         qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
  // An unattended run needs no screen: without one it runs offscreen, where nothing waits for a user.
  if (noDisplay && AutomaticSynchronization::Requested()) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (noDisplay && !AutomaticSynchronization::Requested()) {
    std::fprintf(stderr,
                 "Orvane Corva needs a desktop session (no DISPLAY or WAYLAND_DISPLAY is set).\n"
                 "To run it without a screen, start it on a virtual one: xvfb-run -a %s [parameters]\n",
                 argv[0]);
    return 2;
  }
  return RunDesktopProgram(argc, argv);
}
