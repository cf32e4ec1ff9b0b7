/*
 * Produces the canonical text of an XML element and, separately, the hash of a byte blob.
 * CanonicalizeXmlNode resolves the method URI to an xmlsec transform, wraps the element in a node
 * set and has ExecuteCN14 run libxml2's canonicaliser into the transform's output buffer, from
 * which the text is copied. CalculateTimeStampImprint shares no state with it and works through
 * CryptoAPI. The failure values differ: 0, a negative number and FALSE respectively.
 */
#include "xades/Canonicalization.h"

#include <libxml/c14n.h>
#include <libxml/xpath.h>
#include <xmlsec/buffer.h>

#include <memory>

#include "mscrypto/c14n_methods.h"
#include "support/HandleHolders.h"
#include "support/OidInfo.h"
#include "support/ProviderSearch.h"
#include "support/Trace.h"

namespace {

constexpr const char kCanonicalizeSite[] = "CanonicalizeXmlNode";
constexpr const char kImprintSite[] = "CalculateTimeStampImprint";

// Callback with which libxml2 asks whether to write a node. The parent is passed on because a
// namespace node has no parent link of its own.
int IsVisible(void* nodes, xmlNodePtr node, xmlNodePtr parent) {
  return xmlSecNodeSetContains(static_cast<xmlSecNodeSetPtr>(nodes), node, parent);
}

struct TransformDeleter {
  void operator()(xmlSecTransformPtr transform) const { xmlSecTransformDestroy(transform); }
};
struct NodeSetDeleter {
  void operator()(xmlSecNodeSetPtr nodes) const { xmlSecNodeSetDestroy(nodes); }
};

xmlSecTransformId FindCanonicalizationMethod(const char* methodUri) {
  if (!methodUri) return xmlSecTransformExclC14NId;
  // The usage filter makes a URI registered for another purpose, such as a digest, come back as
  // unknown.
  return xmlSecTransformIdListFindByHref(xmlSecTransformIdsGet(), BAD_CAST methodUri, xmlSecTransformUsageC14NMethod);
}

}  // namespace

int ExecuteCN14(xmlSecTransformId klass, xmlDocPtr document, xmlSecNodeSetPtr nodes, xmlOutputBufferPtr out) {
  const C14NMethod* method = FindC14NMethod(klass);
  if (!method) {
    QV_TRACE(kCanonicalizeSite, "Error: CanonicalizeXmlNode() invalid transform.\n");
    return -1;
  }
  // The null argument is the inclusive prefix list, so exclusive canonicalisation gives no prefix
  // special treatment.
  const int result = xmlC14NExecute(document, IsVisible, nodes, method->mode, nullptr, method->withComments, out);
  if (result < 0) return result;
  // CanonicalizeXmlNode reads the text before it closes the buffer; without this flush the end of
  // the text could still be pending.
  const int flushed = xmlOutputBufferFlush(out);
  return flushed < 0 ? flushed : result;
}

int CanonicalizeXmlNode(xmlNodePtr node, CXmlDoc* document, const char* methodUri, CStringA& out) {
  QV_TRACE(kCanonicalizeSite, "CanonicalizeXmlNode() canonicalizing nodes...\n");
  xmlSecTransformId klass = FindCanonicalizationMethod(methodUri);
  if (klass == xmlSecTransformIdUnknown) {
    QV_TRACE(kCanonicalizeSite, "Error: CanonicalizeXmlNode() can't get transform.\n");
    return 0;
  }
  // The transform is not executed; it lends its outBuf, so it has to outlive the output buffer
  // created over it.
  std::unique_ptr<xmlSecTransform, TransformDeleter> transform(xmlSecTransformCreate(klass));
  if (!transform || !xmlSecTransformIsValid(transform.get())) {
    QV_TRACE(kCanonicalizeSite, "Error: CanonicalizeXmlNode() can't create transform.\n");
    return 0;
  }
  xmlOutputBufferPtr buffer = xmlSecBufferCreateOutputBuffer(&transform->outBuf);
  if (!buffer) {
    QV_TRACE(kCanonicalizeSite, "Error: CanonicalizeXmlNode() can't create out buffer.\n");
    return 0;
  }

  // From here on failures fall through the chain instead of returning, so the output buffer is
  // closed on every path.
  int result = 0;
  std::unique_ptr<xmlSecNodeSet, NodeSetDeleter> nodes;
  // One node is enough, since the tree type of the set takes in its descendants. Comments are
  // outside the set, even for a method that keeps them. The set owns the table once created, so
  // the table is freed by hand only if that fails.
  xmlNodeSetPtr table = xmlXPathNodeSetCreate(node);
  if (!table) {
    QV_TRACE(kCanonicalizeSite, "Error: CanonicalizeXmlNode() can't allocate memory for nodes size.\n");
  } else if (nodes.reset(xmlSecNodeSetCreate(document->document, table, xmlSecNodeSetTreeWithoutComments)); !nodes) {
    xmlXPathFreeNodeSet(table);
    QV_TRACE(kCanonicalizeSite, "Error: CanonicalizeXmlNode() can't allocate memory for nodes.\n");
  } else if (ExecuteCN14(klass, document->document, nodes.get(), buffer) < 0) {
    QV_TRACE(kCanonicalizeSite, "Error: CanonicalizeXmlNode() incorrect return value.\n");
  } else {
    xmlSecBufferPtr text = &transform->outBuf;
    out = CStringA(reinterpret_cast<const char*>(xmlSecBufferGetData(text)),
                   static_cast<int>(xmlSecBufferGetSize(text)));
    QV_TRACE(kCanonicalizeSite, "CanonicalizeXmlNode() nodes canonicalized.\n");
    result = 1;
  }
  // The text has already been copied by now, so a failed close is traced but does not change the
  // result.
  if (xmlOutputBufferClose(buffer) < 0) {
    QV_TRACE(kCanonicalizeSite, "Warning: CanonicalizeXmlNode() can't close out buffer.\n");
  }
  return result;
}

BOOL CalculateTimeStampImprint(ALG_ID algId, const Tessarin::CBlob& data, Tessarin::CBlob& hash) {
  // The lookup is limited to the hash group, so the ALG_ID of a cipher is refused before a
  // provider is sought.
  if (!FindOidInfo(CRYPT_OID_INFO_ALGID_KEY, &algId, CRYPT_HASH_ALG_OID_GROUP_ID)) {
    QV_TRACE(kImprintSite, "Error: GetEarliestStamp() unknown hash algorithm 0x%08x.\n", algId);
    return FALSE;
  }
  CHCryptProv provider(AcquireProviderForAlgIdNoThrow(algId));
  if (!provider) {
    QV_TRACE(kImprintSite, "Error: GetEarliestStamp() hProv can't attach.\n");
    return FALSE;
  }
  HCRYPTHASH created = 0;
  if (!CryptCreateHash(provider, algId, 0, 0, &created)) {
    QV_TRACE(kImprintSite, "Error: GetEarliestStamp() error in CryptCreateHash(). GetLastError=0x%08x\n",
             GetLastError());
    return FALSE;
  }
  // Declared after provider and so destroyed before it, as a CryptoAPI hash must go before its
  // provider is released.
  CAutoHash hasher(created);
  if (!CryptHashData(hasher, data.pbData(), data.cbData(), 0)) {
    QV_TRACE(kImprintSite, "Error: GetEarliestStamp() error in CryptHashData(). GetLastError=0x%08x\n",
             GetLastError());
    return FALSE;
  }
  DWORD size = 0;
  // The first call asks only for the length, for example 20 for SHA-1; a length of 0 is treated as
  // a failure.
  if (!CryptGetHashParam(hasher, HP_HASHVAL, nullptr, &size, 0) || size == 0) {
    QV_TRACE(kImprintSite,
             "Error: GetEarliestStamp() error in CryptGetHashParam() when obtain hash size. GetLastError=0x%08x\n",
             GetLastError());
    return FALSE;
  }
  hash.resize_to(size);
  // If this call fails, hash has already been resized, so its content means something only when
  // TRUE is returned.
  if (!CryptGetHashParam(hasher, HP_HASHVAL, hash.pbData(), &size, 0)) {
    QV_TRACE(kImprintSite,
             "Error: GetEarliestStamp() error in CryptGetHashParam() when obtain hash. GetLastError=0x%08x\n",
             GetLastError());
    return FALSE;
  }
  hash.resize_to(size);
  return TRUE;
}
