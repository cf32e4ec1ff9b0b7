// System stores backed by the emulated machine's trees (see system_store.cpp for the layout on disk).
#ifndef TESSARIN_PLATFORM_CRYPT32_CERTS_SYSTEM_STORE_H
#define TESSARIN_PLATFORM_CRYPT32_CERTS_SYSTEM_STORE_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/crypt32/certs/objects.h"

namespace tessarin::crypt32 {

// The folder of the system store `name` (case-insensitive) at `location` (CERT_SYSTEM_STORE_CURRENT_USER or
// CERT_SYSTEM_STORE_LOCAL_MACHINE); empty for an unknown location.
std::filesystem::path SystemStoreFolder(DWORD location, const std::u16string& name);
// Opens a system store: loads what is on disk (skipping files that are not ours or are damaged). What the calling
// thread read of the same folder before is used again while SystemStoreUnchanged says the folder is unchanged.
StoreObject* OpenSystemStore(DWORD location, const std::u16string& name, DWORD flags);

// What changes on disk whenever an element of the system store in `folder` is added, replaced or removed (every
// writer renames files into place): the inode and modification time of the store's folders, zero where absent.
struct SystemStoreStamp {
  std::array<int64_t, 6> folders{};
  int64_t newestChangeNs = 0;  // the latest of the modification times, nanoseconds since 1970
  bool storeIsDirectory = false;  // the store's folder exists (as a folder)
  bool operator==(const SystemStoreStamp& other) const { return folders == other.folders; }
};
SystemStoreStamp StampOfSystemStore(const std::filesystem::path& folder);
// The wall clock (CLOCK_REALTIME, the clock of file modification times), nanoseconds since 1970.
int64_t SystemClockNs();
// Whether what was read of a store at `readAtNs`, when its folders carried `kept`, still holds now that they carry
// `now`. Timestamps are coarse (a kernel tick; whole seconds on some file systems), so two changes within one tick
// can leave the same stamp: a read counts only when the newest change it saw lay a settling time (2 s) before it.
// A store changed more recently is read afresh until it settles.
bool SystemStoreUnchanged(const SystemStoreStamp& kept, int64_t readAtNs, const SystemStoreStamp& now);

// Writing the elements of a system store. Each file is written to a temporary name and renamed, so a reader
// never sees half a file. They set the last error and return false on failure.
bool PersistCert(StoreObject* s, CertObject* c);
bool PersistCertProperties(StoreObject* s, CertObject* c);
bool PersistCrl(StoreObject* s, CrlObject* c);
bool RemovePersistedCert(StoreObject* s, CertObject* c);
bool RemovePersistedCrl(StoreObject* s, CrlObject* c);

}  // namespace tessarin::crypt32

#endif
