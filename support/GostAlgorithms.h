// The GOST algorithm tables of the signature layer: XML signature URIs to OIDs, any GOST OID to the hash OID of its
// family, and the default URIs for a signer's public key. Only the GOST algorithms are in them; every comparison is
// exact and case-sensitive, and an input outside a table leaves the outputs as they were.
#ifndef TESSARIN_SUPPORT_GOST_ALGORITHMS_H
#define TESSARIN_SUPPORT_GOST_ALGORITHMS_H

#include <windows.h>
#include <wincrypt.h>

#include "platform/atl/CStringA.h"

void GetDigestAlgOidFromDigestMethod(CStringA digestMethod, CStringA& hashOid);
void GetSignatureAlgOidFromSignatureMethod(CStringA signatureMethod, CStringA& signatureOid);
void GetDigestAlgOidForAlgOid(CStringA oid, CStringA& hashOid);
// The defaults for the certificate's public-key algorithm (GOST R 34.10-2001 and 2012 keys only); a NULL
// certificate counts as an empty OID.
void GetDefaultMethodsForCertificate(PCCERT_CONTEXT certificate, CStringA& digestMethod, CStringA& signatureMethod);
// The digest-method URI of a GOST hash OID (the one the defaults use); false for any other OID.
bool GetDigestMethodFromDigestAlgOid(CStringA hashOid, CStringA& digestMethod);

#endif
