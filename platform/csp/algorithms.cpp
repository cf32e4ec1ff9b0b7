// The algorithm table.
#include "platform/csp/algorithms.h"

#include "platform/core/digests.h"
#include "platform/core/runtime/gost_engine.h"

namespace tessarin::csp {

namespace {

const AlgInfo kAlgs[] = {
    {CALG_MD5, "MD5", "Message Digest 5 (MD5)", 128, 128, 128},
    {CALG_SHA1, "SHA-1", "Secure Hash Algorithm (SHA-1)", 160, 160, 160},
    {CALG_SHA_256, "SHA-256", "Secure Hash Algorithm (SHA-256)", 256, 256, 256},
    {CALG_SHA_384, "SHA-384", "Secure Hash Algorithm (SHA-384)", 384, 384, 384},
    {CALG_SHA_512, "SHA-512", "Secure Hash Algorithm (SHA-512)", 512, 512, 512},
    {CALG_HMAC, "HMAC", "Hugo's MAC (HMAC)", 0, 0, 0},
    {CALG_DES, "DES", "Data Encryption Standard (DES)", 56, 56, 56},
    {CALG_3DES_112, "3DES TWO KEY", "Two Key Triple DES", 112, 112, 112},
    {CALG_3DES, "3DES", "Three Key Triple DES", 168, 168, 168},
    {CALG_RC2, "RC2", "RSA Data Security's RC2", 128, 40, 128},
    {CALG_AES_128, "AES 128", "Advanced Encryption Standard (AES) 128", 128, 128, 128},
    {CALG_AES_192, "AES 192", "Advanced Encryption Standard (AES) 192", 192, 192, 192},
    {CALG_AES_256, "AES 256", "Advanced Encryption Standard (AES) 256", 256, 256, 256},
    {CALG_RSA_SIGN, "RSA_SIGN", "RSA Signature", 1024, 384, 16384},
    {CALG_RSA_KEYX, "RSA_KEYX", "RSA Key Exchange", 1024, 384, 16384},
    {CALG_DSS_SIGN, "DSA_SIGN", "Digital Signature Algorithm", 1024, 512, 3072},
    {CALG_GR3411, "GR 34.11", "GOST R 34.11-94", 256, 256, 256},
    {CALG_GR3411_2012_256, "GR 34.11-2012 256", "GOST R 34.11-2012, 256 bits", 256, 256, 256},
    {CALG_GR3411_2012_512, "GR 34.11-2012 512", "GOST R 34.11-2012, 512 bits", 512, 512, 512},
    {CALG_G28147, "GOST 28147-89", "GOST 28147-89", 256, 256, 256},
    {CALG_GR3410EL, "GOST R 34.10-2001", "GOST R 34.10-2001 signature", 512, 512, 512},
    {CALG_GR3410_12_256, "GR 34.10-2012 256", "GOST R 34.10-2012, 256-bit keys", 512, 512, 512},
    {CALG_GR3410_12_512, "GR 34.10-2012 512", "GOST R 34.10-2012, 512-bit keys", 1024, 1024, 1024},
    {CALG_DH_EL_SF, "DH 34.10-2001", "GOST R 34.10-2001 key agreement", 512, 512, 512},
    {CALG_DH_GR3410_12_256_SF, "DH 34.10-2012 256", "GOST R 34.10-2012-256 key agreement", 512, 512, 512},
    {CALG_DH_GR3410_12_512_SF, "DH 34.10-2012 512", "GOST R 34.10-2012-512 key agreement", 1024, 1024, 1024},
};

const CipherInfo kCiphers[] = {
    {CALG_DES, 8, 8, "DES-CBC", "DES-ECB"},
    {CALG_3DES_112, 8, 16, "DES-EDE-CBC", "DES-EDE-ECB"},
    {CALG_3DES, 8, 24, "DES-EDE3-CBC", "DES-EDE3-ECB"},
    {CALG_RC2, 8, 16, "RC2-CBC", "RC2-ECB"},
    {CALG_AES_128, 16, 16, "AES-128-CBC", "AES-128-ECB"},
    {CALG_AES_192, 16, 24, "AES-192-CBC", "AES-192-ECB"},
    {CALG_AES_256, 16, 32, "AES-256-CBC", "AES-256-ECB"},
    {CALG_G28147, 8, 32, "gost89-cbc", nullptr},
};

}  // namespace

const AlgInfo* FindAlg(ALG_ID id) {
  for (const AlgInfo& a : kAlgs)
    if (a.id == id) return &a;
  return nullptr;
}

const EVP_MD* DigestOf(ALG_ID id) {
  const core::DigestAlgorithm* digest = core::FindDigestByAlgId(id);
  if (!digest) return nullptr;
  platform::GostEngine();
  return core::EvpMdOf(*digest);
}

const CipherInfo* FindCipher(ALG_ID id) {
  for (const CipherInfo& c : kCiphers)
    if (c.id == id) return &c;
  return nullptr;
}

}  // namespace tessarin::csp
