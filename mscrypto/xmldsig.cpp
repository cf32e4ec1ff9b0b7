// Same-document references by Id: with the option on, a bare-name reference "#name" means every element with an
// attribute of local name Id, id or ID (in any namespace) whose value is the name, whether or not the document
// declares that attribute as an ID. xmlsec resolves a bare name through the ID table; before a reference executes,
// the XPointer transform xmlsec put first for it is replaced by an XPath Filter 2.0 transform that keeps the
// subtrees of the matching elements without comments.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <xmlsec/strings.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmldsig.h>

#include "mscrypto/crypto.h"
#include "mscrypto/errors.h"

namespace {

// Each %s is the name.
constexpr char kIdExpression[] =
    "//*[(count(attribute::*[local-name()='Id']) = 1 and string(attribute::*[local-name() = 'Id'])='%s') "
    "or(count(attribute::*[local-name()='id']) = 1 and string(attribute::*[local-name() = 'id'])='%s') "
    "or(count(attribute::*[local-name()='ID']) = 1 and string(attribute::*[local-name() = 'ID'])='%s')]";

std::string IdExpression(const std::string& name) {
  std::string expr;
  const std::string format(kIdExpression);
  size_t from = 0;
  for (size_t at = format.find("%s"); at != std::string::npos; at = format.find("%s", from)) {
    expr.append(format, from, at - from).append(name);
    from = at + 2;
  }
  return expr.append(format, from, std::string::npos);
}

bool StartsWith(const xmlChar* s, const char* prefix) {
  return std::strncmp(reinterpret_cast<const char*>(s), prefix, std::strlen(prefix)) == 0;
}

xmlNodePtr AddFilter(xmlNodePtr transformNode, xmlNsPtr ns, const xmlChar* filter, const std::string& expr) {
  xmlNodePtr node = xmlNewTextChild(transformNode, ns, xmlSecNodeXPath, BAD_CAST expr.c_str());
  if (node != nullptr) xmlSetProp(node, xmlSecAttrFilter, filter);
  return node;
}

// An XPath Filter 2.0 transform that intersects with the expression's subtrees and then drops every comment.
xmlSecTransformPtr CreateIdFilter(const std::string& expr, xmlSecTransformCtxPtr transformCtx) {
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (doc == nullptr) return nullptr;
  xmlNodePtr root = xmlNewDocNode(doc, nullptr, BAD_CAST "Transform", nullptr);
  xmlSecTransformPtr transform = nullptr;
  if (root != nullptr) {
    xmlDocSetRootElement(doc, root);
    xmlNsPtr ns = xmlNewNs(root, xmlSecXPath2Ns, nullptr);
    if (ns != nullptr && AddFilter(root, ns, xmlSecXPath2FilterIntersect, expr) != nullptr &&
        AddFilter(root, ns, xmlSecXPath2FilterSubtract, "//comment()") != nullptr) {
      transform = xmlSecTransformCreate(xmlSecTransformXPath2Id);
      if (transform != nullptr && transform->id->readNode(transform, root, transformCtx) < 0) {
        xmlSecTransformDestroy(transform);
        transform = nullptr;
      }
    }
  }
  xmlFreeDoc(doc);  // the transform keeps copies of the expressions
  return transform;
}

// Whether any element of the document matches the expression.
bool AnyMatch(xmlDocPtr doc, const std::string& expr) {
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  if (ctx == nullptr) return false;
  xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expr.c_str(), ctx);
  const bool any = result != nullptr && result->nodesetval != nullptr && result->nodesetval->nodeNr > 0;
  if (result != nullptr) xmlXPathFreeObject(result);
  xmlXPathFreeContext(ctx);
  return any;
}

int ResolveIdReference(xmlSecTransformCtxPtr transformCtx, xmlSecDSigCtxPtr dsigCtx) {
  if (dsigCtx == nullptr || (dsigCtx->flags & XMLSEC_DSIG_FLAGS_MSCRYPTO_ID_REFERENCES) == 0) return 0;
  transformCtx->flags |= XMLSEC_TRANSFORMCTX_FLAGS_MSCRYPTO_ID_REFERENCES;

  // The Visa3D mode, XPointer and xmlns fragments, and anything that is no bare name stay xmlsec's.
  const xmlChar* fragment = transformCtx->xptrExpr;
  if ((transformCtx->flags & XMLSEC_TRANSFORMCTX_FLAGS_USE_VISA3D_HACK) != 0 || fragment == nullptr ||
      fragment[0] != '#' || StartsWith(fragment, "#xpointer(") || StartsWith(fragment, "#xmlns(")) {
    return 0;
  }
  xmlSecTransformPtr old = transformCtx->first;
  if (old == nullptr || old->id != xmlSecTransformXPointerId) return 0;

  const std::string name(reinterpret_cast<const char*>(fragment) + 1);
  // The name is placed in XPath string literals, which have no escape for the quote.
  if (name.find('\'') != std::string::npos) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_URI_TYPE, nullptr, nullptr, "uri=%s",
                             reinterpret_cast<const char*>(fragment));
    return -1;
  }
  const std::string expr = IdExpression(name);
  // Signing a reference that covers nothing would give a signature of no value: it is an error.
  if (dsigCtx->operation == xmlSecTransformOperationSign && old->hereNode != nullptr &&
      !AnyMatch(old->hereNode->doc, expr)) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_NODE_NOT_FOUND, nullptr, nullptr, "uri=%s",
                             reinterpret_cast<const char*>(fragment));
    return -1;
  }

  xmlSecTransformPtr filter = CreateIdFilter(expr, transformCtx);
  if (filter == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecTransformCtxCreateAndPrepend(xmlSecTransformXPath2Id)", nullptr);
    return -1;
  }
  filter->hereNode = old->hereNode;
  filter->next = old->next;
  if (old->next != nullptr) old->next->prev = filter;
  transformCtx->first = filter;
  if (transformCtx->last == old) transformCtx->last = filter;
  old->next = nullptr;
  old->prev = nullptr;
  xmlSecTransformDestroy(old);
  return 0;
}

}  // namespace

extern "C" {

void xmlSecMSCryptoDSigCtxUseEngineReferences(xmlSecDSigCtxPtr dsigCtx) {
  xmlSecAssert(dsigCtx != nullptr);
  dsigCtx->referencePreExecuteCallback = xmlSecMSCryptoReferencePreExecuteCallback;
}

void xmlSecMSCryptoDSigCtxEnableIdReferences(xmlSecDSigCtxPtr dsigCtx) {
  xmlSecAssert(dsigCtx != nullptr);
  dsigCtx->flags |= XMLSEC_DSIG_FLAGS_MSCRYPTO_ID_REFERENCES;
  dsigCtx->referencePreExecuteCallback = xmlSecMSCryptoReferencePreExecuteCallback;
}

int xmlSecMSCryptoReferencePreExecuteCallback(xmlSecTransformCtxPtr transformCtx) {
  xmlSecAssert2(transformCtx != nullptr, -1);
  // xmlsec calls this callback only for the transform context of a Reference.
  auto* refCtx = reinterpret_cast<xmlSecDSigReferenceCtxPtr>(reinterpret_cast<char*>(transformCtx) -
                                                            offsetof(xmlSecDSigReferenceCtx, transformCtx));
  xmlSecDSigCtxPtr dsigCtx = refCtx->dsigCtx;
  if (xmlSecMSCryptoReplaceEnvelopedC14N(transformCtx) < 0 || ResolveIdReference(transformCtx, dsigCtx) < 0 ||
      xmlSecMSCryptoBoundC14N(transformCtx) < 0) {
    return -1;
  }
  // SignedInfo is canonicalised after the references.
  return dsigCtx != nullptr ? xmlSecMSCryptoBoundC14N(&dsigCtx->transformCtx) : 0;
}

}  // extern "C"
