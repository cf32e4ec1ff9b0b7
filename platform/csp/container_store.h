// Key containers: the key pairs (AT_KEYEXCHANGE, AT_SIGNATURE) of one named container, kept per provider family
// in the user or the machine tree, or in memory for the life of the process.
//
// Location: <tree>/keys/<family>/<hex SHA-256 of the UTF-8 container name>.key, where <tree> is
// TESSARIN_USER_DIR or, for the machine keyset, TESSARIN_MACHINE_DIR, and <family> is "rsa", "dss" or "gost".
// Hashing the name lets a container name hold any characters without naming a path outside the folder.
//
// File format (little-endian), mode 0600, always replaced as a whole through a temporary file and a rename:
//   "TKC1" | DWORD n | n bytes: the container name in UTF-8 | DWORD count (0..2)
//   count times: DWORD keySpec (1 or 2) | DWORD flags (1 = exportable) | DWORD m | m bytes: PKCS#8 DER private key
//   32 bytes: SHA-256 of everything before it
// Nothing else may follow. A file that breaks any of these rules (a damaged or cut file) is reported as
// NTE_KEYSET_ENTRY_BAD; the checksum keeps a damaged key from being read as a different, valid key.
#ifndef TESSARIN_PLATFORM_CSP_CONTAINER_STORE_H
#define TESSARIN_PLATFORM_CSP_CONTAINER_STORE_H

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/csp/csp_util.h"
#include "platform/csp/providers.h"

namespace tessarin::csp {

struct ContainerId {
  Family family;
  bool machine;          // the machine keyset
  std::u16string name;
};

struct StoredKeyPair {
  core::PkeyPtr key;
  bool exportable = false;
};

// key spec -> key pair
using ContainerKeys = std::map<DWORD, StoredKeyPair>;

// What a provider context last read of its container, so that a repeated read costs one stat of the file.
struct ContainerSnapshot {
  bool valid = false;
  unsigned long long generation = 0;  // the count of this process's container changes when it was taken
  bool inMemory = false;
  std::string path;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec mtime {};
  ContainerKeys keys;
};

// Reads a container into a snapshot: the thread's own recent snapshot of it while the container is unchanged, else
// the file (or the container in memory). NTE_BAD_KEYSET when it does not exist, NTE_KEYSET_ENTRY_BAD when its file
// is damaged.
DWORD LoadContainer(const ContainerId& id, ContainerSnapshot* snapshot);

// The key pair of keySpec, from the snapshot while the container is unchanged, else read anew (the snapshot is
// renewed). The caller serialises the use of one snapshot. Errors as LoadContainer, NTE_NO_KEY for a missing pair.
DWORD LoadKeyPairCached(const ContainerId& id, ContainerSnapshot* snapshot, DWORD keySpec, StoredKeyPair* pair);

// Creates an empty container; NTE_EXISTS when it exists.
DWORD CreateContainer(const ContainerId& id, bool ephemeral);

// Removes a container; NTE_BAD_KEYSET when it does not exist.
DWORD DeleteContainer(const ContainerId& id);

// Stores the key pair of keySpec. With createMissing a missing container is created (ephemeral: in memory only),
// else NTE_BAD_KEYSET. An existing pair of keySpec gives NTE_EXISTS unless replace.
DWORD StoreKeyPair(const ContainerId& id, DWORD keySpec, EVP_PKEY* key, bool exportable, bool replace,
                   bool createMissing, bool ephemeral);

// The names of the containers of a family in a keyset (stored and in memory), sorted.
std::vector<std::u16string> ListContainers(Family family, bool machine);

// The folder of the keyset's containers of a family.
std::filesystem::path ContainerFolder(Family family, bool machine);

}  // namespace tessarin::csp

#endif
