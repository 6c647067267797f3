#include "common/forms/Guarded.h"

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

bool TGuardedApplication::notify(QObject* receiver, QEvent* event) {
  bool result = false;
  Guarded([&] { result = QApplication::notify(receiver, event); });
  return result;
}
