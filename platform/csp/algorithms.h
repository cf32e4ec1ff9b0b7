// The algorithms the providers know, by ALG_ID: their CryptoAPI names and key lengths, and the OpenSSL objects
// behind the hashes and ciphers.
#ifndef TESSARIN_PLATFORM_CSP_ALGORITHMS_H
#define TESSARIN_PLATFORM_CSP_ALGORITHMS_H

#include <openssl/evp.h>

#include "wincrypt_prov.h"

namespace tessarin::csp {

struct AlgInfo {
  ALG_ID id;
  const char* name;      // PROV_ENUMALGS(_EX).szName
  const char* longName;  // PROV_ENUMALGS_EX.szLongName
  DWORD defaultLen, minLen, maxLen;  // bits
};

// nullptr for an ALG_ID no provider knows.
const AlgInfo* FindAlg(ALG_ID id);

// The digest of a hash ALG_ID (nullptr for others). The GOST digests come from the GOST engine.
const EVP_MD* DigestOf(ALG_ID id);

// Session-key ciphers: block length in bytes, key length in bytes (the default one for RC2), the CBC and ECB ciphers.
struct CipherInfo {
  ALG_ID id;
  DWORD blockBytes;
  DWORD keyBytes;
  const char* cbcName;  // OpenSSL cipher name, nullptr if none
  const char* ecbName;
};
const CipherInfo* FindCipher(ALG_ID id);

// Only the ALG_ID of a hash, session cipher or public-key algorithm.
inline bool IsHashAlg(ALG_ID id) { return GET_ALG_CLASS(id) == ALG_CLASS_HASH; }

}  // namespace tessarin::csp

#endif
