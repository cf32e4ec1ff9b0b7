// URL cache in the user tree.
#include "platform/cryptnet/url_cache.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/core/tree_roots.h"
#include "platform/cryptnet/http_get.h"

namespace tessarin::platform::cryptnet {
namespace {

namespace fs = std::filesystem;

// The name is the digest in hexadecimal, two characters a byte, so a URL of any length and with
// any characters becomes a plain 64-character file name. CacheRead and CacheWrite meet only
// through this mapping.
fs::path EntryPath(const std::string& url) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(url.data(), url.size(), digest, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string name;
  for (unsigned int i = 0; i < n; ++i) {
    name += hex[digest[i] >> 4];
    name += hex[digest[i] & 15];
  }
  return core::UserTreeRoot() / "cryptnet" / name;
}

}  // namespace

bool CacheRead(const std::string& url, std::vector<BYTE>& bytes) {
  std::error_code ec;
  const fs::path path = EntryPath(url);
  const auto size = fs::file_size(path, ec);
  // A missing entry shows up as an error from file_size. The size limit is tested before the
  // buffer grows, and both refusals leave bytes unchanged.
  if (ec || size > kMaxResponseBytes) return false;
  std::ifstream in(path, std::ios::binary);
  bytes.resize(size);
  // The buffer has its final size by now, so its content counts only when this returns true; a
  // file that shrank since file_size gives a short read and false.
  return in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)) && in.gcount() ==
                                                                                                   static_cast<std::streamsize>(size);
}

void CacheWrite(const std::string& url, const std::vector<BYTE>& bytes) {
  std::error_code ec;
  const fs::path path = EntryPath(url);
  fs::create_directories(path.parent_path(), ec);
  // Process and thread ids keep concurrent writers of one URL apart, and the shared directory
  // keeps the rename within one file system.
  const fs::path temp = path.string() + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(::gettid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      fs::remove(temp, ec);
      return;  // a cache that cannot be written only costs a later download
    }
  }
  fs::rename(temp, path, ec);
  if (ec) fs::remove(temp, ec);
}

}  // namespace tessarin::platform::cryptnet
