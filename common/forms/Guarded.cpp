#include "common/forms/Guarded.h"

#include <QThreadPool>
#include <cstdio>

namespace {

TApplicationExceptionHandler& Handler() {
  static TApplicationExceptionHandler handler;
  return handler;
}

void WriteToStderr(const std::exception& e) {
  const auto* own = dynamic_cast<const Exception*>(&e);
  const QByteArray text = own ? (own->ClassName() + QStringLiteral(": ") + own->Message()).toUtf8()
                              : QByteArray("Exception: ") + e.what();
  std::fprintf(stderr, "%s\n", text.constData());
}

}  // namespace

void SetApplicationExceptionHandler(TApplicationExceptionHandler handler) { Handler() = std::move(handler); }

void HandleApplicationException(const std::exception& e) noexcept {
  try {
    if (Handler()) {
      Handler()(e);
      return;
    }
  } catch (const std::exception& failure) {
    WriteToStderr(failure);
  } catch (...) {
  }
  WriteToStderr(e);
}

TGuardedApplication::TGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // Qt spreads large fills over its global thread pool, a thread per core. The program paints a few
  // small windows while the core works in the GUI thread, so one pool thread is plenty; it also
  // keeps Qt's hand-overs between that one thread and the GUI thread, the only ones the thread
  // sanitizer (blind to Qt's own locks) then sees, and tests/tsan.supp names them.
  QThreadPool::globalInstance()->setMaxThreadCount(1);
}

bool TGuardedApplication::notify(QObject* receiver, QEvent* event) {
  bool result = false;
  Guarded([&] { result = QApplication::notify(receiver, event); });
  return result;
}
