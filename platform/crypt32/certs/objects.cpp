// Registry of live crypt32 objects, their reference counts, and the parsing of certificates and CRLs into the
// CERT_INFO / CRL_INFO that CryptoAPI fills (serials little-endian, names as DER, times as FILETIME, algorithm
// parameters and extension values as the DER found in the encoding).
#include "platform/crypt32/certs/objects.h"

#include <algorithm>

#include "platform/core/handle_registry.h"
#include "platform/core/never_destroyed.h"
#include "platform/core/oid.h"
#include "platform/crypt32/certs/asn1_time.h"

namespace tessarin::crypt32 {
namespace {

// Live objects by the address handed out for them.
using CertRegistry = core::HandleRegistry<CertObject*, PCCERT_CONTEXT>;
using CrlRegistry = core::HandleRegistry<CrlObject*, PCCRL_CONTEXT>;
using KeyInfoRegistry = core::HandleRegistry<CertObject*, const CERT_PUBLIC_KEY_INFO*>;
using StoreRegistry = core::HandleRegistry<StoreObject*, HCERTSTORE>;

// Never destroyed: a host may free its last context during its own exit, and contexts hold OpenSSL certificates
// (see never_destroyed.h).
CertRegistry& Certs() {
  static core::NeverDestroyed<CertRegistry> r;
  return *r;
}
CrlRegistry& Crls() {
  static core::NeverDestroyed<CrlRegistry> r;
  return *r;
}
// The same contexts by the address of their subject public key information.
KeyInfoRegistry& KeyInfos() {
  static core::NeverDestroyed<KeyInfoRegistry> r;
  return *r;
}
StoreRegistry& Stores() {
  static core::NeverDestroyed<StoreRegistry> r;
  return *r;
}

// Copies nothing: the blob points at the viewed bytes, so their owner must outlive it and must not
// reallocate. The cast is there because CryptoAPI's structures have no const.
CRYPT_DATA_BLOB Blob(der::View v) { return {DWORD(v.size()), const_cast<BYTE*>(v.data())}; }

// The text of a decoded OID: a common one from the process-wide table, any other kept in `oids`; nullptr when the
// content is malformed.
LPSTR OidText(der::View content, std::deque<std::string>& oids) {
  if (const char* common = der::CommonOidText(content)) return const_cast<LPSTR>(common);
  std::string text;
  if (!der::OidToText(content, text)) return nullptr;
  // A deque leaves existing elements in place on push_back. In a vector, growth would move the
  // strings and break pszObjId pointers handed out earlier.
  oids.push_back(std::move(text));
  return oids.back().data();
}

// Inner failures are passed on to `r` through Fail, so callers need to look at one reader's error
// only.
bool ParseAlgorithm(der::Reader& r, std::deque<std::string>& oids, CRYPT_ALGORITHM_IDENTIFIER& out) {
  der::Tlv seq, oid, params;
  if (!r.Expect(der::kSequence, seq)) return false;
  der::Reader in(seq.value);
  if (!in.Expect(der::kOid, oid)) return r.Fail(in.error());
  out.pszObjId = OidText(oid.value, oids);
  if (!out.pszObjId) return r.Fail(CRYPT_E_ASN1_CORRUPT);
  out.Parameters = {};
  if (!in.AtEnd()) {
    if (!in.Next(params)) return r.Fail(in.error());
    // Keeps the element's header, so an explicit NULL is a two-byte blob (05 00), while absent
    // parameters leave the blob empty.
    out.Parameters = Blob(params.whole);
  }
  if (!in.AtEnd()) return r.Fail(CRYPT_E_ASN1_CORRUPT);
  return true;
}

bool ParseBits(const der::Tlv& bits, CRYPT_BIT_BLOB& out) {
  // The first content byte counts the unused bits of the last byte, so it must be 0 to 7, and 0
  // when no data follows. Content 07 80 gives one data byte with seven unused bits.
  if (bits.value.empty() || bits.value[0] > 7 || (bits.value.size() == 1 && bits.value[0] != 0)) return false;
  out.cUnusedBits = bits.value[0];
  out.cbData = DWORD(bits.value.size() - 1);
  out.pbData = const_cast<BYTE*>(bits.value.data() + 1);
  return true;
}

bool ParseTime(der::Reader& r, FILETIME& out) {
  der::Tlv t;
  if (!r.Next(t)) return false;
  if (t.tag != der::kUtcTime && t.tag != der::kGeneralizedTime) return r.Fail(CRYPT_E_ASN1_BADTAG);
  if (!TimeToFileTime(t, out)) return r.Fail(CRYPT_E_ASN1_CORRUPT);
  return true;
}

bool ParseSerial(der::Reader& r, der::Bytes& out) {
  der::Tlv serial;
  if (!r.Expect(der::kInteger, serial)) return false;
  if (serial.value.empty()) return r.Fail(CRYPT_E_ASN1_CORRUPT);
  // Reversed because CryptoAPI keeps integers little-endian: 01 02 03 becomes 03 02 01. A leading
  // zero byte is kept and ends up last.
  out.assign(serial.value.rbegin(), serial.value.rend());
  return true;
}

// Extensions ::= SEQUENCE OF SEQUENCE { extnID OID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
bool ParseExtensions(der::View list, std::deque<std::string>& oids, std::vector<CERT_EXTENSION>& out,
                     HRESULT& error) {
  der::Tlv seq;
  if (!der::ParseSingle(list, der::kSequence, seq, error)) return false;
  der::Reader r(seq.value);
  while (!r.AtEnd()) {
    der::Tlv ext, oid, crit, value;
    // A failed Expect leaves the loop, and the check of r.ok() after it reports the error.
    if (!r.Expect(der::kSequence, ext)) break;
    der::Reader e(ext.value);
    CERT_EXTENSION x{};
    if (!e.Expect(der::kOid, oid)) return (error = e.error()), false;
    x.pszObjId = OidText(oid.value, oids);
    if (!x.pszObjId) return (error = CRYPT_E_ASN1_CORRUPT), false;
    // CRITICAL may be absent; fCritical then stays FALSE from the initialiser. When present, any
    // non-zero byte counts as true.
    if (e.Optional(der::kBoolean, crit)) {
      if (crit.value.size() != 1) return (error = CRYPT_E_ASN1_CORRUPT), false;
      x.fCritical = crit.value[0] != 0;
    }
    if (!e.Expect(der::kOctetString, value) || !e.AtEnd()) return (error = e.ok() ? CRYPT_E_ASN1_CORRUPT : e.error()), false;
    // Only the content of the OCTET STRING, without its header, unlike algorithm parameters.
    x.Value = Blob(value.value);
    out.push_back(x);
  }
  if (!r.ok()) return (error = r.error()), false;
  return true;
}

// Expects c.encoded to be filled and final, since the blobs in c.info, apart from the serial,
// point into it. On failure c may be partly filled, and NewCert discards it.
bool ParseCert(CertObject& c, HRESULT& error) {
  der::Tlv cert, tbs, bits;
  if (!der::ParseSingle(c.encoded, der::kSequence, cert, error)) return false;
  der::Reader outer(cert.value);
  CRYPT_ALGORITHM_IDENTIFIER outerAlg{};
  // outerAlg is parsed to check its form; the info's SignatureAlgorithm comes from the inner
  // structure.
  if (!outer.Expect(der::kSequence, tbs) || !ParseAlgorithm(outer, c.oids, outerAlg) ||
      !outer.Expect(der::kBitString, bits) || !outer.AtEnd()) {
    // A reader that is still ok here means that bytes were left over, which gets the generic code.
    // The same test recurs wherever AtEnd is checked.
    error = outer.ok() ? CRYPT_E_ASN1_CORRUPT : outer.error();
    return false;
  }
  // Header included, because the signature covers the complete encoded element.
  c.tbs = tbs.whole;
  CERT_INFO& i = c.info;
  der::Reader r(tbs.value);
  der::Tlv version, issuer, validity, subject, spki, uid, exts;
  // The field is absent for v1. When present, it holds the version less one, so 2 stands for v3.
  i.dwVersion = CERT_V1;
  if (r.Optional(der::ContextTag(0, true), version)) {
    der::Tlv v;
    HRESULT e = 0;
    if (!der::ParseSingle(version.value, der::kInteger, v, e) || v.value.size() != 1 || v.value[0] > 2) {
      error = e ? e : CRYPT_E_ASN1_CORRUPT;
      return false;
    }
    i.dwVersion = v.value[0];
  }
  if (!ParseSerial(r, c.serial) || !ParseAlgorithm(r, c.oids, i.SignatureAlgorithm) ||
      !r.Expect(der::kSequence, issuer) || !r.Expect(der::kSequence, validity)) {
    error = r.error();
    return false;
  }
  // Points at c.serial, the reversed copy, so that buffer must not change afterwards.
  i.SerialNumber = Blob(c.serial);
  i.Issuer = Blob(issuer.whole);
  der::Reader times(validity.value);
  if (!ParseTime(times, i.NotBefore) || !ParseTime(times, i.NotAfter) || !times.AtEnd()) {
    error = times.ok() ? CRYPT_E_ASN1_CORRUPT : times.error();
    return false;
  }
  if (!r.Expect(der::kSequence, subject) || !r.Expect(der::kSequence, spki)) {
    error = r.error();
    return false;
  }
  i.Subject = Blob(subject.whole);
  der::Reader key(spki.value);
  der::Tlv keyBits;
  if (!ParseAlgorithm(key, c.oids, i.SubjectPublicKeyInfo.Algorithm) || !key.Expect(der::kBitString, keyBits) ||
      !key.AtEnd() || !ParseBits(keyBits, i.SubjectPublicKeyInfo.PublicKey)) {
    error = key.ok() ? CRYPT_E_ASN1_CORRUPT : key.error();
    return false;
  }
  // Implicit context tags 1 and 2: the tag replaces that of the BIT STRING, but the content has
  // the same layout, so ParseBits applies.
  if (r.Optional(0x81, uid) && !ParseBits(uid, i.IssuerUniqueId)) return (error = CRYPT_E_ASN1_CORRUPT), false;
  if (r.Optional(0x82, uid) && !ParseBits(uid, i.SubjectUniqueId)) return (error = CRYPT_E_ASN1_CORRUPT), false;
  if (r.Optional(der::ContextTag(3, true), exts) && !ParseExtensions(exts.value, c.oids, c.extensions, error))
    return false;
  if (!r.ok() || !r.AtEnd()) {
    error = r.ok() ? CRYPT_E_ASN1_CORRUPT : r.error();
    return false;
  }
  // Taken only now that the vector is complete; growth after this point would leave rgExtension
  // dangling.
  i.cExtension = DWORD(c.extensions.size());
  i.rgExtension = c.extensions.empty() ? nullptr : c.extensions.data();
  return true;
}

bool ParseCrl(CrlObject& c, HRESULT& error) {
  der::Tlv crl, tbs, bits;
  if (!der::ParseSingle(c.encoded, der::kSequence, crl, error)) return false;
  der::Reader outer(crl.value);
  CRYPT_ALGORITHM_IDENTIFIER outerAlg{};
  if (!outer.Expect(der::kSequence, tbs) || !ParseAlgorithm(outer, c.oids, outerAlg) ||
      !outer.Expect(der::kBitString, bits) || !outer.AtEnd()) {
    error = outer.ok() ? CRYPT_E_ASN1_CORRUPT : outer.error();
    return false;
  }
  CRL_INFO& i = c.info;
  der::Reader r(tbs.value);
  der::Tlv version, issuer, revoked, exts;
  i.dwVersion = CRL_V1;
  // A bare optional INTEGER here, unlike the tagged field of a certificate. The largest accepted
  // value, 1, stands for v2.
  if (r.Optional(der::kInteger, version)) {
    if (version.value.size() != 1 || version.value[0] > 1) return (error = CRYPT_E_ASN1_CORRUPT), false;
    i.dwVersion = version.value[0];
  }
  if (!ParseAlgorithm(r, c.oids, i.SignatureAlgorithm) || !r.Expect(der::kSequence, issuer) ||
      !ParseTime(r, i.ThisUpdate)) {
    error = r.error();
    return false;
  }
  i.Issuer = Blob(issuer.whole);
  i.NextUpdate = {};
  {
    // nextUpdate is optional and may have either time tag, so a copy of the reader looks ahead.
    // `r` advances only when a time is really there; otherwise the same element is tried as the
    // revoked list.
    der::Reader peek = r;
    der::Tlv t;
    if (peek.Next(t) && (t.tag == der::kUtcTime || t.tag == der::kGeneralizedTime) && !ParseTime(r, i.NextUpdate)) {
      error = r.error();
      return false;
    }
  }
  if (r.Optional(der::kSequence, revoked)) {
    der::Reader list(revoked.value);
    while (!list.AtEnd()) {
      der::Tlv entry, entryExts;
      if (!list.Expect(der::kSequence, entry)) break;
      der::Reader e(entry.value);
      CRL_ENTRY x{};
      // x holds only pointers, so each entry's serial and extensions are stored in c. One element
      // is added to both containers for every entry, even one without extensions.
      c.serials.emplace_back();
      if (!ParseSerial(e, c.serials.back()) || !ParseTime(e, x.RevocationDate)) {
        error = e.error();
        return false;
      }
      x.SerialNumber = Blob(c.serials.back());
      c.entryExtensions.emplace_back();
      if (!e.AtEnd()) {
        if (!e.Next(entryExts) || !ParseExtensions(entryExts.whole, c.oids, c.entryExtensions.back(), error) ||
            !e.AtEnd()) {
          // Three failures meet here: a reader error, an error already set by ParseExtensions, and
          // trailing bytes, which set neither and get the generic code.
          if (!e.ok()) error = e.error();
          if (error == 0) error = CRYPT_E_ASN1_CORRUPT;
          return false;
        }
      }
      x.cExtension = DWORD(c.entryExtensions.back().size());
      x.rgExtension = c.entryExtensions.back().empty() ? nullptr : c.entryExtensions.back().data();
      c.entries.push_back(x);
    }
    if (!list.ok()) return (error = list.error()), false;
  }
  if (r.Optional(der::ContextTag(0, true), exts) && !ParseExtensions(exts.value, c.oids, c.extensions, error))
    return false;
  if (!r.ok() || !r.AtEnd()) {
    error = r.ok() ? CRYPT_E_ASN1_CORRUPT : r.error();
    return false;
  }
  i.cCRLEntry = DWORD(c.entries.size());
  i.rgCRLEntry = c.entries.empty() ? nullptr : c.entries.data();
  i.cExtension = DWORD(c.extensions.size());
  i.rgExtension = c.extensions.empty() ? nullptr : c.extensions.data();
  return true;
}

// Pins keep the store's memory, while refs count its open handles. Each context created with a
// home holds a pin, so its lock stays usable after the store itself is destroyed.
void Unpin(StoreObject* s) {
  if (s->pins.fetch_sub(1) == 1) delete s;
}

// What a destroyed store still has to let go of once its lock is released.
struct Remains {
  StoreObject* store = nullptr;
  std::vector<CertObject*> certs;
  std::vector<CrlObject*> crls;
  std::vector<StoreObject::Member> members;
};

// With s's lock held: takes a store whose handles are all closed and none of whose contexts is referenced from
// outside out of the registry, and detaches its elements.
Remains TakeIfUnused(StoreObject* s) {
  Remains r;
  // The destroyed flag makes a second call harmless: it returns an empty Remains, which Finish
  // ignores.
  if (s->destroyed || s->refs > 0) return r;
  // One reference is the store's own; a second means that somebody outside still uses the element,
  // and the store must stay.
  for (CertObject* c : s->certs)
    if (c->refs.load() > 1) return r;
  for (CrlObject* c : s->crls)
    if (c->refs.load() > 1) return r;
  s->destroyed = true;
  Stores().Release(s);
  r.store = s;
  // Moved out instead of released here, because Release takes this same lock.
  r.certs.swap(s->certs);
  r.crls.swap(s->crls);
  r.members.swap(s->members);
  // `store` is cleared but `home` stays, since releasing the element still needs the home's lock
  // and pin.
  for (CertObject* c : r.certs) {
    c->store = nullptr;
    c->ctx.hCertStore = nullptr;
  }
  for (CrlObject* c : r.crls) {
    c->store = nullptr;
    c->ctx.hCertStore = nullptr;
  }
  return r;
}

// Without any store lock held: the store's references to its elements and members go, then its own pin.
void Finish(Remains& r) {
  if (!r.store) return;
  // Each element is released before the store's own pin, so the store and its lock outlast the
  // loop.
  for (CertObject* c : r.certs) Release(c);
  for (CrlObject* c : r.crls) Release(c);
  for (auto& m : r.members) Release(m.store);
  Unpin(r.store);
}

void Unregister(CertObject* c) {
  Certs().Release(&c->ctx);
  KeyInfos().Release(&c->info.SubjectPublicKeyInfo);
}
void Unregister(CrlObject* c) { Crls().Release(&c->ctx); }

// Unregisters first, so that lookups stop finding the object before its memory goes. `home` is
// saved before the delete, and its pin is dropped last because that may delete the store.
template <typename Obj>
void Destroy(Obj* c) {
  Unregister(c);
  ClearProperties(c->props);
  StoreObject* home = c->home;
  delete c;
  if (home) Unpin(home);
}

// Take a store with no open handles and a certificate held by it and one caller. The release drops
// 2 to 1 under the lock, TakeIfUnused detaches the store, and Finish drops 1 to 0, which destroys
// the certificate and then the store.
template <typename Obj>
void ReleaseOf(Obj* c) {
  // Down to two references or more nothing else can happen: no lock needed.
  for (long n = c->refs.load(); n > 2;)
    if (c->refs.compare_exchange_weak(n, n - 1)) return;
  StoreObject* home = c->home;
  if (!home) {
    if (c->refs.fetch_sub(1) == 1) Destroy(c);
    return;
  }
  bool last = false;
  Remains remains;
  {
    StoreGuard g(home->lock);
    // Lowered under the lock, so that of two releases in the same store, the later one sees the
    // other's result in TakeIfUnused.
    const long left = c->refs.fetch_sub(1) - 1;
    last = left == 0;
    if (left == 1 && c->store.load() == home) remains = TakeIfUnused(home);
  }
  // Runs after the guard's scope, since Destroy may drop the last pin and delete the store
  // together with its lock.
  if (last) Destroy(c);
  Finish(remains);
}

}  // namespace

// Looks the pointer up without reading through it, so a freed context gives E_INVALIDARG. It adds
// no reference.
CertObject* LiveCert(PCCERT_CONTEXT ctx) {
  if (CertObject* c = ctx ? Certs().Find(ctx) : nullptr) return c;
  SetLastError(DWORD(E_INVALIDARG));
  return nullptr;
}

CrlObject* LiveCrl(PCCRL_CONTEXT ctx) {
  if (CrlObject* c = ctx ? Crls().Find(ctx) : nullptr) return c;
  SetLastError(DWORD(E_INVALIDARG));
  return nullptr;
}

StoreObject* LiveStore(HCERTSTORE store) {
  // A store whose handles are all closed but which is kept for its contexts is still live: its hCertStore may be
  // used (and duplicated) as long as one of them is.
  if (StoreObject* s = store ? Stores().Find(store) : nullptr) return s;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// The pin taken here is given back in Destroy. `home` then stays for the object's life, while
// `store` goes null when the store is destroyed. Adding the object to the store's own list is not
// done here.
template <typename Obj>
void MakeElementOf(Obj* c, StoreObject* home) {
  if (!home) return;
  home->pins.fetch_add(1);
  c->home = home;
  c->store = home;
  c->ctx.hCertStore = home;
}

// Finds only the address of the structure inside a live certificate's info; a copy of the
// structure gives nullptr. Sets no last error.
CertObject* CertOfPublicKeyInfo(const CERT_PUBLIC_KEY_INFO* info) { return info ? KeyInfos().Find(info) : nullptr; }

CertObject* NewCert(der::View encoded, HRESULT& error, StoreObject* home) {
  auto* c = new CertObject;
  // Copied before parsing, so that the parsed blobs point into memory the object owns.
  c->encoded.assign(encoded.begin(), encoded.end());
  if (!ParseCert(*c, error)) {
    delete c;
    return nullptr;
  }
  c->ctx.dwCertEncodingType = kEncodingMask;
  c->ctx.pbCertEncoded = c->encoded.data();
  c->ctx.cbCertEncoded = DWORD(c->encoded.size());
  c->ctx.pCertInfo = &c->info;
  MakeElementOf(c, home);
  // Registered last, when every field is set, so a lookup from another thread never meets a
  // half-built certificate. This is also why a failed parse needs only a delete.
  Certs().Add(&c->ctx, c);
  KeyInfos().Add(&c->info.SubjectPublicKeyInfo, c);
  return c;
}

CrlObject* NewCrl(der::View encoded, HRESULT& error, StoreObject* home) {
  auto* c = new CrlObject;
  c->encoded.assign(encoded.begin(), encoded.end());
  if (!ParseCrl(*c, error)) {
    delete c;
    return nullptr;
  }
  c->ctx.dwCertEncodingType = kEncodingMask;
  c->ctx.pbCrlEncoded = c->encoded.data();
  c->ctx.cbCrlEncoded = DWORD(c->encoded.size());
  c->ctx.pCrlInfo = &c->info;
  MakeElementOf(c, home);
  Crls().Add(&c->ctx, c);
  return c;
}

StoreObject* NewStore(StoreKind kind, DWORD openFlags) {
  auto* s = new StoreObject;
  s->kind = kind;
  s->openFlags = openFlags;
  s->readOnly = (openFlags & CERT_STORE_READONLY_FLAG) != 0;
  // The store's own address serves as its HCERTSTORE, the same value that contexts carry in
  // hCertStore.
  Stores().Add(s, s);
  return s;
}

// Takes no lock, so the caller must already hold a reference or otherwise keep the object alive.
CertObject* AddRef(CertObject* c) {
  c->refs.fetch_add(1);
  return c;
}
CrlObject* AddRef(CrlObject* c) {
  c->refs.fetch_add(1);
  return c;
}
void AddRef(StoreObject* s) {
  // The handle count changes under the lock that TakeIfUnused relies on when it tests for zero.
  StoreGuard g(s->lock);
  ++s->refs;
}

void Release(CertObject* c) { ReleaseOf(c); }
void Release(CrlObject* c) { ReleaseOf(c); }

// Protects the store's own reference from an extra free. With two references, the first free
// leaves one; a second is refused with E_INVALIDARG while the object is still in its store.
template <typename Obj>
bool ReleaseCallersOf(Obj* c) {
  if (c->store.load() && c->refs.load() <= 1) {
    SetLastError(DWORD(E_INVALIDARG));
    return false;
  }
  Release(c);
  return true;
}
bool ReleaseCallers(CertObject* c) { return ReleaseCallersOf(c); }
bool ReleaseCallers(CrlObject* c) { return ReleaseCallersOf(c); }

void Release(StoreObject* s) {
  Remains remains;
  {
    StoreGuard g(s->lock);
    // LiveStore also returns stores whose handles are all closed, so a further close can arrive at
    // zero and must not go below it.
    if (s->refs > 0) --s->refs;
    remains = TakeIfUnused(s);
  }
  Finish(remains);
}

// The same check as Release without giving up a handle; it does nothing while a handle or an
// outside reference remains.
void DestroyIfUnused(StoreObject* s) {
  Remains remains;
  {
    StoreGuard g(s->lock);
    remains = TakeIfUnused(s);
  }
  Finish(remains);
}

void ClearProperties(Properties& props) {
  std::lock_guard<std::mutex> g(props.lock);
  // The provider is released only when the properties were told to own it. The flag and handle are
  // then cleared, so calling this again does not release it twice.
  if (props.hasKeyContext && props.releaseKeyContext && props.keyContext.hCryptProv)
    CryptReleaseContext(props.keyContext.hCryptProv, 0);
  props.hasKeyContext = false;
  props.keyContext = {};
  props.values.clear();
}

}  // namespace tessarin::crypt32
