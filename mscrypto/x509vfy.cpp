// The engine's X.509 certificate store for xmlsec ("x509-store"): a collection of trusted and one of untrusted
// certificates; it finds the certificates that X509Data names and chooses, among a document's certificates, the
// end certificate whose chain verifies.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <xmlsec/base64.h>
#include <xmlsec/bn.h>
#include <xmlsec/keyinfo.h>
#include <xmlsec/keysdata.h>

#include "mscrypto/crypto.h"
#include "mscrypto/errors.h"
#include "platform/core/der.h"
#include "platform/core/file_time.h"

namespace {

// Passed to the certificate searches and name comparisons in this file. The certificate encoding
// and the message encoding occupy separate halves of the DWORD, which is why the two can be
// combined with a plain OR.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Longest issuer chain the manual construction follows above the end certificate.
constexpr int kMaxChainDepth = 32;
// Longest serial number text read. Decimal conversion takes time that grows with the square of the length; this
// is far beyond any certificate's serial number (at most 20 octets, 49 digits) and still converts at once.
constexpr size_t kMaxSerialNumberText = 1024;

// Both handles are collection stores owned by this struct, and null means not open. No constructor
// runs for it: it lies in raw memory behind the xmlsec header and is cleared with memset, so its
// members must stay plain handles.
struct StoreCtx {
  HCERTSTORE trusted;
  HCERTSTORE untrusted;
};

// The klass hands this size to xmlsec for the allocation, and CheckStore tests against it. GetCtx
// relies on the bytes after the header being there, so all three must agree when StoreCtx grows.
constexpr xmlSecSize kStoreSize = sizeof(xmlSecKeyDataStore) + sizeof(StoreCtx);

// Plain pointer arithmetic without a check. Callers run CheckStore first, because on a store of
// another klass the result would point at foreign memory.
StoreCtx* GetCtx(xmlSecKeyDataStorePtr store) {
  return reinterpret_cast<StoreCtx*>(reinterpret_cast<xmlSecByte*>(store) + sizeof(xmlSecKeyDataStore));
}

bool CheckStore(xmlSecKeyDataStorePtr store) {
  return xmlSecKeyDataStoreCheckId(store, xmlSecMSCryptoX509StoreId) &&
         xmlSecKeyDataStoreCheckSize(store, kStoreSize);
}

const char* StoreName() {
  return reinterpret_cast<const char*>(xmlSecKeyDataStoreKlassGetName(xmlSecMSCryptoX509StoreId));
}

// The four name encodings tried, in order, until a certificate is found.
const DWORD kNameStrTypes[] = {
    CERT_OID_NAME_STR | CERT_NAME_STR_ENABLE_UTF8_UNICODE_FLAG,
    CERT_OID_NAME_STR | CERT_NAME_STR_ENABLE_UTF8_UNICODE_FLAG | CERT_NAME_STR_REVERSE_FLAG,
    CERT_OID_NAME_STR,
    CERT_OID_NAME_STR | CERT_NAME_STR_REVERSE_FLAG,
};

// A collection store whose first member is a new add-enabled memory store.
HCERTSTORE OpenCollectionWithMemoryStore(const char* xmlSecMSCryptoReportAs) {
  // A collection holds no certificates of its own. An add on it goes to a member that was joined
  // with the add-enable flag, so without the memory store below nothing could be adopted later.
  HCERTSTORE collection = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (collection == nullptr) {
    xmlSecMSCryptoError("CertOpenStore", StoreName());
    return nullptr;
  }
  HCERTSTORE memory = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (memory == nullptr) {
    xmlSecMSCryptoError("CertOpenStore", StoreName());
    CertCloseStore(collection, 0);
    return nullptr;
  }
  if (!CertAddStoreToCollection(collection, memory, CERT_PHYSICAL_STORE_ADD_ENABLE_FLAG, 1)) {
    xmlSecMSCryptoError("CertAddStoreToCollection", StoreName());
    CertCloseStore(memory, 0);
    CertCloseStore(collection, 0);
    return nullptr;
  }
  // The collection keeps its own reference to the member, so this only gives up the local handle.
  // The memory store lives on until the collection is closed.
  CertCloseStore(memory, 0);
  return collection;
}

// Either both collections are open on return or neither is. The context is zeroed again after a
// partial failure, since a later finalize would otherwise close the trusted handle a second time.
int xmlSecMSCryptoX509StoreInitialize(xmlSecKeyDataStorePtr store) {
  xmlSecAssert2(CheckStore(store), -1);
  StoreCtx* ctx = GetCtx(store);
  std::memset(ctx, 0, sizeof *ctx);
  ctx->trusted = OpenCollectionWithMemoryStore(XMLSEC_MSCRYPTO_FUNC);
  if (ctx->trusted == nullptr) return -1;
  ctx->untrusted = OpenCollectionWithMemoryStore(XMLSEC_MSCRYPTO_FUNC);
  if (ctx->untrusted == nullptr) {
    CertCloseStore(ctx->trusted, 0);
    std::memset(ctx, 0, sizeof *ctx);
    return -1;
  }
  return 0;
}

void xmlSecMSCryptoX509StoreFinalize(xmlSecKeyDataStorePtr store) {
  xmlSecAssert(CheckStore(store));
  StoreCtx* ctx = GetCtx(store);
  // The null tests let this run on a context whose initialization failed. Closing with flag 0
  // leaves certificate contexts that callers still hold usable; a forced close would pull the
  // memory from under them.
  if (ctx->trusted != nullptr) CertCloseStore(ctx->trusted, 0);
  if (ctx->untrusted != nullptr) CertCloseStore(ctx->untrusted, 0);
  std::memset(ctx, 0, sizeof *ctx);
}

// xmlsec recognizes a store's class by the address of this structure, so there must be exactly one
// instance and it must outlive every store created from it.
xmlSecKeyDataStoreKlass g_storeKlass = {
    .klassSize = sizeof(xmlSecKeyDataStoreKlass),
    .objSize = kStoreSize,
    .name = BAD_CAST "x509-store",
    .initialize = xmlSecMSCryptoX509StoreInitialize,
    .finalize = xmlSecMSCryptoX509StoreFinalize,
    .reserved0 = nullptr,
    .reserved1 = nullptr,
};

// The DER encoding of a name given as text in one of the string types; NULL when it does not encode.
BYTE* xmlSecMSCryptoCertStrToName(DWORD dwCertEncodingType, LPCWSTR pszX500, DWORD dwStrType, DWORD* len) {
  xmlSecAssert2(pszX500 != nullptr, nullptr);
  xmlSecAssert2(len != nullptr, nullptr);
  // The first call has no buffer and only writes the needed length to *len. Failure here is not
  // reported, because FindByName expects some of its encodings not to fit and simply moves on; a
  // failure of the second call is reported.
  if (!CertStrToNameW(dwCertEncodingType, pszX500, dwStrType, nullptr, nullptr, len, nullptr)) return nullptr;
  // The buffer is larger than the encoding: a name of 40 bytes gets 82, zero-filled. The second
  // call is still told 40 through *len, and the caller releases the result with xmlFree.
  auto* str = static_cast<BYTE*>(xmlMalloc((*len + 1) * 2));
  if (str == nullptr) {
    xmlSecMSCryptoMallocError((*len + 1) * 2, nullptr);
    return nullptr;
  }
  std::memset(str, 0, (*len + 1) * 2);
  if (!CertStrToNameW(dwCertEncodingType, pszX500, dwStrType, nullptr, str, len, nullptr)) {
    xmlSecMSCryptoError("CertStrToName", nullptr);
    xmlFree(str);
    return nullptr;
  }
  return str;
}

// Searches the store with each name encoding in turn; find(encodedName) does one search.
template <typename Find>
PCCERT_CONTEXT FindByName(LPCWSTR name, DWORD dwCertEncodingType, Find find) {
  // CryptoAPI compares names in their encoded form, so one text can miss a certificate merely
  // because its parts are in the opposite order or its strings use another type. Hence the retries
  // with reversed order and with UTF-8 strings on and off. The first hit wins, and a form that
  // does not encode is skipped.
  for (DWORD strType : kNameStrTypes) {
    DWORD len = 0;
    BYTE* encoded = xmlSecMSCryptoCertStrToName(dwCertEncodingType, name, strType, &len);
    if (encoded == nullptr) continue;
    CERT_NAME_BLOB blob{len, encoded};
    // The blob points into the buffer freed on the next line, so find must finish with it before
    // returning and must not keep the pointer.
    PCCERT_CONTEXT cert = find(blob);
    xmlFree(encoded);
    if (cert != nullptr) return cert;
  }
  return nullptr;
}

PCCERT_CONTEXT xmlSecMSCryptoX509FindCertByIssuer(HCERTSTORE store, LPCWSTR wcIssuer, xmlSecBnPtr issuerSerialBn,
                                                  DWORD dwCertEncodingType) {
  xmlSecAssert2(store != nullptr, nullptr);
  xmlSecAssert2(wcIssuer != nullptr, nullptr);
  xmlSecAssert2(issuerSerialBn != nullptr, nullptr);
  return FindByName(wcIssuer, dwCertEncodingType, [&](CERT_NAME_BLOB& issuer) {
    // This kind of search reads only the issuer and the serial number from the CERT_INFO, so the
    // rest stays zero. The serial blob borrows the number's own bytes, which the caller must
    // already have put in least significant first order.
    CERT_INFO info;
    std::memset(&info, 0, sizeof info);
    info.Issuer = issuer;
    info.SerialNumber.cbData = xmlSecBnGetSize(issuerSerialBn);
    info.SerialNumber.pbData = xmlSecBnGetData(issuerSerialBn);
    return CertFindCertificateInStore(store, dwCertEncodingType, 0, CERT_FIND_SUBJECT_CERT, &info, nullptr);
  });
}

// The name as UTF-16 with "emailAddress=" written as the X.500 key "E=" (blank-padded to the same length).
LPWSTR xmlSecMSCryptoX509GetCertName(const xmlChar* name) {
  xmlSecAssert2(name != nullptr, nullptr);
  std::string text(reinterpret_cast<const char*>(name));
  static const std::string kEmail = "emailAddress=";
  static const std::string kE = std::string(11, ' ') + "E=";
  // Each search resumes behind the text just written. For "emailAddress=a@b" the 13 characters at
  // 0 become 11 blanks and "E=", and the next search starts at 13. Equal lengths mean the
  // replacement never shifts the rest of the string.
  for (size_t pos = text.find(kEmail); pos != std::string::npos; pos = text.find(kEmail, pos + kE.size())) {
    text.replace(pos, kEmail.size(), kE);
  }
  LPWSTR res = xmlSecMSCryptoConvertUtf8ToUnicode(reinterpret_cast<const xmlChar*>(text.c_str()));
  if (res == nullptr) xmlSecMSCryptoInternalError("xmlSecMSCryptoConvertUtf8ToTstr", nullptr);
  return res;
}

// Tries the subject name, then issuer with serial number, then the key identifier, each only if
// the ones before found nothing. A bad serial number is reported and the search goes on to the key
// identifier, while a subject that cannot be converted or an undecodable identifier ends it. The
// caller must free the context returned.
PCCERT_CONTEXT xmlSecMSCryptoX509FindCert(HCERTSTORE store, const xmlChar* subjectName, const xmlChar* issuerName,
                                          const xmlChar* issuerSerial, const xmlChar* ski) {
  xmlSecAssert2(store != nullptr, nullptr);
  PCCERT_CONTEXT cert = nullptr;

  if (subjectName != nullptr) {
    LPWSTR wcSubject = xmlSecMSCryptoX509GetCertName(subjectName);
    if (wcSubject == nullptr) {
      xmlSecMSCryptoInternalError("xmlSecMSCryptoX509GetCertName(subjectName)", nullptr);
      return nullptr;
    }
    cert = xmlSecMSCryptoX509FindCertBySubject(store, wcSubject, kEncoding);
    xmlFree(wcSubject);
  }

  // A missing serial counts as length 0 and so passes the limit, then fails the null test of the
  // next branch. A text of 1024 characters is still read, one of 1025 is reported and not
  // converted.
  const size_t serialLength = issuerSerial != nullptr ? std::strlen(reinterpret_cast<const char*>(issuerSerial)) : 0;
  if (cert == nullptr && issuerName != nullptr && serialLength > kMaxSerialNumberText) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, nullptr, nullptr,
                             "invalid size for '%s': actual=%lu is more than expected=%lu", "issuerSerial",
                             static_cast<unsigned long>(serialLength),
                             static_cast<unsigned long>(kMaxSerialNumberText));
  } else if (cert == nullptr && issuerName != nullptr && issuerSerial != nullptr) {
    // Serial "258" is the bytes 01 02 after conversion and 02 01 after the reversal, the order the
    // store search compares. Once the number is initialized, every branch below runs on to the
    // finalize call, so none of them may return early.
    xmlSecBn bn;
    if (xmlSecBnInitialize(&bn, 0) < 0) {
      xmlSecMSCryptoInternalError("xmlSecBnInitialize", nullptr);
      return nullptr;
    }
    // CryptoAPI keeps serial numbers least significant byte first.
    if (xmlSecBnFromDecString(&bn, issuerSerial) < 0) {
      xmlSecMSCryptoInternalError("xmlSecBnFromString", nullptr);
    } else if (xmlSecBnReverse(&bn) < 0) {
      xmlSecMSCryptoInternalError("xmlSecBnReverse", nullptr);
    } else if (LPWSTR wcIssuer = xmlSecMSCryptoX509GetCertName(issuerName)) {
      cert = xmlSecMSCryptoX509FindCertByIssuer(store, wcIssuer, &bn, kEncoding);
      xmlFree(wcIssuer);
    } else {
      xmlSecMSCryptoInternalError("xmlSecMSCryptoX509GetCertName(issuerName)", nullptr);
    }
    xmlSecBnFinalize(&bn);
  }

  if (cert == nullptr && ski != nullptr) {
    // Decoding overwrites its input, so it works on a copy and leaves the caller's text alone. The
    // blob takes the decoded length, not the string's: 28 characters of base64 may hold a 20-byte
    // identifier.
    std::string copy(reinterpret_cast<const char*>(ski));
    xmlSecSize len = 0;
    if (xmlSecBase64DecodeInPlace(reinterpret_cast<xmlChar*>(copy.data()), &len) < 0) {
      xmlSecMSCryptoInternalError("xmlSecBase64Decode", nullptr);
      return nullptr;
    }
    CRYPT_HASH_BLOB blob{len, reinterpret_cast<BYTE*>(copy.data())};
    cert = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_KEY_IDENTIFIER, &blob, nullptr);
  }
  return cert;
}

// Compares names only and checks no signature, so true means that subject and issuer are the same
// name, not that the certificate signed itself.
bool IsSelfIssued(PCCERT_CONTEXT cert) {
  return CertCompareCertificateName(kEncoding, &cert->pCertInfo->Subject, &cert->pCertInfo->Issuer) != FALSE;
}

// Compares the encoded bytes because separate searches can return different contexts for one
// certificate, which a pointer comparison would take for two. The length test comes first and
// keeps memcmp within both buffers.
bool SameCert(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  return a->cbCertEncoded == b->cbCertEncoded && std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

// True when the certificate's basic constraints extension says it is a CA (BasicConstraints ::= SEQUENCE
// { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL }).
bool IsCa(PCCERT_CONTEXT cert) {
  // Without the extension the certificate does not count as a CA. A value of 30 03 01 01 FF gives
  // true; an empty sequence, 30 00, gives false, since cA defaults to FALSE. Any nonzero content
  // byte counts as true.
  PCERT_EXTENSION ext = CertFindExtension("2.5.29.19", cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
  if (ext == nullptr) return false;
  namespace der = tessarin::der;
  der::Reader value(der::View(ext->Value.pbData, ext->Value.pbData ? ext->Value.cbData : 0));
  der::Tlv constraints, ca;
  if (!value.Expect(der::kSequence, constraints)) return false;
  der::Reader fields(constraints.value);
  return fields.Optional(der::kBoolean, ca) && ca.value.size() == 1 && ca.value[0] != 0x00;
}

FILETIME VerificationTime(xmlSecKeyInfoCtxPtr keyInfoCtx) {
  // Only a positive time in the context overrides the clock; zero or a negative value means now.
  // Both ways yield UTC, which is what certificate validity dates are compared with.
  if (keyInfoCtx->certsVerificationTime > 0)
    return tessarin::core::FileTimeOfUnixSeconds(keyInfoCtx->certsVerificationTime);
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return ft;
}

// Reports one reason even when several flags are set, in the order signature, time, revocation.
// With both the signature and revocation flags set, for example, only the signature message
// appears. The flags must not be zero.
int xmlSecMSCryptoX509StoreCertError(xmlSecKeyDataStorePtr store, PCCERT_CONTEXT cert, DWORD flags) {
  xmlSecAssert2(xmlSecKeyDataStoreCheckId(store, xmlSecMSCryptoX509StoreId), -1);
  xmlSecAssert2(cert != nullptr, -1);
  xmlSecAssert2(flags != 0, -1);
  xmlChar* subject = xmlSecMSCryptoX509GetNameString(cert, 0);
  if (subject == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoX509GetNameString", StoreName());
    return -1;
  }
  const char* s = reinterpret_cast<const char*>(subject);
  if (flags & CERT_STORE_SIGNATURE_FLAG) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_CERT_VERIFY_FAILED, StoreName(), nullptr, "signature failed, subject=%s",
                             s);
  } else if (flags & CERT_STORE_TIME_VALIDITY_FLAG) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_CERT_HAS_EXPIRED, StoreName(), nullptr, "subject=%s", s);
  } else if ((flags & CERT_STORE_REVOCATION_FLAG) && (flags & CERT_STORE_NO_CRL_FLAG)) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_CERT_REVOKED, StoreName(), nullptr, "no crl, subject=%s", s);
  } else if (flags & CERT_STORE_REVOCATION_FLAG) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_CERT_REVOKED, StoreName(), nullptr, "subject=%s", s);
  } else {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_CERT_VERIFY_FAILED, StoreName(), nullptr, "subject=%s", s);
  }
  xmlFree(subject);
  return 0;
}

// Fails when a CRL of the document store, issued by the certificate's issuer, lists the certificate.
bool xmlSecMSCryptoCheckRevocation(HCERTSTORE hStore, PCCERT_CONTEXT cert) {
  // The enumeration frees the CRL passed back to it, so only the early return has to free one
  // itself. A store without a matching CRL lets the certificate pass.
  for (PCCRL_CONTEXT crl = CertEnumCRLsInStore(hStore, nullptr); crl != nullptr;
       crl = CertEnumCRLsInStore(hStore, crl)) {
    PCRL_ENTRY entry = nullptr;
    // Serial numbers are unique only within one issuer, hence the name comparison first.
    // CertFindCertificateInCRL also succeeds when the certificate is not listed and then leaves
    // entry null, so the null test is what tells the two cases apart.
    if (CertCompareCertificateName(kEncoding, &crl->pCrlInfo->Issuer, &cert->pCertInfo->Issuer) &&
        CertFindCertificateInCRL(cert, crl, 0, nullptr, &entry) && entry != nullptr) {
      xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_CERT_VERIFY_FAILED, nullptr, nullptr, "details=%s",
                               "CertFindCertificateInCRL: cert found in crl list");
      CertFreeCRLContext(crl);
      return false;
    }
  }
  return true;
}

// The manual chain construction: the certificate is valid at the time, not listed in a document CRL, and either
// trusted itself or issued (with a verifying signature) by a trusted certificate, or by a CA certificate of the
// document or of the untrusted store that passes the same test. The chain is bounded in depth and a certificate
// met twice on it fails (certificates that issue each other).
BOOL VerifyCertTime(const char* xmlSecMSCryptoReportAs, PCCERT_CONTEXT cert, const FILETIME& time, HCERTSTORE trusted,
                    HCERTSTORE untrusted, HCERTSTORE hStore, xmlSecKeyDataStorePtr store,
                    std::vector<PCCERT_CONTEXT>& path) {
  FILETIME at = time;
  // The result is negative before the validity period and positive after it, and both are reported
  // as a time error. This and the CRL test come before the trust lookup, so a certificate that is
  // itself in the trusted store must pass them too.
  if (CertVerifyTimeValidity(&at, cert->pCertInfo) != 0) {
    xmlSecMSCryptoX509StoreCertError(store, cert, CERT_STORE_TIME_VALIDITY_FLAG);
    return FALSE;
  }
  xmlSecAssert2(hStore != nullptr, FALSE);
  if (!xmlSecMSCryptoCheckRevocation(hStore, cert)) return FALSE;

  if (PCCERT_CONTEXT found = CertFindCertificateInStore(trusted, kEncoding, 0, CERT_FIND_EXISTING, cert, nullptr)) {
    CertFreeCertificateContext(found);
    return TRUE;
  }
  // The issuer search goes by name and could find this very certificate again. The test has to
  // follow the trusted lookup, or a trusted root would be refused here.
  if (IsSelfIssued(cert)) return FALSE;

  // path holds the certificates below this one, end certificate first. If A and B issue each
  // other, the calls see an empty path, then A, then A and B, and the third call, for A again,
  // stops here.
  for (PCCERT_CONTEXT seen : path) {
    if (SameCert(seen, cert)) {
      xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_CERT_VERIFY_FAILED, StoreName(), nullptr, "details=%s",
                               "certificate loop in the chain");
      return FALSE;
    }
  }
  // The end certificate sees an empty path, so the one 32 steps above it is the first to stop
  // here. It is still accepted if it is itself trusted, because that lookup has already run.
  if (path.size() >= static_cast<size_t>(kMaxChainDepth)) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_CERT_VERIFY_FAILED, StoreName(), nullptr, "details=%s",
                             "certificate chain too long");
    return FALSE;
  }

  // The trusted store comes first because a hit there ends the chain. The loop moves on only while
  // a store has no certificate with the issuer's name; the first one found decides the result,
  // good or bad.
  const HCERTSTORE sources[] = {trusted, hStore, untrusted};
  for (HCERTSTORE source : sources) {
    PCCERT_CONTEXT issuer =
        CertFindCertificateInStore(source, kEncoding, 0, CERT_FIND_SUBJECT_NAME, &cert->pCertInfo->Issuer, nullptr);
    if (issuer == nullptr) continue;

    // On input the flags select the checks, on output the bits still set are those that failed.
    // Revocation together with NO_CRL only means that the issuer's store has no CRL for it, which
    // is accepted; revocation alone means the certificate is revoked.
    DWORD flags = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_REVOCATION_FLAG;
    const bool verified = CertVerifySubjectCertificateContext(cert, issuer, &flags) &&
                          (flags & CERT_STORE_SIGNATURE_FLAG) == 0 &&
                          ((flags & CERT_STORE_REVOCATION_FLAG) == 0 || (flags & CERT_STORE_NO_CRL_FLAG) != 0);
    BOOL res = FALSE;
    if (!verified) {
      xmlSecMSCryptoX509StoreCertError(store, issuer, flags);
    } else if (source == trusted) {
      // A trusted issuer ends the chain without another call. Issuers from the other two stores
      // are mere candidates and go through the CA test and the recursion.
      res = TRUE;
    } else if (!IsCa(issuer)) {
      // Without this test, an ordinary certificate that chains to a trusted one could serve as
      // issuer for further certificates and they would verify.
      xmlSecMSCryptoX509StoreCertError(store, issuer, CERT_STORE_SIGNATURE_FLAG);
    } else {
      // The path borrows the context without taking a reference. That holds because each level
      // frees its issuer only after the recursive call has returned, and the pop restores the path
      // for the level below.
      path.push_back(cert);
      res = VerifyCertTime(XMLSEC_MSCRYPTO_FUNC, issuer, time, trusted, untrusted, hStore, store, path);
      path.pop_back();
    }
    CertFreeCertificateContext(issuer);
    return res;
  }
  return FALSE;
}

BOOL xmlSecMSCrypoVerifyCertTime(PCCERT_CONTEXT cert, const FILETIME& time, HCERTSTORE trusted,
                                 HCERTSTORE untrusted, HCERTSTORE hStore, xmlSecKeyDataStorePtr store) {
  // Each end certificate starts with an empty path, so loop and depth checks do not carry over
  // from one candidate to the next.
  std::vector<PCCERT_CONTEXT> path;
  return VerifyCertTime(XMLSEC_MSCRYPTO_FUNC, cert, time, trusted, untrusted, hStore, store, path);
}

PCCERT_CHAIN_CONTEXT BuildChain(const char* xmlSecMSCryptoReportAs, PCCERT_CONTEXT cert, const FILETIME& time,
                                HCERTSTORE additional, DWORD flags) {
  CERT_CHAIN_PARA para;
  std::memset(&para, 0, sizeof para);
  // The size tells CryptoAPI which fields are present. Ending it before RequestedIssuancePolicy
  // selects the short form, and the zeroed usage in front of it asks for no particular key usage.
  para.cbSize = offsetof(CERT_CHAIN_PARA, RequestedIssuancePolicy);
  FILETIME at = time;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The null engine is the default one. Success only means that a chain was built, perhaps a
  // faulty one, so the caller must look at its TrustStatus and then free it.
  if (!CertGetCertificateChain(nullptr, cert, &at, additional, &para, flags, nullptr, &chain)) {
    xmlSecMSCryptoError("CertGetCertificateChain", StoreName());
    return nullptr;
  }
  return chain;
}

// The system chain engine with the document's certificates and the untrusted ones as additional store; a chain
// whose only fault is an unknown revocation status is built again without checking the root's revocation.
BOOL xmlSecBuildChainUsingWinapi(PCCERT_CONTEXT cert, const FILETIME& time, HCERTSTORE untrusted, HCERTSTORE hStore) {
  // Certificates in this store only help to build the chain; trust comes from the system's root
  // stores. That is why the store's own trusted collection does not appear here.
  HCERTSTORE additional = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (additional == nullptr) {
    xmlSecMSCryptoError("CertOpenStore", StoreName());
    return FALSE;
  }
  BOOL res = FALSE;
  if (!CertAddStoreToCollection(additional, hStore, 0, 0) || !CertAddStoreToCollection(additional, untrusted, 0, 0)) {
    xmlSecMSCryptoError("CertAddStoreToCollection", StoreName());
  } else if (PCCERT_CHAIN_CONTEXT chain =
                 BuildChain(XMLSEC_MSCRYPTO_FUNC, cert, time, additional, CERT_CHAIN_REVOCATION_CHECK_CHAIN)) {
    // An equality test and not a bit test: if any other error bit is set as well, for instance the
    // one for an offline revocation server, there is no second attempt and the result is FALSE.
    if (chain->TrustStatus.dwErrorStatus == CERT_TRUST_REVOCATION_STATUS_UNKNOWN) {
      CertFreeCertificateChain(chain);
      chain = BuildChain(XMLSEC_MSCRYPTO_FUNC, cert, time, additional, CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT);
    }
    if (chain != nullptr) {
      res = chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR;
      CertFreeCertificateChain(chain);
    }
  }
  CertCloseStore(additional, 0);
  return res;
}

BOOL xmlSecMSCryptoX509StoreConstructCertsChain(xmlSecKeyDataStorePtr store, PCCERT_CONTEXT cert, HCERTSTORE certs,
                                                xmlSecKeyInfoCtxPtr keyInfoCtx) {
  xmlSecAssert2(CheckStore(store), FALSE);
  xmlSecAssert2(cert != nullptr, FALSE);
  xmlSecAssert2(keyInfoCtx != nullptr, FALSE);
  StoreCtx* ctx = GetCtx(store);
  xmlSecAssert2(ctx->trusted != nullptr, FALSE);
  xmlSecAssert2(ctx->untrusted != nullptr, FALSE);

  // Read once, so that the manual construction and the system engine judge the certificate at the
  // same moment even when the clock is used.
  const FILETIME time = VerificationTime(keyInfoCtx);
  // Only asks whether the trusted collection has any certificate at all, since the manual
  // construction cannot succeed without one. When that construction fails, the system engine still
  // gets its turn, so errors may have been reported although the result is TRUE.
  PCCERT_CONTEXT anyTrusted = CertEnumCertificatesInStore(ctx->trusted, nullptr);
  if (anyTrusted != nullptr) {
    CertFreeCertificateContext(anyTrusted);
    if (xmlSecMSCrypoVerifyCertTime(cert, time, ctx->trusted, ctx->untrusted, certs, store)) return TRUE;
  }
  return xmlSecBuildChainUsingWinapi(cert, time, ctx->untrusted, certs);
}

// True when the certificate issues another, not self-issued, certificate of the store.
bool IssuesAnother(HCERTSTORE certs, PCCERT_CONTEXT cert) {
  // Matches by name alone. For a root, an intermediate and an end certificate only the last yields
  // false. The search frees the context passed back to it, so just the early return frees one.
  for (PCCERT_CONTEXT issued = CertFindCertificateInStore(certs, kEncoding, 0, CERT_FIND_ISSUER_NAME,
                                                          &cert->pCertInfo->Subject, nullptr);
       issued != nullptr; issued = CertFindCertificateInStore(certs, kEncoding, 0, CERT_FIND_ISSUER_NAME,
                                                               &cert->pCertInfo->Subject, issued)) {
    // A root names itself as issuer and would otherwise count as issuing another, so a document
    // holding only a self-issued certificate would have no end certificate.
    if (!IsSelfIssued(issued)) {
      CertFreeCertificateContext(issued);
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

xmlSecKeyDataStoreId xmlSecMSCryptoX509StoreGetKlass(void) { return &g_storeKlass; }

// All criteria are tried on the untrusted store before the trusted one is searched, so a key
// identifier match there wins over a subject match among the trusted certificates. The caller
// frees the result.
PCCERT_CONTEXT xmlSecMSCryptoX509StoreFindCert(xmlSecKeyDataStorePtr store, xmlChar* subjectName,
                                               xmlChar* issuerName, xmlChar* issuerSerial, xmlChar* ski,
                                               xmlSecKeyInfoCtx* keyInfoCtx) {
  xmlSecAssert2(CheckStore(store), nullptr);
  xmlSecAssert2(keyInfoCtx != nullptr, nullptr);
  StoreCtx* ctx = GetCtx(store);
  PCCERT_CONTEXT cert = nullptr;
  if (ctx->untrusted != nullptr) {
    cert = xmlSecMSCryptoX509FindCert(ctx->untrusted, subjectName, issuerName, issuerSerial, ski);
  }
  if (cert == nullptr && ctx->trusted != nullptr) {
    cert = xmlSecMSCryptoX509FindCert(ctx->trusted, subjectName, issuerName, issuerSerial, ski);
  }
  return cert;
}

PCCERT_CONTEXT xmlSecMSCryptoX509StoreVerify(xmlSecKeyDataStorePtr store, HCERTSTORE certs,
                                             xmlSecKeyInfoCtx* keyInfoCtx) {
  xmlSecAssert2(CheckStore(store), nullptr);
  xmlSecAssert2(certs != nullptr, nullptr);
  xmlSecAssert2(keyInfoCtx != nullptr, nullptr);
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(certs, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(certs, cert)) {
    // Issuers of other certificates in the document are passed over even when verification is
    // switched off. With that flag the first remaining certificate is returned unchecked;
    // otherwise it is the first whose chain verifies, or null if none does.
    if (IssuesAnother(certs, cert)) continue;
    if ((keyInfoCtx->flags & XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS) != 0 ||
        xmlSecMSCryptoX509StoreConstructCertsChain(store, cert, certs, keyInfoCtx)) {
      return cert;  // the enumeration's reference goes to the caller
    }
  }
  return nullptr;
}

// Takes over the caller's reference only on success. After a return of -1 the certificate still
// belongs to the caller, who must free it.
int xmlSecMSCryptoX509StoreAdoptCert(xmlSecKeyDataStorePtr store, PCCERT_CONTEXT cert, xmlSecKeyDataType type) {
  xmlSecAssert2(CheckStore(store), -1);
  xmlSecAssert2(cert != nullptr, -1);
  StoreCtx* ctx = GetCtx(store);
  HCERTSTORE target;
  // The type is compared as a whole, not bit by bit, so trusted combined with any other type bit
  // is rejected.
  if (type == xmlSecKeyDataTypeTrusted) {
    target = ctx->trusted;
  } else if (type == xmlSecKeyDataTypeNone) {
    target = ctx->untrusted;
  } else {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_TYPE, StoreName(), nullptr,
                             "invalid type for '%s': actual=%ld and expected %s", "type", static_cast<long>(type),
                             "xmlSecKeyDataTypeTrusted, xmlSecKeyDataTypeNone");
    return -1;
  }
  xmlSecAssert2(target != nullptr, -1);
  // The store adds its own copy, which is why the caller's context can be freed afterwards.
  // ADD_ALWAYS does not look for an existing entry, so adopting a certificate twice stores it
  // twice.
  if (!CertAddCertificateContextToStore(target, cert, CERT_STORE_ADD_ALWAYS, nullptr)) {
    xmlSecMSCryptoError("CertAddCertificateContextToStore", StoreName());
    return -1;
  }
  CertFreeCertificateContext(cert);
  return 0;
}

// The adopted store joins the trusted side for searching only, so that certificates adopted later as trusted go to
// the store's own memory store and never into the caller's store.
int xmlSecMSCryptoX509StoreAdoptKeyStore(xmlSecKeyDataStorePtr store, HCERTSTORE keyStore) {
  xmlSecAssert2(CheckStore(store), -1);
  xmlSecAssert2(keyStore != nullptr, -1);
  StoreCtx* ctx = GetCtx(store);
  xmlSecAssert2(ctx->trusted != nullptr, -1);
  // Priority 2 puts the adopted store ahead of the memory store, which was added with 1, when the
  // collection is searched. The collection takes its own reference and the caller's handle is not
  // closed here.
  if (!CertAddStoreToCollection(ctx->trusted, keyStore, 0, 2)) {
    xmlSecMSCryptoError("CertAddStoreToCollection", StoreName());
    return -1;
  }
  return 0;
}

// The encoding type serves both for turning the text into a name and for the search. The result is
// the first match for any of the name forms, and the caller must free it.
PCCERT_CONTEXT xmlSecMSCryptoX509FindCertBySubject(HCERTSTORE store, LPCWSTR wcSubject, DWORD dwCertEncodingType) {
  xmlSecAssert2(store != nullptr, nullptr);
  xmlSecAssert2(wcSubject != nullptr, nullptr);
  return FindByName(wcSubject, dwCertEncodingType, [&](CERT_NAME_BLOB& subject) {
    return CertFindCertificateInStore(store, dwCertEncodingType, 0, CERT_FIND_SUBJECT_NAME, &subject, nullptr);
  });
}

xmlChar* xmlSecMSCryptoX509GetNameString(PCCERT_CONTEXT pCertContext, DWORD dwFlags) {
  xmlSecAssert2(pCertContext != nullptr, nullptr);
  // The count includes the terminating null, so a name of 10 characters gives 11 and an empty one
  // gives 1. Zero therefore does not stand for an empty name and is treated as an error.
  const DWORD n = CertGetNameStringW(pCertContext, CERT_NAME_RDN_TYPE, dwFlags, nullptr, nullptr, 0);
  if (n == 0) {
    xmlSecMSCryptoError("CertGetNameString", nullptr);
    return nullptr;
  }
  std::u16string name(n + 1, u'\0');
  if (CertGetNameStringW(pCertContext, CERT_NAME_RDN_TYPE, dwFlags, nullptr, name.data(), n + 1) == 0) {
    xmlSecMSCryptoError("CertGetNameString", nullptr);
    return nullptr;
  }
  // The UTF-8 text is a new allocation that does not depend on the local buffer. The caller
  // releases it with xmlFree, as xmlSecMSCryptoX509StoreCertError does.
  xmlChar* res = xmlSecMSCryptoConvertUnicodeToUtf8(name.c_str());
  if (res == nullptr) xmlSecMSCryptoInternalError("xmlSecMSCryptoConvertTstrToUtf8", nullptr);
  return res;
}

}  // extern "C"
