// Storage for a process-wide object that is built on first use and deliberately never destroyed.
//
// Registries and caches that hold OpenSSL objects (keys, certificates, the engine's references) use it. libcrypto
// frees its own state in a handler it registers with atexit; a static object constructed before that registration
// is destroyed after the handler ran, and freeing a key then calls into an engine that no longer exists. A host
// that exits while it still holds handles must exit cleanly (as on Windows, where a leaked handle is simply
// reclaimed with the process), so what such a registry holds is left to the operating system instead.
//
// Use it as a function-local static: `static NeverDestroyed<Table> table; return *table;`.
#ifndef TESSARIN_PLATFORM_CORE_NEVER_DESTROYED_H
#define TESSARIN_PLATFORM_CORE_NEVER_DESTROYED_H

#include <new>
#include <utility>

namespace tessarin::core {

template <class T>
class NeverDestroyed {
 public:
  template <class... Args>
  explicit NeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& operator*() { return *Get(); }
  T* operator->() { return Get(); }

 private:
  T* Get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace tessarin::core

#endif
