// System stores on disk.
//
// Layout: the store "Name" of the current user lives in $TESSARIN_USER_DIR/stores/<name>/ (the machine's in
// $TESSARIN_MACHINE_DIR/stores/<name>/), <name> being the store name in lower case, so names compare without
// case as on Windows. Inside:
//   certs/<SHA1>.cer     a certificate, DER, named by its upper-case hex SHA-1 thumbprint
//   certs/<SHA1>.props   its persisted properties (absent when it has none)
//   crls/<SHA1>.crl      a CRL, DER, named by the SHA-1 of its encoding
// A .props file is "TPRP", a format DWORD (1), then records {DWORD id, DWORD length, bytes}, little-endian;
// CERT_KEY_PROV_INFO_PROP_ID is stored in the canonical form of key_prov_info.h. Every file is written to a
// temporary ".tmp-*" name in the same folder and renamed over its final name, so readers see the old or the new
// file, never part of one. Loading skips anything else: temporary files, foreign names, undecodable DER (a file
// whose name is not the thumbprint of its content included) and damaged property files (the certificate is kept
// without them). Elements are enumerated in the order they were added (file modification time, then name).
//
// Every writer renames files into place, so adding, replacing or removing an element changes the modification
// time of its folder: a thread that opens a store again while its folders are unchanged (SystemStoreUnchanged)
// fills the new store from what it read the last time instead of listing, reading and hashing every file again.
#include "platform/crypt32/certs/system_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/core/tree_roots.h"
#include "platform/crypt32/certs/digest.h"
#include "platform/crypt32/certs/key_prov_info.h"
#include "platform/win32/string_conversion.h"

namespace fs = std::filesystem;

namespace tessarin::crypt32 {
namespace {

constexpr char kPropsMagic[4] = {'T', 'P', 'R', 'P'};
constexpr DWORD kPropsFormat = 1;

fs::path Tree(DWORD location) { return core::TreeRoot(location == CERT_SYSTEM_STORE_LOCAL_MACHINE); }

// The store's folder name: its UTF-8 with ASCII letters in lower case (store names are case-insensitive). An
// ill-formed name (a lone surrogate) has none.
std::string FolderName(const std::u16string& name) {
  std::string out = platform::StrictUtf16ToUtf8(name).value_or("");
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
  return out;
}

bool Predefined(const std::string& folder) {
  static const char* const kNames[] = {"my", "root", "ca", "addressbook", "trust", "disallowed", "trustedpeople",
                                       "trustedpublisher"};
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return folder == n; });
}

std::string Hex(const der::Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t x : b) {
    s.push_back(digits[x >> 4]);
    s.push_back(digits[x & 15]);
  }
  return s;
}

std::string Thumbprint(const der::Bytes& encoded) {
  der::Bytes h;
  Digest(CALG_SHA1, encoded, h);
  return Hex(h);
}

bool ReadAll(const fs::path& p, der::Bytes& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void FailWrite(int err) { SetLastError(err == EACCES || err == EROFS || err == EPERM ? ERROR_ACCESS_DENIED : DWORD(CRYPT_E_FILE_ERROR)); }

// Writes `bytes` to `target` through a temporary file in the same folder and a rename.
bool WriteAtomically(const fs::path& target, const der::Bytes& bytes) {
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  const fs::path tmp = target.parent_path() / (".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    FailWrite(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  const int err = done == bytes.size() ? 0 : errno;
  const bool synced = err == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(tmp.c_str(), target.c_str()) != 0) {
    FailWrite(err ? err : errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool RemoveFile(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec) {
    FailWrite(ec.value());
    return false;
  }
  return true;
}

der::Bytes SerializeProperties(const Properties& p) {
  der::Bytes out(kPropsMagic, kPropsMagic + 4);
  PutDword(out, kPropsFormat);
  for (const auto& [id, value] : p.values) {
    // Hashes and the key identifier are recomputed from the encoding; persisting them adds nothing.
    if (id == CERT_SHA1_HASH_PROP_ID || id == CERT_MD5_HASH_PROP_ID) continue;
    PutDword(out, id);
    PutBytes(out, value);
  }
  return out;
}

// The records of a .props file into `values`; false (and `values` untouched) for a damaged file.
bool ParseProperties(der::View in, std::map<DWORD, der::Bytes>& values) {
  DWORD format;
  if (in.size() < 4 || !std::equal(kPropsMagic, kPropsMagic + 4, in.begin())) return false;
  in = in.subspan(4);
  if (!GetDword(in, format) || format != kPropsFormat) return false;
  std::map<DWORD, der::Bytes> read;
  while (!in.empty()) {
    DWORD id;
    if (!GetDword(in, id) || id == 0 || id > CERT_LAST_USER_PROP_ID || id == CERT_KEY_CONTEXT_PROP_ID ||
        !GetBytes(in, read[id]))
      return false;
  }
  values = std::move(read);
  return true;
}

struct Found {
  fs::path path;
  fs::file_time_type time;
};

// The files of `folder` named <40 hex>.<ext>, in the order they were added.
std::vector<Found> Listing(const fs::path& folder, const std::string& ext) {
  std::vector<Found> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != 40 + ext.size() || name.compare(40, std::string::npos, ext) != 0) continue;
    if (!std::all_of(name.begin(), name.begin() + 40, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      continue;
    std::error_code tec;
    if (!it->is_regular_file(tec)) continue;
    out.push_back({it->path(), it->last_write_time(tec)});
  }
  std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) {
    return a.time != b.time ? a.time < b.time : a.path.filename() < b.path.filename();
  });
  return out;
}

std::string Stem(const fs::path& p) { return p.filename().string().substr(0, 40); }

// What a store folder holds: its elements in the order they were added, each certificate with its properties.
struct Elements {
  struct Cert {
    der::Bytes encoded;
    std::map<DWORD, der::Bytes> props;
  };
  std::vector<Cert> certs;
  std::vector<der::Bytes> crls;
};

Elements ReadElements(const fs::path& folder) {
  Elements e;
  for (const Found& f : Listing(folder / "certs", ".cer")) {
    Elements::Cert cert;
    if (!ReadAll(f.path, cert.encoded) || Thumbprint(cert.encoded) != Stem(f.path)) continue;
    der::Bytes props;
    if (ReadAll(folder / "certs" / (Stem(f.path) + ".props"), props)) ParseProperties(props, cert.props);
    e.certs.push_back(std::move(cert));
  }
  for (const Found& f : Listing(folder / "crls", ".crl")) {
    der::Bytes der;
    if (ReadAll(f.path, der) && Thumbprint(der) == Stem(f.path)) e.crls.push_back(std::move(der));
  }
  return e;
}

// What this thread last read of each store folder. Reading a store means a listing, a read and a SHA-1 of every
// file; a store that has not changed since is filled from what was read instead. Each thread keeps its own, so
// opening a store takes no lock; a thread keeps a bounded number of folders.
constexpr size_t kKeptFolders = 32;

struct KeptElements {
  SystemStoreStamp stamp;
  int64_t readAtNs = 0;
  Elements elements;
};

// What `folder` holds now; `stamp` is what its folders carried at `readAt`, both taken before this call.
const Elements& CurrentElements(const fs::path& folder, const SystemStoreStamp& stamp, int64_t readAt) {
  thread_local std::map<std::string, KeptElements> kept;
  auto it = kept.find(folder.string());
  if (it != kept.end() && SystemStoreUnchanged(it->second.stamp, it->second.readAtNs, stamp))
    return it->second.elements;
  if (it == kept.end()) {
    if (kept.size() >= kKeptFolders)
      kept.erase(std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return a.second.readAtNs < b.second.readAtNs;
      }));
    it = kept.emplace(folder.string(), KeptElements{}).first;
  }
  it->second = KeptElements{stamp, readAt, ReadElements(folder)};
  return it->second.elements;
}

// Fills a store that no other thread knows yet (elements that do not decode are skipped).
void Load(StoreObject* s, const SystemStoreStamp& stamp, int64_t readAt) {
  const Elements& e = CurrentElements(s->folder, stamp, readAt);
  for (const Elements::Cert& cert : e.certs) {
    HRESULT error = 0;
    CertObject* c = NewCert(cert.encoded, error, s);
    if (!c) continue;
    c->props.values = cert.props;
    s->certs.push_back(c);
  }
  for (const der::Bytes& der : e.crls) {
    HRESULT error = 0;
    if (CrlObject* c = NewCrl(der, error, s)) s->crls.push_back(c);
  }
}

}  // namespace

fs::path SystemStoreFolder(DWORD location, const std::u16string& name) {
  if (location != CERT_SYSTEM_STORE_CURRENT_USER && location != CERT_SYSTEM_STORE_LOCAL_MACHINE) return {};
  const std::string folder = FolderName(name);
  if (folder.empty() || folder == "." || folder == ".." || folder.find('/') != std::string::npos ||
      folder.find('\\') != std::string::npos || folder.find('\0') != std::string::npos)
    return {};
  return Tree(location) / "stores" / folder;
}

StoreObject* OpenSystemStore(DWORD location, const std::u16string& name, DWORD flags) {
  const fs::path folder = SystemStoreFolder(location, name);
  if (folder.empty()) {
    SetLastError(DWORD(E_INVALIDARG));
    return nullptr;
  }
  const int64_t readAt = SystemClockNs();
  const SystemStoreStamp stamp = StampOfSystemStore(folder);
  const bool exists = stamp.storeIsDirectory;
  std::error_code ec;
  if (!exists && (flags & CERT_STORE_OPEN_EXISTING_FLAG) && !Predefined(folder.filename().string())) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (exists && (flags & CERT_STORE_CREATE_NEW_FLAG)) {
    SetLastError(ERROR_FILE_EXISTS);
    return nullptr;
  }
  if (!exists && !(flags & CERT_STORE_READONLY_FLAG)) {
    fs::create_directories(folder, ec);
    if (ec) {
      FailWrite(ec.value());
      return nullptr;
    }
  }
  StoreObject* s = NewStore(StoreKind::System, flags & ~CERT_SYSTEM_STORE_LOCATION_MASK);
  s->folder = folder;
  Load(s, stamp, readAt);
  return s;
}

SystemStoreStamp StampOfSystemStore(const fs::path& folder) {
  SystemStoreStamp stamp;
  const fs::path folders[] = {folder, folder / "certs", folder / "crls"};
  for (size_t i = 0; i < std::size(folders); ++i) {
    struct stat st {};
    if (::stat(folders[i].c_str(), &st) != 0) {
      if (i == 0) break;  // no store folder, so nothing inside it either
      continue;
    }
    if (i == 0) stamp.storeIsDirectory = S_ISDIR(st.st_mode);
    const int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.folders[2 * i] = int64_t(st.st_ino);
    stamp.folders[2 * i + 1] = mtime;
    stamp.newestChangeNs = std::max(stamp.newestChangeNs, mtime);
  }
  return stamp;
}

int64_t SystemClockNs() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool SystemStoreUnchanged(const SystemStoreStamp& kept, int64_t readAtNs, const SystemStoreStamp& now) {
  constexpr int64_t kSettleNs = 2'000'000'000;
  return kept == now && kept.newestChangeNs + kSettleNs < readAtNs;
}

bool PersistCert(StoreObject* s, CertObject* c) {
  const fs::path cer = s->folder / "certs" / (Thumbprint(c->encoded) + ".cer");
  std::error_code ec;
  const bool existed = fs::exists(cer, ec);
  if (!WriteAtomically(cer, c->encoded)) return false;
  if (PersistCertProperties(s, c)) return true;
  // Without its properties (its key link) the certificate would be half added: take it back out.
  const DWORD error = GetLastError();
  if (!existed) fs::remove(cer, ec);
  SetLastError(error);
  return false;
}

bool PersistCertProperties(StoreObject* s, CertObject* c) {
  if (s->readOnly) {
    SetLastError(DWORD(E_ACCESSDENIED));
    return false;
  }
  const fs::path props = s->folder / "certs" / (Thumbprint(c->encoded) + ".props");
  der::Bytes bytes;
  {
    std::lock_guard<std::mutex> g(c->props.lock);
    bytes = SerializeProperties(c->props);
  }
  if (bytes.size() == 8) return RemoveFile(props);  // no properties left
  return WriteAtomically(props, bytes);
}

bool PersistCrl(StoreObject* s, CrlObject* c) {
  return WriteAtomically(s->folder / "crls" / (Thumbprint(c->encoded) + ".crl"), c->encoded);
}

bool RemovePersistedCert(StoreObject* s, CertObject* c) {
  const std::string stem = Thumbprint(c->encoded);
  return RemoveFile(s->folder / "certs" / (stem + ".cer")) && RemoveFile(s->folder / "certs" / (stem + ".props"));
}

bool RemovePersistedCrl(StoreObject* s, CrlObject* c) {
  return RemoveFile(s->folder / "crls" / (Thumbprint(c->encoded) + ".crl"));
}

}  // namespace tessarin::crypt32
