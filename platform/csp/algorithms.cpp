// The algorithm table.
#include "platform/csp/algorithms.h"

#include "platform/core/digests.h"
#include "platform/core/runtime/gost_engine.h"

namespace tessarin::csp {

namespace {

// An algorithm of one length only (its key, or its digest).
constexpr AlgInfo OneLength(ALG_ID id, const char* name, const char* longName, DWORD bits) {
  // One value fills all three lengths, so default, minimum and maximum agree; HMAC passes 0 and
  // thereby states no length of its own.
  return {.id = id, .name = name, .longName = longName, .defaultLen = bits, .minLen = bits, .maxLen = bits};
}

// Lengths here are in bits and leave out DES parity, so DES has 56 here but 8 key bytes in
// kCiphers, and 3DES has 168 here but 24 bytes there. The GOST public-key rows count both
// coordinates of the point, so a 256-bit key is listed with 512, the same value AsymKeyBits gives.
const AlgInfo kAlgs[] = {
    OneLength(CALG_MD5, "MD5", "Message Digest 5 (MD5)", 128),
    OneLength(CALG_SHA1, "SHA-1", "Secure Hash Algorithm (SHA-1)", 160),
    OneLength(CALG_SHA_256, "SHA-256", "Secure Hash Algorithm (SHA-256)", 256),
    OneLength(CALG_SHA_384, "SHA-384", "Secure Hash Algorithm (SHA-384)", 384),
    OneLength(CALG_SHA_512, "SHA-512", "Secure Hash Algorithm (SHA-512)", 512),
    OneLength(CALG_HMAC, "HMAC", "Hugo's MAC (HMAC)", 0),
    OneLength(CALG_DES, "DES", "Data Encryption Standard (DES)", 56),
    OneLength(CALG_3DES_112, "3DES TWO KEY", "Two Key Triple DES", 112),
    OneLength(CALG_3DES, "3DES", "Three Key Triple DES", 168),
    {.id = CALG_RC2, .name = "RC2", .longName = "RSA Data Security's RC2",
     .defaultLen = 128, .minLen = 40, .maxLen = 128},
    OneLength(CALG_AES_128, "AES 128", "Advanced Encryption Standard (AES) 128", 128),
    OneLength(CALG_AES_192, "AES 192", "Advanced Encryption Standard (AES) 192", 192),
    OneLength(CALG_AES_256, "AES 256", "Advanced Encryption Standard (AES) 256", 256),
    {.id = CALG_RSA_SIGN, .name = "RSA_SIGN", .longName = "RSA Signature",
     .defaultLen = 1024, .minLen = 384, .maxLen = 16384},
    {.id = CALG_RSA_KEYX, .name = "RSA_KEYX", .longName = "RSA Key Exchange",
     .defaultLen = 1024, .minLen = 384, .maxLen = 16384},
    {.id = CALG_DSS_SIGN, .name = "DSA_SIGN", .longName = "Digital Signature Algorithm",
     .defaultLen = 1024, .minLen = 512, .maxLen = 3072},
    OneLength(CALG_GR3411, "GR 34.11", "GOST R 34.11-94", 256),
    OneLength(CALG_GR3411_2012_256, "GR 34.11-2012 256", "GOST R 34.11-2012, 256 bits", 256),
    OneLength(CALG_GR3411_2012_512, "GR 34.11-2012 512", "GOST R 34.11-2012, 512 bits", 512),
    OneLength(CALG_G28147, "GOST 28147-89", "GOST 28147-89", 256),
    OneLength(CALG_GR3410EL, "GOST R 34.10-2001", "GOST R 34.10-2001 signature", 512),
    OneLength(CALG_GR3410_12_256, "GR 34.10-2012 256", "GOST R 34.10-2012, 256-bit keys", 512),
    OneLength(CALG_GR3410_12_512, "GR 34.10-2012 512", "GOST R 34.10-2012, 512-bit keys", 1024),
    OneLength(CALG_DH_EL_SF, "DH 34.10-2001", "GOST R 34.10-2001 key agreement", 512),
    OneLength(CALG_DH_GR3410_12_256_SF, "DH 34.10-2012 256", "GOST R 34.10-2012-256 key agreement", 512),
    OneLength(CALG_DH_GR3410_12_512_SF, "DH 34.10-2012 512", "GOST R 34.10-2012-512 key agreement", 1024),
};

// Lengths here are in bytes, as the ciphers consume them, parity bits included for the DES family.
// RC2 gets 16 bytes, which matches its 128-bit default in kAlgs. The GOST row has no ECB name, so
// a caller must test ecbName for null before using it.
const CipherInfo kCiphers[] = {
    {.id = CALG_DES, .blockBytes = 8, .keyBytes = 8, .cbcName = "DES-CBC", .ecbName = "DES-ECB"},
    {.id = CALG_3DES_112, .blockBytes = 8, .keyBytes = 16, .cbcName = "DES-EDE-CBC", .ecbName = "DES-EDE-ECB"},
    {.id = CALG_3DES, .blockBytes = 8, .keyBytes = 24, .cbcName = "DES-EDE3-CBC", .ecbName = "DES-EDE3-ECB"},
    {.id = CALG_RC2, .blockBytes = 8, .keyBytes = 16, .cbcName = "RC2-CBC", .ecbName = "RC2-ECB"},
    {.id = CALG_AES_128, .blockBytes = 16, .keyBytes = 16, .cbcName = "AES-128-CBC", .ecbName = "AES-128-ECB"},
    {.id = CALG_AES_192, .blockBytes = 16, .keyBytes = 24, .cbcName = "AES-192-CBC", .ecbName = "AES-192-ECB"},
    {.id = CALG_AES_256, .blockBytes = 16, .keyBytes = 32, .cbcName = "AES-256-CBC", .ecbName = "AES-256-ECB"},
    {.id = CALG_G28147, .blockBytes = 8, .keyBytes = 32, .cbcName = "gost89-cbc", .ecbName = nullptr},
};

}  // namespace

// A linear search by exact id. The result points into the static table, so it stays valid for the
// life of the program and must not be freed.
const AlgInfo* FindAlg(ALG_ID id) {
  for (const AlgInfo& a : kAlgs)
    if (a.id == id) return &a;
  return nullptr;
}

// An id that names no digest returns before the engine is touched. For the rest the engine is
// loaded ahead of EvpMdOf, because the GOST digests come from it and could not be found earlier.
const EVP_MD* DigestOf(ALG_ID id) {
  const core::DigestAlgorithm* digest = core::FindDigestByAlgId(id);
  if (!digest) return nullptr;
  platform::GostEngine();
  return core::EvpMdOf(*digest);
}

// Hash and public-key ids that FindAlg knows still give null here, since only session ciphers have
// a row in kCiphers.
const CipherInfo* FindCipher(ALG_ID id) {
  for (const CipherInfo& c : kCiphers)
    if (c.id == id) return &c;
  return nullptr;
}

}  // namespace tessarin::csp
