#pragma once
// No exception may pass through a Qt frame. Every slot, event handler, timer and queued call that
// can raise runs inside Guarded (or is connected through Guard): the silent abort is dropped and
// any other exception goes to the application's exception handler.
//
//   connect(button, &QPushButton::clicked, this, Guard([this] { DoWork(); }));
//   QTimer::singleShot(0, this, Guard([this] { Start(); }));

#include <QApplication>
#include <concepts>
#include <exception>
#include <functional>
#include <utility>

#include "common/Exceptions.h"

// Shows or reports an exception that reached an event handler. The main window installs the
// program's handler; until then the message goes to stderr. A handler that raises is reported on
// stderr and otherwise ignored. GUI thread only.
using TApplicationExceptionHandler = std::function<void(const std::exception&)>;
void SetApplicationExceptionHandler(TApplicationExceptionHandler handler);
void HandleApplicationException(const std::exception& e) noexcept;

template <class F>
void Guarded(F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    HandleApplicationException(e);
  } catch (...) {
    HandleApplicationException(Exception(QStringLiteral("Unknown exception")));
  }
}

// fn wrapped in Guarded, for connect and timers; the wrapper takes the signal's arguments that fn
// takes.
template <class F>
auto Guard(F fn) {
  return [fn = std::move(fn)]<class... A>(A&&... args) mutable requires std::invocable<F&, A&&...> {
    Guarded([&] { fn(std::forward<A>(args)...); });
  };
}

// The application object of the program and of its window tests. It is the last safety net: an
// exception that escapes an event handler anyway is handled here instead of unwinding through Qt.
class TGuardedApplication : public QApplication {
 public:
  TGuardedApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};
