#pragma once
// What the fuzz programs share: the process set-up of the programs' main() (made once, before the
// first input), a private temporary folder that every per-user place points into, and the check
// that turns a wrong result into a finding.
//
// A fuzz program defines LLVMFuzzerTestOneInput; LLVMFuzzerInitialize is defined here.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

// The input's bytes, not copied; valid during the call.
QByteArray FuzzBytes(const uint8_t* data, size_t size);

// The private temporary folder of this process, in memory (removed at its end), without a
// trailing "/".
// ORV_USER_APPDATA, ORV_USER_CACHE, XDG_CONFIG_HOME and XDG_CACHE_HOME point below it; ORV_IPC_DIR points to a
// private folder of the shared-memory file system.
const QString& FuzzFolder();

// Writes bytes as the whole file (replacing it); a failure is a finding, not the reader's.
void WriteFuzzFile(const QString& path, const QByteArray& bytes);

// A reader gave a wrong result: prints what and aborts, so that the fuzzer keeps the input.
[[noreturn]] void FuzzFailure(const char* check, const char* file, int line, const QString& detail);

#define FUZZ_CHECK(condition, detail) \
  ((condition) ? void(0) : FuzzFailure(#condition, __FILE__, __LINE__, (detail)))
