/*
 * Records the call stack when an exception is constructed and converts its message to UTF-8 when
 * what() is first asked for it.
 */
#include "common/Exceptions.h"

#include <execinfo.h>

#include "common/Format.h"

Exception::Exception(QString message) : FMessage(std::move(message)) {
  FCreationDepth = backtrace(const_cast<void**>(FCreationStack.data()), int(FCreationStack.size()));
}

const char* Exception::what() const noexcept {
  // Kept in a member so the returned pointer outlives the call; SetMessage clears it.
  if (FWhat.isEmpty()) FWhat = FMessage.toUtf8();
  return FWhat.constData();
}

void RaiseAssertion(const QString& message, const char* file, int line) {
  throw EAssertionFailed(
      Format(QStringLiteral("%s (%s, line %d)"), {message, QString::fromUtf8(file), line}));
}
