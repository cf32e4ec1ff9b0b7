// Reusing what an earlier chain build read of a system store.
//
// An entry is reused while the store's folders are unchanged (see SystemStoreUnchanged); a store changed more
// recently is read afresh by every build until it settles.
#include "platform/crypt32/chain/system_stores.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/core/never_destroyed.h"
#include "platform/crypt32/certs/system_store.h"

namespace tessarin::platform::chain {
namespace {

struct Entry {
  crypt32::SystemStoreStamp stamp;
  int64_t readAtNs = 0;
  std::shared_ptr<const StoreIndex> index;
};

// Builds on many threads look entries up at once; only a store read afresh takes the lock alone.
struct Cache {
  std::shared_mutex lock;
  std::map<std::string, Entry> byFolder;
};

Cache& TheCache() {
  // Never destroyed: its stores may still be in use while the process exits (see never_destroyed.h).
  static core::NeverDestroyed<Cache> cache;
  return *cache;
}

}  // namespace

std::shared_ptr<const StoreIndex> SystemStoreIndex(const char16_t* name, bool localMachine) {
  const DWORD location = localMachine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
  const std::string folder = crypt32::SystemStoreFolder(location, name).string();
  Cache& cache = TheCache();
  const int64_t readAt = crypt32::SystemClockNs();
  const crypt32::SystemStoreStamp stamp = crypt32::StampOfSystemStore(folder);
  {
    std::shared_lock<std::shared_mutex> g(cache.lock);
    auto it = cache.byFolder.find(folder);
    if (it != cache.byFolder.end() && crypt32::SystemStoreUnchanged(it->second.stamp, it->second.readAtNs, stamp))
      return it->second.index;
  }
  HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                               location | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, name);
  if (!s) return nullptr;
  auto index = std::make_shared<const StoreIndex>(s);
  std::unique_lock<std::shared_mutex> g(cache.lock);
  cache.byFolder[folder] = Entry{stamp, readAt, index};
  return index;
}

}  // namespace tessarin::platform::chain
