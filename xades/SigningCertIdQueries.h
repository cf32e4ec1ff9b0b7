// The signing certificate of the one signature of a document: its issuer-and-serial identifier as a CERT_ID, and
// the hash algorithm under which the signature references it.
#ifndef TESSARIN_XADES_SIGNING_CERT_ID_QUERIES_H
#define TESSARIN_XADES_SIGNING_CERT_ID_QUERIES_H

#include <xades.h>

// The body of XadesGetSigningCertId: TRUE with a new CERT_ID blob in *ppCertId when the signature references its
// certificate, TRUE with *ppCertId untouched when it has no reference; FALSE without last error when the XPath
// does not select exactly one signature. A reference without issuer and serial fails with CRYPT_E_NOT_FOUND.
BOOL XadesGetSigningCertIdImpl(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob,
                               CRYPT_DATA_BLOB** ppCertId);

// The body of XadesGetSigningCertIdHashAlg: the ALG_ID of the reference's hash algorithm, or, without a reference,
// of the hash of the signer certificate's GOST family; 0 with NTE_BAD_ALGID for an algorithm without ALG_ID, 0
// without last error when there is neither a single signature nor a reference or signer certificate.
ALG_ID XadesGetSigningCertIdHashAlgImpl(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob);

#endif
