// Key blob layouts.
#include "platform/csp/blob_formats.h"

#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <cstring>

#include "platform/csp/asym_keys.h"
#include "platform/core/der.h"
#include "platform/core/oid.h"
#include "platform/core/runtime/gost_engine.h"

namespace tessarin::csp {

namespace {

// Each blob starts with these 8 bytes: type, version, two reserved bytes and the ALG_ID. The
// readers below therefore find the ALG_ID at offset 4, the magic at 8 and the bit length at 12.
// RSA blobs continue with the exponent at 16 and their numbers at 20; DSS numbers and GOST
// parameters start at 16.
constexpr size_t kHeader = sizeof(BLOBHEADER);

// Writes the lowest byte first whatever the host's byte order: 0x00010001 becomes 01 00 01 00.
void PutDword(std::vector<BYTE>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// Reads byte by byte, so p needs no alignment. The casts come before the shifts because a byte
// promoted to int could overflow when shifted by 24.
DWORD GetDword(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

// Spells BLOBHEADER out byte by byte; the two zeros are its reserved field.
void PutHeader(std::vector<BYTE>& out, BYTE type, BYTE version, ALG_ID algid) {
  out.push_back(type);
  out.push_back(version);
  out.push_back(0);
  out.push_back(0);
  PutDword(out, algid);
}

// Appends bn little-endian in exactly `size` bytes.
bool PutNumber(std::vector<BYTE>& out, const BIGNUM* bn, size_t size) {
  // The old size is kept as an index, since resize may move the buffer. A short number is padded
  // with zeros at its high end, so 5 in four bytes is 05 00 00 00. One that does not fit gives
  // false, with out already lengthened.
  size_t at = out.size();
  out.resize(at + size);
  return BN_bn2lebinpad(bn, out.data() + at, static_cast<int>(size)) >= 0;
}

// Gives null when the key lacks the parameter, as a public key lacks its private part, so callers
// test every result before use.
core::BnPtr Param(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  return core::BnPtr(bn);
}

core::BnPtr Number(const BYTE* p, size_t n) { return core::BnPtr(BN_lebin2bn(p, static_cast<int>(n), nullptr)); }

// The builder only refers to the numbers pushed into it until OSSL_PARAM_BLD_to_param copies them,
// so the caller's BIGNUMs must live until this call. A failure at any step leaves key null, and
// the importers turn that into their error code.
core::PkeyPtr FromData(const char* type, OSSL_PARAM_BLD* bld, bool withPrivate) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  core::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (params && ctx && EVP_PKEY_fromdata_init(ctx.get()) > 0)
    EVP_PKEY_fromdata(ctx.get(), &key, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
  OSSL_PARAM_free(params);
  return core::PkeyPtr(key);
}


// The parts of a GOST public key: the DER algorithm parameters and the key bytes X || Y (little-endian).
bool GostParts(EVP_PKEY* key, std::vector<BYTE>* params, std::vector<BYTE>* point) {
  X509_PUBKEY* pub = nullptr;
  // Encoding the key as a SubjectPublicKeyInfo gives access to its parts without knowing the
  // engine's own key structure.
  if (!X509_PUBKEY_set(&pub, key)) return false;
  const unsigned char* pk = nullptr;
  int pklen = 0;
  X509_ALGOR* alg = nullptr;
  bool ok = X509_PUBKEY_get0_param(nullptr, &pk, &pklen, &alg, pub) == 1;
  int ptype = 0;
  const void* pval = nullptr;
  if (ok) X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
  // Anything but a SEQUENCE is refused, as both the blob and the rebuilt key need explicit
  // parameters.
  ok = ok && ptype == V_ASN1_SEQUENCE;
  if (ok) {
    const auto* seq = static_cast<const ASN1_STRING*>(pval);
    params->assign(ASN1_STRING_get0_data(seq), ASN1_STRING_get0_data(seq) + ASN1_STRING_length(seq));
    const unsigned char* p = pk;
    // The key bits are themselves a DER OCTET STRING around X || Y. For a 64-byte point pk holds
    // 66 bytes, 04 40 and then the point, and the blob takes only the point.
    ASN1_OCTET_STRING* os = d2i_ASN1_OCTET_STRING(nullptr, &p, pklen);
    ok = os != nullptr;
    if (ok) point->assign(ASN1_STRING_get0_data(os), ASN1_STRING_get0_data(os) + ASN1_STRING_length(os));
    ASN1_OCTET_STRING_free(os);
  }
  // pk, alg and pval point into pub, so it can be freed only after both vectors have their copies.
  X509_PUBKEY_free(pub);
  return ok;
}

// A GOST public key from its OID, DER parameters and the subjectPublicKey bits (DER OCTET STRING of X || Y).
core::PkeyPtr GostFromSpkiParts(int nid, const BYTE* params, size_t paramsLen, const BYTE* bits, size_t bitsLen) {
  // d2i_PUBKEY below needs the engine's key methods to recognise a GOST algorithm.
  platform::GostEngine();
  char oid[64] = {};
  // The last argument asks for the dotted number instead of a name, which is the form AppendOid is
  // given.
  OBJ_obj2txt(oid, sizeof oid, OBJ_nid2obj(nid), 1);
  std::vector<BYTE> algorithm, bitString, body, spki;
  if (!der::AppendOid(algorithm, oid)) return nullptr;
  algorithm.insert(algorithm.end(), params, params + paramsLen);
  // A BIT STRING starts with the count of unused bits in its last byte, 0 here because the content
  // is whole bytes.
  bitString.push_back(0);
  bitString.insert(bitString.end(), bits, bits + bitsLen);
  // Builds SEQUENCE { SEQUENCE { OID, parameters }, BIT STRING }. The parameters go in unchanged,
  // so it is the decoding below that rejects malformed ones.
  der::AppendElement(body, der::kSequence, algorithm);
  der::AppendElement(body, der::kBitString, bitString);
  der::AppendElement(spki, der::kSequence, body);
  const BYTE* p = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  // A decoder that stops early has met surplus bytes, and such a key is dropped, not accepted in
  // part.
  if (key && p != spki.data() + spki.size()) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  platform::ClearOpenSslErrors();
  return core::PkeyPtr(key);
}

// For a bare point, as a blob carries it: adds the OCTET STRING wrapper that a key taken from a
// SubjectPublicKeyInfo already has.
core::PkeyPtr GostFromParts(int nid, const BYTE* params, size_t paramsLen, const BYTE* point, size_t pointLen) {
  std::vector<BYTE> octets;
  der::AppendElement(octets, der::kOctetString, der::View(point, pointLen));
  return GostFromSpkiParts(nid, params, paramsLen, octets.data(), octets.size());
}

// Signature, exchange and ephemeral ids of one generation share a key type, so the difference
// survives only in the ALG_ID that the importer hands back.
int GostNidForAlg(ALG_ID algid) {
  switch (algid) {
    case CALG_GR3410EL:
    case CALG_DH_EL_SF:
    case CALG_DH_EL_EPHEM: return NID_id_GostR3410_2001;
    case CALG_GR3410_12_256:
    case CALG_DH_GR3410_12_256_SF:
    case CALG_DH_GR3410_12_256_EPHEM: return NID_id_GostR3410_2012_256;
    case CALG_GR3410_12_512:
    case CALG_DH_GR3410_12_512_SF:
    case CALG_DH_GR3410_12_512_EPHEM: return NID_id_GostR3410_2012_512;
    default: return NID_undef;
  }
}

DWORD ImportGostPublic(const BYTE* blob, size_t len, ALG_ID algid, core::PkeyPtr* key) {
  int nid = GostNidForAlg(algid);
  if (nid == NID_undef) return static_cast<DWORD>(NTE_BAD_ALGID);
  // The 8 header bytes, 8 bytes of magic and length, and the 2 bytes of the shortest DER element;
  // the fixed-offset reads below rely on it.
  if (len < kHeader + 8 + 2) return static_cast<DWORD>(NTE_BAD_LEN);
  DWORD magic = GetDword(blob + 8), bits = GetDword(blob + 12);
  size_t pointLen = bits / 8;
  if (magic != GR3410_1_MAGIC || (pointLen != (nid == NID_id_GostR3410_2012_512 ? 128u : 64u)))
    return static_cast<DWORD>(NTE_BAD_DATA);
  const BYTE* params = blob + 16;
  size_t rest = len - 16;
  // The parameters are one DER SEQUENCE, followed by the point.
  der::Reader r(der::View(params, rest));
  der::Tlv sequence;
  // Parameters and point must fill the blob exactly. With 21 bytes of parameters and a 64-byte
  // point the blob has 16 + 21 + 64 = 101 bytes, and one more or less is refused.
  if (!r.Expect(der::kSequence, sequence) || rest != sequence.whole.size() + pointLen)
    return static_cast<DWORD>(NTE_BAD_DATA);
  const size_t paramsLen = sequence.whole.size();
  *key = GostFromParts(nid, params, paramsLen, params + paramsLen, pointLen);
  return *key ? ERROR_SUCCESS : static_cast<DWORD>(NTE_BAD_PUBLIC_KEY);
}

}  // namespace

DWORD ExportPublicBlob(EVP_PKEY* key, ALG_ID algid, std::vector<BYTE>* blob) {
  blob->clear();
  switch (KindOf(key)) {
    case KeyKind::Rsa: {
      core::BnPtr n = Param(key, OSSL_PKEY_PARAM_RSA_N), e = Param(key, OSSL_PKEY_PARAM_RSA_E);
      // The layout has a single DWORD for the public exponent, so one longer than 4 bytes cannot
      // be written.
      if (!n || !e || BN_num_bytes(e.get()) > 4) return static_cast<DWORD>(NTE_BAD_KEY);
      // The length is that of the modulus in whole bytes: 1024 bits give 128, and a blob of 20 +
      // 128 = 148 bytes.
      size_t size = static_cast<size_t>(BN_num_bytes(n.get()));
      PutHeader(*blob, PUBLICKEYBLOB, CUR_BLOB_VERSION, algid);
      PutDword(*blob, RSA1_MAGIC);
      PutDword(*blob, static_cast<DWORD>(size * 8));
      PutDword(*blob, static_cast<DWORD>(BN_get_word(e.get())));
      return PutNumber(*blob, n.get(), size) ? ERROR_SUCCESS : static_cast<DWORD>(NTE_FAIL);
    }
    case KeyKind::Dsa: {
      core::BnPtr p = Param(key, OSSL_PKEY_PARAM_FFC_P), q = Param(key, OSSL_PKEY_PARAM_FFC_Q),
            g = Param(key, OSSL_PKEY_PARAM_FFC_G), y = Param(key, OSSL_PKEY_PARAM_PUB_KEY);
      // The layout fixes q at 20 bytes, so keys with a 256-bit q are refused here.
      if (!p || !q || !g || !y || BN_num_bytes(q.get()) > 20) return static_cast<DWORD>(NTE_BAD_KEY);
      size_t n = static_cast<size_t>(BN_num_bytes(p.get()));
      PutHeader(*blob, PUBLICKEYBLOB, CUR_BLOB_VERSION, algid);
      PutDword(*blob, DSS1_MAGIC);
      PutDword(*blob, static_cast<DWORD>(n * 8));
      bool ok = PutNumber(*blob, p.get(), n) && PutNumber(*blob, q.get(), 20) && PutNumber(*blob, g.get(), n) &&
                PutNumber(*blob, y.get(), n);
      // The closing seed structure is a counter and 20 seed bytes. A counter of all ones says that
      // no seed is given, and the zeros just fill the field. The whole blob has 16 + 3n + 20 + 24
      // = 3n + 60 bytes, the length ImportPublicBlob demands.
      PutDword(*blob, 0xFFFFFFFFu);
      blob->resize(blob->size() + 20, 0);
      return ok ? ERROR_SUCCESS : static_cast<DWORD>(NTE_FAIL);
    }
    case KeyKind::Gost2001:
    case KeyKind::Gost2012_256:
    case KeyKind::Gost2012_512: {
      std::vector<BYTE> params, point;
      if (!GostParts(key, &params, &point)) {
        platform::ClearOpenSslErrors();
        return static_cast<DWORD>(NTE_BAD_KEY);
      }
      // The GOST version byte is what makes ImportPublicBlob choose the GOST layout, in which the
      // DER parameters stand between the length and the point.
      PutHeader(*blob, PUBLICKEYBLOB, GOST_BLOB_VERSION, algid);
      PutDword(*blob, GR3410_1_MAGIC);
      PutDword(*blob, static_cast<DWORD>(point.size() * 8));
      blob->insert(blob->end(), params.begin(), params.end());
      blob->insert(blob->end(), point.begin(), point.end());
      return ERROR_SUCCESS;
    }
    case KeyKind::Other: break;
  }
  return static_cast<DWORD>(NTE_BAD_KEY);
}

DWORD ExportPrivateBlob(EVP_PKEY* key, ALG_ID algid, SecretBytes* out) {
  std::vector<BYTE> blob;
  DWORD result = ERROR_SUCCESS;
  switch (KindOf(key)) {
    case KeyKind::Rsa: {
      core::BnPtr n = Param(key, OSSL_PKEY_PARAM_RSA_N), e = Param(key, OSSL_PKEY_PARAM_RSA_E),
            d = Param(key, OSSL_PKEY_PARAM_RSA_D), p = Param(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
            q = Param(key, OSSL_PKEY_PARAM_RSA_FACTOR2), dp = Param(key, OSSL_PKEY_PARAM_RSA_EXPONENT1),
            dq = Param(key, OSSL_PKEY_PARAM_RSA_EXPONENT2), qi = Param(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
      // A key that holds only its public part, or lacks the prime factors and CRT values, stops
      // here, because each of them has its field in the layout.
      if (!n || !e || !d || !p || !q || !dp || !dq || !qi || BN_num_bytes(e.get()) > 4) {
        result = static_cast<DWORD>(NTE_BAD_KEY);
        break;
      }
      // Primes and CRT values get half the modulus length each. For 1024 bits size is 128 and half
      // 64, so the blob has 20 + 128 + 5 * 64 + 128 = 596 bytes.
      size_t size = static_cast<size_t>(BN_num_bytes(n.get())), half = (size + 1) / 2;
      PutHeader(blob, PRIVATEKEYBLOB, CUR_BLOB_VERSION, algid);
      PutDword(blob, RSA2_MAGIC);
      PutDword(blob, static_cast<DWORD>(size * 8));
      PutDword(blob, static_cast<DWORD>(BN_get_word(e.get())));
      // The order is fixed by the layout: n, p, q, dp, dq, qi, d. PutNumber fails for a prime
      // longer than half, so a key with factors of unequal length can end as NTE_BAD_KEY.
      bool ok = PutNumber(blob, n.get(), size) && PutNumber(blob, p.get(), half) && PutNumber(blob, q.get(), half) &&
                PutNumber(blob, dp.get(), half) && PutNumber(blob, dq.get(), half) &&
                PutNumber(blob, qi.get(), half) && PutNumber(blob, d.get(), size);
      if (!ok) result = static_cast<DWORD>(NTE_BAD_KEY);
      break;
    }
    case KeyKind::Dsa: {
      core::BnPtr p = Param(key, OSSL_PKEY_PARAM_FFC_P), q = Param(key, OSSL_PKEY_PARAM_FFC_Q),
            g = Param(key, OSSL_PKEY_PARAM_FFC_G), x = Param(key, OSSL_PKEY_PARAM_PRIV_KEY);
      if (!p || !q || !g || !x || BN_num_bytes(q.get()) > 20) {
        result = static_cast<DWORD>(NTE_BAD_KEY);
        break;
      }
      size_t n = static_cast<size_t>(BN_num_bytes(p.get()));
      PutHeader(blob, PRIVATEKEYBLOB, CUR_BLOB_VERSION, algid);
      PutDword(blob, DSS2_MAGIC);
      PutDword(blob, static_cast<DWORD>(n * 8));
      // The private layout holds x but not the public value y, which ImportPrivateBlob computes
      // again from g, x and p.
      bool ok = PutNumber(blob, p.get(), n) && PutNumber(blob, q.get(), 20) && PutNumber(blob, g.get(), n) &&
                PutNumber(blob, x.get(), 20);
      PutDword(blob, 0xFFFFFFFFu);
      blob.resize(blob.size() + 20, 0);
      if (!ok) result = static_cast<DWORD>(NTE_BAD_KEY);
      break;
    }
    // GOST private keys have no layout in this function, so they are answered with
    // NTE_BAD_KEY_STATE, as is a key of kind Other.
    default: result = static_cast<DWORD>(NTE_BAD_KEY_STATE);
  }
  platform::ClearOpenSslErrors();
  // The copy must come before the wipe, or the caller would receive zeros. The wipe also runs
  // after a failure, when blob may hold part of the key; *out is then left as it was.
  if (result == ERROR_SUCCESS) *out = SecretBytes(blob.data(), blob.size());
  if (!blob.empty()) OPENSSL_cleanse(blob.data(), blob.size());
  return result;
}

DWORD ImportPublicBlob(const BYTE* blob, size_t len, core::PkeyPtr* key, ALG_ID* algid) {
  // Covers the header, magic and bit length, so reads up to offset 15 are in range. *algid is set
  // before the type is checked and may therefore be written even when the import fails.
  if (len < kHeader + 8) return static_cast<DWORD>(NTE_BAD_LEN);
  *algid = GetDword(blob + 4);
  if (blob[0] != PUBLICKEYBLOB) return static_cast<DWORD>(NTE_BAD_TYPE);
  // GOST blobs leave here because they use another version and layout; the checks below hold for
  // RSA and DSS only.
  if (blob[1] == GOST_BLOB_VERSION) return ImportGostPublic(blob, len, *algid, key);
  if (blob[1] != CUR_BLOB_VERSION) return static_cast<DWORD>(NTE_BAD_VER);
  DWORD magic = GetDword(blob + 8), bits = GetDword(blob + 12);
  // Besides refusing odd lengths, the bound keeps n at 2048 or less, so the length sums below
  // cannot overflow.
  if (bits == 0 || bits % 8 || bits > 16384) return static_cast<DWORD>(NTE_BAD_DATA);
  size_t n = bits / 8;
  // The declared length is that of the RSA modulus or the DSS prime: one whose top bytes are zero is refused, since
  // the key would be no key of that length and could not be exported again in this layout.
  auto fillsLength = [n](const core::BnPtr& number) { return number && size_t(BN_num_bytes(number.get())) == n; };
  core::ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (magic == RSA1_MAGIC) {
    if (len != 20 + n) return static_cast<DWORD>(NTE_BAD_LEN);
    core::BnPtr nn = Number(blob + 20, n), e(BN_new());
    if (!fillsLength(nn)) return static_cast<DWORD>(NTE_BAD_DATA);
    // A missing builder or number and an exponent of 0 are all reported as bad data. The && and ||
    // order matters, since each value is tested before it is used.
    if (!bld || !e || !BN_set_word(e.get(), GetDword(blob + 16)) || BN_is_zero(e.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, nn.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
      return static_cast<DWORD>(NTE_BAD_DATA);
    *key = FromData("RSA", bld.get(), false);
  } else if (magic == DSS1_MAGIC) {
    // For a 1024-bit p, n is 128 and the blob must have 3 * 128 + 60 = 444 bytes. The last 24 are
    // the seed structure, which is counted but not read.
    if (len != 3 * n + 60) return static_cast<DWORD>(NTE_BAD_LEN);
    const BYTE* at = blob + 16;
    core::BnPtr p = Number(at, n), q = Number(at + n, 20), g = Number(at + n + 20, n), y = Number(at + 2 * n + 20, n);
    if (!fillsLength(p)) return static_cast<DWORD>(NTE_BAD_DATA);
    if (!bld || !q || !g || !y || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_Q, q.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, y.get()))
      return static_cast<DWORD>(NTE_BAD_DATA);
    *key = FromData("DSA", bld.get(), false);
  } else {
    return static_cast<DWORD>(NTE_BAD_DATA);
  }
  platform::ClearOpenSslErrors();
  return *key ? ERROR_SUCCESS : static_cast<DWORD>(NTE_BAD_DATA);
}

DWORD ImportPrivateBlob(const BYTE* blob, size_t len, core::PkeyPtr* key, ALG_ID* algid) {
  if (len < kHeader + 8) return static_cast<DWORD>(NTE_BAD_LEN);
  *algid = GetDword(blob + 4);
  if (blob[0] != PRIVATEKEYBLOB) return static_cast<DWORD>(NTE_BAD_TYPE);
  if (blob[1] != CUR_BLOB_VERSION) return static_cast<DWORD>(NTE_BAD_VER);
  DWORD magic = GetDword(blob + 8), bits = GetDword(blob + 12);
  // Multiples of 16 make n even, so half = n / 2 loses nothing and the five half-length fields fit
  // exactly.
  if (bits == 0 || bits % 16 || bits > 16384) return static_cast<DWORD>(NTE_BAD_DATA);
  size_t n = bits / 8, half = n / 2;
  core::ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bld) return static_cast<DWORD>(NTE_NO_MEMORY);
  if (magic == RSA2_MAGIC) {
    if (len != 20 + n + 5 * half + n) return static_cast<DWORD>(NTE_BAD_LEN);
    const BYTE* at = blob + 20;
    // Offsets follow the order in which ExportPrivateBlob writes. With n = 128 and half = 64, p
    // starts at 128, q at 192, dp at 256, dq at 320, qi at 384 and d at 448, counted from the
    // modulus.
    core::BnPtr nn = Number(at, n), p = Number(at + n, half), q = Number(at + n + half, half),
          dp = Number(at + n + 2 * half, half), dq = Number(at + n + 3 * half, half),
          qi = Number(at + n + 4 * half, half), d = Number(at + n + 5 * half, n), e(BN_new());
    if (!nn || !p || !q || !dp || !dq || !qi || !d || !e || !BN_set_word(e.get(), GetDword(blob + 16)) ||
        BN_is_zero(e.get()))
      return static_cast<DWORD>(NTE_BAD_DATA);
    bool ok = OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, nn.get()) &&
              OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) &&
              OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) &&
              OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) &&
              OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) &&
              OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) &&
              OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) &&
              OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qi.get());
    if (!ok) return static_cast<DWORD>(NTE_BAD_DATA);
    *key = FromData("RSA", bld.get(), true);
  } else if (magic == DSS2_MAGIC) {
    // Two numbers of n bytes, q and x of 20 each, and the 24-byte seed structure, which is not
    // read: 336 bytes for n = 128.
    if (len != 16 + 2 * n + 40 + 24) return static_cast<DWORD>(NTE_BAD_LEN);
    const BYTE* at = blob + 16;
    core::BnPtr p = Number(at, n), q = Number(at + n, 20), g = Number(at + n + 20, n), x = Number(at + 2 * n + 20, 20);
    core::BnPtr y(BN_new());
    // Must be set before BN_mod_exp, which chooses its constant-time method by this flag; x is the
    // private key.
    if (x) BN_set_flags(x.get(), BN_FLG_CONSTTIME);
    BN_CTX* bnctx = BN_CTX_new();
    // The chain stops at the first failure, so a number or context that could not be allocated
    // never reaches the exponentiation. That step computes y = g^x mod p, the public value the
    // blob lacks.
    bool ok = p && q && g && x && y && bnctx && !BN_is_zero(p.get()) &&
              BN_mod_exp(y.get(), g.get(), x.get(), p.get(), bnctx) == 1 &&
              OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) &&
              OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_Q, q.get()) &&
              OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) &&
              OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, y.get()) &&
              OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, x.get());
    BN_CTX_free(bnctx);
    if (!ok) return static_cast<DWORD>(NTE_BAD_DATA);
    *key = FromData("DSA", bld.get(), true);
  } else {
    return static_cast<DWORD>(NTE_BAD_DATA);
  }
  platform::ClearOpenSslErrors();
  return *key ? ERROR_SUCCESS : static_cast<DWORD>(NTE_BAD_DATA);
}

DWORD PublicKeyFromSpki(const BYTE* der, size_t len, core::PkeyPtr* key) {
  platform::GostEngine();
  const BYTE* p = der;
  X509_PUBKEY* pub = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(len));
  // The structure must use up all len bytes; trailing data makes the key invalid.
  if (!pub || p != der + len) {
    X509_PUBKEY_free(pub);
    platform::ClearOpenSslErrors();
    return static_cast<DWORD>(NTE_BAD_PUBLIC_KEY);
  }
  ASN1_OBJECT* oid = nullptr;
  X509_PUBKEY_get0_param(&oid, nullptr, nullptr, nullptr, pub);
  char text[64] = {};
  // The numeric form is needed because the comparison below is with dotted numbers.
  OBJ_obj2txt(text, sizeof text, oid, 1);
  std::string_view name(text);
  // Exchange-key OIDs of the GOST keys: the same keys as the signature-key OIDs.
  int alias = name == "1.2.643.2.2.98" || name == "1.2.643.2.9.1.5.4" ? NID_id_GostR3410_2001
              : name == "1.2.643.7.1.1.6.1"                          ? NID_id_GostR3410_2012_256
              : name == "1.2.643.7.1.1.6.2"                          ? NID_id_GostR3410_2012_512
                                                                     : NID_undef;
  EVP_PKEY* result = nullptr;
  if (alias != NID_undef) {
    const unsigned char* pk = nullptr;
    int pklen = 0;
    X509_ALGOR* alg = nullptr;
    X509_PUBKEY_get0_param(nullptr, &pk, &pklen, &alg, pub);
    int ptype = 0;
    const void* pval = nullptr;
    X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
    // Without a parameter SEQUENCE result stays null, and the common check at the end reports a
    // bad key.
    if (ptype == V_ASN1_SEQUENCE) {
      const auto* seq = static_cast<const ASN1_STRING*>(pval);
      // The key is rebuilt under the signature OID, which the engine's key type is registered for.
      // pk still has its OCTET STRING wrapper, so it goes to GostFromSpkiParts and not to
      // GostFromParts. release() hands over ownership, so both branches leave a raw pointer to be
      // freed or stored below.
      result = GostFromSpkiParts(alias, ASN1_STRING_get0_data(seq), static_cast<size_t>(ASN1_STRING_length(seq)), pk,
                                 static_cast<size_t>(pklen))
                   .release();
    }
  } else {
    // This returns a reference of its own, so the key outlives pub, which is freed next.
    result = X509_PUBKEY_get(pub);
  }
  X509_PUBKEY_free(pub);
  platform::ClearOpenSslErrors();
  // A key that decodes but is neither RSA, DSA nor GOST, such as an ordinary elliptic-curve key,
  // is refused too.
  if (!result || KindOf(result) == KeyKind::Other) {
    EVP_PKEY_free(result);
    return static_cast<DWORD>(NTE_BAD_PUBLIC_KEY);
  }
  // *key changes only on success; after an error the caller still has its former key.
  key->reset(result);
  return ERROR_SUCCESS;
}

}  // namespace tessarin::csp
