#pragma once
// The desktop program's life, shared by the OrvaneCorva executable and the tools that drive its
// windows: start-up in order, the main window, the event loop, and shutdown with each step undone
// in reverse.

#include <functional>

class TfmOrvane;

// Runs the program on the arguments Qt gets (the program's own parameters are set before, with
// SetProgramArguments). AStarted, when given, is called with the main window just before the
// event loop runs. The answer is the event loop's exit code, or 1 when the main window could not
// be made or a background task did not end.
int RunDesktopProgram(int& argc, char** argv, const std::function<void(TfmOrvane&)>& AStarted = {});
