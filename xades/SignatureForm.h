// The form of a signature as its document shows it, and the check of its signing time against the signer.
#ifndef TESSARIN_XADES_SIGNATURE_FORM_H
#define TESSARIN_XADES_SIGNATURE_FORM_H

#include <windows.h>
#include <wincrypt.h>

#include <libxml/tree.h>

#include "tessarin/base/DateTime.h"

// XADES_XMLDSIG, XADES_BES, XADES_T, XADES_X_LONG_TYPE_1 or XADES_A, from the qualifying properties present.
DWORD EvaluateSignatureType(xmlNodePtr signature);

// The signature's SigningTime into time; E_INVALIDARG (after its trace) when it is missing or empty or lies outside
// the signer certificate's validity (both bounds inclusive). Malformed time text throws as the parser does.
HRESULT VerifyXadesSigningTime(xmlNodePtr signature, PCCERT_CONTEXT signer, Tessarin::CDateTime& time);

#endif
