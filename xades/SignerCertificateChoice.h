// The signer certificate the user picks when the caller names none: the certificate-selection dialog over the
// current user's "My" store, offering the certificates that have a private key and are valid now.
#ifndef TESSARIN_XADES_SIGNER_CERTIFICATE_CHOICE_H
#define TESSARIN_XADES_SIGNER_CERTIFICATE_CHOICE_H

#include <windows.h>
#include <wincrypt.h>

#include "platform/atl/CStringA.h"

// The dialog's filter: TRUE for a certificate with key-provider information that is time-valid now. Nothing is
// thrown out of it.
BOOL WINAPI CertificateFilterCallback(PCCERT_CONTEXT certificate, BOOL* initiallySelected, void* callbackData);

// The certificate's CERT_KEY_PROV_INFO_PROP_ID property into buffer; E_FAIL without a certificate, else the
// failing call's HRESULT.
HRESULT GetCertKeyProvInfo(PCCERT_CONTEXT certificate, CStringA& buffer);

// A free-standing copy of the chosen certificate, which the caller frees. A cancelled choice throws the last
// error's HRESULT, or HRESULT_FROM_WIN32(ERROR_CANCELLED) when the last error is 0; store failures are thrown.
PCCERT_CONTEXT ChooseSignerCertificate(const char* site);

#endif
