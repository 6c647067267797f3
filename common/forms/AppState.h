#pragma once
// The state of the running program that every window asks about: whether it is ending, whether a
// user is there to answer, and which window is the main one. GUI thread only, except the
// terminating flag, which any thread (and a signal's self-pipe reader) may set and read.

#include <QPointer>
#include <QWidget>

namespace AppState {

// Set on a quit request, on the main window's close during a run and on SIGTERM or SIGINT; long
// work checks it at its next checkpoint and ends with the silent abort.
bool Terminating();
void SetTerminating(bool value);

// Whether a user can answer a window. Unless set, true except on the offscreen and minimal
// platforms, where nothing may wait for a user (unattended runs without a display).
bool Interactive();
void SetInteractive(bool value);
// Back to the platform's answer.
void ResetInteractive();

// The program's main window, or null; dialogs without a parent are centred on it.
QWidget* MainForm();
void SetMainForm(QWidget* form);

}  // namespace AppState
