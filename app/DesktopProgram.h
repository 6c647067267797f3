#pragma once
// The desktop program's life, shared by the OrvaneCorva executable and the tools that drive its
// windows: start-up in order, the main window, the event loop, and shutdown with each step undone
// in reverse.

#include <functional>

#include "common/CommonUserFolderClient.h"

class TfmOrvane;

// The common-folder client's prompts in this program: the program's message dialog (type error,
// Abort, Retry and Ignore) when the service is not there, a warning box for the failure, both in
// the GUI thread whatever thread connects; without a user to ask (an unattended run), the
// answers of NonInteractivePrompts.
TCommonUserFolderClientPrompts DesktopCommonFolderPrompts();

// Runs the program on the arguments Qt gets (the program's own parameters are set before, with
// SetProgramArguments). AStarted, when given, is called with the main window just before the
// event loop runs. The answer is the event loop's exit code, or 1 when the main window could not
// be made or a background task did not end.
int RunDesktopProgram(int& argc, char** argv, const std::function<void(TfmOrvane&)>& AStarted = {});
