// GOST key transport.
#include "platform/csp/gost_key_transport.h"

#include <openssl/x509.h>

#include <string>

#include "platform/csp/asym_keys.h"
#include "platform/core/der.h"
#include "platform/core/oid.h"
#include "platform/csp/gost_wrap.h"
#include "platform/csp/session_keys.h"
#include "platform/core/runtime/gost_engine.h"

namespace tessarin::csp {

namespace {

// Carries a 32-byte content key to the holder of a GOST private key, inside one DER structure.
// Encryption makes a one-time key pair with the recipient's parameters, draws a random UKM,
// derives the KEK and wraps the content key under it. Decryption takes the structure apart,
// rebuilds the one-time public key and derives the same KEK from the other half of the agreement.
// Nothing is kept between calls, and the caller's output is written only once the steps before it
// have succeeded.
constexpr int kPkeyCtrlSetIv = 8;  // EVP_PKEY_CTRL_SET_IV of the GOST engine: the UKM

// VKO key agreement: the 32-byte KEK of ours (private) and peer (public) with the UKM.
bool Vko(EVP_PKEY* ours, EVP_PKEY* peer, const BYTE* ukm, SecretBytes* kek) {
  core::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(ours, nullptr));
  SecretBytes out(64);
  size_t len = out.size();
  // The peer and the UKM have to be in place before the derive call. The 64-byte buffer leaves
  // room to spare, and a result that is not exactly 32 bytes is refused.
  bool ok = ctx && EVP_PKEY_derive_init(ctx.get()) > 0 && EVP_PKEY_derive_set_peer(ctx.get(), peer) > 0 &&
            EVP_PKEY_CTX_ctrl(ctx.get(), -1, EVP_PKEY_OP_DERIVE, kPkeyCtrlSetIv, kGostUkmBytes,
                              const_cast<BYTE*>(ukm)) > 0 &&
            EVP_PKEY_derive(ctx.get(), out.data(), &len) > 0 && len == kGostKeyBytes;
  platform::ClearOpenSslErrors();
  if (ok) *kek = SecretBytes(out.data(), len);
  return ok;
}

// The recipient's type and parameters are copied into an empty key, which then serves as the
// template for key generation. The new pair therefore shares the recipient's parameters, which
// GostKeyTransportDecrypt insists on. Gives nullptr on failure.
core::PkeyPtr EphemeralLike(EVP_PKEY* recipient) {
  core::PkeyPtr params(EVP_PKEY_new());
  if (!params || EVP_PKEY_set_type(params.get(), EVP_PKEY_get_base_id(recipient)) != 1 ||
      EVP_PKEY_copy_parameters(params.get(), recipient) != 1)
    return nullptr;
  core::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(params.get(), nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &key) <= 0) return nullptr;
  return core::PkeyPtr(key);
}

}  // namespace

DWORD GostKeyTransportEncrypt(EVP_PKEY* recipient, const SecretBytes& cek, std::vector<BYTE>* out) {
  platform::GostEngine();
  KeyKind kind = KindOf(recipient);
  if (!IsGost(kind)) return static_cast<DWORD>(NTE_BAD_KEY);
  if (cek.size() != kGostKeyBytes) return static_cast<DWORD>(NTE_BAD_LEN);
  core::PkeyPtr ephemeral = EphemeralLike(recipient);
  platform::ClearOpenSslErrors();
  if (!ephemeral) return static_cast<DWORD>(NTE_BAD_PUBLIC_KEY);
  BYTE ukm[kGostUkmBytes];
  SecretBytes kek;
  if (!RandomBytes(ukm, sizeof ukm)) return static_cast<DWORD>(NTE_FAIL);
  if (!Vko(ephemeral.get(), recipient, ukm, &kek)) return static_cast<DWORD>(NTE_BAD_PUBLIC_KEY);
  // The same S-box goes into the wrap and, as an OID, into the message, so the reader learns which
  // one to unwrap with.
  const char* sbox = kind == KeyKind::Gost2001 ? szOID_GOST_28147_89_A_PARAMS : szOID_GOST_28147_89_Z_PARAMS;
  BYTE encrypted[kGostKeyBytes], mac[kGostMacBytes];
  if (!GostWrapKey(kek.data(), ukm, sbox, cek.data(), encrypted, mac)) return static_cast<DWORD>(NTE_FAIL);

  BYTE* spki = nullptr;
  int spkiLen = i2d_PUBKEY(ephemeral.get(), &spki);
  platform::ClearOpenSslErrors();
  // An IMPLICIT tag replaces the SEQUENCE tag of the public key, so the outer header is peeled off
  // here and only the content is written under [0]. That content is read from the spki buffer,
  // which is why spki is freed only after the append.
  der::Reader spkiReader(der::View(spki, spkiLen > 0 ? static_cast<size_t>(spkiLen) : 0));
  der::Tlv spkiSequence;
  if (spkiLen <= 0 || !spkiReader.Expect(der::kSequence, spkiSequence)) {
    OPENSSL_free(spki);
    return static_cast<DWORD>(NTE_FAIL);
  }
  std::vector<BYTE> sessionKey, params, body;
  der::AppendElement(sessionKey, der::kOctetString, der::View(encrypted, sizeof encrypted));
  der::AppendElement(sessionKey, der::kOctetString, der::View(mac, sizeof mac));
  der::AppendOid(params, sbox);  // one of the two fixed parameter-set OIDs above
  der::AppendElement(params, der::kContext0, spkiSequence.value);
  der::AppendElement(params, der::kOctetString, der::View(ukm, sizeof ukm));
  OPENSSL_free(spki);
  der::AppendElement(body, der::kSequence, sessionKey);
  der::AppendElement(body, der::kContext0, params);
  out->clear();
  der::AppendElement(*out, der::kSequence, body);
  return ERROR_SUCCESS;
}

DWORD GostKeyTransportDecrypt(EVP_PKEY* recipient, const BYTE* input, size_t len, SecretBytes* cek) {
  platform::GostEngine();
  const DWORD bad = static_cast<DWORD>(NTE_BAD_DATA);
  if (!IsGost(KindOf(recipient))) return static_cast<DWORD>(NTE_BAD_KEY);
  der::Tlv body, sessionKey, params, encrypted, mac, oid, spki, ukm;
  HRESULT error = 0;
  if (!der::ParseSingle(der::View(input, len), der::kSequence, body, error)) return bad;
  der::Reader fields(body.value);
  if (!fields.Expect(der::kSequence, sessionKey) || !fields.Expect(der::kContext0, params) || !fields.AtEnd())
    return bad;
  der::Reader keyFields(sessionKey.value);
  // GostUnwrapKey and Vko take bare pointers without lengths, so the exact sizes of the key, the
  // MAC and the UKM must be established while parsing.
  if (!keyFields.Expect(der::kOctetString, encrypted) || encrypted.value.size() != kGostKeyBytes ||
      !keyFields.Expect(der::kOctetString, mac) || mac.value.size() != kGostMacBytes || !keyFields.AtEnd())
    return bad;
  der::Reader paramFields(params.value);
  if (!paramFields.Expect(der::kOid, oid) || !paramFields.Expect(der::kContext0, spki) ||
      !paramFields.Expect(der::kOctetString, ukm) || ukm.value.size() != kGostUkmBytes || !paramFields.AtEnd())
    return bad;
  std::string sbox;
  if (!der::OidToText(oid.value, sbox) || !IsGostSbox(sbox)) return bad;

  std::vector<BYTE> spkiDer;
  // Puts back the SEQUENCE header that encryption removed, since d2i_PUBKEY expects a whole
  // SubjectPublicKeyInfo.
  der::AppendElement(spkiDer, der::kSequence, spki.value);
  const BYTE* cursor = spkiDer.data();
  core::PkeyPtr ephemeral(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spkiDer.size())));
  // d2i_PUBKEY moves cursor past what it read, so a cursor short of the end means stray bytes
  // inside the key field.
  bool usable = ephemeral && cursor == spkiDer.data() + spkiDer.size() &&
                KindOf(ephemeral.get()) == KindOf(recipient) && EVP_PKEY_parameters_eq(ephemeral.get(), recipient) == 1;
  platform::ClearOpenSslErrors();
  if (!usable) return static_cast<DWORD>(NTE_BAD_PUBLIC_KEY);
  SecretBytes kek;
  if (!Vko(recipient, ephemeral.get(), ukm.value.data(), &kek)) return static_cast<DWORD>(NTE_BAD_PUBLIC_KEY);
  return GostUnwrapKey(kek.data(), ukm.value.data(), sbox.c_str(), encrypted.value.data(), mac.value.data(), cek)
             ? ERROR_SUCCESS
             : bad;
}

}  // namespace tessarin::csp
