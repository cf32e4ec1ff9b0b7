// Asymmetric key kinds, lengths and generation.
#include "platform/csp/asym_keys.h"

#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include "platform/core/runtime/gost_engine.h"

namespace tessarin::csp {
namespace {

// The key's own type first: the base type (EVP_PKEY_get_base_id) resolves aliases through OpenSSL's method
// tables, under the engine table's process-wide lock, which every signature would otherwise take several times.
int BaseIdOf(const EVP_PKEY* key) {
  switch (const int id = EVP_PKEY_get_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_DSA:
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_2012_256:
    case NID_id_GostR3410_2012_512:
      return id;
    default:
      // Types not listed above, such as an alias of RSA, take the slower lookup. Whatever it
      // returns that KindOf does not list ends as KeyKind::Other.
      return EVP_PKEY_get_base_id(key);
  }
}

}  // namespace

// A null key counts as Other, so SuitsFamily refuses it and AsymAlgId and SignatureSize give 0
// without a null test of their own.
KeyKind KindOf(const EVP_PKEY* key) {
  if (!key) return KeyKind::Other;
  switch (BaseIdOf(key)) {
    case EVP_PKEY_RSA: return KeyKind::Rsa;
    case EVP_PKEY_DSA: return KeyKind::Dsa;
    case NID_id_GostR3410_2001: return KeyKind::Gost2001;
    case NID_id_GostR3410_2012_256: return KeyKind::Gost2012_256;
    case NID_id_GostR3410_2012_512: return KeyKind::Gost2012_512;
    default: return KeyKind::Other;
  }
}

bool SuitsFamily(const EVP_PKEY* key, Family family) {
  KeyKind kind = KindOf(key);
  switch (family) {
    case Family::Rsa: return kind == KeyKind::Rsa;
    case Family::Dss: return kind == KeyKind::Dsa;
    case Family::Gost: return IsGost(kind);
  }
  return false;
}

ALG_ID AsymAlgId(const EVP_PKEY* key, DWORD keySpec) {
  // Everything but AT_SIGNATURE counts as exchange, including 0, so a public key without a key
  // spec reports the exchange ALG_ID. DSA ignores the distinction because it can only sign.
  bool exchange = keySpec != AT_SIGNATURE;
  switch (KindOf(key)) {
    case KeyKind::Rsa: return keySpec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX;
    case KeyKind::Dsa: return CALG_DSS_SIGN;
    case KeyKind::Gost2001: return exchange ? CALG_DH_EL_SF : CALG_GR3410EL;
    case KeyKind::Gost2012_256: return exchange ? CALG_DH_GR3410_12_256_SF : CALG_GR3410_12_256;
    case KeyKind::Gost2012_512: return exchange ? CALG_DH_GR3410_12_512_SF : CALG_GR3410_12_512;
    case KeyKind::Other: break;
  }
  return 0;
}

// For GOST the length is that of the whole public point, not of one coordinate: two 32-byte
// coordinates make 64 bytes or 512 bits, and two of 64 bytes make 1024.
DWORD AsymKeyBits(const EVP_PKEY* key) {
  switch (KindOf(key)) {
    case KeyKind::Gost2001:
    case KeyKind::Gost2012_256: return 512;
    case KeyKind::Gost2012_512: return 1024;
    default: return static_cast<DWORD>(EVP_PKEY_get_bits(key));
  }
}

size_t SignatureSize(const EVP_PKEY* key) {
  switch (KindOf(key)) {
    case KeyKind::Rsa: return static_cast<size_t>(EVP_PKEY_get_size(key));
    // CryptoAPI stores r and s side by side, each as wide as q, whereas EVP_PKEY_get_size gives
    // the maximum of the DER form. A 160-bit q gives 2 * 20 = 40 bytes, a 256-bit one 64. A key
    // without a readable q gives 0.
    case KeyKind::Dsa: {
      BIGNUM* q = nullptr;
      if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_FFC_Q, &q)) return 0;
      size_t n = 2 * static_cast<size_t>(BN_num_bytes(q));
      BN_free(q);
      return n;
    }
    case KeyKind::Gost2001:
    case KeyKind::Gost2012_256: return 64;
    case KeyKind::Gost2012_512: return 128;
    case KeyKind::Other: break;
  }
  return 0;
}

// The RSA and DSS cases set *kind before they check algid, so the outputs mean something only when
// the result is ERROR_SUCCESS.
DWORD ResolveKeyRequest(Family family, DWORD providerType, ALG_ID algid, DWORD* keySpec, KeyKind* kind) {
  const DWORD bad = static_cast<DWORD>(NTE_BAD_ALGID);
  switch (family) {
    case Family::Rsa:
      *kind = KeyKind::Rsa;
      if (algid == AT_KEYEXCHANGE || algid == CALG_RSA_KEYX) *keySpec = AT_KEYEXCHANGE;
      else if (algid == AT_SIGNATURE || algid == CALG_RSA_SIGN) *keySpec = AT_SIGNATURE;
      else return bad;
      return ERROR_SUCCESS;
    case Family::Dss:
      *kind = KeyKind::Dsa;
      // DSS keys only sign, so AT_KEYEXCHANGE is refused here although RSA and GOST accept it.
      if (algid != AT_SIGNATURE && algid != CALG_DSS_SIGN) return bad;
      *keySpec = AT_SIGNATURE;
      return ERROR_SUCCESS;
    case Family::Gost:
      // A bare key spec leaves the kind to the provider type, with 2012-256 for any type not
      // named. An explicit ALG_ID decides both outputs itself, and providerType is not consulted.
      switch (algid) {
        case AT_KEYEXCHANGE:
        case AT_SIGNATURE:
          *keySpec = algid;
          *kind = providerType == PROV_GOST_2001_DH    ? KeyKind::Gost2001
                  : providerType == PROV_GOST_2012_512 ? KeyKind::Gost2012_512
                                                       : KeyKind::Gost2012_256;
          return ERROR_SUCCESS;
        case CALG_GR3410EL: *keySpec = AT_SIGNATURE; *kind = KeyKind::Gost2001; return ERROR_SUCCESS;
        case CALG_DH_EL_SF: *keySpec = AT_KEYEXCHANGE; *kind = KeyKind::Gost2001; return ERROR_SUCCESS;
        case CALG_GR3410_12_256: *keySpec = AT_SIGNATURE; *kind = KeyKind::Gost2012_256; return ERROR_SUCCESS;
        case CALG_DH_GR3410_12_256_SF: *keySpec = AT_KEYEXCHANGE; *kind = KeyKind::Gost2012_256; return ERROR_SUCCESS;
        case CALG_GR3410_12_512: *keySpec = AT_SIGNATURE; *kind = KeyKind::Gost2012_512; return ERROR_SUCCESS;
        case CALG_DH_GR3410_12_512_SF: *keySpec = AT_KEYEXCHANGE; *kind = KeyKind::Gost2012_512; return ERROR_SUCCESS;
        default: return bad;
      }
  }
  return bad;
}

namespace {

// Expects a context already initialised for key generation. The caller keeps the context, and the
// new key belongs to the returned pointer.
core::PkeyPtr KeygenWith(EVP_PKEY_CTX* ctx) {
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(ctx, &key) <= 0) return nullptr;
  return core::PkeyPtr(key);
}

// Works only once the GOST engine is loaded, which GenerateKeyPair does first. The parameter set
// must follow keygen_init, as it is a setting of the started operation.
core::PkeyPtr GenerateGost(int nid, const char* paramset) {
  core::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(nid, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", paramset) <= 0)
    return nullptr;
  return KeygenWith(ctx.get());
}

core::PkeyPtr GenerateRsa(DWORD bits) {
  core::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) <= 0)
    return nullptr;
  return KeygenWith(ctx.get());
}

// DSA takes two steps: the domain parameters p, q and g are generated first, then a key pair over
// them. Up to 1024 bits q has 160 bits, which fits the 20-byte field of the DSS blobs; above that
// it has 256 bits, and the blob exports refuse such a key.
core::PkeyPtr GenerateDsa(DWORD bits) {
  core::PkeyCtxPtr pctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
  EVP_PKEY* params = nullptr;
  if (!pctx || EVP_PKEY_paramgen_init(pctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), static_cast<int>(bits)) <= 0 ||
      EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx.get(), bits <= 1024 ? 160 : 256) <= 0 ||
      EVP_PKEY_paramgen(pctx.get(), &params) <= 0)
    return nullptr;
  // Takes ownership at once, so the parameters are freed on every return below.
  core::PkeyPtr owned(params);
  core::PkeyCtxPtr kctx(EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr));
  if (!kctx || EVP_PKEY_keygen_init(kctx.get()) <= 0) return nullptr;
  return KeygenWith(kctx.get());
}

}  // namespace

// GOST keys take the engine's "paramset" control values: for 2001 and 2012-256 keys "A" selects the parameter set
// 1.2.643.2.2.35.1 (signature keys) and "XA" 1.2.643.2.2.36.0 (exchange keys); for 2012-512 keys "A" selects
// 1.2.643.7.1.2.1.2.1.
DWORD GenerateKeyPair(KeyKind kind, DWORD keySpec, DWORD bits, core::PkeyPtr* key) {
  platform::GostEngine();
  bool exchange = keySpec == AT_KEYEXCHANGE;
  switch (kind) {
    case KeyKind::Rsa:
      if (bits == 0) bits = 1024;
      // The range repeats the RSA rows of kAlgs. Whole bytes are required because the key blobs
      // give the length as bytes times 8. CryptGenKey carries the length in its flags, hence
      // NTE_BAD_FLAGS.
      if (bits < 384 || bits > 16384 || bits % 8) return static_cast<DWORD>(NTE_BAD_FLAGS);
      *key = GenerateRsa(bits);
      break;
    case KeyKind::Dsa:
      if (bits == 0) bits = 1024;
      // Same bounds as the DSA row of kAlgs, in steps of 64 bits: 1024 passes, 1000 does not.
      if (bits < 512 || bits > 3072 || bits % 64) return static_cast<DWORD>(NTE_BAD_FLAGS);
      *key = GenerateDsa(bits);
      break;
    case KeyKind::Gost2001:
      *key = GenerateGost(NID_id_GostR3410_2001, exchange ? "XA" : "A");
      break;
    case KeyKind::Gost2012_256:
      *key = GenerateGost(NID_id_GostR3410_2012_256, exchange ? "XA" : "A");
      break;
    case KeyKind::Gost2012_512:
      *key = GenerateGost(NID_id_GostR3410_2012_512, "A");
      break;
    case KeyKind::Other:
      return static_cast<DWORD>(NTE_BAD_ALGID);
  }
  platform::ClearOpenSslErrors();
  // The generators return null on failure, so *key has lost its former value by then, and this
  // test is the only place where their failure becomes an error code.
  return *key ? ERROR_SUCCESS : static_cast<DWORD>(NTE_FAIL);
}

}  // namespace tessarin::csp
