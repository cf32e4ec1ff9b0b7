// Where the two hives live (registry.reg in the machine and the user tree) and the cache that re-reads a file when
// it changed.
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/core/tree_roots.h"
#include "platform/win32/registry_internal.h"

namespace tessarin::platform::registry {

namespace {

// A registry file larger than this is refused as corrupt rather than read into memory.
constexpr std::streamoff kMaxFileSize = 16 * 1024 * 1024;

std::string HiveFile(Hive hive) { return (core::TreeRoot(hive == Hive::LocalMachine) / "registry.reg").string(); }

// What was read from one file, and how the file looked on disk at that time.
struct CachedFile {
  std::string path;
  bool exists = false;
  struct stat info {};
  timespec readAt{};
  std::string bytes;
  DWORD status = ERROR_SUCCESS;
  std::shared_ptr<const Tree> tree;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// File times are coarse: a file rewritten within the same clock tick keeps its size and time. A cached read is
// trusted only when it happened well after the file's last modification; otherwise the bytes are compared.
bool ReadIsSettled(const CachedFile& cached) {
  return cached.readAt.tv_sec > cached.info.st_mtim.tv_sec + 1;
}

std::shared_ptr<const Tree> EmptyTree() {
  static const auto empty = [] {
    auto tree = std::make_shared<Tree>();
    tree->keys.try_emplace(std::u16string());
    return std::shared_ptr<const Tree>(std::move(tree));
  }();
  return empty;
}

DWORD ReadBytes(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return ERROR_ACCESS_DENIED;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return ERROR_ACCESS_DENIED;
  if (size > kMaxFileSize) return ERROR_REGISTRY_CORRUPT;
  in.seekg(0);
  bytes.resize(static_cast<size_t>(size));
  in.read(bytes.data(), size);
  return in ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

void Refresh(CachedFile& cached, Hive hive) {
  const std::string path = HiveFile(hive);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const DWORD status = errno == ENOENT || errno == ENOTDIR ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    cached = CachedFile{path, false, {}, {}, {}, status, EmptyTree()};
    return;
  }
  if (cached.tree && cached.exists && cached.path == path && SameFile(cached.info, info) && ReadIsSettled(cached))
    return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::string bytes;
  const DWORD status = ReadBytes(path, bytes);
  if (status == ERROR_SUCCESS && cached.exists && cached.status != ERROR_ACCESS_DENIED && cached.path == path &&
      cached.bytes == bytes) {
    cached.exists = true;
    cached.info = info;
    cached.readAt = now;
    return;
  }
  CachedFile next{path, true, info, now, std::move(bytes), status, nullptr};
  if (status == ERROR_SUCCESS) {
    auto tree = ParseRegistryText(next.bytes, hive);
    if (tree) {
      next.tree = std::make_shared<const Tree>(std::move(*tree));
    } else {
      next.status = ERROR_REGISTRY_CORRUPT;
    }
  }
  if (!next.tree) next.tree = EmptyTree();
  cached = std::move(next);
}

}  // namespace

DWORD CurrentTree(Hive hive, std::shared_ptr<const Tree>& tree) {
  static std::mutex mutex;
  static CachedFile files[2];
  // Each thread's copy of the last answer (without the file's bytes): while the file is missing, or unchanged since
  // a settled read, a thread answers from it after one stat and without the lock.
  thread_local CachedFile recent[2];
  const int index = hive == Hive::LocalMachine ? 0 : 1;
  CachedFile& mine = recent[index];
  const std::string path = HiveFile(hive);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    tree = EmptyTree();
    return ERROR_SUCCESS;
  }
  if (mine.tree && mine.exists && mine.status == ERROR_SUCCESS && mine.path == path && SameFile(mine.info, info) &&
      ReadIsSettled(mine)) {
    tree = mine.tree;
    return ERROR_SUCCESS;
  }
  std::lock_guard<std::mutex> lock(mutex);
  CachedFile& cached = files[index];
  Refresh(cached, hive);
  mine = CachedFile{cached.path, cached.exists, cached.info, cached.readAt, {}, cached.status, cached.tree};
  if (cached.status != ERROR_SUCCESS) return cached.status;
  tree = cached.tree;
  return ERROR_SUCCESS;
}

}  // namespace tessarin::platform::registry
