// Registry of live crypt32 objects, their reference counts, and the parsing of certificates and CRLs into the
// CERT_INFO / CRL_INFO that CryptoAPI fills (serials little-endian, names as DER, times as FILETIME, algorithm
// parameters and extension values as the DER found in the encoding).
#include "platform/crypt32/certs/objects.h"

#include <algorithm>
#include <unordered_set>

#include "platform/core/oid.h"
#include "platform/crypt32/certs/asn1_time.h"

namespace tessarin::crypt32 {
namespace {

std::unordered_set<const void*>& Certs() {
  static auto* s = new std::unordered_set<const void*>;
  return *s;
}
std::unordered_set<const void*>& Crls() {
  static auto* s = new std::unordered_set<const void*>;
  return *s;
}
std::unordered_set<const void*>& Stores() {
  static auto* s = new std::unordered_set<const void*>;
  return *s;
}

CRYPT_DATA_BLOB Blob(der::View v) { return {DWORD(v.size()), const_cast<BYTE*>(v.data())}; }

bool ParseAlgorithm(der::Reader& r, std::deque<std::string>& oids, CRYPT_ALGORITHM_IDENTIFIER& out) {
  der::Tlv seq, oid, params;
  if (!r.Expect(der::kSequence, seq)) return false;
  der::Reader in(seq.value);
  if (!in.Expect(der::kOid, oid)) return r.Fail(in.error());
  std::string text;
  if (!der::OidToText(oid.value, text)) return r.Fail(CRYPT_E_ASN1_CORRUPT);
  oids.push_back(std::move(text));
  out.pszObjId = oids.back().data();
  out.Parameters = {};
  if (!in.AtEnd()) {
    if (!in.Next(params)) return r.Fail(in.error());
    out.Parameters = Blob(params.whole);
  }
  if (!in.AtEnd()) return r.Fail(CRYPT_E_ASN1_CORRUPT);
  return true;
}

bool ParseBits(const der::Tlv& bits, CRYPT_BIT_BLOB& out) {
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
    if (!r.Expect(der::kSequence, ext)) break;
    der::Reader e(ext.value);
    CERT_EXTENSION x{};
    if (!e.Expect(der::kOid, oid)) return (error = e.error()), false;
    std::string text;
    if (!der::OidToText(oid.value, text)) return (error = CRYPT_E_ASN1_CORRUPT), false;
    oids.push_back(std::move(text));
    x.pszObjId = oids.back().data();
    if (e.Optional(der::kBoolean, crit)) {
      if (crit.value.size() != 1) return (error = CRYPT_E_ASN1_CORRUPT), false;
      x.fCritical = crit.value[0] != 0;
    }
    if (!e.Expect(der::kOctetString, value) || !e.AtEnd()) return (error = e.ok() ? CRYPT_E_ASN1_CORRUPT : e.error()), false;
    x.Value = Blob(value.value);
    out.push_back(x);
  }
  if (!r.ok()) return (error = r.error()), false;
  return true;
}

bool ParseCert(CertObject& c, HRESULT& error) {
  der::Tlv cert, tbs, bits;
  if (!der::ParseSingle(c.encoded, der::kSequence, cert, error)) return false;
  der::Reader outer(cert.value);
  CRYPT_ALGORITHM_IDENTIFIER outerAlg{};
  if (!outer.Expect(der::kSequence, tbs) || !ParseAlgorithm(outer, c.oids, outerAlg) ||
      !outer.Expect(der::kBitString, bits) || !outer.AtEnd()) {
    error = outer.ok() ? CRYPT_E_ASN1_CORRUPT : outer.error();
    return false;
  }
  c.tbs = tbs.whole;
  CERT_INFO& i = c.info;
  der::Reader r(tbs.value);
  der::Tlv version, issuer, validity, subject, spki, uid, exts;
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
  if (r.Optional(0x81, uid) && !ParseBits(uid, i.IssuerUniqueId)) return (error = CRYPT_E_ASN1_CORRUPT), false;
  if (r.Optional(0x82, uid) && !ParseBits(uid, i.SubjectUniqueId)) return (error = CRYPT_E_ASN1_CORRUPT), false;
  if (r.Optional(der::ContextTag(3, true), exts) && !ParseExtensions(exts.value, c.oids, c.extensions, error))
    return false;
  if (!r.ok() || !r.AtEnd()) {
    error = r.ok() ? CRYPT_E_ASN1_CORRUPT : r.error();
    return false;
  }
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

void MaybeDestroy(StoreObject* s) {
  if (s->refs > 0) return;
  for (CertObject* c : s->certs)
    if (c->refs > 1) return;
  for (CrlObject* c : s->crls)
    if (c->refs > 1) return;
  Stores().erase(s);
  std::vector<CertObject*> certs;
  std::vector<CrlObject*> crls;
  certs.swap(s->certs);
  crls.swap(s->crls);
  for (CertObject* c : certs) {
    c->store = nullptr;
    c->ctx.hCertStore = nullptr;
    Release(c);
  }
  for (CrlObject* c : crls) {
    c->store = nullptr;
    c->ctx.hCertStore = nullptr;
    Release(c);
  }
  std::vector<StoreObject::Member> members;
  members.swap(s->members);
  for (auto& m : members) Release(m.store);
  delete s;
}

}  // namespace

std::recursive_mutex& Lock() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

CertObject* LiveCert(PCCERT_CONTEXT ctx) {
  if (ctx && Certs().count(ctx)) return reinterpret_cast<CertObject*>(const_cast<CERT_CONTEXT*>(ctx));
  SetLastError(DWORD(E_INVALIDARG));
  return nullptr;
}

CrlObject* LiveCrl(PCCRL_CONTEXT ctx) {
  if (ctx && Crls().count(ctx)) return reinterpret_cast<CrlObject*>(const_cast<CRL_CONTEXT*>(ctx));
  SetLastError(DWORD(E_INVALIDARG));
  return nullptr;
}

StoreObject* LiveStore(HCERTSTORE store) {
  // A store whose handles are all closed but which is kept for its contexts is still live: its hCertStore may be
  // used (and duplicated) as long as one of them is.
  if (store && Stores().count(store)) return static_cast<StoreObject*>(store);
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

CertObject* NewCert(der::View encoded, HRESULT& error) {
  auto* c = new CertObject;
  c->encoded.assign(encoded.begin(), encoded.end());
  if (!ParseCert(*c, error)) {
    delete c;
    return nullptr;
  }
  c->ctx.dwCertEncodingType = kEncodingMask;
  c->ctx.pbCertEncoded = c->encoded.data();
  c->ctx.cbCertEncoded = DWORD(c->encoded.size());
  c->ctx.pCertInfo = &c->info;
  Certs().insert(&c->ctx);
  return c;
}

CrlObject* NewCrl(der::View encoded, HRESULT& error) {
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
  Crls().insert(&c->ctx);
  return c;
}

StoreObject* NewStore(StoreKind kind, DWORD openFlags) {
  auto* s = new StoreObject;
  s->kind = kind;
  s->openFlags = openFlags;
  s->readOnly = (openFlags & CERT_STORE_READONLY_FLAG) != 0;
  Stores().insert(s);
  return s;
}

CertObject* AddRef(CertObject* c) {
  ++c->refs;
  return c;
}
CrlObject* AddRef(CrlObject* c) {
  ++c->refs;
  return c;
}
void AddRef(StoreObject* s) { ++s->refs; }

void Release(CertObject* c) {
  if (--c->refs == 0) {
    Certs().erase(&c->ctx);
    ClearProperties(c->props);
    delete c;
  } else if (c->refs == 1 && c->store && c->store->refs == 0) {
    MaybeDestroy(c->store);
  }
}

void Release(CrlObject* c) {
  if (--c->refs == 0) {
    Crls().erase(&c->ctx);
    ClearProperties(c->props);
    delete c;
  } else if (c->refs == 1 && c->store && c->store->refs == 0) {
    MaybeDestroy(c->store);
  }
}

template <typename Obj>
bool ReleaseCallersOf(Obj* c) {
  if (c->store && c->refs <= 1) {
    SetLastError(DWORD(E_INVALIDARG));
    return false;
  }
  Release(c);
  return true;
}
bool ReleaseCallers(CertObject* c) { return ReleaseCallersOf(c); }
bool ReleaseCallers(CrlObject* c) { return ReleaseCallersOf(c); }

void Release(StoreObject* s) {
  if (s->refs > 0) --s->refs;
  MaybeDestroy(s);
}

void DestroyIfUnused(StoreObject* s) { MaybeDestroy(s); }

void ClearProperties(Properties& props) {
  if (props.hasKeyContext && props.releaseKeyContext && props.keyContext.hCryptProv)
    CryptReleaseContext(props.keyContext.hCryptProv, 0);
  props.hasKeyContext = false;
  props.keyContext = {};
  props.values.clear();
}

}  // namespace tessarin::crypt32
