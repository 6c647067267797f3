#pragma once
// Texts that locate code for error reports: a code address, a call stack and the exception being
// handled. Names come from the symbol tables of the loaded modules (local routines included, where
// the module is not stripped), source files and lines from their debug information (libdw); code
// without a symbol shows its address relative to its module. Every routine here is thread safe.

#include <QString>
#include <array>
#include <exception>
#include <typeinfo>

class Exception;

// A call stack: code addresses, innermost first; unused slots are null.
constexpr int CallStackSize = 27;
using TCallStack = std::array<const void*, CallStackSize>;

// "$%p:%s": the absolute address and an inner text. With a symbol the inner text is
// source + "(" + line + ")=>" + routine where the module has line information for the address
// (the source file's name without folder), module + "=>" + routine where it has none; without a
// symbol it is "($%p)" with the address relative to the base of its module (the address itself
// when it lies in no module or below the base).
QString GetAddressText(const void* AAddress);

// GetAddressText of the entries 0 to ADepth (a depth above 26 counts as 26), each followed by
// ADelimiter, stopping at the first null entry. Texts are cached per stack, depth and delimiter.
QString GetCallStackText(const TCallStack& AStack, int ADepth, const QString& ADelimiter);

// The calling thread's call stack: the caller of this routine first, ASkip further frames skipped;
// when ASkip + ADepth is 26 or more the depth becomes 26. Each entry is the address inside the call.
QString GetCurrentCallStackText(int ASkip, int ADepth, const QString& ADelimiter);

// The readable name of a type ("TLoggingMREWSync", "std::runtime_error").
QString DemangledTypeName(const std::type_info& AType);

// What is known of the exception being handled; call only inside a catch block.
struct TExceptionInfo {
  bool IsException = false;       // an exception object (Exception or std::exception)
  QString Message;                // "unknown" for any other thrown value
  QString ClassName;              // the Exception's ClassName, else the demangled type name
  const void* Address = nullptr;  // where it was raised; null when not known
};
TExceptionInfo CurrentExceptionInfo();

// Where an Exception was raised: the code that made it, outside the constructors of its classes.
const void* ExceptionRaiseAddress(const Exception& E);

// The exception being handled (call only inside a catch block):
// "Exception: " + message + " At: " + address text + CR LF + "Callstack:" + CR LF, prefixed with
// APrefix + " => " when APrefix is not empty. No call stacks are recorded at raise time, so the
// text after "Callstack:" stays empty.
QString GetExceptionReportText(const QString& APrefix);
// The same text for the exception E, which need not be the one being handled; after "Callstack:"
// come the frames noted when an Exception was made, from where it was raised outwards, each
// followed by CR LF.
QString GetExceptionReportText(const std::exception& E, const QString& APrefix);
