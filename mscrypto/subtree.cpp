// libxml2's canonicaliser walks the whole document and asks the node set about every node, even when the set lies in
// one small subtree (SignedInfo, the SignedProperties of a "#id" reference). A transform of our own placed just before
// xmlsec's canonicalisation finds the element whose subtree bounds the node set and, while the canonicalisation runs,
// leaves in the tree only that element's ancestors (each with the one child on the way down) and the subtree. The
// nodes left out are outside the set, so they would give no output: the canonical bytes are the same, from xmlsec's
// own canonicalisation and node set, and the walk is that of the subtree. Like the enveloped path, this changes the
// tree for the time of the call: no other thread may read the document meanwhile (the library parses a document of
// its own for each call).
#include <vector>

#include <libxml/tree.h>
#include <xmlsec/nodeset.h>
#include <xmlsec/transforms.h>

#include "mscrypto/c14n_methods.h"
#include "mscrypto/crypto.h"
#include "mscrypto/errors.h"

namespace {

// An element such that every node of the set lies in its subtree (with its attributes and namespaces), or nullptr.
// The set is the chain's intersections and subtractions, which only narrow: a tree of one element among the
// intersections bounds it. A union may widen it.
xmlNodePtr Bound(xmlSecNodeSetPtr nodes) {
  xmlNodePtr bound = nullptr;
  xmlSecNodeSetPtr set = nodes;
  do {
    if (set->op == xmlSecNodeSetUnion) return nullptr;
    const bool tree = set->type == xmlSecNodeSetTree || set->type == xmlSecNodeSetTreeWithoutComments;
    if (set->op == xmlSecNodeSetIntersection && tree && set->nodes != nullptr && set->nodes->nodeNr == 1 &&
        set->nodes->nodeTab[0]->type == XML_ELEMENT_NODE && set->nodes->nodeTab[0]->doc == nodes->doc) {
      bound = set->nodes->nodeTab[0];
    }
    set = set->next;
  } while (set != nodes && set != nullptr);
  return bound;
}

// Leaves in the tree only the element's ancestors and its subtree; puts everything back when it goes.
class Pruned {
 public:
  explicit Pruned(xmlNodePtr element) {
    for (xmlNodePtr child = element; child->parent != nullptr; child = child->parent) {
      xmlNodePtr parent = child->parent;
      if (parent->children == child && parent->last == child) continue;
      cuts_.push_back(Cut{parent, child, parent->children, parent->last, child->prev, child->next});
      parent->children = parent->last = child;
      child->prev = child->next = nullptr;
    }
  }
  ~Pruned() {
    for (auto cut = cuts_.rbegin(); cut != cuts_.rend(); ++cut) {
      cut->parent->children = cut->children;
      cut->parent->last = cut->last;
      cut->child->prev = cut->prev;
      cut->child->next = cut->next;
    }
  }
  Pruned(const Pruned&) = delete;
  Pruned& operator=(const Pruned&) = delete;

 private:
  struct Cut {
    xmlNodePtr parent, child, children, last, prev, next;
  };
  std::vector<Cut> cuts_;
};

// Takes a node set and hands it on.
xmlSecTransformDataType GetDataType(xmlSecTransformPtr, xmlSecTransformMode, xmlSecTransformCtxPtr) {
  return xmlSecTransformDataTypeXml;
}

int PushXml(xmlSecTransformPtr transform, xmlSecNodeSetPtr nodes, xmlSecTransformCtxPtr transformCtx) {
  xmlSecAssert2(transform->next != nullptr, -1);
  transform->status = xmlSecTransformStatusFinished;
  xmlNodePtr bound = nodes != nullptr ? Bound(nodes) : nullptr;
  if (bound == nullptr) return xmlSecTransformPushXml(transform->next, nodes, transformCtx);
  // The canonicalisation writes all its output before it returns.
  const Pruned pruned(bound);
  return xmlSecTransformPushXml(transform->next, nodes, transformCtx);
}

const xmlSecTransformKlass kKlass{
    .klassSize = sizeof(xmlSecTransformKlass),
    .objSize = sizeof(xmlSecTransform),
    .name = BAD_CAST "subtree",
    .href = nullptr,
    .usage = xmlSecTransformUsageDSigTransform | xmlSecTransformUsageC14NMethod,
    .initialize = nullptr,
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

bool IsC14N(xmlSecTransformPtr transform) { return FindC14NMethod(transform->id) != nullptr; }

// The transforms that hand a node set of the same document on to the next one.
bool HandsOnNodeSet(xmlSecTransformPtr transform) {
  const xmlSecTransformId id = transform->id;
  return id == xmlSecTransformXPointerId || id == xmlSecTransformXPathId || id == xmlSecTransformXPath2Id ||
         id == xmlSecTransformEnvelopedId;
}

}  // namespace

extern "C" {

int xmlSecMSCryptoBoundC14N(xmlSecTransformCtxPtr transformCtx) {
  xmlSecAssert2(transformCtx != nullptr, -1);
  if (transformCtx->status != xmlSecTransformStatusNone) return 0;
  xmlSecTransformPtr c14n = transformCtx->first;
  while (c14n != nullptr && !IsC14N(c14n) && HandsOnNodeSet(c14n)) c14n = c14n->next;
  if (c14n == nullptr || !IsC14N(c14n) || (c14n->prev != nullptr && c14n->prev->id == &kKlass)) return 0;

  xmlSecTransformPtr bound = xmlSecTransformCreate(&kKlass);
  if (bound == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecTransformCreate(subtree)", nullptr);
    return -1;
  }
  bound->hereNode = c14n->hereNode;
  if (c14n->prev == nullptr) {
    if (xmlSecTransformCtxPrepend(transformCtx, bound) < 0) {
      xmlSecTransformDestroy(bound);
      xmlSecMSCryptoInternalError("xmlSecTransformCtxPrepend(subtree)", nullptr);
      return -1;
    }
    return 0;
  }
  bound->prev = c14n->prev;
  bound->next = c14n;
  c14n->prev->next = bound;
  c14n->prev = bound;
  return 0;
}

}  // extern "C"
