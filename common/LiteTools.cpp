#include "common/LiteTools.h"

#include "common/Exceptions.h"

void Check(bool condition) {
  if (!condition) throw ECheckError(QStringLiteral("Check failed"));
}

bool Check(bool condition, const QString& message) {
  if (!condition) throw ECheckError(message);
  return condition;
}

void CheckFmt(bool condition, const QString& format, std::initializer_list<FormatArg> args) {
  if (!condition) throw ECheckError(Format(format, args));
}

void CheckSucceeded(int32_t code) { Check(code >= 0); }
