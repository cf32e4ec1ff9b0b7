// Test support for signing through the exported XadesSign: the test PKI's signers in the current user's store and
// one call of XadesSign with its result.
#ifndef TESSARIN_TESTS_XADES_SIGN_SIGNER_H
#define TESSARIN_TESTS_XADES_SIGN_SIGNER_H

#include <xades.h>

#include <string>

namespace tessarin::test {

inline const char* const kGostFamilies[] = {"gost2001", "gost2012_256", "gost2012_512"};

// The family's signer as the current user's "My" store holds it (with its key); the caller frees it.
PCCERT_CONTEXT SignerInMy(const std::string& family);

struct SignResult {
  BOOL ok = FALSE;
  DWORD error = 0;
  std::string text;  // the signed document as returned
};

struct SignCall {
  DWORD type = XADES_BES;
  PCCERT_CONTEXT signer = nullptr;
  const char* xpath = nullptr;
  DWORD options = 0;
  bool withOptions = false;
  const char* digestMethod = nullptr;
  DWORD paraSize = sizeof(XADES_SIGN_PARA);  // XADES_SIGN_PARA's cbSize
};
SignResult Sign(const SignCall& call, const std::string& document);

std::string Base64Of(const std::string& bytes);

}  // namespace tessarin::test

#endif
