// The system stores a chain build reads (Root, CA, My, Trust of the current user and of the machine), opened
// read-only and indexed once and kept between builds for as long as they stay unchanged on disk.
#ifndef TESSARIN_PLATFORM_CRYPT32_CHAIN_SYSTEM_STORES_H
#define TESSARIN_PLATFORM_CRYPT32_CHAIN_SYSTEM_STORES_H

#include <memory>

#include "platform/crypt32/chain/store_index.h"

namespace tessarin::platform::chain {

// The index of a system store as it is on disk now; nullptr when the store cannot be opened.
std::shared_ptr<const StoreIndex> SystemStoreIndex(const char16_t* name, bool localMachine);

}  // namespace tessarin::platform::chain

#endif
