#include "common/DebugTools.h"

#include <QSet>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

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
std::mutex& UnitLock() {
  static auto* lock = new std::mutex;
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

// The symbol name that the loader knows for an address, or an empty text.
QString SymbolName(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_sname == nullptr) return QString();
  return Demangle(info.dli_sname);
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
  Dl_info info{};
  QString inner;
  if (AAddress != nullptr && dladdr(AAddress, &info) != 0 && info.dli_fbase != nullptr) {
    if (info.dli_sname != nullptr) {
      const QString module = QString::fromUtf8(info.dli_fname).section(QLatin1Char('/'), -1);
      inner = module + QStringLiteral("=>") + Demangle(info.dli_sname);
    } else {
      const auto base = quintptr(info.dli_fbase);
      const auto address = quintptr(AAddress);
      const void* relative = address > base ? reinterpret_cast<const void*>(address - base) : AAddress;
      inner = Format(QStringLiteral("($%p)"), {relative});
    }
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

TExceptionInfo CurrentExceptionInfo() {
  TExceptionInfo info;
  const std::exception_ptr current = std::current_exception();
  if (!current) {
    info.Message = QStringLiteral("unknown");
    return info;
  }
  try {
    std::rethrow_exception(current);
  } catch (const Exception& e) {
    info.IsException = true;
    info.Message = e.Message();
    info.ClassName = e.ClassName();
    info.Address = ExceptionRaiseAddress(e);
  } catch (const std::exception& e) {
    info.IsException = true;
    info.Message = QString::fromUtf8(e.what());
    info.ClassName = DemangledTypeName(typeid(e));
  } catch (...) {
    info.Message = QStringLiteral("unknown");
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type != nullptr) info.ClassName = DemangledTypeName(*type);
  }
  return info;
}

QString GetExceptionReportText(const QString& APrefix) {
  const TExceptionInfo info = CurrentExceptionInfo();
  const QString address = info.IsException ? GetAddressText(info.Address)
                                           : Format(QStringLiteral("$%p"), {info.Address});
  QString text = QStringLiteral("Exception: ") + info.Message + QStringLiteral(" At: ") + address +
                 QStringLiteral("\r\nCallstack:\r\n");
  return APrefix.isEmpty() ? text : APrefix + QStringLiteral(" => ") + text;
}
