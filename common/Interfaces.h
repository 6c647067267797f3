#pragma once
// The interface model: reference-counted objects are held by std::shared_ptr, interfaces are
// abstract classes deriving virtually from IInterface, and asking an object for an interface is
// Supports<I>().

#include <memory>

struct IInterface {
  virtual ~IInterface() = default;
};

template <class I, class T>
std::shared_ptr<I> Supports(const std::shared_ptr<T>& obj) {
  return std::dynamic_pointer_cast<I>(obj);
}

template <class I, class T>
bool Supports(const std::shared_ptr<T>& obj, std::shared_ptr<I>& result) {
  result = std::dynamic_pointer_cast<I>(obj);
  return result != nullptr;
}

template <class I, class T>
I* Supports(T* obj) {
  return dynamic_cast<I*>(obj);
}

// The root of objects that sit in the object slot of a string list and may be owned by it.
class TObject {
 public:
  virtual ~TObject() = default;
};
