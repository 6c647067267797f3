/*
 * Holds three process-wide values behind free functions, of which only the terminating flag is
 * atomic.
 */
#include "common/forms/AppState.h"

#include <QGuiApplication>
#include <atomic>
#include <optional>

namespace AppState {
namespace {

std::atomic<bool> GTerminating{false};
std::optional<bool> GInteractive;
// Goes null by itself when the form is destroyed, so MainForm() cannot return a dangling pointer.
QPointer<QWidget> GMainForm;

}  // namespace

bool Terminating() { return GTerminating.load(); }
void SetTerminating(bool value) { GTerminating.store(value); }

bool Interactive() {
  // Tests for a stored value, so a stored false wins too.
  if (GInteractive) return *GInteractive;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}
void SetInteractive(bool value) { GInteractive = value; }
void ResetInteractive() { GInteractive.reset(); }

QWidget* MainForm() { return GMainForm; }
void SetMainForm(QWidget* form) { GMainForm = form; }

}  // namespace AppState
