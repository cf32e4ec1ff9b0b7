// The enveloped reference: URI="" (or no URI) with the enveloped-signature transform followed by one canonicalisation
// method has one meaning, the canonical form of the document without the enclosing Signature element and without
// comments. xmlsec computes it through its general node sets, looking every node of the document up in the
// enveloped set. Before such a reference executes, its two transforms are replaced by one of our own that detaches the
// Signature element for the time of the canonicalisation and runs libxml2's canonicaliser over the whole document
// without a visibility callback. The bytes are the same; the work is that of a plain canonicalisation.
#include <cstring>

#include <libxml/c14n.h>
#include <libxml/tree.h>
#include <xmlsec/strings.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmltree.h>

#include "mscrypto/c14n_methods.h"
#include "mscrypto/crypto.h"
#include "mscrypto/errors.h"

namespace {

// The private part of the transform: the canonicalisation mode and the Signature element to leave out.
struct EnvelopedC14N {
  int mode;
  xmlNodePtr signature;
};

constexpr xmlSecSize kObjectSize = sizeof(xmlSecTransform) + sizeof(EnvelopedC14N);

EnvelopedC14N* Data(xmlSecTransformPtr transform) {
  return reinterpret_cast<EnvelopedC14N*>(reinterpret_cast<char*>(transform) + sizeof(xmlSecTransform));
}

int Initialize(xmlSecTransformPtr transform) {
  *Data(transform) = EnvelopedC14N{XML_C14N_1_0, nullptr};
  return 0;
}

xmlSecTransformDataType GetDataType(xmlSecTransformPtr, xmlSecTransformMode mode, xmlSecTransformCtxPtr) {
  return mode == xmlSecTransformModePush ? xmlSecTransformDataTypeXml : xmlSecTransformDataTypeBin;
}

// Takes the node out of the tree and puts it back where it was, without merging or touching any other node.
class Detached {
 public:
  explicit Detached(xmlNodePtr node) : node_(node), parent_(node->parent), prev_(node->prev), next_(node->next) {
    if (prev_ != nullptr) prev_->next = next_; else parent_->children = next_;
    if (next_ != nullptr) next_->prev = prev_; else parent_->last = prev_;
    node_->prev = node_->next = nullptr;
  }
  ~Detached() {
    node_->prev = prev_;
    node_->next = next_;
    if (prev_ != nullptr) prev_->next = node_; else parent_->children = node_;
    if (next_ != nullptr) next_->prev = node_; else parent_->last = node_;
  }
  Detached(const Detached&) = delete;
  Detached& operator=(const Detached&) = delete;

 private:
  xmlNodePtr node_, parent_, prev_, next_;
};

int PushXml(xmlSecTransformPtr transform, xmlSecNodeSetPtr nodes, xmlSecTransformCtxPtr transformCtx) {
  xmlSecAssert2(nodes != nullptr && nodes->doc != nullptr, -1);
  xmlSecAssert2(transform->next != nullptr, -1);
  const EnvelopedC14N& data = *Data(transform);
  if (data.signature == nullptr || data.signature->doc != nodes->doc || data.signature->parent == nullptr) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_NODE_NOT_FOUND, nullptr, nullptr, "%s", "Signature element");
    return -1;
  }
  xmlOutputBufferPtr out = xmlSecTransformCreateOutputBuffer(transform->next, transformCtx);
  if (out == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecTransformCreateOutputBuffer", nullptr);
    return -1;
  }
  int written;
  {
    const Detached detached(data.signature);
    written = xmlC14NExecute(nodes->doc, nullptr, nullptr, data.mode, nullptr, 0, out);
  }
  // Closing the buffer writes what it holds to the next transform and tells it that the data is complete.
  const int closed = xmlOutputBufferClose(out);
  if (written < 0 || closed < 0) {
    xmlSecMSCryptoInternalError("xmlC14NExecute", nullptr);
    return -1;
  }
  transform->status = xmlSecTransformStatusFinished;
  return 0;
}

const xmlSecTransformKlass kKlass{
    .klassSize = sizeof(xmlSecTransformKlass),
    .objSize = kObjectSize,
    .name = BAD_CAST "enveloped-c14n",
    .href = nullptr,
    .usage = xmlSecTransformUsageDSigTransform,
    .initialize = Initialize,
    .finalize = nullptr,
    .readNode = nullptr,
    .writeNode = nullptr,
    .setKeyReq = nullptr,
    .setKey = nullptr,
    .verify = nullptr,
    .getDataType = GetDataType,
    .pushBin = nullptr,
    .popBin = nullptr,
    .pushXml = PushXml,
    .popXml = nullptr,
    .execute = nullptr,
    .reserved0 = nullptr,
    .reserved1 = nullptr,
};

// Whether the Transform element carries any element (parameters such as an inclusive namespace prefix list).
bool HasParameters(xmlNodePtr transformNode) {
  return transformNode == nullptr || xmlSecGetNextElementNode(transformNode->children) != nullptr;
}

}  // namespace

extern "C" {

int xmlSecMSCryptoReplaceEnvelopedC14N(xmlSecTransformCtxPtr transformCtx) {
  xmlSecAssert2(transformCtx != nullptr, -1);
  if ((transformCtx->uri != nullptr && transformCtx->uri[0] != '\0') ||
      (transformCtx->xptrExpr != nullptr && transformCtx->xptrExpr[0] != '\0')) {
    return 0;
  }
  xmlSecTransformPtr enveloped = transformCtx->first;
  if (enveloped == nullptr || enveloped->id != xmlSecTransformEnvelopedId || enveloped->next == nullptr) return 0;
  xmlSecTransformPtr c14n = enveloped->next;
  // Any canonicalisation method may follow the enveloped transform; the comment variants give the same bytes, as the
  // reference's node set holds no comments.
  const C14NMethod* method = FindC14NMethod(c14n->id);
  if (method == nullptr || HasParameters(c14n->hereNode) || c14n->next == nullptr) return 0;
  xmlNodePtr signature = xmlSecFindParent(enveloped->hereNode, xmlSecNodeSignature, xmlSecDSigNs);
  if (signature == nullptr || signature->parent == nullptr) return 0;  // xmlsec reports the error

  xmlSecTransformPtr replacement = xmlSecTransformCreate(&kKlass);
  if (replacement == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecTransformCreate(enveloped-c14n)", nullptr);
    return -1;
  }
  *Data(replacement) = EnvelopedC14N{method->mode, signature};
  replacement->hereNode = c14n->hereNode;
  replacement->next = c14n->next;
  c14n->next->prev = replacement;
  transformCtx->first = replacement;
  enveloped->next = c14n->prev = c14n->next = nullptr;
  xmlSecTransformDestroy(enveloped);
  xmlSecTransformDestroy(c14n);
  return 0;
}

}  // extern "C"
