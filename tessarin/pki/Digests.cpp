// OpenSSL comes before the platform headers, whose CryptoAPI names (X509_NAME, ...) are macros.
#include <openssl/objects.h>

#include "platform/bridge/internal_bridge.h"
#include "tessarin/base/Error.h"
#include "tessarin/pki/Digests.h"

namespace Tessarin::PKI::Detail {

namespace {

constexpr BYTE kGost94OfEmpty[32] = {0x98, 0x1e, 0x5f, 0x3c, 0xa3, 0x0c, 0x84, 0x14, 0x87, 0x83, 0x0f,
                                     0x84, 0xfb, 0x43, 0x3e, 0x13, 0xac, 0x11, 0x01, 0x56, 0x9b, 0x9c,
                                     0x13, 0x58, 0x4a, 0xc4, 0x83, 0x23, 0x4c, 0xd6, 0x56, 0xc0};

}  // namespace

const EVP_MD* DigestByOid(const std::string& oid) {
  // Comes before the look-up so that the engine's GOST digests can be found by it.
  tessarin_internal_gost_engine();
  // The 1 accepts only dotted numbers: a name such as "SHA256" gives null and ends in
  // NTE_BAD_ALGID, as does an OID without a digest.
  ASN1_OBJECT* object = OBJ_txt2obj(oid.c_str(), 1);
  const EVP_MD* md = object ? EVP_get_digestbyobj(object) : nullptr;
  ASN1_OBJECT_free(object);
  if (!md) ThrowHResult(NTE_BAD_ALGID);
  return md;
}

std::string OidText(const ASN1_OBJECT* object) {
  char buf[128];
  const int n = OBJ_obj2txt(buf, sizeof buf, object, 1);
  // OBJ_obj2txt returns the full text length even when it had to cut the text, so 128 or more
  // means truncation; 127 characters is the longest that fits with the terminator.
  if (n <= 0 || n >= static_cast<int>(sizeof buf)) ThrowHResult(CRYPT_E_OID_FORMAT);
  return std::string(buf, static_cast<size_t>(n));
}

std::vector<BYTE> Hash(const EVP_MD* md, const BYTE* data, size_t cb) {
  if (cb == 0 && EVP_MD_get_type(md) == NID_id_GostR3411_94)
    return std::vector<BYTE>(kGost94OfEmpty, kGost94OfEmpty + sizeof kGost94OfEmpty);
  std::vector<BYTE> out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, data, cb) == 1 &&
                  EVP_DigestFinal_ex(ctx, out.data(), &n) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) ThrowHResult(NTE_BAD_HASH);
  tessarin_internal_clear_openssl_errors();
  // The buffer started at the largest digest size and is cut to the length written, for example 20
  // bytes for SHA-1.
  out.resize(n);
  return out;
}

}  // namespace Tessarin::PKI::Detail
