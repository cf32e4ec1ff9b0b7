// Tessarin::COwnedCopy<T>: an optional value held on the heap and copied deeply with its holder, NULL when absent.
#ifndef TESSARIN_BASE_OWNED_COPY_H
#define TESSARIN_BASE_OWNED_COPY_H

#include <memory>

namespace Tessarin {

template <class T>
class COwnedCopy {
 public:
  COwnedCopy() = default;
  COwnedCopy(const COwnedCopy& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  COwnedCopy(COwnedCopy&&) noexcept = default;
  COwnedCopy& operator=(const COwnedCopy& other) {
    if (this != &other) put(other.get());  // the copy is made before the old value goes
    return *this;
  }
  COwnedCopy& operator=(COwnedCopy&&) noexcept = default;

  const T* get() const { return value_.get(); }
  T* get() { return value_.get(); }
  // A copy of value, or nothing for NULL.
  void put(const T* value) { value_ = value ? std::make_unique<T>(*value) : nullptr; }
  // Takes value over.
  void reset(std::unique_ptr<T> value) { value_ = std::move(value); }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace Tessarin

#endif
