// Opening, duplicating and closing stores; collections and their members.
#include "platform/crypt32/certs/store.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/crypt32/certs/system_store.h"
#include "platform/win32/string_conversion.h"

using namespace tessarin::crypt32;
namespace der = tessarin::der;

namespace {

// Deepest level that Collect and Contains walk, the starting store being level 0. Past it Collect
// adds nothing, while Contains answers true.
constexpr int kMaxCollectionDepth = 32;

// Allocated once and never freed, so it is usable from static constructors and still there while
// the process exits. Hold OpenersLock for any access.
std::map<ULONG_PTR, StoreOpener>& Openers() {
  static auto* m = new std::map<ULONG_PTR, StoreOpener>;
  return *m;
}
std::mutex& OpenersLock() {
  static auto* m = new std::mutex;
  return *m;
}

// Serialises changes of collection membership, so that two stores can never become members of each other.
std::mutex& TopologyLock() {
  static auto* m = new std::mutex;
  return *m;
}

// CryptoAPI passes numbered providers as small integers cast to a pointer. This must be tested
// before the argument is read as a string, since such a value points at no memory.
bool IsIntProvider(LPCSTR p) { return reinterpret_cast<ULONG_PTR>(p) <= 0xFFFF; }

// Sizes are compared first, so the three-iterator std::equal cannot run past `b`. The casts matter
// because std::tolower is undefined for negative char values.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The provider as its number (string names mapped to the numbered providers they stand for).
ULONG_PTR ProviderId(LPCSTR p) {
  // Numbers pass through unchanged, and names match in any letter case: "MEMORY" gives the same
  // number as CERT_STORE_PROV_MEMORY. An unknown name gives 0, which CertOpenStore refuses.
  if (IsIntProvider(p)) return reinterpret_cast<ULONG_PTR>(p);
  if (EqualsNoCase(p, sz_CERT_STORE_PROV_MEMORY)) return reinterpret_cast<ULONG_PTR>(CERT_STORE_PROV_MEMORY);
  if (EqualsNoCase(p, sz_CERT_STORE_PROV_SYSTEM)) return reinterpret_cast<ULONG_PTR>(CERT_STORE_PROV_SYSTEM_W);
  if (EqualsNoCase(p, sz_CERT_STORE_PROV_COLLECTION)) return reinterpret_cast<ULONG_PTR>(CERT_STORE_PROV_COLLECTION);
  return 0;
}

// Opens or, with CERT_STORE_DELETE_FLAG, deletes a system store. Locations other than current user
// and local machine are refused before the name is used.
HCERTSTORE OpenSystem(DWORD flags, const std::u16string& name) {
  const DWORD location = flags & CERT_SYSTEM_STORE_LOCATION_MASK;
  if (location != CERT_SYSTEM_STORE_CURRENT_USER && location != CERT_SYSTEM_STORE_LOCAL_MACHINE) {
    SetLastError(DWORD(E_INVALIDARG));
    return nullptr;
  }
  if (flags & CERT_STORE_DELETE_FLAG) {
    // The error_code overloads keep a file system failure from being thrown out through the C
    // interface.
    std::error_code ec;
    const auto folder = SystemStoreFolder(location, name);
    if (folder.empty() || !std::filesystem::exists(folder, ec)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    std::filesystem::remove_all(folder, ec);
    SetLastError(ec ? ERROR_ACCESS_DENIED : ERROR_SUCCESS);  // CryptoAPI: NULL and 0 mean "deleted"
    return nullptr;
  }
  return OpenSystemStore(location, name, flags);
}

// The members of a collection, each with a handle reference held until the copy goes.
class Members {
 public:
  // The list is copied under the collection's lock and walked after the lock is gone. A walk down
  // nested collections therefore does not hold one store's lock while taking the next, and a
  // member removed meanwhile stays alive until the copy goes.
  explicit Members(StoreObject* collection) {
    StoreGuard g(collection->lock);
    for (const auto& m : collection->members) {
      AddRef(m.store);
      stores_.push_back(m.store);
    }
  }
  // A copy would release the same references a second time.
  Members(const Members&) = delete;
  Members& operator=(const Members&) = delete;
  ~Members() {
    for (StoreObject* m : stores_) Release(m);
  }
  auto begin() const { return stores_.begin(); }
  auto end() const { return stores_.end(); }

 private:
  std::vector<StoreObject*> stores_;
};

// Walks depth first and appends the elements of each leaf store to `out`. `list` selects the
// certificates or the CRLs, so one walk serves both.
template <typename Obj>
void Collect(StoreObject* s, int depth, std::vector<Obj*> StoreObject::*list, Snapshot<Obj>& out) {
  if (depth > kMaxCollectionDepth) return;
  if (s->kind != StoreKind::Collection) {
    StoreGuard g(s->lock);
    for (Obj* o : s->*list) out.Add(o);
    return;
  }
  // The temporary Members lives until the loop ends, so its references cover the whole recursion.
  for (StoreObject* m : Members(s)) Collect(m, depth + 1, list, out);
}

// True when `what` is `collection` itself or lies anywhere below it. The first case is what stops
// a collection from being added to itself.
bool Contains(StoreObject* collection, StoreObject* what, int depth) {
  if (collection == what) return true;
  if (depth > kMaxCollectionDepth) return true;  // treat absurd nesting as a cycle
  for (StoreObject* m : Members(collection))
    if (Contains(m, what, depth + 1)) return true;
  return false;
}

}  // namespace

namespace tessarin::crypt32 {

// A second registration of a number replaces the first. CertOpenStore tests its own providers
// before this table, so an opener registered under one of those numbers is not called.
void RegisterStoreProvider(ULONG_PTR provider, StoreOpener open) {
  std::lock_guard<std::mutex> g(OpenersLock());
  Openers()[provider] = open;
}

void CertsOf(StoreObject* store, Snapshot<CertObject>& out) { Collect(store, 0, &StoreObject::certs, out); }
void CrlsOf(StoreObject* store, Snapshot<CrlObject>& out) { Collect(store, 0, &StoreObject::crls, out); }

// Each element is created with the new store as its home, and the list takes over the reference it
// was created with.
StoreObject* MakeMemoryStore(const std::vector<der::View>& certs, const std::vector<der::View>& crls) {
  StoreObject* s = NewStore(StoreKind::Memory, 0);
  for (der::View c : certs) {
    HRESULT error = 0;
    CertObject* cert = NewCert(c, error, s);
    if (!cert) {
      // Releasing the unfinished store comes before SetLastError, so the clean-up cannot overwrite
      // the decoding error.
      Release(s);
      SetLastError(DWORD(error));
      return nullptr;
    }
    StoreGuard g(s->lock);
    s->certs.push_back(cert);
  }
  for (der::View c : crls) {
    HRESULT error = 0;
    CrlObject* crl = NewCrl(c, error, s);
    if (!crl) {
      Release(s);
      SetLastError(DWORD(error));
      return nullptr;
    }
    StoreGuard g(s->lock);
    s->crls.push_back(crl);
  }
  return s;
}

}  // namespace tessarin::crypt32

extern "C" {

HCERTSTORE WINAPI CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv,
                                DWORD dwFlags, const void* pvPara) {
  if (!lpszStoreProvider) {
    SetLastError(DWORD(E_INVALIDARG));
    return nullptr;
  }
  const ULONG_PTR id = ProviderId(lpszStoreProvider);
  // Memory and collection stores have no location, so those bits are dropped. OpenSystem gets the
  // full dwFlags because it reads the location from them.
  const DWORD storeFlags = dwFlags & ~CERT_SYSTEM_STORE_LOCATION_MASK;
  if (id == reinterpret_cast<ULONG_PTR>(CERT_STORE_PROV_MEMORY)) return NewStore(StoreKind::Memory, storeFlags);
  if (id == reinterpret_cast<ULONG_PTR>(CERT_STORE_PROV_COLLECTION))
    return NewStore(StoreKind::Collection, storeFlags);
  if (id == reinterpret_cast<ULONG_PTR>(CERT_STORE_PROV_SYSTEM_W) ||
      id == reinterpret_cast<ULONG_PTR>(CERT_STORE_PROV_SYSTEM_A)) {
    if (!pvPara) {
      SetLastError(DWORD(E_INVALIDARG));
      return nullptr;
    }
    // A string provider name ("System") takes a wide store name, as CERT_STORE_PROV_SYSTEM_W does.
    const bool ansi = id == reinterpret_cast<ULONG_PTR>(CERT_STORE_PROV_SYSTEM_A);
    // The narrow name is in the narrow code page, UTF-8; an ill-formed one names no store.
    const std::optional<std::u16string> name =
        ansi ? tessarin::platform::StrictUtf8ToUtf16(static_cast<LPCSTR>(pvPara))
             : std::u16string(static_cast<LPCWSTR>(pvPara));
    if (!name) {
      SetLastError(DWORD(E_INVALIDARG));
      return nullptr;
    }
    return OpenSystem(dwFlags, *name);
  }
  // The opener is copied under the lock and called after it, so a provider may open or register
  // others without deadlocking.
  StoreOpener open = nullptr;
  {
    std::lock_guard<std::mutex> g(OpenersLock());
    auto it = Openers().find(id);
    if (it != Openers().end()) open = it->second;
  }
  if (id != 0 && open) return open(dwEncodingType, hCryptProv, dwFlags, pvPara);
  SetLastError(ERROR_FILE_NOT_FOUND);  // no such store provider
  return nullptr;
}

// Opens for the current user. A null name is refused by CertOpenStore with E_INVALIDARG.
HCERTSTORE WINAPI CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, hProv, CERT_SYSTEM_STORE_CURRENT_USER, szSubsystemProtocol);
}

HCERTSTORE WINAPI CertOpenSystemStoreA(HCRYPTPROV_LEGACY hProv, LPCSTR szSubsystemProtocol) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, hProv, CERT_SYSTEM_STORE_CURRENT_USER, szSubsystemProtocol);
}

// Returns the same handle with one more reference, so each duplicate needs a CertCloseStore of its
// own.
HCERTSTORE WINAPI CertDuplicateStore(HCERTSTORE hCertStore) {
  StoreObject* s = LiveStore(hCertStore);
  if (!s) return nullptr;
  AddRef(s);
  return s;
}

// CERT_CLOSE_STORE_FORCE_FLAG is treated as a normal close: contexts still held by callers stay valid rather than
// being freed under them.
BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD /*dwFlags*/) {
  // Closing a null handle succeeds, unlike closing one that LiveStore rejects.
  if (!hCertStore) return TRUE;
  StoreObject* s = LiveStore(hCertStore);
  if (!s) return FALSE;
  Release(s);
  return TRUE;
}

BOOL WINAPI CertAddStoreToCollection(HCERTSTORE hCollectionStore, HCERTSTORE hSiblingStore, DWORD dwUpdateFlags,
                                     DWORD dwPriority) {
  StoreObject* c = LiveStore(hCollectionStore);
  StoreObject* m = c ? LiveStore(hSiblingStore) : nullptr;
  if (!c || !m) return FALSE;
  // A store that is not a collection has no members, so adding it can close no cycle whatever other threads do:
  // only a collection joining another takes the lock that orders such changes.
  std::unique_lock<std::mutex> topology(TopologyLock(), std::defer_lock);
  // Held until the function returns, so the cycle check and the insertion are one step for other
  // threads that join collections.
  if (m->kind == StoreKind::Collection) topology.lock();
  if (c->kind != StoreKind::Collection || Contains(m, c, 0)) {
    SetLastError(DWORD(E_INVALIDARG));
    return FALSE;
  }
  // This reference belongs to the membership and is given back by CertRemoveStoreFromCollection.
  AddRef(m);
  StoreGuard g(c->lock);
  // Members stand in falling priority, and equal ones in the order they were added: with 5, 3, 1
  // present, a new 3 goes between the old 3 and the 1.
  auto at = std::find_if(c->members.begin(), c->members.end(),
                         [&](const StoreObject::Member& x) { return x.priority < dwPriority; });
  c->members.insert(at, {m, dwUpdateFlags, dwPriority});
  return TRUE;
}

// Does nothing when the store is not a member. Only the first match is removed, so a store added
// twice needs two calls.
void WINAPI CertRemoveStoreFromCollection(HCERTSTORE hCollectionStore, HCERTSTORE hSiblingStore) {
  std::lock_guard<std::mutex> topology(TopologyLock());
  StoreObject* c = LiveStore(hCollectionStore);
  if (!c) return;
  StoreObject* m = nullptr;
  {
    StoreGuard g(c->lock);
    // The sibling handle is compared as a plain pointer and not looked up, so a store whose own
    // handle the caller has already closed can still be removed.
    auto it = std::find_if(c->members.begin(), c->members.end(),
                           [&](const StoreObject::Member& x) { return x.store == hSiblingStore; });
    if (it == c->members.end()) return;
    m = it->store;
    c->members.erase(it);
  }
  // Done outside the collection's lock, since this may be the member's last reference.
  Release(m);
}

}  // extern "C"
