// The store in which the chain of a time-stamp authority is built: the caller's certificates, the token's and those
// that the signature carries.
#ifndef TESSARIN_XADES_STAMP_CHAIN_STORE_H
#define TESSARIN_XADES_STAMP_CHAIN_STORE_H

#include <windows.h>
#include <wincrypt.h>

#include <libxml/tree.h>

#include "support/CXMLDoc.h"
#include "support/StoreHolder.h"

// out becomes a new collection of: a duplicate of store, a duplicate of stampCertificates (each when given) and,
// when doc is given, a memory store with the certificates that the signature sgNode carries (none when they cannot
// be read; a certificate that does not decode is skipped). An out that already holds a store throws E_FAIL; other
// failures throw the last error's HRESULT. Returns out.
CStoreHolder& BuildStampChainStore(CStoreHolder& out, CXmlDoc* doc, xmlNodePtr sgNode, HCERTSTORE store,
                                   HCERTSTORE stampCertificates);

#endif
