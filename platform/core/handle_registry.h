// A registry of issued handles, one instance per kind of handle (providers, keys, hashes, registry keys, stores,
// certificate and CRL contexts, messages, chain engines, chains).
//
// A handle value is only ever looked up, never dereferenced before it is found: an unknown, freed or forged value
// simply is not found. Opaque handles get their values from the process-wide sequence (runtime/handle_values.h),
// so a value is never issued twice. Handles that are addresses are recorded under that address instead:
// certificate, CRL and chain contexts, which callers read through, and certificate stores, whose handle each of
// their contexts carries.
//
// Each handle counts its references: Duplicate adds one (CryptContextAddRef, CryptMsgDuplicate, ...), Release
// drops one, and the last Release removes the handle and hands back the object. Pointer is what the registry
// keeps per handle: a std::shared_ptr (lookups then keep the object alive while they use it) or a plain pointer to
// an object whose lifetime its owner manages.
//
// The template holds no state; its instances live in the platform library, next to the objects they issue, each
// in a NeverDestroyed (see never_destroyed.h): a host may release a handle, or exit holding one, at any time.
#ifndef TESSARIN_PLATFORM_CORE_HANDLE_REGISTRY_H
#define TESSARIN_PLATFORM_CORE_HANDLE_REGISTRY_H

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/core/runtime/handle_values.h"

namespace tessarin::core {

template <class Pointer, class Handle>
class HandleRegistry {
 public:
  // A new handle for object, with one reference.
  Handle Issue(Pointer object) {
    const uintptr_t value = platform::NextHandleValue();
    Shard& shard = ShardOf(value);
    std::unique_lock lock(shard.mutex);
    shard.live.emplace(value, Entry{std::move(object), 1});
    return FromValue(value);
  }

  // Records object under the address it is handed out as, with one reference.
  void Add(Handle address, Pointer object) {
    Shard& shard = ShardOf(ValueOf(address));
    std::unique_lock lock(shard.mutex);
    shard.live.insert_or_assign(ValueOf(address), Entry{std::move(object), 1});
  }

  // The object of a live handle; a null Pointer for anything else.
  Pointer Find(Handle handle) const {
    const Shard& shard = ShardOf(ValueOf(handle));
    std::shared_lock lock(shard.mutex);
    const auto it = shard.live.find(ValueOf(handle));
    return it == shard.live.end() ? Pointer() : it->second.object;
  }

  // Adds a reference to a live handle; false for anything else.
  bool Duplicate(Handle handle) {
    Shard& shard = ShardOf(ValueOf(handle));
    std::unique_lock lock(shard.mutex);
    const auto it = shard.live.find(ValueOf(handle));
    if (it == shard.live.end()) return false;
    ++it->second.references;
    return true;
  }

  // Drops a reference to a live handle (false for anything else). The last one removes the handle; its object
  // is then moved to *removed when given.
  bool Release(Handle handle, Pointer* removed = nullptr) {
    Pointer doomed;  // let go of after the lock, in case the object's destruction releases other handles
    {
      Shard& shard = ShardOf(ValueOf(handle));
      std::unique_lock lock(shard.mutex);
      const auto it = shard.live.find(ValueOf(handle));
      if (it == shard.live.end()) return false;
      if (--it->second.references > 0) return true;
      doomed = std::move(it->second.object);
      shard.live.erase(it);
    }
    if (removed) *removed = std::move(doomed);
    return true;
  }

 private:
  struct Entry {
    Pointer object;
    long references;
  };
  // Handles are spread over shards, each with its own lock, so that threads working on different objects seldom
  // meet on a lock. Values and addresses are multiples of 16, hence the shift.
  static constexpr size_t kShards = 64;
  struct alignas(64) Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<uintptr_t, Entry> live;
  };

  Shard& ShardOf(uintptr_t value) { return shards_[(value >> 4) % kShards]; }
  const Shard& ShardOf(uintptr_t value) const { return shards_[(value >> 4) % kShards]; }

  static uintptr_t ValueOf(Handle handle) {
    if constexpr (std::is_pointer_v<Handle>)
      return reinterpret_cast<uintptr_t>(handle);
    else
      return static_cast<uintptr_t>(handle);
  }
  static Handle FromValue(uintptr_t value) {
    if constexpr (std::is_pointer_v<Handle>)
      return reinterpret_cast<Handle>(value);
    else
      return static_cast<Handle>(value);
  }

  Shard shards_[kShards];
};

}  // namespace tessarin::core

#endif
