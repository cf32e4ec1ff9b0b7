// OpenSSL comes before the platform headers, whose CryptoAPI names (X509_NAME, ...) are macros.
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <cstring>

#include <wincrypt_cert.h>

#include "platform/bridge/internal_bridge.h"
#include "platform/core/digests.h"
#include "tessarin/base/Error.h"
#include "tessarin/pki/CertificateContexts.h"
#include "tessarin/ocsp/OcspClient.h"
#include "tessarin/pki/OutputBuffer.h"
#include "platform/core/openssl_ptr.h"

namespace Tessarin::PKI::OCSP::Client {

namespace {

using CertIdPtr = tessarin::core::OwnedPtr<OCSP_CERTID, OCSP_CERTID_free>;

Tessarin::CDateTime TimeOf(const ASN1_GENERALIZEDTIME* t) {
  // The text is built from pointer and length, as an ASN.1 string need not end in a zero byte. t
  // must not be NULL.
  const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)),
                         static_cast<size_t>(ASN1_STRING_length(t)));
  return Tessarin::CDateTime(text.c_str());
}

// Hashes the content of the public key bit string without its tag, length and unused-bits byte,
// which is the form a ResponderID by key uses. A certificate without a readable key gives an empty
// hash, which isResponder cannot match.
std::vector<BYTE> Sha1OfKey(X509* cert) {
  const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(cert);
  if (!key) return {};
  std::vector<BYTE> hash;
  if (!tessarin::core::ComputeDigest(*tessarin::core::FindDigestByOid(szOID_OIWSEC_sha1),
                                     {ASN1_STRING_get0_data(key), static_cast<size_t>(ASN1_STRING_length(key))}, hash))
    Tessarin::ThrowHResult(NTE_BAD_HASH);
  return hash;
}

}  // namespace

// The decoded response: its DER as received, OpenSSL's view of it, and the contexts handed out.
struct CResponse::CState {
  std::vector<BYTE> der;
  tessarin::core::OwnedPtr<OCSP_RESPONSE, OCSP_RESPONSE_free> response;
  tessarin::core::OwnedPtr<OCSP_BASICRESP, OCSP_BASICRESP_free> basic;  // NULL unless successful
  mutable Detail::COwnedContexts handedOut;

  // Decodes the whole response or throws, so a CState that exists has a valid response. basic
  // stays NULL for a response that reports an error, and the methods below must allow for that.
  explicit CState(std::vector<BYTE> bytes) : der(std::move(bytes)) {
    tessarin_internal_gost_engine();
    const unsigned char* p = der.data();
    response.reset(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())));
    // The decoder moves p past what it read; bytes left over after the response make the input
    // malformed.
    if (!response || p != der.data() + der.size()) Tessarin::ThrowHResult(CRYPT_E_BAD_MSG);
    if (OCSP_response_status(response.get()) == OCSP_RESPONSE_STATUS_SUCCESSFUL) {
      basic.reset(OCSP_response_get1_basic(response.get()));
      if (!basic) Tessarin::ThrowHResult(CRYPT_E_BAD_MSG);
    }
    tessarin_internal_clear_openssl_errors();
  }

  // An unsuccessful response counts as having no single responses, so single() then refuses every
  // index before it touches basic.
  int count() const { return basic ? OCSP_resp_count(basic.get()) : 0; }

  OCSP_SINGLERESP* single(DWORD index) const {
    if (index >= static_cast<DWORD>(count())) Tessarin::ThrowHResult(E_INVALIDARG);
    return OCSP_resp_get0(basic.get(), static_cast<int>(index));
  }

  // status, thisUpdate and nextUpdate of a single response.
  int status(DWORD index, ASN1_GENERALIZEDTIME** thisUpdate, ASN1_GENERALIZEDTIME** nextUpdate) const {
    // reason and revoked only receive values that are not used here. The two time pointers may be
    // NULL when the caller does not need them, and what they return still belongs to the response.
    int reason = 0;
    ASN1_GENERALIZEDTIME* revoked = nullptr;
    return OCSP_single_get0_status(single(index), &reason, &revoked, thisUpdate, nextUpdate);
  }

  // Whether cert is the responder the ResponderID names.
  bool isResponder(X509* cert) const {
    const ASN1_OCTET_STRING* keyHash = nullptr;
    const X509_name_st* byName = nullptr;  // the type of X509_get_subject_name's result
    if (!OCSP_resp_get0_id(basic.get(), &keyHash, &byName)) return false;
    // A ResponderID holds either a name or a key hash, and OpenSSL sets just the matching pointer.
    // A name is compared with the certificate's subject; otherwise the SHA-1 of its key must equal
    // the hash in length and content.
    if (byName) return X509_NAME_cmp(X509_get_subject_name(cert), byName) == 0;
    const std::vector<BYTE> sha1 = Sha1OfKey(cert);
    return keyHash && sha1.size() == static_cast<size_t>(ASN1_STRING_length(keyHash)) &&
           std::memcmp(sha1.data(), ASN1_STRING_get0_data(keyHash), sha1.size()) == 0;
  }

  void checkNonce(const std::vector<BYTE>& nonce) const {
    // Nothing is checked when no nonce was sent or the response is unsuccessful, as only a basic
    // response can carry the echo.
    if (nonce.empty() || !basic) return;
    const int at = OCSP_BASICRESP_get_ext_by_NID(basic.get(), NID_id_pkix_OCSP_Nonce, -1);
    const X509_EXTENSION* ext = at < 0 ? nullptr : OCSP_BASICRESP_get_ext(basic.get(), at);
    const ASN1_OCTET_STRING* value = ext ? X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(ext)) : nullptr;
    // The extension value is the DER OCTET STRING around the nonce, as the request carried it.
    std::vector<BYTE> expected = {0x04, static_cast<BYTE>(nonce.size())};
    expected.insert(expected.end(), nonce.begin(), nonce.end());
    // A response without the extension is treated like one with a wrong value: both throw the
    // mismatch.
    if (!value || static_cast<size_t>(ASN1_STRING_length(value)) != expected.size() ||
        std::memcmp(ASN1_STRING_get0_data(value), expected.data(), expected.size()) != 0)
      Tessarin::ThrowHResult(OCSP_E_NONCE_MISMATCH);
  }
};

CResponse::CResponse() = default;
// A copy decodes the stored DER again, so the two objects share no OpenSSL structures, and
// contexts handed out by the original stay with the original.
CResponse::CResponse(const CResponse& other)
    : state_(other.state_ ? std::make_unique<CState>(other.state_->der) : nullptr) {}
CResponse& CResponse::operator=(const CResponse& other) {
  // The new state is complete before the old one is replaced, so a decode that throws leaves this
  // response unchanged.
  if (this != &other) state_ = other.state_ ? std::make_unique<CState>(other.state_->der) : nullptr;
  return *this;
}
CResponse::~CResponse() = default;

const CResponse::CState& CResponse::decoded() const {
  if (!state_) Tessarin::ThrowHResult(E_UNEXPECTED);  // an empty response
  return *state_;
}

void CResponse::Import(const BYTE* der, DWORD cbDer, const CRequest* request) {
  if (!der || cbDer == 0) Tessarin::ThrowHResult(E_INVALIDARG);
  auto state = std::make_unique<CState>(std::vector<BYTE>(der, der + cbDer));
  if (request) state->checkNonce(request->sentNonce());
  // Only a state that has decoded and passed the nonce check replaces the old one. The contexts
  // handed out from the old state go with it, so a responder certificate fetched earlier must not
  // be used after this.
  state_ = std::move(state);
}

void CResponse::Export(BYTE* buffer, DWORD* pcb) const { Detail::CopyOut(decoded().der, buffer, pcb); }

DWORD CResponse::get_Status() const { return static_cast<DWORD>(OCSP_response_status(decoded().response.get())); }

DWORD CResponse::get_SRCount() const { return static_cast<DWORD>(decoded().count()); }

// A CertID can only be compared with one made by the same hash, so the wanted id is computed anew
// for each single response with that response's algorithm. The first match wins.
DWORD CResponse::get_SRIndexByCert(PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer) const {
  const CState& s = decoded();
  tessarin::core::X509Ptr subject = Detail::X509FromContext(cert);
  tessarin::core::X509Ptr ca = Detail::X509FromContext(issuer);
  for (int i = 0; i < s.count(); ++i) {
    auto* id = const_cast<OCSP_CERTID*>(OCSP_SINGLERESP_get0_id(OCSP_resp_get0(s.basic.get(), i)));
    ASN1_OBJECT* alg = nullptr;
    OCSP_id_get0_info(nullptr, &alg, nullptr, nullptr, id);
    const tessarin::core::DigestAlgorithm* digest = tessarin::core::FindDigestByObject(alg);
    const EVP_MD* md = digest ? tessarin::core::EvpMdOf(*digest) : nullptr;
    // An entry whose hash algorithm is unknown is passed over, so a later entry can still match.
    if (!md) continue;
    CertIdPtr mine(OCSP_cert_to_id(md, subject.get(), ca.get()));
    if (mine && OCSP_id_cmp(mine.get(), id) == 0) return static_cast<DWORD>(i);
  }
  tessarin_internal_clear_openssl_errors();
  return kNoSingleResponse;
}

// Matches only under the CertID's own hash algorithm: a SHA-1 CertID does not find a SHA-256 entry
// for the same certificate, which get_SRIndexByCert would find.
DWORD CResponse::get_SRIndexByCertID(CCertID certId) const {
  const CState& s = decoded();
  const CBlob der = certId.encode();
  const unsigned char* p = der.pbData();
  CertIdPtr wanted(d2i_OCSP_CERTID(nullptr, &p, static_cast<long>(der.cbData())));
  if (!wanted) Tessarin::ThrowHResult(E_INVALIDARG);
  for (int i = 0; i < s.count(); ++i) {
    const OCSP_CERTID* id = OCSP_SINGLERESP_get0_id(OCSP_resp_get0(s.basic.get(), i));
    if (OCSP_id_cmp(wanted.get(), id) == 0) return static_cast<DWORD>(i);
  }
  return kNoSingleResponse;
}

Tessarin::CDateTime CResponse::get_SRThisUpdate(DWORD index) const {
  ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
  decoded().status(index, &thisUpdate, nullptr);
  if (!thisUpdate) Tessarin::ThrowHResult(CRYPT_E_BAD_MSG);
  return TimeOf(thisUpdate);
}

std::optional<Tessarin::CDateTime> CResponse::get_SRNextUpdate(DWORD index) const {
  ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
  ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
  decoded().status(index, &thisUpdate, &nextUpdate);
  // nextUpdate is optional in OCSP; its absence is reported as no value and not as an error.
  if (!nextUpdate) return std::nullopt;
  return TimeOf(nextUpdate);
}

DWORD CResponse::get_SRStatus(DWORD index) const {
  switch (decoded().status(index, nullptr, nullptr)) {
    case V_OCSP_CERTSTATUS_GOOD: return CertStatus_good;
    case V_OCSP_CERTSTATUS_REVOKED: return CertStatus_revoked;
    // Any other value, including the -1 OpenSSL returns on failure, is reported as unknown and so
    // never as good.
    default: return CertStatus_unknown;
  }
}

CCertID CResponse::get_SRCertID(DWORD index) const {
  const OCSP_CERTID* id = OCSP_SINGLERESP_get0_id(decoded().single(index));
  // With a NULL output pointer the encoder allocates the buffer itself, and OPENSSL_free must
  // release it.
  unsigned char* der = nullptr;
  const int n = i2d_OCSP_CERTID(const_cast<OCSP_CERTID*>(id), &der);
  if (n <= 0) Tessarin::ThrowHResult(CRYPT_E_BAD_MSG);
  const CBlob blob(der, static_cast<DWORD>(n));
  OPENSSL_free(der);
  CCertID certId;
  certId.decode(blob);
  return certId;
}

Tessarin::CDateTime CResponse::get_ProducedAt(DWORD) const {
  const CState& s = decoded();
  // producedAt is part of the basic response, so an unsuccessful response has none to return.
  if (!s.basic) Tessarin::ThrowHResult(OCSP_E_NOT_SUCCESSFUL);
  return TimeOf(OCSP_resp_get0_produced_at(s.basic.get()));
}

// Judges timeliness and authority only: a current single response that says revoked also gives
// S_OK, so get_SRStatus must be read as well. A bad index or an empty response throws inside the
// accessors and comes back as its error code.
HRESULT CResponse::VerifySR(DWORD index, const FILETIME* pTime, bool bResponderAuthorized) const {
  try {
    const Tessarin::CDateTime thisUpdate = get_SRThisUpdate(index);
    const std::optional<Tessarin::CDateTime> nextUpdate = get_SRNextUpdate(index);
    if (nextUpdate && *nextUpdate < thisUpdate) return CRYPT_E_BAD_MSG;
    if (pTime) {
      const Tessarin::CDateTime at(*pTime);
      // Both ends are inclusive. With thisUpdate 10:00 and nextUpdate 12:00, a time of 12:00
      // passes, while 09:59 and 12:01 give CERT_E_EXPIRED. Without nextUpdate there is no upper
      // end.
      if (at < thisUpdate || (nextUpdate && *nextUpdate < at)) return CERT_E_EXPIRED;
    }
    return bResponderAuthorized ? S_OK : CERT_E_WRONG_USAGE;
  } catch (const Tessarin::CHResultException& e) {
    return e.hr;
  }
}

PCCERT_CONTEXT CResponse::get_OCSPCertificate(void** stores, DWORD count) const {
  const CState& s = decoded();
  if (!s.basic) return nullptr;
  const STACK_OF(X509)* certs = OCSP_resp_get0_certs(s.basic.get());
  // The found context is handed to handedOut, which is mutable so that this const method can keep
  // it for the response.
  return s.handedOut.keep(
      Detail::FindCertificate(certs, stores, count, [&s](X509* cert) { return s.isResponder(cert); }));
}

HRESULT CResponse::Verify(PCCERT_CONTEXT responder, const char* reserved) const {
  if (!state_) return E_UNEXPECTED;
  if (!responder || reserved) return E_INVALIDARG;
  if (!state_->basic) return OCSP_E_NOT_SUCCESSFUL;
  try {
    tessarin::core::X509Ptr cert = Detail::X509FromContext(responder);
    // Checked apart from the signature, so that a wrong certificate gets its own error code
    // instead of NTE_BAD_SIGNATURE.
    if (!state_->isResponder(cert.get())) return CRYPT_E_SIGNER_NOT_FOUND;
    tessarin::core::X509StackPtr certs(sk_X509_new_null());
    X509_STORE* store = X509_STORE_new();
    if (!certs || !store || !sk_X509_push(certs.get(), cert.get())) {
      X509_STORE_free(store);
      return E_OUTOFMEMORY;
    }
    // The stack needs a reference of its own besides the one cert holds. It is taken only after
    // the push succeeded, as a failed push leaves the stack without the certificate.
    X509_up_ref(cert.get());
    // OCSP_NOINTERN limits the search for the signer to the given certificate, and OCSP_NOVERIFY
    // leaves out chain building, so the empty store is enough. The result covers the signature
    // alone; whether the responder may answer is passed to VerifySR as bResponderAuthorized.
    const int ok = OCSP_basic_verify(state_->basic.get(), certs.get(), store, OCSP_NOINTERN | OCSP_NOVERIFY);
    X509_STORE_free(store);
    tessarin_internal_clear_openssl_errors();
    // OpenSSL reports failure as zero or a negative value, so only 1 counts as verified.
    return ok == 1 ? S_OK : NTE_BAD_SIGNATURE;
  } catch (const Tessarin::CHResultException& e) {
    return e.hr;
  }
}

}  // namespace Tessarin::PKI::OCSP::Client
