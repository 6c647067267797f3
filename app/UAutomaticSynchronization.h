#pragma once
// The unattended run of the command line: "/Synchronize /ProjectName NAME" compares the named
// project and, with "/LeftToRight" and then "/RightToLeft", applies it toward those sides. In view
// it runs in the project's window with the usual dialogs; with "/Hide" the main window stays
// hidden and the run reports through the tray icon. "/Exit" ends the program after a run in view.
//
// Without a user (no display: the offscreen platform) nothing waits for an answer: the run
// behaves as if "/Exit" were given, reports on standard error, answers a credentials request as
// cancelled, and ends the program with exit code 0 (finished, or stopped), 1 (an error was
// reported or an item failed) or 2 (no project of that name). GUI thread only.

class TfmOrvane;

namespace AutomaticSynchronization {

// Whether the command line asks for a run.
bool Requested();
// Runs it for the main window; false when no project has the name and a user is there to pick
// one (the program then starts as usual).
bool Run(TfmOrvane& AMainForm);

}  // namespace AutomaticSynchronization
