// Registries of issued handles. A handle value is looked up, never dereferenced: unknown, freed or forged values
// simply are not found. Values come from one process-wide sequence with a random start, so a value is never
// issued twice and stale values do not name a newer object.
#ifndef TESSARIN_PLATFORM_CSP_HANDLE_TABLE_H
#define TESSARIN_PLATFORM_CSP_HANDLE_TABLE_H

#include <memory>
#include <mutex>
#include <unordered_map>

#include "wincrypt_prov.h"

namespace tessarin::csp {

// The next unused handle value (never 0).
ULONG_PTR NextHandleValue();

template <class T>
class HandleTable {
 public:
  ULONG_PTR Insert(std::shared_ptr<T> object) {
    ULONG_PTR handle = NextHandleValue();
    std::lock_guard<std::mutex> lock(mutex_);
    live_.emplace(handle, std::move(object));
    return handle;
  }
  std::shared_ptr<T> Find(ULONG_PTR handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(handle);
    return it == live_.end() ? nullptr : it->second;
  }
  std::shared_ptr<T> Remove(ULONG_PTR handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(handle);
    if (it == live_.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    live_.erase(it);
    return object;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<ULONG_PTR, std::shared_ptr<T>> live_;
};

}  // namespace tessarin::csp

#endif
