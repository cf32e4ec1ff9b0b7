// Find types of CertFindCertificateInStore and CertFindCRLInStore.
#include "platform/crypt32/certs/find.h"

#include <string_view>

#include "platform/crypt32/certs/names.h"

namespace tessarin::crypt32 {
namespace {

// A zero length settles the result before pbData is read, so an empty blob with a null pointer
// equals an empty view. Names are compared by this function in encoded form, so the same text in
// another string type or letter case counts as different.
bool Equal(const CRYPT_DATA_BLOB& a, der::View b) {
  return a.cbData == b.size() && (a.cbData == 0 || std::equal(b.begin(), b.end(), a.pbData));
}
bool Equal(const CRYPT_DATA_BLOB& a, const CRYPT_DATA_BLOB& b) { return Equal(a, der::View(b.pbData, b.cbData)); }

// Fetches the property in two calls: a null buffer gives the size, then the bytes are read into a
// buffer of that size. A property that cannot be obtained is simply no match, and so is one whose
// length differs from want.
bool PropertyMatches(CertObject* c, DWORD id, const CRYPT_HASH_BLOB* want) {
  DWORD cb = 0;
  if (!CertGetCertificateContextProperty(&c->ctx, id, nullptr, &cb)) return false;
  der::Bytes value(cb);
  return CertGetCertificateContextProperty(&c->ctx, id, value.data(), &cb) && Equal(*want, der::View(value.data(), cb));
}

// Hashes are compared through their properties, which are computed once per context and then kept.
bool HashMatches(CertObject* c, ALG_ID alg, const CRYPT_HASH_BLOB* want) {
  // Only CALG_MD5 is singled out; whatever else is passed selects the SHA-1 property.
  return PropertyMatches(c, alg == CALG_MD5 ? CERT_MD5_HASH_PROP_ID : CERT_SHA1_HASH_PROP_ID, want);
}

// The simple form leaves out attribute labels, so a common name Example is found with "Example",
// not with "CN=Example". A name that cannot be turned into text matches nothing.
bool NameStrMatches(const CERT_NAME_BLOB& name, const std::u16string& needle) {
  std::u16string text;
  return NameToText({name.pbData, name.cbData}, CERT_SIMPLE_NAME_STR, text) && ContainsNoCase(text, needle);
}

// Narrow search strings are read as UTF-8, not in an ANSI code page.
std::u16string Widen(const char* s) { return Utf8ToUtf16(s); }

// Returns the first extension with this OID, as a pointer into exts that is valid only while the
// vector stays unchanged.
const CERT_EXTENSION* FindExt(const std::vector<CERT_EXTENSION>& exts, std::string_view oid) {
  for (const CERT_EXTENSION& e : exts)
    if (oid == e.pszObjId) return &e;
  return nullptr;
}

// The presence of the extension decides; its value is not parsed.
bool IsDelta(const CrlObject* c) { return FindExt(c->extensions, szOID_DELTA_CRL_INDICATOR) != nullptr; }

// The keyIdentifier [0] of an AuthorityKeyIdentifier extension value.
bool AuthorityKeyId(const CERT_EXTENSION& e, der::View& out) {
  // False when the value is not a SEQUENCE or has no key identifier, which the standard makes
  // optional. CrlIssuedBy treats both cases alike.
  der::Tlv seq, id;
  HRESULT error = 0;
  if (!der::ParseSingle({e.Value.pbData, e.Value.cbData}, der::kSequence, seq, error)) return false;
  der::Reader r(seq.value);
  if (!r.Optional(der::ContextTag(0, false), id)) return false;
  out = id.value;
  return true;
}

// Each flag adds a condition to the issuer name match, and the signature check, the costliest,
// comes last. A null issuer accepts any CRL and leaves the flags unread.
bool CrlIssuedBy(CrlObject* crl, CertObject* issuer, DWORD flags) {
  if (!issuer) return true;
  if (!Equal(crl->info.Issuer, issuer->info.Subject)) return false;
  // With neither flag, base and delta CRLs both pass. With both flags nothing passes: a base CRL
  // fails here and a delta CRL fails on the next line.
  if ((flags & CRL_FIND_ISSUED_BY_DELTA_FLAG) && !IsDelta(crl)) return false;
  if ((flags & CRL_FIND_ISSUED_BY_BASE_FLAG) && IsDelta(crl)) return false;
  if (flags & CRL_FIND_ISSUED_BY_AKI_FLAG) {
    const CERT_EXTENSION* aki = FindExt(crl->extensions, szOID_AUTHORITY_KEY_IDENTIFIER2);
    der::View keyId;
    // Only a key identifier that is present and differs from the issuer's rules the CRL out; a CRL
    // without one goes on to the next check.
    if (aki && AuthorityKeyId(*aki, keyId)) {
      CRYPT_HASH_BLOB want{DWORD(keyId.size()), const_cast<BYTE*>(keyId.data())};
      if (!PropertyMatches(issuer, CERT_KEY_IDENTIFIER_PROP_ID, &want)) return false;
    }
  }
  if ((flags & CRL_FIND_ISSUED_BY_SIGNATURE_FLAG) &&
      !CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, crl->encoded.data(), DWORD(crl->encoded.size()),
                                       &issuer->info.SubjectPublicKeyInfo))
    return false;
  return true;
}

}  // namespace

// MatchCert dereferences para without a null check for every type except CERT_FIND_ANY, so it
// depends on this test having passed. A find type added there needs its case here too.
bool ValidCertFind(DWORD type, const void* para) {
  switch (type) {
    case CERT_FIND_ANY:
      return true;
    case CERT_FIND_SHA1_HASH:
    case CERT_FIND_MD5_HASH:
    case CERT_FIND_SUBJECT_NAME:
    case CERT_FIND_ISSUER_NAME:
    case CERT_FIND_SUBJECT_STR_A:
    case CERT_FIND_SUBJECT_STR_W:
    case CERT_FIND_ISSUER_STR_A:
    case CERT_FIND_ISSUER_STR_W:
    case CERT_FIND_SUBJECT_CERT:
    case CERT_FIND_KEY_IDENTIFIER:
    case CERT_FIND_PUBLIC_KEY:
    case CERT_FIND_PROPERTY:
    case CERT_FIND_KEY_SPEC:
    case CERT_FIND_CERT_ID:
      return para != nullptr;
    // The parameter is itself a certificate context for these two types, so it has to be a live
    // one and not just non-null.
    case CERT_FIND_EXISTING:
    case CERT_FIND_ISSUER_OF:
      return LiveCert(static_cast<PCCERT_CONTEXT>(para)) != nullptr;
    default:
      return false;
  }
}

bool MatchCert(CertObject* c, DWORD type, DWORD /*flags*/, const void* para) {
  const CERT_INFO& i = c->info;
  switch (type) {
    case CERT_FIND_ANY:
      return true;
    case CERT_FIND_SHA1_HASH:
      return HashMatches(c, CALG_SHA1, static_cast<const CRYPT_HASH_BLOB*>(para));
    case CERT_FIND_MD5_HASH:
      return HashMatches(c, CALG_MD5, static_cast<const CRYPT_HASH_BLOB*>(para));
    case CERT_FIND_SUBJECT_NAME:
      return Equal(i.Subject, *static_cast<const CERT_NAME_BLOB*>(para));
    case CERT_FIND_ISSUER_NAME:
      return Equal(i.Issuer, *static_cast<const CERT_NAME_BLOB*>(para));
    case CERT_FIND_SUBJECT_STR_W:
      return NameStrMatches(i.Subject, static_cast<const char16_t*>(para));
    case CERT_FIND_ISSUER_STR_W:
      return NameStrMatches(i.Issuer, static_cast<const char16_t*>(para));
    case CERT_FIND_SUBJECT_STR_A:
      return NameStrMatches(i.Subject, Widen(static_cast<const char*>(para)));
    case CERT_FIND_ISSUER_STR_A:
      return NameStrMatches(i.Issuer, Widen(static_cast<const char*>(para)));
    // Only Issuer and SerialNumber of the caller's CERT_INFO are read, so its other fields may be
    // unset. Serial numbers are compared as integers, not as byte strings: in little-endian order,
    // 05 and 05 00 are the same number.
    case CERT_FIND_SUBJECT_CERT: {
      auto* want = static_cast<const CERT_INFO*>(para);
      return Equal(i.Issuer, want->Issuer) &&
             CertCompareIntegerBlob(const_cast<PCRYPT_INTEGER_BLOB>(&i.SerialNumber),
                                    const_cast<PCRYPT_INTEGER_BLOB>(&want->SerialNumber));
    }
    // The parameter is the issued certificate, and c is the candidate issuer. Only names are
    // compared, so several certificates can match, and a self-issued certificate matches itself.
    case CERT_FIND_ISSUER_OF:
      return Equal(i.Subject, static_cast<PCCERT_CONTEXT>(para)->pCertInfo->Issuer);
    // Compares the whole encoding, so a separate context of the same certificate matches although
    // the pointers differ.
    case CERT_FIND_EXISTING: {
      auto* other = static_cast<PCCERT_CONTEXT>(para);
      return Equal(CRYPT_DATA_BLOB{other->cbCertEncoded, other->pbCertEncoded}, c->encoded);
    }
    case CERT_FIND_KEY_IDENTIFIER:
      return PropertyMatches(c, CERT_KEY_IDENTIFIER_PROP_ID, static_cast<const CRYPT_HASH_BLOB*>(para));
    case CERT_FIND_PUBLIC_KEY:
      return CertComparePublicKeyInfo(X509_ASN_ENCODING, const_cast<PCERT_PUBLIC_KEY_INFO>(&i.SubjectPublicKeyInfo),
                                      static_cast<PCERT_PUBLIC_KEY_INFO>(const_cast<void*>(para)));
    // The parameter points to a property id. The size query is enough to show that the property
    // exists; its value is not examined.
    case CERT_FIND_PROPERTY: {
      DWORD cb = 0;
      return CertGetCertificateContextProperty(&c->ctx, *static_cast<const DWORD*>(para), nullptr, &cb) != FALSE;
    }
    case CERT_FIND_KEY_SPEC: {
      DWORD spec = 0, cb = sizeof spec;
      return CertGetCertificateContextProperty(&c->ctx, CERT_KEY_SPEC_PROP_ID, &spec, &cb) &&
             spec == *static_cast<const DWORD*>(para);
    }
    case CERT_FIND_CERT_ID: {
      auto* id = static_cast<const CERT_ID*>(para);
      // An unknown choice matches no certificate rather than raising an error, because
      // ValidCertFind does not look inside the CERT_ID.
      switch (id->dwIdChoice) {
        case CERT_ID_ISSUER_SERIAL_NUMBER:
          return Equal(i.Issuer, id->IssuerSerialNumber.Issuer) &&
                 CertCompareIntegerBlob(const_cast<PCRYPT_INTEGER_BLOB>(&i.SerialNumber),
                                        const_cast<PCRYPT_INTEGER_BLOB>(&id->IssuerSerialNumber.SerialNumber));
        case CERT_ID_KEY_IDENTIFIER:
          return PropertyMatches(c, CERT_KEY_IDENTIFIER_PROP_ID, &id->KeyId);
        case CERT_ID_SHA1_HASH:
          return HashMatches(c, CALG_SHA1, &id->HashId);
        default:
          return false;
      }
    }
    default:
      return false;
  }
}

bool ValidCrlFind(DWORD type, const void* para) {
  switch (type) {
    case CRL_FIND_ANY:
      return true;
    case CRL_FIND_ISSUED_BY:
      // Null is allowed here and means a CRL of any issuer.
      return !para || LiveCert(static_cast<PCCERT_CONTEXT>(para)) != nullptr;
    case CRL_FIND_EXISTING:
      return LiveCrl(static_cast<PCCRL_CONTEXT>(para)) != nullptr;
    default:
      return false;
  }
}

bool MatchCrl(CrlObject* c, DWORD type, DWORD flags, const void* para) {
  switch (type) {
    case CRL_FIND_ANY:
      return true;
    case CRL_FIND_ISSUED_BY:
      // CrlIssuedBy reads a null issuer as "any", so a non-null para that is not live must already
      // have been turned away by ValidCrlFind; otherwise it would match every CRL.
      return CrlIssuedBy(c, para ? LiveCert(static_cast<PCCERT_CONTEXT>(para)) : nullptr, flags);
    case CRL_FIND_EXISTING:
      return SameCrlScope(c, LiveCrl(static_cast<PCCRL_CONTEXT>(para)));
    default:
      return false;
  }
}

// Dates and CRL numbers are ignored, so a newer CRL has the same scope as the older one it
// follows, while a delta CRL never shares a scope with a base CRL.
bool SameCrlScope(const CrlObject* a, const CrlObject* b) {
  if (!Equal(a->info.Issuer, b->info.Issuer) || IsDelta(a) != IsDelta(b)) return false;
  const CERT_EXTENSION* x = FindExt(a->extensions, szOID_ISSUING_DIST_POINT);
  const CERT_EXTENSION* y = FindExt(b->extensions, szOID_ISSUING_DIST_POINT);
  // At least one pointer is null here, so they are equal only when both CRLs lack the extension.
  if (!x || !y) return x == y;
  return Equal(x->Value, y->Value);
}

}  // namespace tessarin::crypt32
