// Key containers on disk and in memory.
#include "platform/csp/container_store.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/core/never_destroyed.h"
#include "platform/core/runtime/gost_engine.h"
#include "platform/core/tree_roots.h"

namespace tessarin::csp {

namespace {

// Serialize writes these four bytes first. Parse and ListContainers both refuse a file that starts
// with anything else, so a change here makes every stored container unreadable.
constexpr char kMagic[4] = {'T', 'K', 'C', '1'};
// The only flag bit in use. Parse rejects an entry with any other bit set: flags 3 gives 3 & ~1 =
// 2, so the whole file counts as damaged.
constexpr DWORD kFlagExportable = 1;

// Counts the changes this process makes to containers (in memory or on disk), so that a snapshot taken before one
// of them is read again. Changed under the store lock, read without it.
std::atomic<unsigned long long> g_generation{0};

void CountChange() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

// The mutex is not recursive, so LoadLocked, SaveLocked and ContainerFile rely on their caller
// holding it and must not take it themselves.
std::mutex& StoreMutex() {
  static std::mutex m;
  return m;
}

// What was last read from each container file, with the file's identity at that time: a file is replaced by a
// rename on every change, so an unchanged inode, size and time mean unchanged contents.
struct CachedFile {
  ino_t inode;
  off_t size;
  struct timespec mtime;
  ContainerKeys keys;
};
// Never destroyed, like the containers in memory: both hold OpenSSL keys (see never_destroyed.h).
std::map<std::string, CachedFile>& FileCache() {
  // Reached only with the store lock held, as the map has no lock of its own.
  static core::NeverDestroyed<std::map<std::string, CachedFile>> cache;
  return *cache;
}

// Each pair gets its own handle through core::ShareKey. The target is cleared first, so from and
// to must be different maps, or the keys would be gone before they are copied.
void CopyKeys(const ContainerKeys& from, ContainerKeys* to) {
  to->clear();
  for (const auto& [spec, pair] : from) (*to)[spec] = StoredKeyPair{core::ShareKey(pair.key.get()), pair.exportable};
}

// Containers that live in memory only, by folder and name.
std::map<std::pair<std::string, std::u16string>, ContainerKeys>& MemoryContainers() {
  static core::NeverDestroyed<std::map<std::pair<std::string, std::u16string>, ContainerKeys>> containers;
  return *containers;
}

const char* FamilyFolder(Family family) {
  switch (family) {
    case Family::Rsa: return "rsa";
    case Family::Dss: return "dss";
    case Family::Gost: return "gost";
  }
  // Reached only for a value that is none of the enumerators.
  return "other";
}

// Turns each digest byte into two lowercase hex digits, high half first: 0xA7 becomes "a7". The 32
// bytes give a 64-character file name before ".key".
std::filesystem::path ComputeContainerFile(const ContainerId& id) {
  std::string utf8 = ToUtf8(id.name).value_or(std::string());
  BYTE digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const BYTE*>(utf8.data()), utf8.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string file;
  for (BYTE b : digest) {
    file += kHex[b >> 4];
    file += kHex[b & 15];
  }
  return ContainerFolder(id.family, id.machine) / (file + ".key");
}

// The file of a container; the names of the most recent containers are remembered (the path is a SHA-256 away).
std::string ContainerFile(const ContainerId& id) {
  static std::map<std::tuple<Family, bool, std::u16string, std::string>, std::string> paths;
  // The tree root is part of the key, so a path computed under one root is not handed out after
  // the root changes. The static map is unguarded, which is why callers hold the store lock.
  auto key = std::make_tuple(id.family, id.machine, id.name, core::TreeRoot(id.machine).string());
  if (auto it = paths.find(key); it != paths.end()) return it->second;
  // The map is emptied as a whole rather than entry by entry: once it holds 257 paths, the next
  // unknown container clears it and starts again.
  if (paths.size() > 256) paths.clear();
  return paths[key] = ComputeContainerFile(id).string();
}

// The folder string carries the root, the keyset and the family, so equal names in different
// families or trees stay separate containers. ListContainers compares against the same string.
std::pair<std::string, std::u16string> MemoryKey(const ContainerId& id) {
  return {ContainerFolder(id.family, id.machine).string(), id.name};
}

void PutDword(std::vector<BYTE>& out, DWORD v) {
  // Lowest byte first: 0x0102 is written as 02 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// The file image of a container (holds private keys: the caller wipes it).
bool Serialize(const std::u16string& name, const ContainerKeys& keys, std::vector<BYTE>* out) {
  std::string utf8 = ToUtf8(name).value_or(std::string());
  // An empty container named "ab" takes 4 (magic) + 4 (length) + 2 (name) + 4 (count) + 32
  // (digest) = 46 bytes.
  out->insert(out->end(), kMagic, kMagic + 4);
  PutDword(*out, static_cast<DWORD>(utf8.size()));
  out->insert(out->end(), utf8.begin(), utf8.end());
  PutDword(*out, static_cast<DWORD>(keys.size()));
  // The map is ordered by key spec, so the AT_KEYEXCHANGE pair (1) comes before AT_SIGNATURE (2).
  // If a pair fails to encode, out keeps what was already appended and must not be written to
  // disk.
  for (const auto& [spec, pair] : keys) {
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(pair.key.get());
    if (!p8) return false;
    BYTE* der = nullptr;
    // With der null on entry, OpenSSL allocates the buffer itself, and this function has to free
    // it.
    int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    PKCS8_PRIV_KEY_INFO_free(p8);
    if (len <= 0) return false;
    PutDword(*out, spec);
    PutDword(*out, pair.exportable ? kFlagExportable : 0);
    PutDword(*out, static_cast<DWORD>(len));
    out->insert(out->end(), der, der + len);
    OPENSSL_clear_free(der, static_cast<size_t>(len));
  }
  BYTE digest[SHA256_DIGEST_LENGTH];
  // The digest covers all bytes so far, magic and name included, so nothing may be appended
  // between this line and the next but the digest itself.
  SHA256(out->data(), out->size(), digest);
  out->insert(out->end(), digest, digest + sizeof digest);
  return true;
}

// A bounds-checked cursor over a buffer it does not own; pointers from Take are valid only as long
// as that buffer. pos_ never passes n_, so n_ - pos_ cannot wrap, and a refused read leaves the
// position where it was.
class Reader {
 public:
  Reader(const BYTE* p, size_t n) : p_(p), n_(n) {}
  bool Dword(DWORD* v) {
    if (n_ - pos_ < 4) return false;
    *v = static_cast<DWORD>(p_[pos_]) | static_cast<DWORD>(p_[pos_ + 1]) << 8 |
         static_cast<DWORD>(p_[pos_ + 2]) << 16 | static_cast<DWORD>(p_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }
  const BYTE* Take(size_t len) {
    // Comparing with the remaining length avoids the overflow that pos_ + len could have with a
    // huge length from the file.
    if (n_ - pos_ < len) return nullptr;
    const BYTE* at = p_ + pos_;
    pos_ += len;
    return at;
  }
  bool AtEnd() const { return pos_ == n_; }

 private:
  const BYTE* p_;
  size_t n_;
  size_t pos_ = 0;
};

// Checks the digest before it looks at any field, then walks the fields in the order Serialize
// wrote them. keys must be empty on entry, because a spec already present counts as a duplicate.
// On failure it may hold the pairs read so far, so LoadLocked clears it before and after.
bool Parse(const SecretBytes& image, const std::u16string& expectedName, ContainerKeys* keys) {
  if (image.size() < SHA256_DIGEST_LENGTH) return false;
  // For a 46-byte image the body is 14 bytes, and the last 32 are the stored digest.
  size_t body = image.size() - SHA256_DIGEST_LENGTH;
  BYTE digest[SHA256_DIGEST_LENGTH];
  SHA256(image.data(), body, digest);
  if (CRYPTO_memcmp(digest, image.data() + body, sizeof digest) != 0) return false;
  Reader r(image.data(), body);
  const BYTE* magic = r.Take(4);
  DWORD nameLen = 0, count = 0;
  if (!magic || std::memcmp(magic, kMagic, 4) != 0 || !r.Dword(&nameLen)) return false;
  const BYTE* name = r.Take(nameLen);
  if (!name) return false;
  auto storedName = ToUtf16(std::string_view(reinterpret_cast<const char*>(name), nameLen));
  // The stored name must match the one asked for, so a container file copied or renamed to another
  // container's path is refused.
  if (!storedName || *storedName != expectedName) return false;
  if (!r.Dword(&count) || count > 2) return false;
  for (DWORD i = 0; i < count; ++i) {
    DWORD spec = 0, flags = 0, len = 0;
    if (!r.Dword(&spec) || !r.Dword(&flags) || !r.Dword(&len)) return false;
    if ((spec != AT_KEYEXCHANGE && spec != AT_SIGNATURE) || keys->count(spec) || (flags & ~kFlagExportable))
      return false;
    const BYTE* der = r.Take(len);
    if (!der || len > 0x7FFFFFFF) return false;
    const BYTE* cursor = der;
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(len));
    // The DER must fill its field exactly; a valid structure followed by spare bytes is rejected.
    // p8 may be null here, which the free call accepts.
    if (!p8 || cursor != der + len) {
      PKCS8_PRIV_KEY_INFO_free(p8);
      return false;
    }
    core::PkeyPtr key(EVP_PKCS82PKEY(p8));
    PKCS8_PRIV_KEY_INFO_free(p8);
    if (!key) return false;
    (*keys)[spec] = StoredKeyPair{std::move(key), (flags & kFlagExportable) != 0};
  }
  // Bytes left between the last pair and the digest make the file invalid.
  return r.AtEnd();
}

// Reads the whole file; false when it does not exist.
bool ReadImage(const std::filesystem::path& path, SecretBytes* image, bool* readError) {
  *readError = false;
  // O_NOFOLLOW makes a symbolic link in the last path component fail to open, which ends up as a
  // read error, not as a missing file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *readError = errno != ENOENT;
    // False is returned for ENOENT alone. Any other failure returns true with *readError set, so
    // callers have to look at both results.
    return *readError;
  }
  struct stat st {};
  // Anything but a regular file, or a size above 16 << 20 = 16777216 bytes, is refused before
  // memory is allocated for it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (16 << 20)) {
    ::close(fd);
    *readError = true;
    return true;
  }
  SecretBytes bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      // End of file before the expected size also lands here; the comparison after the loop then
      // reports it as a read error.
      break;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done != bytes.size()) *readError = true;
  *image = std::move(bytes);
  return true;
}

// Writes the image to a temporary file beside path and renames it over path.
DWORD WriteImage(const std::filesystem::path& path, const std::vector<BYTE>& image) {
  std::error_code ec;
  // The error code is not looked at: if the folder could not be made, opening the temporary file
  // below fails and gives NTE_FAIL.
  std::filesystem::create_directories(path.parent_path(), ec);
  ::chmod(path.parent_path().c_str(), 0700);
  BYTE suffix[8];
  RandomBytes(suffix, sizeof suffix);
  std::string tmp = path.string() + ".tmp-";
  // Only the low half of each random byte is used, so 0x3c adds "c" and the suffix has eight hex
  // digits. O_EXCL below makes a name that is already taken an error instead of an overwrite.
  for (BYTE b : suffix) tmp += "0123456789abcdef"[b & 15];
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return static_cast<DWORD>(NTE_FAIL);
  size_t done = 0;
  bool ok = true;
  while (done < image.size()) {
    ssize_t n = ::write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as a failure, since repeating it might never end.
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that the final name does not come to stand for
  // contents that have not reached the disk.
  ok = ok && ::fsync(fd) == 0;
  // close comes first in the expression so that it runs even after an earlier failure; its own
  // error also stops the rename.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return static_cast<DWORD>(NTE_FAIL);
  }
  return ERROR_SUCCESS;
}

// Serialises updates of one folder across processes (the in-process mutex covers the threads).
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    fd_ = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FolderLock() {
    // Closing the descriptor releases the flock. The ".lock" file stays behind on purpose: if it
    // were removed, a process still holding the old file and one creating a new file would lock
    // different files.
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// Reads a container with the store lock held.
DWORD LoadLocked(const ContainerId& id, ContainerKeys* keys, bool* inMemory) {
  platform::GostEngine();
  auto& memory = MemoryContainers();
  // Memory is searched first, so a container there hides a file of the same identity.
  if (auto it = memory.find(MemoryKey(id)); it != memory.end()) {
    *inMemory = true;
    keys->clear();
    CopyKeys(it->second, keys);
    return ERROR_SUCCESS;
  }
  *inMemory = false;
  std::string path = ContainerFile(id);
  auto& cache = FileCache();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    cache.erase(path);
    return static_cast<DWORD>(errno == ENOENT ? NTE_BAD_KEYSET : NTE_KEYSET_ENTRY_BAD);
  }
  if (auto it = cache.find(path); it != cache.end() && it->second.inode == st.st_ino && it->second.size == st.st_size &&
                                  it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
                                  it->second.mtime.tv_nsec == st.st_mtim.tv_nsec) {
    CopyKeys(it->second.keys, keys);
    return ERROR_SUCCESS;
  }
  cache.erase(path);
  SecretBytes image;
  bool readError = false;
  if (!ReadImage(path, &image, &readError)) return static_cast<DWORD>(NTE_BAD_KEYSET);
  keys->clear();
  // Parse may have filled in one pair before it failed on the next, hence the second clear. The
  // OpenSSL error queue is emptied too, so that old errors do not surface in a later call.
  if (readError || !Parse(image, id.name, keys)) {
    keys->clear();
    platform::ClearOpenSslErrors();
    return static_cast<DWORD>(NTE_KEYSET_ENTRY_BAD);
  }
  // The identity comes from the lstat made before the read. If another process replaces the file
  // in between, the entry pairs the old identity with the new keys, and the next load sees the
  // mismatch and reads again.
  CachedFile entry{st.st_ino, st.st_size, st.st_mtim, {}};
  CopyKeys(*keys, &entry.keys);
  cache[path] = std::move(entry);
  return ERROR_SUCCESS;
}

// The caller holds the store lock and, for a file, the folder lock. The file cache is not updated
// here: the rename gives the file a new identity, so the next LoadLocked reads it again.
DWORD SaveLocked(const ContainerId& id, const ContainerKeys& keys, bool inMemory) {
  if (inMemory) {
    CopyKeys(keys, &MemoryContainers()[MemoryKey(id)]);
    CountChange();
    return ERROR_SUCCESS;
  }
  std::vector<BYTE> image;
  DWORD result = Serialize(id.name, keys, &image) ? WriteImage(ContainerFile(id), image)
                                                   : static_cast<DWORD>(NTE_BAD_KEY);
  // This runs after a failed Serialize as well, because the first pair may already be in the
  // buffer when the second one fails.
  if (!image.empty()) OPENSSL_cleanse(image.data(), image.size());
  platform::ClearOpenSslErrors();
  // Counted even when the write failed, which costs no more than a fresh look at the containers.
  CountChange();
  return result;
}

// Whether a snapshot still shows its container: no change made here since it was taken and, for a file, the same
// file (a change replaces the file through a rename, so an unchanged inode, size and time mean unchanged contents).
bool Fresh(const ContainerSnapshot& snapshot) {
  // The count is shared by all containers. A snapshot taken at count 5 is stale once any container
  // changes and the count is 6, but LoadLocked can then still serve an unchanged file from its
  // cache after one lstat.
  if (!snapshot.valid || snapshot.generation != g_generation.load(std::memory_order_acquire)) return false;
  if (snapshot.inMemory) return true;
  struct stat st {};
  return ::lstat(snapshot.path.c_str(), &st) == 0 && st.st_ino == snapshot.inode && st.st_size == snapshot.size &&
         st.st_mtim.tv_sec == snapshot.mtime.tv_sec && st.st_mtim.tv_nsec == snapshot.mtime.tv_nsec;
}

// The two snapshots must be different objects, as CopyKeys clears its target first.
void CopySnapshot(const ContainerSnapshot& from, ContainerSnapshot* to) {
  to->valid = from.valid;
  to->generation = from.generation;
  to->inMemory = from.inMemory;
  to->path = from.path;
  to->inode = from.inode;
  to->size = from.size;
  to->mtime = from.mtime;
  CopyKeys(from.keys, &to->keys);
}

// The snapshots of the containers this thread read last, so that acquiring a container again costs one stat of its
// file and no lock. Keyed on the container and the tree root it was read under; a few entries, the oldest replaced.
class RecentContainers {
 public:
  // The pointer refers to a slot that a later Put may overwrite. The caller still has to test the
  // snapshot with Fresh.
  const ContainerSnapshot* Find(const ContainerId& id, const std::string& root) const {
    for (const Entry& e : entries_)
      if (e.snapshot.valid && e.id.family == id.family && e.id.machine == id.machine && e.id.name == id.name &&
          e.root == root)
        return &e.snapshot;
    return nullptr;
  }
  void Put(const ContainerId& id, const std::string& root, const ContainerSnapshot& snapshot) {
    Entry* slot = nullptr;
    for (Entry& e : entries_)
      if (e.id.family == id.family && e.id.machine == id.machine && e.id.name == id.name && e.root == root) slot = &e;
    if (!slot) {
      // Slots are reused in order of insertion, not of use: after A, B, C and D fill slots 0 to 3,
      // E replaces A even if A was found a moment ago. Storing A again while it has a slot leaves
      // next_ alone.
      slot = &entries_[next_];
      next_ = (next_ + 1) % entries_.size();
    }
    slot->id = id;
    slot->root = root;
    CopySnapshot(snapshot, &slot->snapshot);
  }

 private:
  struct Entry {
    ContainerId id{};
    std::string root;
    ContainerSnapshot snapshot;
  };
  std::array<Entry, 4> entries_;
  size_t next_ = 0;
};

}  // namespace

std::filesystem::path ContainerFolder(Family family, bool machine) {
  return core::TreeRoot(machine) / "keys" / FamilyFolder(family);
}

DWORD LoadContainer(const ContainerId& id, ContainerSnapshot* snapshot) {
  thread_local RecentContainers recent;
  const std::string root = core::TreeRoot(id.machine).string();
  // This path takes no lock, which works because the list belongs to this thread and Fresh reads
  // only the atomic count and the file's status.
  if (const ContainerSnapshot* kept = recent.Find(id, root); kept && Fresh(*kept)) {
    CopySnapshot(*kept, snapshot);
    return ERROR_SUCCESS;
  }
  {
    std::lock_guard<std::mutex> lock(StoreMutex());
    // Marked invalid before loading, so that after an error Fresh refuses the half-filled
    // snapshot.
    snapshot->valid = false;
    // Read under the store lock, where changes are counted too, so the count cannot move between
    // this line and the load and always fits the keys.
    snapshot->generation = g_generation.load(std::memory_order_acquire);
    DWORD e = LoadLocked(id, &snapshot->keys, &snapshot->inMemory);
    if (e != ERROR_SUCCESS) return e;
    if (!snapshot->inMemory) {
      snapshot->path = ContainerFile(id);
      // A successful load of a file leaves its entry in the cache, whether it was found there or
      // just read, so this lookup does not create an empty one while the lock is held.
      const CachedFile& file = FileCache()[snapshot->path];
      snapshot->inode = file.inode;
      snapshot->size = file.size;
      snapshot->mtime = file.mtime;
    }
    snapshot->valid = true;
  }
  recent.Put(id, root, *snapshot);
  return ERROR_SUCCESS;
}

DWORD LoadKeyPairCached(const ContainerId& id, ContainerSnapshot* snapshot, DWORD keySpec, StoredKeyPair* pair) {
  // Fresh looks at the snapshot and not at id, so the caller must keep one snapshot per container.
  if (!Fresh(*snapshot))
    if (DWORD e = LoadContainer(id, snapshot); e != ERROR_SUCCESS) return e;
  auto it = snapshot->keys.find(keySpec);
  if (it == snapshot->keys.end()) return static_cast<DWORD>(NTE_NO_KEY);
  *pair = StoredKeyPair{core::ShareKey(it->second.key.get()), it->second.exportable};
  return ERROR_SUCCESS;
}

DWORD CreateContainer(const ContainerId& id, bool ephemeral) {
  std::lock_guard<std::mutex> lock(StoreMutex());
  FolderLock folderLock(ContainerFolder(id.family, id.machine));
  ContainerKeys existing;
  bool inMemory = false;
  DWORD state = LoadLocked(id, &existing, &inMemory);
  // Only a missing container may be created. A damaged or unreadable file also gives NTE_EXISTS
  // and is not overwritten.
  if (state != static_cast<DWORD>(NTE_BAD_KEYSET)) return static_cast<DWORD>(NTE_EXISTS);
  return SaveLocked(id, ContainerKeys(), ephemeral);
}

DWORD DeleteContainer(const ContainerId& id) {
  std::lock_guard<std::mutex> lock(StoreMutex());
  // A container in memory is removed without touching the disk, so no folder lock is needed for
  // it.
  if (MemoryContainers().erase(MemoryKey(id))) {
    CountChange();
    return ERROR_SUCCESS;
  }
  FolderLock folderLock(ContainerFolder(id.family, id.machine));
  FileCache().erase(ContainerFile(id));
  const bool removed = ::unlink(ContainerFile(id).c_str()) == 0;
  const int error = errno;
  CountChange();
  if (removed) return ERROR_SUCCESS;
  return static_cast<DWORD>(error == ENOENT ? NTE_BAD_KEYSET : NTE_FAIL);
}

// The file holds both pairs, so storing one means loading the container, changing one entry and
// writing everything back. The folder lock spans all of it, or a pair stored meanwhile by another
// process would be lost.
DWORD StoreKeyPair(const ContainerId& id, DWORD keySpec, EVP_PKEY* key, bool exportable, bool replace,
                   bool createMissing, bool ephemeral) {
  std::lock_guard<std::mutex> lock(StoreMutex());
  FolderLock folderLock(ContainerFolder(id.family, id.machine));
  ContainerKeys keys;
  bool inMemory = false;
  DWORD state = LoadLocked(id, &keys, &inMemory);
  if (state == static_cast<DWORD>(NTE_BAD_KEYSET) && createMissing) {
    // ephemeral matters only for a container created here; an existing one stays where LoadLocked
    // found it.
    inMemory = ephemeral;
  } else if (state != ERROR_SUCCESS) {
    return state;
  }
  if (keys.count(keySpec) && !replace) return static_cast<DWORD>(NTE_EXISTS);
  keys[keySpec] = StoredKeyPair{core::ShareKey(key), exportable};
  return SaveLocked(id, keys, inMemory);
}

std::vector<std::u16string> ListContainers(Family family, bool machine) {
  std::lock_guard<std::mutex> lock(StoreMutex());
  std::set<std::u16string> names;
  std::string folder = ContainerFolder(family, machine).string();
  for (const auto& [key, keys] : MemoryContainers())
    if (key.first == folder) names.insert(key.second);
  std::error_code ec;
  // If the folder cannot be opened, the error code makes this an empty range, and only the names
  // from memory are returned.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    // This skips the other files in the folder: "x.key.tmp-ab12cd34" has the extension
    // ".tmp-ab12cd34", and ".lock" has none.
    if (entry.path().extension() != ".key") continue;
    SecretBytes image;
    bool readError = false;
    if (!ReadImage(entry.path(), &image, &readError) || readError) continue;
    // Only the header is read, without the digest check in Parse, so a file damaged after its name
    // is still listed and LoadContainer then reports it as damaged.
    Reader r(image.data(), image.size());
    const BYTE* magic = r.Take(4);
    DWORD len = 0;
    if (!magic || std::memcmp(magic, kMagic, 4) != 0 || !r.Dword(&len)) continue;
    const BYTE* name = r.Take(len);
    if (!name) continue;
    if (auto n = ToUtf16(std::string_view(reinterpret_cast<const char*>(name), len))) names.insert(*n);
  }
  // The set has already sorted the names and merged one that exists both in memory and on disk.
  return {names.begin(), names.end()};
}

}  // namespace tessarin::csp
