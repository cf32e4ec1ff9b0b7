// The objects behind the crypt32 handles: certificate and CRL contexts and stores, and the registry of live
// handles. Every public function takes the lock, checks its handles against the registry (an unknown or freed
// value is refused, never dereferenced) and only then touches the object.
//
// Lifetime: a context counts its references (Duplicate/Free, plus one held by the store it belongs to). A store
// counts its handle references (Open/Duplicate/Close, plus one per collection that holds it). A store whose last
// handle is closed lives on while any of its contexts is still referenced from outside, so that hCertStore of
// such a context stays usable (and may be duplicated); it is destroyed with the last of them.
#ifndef TESSARIN_PLATFORM_CRYPT32_CERTS_OBJECTS_H
#define TESSARIN_PLATFORM_CRYPT32_CERTS_OBJECTS_H

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/der.h"
#include "platform/crypt32/certs/parsed_cert.h"
#include "wincrypt.h"

namespace tessarin::crypt32 {

struct StoreObject;

// Properties of a context, by id. KEY_PROV_INFO is kept in a canonical serialised form (see key_prov_info.h);
// KEY_CONTEXT is kept apart because it owns a provider handle.
struct Properties {
  std::map<DWORD, der::Bytes> values;
  bool hasKeyContext = false;
  CERT_KEY_CONTEXT keyContext{};
  bool releaseKeyContext = false;
};

struct CertObject {
  CERT_CONTEXT ctx{};  // first: the PCCERT_CONTEXT handed out is &ctx
  CERT_INFO info{};
  der::Bytes encoded;
  der::Bytes serial;  // little-endian, as CryptoAPI keeps it
  std::deque<std::string> oids;
  std::vector<CERT_EXTENSION> extensions;
  der::View tbs;           // the to-be-signed part, inside `encoded`
  long refs = 1;
  StoreObject* store = nullptr;  // the store this context is an element of
  Properties props;
  ParsedCertSlot parsed;  // the OpenSSL form, made on first use
};

struct CrlObject {
  CRL_CONTEXT ctx{};  // first: the PCCRL_CONTEXT handed out is &ctx
  CRL_INFO info{};
  der::Bytes encoded;
  std::deque<std::string> oids;
  std::deque<der::Bytes> serials;
  std::deque<std::vector<CERT_EXTENSION>> entryExtensions;
  std::vector<CRL_ENTRY> entries;
  std::vector<CERT_EXTENSION> extensions;
  long refs = 1;
  StoreObject* store = nullptr;
  Properties props;
};

enum class StoreKind { Memory, Collection, System };

struct StoreObject {
  StoreKind kind = StoreKind::Memory;
  DWORD openFlags = 0;
  long refs = 1;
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
};

// The lock of every crypt32 object (recursive: public functions call one another).
std::recursive_mutex& Lock();
using Guard = std::lock_guard<std::recursive_mutex>;

// Registry checks. They set the last error (E_INVALIDARG for contexts, ERROR_INVALID_HANDLE for stores) and
// return nullptr for anything that is not a live object.
CertObject* LiveCert(PCCERT_CONTEXT ctx);
CrlObject* LiveCrl(PCCRL_CONTEXT ctx);
StoreObject* LiveStore(HCERTSTORE store);

// Creating objects from DER (the bytes are copied). nullptr with the error in `error` for malformed input.
CertObject* NewCert(der::View encoded, HRESULT& error);
CrlObject* NewCrl(der::View encoded, HRESULT& error);
StoreObject* NewStore(StoreKind kind, DWORD openFlags);

// Reference handling (lock held).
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

// Lets go of a context's properties (releases a key context's provider).
void ClearProperties(Properties& props);

inline constexpr DWORD kEncodingMask = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// True for the encoding types the stand-in decodes (X.509 ASN.1, with or without PKCS #7).
inline bool KnownEncoding(DWORD encoding) { return (encoding & X509_ASN_ENCODING) != 0; }

}  // namespace tessarin::crypt32

#endif
