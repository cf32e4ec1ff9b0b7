// X.509 key data: the certificates and CRLs of one X509Data element in an in-memory store, and the key
// certificate whose key the xmlsec key uses; reading X509Data (certificates verified by the keys manager's X.509
// store) and writing it from a template; the raw DER certificate of a RetrievalMethod.
#include <cstdio>
#include <cstring>
#include <string>

#include <xmlsec/base64.h>
#include <xmlsec/bn.h>
#include <xmlsec/keyinfo.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/strings.h>
#include <xmlsec/xmltree.h>

#include "mscrypto/crypto.h"
#include "mscrypto/errors.h"
#include "mscrypto/names.h"
#include "platform/core/file_time.h"

namespace {

// Names both the certificate and the message encoding type, as CryptoAPI calls that take an
// encoding parameter expect. The certificate, CRL and name calls here share it.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Sits in the same allocation, directly behind the xmlSecKeyData base. Initialize must zero it and
// open the store before another method uses it, and Finalize releases what it holds.
struct X509Ctx {
  // An owned reference, separate from the items in hMemStore and not counted in numCerts. It stays
  // NULL until verification picks a certificate or AdoptKeyCert sets one.
  PCCERT_CONTEXT keyCert;
  // Holds the certificates and the CRLs together. Contexts added to it are copies, so the caller's
  // own contexts don't depend on it.
  HCERTSTORE hMemStore;
  // Raised by AdoptStored after a successful add. The public getter uses it as the upper bound for
  // pos, and the copying and writing loops take their length from it.
  DWORD numCerts;
  DWORD numCrls;
};

// The allocation size for one key data object: base plus context. The klass table passes it to
// xmlsec as objSize and CheckX509 tests against it, so a field added to X509Ctx is covered in both
// places.
constexpr xmlSecSize kX509Size = sizeof(xmlSecKeyData) + sizeof(X509Ctx);

// Steps over the base structure to reach the context. The result is meaningful only for data
// allocated with kX509Size, so the entry points run CheckX509 before calling this.
X509Ctx* GetCtx(xmlSecKeyDataPtr data) {
  return reinterpret_cast<X509Ctx*>(reinterpret_cast<xmlSecByte*>(data) + sizeof(xmlSecKeyData));
}

// Checks the id as well as the size, because other key data klasses also start with xmlSecKeyData
// but have something else, or nothing, behind it.
bool CheckX509(xmlSecKeyDataPtr data) {
  return xmlSecKeyDataIsValid(data) && xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyDataX509Id) &&
         xmlSecKeyDataCheckSize(data, kX509Size);
}

const char* X509Name() { return reinterpret_cast<const char*>(xmlSecKeyDataKlassGetName(xmlSecMSCryptoKeyDataX509Id)); }

// Certificates and CRLs are kept alike in the key data's memory store; these are the calls and the counter that
// differ between the two.
template <typename Context>
struct StoredKind {
  // The signatures match the CryptoAPI functions exactly, so the tables below can point at them
  // directly without wrappers.
  BOOL (*add)(HCERTSTORE, Context, DWORD, Context*);
  const char* addName;
  BOOL (*free)(Context);
  Context (*enumerate)(HCERTSTORE, Context);
  // A pointer to member, so that one template can raise and read either counter in whichever
  // context it is given.
  DWORD X509Ctx::*count;
  const char* getName;    // the engine's getter and adopter, as reports name them
  const char* adoptName;
};
const StoredKind<PCCERT_CONTEXT> kStoredCerts = {.add = CertAddCertificateContextToStore,
                                                 .addName = "CertAddCertificateContextToStore",
                                                 .free = CertFreeCertificateContext,
                                                 .enumerate = CertEnumCertificatesInStore,
                                                 .count = &X509Ctx::numCerts,
                                                 .getName = "xmlSecMSCryptoKeyDataX509GetCert",
                                                 .adoptName = "xmlSecMSCryptoKeyDataX509AdoptCert"};
const StoredKind<PCCRL_CONTEXT> kStoredCrls = {.add = CertAddCRLContextToStore,
                                               .addName = "CertAddCRLContextToStore",
                                               .free = CertFreeCRLContext,
                                               .enumerate = CertEnumCRLsInStore,
                                               .count = &X509Ctx::numCrls,
                                               .getName = "xmlSecMSCryptoKeyDataX509GetCrl",
                                               .adoptName = "xmlSecMSCryptoKeyDataX509AdoptCrl"};

// Adds a copy of the item to the memory store and takes the caller's reference over on success.
template <typename Context>
int AdoptStored(const char* xmlSecMSCryptoReportAs, const StoredKind<Context>& kind, xmlSecKeyDataPtr data,
                Context item) {
  // An item is still the caller's when any of these checks or the add fails. Callers therefore
  // free it on a negative result and must not touch it after a zero result.
  xmlSecAssert2(CheckX509(data), -1);
  xmlSecAssert2(item != nullptr, -1);
  X509Ctx* ctx = GetCtx(data);
  xmlSecAssert2(ctx->hMemStore != nullptr, -1);
  // CERT_STORE_ADD_ALWAYS keeps duplicates: adding the same certificate twice gives two entries
  // and a count of 2. With a flag that replaces or reuses an existing entry, the counter would run
  // ahead of what enumeration returns. The last argument is NULL because the store's own copy
  // isn't needed here.
  if (!kind.add(ctx->hMemStore, item, CERT_STORE_ADD_ALWAYS, nullptr)) {
    xmlSecMSCryptoError(kind.addName, X509Name());
    return -1;
  }
  // Comes after the add, which still reads the item. This drops the caller's reference; the store
  // keeps its copy.
  kind.free(item);
  // The parentheses are needed, since ++ binds tighter than ->*. The counter moves only after the
  // add succeeded.
  ++(ctx->*kind.count);
  return 0;
}

// The item at pos (below the kind's count) in the memory store, a reference the caller frees.
template <typename Context>
Context GetStored(const char* xmlSecMSCryptoReportAs, const StoredKind<Context>& kind, xmlSecKeyDataPtr data,
                  xmlSecSize pos) {
  xmlSecAssert2(CheckX509(data), nullptr);
  X509Ctx* ctx = GetCtx(data);
  xmlSecAssert2(ctx->hMemStore != nullptr, nullptr);
  Context item = nullptr;
  // Walks from the start on each call, so pos 2 takes three enumeration steps. The enumerator
  // frees the context passed in as the previous one, which is why the skipped items aren't freed
  // here and why only the final one is left for the caller.
  for (xmlSecSize i = 0; i <= pos; ++i) {
    item = kind.enumerate(ctx->hMemStore, item);
    // The previous context was already released by the enumerator, so nothing is left to free when
    // the store ends before pos.
    if (item == nullptr) return nullptr;
  }
  return item;
}

// Copies every item of the kind from src's memory store into dst's.
template <typename Context>
int CopyStored(const char* xmlSecMSCryptoReportAs, const StoredKind<Context>& kind, xmlSecKeyDataPtr dst,
               xmlSecKeyDataPtr src) {
  // Read once before copying, so the loop length is fixed by src's counter at the start.
  const DWORD count = GetCtx(src)->*kind.count;
  for (xmlSecSize pos = 0; pos < count; ++pos) {
    Context item = GetStored(XMLSEC_MSCRYPTO_FUNC, kind, src, pos);  // a reference of our own
    if (item == nullptr) {
      xmlSecMSCryptoInternalError2(kind.getName, X509Name(), "pos=%d", static_cast<int>(pos));
      return -1;
    }
    // On success dst's store holds its own copy and our reference is gone; on failure the
    // reference is still ours and is freed below. Items copied before the failure stay in dst.
    if (AdoptStored(XMLSEC_MSCRYPTO_FUNC, kind, dst, item) < 0) {
      xmlSecMSCryptoInternalError(kind.adoptName, X509Name());
      kind.free(item);
      return -1;
    }
  }
  return 0;
}

// Content bits of X509Data children.
constexpr int kContentCertificate = 0x1;
// Each constant is a separate bit, so a set of wanted children fits in one int and is tested with
// &.
constexpr int kContentSubjectName = 0x2;
constexpr int kContentIssuerSerial = 0x4;
constexpr int kContentSki = 0x8;
constexpr int kContentCrl = 0x10;

// The element's text when it has any besides whitespace (freed with xmlFree), else NULL; under
// XMLSEC_KEYINFO_FLAGS_STOP_ON_EMPTY_NODE an empty element is an error (*failed set).
xmlChar* NodeText(const char* xmlSecMSCryptoReportAs, xmlNodePtr node, xmlSecKeyInfoCtxPtr keyInfoCtx, bool* failed) {
  *failed = false;
  // libxml2 returns a newly allocated string that joins the text of the element and its
  // descendants. It is returned untrimmed, so surrounding whitespace reaches the caller.
  xmlChar* content = xmlNodeGetContent(node);
  if (content != nullptr && !xmlSecIsEmptyString(content)) return content;
  if (content != nullptr) xmlFree(content);
  // Without the flag the result is NULL with *failed false, which callers turn into 0: the element
  // is skipped and reading goes on with the next one.
  if ((keyInfoCtx->flags & XMLSEC_KEYINFO_FLAGS_STOP_ON_EMPTY_NODE) != 0) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_NODE_CONTENT, X509Name(), nullptr, "node=%s; reason=%s",
                             reinterpret_cast<const char*>(node->name), "empty");
    *failed = true;
  }
  return nullptr;
}

// NULL covers two cases, no keys manager in the context and no X.509 store registered with the
// manager. Callers fail in both. The store belongs to the manager and isn't freed here.
xmlSecKeyDataStorePtr X509Store(const char* xmlSecMSCryptoReportAs, xmlSecKeyInfoCtxPtr keyInfoCtx) {
  xmlSecAssert2(keyInfoCtx->keysMngr != nullptr, nullptr);
  xmlSecKeyDataStorePtr store = xmlSecKeysMngrGetDataStore(keyInfoCtx->keysMngr, xmlSecMSCryptoX509StoreId);
  if (store == nullptr) xmlSecMSCryptoInternalError("xmlSecKeysMngrGetDataStore", X509Name());
  return store;
}

// The certificate joins the key data's certificates; on failure it is freed.
int AdoptCert(const char* xmlSecMSCryptoReportAs, xmlSecKeyDataPtr data, PCCERT_CONTEXT cert) {
  // The adopting call takes the reference over only when it succeeds, so the failure branch has to
  // release it. Callers of this helper can then forget the certificate whatever the result.
  if (xmlSecMSCryptoKeyDataX509AdoptCert(data, cert) < 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataX509AdoptCert", X509Name());
    CertFreeCertificateContext(cert);
    return -1;
  }
  return 0;
}

// Adds a certificate the store found; a missing one is an error only under STOP_ON_UNKNOWN_CERT.
int AddFoundCert(const char* xmlSecMSCryptoReportAs, xmlSecKeyDataPtr data, PCCERT_CONTEXT cert,
                 xmlSecKeyInfoCtxPtr keyInfoCtx, const char* format, const char* a, const char* b) {
  if (cert == nullptr) {
    // A lookup without a match is tolerated by default, since the key may still be found from
    // other children. The element then adds nothing to the key data.
    if ((keyInfoCtx->flags & XMLSEC_KEYINFO_FLAGS_X509DATA_STOP_ON_UNKNOWN_CERT) == 0) return 0;
    // The format must hold exactly two %s conversions, for a and b. Callers with a single value
    // pass an empty string as the second.
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_CERT_NOT_FOUND, X509Name(), nullptr, format, a, b);
    return -1;
  }
  return AdoptCert(XMLSEC_MSCRYPTO_FUNC, data, cert);
}

// X509SubjectName and X509SKI: the certificate the keys manager's store finds by the element's text (a subject
// name, or a Base64 key identifier) joins the key data.
int ReadFoundByText(const char* xmlSecMSCryptoReportAs, xmlSecKeyDataPtr data, xmlNodePtr node,
                    xmlSecKeyInfoCtxPtr keyInfoCtx, bool bySki) {
  bool failed;
  xmlChar* content = NodeText(XMLSEC_MSCRYPTO_FUNC, node, keyInfoCtx, &failed);
  if (content == nullptr) return failed ? -1 : 0;
  xmlSecKeyDataStorePtr store = X509Store(XMLSEC_MSCRYPTO_FUNC, keyInfoCtx);
  int res = -1;
  if (store != nullptr) {
    const std::string text(reinterpret_cast<const char*>(content));  // the store decodes a key identifier in place
    // Exactly one of the two search texts is set; the store is asked by subject name or by key
    // identifier, not by both.
    xmlChar* subject = bySki ? nullptr : content;
    xmlChar* ski = bySki ? content : nullptr;
    PCCERT_CONTEXT cert = xmlSecMSCryptoX509StoreFindCert(store, subject, nullptr, nullptr, ski, keyInfoCtx);
    // Uses the copy made before the search, because a key identifier in content may by now be
    // decoded bytes instead of readable text.
    res = AddFoundCert(XMLSEC_MSCRYPTO_FUNC, data, cert, keyInfoCtx, bySki ? "ski=%s%s" : "subject=%s%s",
                       text.c_str(), "");
  }
  xmlFree(content);
  return res;
}

// Unlike the lookups by name, serial or identifier, this child carries the certificate itself, so
// the keys manager isn't consulted here. Verification happens later, once the children have been
// read.
int xmlSecMSCryptoX509CertificateNodeRead(xmlSecKeyDataPtr data, xmlNodePtr node, xmlSecKeyInfoCtxPtr keyInfoCtx) {
  bool failed;
  xmlChar* content = NodeText(XMLSEC_MSCRYPTO_FUNC, node, keyInfoCtx, &failed);
  if (content == nullptr) return failed ? -1 : 0;
  xmlSecSize size = 0;
  PCCERT_CONTEXT cert = nullptr;
  // Decoding overwrites the text with the bytes. That fits because Base64 turns four characters
  // into at most three bytes, and size then gives the decoded length, not the string length.
  if (xmlSecBase64DecodeInPlace(content, &size) < 0) {
    xmlSecMSCryptoInternalError("xmlSecBase64Decode", X509Name());
  } else {
    cert = CertCreateCertificateContext(kEncoding, content, size);
    if (cert == nullptr) xmlSecMSCryptoError("CertCreateCertificateContext", X509Name());
  }
  // The certificate context has its own copy of the encoded bytes, so the buffer can go on both
  // paths, success and failure.
  xmlFree(content);
  // Reached by a decoding failure as well as by a parsing failure. Each has reported its own cause
  // above, and this adds the outer step to the error trail.
  if (cert == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoX509CertBase64DerRead", X509Name());
    return -1;
  }
  return AdoptCert(XMLSEC_MSCRYPTO_FUNC, data, cert);
}

int xmlSecMSCryptoX509SubjectNameNodeRead(xmlSecKeyDataPtr data, xmlNodePtr node, xmlSecKeyInfoCtxPtr keyInfoCtx) {
  return ReadFoundByText(XMLSEC_MSCRYPTO_FUNC, data, node, keyInfoCtx, false);
}

int xmlSecMSCryptoX509SKINodeRead(xmlSecKeyDataPtr data, xmlNodePtr node, xmlSecKeyInfoCtxPtr keyInfoCtx) {
  return ReadFoundByText(XMLSEC_MSCRYPTO_FUNC, data, node, keyInfoCtx, true);
}

int xmlSecMSCryptoX509IssuerSerialNodeRead(xmlSecKeyDataPtr data, xmlNodePtr node, xmlSecKeyInfoCtxPtr keyInfoCtx) {
  const bool stopOnEmpty = (keyInfoCtx->flags & XMLSEC_KEYINFO_FLAGS_STOP_ON_EMPTY_NODE) != 0;
  xmlNodePtr cur = xmlSecGetNextElementNode(node->children);
  // Only an element without any child elements counts as empty and can be skipped. As soon as one
  // child is present, both the issuer name and the serial number are required.
  if (cur == nullptr) {
    if (!stopOnEmpty) return 0;
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_NODE_NOT_FOUND, X509Name(), "xmlSecGetNextElementNode",
                             "startNode=%s; target=%s", reinterpret_cast<const char*>(node->name),
                             reinterpret_cast<const char*>(xmlSecNodeX509IssuerName));
    return -1;
  }
  // Both slots start as NULL so that the cleanup at done can run after a failure at any step,
  // including before the first text is fetched.
  xmlChar* texts[2] = {nullptr, nullptr};
  const xmlChar* expected[2] = {xmlSecNodeX509IssuerName, xmlSecNodeX509SerialNumber};
  // Stays -1 until the lookup has run, so each jump to done reports failure. C++ forbids a goto
  // past an initialized variable in the same scope, so new locals of this function must be
  // declared before the first goto.
  int res = -1;
  // Enforces the order given by expected: issuer name first, serial number second. A serial number
  // placed first fails at i = 0, and a missing one fails at i = 1 with cur NULL, which is reported
  // as "NULL".
  for (int i = 0; i < 2; ++i) {
    if (cur == nullptr || !xmlSecCheckNodeName(cur, expected[i], xmlSecDSigNs)) {
      xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_NODE, X509Name(), nullptr, "actual=%s; expected=%s",
                               cur != nullptr ? reinterpret_cast<const char*>(cur->name) : "NULL",
                               reinterpret_cast<const char*>(expected[i]));
      goto done;
    }
    texts[i] = xmlNodeGetContent(cur);
    // Empty text is an error here whatever the STOP_ON_EMPTY_NODE flag says, because a search
    // needs both values.
    if (texts[i] == nullptr || xmlSecIsEmptyString(texts[i])) {
      xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_NODE_CONTENT, X509Name(), nullptr, "node=%s; reason=%s",
                               reinterpret_cast<const char*>(cur->name), "empty");
      goto done;
    }
    cur = xmlSecGetNextElementNode(cur->next);
  }
  // After two passes cur is whatever element follows the serial number. A third child makes the
  // whole element invalid.
  if (cur != nullptr) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_UNEXPECTED_NODE, X509Name(), nullptr, "node=%s",
                             reinterpret_cast<const char*>(cur->name));
    goto done;
  }
  if (xmlSecKeyDataStorePtr store = X509Store(XMLSEC_MSCRYPTO_FUNC, keyInfoCtx)) {
    PCCERT_CONTEXT cert = xmlSecMSCryptoX509StoreFindCert(store, nullptr, texts[0], texts[1], nullptr, keyInfoCtx);
    res = AddFoundCert(XMLSEC_MSCRYPTO_FUNC, data, cert, keyInfoCtx, "issuerName=%s;issuerSerial=%s",
                       reinterpret_cast<const char*>(texts[0]), reinterpret_cast<const char*>(texts[1]));
  }
done:
  for (xmlChar* t : texts) {
    if (t != nullptr) xmlFree(t);
  }
  return res;
}

// Decodes in the caller's buffer, so buf no longer holds the Base64 text afterwards. The caller
// still owns and frees it, and also owns the returned CRL.
PCCRL_CONTEXT xmlSecMSCryptoX509CrlBase64DerRead(xmlChar* buf, xmlSecKeyInfoCtxPtr) {
  xmlSecSize size = 0;
  if (xmlSecBase64DecodeInPlace(buf, &size) < 0) {
    xmlSecMSCryptoInternalError("xmlSecBase64Decode", X509Name());
    return nullptr;
  }
  PCCRL_CONTEXT crl = CertCreateCRLContext(kEncoding, buf, size);
  if (crl == nullptr) xmlSecMSCryptoError("CertCreateCRLContext", X509Name());
  return crl;
}

int xmlSecMSCryptoX509CRLNodeRead(xmlSecKeyDataPtr data, xmlNodePtr node, xmlSecKeyInfoCtxPtr keyInfoCtx) {
  bool failed;
  xmlChar* content = NodeText(XMLSEC_MSCRYPTO_FUNC, node, keyInfoCtx, &failed);
  if (content == nullptr) return failed ? -1 : 0;
  // The CRL context keeps its own copy of the encoded bytes, so content can be freed before the
  // result is checked.
  PCCRL_CONTEXT crl = xmlSecMSCryptoX509CrlBase64DerRead(content, keyInfoCtx);
  xmlFree(content);
  if (crl == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoX509CrlBase64DerRead", X509Name());
    return -1;
  }
  // A CRL goes to the same memory store as the certificates. It must be there before verification
  // runs, because the store verifier is handed that memory store.
  if (xmlSecMSCryptoKeyDataX509AdoptCrl(data, crl) < 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataX509AdoptCrl", X509Name());
    CertFreeCRLContext(crl);
    return -1;
  }
  return 0;
}

// Ties an element name to the function that reads it and to the name under which a failure is
// reported. A new kind of child needs one more row and no change to the loop.
struct ChildReader {
  const xmlChar* name;
  int (*read)(xmlSecKeyDataPtr, xmlNodePtr, xmlSecKeyInfoCtxPtr);
  const char* subject;
};

const ChildReader kChildReaders[] = {
    {xmlSecNodeX509Certificate, xmlSecMSCryptoX509CertificateNodeRead, "xmlSecMSCryptoX509CertificateNodeRead"},
    {xmlSecNodeX509SubjectName, xmlSecMSCryptoX509SubjectNameNodeRead, "xmlSecMSCryptoX509SubjectNameNodeRead"},
    {xmlSecNodeX509IssuerSerial, xmlSecMSCryptoX509IssuerSerialNodeRead, "xmlSecMSCryptoX509IssuerSerialNodeRead"},
    {xmlSecNodeX509SKI, xmlSecMSCryptoX509SKINodeRead, "xmlSecMSCryptoX509SKINodeRead"},
    {xmlSecNodeX509CRL, xmlSecMSCryptoX509CRLNodeRead, "xmlSecMSCryptoX509CRLNodeRead"},
};

int xmlSecMSCryptoX509DataNodeRead(xmlSecKeyDataPtr data, xmlNodePtr node, xmlSecKeyInfoCtxPtr keyInfoCtx) {
  // Children are handled in document order. A failure stops the loop at once, and whatever earlier
  // children added stays in the key data.
  for (xmlNodePtr cur = xmlSecGetNextElementNode(node->children); cur != nullptr;
       cur = xmlSecGetNextElementNode(cur->next)) {
    const ChildReader* reader = nullptr;
    for (const ChildReader& r : kChildReaders) {
      // The namespace has to match as well as the name, so an X509Certificate element from another
      // namespace counts as unknown. The names in the table differ, so at most one row matches.
      if (xmlSecCheckNodeName(cur, r.name, xmlSecDSigNs)) reader = &r;
    }
    if (reader == nullptr) {
      // Unknown children are passed over by default. With the flag set, the first one makes the
      // whole X509Data unreadable.
      if ((keyInfoCtx->flags & XMLSEC_KEYINFO_FLAGS_X509DATA_STOP_ON_UNKNOWN_CHILD) == 0) continue;
      xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_UNEXPECTED_NODE, X509Name(), nullptr, "node=%s",
                               reinterpret_cast<const char*>(cur->name));
      return -1;
    }
    if (reader->read(data, cur, keyInfoCtx) < 0) {
      xmlSecMSCryptoInternalError(reader->subject, X509Name());
      return -1;
    }
  }
  return 0;
}

int xmlSecMSCryptoKeyDataX509VerifyAndExtractKey(xmlSecKeyDataPtr data, xmlSecKeyPtr key,
                                                 xmlSecKeyInfoCtxPtr keyInfoCtx) {
  // Runs after the certificates and CRLs are in the memory store. It lets the keys manager's store
  // choose and verify the key certificate, then gives the key its value and validity period. A
  // zero result doesn't mean a key was found: callers have to look at the key's value.
  xmlSecAssert2(CheckX509(data), -1);
  xmlSecAssert2(key != nullptr, -1);
  xmlSecAssert2(keyInfoCtx != nullptr, -1);
  xmlSecAssert2(keyInfoCtx->keysMngr != nullptr, -1);
  X509Ctx* ctx = GetCtx(data);
  xmlSecAssert2(ctx->hMemStore != nullptr, -1);
  // Fetched before the check for an existing key, so a missing store is an error even when there
  // would be nothing left to extract.
  xmlSecKeyDataStorePtr store = X509Store(XMLSEC_MSCRYPTO_FUNC, keyInfoCtx);
  if (store == nullptr) return -1;
  // The first result wins. When a key has several X509Data elements, later ones still add their
  // certificates, but they don't replace a key certificate or value already set.
  if (ctx->keyCert != nullptr || xmlSecKeyGetValue(key) != nullptr) return 0;

  PCCERT_CONTEXT cert = xmlSecMSCryptoX509StoreVerify(store, ctx->hMemStore, keyInfoCtx);
  // No acceptable certificate leaves the key without a value and still returns 0, unless
  // STOP_ON_INVALID_CERT asks for an error.
  if (cert == nullptr) {
    if ((keyInfoCtx->flags & XMLSEC_KEYINFO_FLAGS_X509DATA_STOP_ON_INVALID_CERT) == 0) return 0;
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_CERT_NOT_FOUND, X509Name(), nullptr, "details=%s", "NULL");
    return -1;
  }
  // Two references are needed: this one stays with the key data, while cert itself is handed to
  // the key value below.
  ctx->keyCert = CertDuplicateCertificateContext(cert);
  if (ctx->keyCert == nullptr) {
    xmlSecMSCryptoError("CertDuplicateCertificateContext", X509Name());
    CertFreeCertificateContext(cert);
    return -1;
  }
  xmlSecKeyDataPtr keyValue = nullptr;
  // Private is tested first, so a request with both bits set asks for the private key. There is no
  // second attempt with the public key when that fails.
  if ((keyInfoCtx->keyReq.keyType & xmlSecKeyDataTypePrivate) != 0) {
    keyValue = xmlSecMSCryptoCertAdopt(cert, xmlSecKeyDataTypePrivate);
  } else if ((keyInfoCtx->keyReq.keyType & xmlSecKeyDataTypePublic) != 0) {
    keyValue = xmlSecMSCryptoCertAdopt(cert, xmlSecKeyDataTypePublic);
  }
  // The certificate wasn't taken over, so it is freed here. A request with neither the private nor
  // the public bit also ends in this branch.
  if (keyValue == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoCertAdopt", X509Name());
    CertFreeCertificateContext(cert);
    return -1;
  }
  // From here on cert belongs to keyValue, so the failure paths destroy keyValue and must not free
  // cert as well.
  if (!xmlSecKeyReqMatchKeyValue(&keyInfoCtx->keyReq, keyValue)) {
    xmlSecMSCryptoInternalError("xmlSecKeyReqMatchKeyValue", X509Name());
    xmlSecKeyDataDestroy(keyValue);
    return -1;
  }
  // On success the key owns keyValue; on failure it is still ours to destroy.
  if (xmlSecKeySetValue(key, keyValue) < 0) {
    xmlSecMSCryptoInternalError("xmlSecKeySetValue", X509Name());
    xmlSecKeyDataDestroy(keyValue);
    return -1;
  }
  // xmlsec's key validity fields are seconds since 1970.
  key->notValidBefore = static_cast<time_t>(tessarin::core::UnixSecondsOf(ctx->keyCert->pCertInfo->NotBefore));
  // Both dates are read through ctx->keyCert, because cert was handed over to the key value and is
  // no longer ours to use.
  key->notValidAfter = static_cast<time_t>(tessarin::core::UnixSecondsOf(ctx->keyCert->pCertInfo->NotAfter));
  return 0;
}

// ---- Writing ----

// What the template's X509Data asks for: a bit per empty child; no child at all asks for certificates and CRLs.
int TemplateContent(xmlNodePtr node) {
  struct Bit {
    const xmlChar* name;
    int bit;
  };
  static const Bit kBits[] = {{xmlSecNodeX509Certificate, kContentCertificate},
                              {xmlSecNodeX509SubjectName, kContentSubjectName},
                              {xmlSecNodeX509IssuerSerial, kContentIssuerSerial},
                              {xmlSecNodeX509SKI, kContentSki},
                              {xmlSecNodeX509CRL, kContentCrl}};
  int content = 0;
  bool anyChild = false;
  for (xmlNodePtr cur = xmlSecGetNextElementNode(node->children); cur != nullptr;
       cur = xmlSecGetNextElementNode(cur->next)) {
    anyChild = true;
    // A child that already has content isn't a request, but it still counts as a child. A template
    // holding only a filled-in X509SubjectName therefore gives 0, and nothing is added to it.
    if (!xmlSecIsEmptyNode(cur)) continue;
    for (const Bit& b : kBits) {
      if (xmlSecCheckNodeName(cur, b.name, xmlSecDSigNs)) content |= b.bit;
    }
  }
  // Without children the result is 0x1 | 0x10 = 0x11. With an empty X509Certificate and an empty
  // X509SKI it is 0x1 | 0x8 = 0x9.
  return anyChild ? content : (kContentCertificate | kContentCrl);
}

// Base64 text contains no characters special to XML, so it can be set without escaping. The node
// keeps its own copy, so text is freed here. On failure the node is left as it was.
bool SetBase64(xmlNodePtr node, const BYTE* data, DWORD size, int columns) {
  xmlChar* text = xmlSecBase64Encode(data, size, columns);
  if (text == nullptr) return false;
  xmlNodeSetContent(node, text);
  xmlFree(text);
  return true;
}

xmlChar* xmlSecMSCryptoX509NameWrite(PCERT_NAME_BLOB name) {
  // The reverse flag turns the order of the name's parts around: a name encoded as C, O, CN is
  // written as CN, O, C. Issuer and subject names go through this one function and so come out in
  // the same form.
  const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
  // The first call only measures. The count is in characters and includes the terminating NUL, so
  // the second call gets a buffer of exactly n.
  const DWORD n = CertNameToStrW(kEncoding, name, type, nullptr, 0);
  if (n == 0) {
    xmlSecMSCryptoError("CertNameToStr", nullptr);
    return nullptr;
  }
  std::u16string wide(n, u'\0');
  if (CertNameToStrW(kEncoding, name, type, wide.data(), n) == 0) {
    xmlSecMSCryptoError("CertNameToStr", nullptr);
    return nullptr;
  }
  // Only a pointer is passed, so conversion ends at the terminating NUL and not at the string's
  // size. The caller frees the result with xmlFree.
  return xmlSecMSCryptoConvertUnicodeToUtf8(wide.c_str());
}

// The little-endian integer blob as an unsigned decimal number.
int xmlSecMSCryptoASN1IntegerWrite(xmlNodePtr node, PCRYPT_INTEGER_BLOB num) {
  xmlSecBn bn;
  if (xmlSecBnInitialize(&bn, num->cbData + 1) < 0) return -1;
  int res = -1;
  // An empty blob is replaced by a single zero byte and so is written as 0. Otherwise the bytes
  // are loaded as they are and then reversed, because xmlSecBn keeps the highest byte first: 34 12
  // (hex) becomes 12 34, which prints as 4660.
  if (xmlSecBnSetData(&bn, num->cbData > 0 ? num->pbData : reinterpret_cast<const BYTE*>("\0"),
                      num->cbData > 0 ? num->cbData : 1) == 0 &&
      xmlSecBnReverse(&bn) == 0) {
    xmlChar* text = xmlSecBnToDecString(&bn);
    if (text != nullptr) {
      xmlNodeSetContent(node, text);
      xmlFree(text);
      res = 0;
    }
  }
  xmlSecBnFinalize(&bn);
  return res;
}

xmlChar* xmlSecMSCryptoX509SKIWrite(PCCERT_CONTEXT cert) {
  // Looks for the subject key identifier extension first. For a certificate without one, the
  // property call below would supply a computed hash instead, so this check keeps such a value out
  // of the XML.
  if (CertFindExtension("2.5.29.14", cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension) == nullptr) {
    xmlSecMSCryptoError("CertFindExtension", X509Name());
    return nullptr;
  }
  DWORD len = 0;
  // Asks for the length only; a length of 0 is treated as a failure as well. The second call then
  // fills a buffer of that size.
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_IDENTIFIER_PROP_ID, nullptr, &len) || len == 0) {
    xmlSecMSCryptoError("CertGetCertificateContextProperty", X509Name());
    return nullptr;
  }
  std::string ski(len, '\0');
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_IDENTIFIER_PROP_ID, ski.data(), &len)) {
    xmlSecMSCryptoError("CertGetCertificateContextProperty", X509Name());
    return nullptr;
  }
  // Zero columns means no line breaks, so the identifier comes out as one line whatever the
  // context's line size.
  return xmlSecBase64Encode(reinterpret_cast<const BYTE*>(ski.data()), len, 0);
}

int xmlSecMSCryptoX509CertificateNodeWrite(PCCERT_CONTEXT cert, xmlNodePtr node, xmlSecKeyInfoCtxPtr keyInfoCtx) {
  if (cert->pbCertEncoded == nullptr || cert->cbCertEncoded == 0) {
    xmlSecMSCryptoError("cert->pbCertEncoded", X509Name());
    return -1;
  }
  // Uses an empty X509Certificate child of the template when there is one and adds a new child
  // otherwise. With one empty child and two certificates, the first fills it and the second gets
  // an element of its own.
  xmlNodePtr cur = xmlSecEnsureEmptyChild(node, xmlSecNodeX509Certificate, xmlSecDSigNs);
  return cur != nullptr && SetBase64(cur, cert->pbCertEncoded, cert->cbCertEncoded, keyInfoCtx->base64LineSize) ? 0
                                                                                                               : -1;
}

int SubjectNameNodeWrite(const char* xmlSecMSCryptoReportAs, PCCERT_CONTEXT cert, xmlNodePtr node) {
  xmlChar* name = xmlSecMSCryptoX509NameWrite(&cert->pCertInfo->Subject);
  if (name == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoX509NameWrite(&(cert->pCertInfo->Subject))", X509Name());
    return -1;
  }
  xmlNodePtr cur = xmlSecEnsureEmptyChild(node, xmlSecNodeX509SubjectName, xmlSecDSigNs);
  // Names may contain characters such as & or <, so this call escapes them. Plain
  // xmlNodeSetContent would treat & as the start of an entity reference.
  const int res = cur != nullptr ? xmlSecNodeEncodeAndSetContent(cur, name) : -1;
  xmlFree(name);
  return res;
}

int xmlSecMSCryptoX509IssuerSerialNodeWrite(PCCERT_CONTEXT cert, xmlNodePtr node) {
  xmlNodePtr issuerSerial = xmlSecEnsureEmptyChild(node, xmlSecNodeX509IssuerSerial, xmlSecDSigNs);
  if (issuerSerial == nullptr) return -1;
  // Both children are created before either is filled, which puts the issuer name ahead of the
  // serial number in a new element. The reader above insists on that order.
  xmlNodePtr issuerName = xmlSecEnsureEmptyChild(issuerSerial, xmlSecNodeX509IssuerName, xmlSecDSigNs);
  xmlNodePtr serial = xmlSecEnsureEmptyChild(issuerSerial, xmlSecNodeX509SerialNumber, xmlSecDSigNs);
  if (issuerName == nullptr || serial == nullptr) return -1;
  xmlChar* name = xmlSecMSCryptoX509NameWrite(&cert->pCertInfo->Issuer);
  if (name == nullptr) return -1;
  const int res = xmlSecNodeEncodeAndSetContent(issuerName, name);
  xmlFree(name);
  if (res < 0) return -1;
  // The serial number is written in decimal, as the signature schema's integer type requires,
  // while the debug output shows it in hexadecimal.
  return xmlSecMSCryptoASN1IntegerWrite(serial, &cert->pCertInfo->SerialNumber);
}

int SkiNodeWrite(PCCERT_CONTEXT cert, xmlNodePtr node) {
  // The identifier is computed before the tree is touched, so a certificate without one fails
  // without adding an X509SKI element.
  xmlChar* ski = xmlSecMSCryptoX509SKIWrite(cert);
  if (ski == nullptr) return -1;
  xmlNodePtr cur = xmlSecEnsureEmptyChild(node, xmlSecNodeX509SKI, xmlSecDSigNs);
  if (cur != nullptr) xmlNodeSetContent(cur, ski);
  xmlFree(ski);
  return cur != nullptr ? 0 : -1;
}

int xmlSecMSCryptoX509CRLNodeWrite(PCCRL_CONTEXT crl, xmlNodePtr node, xmlSecKeyInfoCtxPtr keyInfoCtx) {
  xmlNodePtr cur = xmlSecAddChild(node, xmlSecNodeX509CRL, xmlSecDSigNs);
  return cur != nullptr && SetBase64(cur, crl->pbCrlEncoded, crl->cbCrlEncoded, keyInfoCtx->base64LineSize) ? 0 : -1;
}

int xmlSecMSCryptoKeyDataX509XmlWrite(xmlSecKeyDataId id, xmlSecKeyPtr key, xmlNodePtr node,
                                      xmlSecKeyInfoCtxPtr keyInfoCtx) {
  xmlSecAssert2(id == xmlSecMSCryptoKeyDataX509Id, -1);
  xmlSecAssert2(key != nullptr, -1);
  xmlSecAssert2(node != nullptr, -1);
  xmlSecAssert2(keyInfoCtx != nullptr, -1);
  // Read once, before anything is written. The loops below fill the same children, so a later look
  // at the node would see them as non-empty and lose the request.
  const int content = TemplateContent(node);
  xmlSecKeyDataPtr data = xmlSecKeyGetData(key, id);
  // A key without X.509 data is no error: the template stays as it is.
  if (data == nullptr) return 0;

  const xmlSecSize numCerts = xmlSecMSCryptoKeyDataX509GetCertsSize(data);
  // Goes certificate by certificate, writing all requested forms of one before moving to the next.
  // A failure returns at once and leaves the children already written in the tree. The key
  // certificate isn't written separately; only the memory store's items are.
  for (xmlSecSize pos = 0; pos < numCerts; ++pos) {
    PCCERT_CONTEXT cert = xmlSecMSCryptoKeyDataX509GetCert(data, pos);
    if (cert == nullptr) {
      xmlSecMSCryptoInternalError2("xmlSecMSCryptoKeyDataX509GetCert", X509Name(), "pos=%d", static_cast<int>(pos));
      return -1;
    }
    struct Writer {
      int bit;
      const char* subject;
    };
    // The order of the rows is the order in which the forms of one certificate are written. The
    // text is only the name used in the error report.
    static const Writer kWriters[] = {{kContentCertificate, "xmlSecMSCryptoX509CertificateNodeWrite"},
                                      {kContentSubjectName, "xmlSecMSCryptoX509SubjectNameNodeWrite"},
                                      {kContentIssuerSerial, "xmlSecMSCryptoX509IssuerSerialNodeWrite"},
                                      {kContentSki, "xmlSecMSCryptoX509SKINodeWrite"}};
    for (const Writer& w : kWriters) {
      if ((content & w.bit) == 0) continue;
      int res = -1;
      // The writers take different arguments, so they are called through a switch instead of
      // function pointers. A new row in kWriters needs a case here too; otherwise res stays -1 and
      // writing fails.
      switch (w.bit) {
        case kContentCertificate:
          res = xmlSecMSCryptoX509CertificateNodeWrite(cert, node, keyInfoCtx);
          break;
        case kContentSubjectName:
          res = SubjectNameNodeWrite(XMLSEC_MSCRYPTO_FUNC, cert, node);
          break;
        case kContentIssuerSerial:
          res = xmlSecMSCryptoX509IssuerSerialNodeWrite(cert, node);
          break;
        case kContentSki:
          res = SkiNodeWrite(cert, node);
          break;
      }
      if (res < 0) {
        xmlSecMSCryptoInternalError2(w.subject, X509Name(), "pos=%d", static_cast<int>(pos));
        CertFreeCertificateContext(cert);
        return -1;
      }
    }
    // GetCert returned a reference of our own, so it is released after each round, just as in the
    // error branch above.
    CertFreeCertificateContext(cert);
  }

  if ((content & kContentCrl) != 0) {
    const xmlSecSize numCrls = xmlSecMSCryptoKeyDataX509GetCrlsSize(data);
    for (xmlSecSize pos = 0; pos < numCrls; ++pos) {
      PCCRL_CONTEXT crl = xmlSecMSCryptoKeyDataX509GetCrl(data, pos);
      if (crl == nullptr) {
        xmlSecMSCryptoInternalError2("xmlSecMSCryptoKeyDataX509GetCrl", X509Name(), "pos=%d", static_cast<int>(pos));
        return -1;
      }
      const int res = xmlSecMSCryptoX509CRLNodeWrite(crl, node, keyInfoCtx);
      // Released before the result is checked, so the success and failure paths share one call.
      CertFreeCRLContext(crl);
      if (res < 0) {
        xmlSecMSCryptoInternalError2("xmlSecMSCryptoX509CRLNodeWrite", X509Name(), "pos=%d", static_cast<int>(pos));
        return -1;
      }
    }
  }
  return 0;
}

// ---- Klass methods ----

int xmlSecMSCryptoKeyDataX509Initialize(xmlSecKeyDataPtr data) {
  xmlSecAssert2(CheckX509(data), -1);
  X509Ctx* ctx = GetCtx(data);
  // Zeroing comes first so that keyCert and hMemStore are NULL and both counters are 0 even when
  // the store can't be opened. Finalize relies on this to tell what there is to release.
  std::memset(ctx, 0, sizeof *ctx);
  ctx->hMemStore = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (ctx->hMemStore == nullptr) {
    xmlSecMSCryptoError("CertOpenStore", X509Name());
    return -1;
  }
  return 0;
}

void xmlSecMSCryptoKeyDataX509Finalize(xmlSecKeyDataPtr data) {
  xmlSecAssert(CheckX509(data));
  X509Ctx* ctx = GetCtx(data);
  // Either member may be NULL here, for example when Initialize couldn't open the store.
  if (ctx->keyCert != nullptr) CertFreeCertificateContext(ctx->keyCert);
  // With flags 0, contexts that callers still hold remain valid after the close; the memory goes
  // when the last of them is freed.
  if (ctx->hMemStore != nullptr && !CertCloseStore(ctx->hMemStore, 0)) {
    xmlSecMSCryptoError("CertCloseStore", X509Name());
  }
  // Clears the stale pointers and counters, so a freed certificate or closed store can't be
  // reached through this context again.
  std::memset(ctx, 0, sizeof *ctx);
}

int xmlSecMSCryptoKeyDataX509Duplicate(xmlSecKeyDataPtr dst, xmlSecKeyDataPtr src) {
  xmlSecAssert2(CheckX509(dst), -1);
  xmlSecAssert2(CheckX509(src), -1);
  // Adds to dst and doesn't clear it first, so dst is expected to be freshly initialized. If the
  // CRLs fail, the certificates already copied stay in dst.
  if (CopyStored(XMLSEC_MSCRYPTO_FUNC, kStoredCerts, dst, src) < 0 ||
      CopyStored(XMLSEC_MSCRYPTO_FUNC, kStoredCrls, dst, src) < 0) {
    return -1;
  }
  if (PCCERT_CONTEXT keyCert = GetCtx(src)->keyCert) {
    // The key certificate isn't counted among the stored items, so it needs its own step.
    // Duplicating only raises the reference count: src and dst share one context, and each
    // releases its own reference.
    PCCERT_CONTEXT dup = CertDuplicateCertificateContext(keyCert);
    if (dup == nullptr) {
      xmlSecMSCryptoError("CertDuplicateCertificateContext", X509Name());
      return -1;
    }
    // Takes dup over. Its two conditions, a valid dst and a non-NULL certificate, were both
    // checked above.
    xmlSecMSCryptoKeyDataX509AdoptKeyCert(dst, dup);
  }
  return 0;
}

// Certificates alone don't say whether a public or a private key is present; that is answered by
// the key value extracted from them.
xmlSecKeyDataType xmlSecMSCryptoKeyDataX509GetType(xmlSecKeyDataPtr) { return xmlSecKeyDataTypeUnknown; }
const xmlChar* xmlSecMSCryptoKeyDataX509GetIdentifier(xmlSecKeyDataPtr) { return nullptr; }

int xmlSecMSCryptoKeyDataX509XmlRead(xmlSecKeyDataId id, xmlSecKeyPtr key, xmlNodePtr node,
                                     xmlSecKeyInfoCtxPtr keyInfoCtx) {
  xmlSecAssert2(id == xmlSecMSCryptoKeyDataX509Id, -1);
  xmlSecAssert2(key != nullptr, -1);
  xmlSecAssert2(node != nullptr, -1);
  xmlSecAssert2(keyInfoCtx != nullptr, -1);
  // Returns the key's existing X.509 data or attaches a new one, so several X509Data elements
  // collect in one object. The key owns it, which is why the error paths below don't destroy it.
  xmlSecKeyDataPtr data = xmlSecKeyEnsureData(key, id);
  if (data == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecKeyEnsureData", X509Name());
    return -1;
  }
  if (xmlSecMSCryptoX509DataNodeRead(data, node, keyInfoCtx) < 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoX509DataNodeRead", X509Name());
    return -1;
  }
  // Runs only after all children are read, so that intermediate certificates and CRLs can be used
  // whatever their order in the element.
  if (xmlSecMSCryptoKeyDataX509VerifyAndExtractKey(data, key, keyInfoCtx) < 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataX509VerifyAndExtractKey", X509Name());
    return -1;
  }
  return 0;
}

void PrintSerial(FILE* output, const CRYPT_INTEGER_BLOB& serial) {
  // Counts down from the last byte, because the blob is stored lowest byte first: 34 12 is printed
  // as 12:34. The separator is left out after byte 0, and an empty blob prints nothing.
  for (DWORD i = serial.cbData; i > 0; --i) {
    std::fprintf(output, i > 1 ? "%02x:" : "%02x", serial.pbData[i - 1]);
  }
}

void xmlSecMSCryptoX509CertDebugDump(PCCERT_CONTEXT cert, FILE* output) {
  // NameWrite may return NULL. The dump then shows an empty name and goes on, since debug output
  // has no way to return an error.
  xmlChar* subject = xmlSecMSCryptoX509NameWrite(&cert->pCertInfo->Subject);
  xmlChar* issuer = xmlSecMSCryptoX509NameWrite(&cert->pCertInfo->Issuer);
  std::fprintf(output, "=== X509 Certificate\n");
  std::fprintf(output, "==== Subject Name: %s\n", subject != nullptr ? reinterpret_cast<char*>(subject) : "");
  std::fprintf(output, "==== Issuer Name: %s\n", issuer != nullptr ? reinterpret_cast<char*>(issuer) : "");
  std::fprintf(output, "==== Issuer Serial: ");
  PrintSerial(output, cert->pCertInfo->SerialNumber);
  std::fprintf(output, "\n");
  if (subject != nullptr) xmlFree(subject);
  if (issuer != nullptr) xmlFree(issuer);
}

void xmlSecMSCryptoX509CertDebugXmlDump(PCCERT_CONTEXT cert, FILE* output) {
  xmlChar* subject = xmlSecMSCryptoX509NameWrite(&cert->pCertInfo->Subject);
  xmlChar* issuer = xmlSecMSCryptoX509NameWrite(&cert->pCertInfo->Issuer);
  std::fprintf(output, "<SubjectName>");
  // Escapes the name for XML, unlike the plain text dump.
  if (subject != nullptr) xmlSecPrintXmlString(output, subject);
  std::fprintf(output, "</SubjectName>\n<IssuerName>");
  if (issuer != nullptr) xmlSecPrintXmlString(output, issuer);
  std::fprintf(output, "</IssuerName>\n<SerialNumber>");
  PrintSerial(output, cert->pCertInfo->SerialNumber);
  std::fprintf(output, "</SerialNumber>\n");
  if (subject != nullptr) xmlFree(subject);
  if (issuer != nullptr) xmlFree(issuer);
}

void DumpCerts(const char* xmlSecMSCryptoReportAs, xmlSecKeyDataPtr data, FILE* output, bool xml) {
  xmlSecAssert(CheckX509(data));
  xmlSecAssert(output != nullptr);
  // Both dump functions have the same signature, so the walk over the certificates is shared and
  // only the headings depend on xml. CRLs aren't listed in either form.
  auto dump = xml ? xmlSecMSCryptoX509CertDebugXmlDump : xmlSecMSCryptoX509CertDebugDump;
  std::fprintf(output, xml ? "<X509Data>\n" : "=== X509 Data:\n");
  // A borrowed pointer that the key data keeps, so it isn't freed, in contrast to the references
  // from GetCert below.
  if (PCCERT_CONTEXT keyCert = GetCtx(data)->keyCert) {
    std::fprintf(output, xml ? "<KeyCertificate>\n" : "==== Key Certificate:\n");
    dump(keyCert, output);
    if (xml) std::fprintf(output, "</KeyCertificate>\n");
  }
  const xmlSecSize numCerts = xmlSecMSCryptoKeyDataX509GetCertsSize(data);
  for (xmlSecSize pos = 0; pos < numCerts; ++pos) {
    PCCERT_CONTEXT cert = xmlSecMSCryptoKeyDataX509GetCert(data, pos);
    if (cert == nullptr) continue;
    std::fprintf(output, xml ? "<Certificate>\n" : "==== Certificate:\n");
    dump(cert, output);
    if (xml) std::fprintf(output, "</Certificate>\n");
    CertFreeCertificateContext(cert);
  }
  if (xml) std::fprintf(output, "</X509Data>\n");
}

void xmlSecMSCryptoKeyDataX509DebugDump(xmlSecKeyDataPtr data, FILE* output) {
  DumpCerts(XMLSEC_MSCRYPTO_FUNC, data, output, false);
}
void xmlSecMSCryptoKeyDataX509DebugXmlDump(xmlSecKeyDataPtr data, FILE* output) {
  DumpCerts(XMLSEC_MSCRYPTO_FUNC, data, output, true);
}

PCCERT_CONTEXT xmlSecMSCryptoX509CertDerRead(const xmlSecByte* buf, xmlSecSize size) {
  PCCERT_CONTEXT cert = CertCreateCertificateContext(kEncoding, buf, size);
  if (cert == nullptr) xmlSecMSCryptoError("CertCreateCertificateContext", X509Name());
  return cert;
}

int xmlSecMSCryptoKeyDataRawX509CertBinRead(xmlSecKeyDataId id, xmlSecKeyPtr key, const xmlSecByte* buf,
                                            xmlSecSize bufSize, xmlSecKeyInfoCtxPtr keyInfoCtx) {
  // A raw certificate has no storage of its own. It is parsed, added to the key's ordinary X.509
  // data, and then goes through the same verification as certificates from an X509Data element.
  xmlSecAssert2(id == xmlSecMSCryptoKeyDataRawX509CertId, -1);
  xmlSecAssert2(key != nullptr, -1);
  xmlSecAssert2(buf != nullptr, -1);
  xmlSecAssert2(bufSize > 0, -1);
  xmlSecAssert2(keyInfoCtx != nullptr, -1);
  const char* name = reinterpret_cast<const char*>(xmlSecKeyDataKlassGetName(id));
  // Parsed before the key is touched, so malformed bytes don't leave empty X.509 data attached to
  // it.
  PCCERT_CONTEXT cert = xmlSecMSCryptoX509CertDerRead(buf, bufSize);
  if (cert == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoX509CertDerRead", name);
    return -1;
  }
  xmlSecKeyDataPtr data = xmlSecKeyEnsureData(key, xmlSecMSCryptoKeyDataX509Id);
  if (data == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecKeyEnsureData", name);
    CertFreeCertificateContext(cert);
    return -1;
  }
  if (xmlSecMSCryptoKeyDataX509AdoptCert(data, cert) < 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataX509AdoptCert", name);
    CertFreeCertificateContext(cert);
    return -1;
  }
  // The key data took cert over in the step above, so a failure from here on must not free it.
  if (xmlSecMSCryptoKeyDataX509VerifyAndExtractKey(data, key, keyInfoCtx) < 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataX509VerifyAndExtractKey", name);
    return -1;
  }
  return 0;
}

// xmlsec allocates objSize bytes per object and calls the methods through this table, so objSize
// has to include the context. The usage flags allow X509Data to be read and written inside KeyInfo
// and to be read as the XML target of a RetrievalMethod.
xmlSecKeyDataKlass g_x509Klass = {
    .klassSize = sizeof(xmlSecKeyDataKlass),
    .objSize = kX509Size,
    .name = BAD_CAST "x509",
    .usage =
        xmlSecKeyDataUsageKeyInfoNodeRead | xmlSecKeyDataUsageKeyInfoNodeWrite | xmlSecKeyDataUsageRetrievalMethodNodeXml,
    .href = xmlSecMSCryptoHrefX509Data,
    .dataNodeName = xmlSecNodeX509Data,
    .dataNodeNs = xmlSecDSigNs,
    .initialize = xmlSecMSCryptoKeyDataX509Initialize,
    .duplicate = xmlSecMSCryptoKeyDataX509Duplicate,
    .finalize = xmlSecMSCryptoKeyDataX509Finalize,
    .generate = nullptr,
    .getType = xmlSecMSCryptoKeyDataX509GetType,
    .getSize = nullptr,
    .getIdentifier = xmlSecMSCryptoKeyDataX509GetIdentifier,
    .xmlRead = xmlSecMSCryptoKeyDataX509XmlRead,
    .xmlWrite = xmlSecMSCryptoKeyDataX509XmlWrite,
    .binRead = nullptr,
    .binWrite = nullptr,
    .debugDump = xmlSecMSCryptoKeyDataX509DebugDump,
    .debugXmlDump = xmlSecMSCryptoKeyDataX509DebugXmlDump,
    .reserved0 = nullptr,
    .reserved1 = nullptr,
};

// Only binRead is set, and objSize is the bare base, because the certificate ends up in data of
// the X.509 klass. The usage flag limits it to binary RetrievalMethod targets.
xmlSecKeyDataKlass g_rawX509CertKlass = {
    .klassSize = sizeof(xmlSecKeyDataKlass),
    .objSize = sizeof(xmlSecKeyData),
    .name = BAD_CAST "raw-x509-cert",
    .usage = xmlSecKeyDataUsageRetrievalMethodNodeBin,
    .href = xmlSecMSCryptoHrefRawX509Cert,
    .dataNodeName = nullptr,
    .dataNodeNs = xmlSecDSigNs,
    .initialize = nullptr,
    .duplicate = nullptr,
    .finalize = nullptr,
    .generate = nullptr,
    .getType = nullptr,
    .getSize = nullptr,
    .getIdentifier = nullptr,
    .xmlRead = nullptr,
    .xmlWrite = nullptr,
    .binRead = xmlSecMSCryptoKeyDataRawX509CertBinRead,
    .binWrite = nullptr,
    .debugDump = nullptr,
    .debugXmlDump = nullptr,
    .reserved0 = nullptr,
    .reserved1 = nullptr,
};

}  // namespace

extern "C" {

// The id is the address of a static table, so each call returns the same pointer and ids can be
// compared directly.
xmlSecKeyDataId xmlSecMSCryptoKeyDataX509GetKlass(void) { return &g_x509Klass; }
xmlSecKeyDataId xmlSecMSCryptoKeyDataRawX509CertGetKlass(void) { return &g_rawX509CertKlass; }

// Returns the pointer without adding a reference. It is valid until the key certificate is
// replaced or the data is finalized, and the caller must not free it; NULL means none is set.
PCCERT_CONTEXT xmlSecMSCryptoKeyDataX509GetKeyCert(xmlSecKeyDataPtr data) {
  xmlSecAssert2(CheckX509(data), nullptr);
  return GetCtx(data)->keyCert;
}

int xmlSecMSCryptoKeyDataX509AdoptKeyCert(xmlSecKeyDataPtr data, PCCERT_CONTEXT cert) {
  xmlSecAssert2(CheckX509(data), -1);
  xmlSecAssert2(cert != nullptr, -1);
  X509Ctx* ctx = GetCtx(data);
  // Releases the earlier key certificate before storing the new one. The caller's reference is
  // taken over on success, and neither the memory store nor the counters change.
  if (ctx->keyCert != nullptr) CertFreeCertificateContext(ctx->keyCert);
  ctx->keyCert = cert;
  return 0;
}

int xmlSecMSCryptoKeyDataX509AdoptCert(xmlSecKeyDataPtr data, PCCERT_CONTEXT cert) {
  return AdoptStored(XMLSEC_MSCRYPTO_FUNC, kStoredCerts, data, cert);
}

int xmlSecMSCryptoKeyDataX509AdoptCrl(xmlSecKeyDataPtr data, PCCRL_CONTEXT crl) {
  return AdoptStored(XMLSEC_MSCRYPTO_FUNC, kStoredCrls, data, crl);
}

PCCERT_CONTEXT xmlSecMSCryptoKeyDataX509GetCert(xmlSecKeyDataPtr data, xmlSecSize pos) {
  xmlSecAssert2(CheckX509(data), nullptr);
  const X509Ctx* ctx = GetCtx(data);
  // Valid positions are 0 to numCerts - 1. With two certificates, pos 2 is reported as a failed
  // assertion and gives NULL. The caller frees a non-NULL result.
  xmlSecAssert2(ctx->numCerts > pos, nullptr);
  return GetStored(XMLSEC_MSCRYPTO_FUNC, kStoredCerts, data, pos);
}

xmlSecSize xmlSecMSCryptoKeyDataX509GetCertsSize(xmlSecKeyDataPtr data) {
  // Returns 0 for invalid data too, so a loop over the result simply doesn't run.
  xmlSecAssert2(CheckX509(data), 0);
  return GetCtx(data)->numCerts;
}

PCCRL_CONTEXT xmlSecMSCryptoKeyDataX509GetCrl(xmlSecKeyDataPtr data, xmlSecSize pos) {
  xmlSecAssert2(CheckX509(data), nullptr);
  const X509Ctx* ctx = GetCtx(data);
  // The bound is the CRL counter, so positions here are independent of those of the certificates
  // although both share a store.
  xmlSecAssert2(ctx->numCrls > pos, nullptr);
  return GetStored(XMLSEC_MSCRYPTO_FUNC, kStoredCrls, data, pos);
}

xmlSecSize xmlSecMSCryptoKeyDataX509GetCrlsSize(xmlSecKeyDataPtr data) {
  xmlSecAssert2(CheckX509(data), 0);
  return GetCtx(data)->numCrls;
}

}  // extern "C"
