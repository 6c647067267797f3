#pragma once
// The interface model: reference-counted objects are held by std::shared_ptr, interfaces are
// abstract classes deriving virtually from IInterface, and asking an object for an interface is
// Supports<I>().

#include <cstddef>
#include <memory>
#include <type_traits>
#include <unordered_map>

struct IInterface {
  virtual ~IInterface() = default;
};

namespace InterfaceCasts {

constexpr std::ptrdiff_t kNotSupported = PTRDIFF_MIN;

// dynamic_cast<I*>(obj), remembered. A dynamic_cast across virtual bases walks the whole class
// graph on every call, which a scan of 100 000 files pays millions of times. Its answer depends
// only on the dynamic type of obj's object and on where obj lies in it, and under the C++ ABI of
// this platform (Itanium) the virtual-table pointer at the start of obj says exactly that (objects
// under construction have their own tables), so each thread keeps, for each such pointer, the
// distance from obj to its I, or that there is none.
template <class I, class T>
I* Cast(T* obj) {
  static_assert(std::is_polymorphic_v<T>);
  if (!obj) return nullptr;
  thread_local std::unordered_map<const void*, std::ptrdiff_t> distances;
  const void* table = *reinterpret_cast<const void* const*>(obj);
  const auto [known, added] = distances.try_emplace(table, kNotSupported);
  if (added) {
    I* result = dynamic_cast<I*>(obj);
    if (result) known->second = reinterpret_cast<const char*>(result) - reinterpret_cast<const char*>(obj);
    return result;
  }
  if (known->second == kNotSupported) return nullptr;
  using TBytes = std::conditional_t<std::is_const_v<I>, const char, char>;
  return reinterpret_cast<I*>(reinterpret_cast<TBytes*>(obj) + known->second);
}

}  // namespace InterfaceCasts

// The object's interface I, sharing ownership with obj; null when it has none or obj is null.
template <class I, class T>
std::shared_ptr<I> Supports(const std::shared_ptr<T>& obj) {
  I* result = InterfaceCasts::Cast<I>(obj.get());
  return result ? std::shared_ptr<I>(obj, result) : nullptr;
}

template <class I, class T>
bool Supports(const std::shared_ptr<T>& obj, std::shared_ptr<I>& result) {
  result = Supports<I>(obj);
  return result != nullptr;
}

template <class I, class T>
I* Supports(T* obj) {
  return InterfaceCasts::Cast<I>(obj);
}

// The root of objects that sit in the object slot of a string list and may be owned by it.
class TObject {
 public:
  virtual ~TObject() = default;
};
