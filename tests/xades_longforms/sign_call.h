// One XadesSign call of the long-form tests: a small document signed with the loopback PKI's signer (its key from
// the PFX file) and the loopback time-stamp authority.
#ifndef TESSARIN_TESTS_XADES_LONGFORMS_SIGN_CALL_H
#define TESSARIN_TESTS_XADES_LONGFORMS_SIGN_CALL_H

#include <windows.h>
#include <wincrypt.h>
#include <xades.h>

#include <string>

#include "tests/ocsp_tsp/loopback.h"

namespace tessarin::test {

// The family's signer from its PFX file, its key in a new key container of the user.
CertContext SignerWithKey(const std::string& family);
// certificate (a copy of the family's signer under other addresses) with the key of SignerWithKey(family).
void GiveSignerKey(const std::string& family, PCCERT_CONTEXT certificate);

struct Signed {
  BOOL ok = FALSE;
  DWORD error = 0;
  std::string text;  // the signed document, empty when none was returned
};

// XadesSign of an enveloped signature of the given type word over a small document that declares a namespace
// nothing in it uses.
Signed Sign(DWORD type, PCCERT_CONTEXT signer, const std::string& tsaUrl, HCERTSTORE store,
            XADES_ENDPOINT_PARA* ocspProxy = nullptr, DWORD options = 0);

}  // namespace tessarin::test

#endif
