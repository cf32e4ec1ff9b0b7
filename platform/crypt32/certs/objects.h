// The objects behind the crypt32 handles: certificate and CRL contexts and stores, and the registry of live
// objects. A public function checks its handles against the registry (an unknown or freed value is refused, never
// dereferenced) and only then touches the object.
//
// Locking: no lock covers crypt32 as a whole. The registry is split into shards whose locks are held for a look-up
// only. A context's parsed fields never change once it exists; its reference count is atomic and its properties
// have a lock of their own. A store's lock guards its element lists, its collection members and the membership of
// its elements. A context made as an element of a store (its home) keeps the home's memory for as long as the
// context exists, so the home can always be locked through the context. Several stores are never locked at once:
// a collection is read by taking, store by store, a referenced snapshot of the elements.
//
// Lifetime: a context counts its references (Duplicate/Free, plus one held by the store it belongs to). A store
// counts its handle references (Open/Duplicate/Close, plus one per collection that holds it). A store whose last
// handle is closed lives on while any of its contexts is still referenced from outside, so that hCertStore of
// such a context stays usable (and may be duplicated); it is destroyed with the last of them.
#ifndef TESSARIN_PLATFORM_CRYPT32_CERTS_OBJECTS_H
#define TESSARIN_PLATFORM_CRYPT32_CERTS_OBJECTS_H

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/der.h"
#include "platform/core/openssl_ptr.h"
#include "platform/crypt32/certs/parsed_cert.h"
#include "wincrypt.h"

namespace tessarin::crypt32 {

struct StoreObject;

// Properties of a context, by id. KEY_PROV_INFO is kept in a canonical serialised form (see key_prov_info.h);
// KEY_CONTEXT is kept apart because it owns a provider handle. `lock` guards the rest.
struct Properties {
  mutable std::mutex lock;
  std::map<DWORD, der::Bytes> values;
  bool hasKeyContext = false;
  CERT_KEY_CONTEXT keyContext{};
  bool releaseKeyContext = false;
};

struct CertObject {
  CERT_CONTEXT ctx{};  // the PCCERT_CONTEXT handed out is &ctx; the registry maps it back to the object
  CERT_INFO info{};
  der::Bytes encoded;
  der::Bytes serial;  // little-endian, as CryptoAPI keeps it
  std::deque<std::string> oids;
  std::vector<CERT_EXTENSION> extensions;
  der::View tbs;           // the to-be-signed part, inside `encoded`
  std::atomic<long> refs{1};
  StoreObject* home = nullptr;                // the store it was made for (fixed), or none
  std::atomic<StoreObject*> store{nullptr};  // home while it is an element of it, else none
  Properties props;
  ParsedCertSlot parsed;  // the OpenSSL form, made on first use
  // The public key as the providers decode it, made on the first CryptImportPublicKeyInfo(Ex) of `info`'s key.
  std::once_flag providerKeyOnce;
  core::PkeyPtr providerKey;
};

struct CrlObject {
  CRL_CONTEXT ctx{};  // the PCCRL_CONTEXT handed out is &ctx; the registry maps it back to the object
  CRL_INFO info{};
  der::Bytes encoded;
  std::deque<std::string> oids;
  std::deque<der::Bytes> serials;
  std::deque<std::vector<CERT_EXTENSION>> entryExtensions;
  std::vector<CRL_ENTRY> entries;
  std::vector<CERT_EXTENSION> extensions;
  std::atomic<long> refs{1};
  StoreObject* home = nullptr;
  std::atomic<StoreObject*> store{nullptr};
  Properties props;
};

enum class StoreKind { Memory, Collection, System };

struct StoreObject {
  StoreKind kind = StoreKind::Memory;
  DWORD openFlags = 0;
  std::recursive_mutex lock;  // guards what follows, and the `store` field of the elements
  long refs = 1;
  bool destroyed = false;
  std::vector<CertObject*> certs;  // insertion order; each holds one reference
  std::vector<CrlObject*> crls;
  struct Member {
    StoreObject* store;
    DWORD flags;
    DWORD priority;
  };
  std::vector<Member> members;  // collections: highest priority first, then in order of addition
  std::filesystem::path folder;  // system stores: where the elements live on disk
  bool readOnly = false;
  std::atomic<long> pins{1};  // one while not destroyed, plus one per context whose home it is
};

using StoreGuard = std::lock_guard<std::recursive_mutex>;

// Registry checks. They set the last error (E_INVALIDARG for contexts, ERROR_INVALID_HANDLE for stores) and
// return nullptr for anything that is not a live object.
CertObject* LiveCert(PCCERT_CONTEXT ctx);
CrlObject* LiveCrl(PCCRL_CONTEXT ctx);
StoreObject* LiveStore(HCERTSTORE store);
// The live context whose CERT_INFO holds `info`, else nullptr (no last error).
CertObject* CertOfPublicKeyInfo(const CERT_PUBLIC_KEY_INFO* info);

// Creating objects from DER (the bytes are copied). nullptr with the error in `error` for malformed input. With
// a home, the context is made as an element of it (its one reference is the store's); the caller puts it in the
// home's list under the home's lock.
CertObject* NewCert(der::View encoded, HRESULT& error, StoreObject* home = nullptr);
CrlObject* NewCrl(der::View encoded, HRESULT& error, StoreObject* home = nullptr);
StoreObject* NewStore(StoreKind kind, DWORD openFlags);

// Reference handling. Releasing may destroy a store, so no store lock may be held then, except the home's lock
// by an operation on that home made through one of its handles (which keeps it from being destroyed).
CertObject* AddRef(CertObject* c);
CrlObject* AddRef(CrlObject* c);
void Release(CertObject* c);
void Release(CrlObject* c);
// Releases a reference the caller holds. A store element whose only reference is the store's own cannot be
// released from outside (the caller frees more than it got): refused with E_INVALIDARG, so the store keeps a
// valid element.
bool ReleaseCallers(CertObject* c);
bool ReleaseCallers(CrlObject* c);
void AddRef(StoreObject* s);
void Release(StoreObject* s);
// Destroys a store whose handles are all closed once none of its contexts is referenced from outside.
void DestroyIfUnused(StoreObject* s);

// Referenced copies of objects, released when the copy goes: what a search walks without holding a lock.
template <typename Obj>
class Snapshot {
 public:
  Snapshot() = default;
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  ~Snapshot() {
    for (Obj* o : items_) Release(o);
  }
  void Add(Obj* o) { items_.push_back(AddRef(o)); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  Obj* operator[](size_t i) const { return items_[i]; }

 private:
  std::vector<Obj*> items_;
};

// Lets go of a context's properties (releases a key context's provider).
void ClearProperties(Properties& props);

inline constexpr DWORD kEncodingMask = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// True for the encoding types the stand-in decodes (X.509 ASN.1, with or without PKCS #7).
inline bool KnownEncoding(DWORD encoding) { return (encoding & X509_ASN_ENCODING) != 0; }

}  // namespace tessarin::crypt32

#endif
