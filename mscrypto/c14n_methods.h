// The xmlsec transforms that are canonicalisation methods, with the libxml2 canonicalisation each one runs: one
// table for the engine's fast reference paths and for the canonical forms of single elements.
#ifndef TESSARIN_MSCRYPTO_C14N_METHODS_H
#define TESSARIN_MSCRYPTO_C14N_METHODS_H

#include <xmlsec/transforms.h>

struct C14NMethod {
  xmlSecTransformId (*klass)();
  int mode;          // XML_C14N_1_0, XML_C14N_1_1 or XML_C14N_EXCLUSIVE_1_0
  int withComments;  // whether the method keeps comments
};

// The row of a transform klass; NULL for a klass that is no canonicalisation method.
const C14NMethod* FindC14NMethod(xmlSecTransformId klass);

#endif
