// Comparisons, validity periods, extensions, CRL membership and scope, signatures and hashes of certificates.
#include <openssl/evp.h>

#include <cstring>
#include <string_view>

#include "platform/crypt32/certs/digest.h"
#include "platform/crypt32/certs/find.h"
#include "platform/crypt32/certs/objects.h"
#include "platform/crypt32/certs/public_key.h"
#include "platform/crypt32/certs/store.h"

using namespace tessarin::crypt32;
namespace der = tessarin::der;

namespace {

bool SameBlob(const CRYPT_DATA_BLOB& a, const CRYPT_DATA_BLOB& b) {
  // An empty blob may carry a null pointer, so memcmp is reached only with bytes to compare.
  return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

// The significant bytes of a little-endian integer: high-order zero bytes do not count (a serial given without
// its sign byte equals the same serial with it).
der::View Significant(const CRYPT_INTEGER_BLOB& b) {
  // A null pointer counts as an empty number whatever its length field says.
  DWORD n = b.pbData ? b.cbData : 0;
  while (n > 0 && b.pbData[n - 1] == 0) --n;
  return {b.pbData, n};
}

FILETIME Now() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return ft;
}

const CERT_EXTENSION* Find(const CERT_EXTENSION* list, DWORD n, std::string_view oid) {
  // The first match wins. A null list counts as empty whatever n is, and entries without an OID
  // are passed over.
  for (DWORD i = 0; list && i < n; ++i)
    if (list[i].pszObjId && oid == list[i].pszObjId) return &list[i];
  return nullptr;
}

// The cA flag is the optional first field of BasicConstraints, and DER leaves it out when false.
// In hex, 30 03 01 01 FF is a CA and 30 00 is not; a missing or malformed extension also counts as
// not a CA.
bool IsCa(CertObject* c) {
  const CERT_EXTENSION* bc = Find(c->info.rgExtension, c->info.cExtension, szOID_BASIC_CONSTRAINTS2);
  if (!bc) return false;
  der::Tlv seq, flag;
  HRESULT error = 0;
  if (!der::ParseSingle({bc->Value.pbData, bc->Value.cbData}, der::kSequence, seq, error)) return false;
  der::Reader r(seq.value);
  return r.Optional(der::kBoolean, flag) && flag.value.size() == 1 && flag.value[0] != 0;
}

// The fullName GeneralNames of each distribution point of a CRLDistributionPoints extension value.
std::vector<der::View> DistributionPointNames(der::View value) {
  // The views point into value, so the extension's bytes must outlive the result.
  std::vector<der::View> names;
  der::Tlv seq;
  HRESULT error = 0;
  if (!der::ParseSingle(value, der::kSequence, seq, error)) return names;
  der::Reader points(seq.value);
  der::Tlv point;
  while (points.Expect(der::kSequence, point)) {
    der::Reader p(point.value);
    // Two nested context tags 0 lead to the names: the point's distributionPoint field, then its
    // fullName choice. A point without either, such as one that names only a CRL issuer, adds
    // nothing. Each name is kept with its tag and length, so names of different kinds never
    // compare equal.
    der::Tlv dpName, full, name;
    if (!p.Optional(der::ContextTag(0, true), dpName)) continue;
    der::Reader d(dpName.value);
    if (!d.Optional(der::ContextTag(0, true), full)) continue;
    der::Reader f(full.value);
    while (f.Next(name)) names.push_back(name.whole);
  }
  return names;
}

}  // namespace

extern "C" {

BOOL WINAPI CertCompareIntegerBlob(PCRYPT_INTEGER_BLOB pInt1, PCRYPT_INTEGER_BLOB pInt2) {
  if (!pInt1 || !pInt2) return FALSE;
  // Zero bytes of any length and an empty blob both reduce to nothing and compare equal.
  const der::View a = Significant(*pInt1), b = Significant(*pInt2);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

BOOL WINAPI CertCompareCertificateName(DWORD /*dwCertEncodingType*/, PCERT_NAME_BLOB pCertName1,
                                       PCERT_NAME_BLOB pCertName2) {
  // The encoded bytes must match exactly: names that differ only in letter case or string type are
  // different here.
  return pCertName1 && pCertName2 && SameBlob(*pCertName1, *pCertName2);
}

BOOL WINAPI CertCompareCertificate(DWORD dwCertEncodingType, PCERT_INFO pCertId1, PCERT_INFO pCertId2) {
  // Issuer and serial number together identify a certificate, so no other field is compared.
  return pCertId1 && pCertId2 && CertCompareCertificateName(dwCertEncodingType, &pCertId1->Issuer, &pCertId2->Issuer) &&
         CertCompareIntegerBlob(&pCertId1->SerialNumber, &pCertId2->SerialNumber);
}

BOOL WINAPI CertComparePublicKeyInfo(DWORD /*dwCertEncodingType*/, PCERT_PUBLIC_KEY_INFO pPublicKey1,
                                     PCERT_PUBLIC_KEY_INFO pPublicKey2) {
  // Only the key bits and their unused-bit count decide; the algorithm identifiers are not
  // compared.
  return pPublicKey1 && pPublicKey2 && pPublicKey1->PublicKey.cUnusedBits == pPublicKey2->PublicKey.cUnusedBits &&
         SameBlob({pPublicKey1->PublicKey.cbData, pPublicKey1->PublicKey.pbData},
                  {pPublicKey2->PublicKey.cbData, pPublicKey2->PublicKey.pbData});
}

LONG WINAPI CertVerifyTimeValidity(LPFILETIME pTimeToVerify, PCERT_INFO pCertInfo) {
  if (!pCertInfo) return 0;
  const FILETIME t = pTimeToVerify ? *pTimeToVerify : Now();
  // Both ends belong to the period: a time equal to NotBefore or NotAfter gives 0.
  if (CompareFileTime(&t, &pCertInfo->NotBefore) < 0) return -1;
  if (CompareFileTime(&t, &pCertInfo->NotAfter) > 0) return 1;
  return 0;
}

LONG WINAPI CertVerifyCRLTimeValidity(LPFILETIME pTimeToVerify, PCRL_INFO pCrlInfo) {
  if (!pCrlInfo) return 0;
  const FILETIME t = pTimeToVerify ? *pTimeToVerify : Now();
  if (CompareFileTime(&t, &pCrlInfo->ThisUpdate) < 0) return -1;
  // An all-zero NextUpdate stands for an absent one, and such a CRL never counts as expired.
  const bool hasNext = pCrlInfo->NextUpdate.dwLowDateTime || pCrlInfo->NextUpdate.dwHighDateTime;
  if (hasNext && CompareFileTime(&t, &pCrlInfo->NextUpdate) > 0) return 1;
  return 0;
}

PCERT_EXTENSION WINAPI CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[]) {
  // The result points into the caller's array, so it lives as long as that array and must not be
  // freed.
  const CERT_EXTENSION* e = pszObjId ? Find(rgExtensions, cExtensions, pszObjId) : nullptr;
  if (!e) SetLastError(DWORD(CRYPT_E_NOT_FOUND));
  return const_cast<PCERT_EXTENSION>(e);
}

// RSA: the modulus bits; DSA: the bits of p; GOST R 34.10: the bits of the public key point (512 for 2001 and
// 2012-256 keys, 1024 for 2012-512), as GOST CSPs report it.
DWORD WINAPI CertGetPublicKeyLength(DWORD /*dwCertEncodingType*/, PCERT_PUBLIC_KEY_INFO pPublicKey) {
  if (!pPublicKey || !pPublicKey->Algorithm.pszObjId) {
    SetLastError(DWORD(E_INVALIDARG));
    return 0;
  }
  const std::string_view oid = pPublicKey->Algorithm.pszObjId;
  // GOST sizes follow from the OID alone, so no OpenSSL key is built for them.
  if (oid == szOID_GOST_R3410_2001 || oid == szOID_GOST_R3410_12_256) return 512;
  if (oid == szOID_GOST_R3410_12_512) return 1024;
  EVP_PKEY* key = ToEvpKey(*pPublicKey);
  if (!key) return 0;
  const int bits = EVP_PKEY_get_bits(key);
  EVP_PKEY_free(key);
  return bits > 0 ? DWORD(bits) : 0;
}

BOOL WINAPI CertFindCertificateInCRL(PCCERT_CONTEXT pCert, PCCRL_CONTEXT pCrlContext, DWORD /*dwFlags*/,
                                     void* /*pvReserved*/, PCRL_ENTRY* ppCrlEntry) {
  // Cleared first, so the caller finds null after every failure and also when the certificate is
  // not listed.
  if (ppCrlEntry) *ppCrlEntry = nullptr;
  CertObject* cert = LiveCert(pCert);
  CrlObject* crl = cert ? LiveCrl(pCrlContext) : nullptr;
  if (!crl || !ppCrlEntry) {
    // E_INVALIDARG is set only when both contexts are live and the output pointer is missing.
    if (crl) SetLastError(DWORD(E_INVALIDARG));
    return FALSE;
  }
  // The entry handed back belongs to the CRL object and is not a copy.
  for (CRL_ENTRY& e : crl->entries) {
    if (CertCompareIntegerBlob(&e.SerialNumber, &cert->info.SerialNumber)) {
      *ppCrlEntry = &e;
      break;
    }
  }
  // TRUE only says that the search took place. Whether the certificate is listed shows in
  // *ppCrlEntry, which stays null when it is not.
  return TRUE;
}

// A CRL without an issuing distribution point covers every certificate of its issuer. With one, the
// certificate must be of the kind it is limited to (user or CA certificates), and a distribution point name it
// carries must be one of the certificate's CRL distribution points.
BOOL WINAPI CertIsValidCRLForCertificate(PCCERT_CONTEXT pCert, PCCRL_CONTEXT pCrl, DWORD /*dwFlags*/,
                                         void* /*pvReserved*/) {
  CertObject* cert = LiveCert(pCert);
  CrlObject* crl = cert ? LiveCrl(pCrl) : nullptr;
  if (!crl) return FALSE;
  const CERT_EXTENSION* idp = Find(crl->info.rgExtension, crl->info.cExtension, szOID_ISSUING_DIST_POINT);
  if (!idp) return TRUE;
  der::Tlv seq, field;
  HRESULT error = 0;
  if (!der::ParseSingle({idp->Value.pbData, idp->Value.cbData}, der::kSequence, seq, error)) {
    SetLastError(DWORD(error));
    return FALSE;
  }
  der::Reader r(seq.value);
  std::vector<der::View> crlNames;
  // DER leaves out a flag that is false, so both start as false. Below, context tag 1 limits the
  // CRL to user certificates and tag 2 to CA certificates.
  bool onlyUser = false, onlyCa = false;
  while (r.Next(field)) {
    if (field.tag == der::ContextTag(0, true)) {
      // The distribution point name is a choice, so its tag wraps a second one: fullName is again
      // context tag 0, now inside the field.
      der::Reader d(field.value);
      der::Tlv full, name;
      if (d.Optional(der::ContextTag(0, true), full)) {
        der::Reader f(full.value);
        while (f.Next(name)) crlNames.push_back(name.whole);
      }
    } else if (field.tag == der::ContextTag(1, false)) {
      onlyUser = field.value.size() == 1 && field.value[0];
    } else if (field.tag == der::ContextTag(2, false)) {
      onlyCa = field.value.size() == 1 && field.value[0];
    }
  }
  const bool ca = IsCa(cert);
  // A CRL limited to user certificates refuses a CA certificate, and one limited to CA
  // certificates refuses the rest.
  bool ok = !(onlyUser && ca) && !(onlyCa && !ca);
  // Without full names in the CRL the kind of certificate alone decides.
  if (ok && !crlNames.empty()) {
    const CERT_EXTENSION* cdp = Find(cert->info.rgExtension, cert->info.cExtension, szOID_CRL_DIST_POINTS);
    // From here a shared name must prove the match, so a certificate without distribution points
    // fails. A CRL naming A and B covers a certificate naming B and C, because the encoded B is
    // equal in both.
    ok = false;
    if (cdp)
      for (der::View n : DistributionPointNames({cdp->Value.pbData, cdp->Value.cbData}))
        for (der::View m : crlNames)
          ok = ok || (n.size() == m.size() && std::equal(n.begin(), n.end(), m.begin()));
  }
  if (!ok) SetLastError(DWORD(CRYPT_E_NO_MATCH));
  return ok;
}

BOOL WINAPI CryptVerifyCertificateSignature(HCRYPTPROV_LEGACY /*hCryptProv*/, DWORD dwCertEncodingType,
                                            const BYTE* pbEncoded, DWORD cbEncoded, PCERT_PUBLIC_KEY_INFO pPublicKey) {
  if (!KnownEncoding(dwCertEncodingType) || !pbEncoded || !pPublicKey) {
    SetLastError(DWORD(E_INVALIDARG));
    return FALSE;
  }
  return VerifySigned({pbEncoded, cbEncoded}, *pPublicKey);
}

// *pdwFlags goes in as the checks wanted and comes back as the checks that did not pass. TRUE
// means that the checks ran: asking for signature and time on an expired but correctly signed
// certificate returns TRUE with only the time flag left.
BOOL WINAPI CertVerifySubjectCertificateContext(PCCERT_CONTEXT pSubject, PCCERT_CONTEXT pIssuer, DWORD* pdwFlags) {
  constexpr DWORD kKnown = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG | CERT_STORE_REVOCATION_FLAG;
  CertObject* subject = LiveCert(pSubject);
  if (!subject) return FALSE;
  CertObject* issuer = nullptr;
  // The issuer is looked up only when the signature or revocation check needs it, so a time-only
  // call may pass a null issuer. Past this test, issuer is set wherever those two branches use it.
  if (!pdwFlags || (*pdwFlags & ~kKnown) ||
      ((*pdwFlags & (CERT_STORE_SIGNATURE_FLAG | CERT_STORE_REVOCATION_FLAG)) && !(issuer = LiveCert(pIssuer)))) {
    SetLastError(DWORD(E_INVALIDARG));
    return FALSE;
  }
  DWORD flags = *pdwFlags;
  // A bit is cleared only on success, so a failed check needs no code of its own.
  if ((flags & CERT_STORE_SIGNATURE_FLAG) && VerifySigned(subject->encoded, issuer))
    flags &= ~CERT_STORE_SIGNATURE_FLAG;
  if ((flags & CERT_STORE_TIME_VALIDITY_FLAG) && CertVerifyTimeValidity(nullptr, &subject->info) == 0)
    flags &= ~CERT_STORE_TIME_VALIDITY_FLAG;
  // Three results are possible: no CRL of the issuer leaves the revocation flag set and adds the
  // no-CRL flag, a listed serial leaves the revocation flag set, and an unlisted one clears it.
  if (flags & CERT_STORE_REVOCATION_FLAG) {
    bool anyCrl = false, listed = false;
    // The pointer is loaded once, so the null test and the use below see the same store. An issuer
    // without a store ends up as having no CRL.
    if (StoreObject* store = issuer->store.load()) {
      Snapshot<CrlObject> crls;
      CrlsOf(store, crls);
      for (CrlObject* crl : crls) {
        // Every CRL that matches the issuer is searched, and one listing in any of them is enough.
        if (!MatchCrl(crl, CRL_FIND_ISSUED_BY, 0, pIssuer)) continue;
        anyCrl = true;
        for (CRL_ENTRY& e : crl->entries) listed = listed || CertCompareIntegerBlob(&e.SerialNumber, &subject->info.SerialNumber);
      }
    }
    if (!anyCrl)
      flags |= CERT_STORE_NO_CRL_FLAG;
    else if (!listed)
      flags &= ~CERT_STORE_REVOCATION_FLAG;
  }
  *pdwFlags = flags;
  return TRUE;
}

BOOL WINAPI CryptHashCertificate(HCRYPTPROV_LEGACY /*hCryptProv*/, ALG_ID Algid, DWORD /*dwFlags*/,
                                 const BYTE* pbEncoded, DWORD cbEncoded, BYTE* pbComputedHash,
                                 DWORD* pcbComputedHash) {
  // A null input is accepted with length zero and then hashed as empty data.
  if (!pcbComputedHash || (cbEncoded && !pbEncoded)) {
    SetLastError(DWORD(E_INVALIDARG));
    return FALSE;
  }
  der::Bytes h;
  // Algid 0 selects SHA-1. The hash is computed even for a size query, because the size is taken
  // from the result.
  if (!Digest(Algid ? Algid : CALG_SHA1, {pbEncoded, cbEncoded}, h)) return FALSE;
  if (!pbComputedHash) {
    *pcbComputedHash = DWORD(h.size());
    return TRUE;
  }
  // A buffer that is too small is left untouched and the needed size is reported: 16 bytes offered
  // for SHA-1 gives ERROR_MORE_DATA and 20.
  if (*pcbComputedHash < h.size()) {
    *pcbComputedHash = DWORD(h.size());
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  std::memcpy(pbComputedHash, h.data(), h.size());
  *pcbComputedHash = DWORD(h.size());
  return TRUE;
}

BOOL WINAPI CryptHashCertificate2(LPCWSTR pwszCNGHashAlgid, DWORD dwFlags, void* /*pvReserved*/,
                                  const BYTE* pbEncoded, DWORD cbEncoded, BYTE* pbComputedHash,
                                  DWORD* pcbComputedHash) {
  const ALG_ID alg = AlgIdOfCngHash(pwszCNGHashAlgid);
  // An unknown name must stop here, because CryptHashCertificate would take the zero as a request
  // for SHA-1.
  if (!alg) {
    SetLastError(DWORD(NTE_BAD_ALGID));
    return FALSE;
  }
  return CryptHashCertificate(0, alg, dwFlags, pbEncoded, cbEncoded, pbComputedHash, pcbComputedHash);
}

}  // extern "C"
