// The body of the exported XadesSign: signs the caller's document (enveloped, enveloping, or by completing the
// signature templates it holds) and hands the signed document back in a new blob.
#ifndef TESSARIN_XADES_XADES_SIGN_IMPL_H
#define TESSARIN_XADES_XADES_SIGN_IMPL_H

#include <windows.h>
#include <xades.h>

#include "platform/atl/CStringA.h"
#include "support/CXMLDoc.h"
#include "xades/CXMLSecKeyPtrEx.h"

struct XadesSignContext;

// TRUE with *ppSignedBlob set; FALSE without an exception only for an unsupported placement. Every other failure
// is thrown as an HRESULT.
BOOL XadesSignImpl(const XML_SIGN_PARA* pSignPara, LPCSTR pXPathString, BOOL fDetachedSignature,
                   const BYTE* pbToBeSigned, DWORD cbToBeSigned, CRYPT_DATA_BLOB** ppSignedBlob);

// The signed document into a new blob in *out. A document that cannot be written out (nothing serialised, or the
// Base64 encoding failing) is kXmlDsigError, never an empty result.
HRESULT ExportSigned(const CXmlDoc& document, CRYPT_DATA_BLOB** out);

// The placements: each signs and writes the signed document into *out (a blob the caller frees).
HRESULT SignEnvelopedImpl(const CXMLSecKeyPtrEx& key, CXmlDoc& document, CRYPT_DATA_BLOB** out,
                          XadesSignContext* context);
HRESULT SignEnvelopingImpl(const CXMLSecKeyPtrEx& key, CXmlDoc& sourceDocument, CRYPT_DATA_BLOB** out,
                           XadesSignContext* context);
// xpath selects the templates (empty: every XMLDSig Signature whose SignatureValue is missing or blank).
HRESULT SignTemplateImpl(const CXMLSecKeyPtrEx& key, CXmlDoc& document, const CStringA& xpath,
                         CRYPT_DATA_BLOB** out, XadesSignContext* context);

#endif
