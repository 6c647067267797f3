#include "common/DebugTools.h"

#include <QSet>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "common/Exceptions.h"
#include "common/Format.h"

namespace {

constexpr int MaxDepth = CallStackSize - 1;
// The text cache keeps the newest texts only: one entry per distinct stack would grow for ever.
constexpr size_t MaxCachedTexts = 1000;

struct TCallStackText {
  TCallStack FKey;
  int FCallStackDepth;
  QString FDelimiter;
  QString FText;

  bool IsSameKey(const TCallStack& AKey, int ACallStackDepth, const QString& ADelimiter) const {
    return FKey == AKey && FCallStackDepth == ACallStackDepth && FDelimiter == ADelimiter;
  }
};

// Never freed: threads still running at program end may ask for texts.
std::recursive_mutex& UnitLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::deque<TCallStackText>& Cache() {
  static auto* cache = new std::deque<TCallStackText>;
  return *cache;
}

QString Demangle(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || text == nullptr) return QString::fromUtf8(name);
  QString result = QString::fromUtf8(text);
  std::free(text);
  return result;
}

// What the program's own symbol tables and debug information say of a code address.
struct TCodeLocation {
  QString Module;   // file name of the module, without folder
  QString Routine;  // demangled; empty when no symbol covers the address
  QString Source;   // file name of the source, without folder; empty without line information
  int Line = 0;
};

// The modules of the process as libdw sees them: full symbol tables (local routines included) and
// the line tables of their debug information. Reported again when an address lies in no module
// known yet (a library loaded since). Only used under UnitLock.
class TProcessDebugInfo {
 public:
  TProcessDebugInfo() : FDwfl(dwfl_begin(&FCallbacks)) { Report(); }
  TProcessDebugInfo(const TProcessDebugInfo&) = delete;
  TProcessDebugInfo& operator=(const TProcessDebugInfo&) = delete;

  bool Locate(const void* address, TCodeLocation& location) {
    if (FDwfl == nullptr || address == nullptr) return false;
    const auto at = Dwarf_Addr(quintptr(address));
    Dwfl_Module* module = dwfl_addrmodule(FDwfl, at);
    if (module == nullptr) {
      Report();
      module = dwfl_addrmodule(FDwfl, at);
    }
    if (module == nullptr) return false;
    const char* file = nullptr;
    const char* moduleName = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, &file, nullptr);
    location.Module = FileNameOnly(file != nullptr ? file : moduleName);
    if (const char* symbol = dwfl_module_addrname(module, at)) location.Routine = Demangle(symbol);
    if (Dwfl_Line* line = dwfl_module_getsrc(module, at)) {
      int lineNumber = 0;
      const char* source = dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr);
      if (source != nullptr && lineNumber > 0) {
        location.Source = FileNameOnly(source);
        location.Line = lineNumber;
      }
    }
    return true;
  }

 private:
  static QString FileNameOnly(const char* path) {
    return path == nullptr ? QString() : QString::fromUtf8(path).section(QLatin1Char('/'), -1);
  }
  void Report() {
    if (FDwfl == nullptr) return;
    dwfl_report_begin(FDwfl);
    dwfl_linux_proc_report(FDwfl, getpid());
    dwfl_report_end(FDwfl, nullptr, nullptr);
  }

  char* FDebugInfoPath = nullptr;
  const Dwfl_Callbacks FCallbacks{dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, &FDebugInfoPath};
  Dwfl* FDwfl;
};

// Never freed, like the cache.
TProcessDebugInfo& ProcessDebugInfo() {
  static auto* info = new TProcessDebugInfo;
  return *info;
}

// The routine an address lies in, or an empty text.
QString SymbolName(const void* address) {
  TCodeLocation location;
  std::lock_guard guard(UnitLock());
  ProcessDebugInfo().Locate(address, location);
  return location.Routine;
}

// The class part of a demangled routine name ("A::B::C(int) const" gives "A::B").
QString RoutineClass(const QString& routine) {
  qsizetype paren = routine.lastIndexOf(QLatin1Char(')'));
  // Walk back to the parenthesis that opens the parameter list.
  for (int depth = 0; paren >= 0; --paren) {
    if (routine[paren] == QLatin1Char(')')) ++depth;
    if (routine[paren] == QLatin1Char('(') && --depth == 0) break;
  }
  const QString name = paren < 0 ? routine : routine.left(paren);
  const qsizetype sep = name.lastIndexOf(QLatin1String("::"));
  return sep < 0 ? QString() : name.left(sep);
}

// The demangled names of a class and of its single-inheritance bases.
QSet<QString> ClassChain(const std::type_info* type) {
  QSet<QString> names;
  while (type != nullptr) {
    names.insert(Demangle(type->name()));
    auto* derived = dynamic_cast<const abi::__si_class_type_info*>(type);
    type = derived != nullptr ? derived->__base_type : nullptr;
  }
  return names;
}

}  // namespace

QString DemangledTypeName(const std::type_info& AType) { return Demangle(AType.name()); }

QString GetAddressText(const void* AAddress) {
  TCodeLocation location;
  QString inner;
  bool located;
  {
    std::lock_guard guard(UnitLock());
    located = ProcessDebugInfo().Locate(AAddress, location);
  }
  Dl_info info{};
  if (located && !location.Routine.isEmpty()) {
    const QString unit = location.Source.isEmpty()
                             ? location.Module
                             : location.Source + QLatin1Char('(') + QString::number(location.Line) + QLatin1Char(')');
    inner = unit + QStringLiteral("=>") + location.Routine;
  } else if (AAddress != nullptr && dladdr(AAddress, &info) != 0 && info.dli_fbase != nullptr &&
             quintptr(AAddress) > quintptr(info.dli_fbase)) {
    inner = Format(QStringLiteral("($%p)"), {reinterpret_cast<const void*>(quintptr(AAddress) - quintptr(info.dli_fbase))});
  } else {
    inner = Format(QStringLiteral("($%p)"), {AAddress});
  }
  return Format(QStringLiteral("$%p:%s"), {AAddress, inner});
}

QString GetCallStackText(const TCallStack& AStack, int ADepth, const QString& ADelimiter) {
  const int depth = std::min(ADepth, MaxDepth);
  std::lock_guard guard(UnitLock());
  auto& cache = Cache();
  const auto found = std::find_if(cache.begin(), cache.end(), [&](const TCallStackText& entry) {
    return entry.IsSameKey(AStack, depth, ADelimiter);
  });
  if (found != cache.end() && !found->FText.isEmpty()) return found->FText;
  QString text;
  for (int i = 0; i <= depth && AStack[i] != nullptr; ++i) text += GetAddressText(AStack[i]) + ADelimiter;
  if (found == cache.end()) {
    if (cache.size() >= MaxCachedTexts) cache.pop_front();
    cache.push_back({AStack, depth, ADelimiter, text});
  }
  return text;
}

QString GetCurrentCallStackText(int ASkip, int ADepth, const QString& ADelimiter) {
  const int skip = std::max(ASkip, 0);
  // The walk starts inside this routine, or inside a sanitizer's wrapper of backtrace: the
  // caller's frame is the one that returns where this routine returns.
  constexpr int Lead = 4;
  std::array<void*, Lead + 64 + CallStackSize> frames{};
  const int wanted = std::min(Lead + skip + CallStackSize, int(frames.size()));
  const int count = backtrace(frames.data(), wanted);
  int caller = 1;
  for (int i = 0; i < std::min(count, Lead); ++i)
    if (frames[i] == __builtin_return_address(0)) {
      caller = i;
      break;
    }
  TCallStack stack{};
  for (int i = caller + skip, slot = 0; i < count && slot < CallStackSize; ++i, ++slot)
    // A return address points after the call; one byte back lies inside it.
    stack[slot] = static_cast<const char*>(frames[i]) - 1;
  const int depth = skip + ADepth >= MaxDepth ? MaxDepth : ADepth;
  return GetCallStackText(stack, depth, ADelimiter);
}

const void* ExceptionRaiseAddress(const Exception& E) {
  int count = 0;
  const void* const* stack = E.CreationStack(count);
  const auto classes = ClassChain(&typeid(E));
  // Frame 0 lies in the base constructor; the constructors of the exception's classes follow.
  for (int i = 1; i < count; ++i) {
    const QString routine = SymbolName(stack[i]);
    if (!routine.isEmpty() && classes.contains(RoutineClass(routine))) continue;
    return static_cast<const char*>(stack[i]) - 1;
  }
  return nullptr;
}

namespace {

TExceptionInfo ExceptionInfoOf(const std::exception& E) {
  TExceptionInfo info;
  info.IsException = true;
  if (const auto* own = dynamic_cast<const Exception*>(&E)) {
    info.Message = own->Message();
    info.ClassName = own->ClassName();
    info.Address = ExceptionRaiseAddress(*own);
  } else {
    info.Message = QString::fromUtf8(E.what());
    info.ClassName = DemangledTypeName(typeid(E));
  }
  return info;
}

QString ReportText(const TExceptionInfo& info, const QString& callStack, const QString& APrefix) {
  const QString address = info.IsException ? GetAddressText(info.Address)
                                           : Format(QStringLiteral("$%p"), {info.Address});
  QString text = QStringLiteral("Exception: ") + info.Message + QStringLiteral(" At: ") + address +
                 QStringLiteral("\r\nCallstack:\r\n") + callStack;
  return APrefix.isEmpty() ? text : APrefix + QStringLiteral(" => ") + text;
}

}  // namespace

TExceptionInfo CurrentExceptionInfo() {
  TExceptionInfo info;
  const std::exception_ptr current = std::current_exception();
  if (!current) {
    info.Message = QStringLiteral("unknown");
    return info;
  }
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    info = ExceptionInfoOf(e);
  } catch (...) {
    info.Message = QStringLiteral("unknown");
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type != nullptr) info.ClassName = DemangledTypeName(*type);
  }
  return info;
}

QString GetExceptionReportText(const QString& APrefix) { return ReportText(CurrentExceptionInfo(), QString(), APrefix); }

QString GetExceptionReportText(const std::exception& E, const QString& APrefix) {
  const TExceptionInfo info = ExceptionInfoOf(E);
  QString callStack;
  if (const auto* own = dynamic_cast<const Exception*>(&E); own && info.Address) {
    int count = 0;
    const void* const* stack = own->CreationStack(count);
    TCallStack frames{};
    int slot = 0;
    for (int i = 0; i < count && slot < CallStackSize; ++i) {
      const void* inside = static_cast<const char*>(stack[i]) - 1;
      if (slot > 0 || inside == info.Address) frames[slot++] = inside;
    }
    callStack = GetCallStackText(frames, CallStackSize, QStringLiteral("\r\n"));
  }
  return ReportText(info, callStack, APrefix);
}
