/*
 * Finds the libxml2 canonicalisation mode and comment setting for an xmlsec transform klass by
 * searching a constant table, so a returned row stays valid for the whole run.
 */
#include "mscrypto/c14n_methods.h"

#include <libxml/c14n.h>

namespace {

// The rows hold getter functions, since the klass pointers themselves are obtained at run time.
constexpr C14NMethod kMethods[] = {
    {xmlSecTransformInclC14NGetKlass, XML_C14N_1_0, 0},
    {xmlSecTransformInclC14NWithCommentsGetKlass, XML_C14N_1_0, 1},
    {xmlSecTransformInclC14N11GetKlass, XML_C14N_1_1, 0},
    {xmlSecTransformInclC14N11WithCommentsGetKlass, XML_C14N_1_1, 1},
    {xmlSecTransformExclC14NGetKlass, XML_C14N_EXCLUSIVE_1_0, 0},
    {xmlSecTransformExclC14NWithCommentsGetKlass, XML_C14N_EXCLUSIVE_1_0, 1},
};

}  // namespace

const C14NMethod* FindC14NMethod(xmlSecTransformId klass) {
  for (const C14NMethod& method : kMethods)
    if (method.klass() == klass) return &method;
  return nullptr;
}
