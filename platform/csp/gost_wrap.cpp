// GOST 28147-89 MAC, KEK diversification and key wrap.
#include "platform/csp/gost_wrap.h"

#include <openssl/objects.h>

#include <cstring>

#include "platform/core/runtime/gost_engine.h"

namespace tessarin::csp {

namespace {

// Runs a GOST 28147-89 cipher ("gost89" = CFB, "gost89-cbc" = CBC) once over data; key meshing off.
bool Gost89(const char* cipherName, bool encrypt, const BYTE* key, const char* sbox, const BYTE* iv, const BYTE* in,
            size_t len, BYTE* out) {
  platform::GostEngine();
  const EVP_CIPHER* cipher = EVP_get_cipherbyname(cipherName);
  core::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int outLen = 0;
  // The first init only picks the cipher and direction, so that the S-box and meshing are set
  // before the key is loaded; the second passes -1 to keep the direction. With padding off no
  // block is held back when decrypting, so one update gives all len bytes and no final call is
  // needed.
  bool ok = cipher && ctx && EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_SBOX, 0, const_cast<char*>(sbox)) > 0 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_KEY_MESH, 0, nullptr) > 0 &&
            EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, iv, -1) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
            EVP_CipherUpdate(ctx.get(), out, &outLen, in, static_cast<int>(len)) == 1 &&
            static_cast<size_t>(outLen) == len;
  platform::ClearOpenSslErrors();
  return ok;
}

// ECB through CBC with a zero IV for each block.
bool Gost89Ecb(bool encrypt, const BYTE* key, const char* sbox, const BYTE* in, size_t len, BYTE* out) {
  static const BYTE kZero[8] = {};
  // Each block gets a call of its own, so nothing chains from one to the next: a 32-byte key
  // becomes four independent calls. len must be a multiple of 8, or the last call would run past
  // the end.
  for (size_t i = 0; i < len; i += 8)
    if (!Gost89("gost89-cbc", encrypt, key, sbox, kZero, in + i, 8, out + i)) return false;
  return true;
}

DWORD Le32(const BYTE* p) {
  // The least significant byte comes first: 01 02 00 00 gives 0x0201, or 513. The casts precede
  // the shifts so that a high top byte is not shifted into the sign of an int.
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

void PutLe32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

}  // namespace

bool Gost89Mac(const BYTE* key, const char* sbox, const BYTE* iv, const BYTE* data, size_t len, BYTE* mac) {
  platform::GostEngine();
  if (len < 8) return false;
  // The engine's MAC has no IV: MAC(IV, K, D) = MAC(0, K, D with IV added to its first block).
  SecretBytes input(data, len);
  for (int i = 0; i < 8; ++i) input.data()[i] ^= iv[i];
  core::PkeyCtxPtr kctx(EVP_PKEY_CTX_new_id(NID_id_Gost28147_89_MAC, nullptr));
  EVP_PKEY* macKey = nullptr;
  static const char kHex[] = "0123456789abcdef";
  char hexKey[2 * kGostKeyBytes + 1];
  for (size_t i = 0; i < kGostKeyBytes; ++i) {
    hexKey[2 * i] = kHex[key[i] >> 4];
    hexKey[2 * i + 1] = kHex[key[i] & 15];
  }
  hexKey[2 * kGostKeyBytes] = 0;
  bool ok = kctx && EVP_PKEY_keygen_init(kctx.get()) > 0 && EVP_PKEY_CTX_ctrl_str(kctx.get(), "hexkey", hexKey) > 0 &&
            EVP_PKEY_CTX_ctrl_str(kctx.get(), "paramset", sbox) > 0 && EVP_PKEY_keygen(kctx.get(), &macKey) > 0;
  // The hex text is the key in another form, so it is wiped here whether or not the key setup
  // worked.
  OPENSSL_cleanse(hexKey, sizeof hexKey);
  core::PkeyPtr owned(macKey);
  core::MdCtxPtr mctx(EVP_MD_CTX_new());
  BYTE out[8];
  size_t outLen = sizeof out;
  ok = ok && mctx &&
       EVP_DigestSignInit(mctx.get(), nullptr, EVP_get_digestbynid(NID_id_Gost28147_89_MAC), nullptr, macKey) == 1 &&
       EVP_DigestSignUpdate(mctx.get(), input.data(), input.size()) == 1 &&
       EVP_DigestSignFinal(mctx.get(), out, &outLen) == 1 && outLen == kGostMacBytes;
  if (ok) std::memcpy(mac, out, kGostMacBytes);
  platform::ClearOpenSslErrors();
  return ok;
}

bool DiversifyKek(const BYTE* kek, const BYTE* ukm, const char* sbox, SecretBytes* out) {
  SecretBytes k(kek, kGostKeyBytes), next(kGostKeyBytes);
  for (int i = 0; i < 8; ++i) {
    DWORD s1 = 0, s2 = 0;
    // Bit j of this round's UKM byte decides which sum key word j joins, modulo 2^32. With 0x05,
    // words 0 and 2 go to s1 and the other six to s2; with 0, s1 stays 0.
    for (int j = 0; j < 8; ++j) {
      DWORD word = Le32(k.data() + 4 * j);
      if (ukm[i] & (1u << j)) s1 += word;
      else s2 += word;
    }
    BYTE iv[8];
    PutLe32(iv, s1);
    PutLe32(iv + 4, s2);
    // The key encrypts itself under an IV made of the two sums, and the result is the key of the
    // next round, so the order of the UKM bytes matters. next is a separate buffer because k is
    // key and input at once.
    if (!Gost89("gost89", true, k.data(), sbox, iv, k.data(), kGostKeyBytes, next.data())) return false;
    k = next;
  }
  *out = k;
  return true;
}

bool GostWrapKey(const BYTE* kek, const BYTE* ukm, const char* sbox, const BYTE* cek, BYTE* encrypted, BYTE* mac) {
  SecretBytes diversified;
  return DiversifyKek(kek, ukm, sbox, &diversified) &&
         Gost89Ecb(true, diversified.data(), sbox, cek, kGostKeyBytes, encrypted) &&
         Gost89Mac(diversified.data(), sbox, ukm, cek, kGostKeyBytes, mac);
}

bool GostUnwrapKey(const BYTE* kek, const BYTE* ukm, const char* sbox, const BYTE* encrypted, const BYTE* mac,
                   SecretBytes* cek) {
  SecretBytes diversified, plain(kGostKeyBytes);
  BYTE expected[kGostMacBytes];
  // The MAC covers the plain key, so decryption has to come first. On a mismatch the decrypted
  // bytes stay in plain and *cek is left as it was. The comparison takes the same time wherever
  // the bytes differ.
  if (!DiversifyKek(kek, ukm, sbox, &diversified) ||
      !Gost89Ecb(false, diversified.data(), sbox, encrypted, kGostKeyBytes, plain.data()) ||
      !Gost89Mac(diversified.data(), sbox, ukm, plain.data(), kGostKeyBytes, expected) ||
      CRYPTO_memcmp(expected, mac, kGostMacBytes) != 0)
    return false;
  *cek = plain;
  return true;
}

}  // namespace tessarin::csp
