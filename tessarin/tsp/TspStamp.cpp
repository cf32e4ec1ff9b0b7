// OpenSSL comes before the platform headers, whose CryptoAPI names (X509_NAME, ...) are macros.
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/ess.h>
#include <openssl/ts.h>

#include <climits>
#include <mutex>

#include <wincrypt_cert.h>

#include "platform/bridge/internal_bridge.h"
#include "tessarin/base/Error.h"
#include "tessarin/pki/CertificateContexts.h"
#include "tessarin/pki/OutputBuffer.h"
#include "platform/core/openssl_ptr.h"
#include "tessarin/tsp/TspClient.h"

namespace Tessarin::PKI::TSP::Client {

namespace {

// The dotted text of an OpenSSL object.
std::string OidText(const ASN1_OBJECT* object) {
  char buf[128];
  // The last argument asks for the numeric form even when OpenSSL knows a name for the object. The
  // return value is the length the full text needs, so 128 or more means that buf holds a
  // truncated OID, which must not reach a comparison.
  const int n = OBJ_obj2txt(buf, sizeof buf, object, 1);
  if (n <= 0 || n >= static_cast<int>(sizeof buf)) Tessarin::ThrowHResult(CRYPT_E_OID_FORMAT);
  return std::string(buf, static_cast<size_t>(n));
}

// Gives the magnitude, most significant byte first and without leading zero bytes: the INTEGER
// content 00 F1 comes back as the single byte F1, and zero as an empty vector. checkAgainst relies
// on this form when it compares with the nonce Send stored.
std::vector<BYTE> IntegerBytes(const ASN1_INTEGER* value) {
  tessarin::core::BnPtr bn(ASN1_INTEGER_to_BN(value, nullptr));
  if (!bn) Tessarin::ThrowHResult(CRYPT_E_BAD_MSG);
  std::vector<BYTE> out(static_cast<size_t>(BN_num_bytes(bn.get())));
  BN_bn2bin(bn.get(), out.data());
  return out;
}

}  // namespace

// The decoded token: its DER as received, the CMS message, the TSTInfo and the certificates it carries; plus the
// contexts and the store handed out by the getters.
struct CStamp::CState {
  // Kept for the life of the state: Export returns it, copies of the token are decoded from it,
  // and Verify parses it afresh.
  std::vector<BYTE> der;
  tessarin::core::OwnedPtr<CMS_ContentInfo, CMS_ContentInfo_free> cms;
  tessarin::core::OwnedPtr<TS_TST_INFO, TS_TST_INFO_free> tst;
  tessarin::core::X509StackPtr certs;
  // Holds the contexts returned by get_TSACertificate, so that the caller's pointer lives as long
  // as this state.
  mutable Detail::COwnedContexts handedOut;
  mutable Detail::COwnedStore store;
  mutable std::mutex storeLock;  // the store is made on the first get_Certificates, whichever thread calls it

  // Decodes everything at once and throws on failure, so a CState that exists has its cms and tst
  // set and the getters need not test them.
  explicit CState(std::vector<BYTE> bytes) : der(std::move(bytes)) {
    tessarin_internal_gost_engine();
    const unsigned char* p = der.data();
    cms.reset(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    // Refuses trailing bytes, any content but SignedData over TSTInfo, and any number of signers
    // but one. The last condition is what lets signer() take index 0 without a check.
    if (!cms || p != der.data() + der.size() || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
        OBJ_obj2nid(CMS_get0_eContentType(cms.get())) != NID_id_smime_ct_TSTInfo ||
        sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1)
      Tessarin::ThrowHResult(CRYPT_E_BAD_MSG);
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    if (!content || !*content) Tessarin::ThrowHResult(CRYPT_E_BAD_MSG);
    const unsigned char* q = ASN1_STRING_get0_data(*content);
    const int n = ASN1_STRING_length(*content);
    tst.reset(d2i_TS_TST_INFO(nullptr, &q, n));
    if (!tst || q != ASN1_STRING_get0_data(*content) + n) Tessarin::ThrowHResult(CRYPT_E_BAD_MSG);
    // The stack is NULL when the token carries no certificates. That is no error here:
    // get_Certificates then returns NULL, and get_TSACertificate can still search the caller's
    // stores.
    certs.reset(CMS_get1_certs(cms.get()));
    tessarin_internal_clear_openssl_errors();
  }

  CMS_SignerInfo* signer() const { return sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0); }
  const X509_ALGOR* imprintAlgorithm() const { return TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(tst.get())); }
  std::vector<BYTE> imprint() const {
    const ASN1_OCTET_STRING* v = TS_MSG_IMPRINT_get_msg(TS_TST_INFO_get_msg_imprint(tst.get()));
    return std::vector<BYTE>(ASN1_STRING_get0_data(v), ASN1_STRING_get0_data(v) + ASN1_STRING_length(v));
  }
  // Whether the token answers exactly what `request` asked.
  void checkAgainst(const CRequest& request) const {
    const ASN1_OBJECT* alg = nullptr;
    X509_ALGOR_get0(&alg, nullptr, nullptr, imprintAlgorithm());
    if (OidText(alg) != request.hashAlgorithm() || imprint() != request.sentImprint())
      Tessarin::ThrowHResult(TSP_E_IMPRINT_MISMATCH);
    // Without a nonce in the request, one that the authority put into the token is ignored.
    if (request.sentNonce().empty()) return;
    const ASN1_INTEGER* nonce = TS_TST_INFO_get_nonce(tst.get());
    if (!nonce || IntegerBytes(nonce) != request.sentNonce()) Tessarin::ThrowHResult(TSP_E_NONCE_MISMATCH);
  }
};

CStamp::CStamp() = default;
// A copy decodes the DER again instead of sharing OpenSSL objects, so it has its own contexts and
// store and can throw as Import does. An empty token copies to an empty one.
CStamp::CStamp(const CStamp& other)
    : state_(other.state_ ? std::make_unique<CState>(other.state_->der) : nullptr) {}
CStamp& CStamp::operator=(const CStamp& other) {
  // The new state is complete before the old one is released, so a throw leaves this token
  // unchanged. On success, pointers its getters returned earlier die with the old state.
  if (this != &other) state_ = other.state_ ? std::make_unique<CState>(other.state_->der) : nullptr;
  return *this;
}
CStamp::~CStamp() = default;

void CStamp::Import(const BYTE* der, DWORD cbDer, const CRequest* request) {
  if (!der || cbDer == 0) Tessarin::ThrowHResult(E_INVALIDARG);
  // Decoding and matching work on a local state, and state_ is replaced only when both have
  // succeeded.
  auto state = std::make_unique<CState>(std::vector<BYTE>(der, der + cbDer));
  if (request) state->checkAgainst(*request);
  state_ = std::move(state);
}

void CStamp::Export(BYTE* buffer, DWORD* pcb) const { Detail::CopyOut(decoded().der, buffer, pcb); }

PCCERT_CONTEXT CStamp::get_TSACertificate(void** stores, DWORD count) const {
  const CState& s = decoded();
  CMS_SignerInfo* si = s.signer();
  return s.handedOut.keep(Detail::FindCertificate(
      s.certs.get(), stores, count, [si](X509* cert) { return CMS_SignerInfo_cert_cmp(si, cert) == 0; }));
}

HCERTSTORE CStamp::get_Certificates() const {
  const CState& s = decoded();
  if (sk_X509_num(s.certs.get()) <= 0) return nullptr;
  // The lock covers the test and the creation, so that two threads cannot each make a store and
  // one of them lose the store it was given.
  const std::lock_guard<std::mutex> hold(s.storeLock);
  if (!s.store.get()) s.store.reset(Detail::MemoryStoreFromCertificates(s.certs.get()));
  return s.store.get();
}

Tessarin::CDateTime CStamp::get_Time() const {
  const ASN1_GENERALIZEDTIME* t = TS_TST_INFO_get_time(decoded().tst.get());
  const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)),
                         static_cast<size_t>(ASN1_STRING_length(t)));
  return Tessarin::CDateTime(text.c_str());
}

LONG CStamp::get_Accuracy() const {
  const TS_ACCURACY* a = TS_TST_INFO_get_accuracy(decoded().tst.get());
  if (!a) return 0;
  // An absent part counts as 0. ASN1_INTEGER_get returns -1 for a value that does not fit a long,
  // which the test for negative parts then turns into INT_MAX.
  auto part = [](const ASN1_INTEGER* v) -> LONGLONG { return v ? ASN1_INTEGER_get(v) : 0; };
  const LONGLONG seconds = part(TS_ACCURACY_get_seconds(a));
  const LONGLONG millis = part(TS_ACCURACY_get_millis(a));
  const LONGLONG micros = part(TS_ACCURACY_get_micros(a));
  // The parts come from the authority as unbounded INTEGERs: any that cannot add up within range saturates.
  if (seconds < 0 || millis < 0 || micros < 0 || seconds > INT_MAX / 1000 || millis > INT_MAX || micros > INT_MAX)
    return INT_MAX;
  // For example 1 s, 500 ms and 1 us give 1000 + 500 + (1 + 999) / 1000 = 1501. The limits above
  // keep the sum well inside LONGLONG, and the next line caps it for LONG.
  const LONGLONG total = seconds * 1000 + millis + (micros + 999) / 1000;
  return static_cast<LONG>(total > INT_MAX ? INT_MAX : total);
}

std::string CStamp::get_DataHashAlgOid() const {
  const ASN1_OBJECT* alg = nullptr;
  X509_ALGOR_get0(&alg, nullptr, nullptr, decoded().imprintAlgorithm());
  return OidText(alg);
}

ALG_ID CStamp::get_DataHashAlg() const { return CertOIDToAlgId(get_DataHashAlgOid().c_str()); }

void CStamp::get_DataHash(BYTE* buffer, DWORD* pcb) const { Detail::CopyOut(decoded().imprint(), buffer, pcb); }

HRESULT CStamp::Verify(PCCERT_CONTEXT certificate, const char* reserved) const {
  // Tests state_ directly because decoded() would throw, and this stands outside the try block.
  if (!state_) return E_UNEXPECTED;
  if (!certificate || reserved) return E_INVALIDARG;
  try {
    const CState& s = *state_;
    tessarin::core::X509Ptr cert = Detail::X509FromContext(certificate);
    if (CMS_SignerInfo_cert_cmp(s.signer(), cert.get()) != 0) return CRYPT_E_SIGNER_NOT_FOUND;
    tessarin::core::X509StackPtr signers(sk_X509_new_null());
    if (!signers || !sk_X509_push(signers.get(), cert.get())) return E_OUTOFMEMORY;
    // sk_X509_push stores the pointer without taking a reference, so the stack needs one of its
    // own beside the one cert releases.
    X509_up_ref(cert.get());
    // CMS_verify records the signer in the message: it works on a message of its own, so that a shared token
    // can be verified from several threads.
    const unsigned char* p = s.der.data();
    tessarin::core::OwnedPtr<CMS_ContentInfo, CMS_ContentInfo_free> cms(
        d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(s.der.size())));
    if (!cms) return CRYPT_E_BAD_MSG;
    // The signer is looked up only in the one-certificate stack, not among the certificates in the
    // message, and the content is digested without text conversion. No chain is built for the
    // certificate, so S_OK speaks for the signature and the binding to this certificate only.
    const int ok = CMS_verify(cms.get(), signers.get(), nullptr, nullptr, nullptr,
                              CMS_NO_SIGNER_CERT_VERIFY | CMS_NOINTERN | CMS_BINARY);
    tessarin_internal_clear_openssl_errors();
    if (ok != 1) return NTE_BAD_SIGNATURE;
    // RFC 3161 / RFC 5816: the signed signing-certificate attribute must name this certificate.
    auto attribute = [&s](int nid) {
      // The -3 makes OpenSSL return NULL unless the attribute occurs exactly once and holds
      // exactly one value. The pointer returned belongs to the signer and is not freed here.
      return CMS_signed_get0_data_by_OBJ(s.signer(), OBJ_nid2obj(nid), -3, V_ASN1_SEQUENCE);
    };
    ESS_SIGNING_CERT* v1 = nullptr;
    ESS_SIGNING_CERT_V2* v2 = nullptr;
    if (const ASN1_STRING* a = static_cast<const ASN1_STRING*>(attribute(NID_id_smime_aa_signingCertificate))) {
      const unsigned char* p = ASN1_STRING_get0_data(a);
      v1 = d2i_ESS_SIGNING_CERT(nullptr, &p, ASN1_STRING_length(a));
    }
    if (const ASN1_STRING* a = static_cast<const ASN1_STRING*>(attribute(NID_id_smime_aa_signingCertificateV2))) {
      const unsigned char* p = ASN1_STRING_get0_data(a);
      v2 = d2i_ESS_SIGNING_CERT_V2(nullptr, &p, ASN1_STRING_length(a));
    }
    // One version of the attribute is enough, but when both are present both are checked. With
    // neither decoded the result is 0 and the token is refused; OpenSSL reports its own errors as
    // negative, hence the test for more than 0.
    const int bound = (v1 || v2) ? OSSL_ESS_check_signing_certs(v1, v2, signers.get(), 1) : 0;
    ESS_SIGNING_CERT_free(v1);
    ESS_SIGNING_CERT_V2_free(v2);
    tessarin_internal_clear_openssl_errors();
    return bound > 0 ? S_OK : CRYPT_E_SIGNER_NOT_FOUND;
  } catch (const Tessarin::CHResultException& e) {
    // Turns what the helpers throw, such as a certificate context that X509FromContext rejects,
    // into the return value.
    return e.hr;
  }
}

const CStamp::CState& CStamp::decoded() const {
  if (!state_) Tessarin::ThrowHResult(E_UNEXPECTED);  // an empty token
  return *state_;
}

}  // namespace Tessarin::PKI::TSP::Client
