#pragma once
// Checks of caller-visible conditions; each failure raises ECheckError.

#include <QString>
#include <cstdint>
#include <initializer_list>

#include "common/Format.h"

// Raises "Check failed" when condition is false.
void Check(bool condition);
// Raises message when condition is false; returns condition otherwise.
bool Check(bool condition, const QString& message);
// Raises the formatted message when condition is false.
void CheckFmt(bool condition, const QString& format, std::initializer_list<FormatArg> args);
// Check(code >= 0), for result codes whose negative values mean failure.
void CheckSucceeded(int32_t code);
