// OpenSSL comes before the platform headers, whose CryptoAPI names (X509_NAME, ...) are macros.
#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

#include <wincrypt_cert.h>

#include "platform/bridge/internal_bridge.h"
#include "platform/core/der.h"
#include "platform/core/digests.h"
#include "platform/core/openssl_ptr.h"
#include "tessarin/base/Error.h"
#include "tessarin/tsp/TspClient.h"

namespace Tessarin::PKI::TSP::Client {

namespace {

namespace der = tessarin::der;

// Collects the settings and data of a time-stamp request and carries out the exchange with the
// authority. The setters only store values, checking some of them first, while Send does the work:
// it digests the data, encodes the query, posts it and cuts the token out of a granted reply. The
// imprint and nonce are stored in the request before CStamp::Import runs, because Import reads
// them back to match the token. An address and a hash algorithm must be set before Send.
constexpr size_t kNonceBytes = 8;

// The DER TimeStampReq for an imprint (and a nonce when one is given).
std::vector<BYTE> EncodeRequest(const std::string& oid, const std::vector<BYTE>& imprint,
                                const std::vector<BYTE>& nonce, bool certReq) {
  tessarin::core::OwnedPtr<TS_REQ, TS_REQ_free> req(TS_REQ_new());
  TS_MSG_IMPRINT* mi = TS_MSG_IMPRINT_new();
  X509_ALGOR* alg = X509_ALGOR_new();
  ASN1_INTEGER* n = nullptr;
  BIGNUM* bn = nullptr;
  // The TS set calls copy what they are given, so mi, alg and n stay owned here and are freed
  // below even when the chain stops early. X509_ALGOR_set0 is different: it takes over the object
  // made from the OID.
  bool ok = req && mi && alg && TS_REQ_set_version(req.get(), 1) &&
            X509_ALGOR_set0(alg, OBJ_txt2obj(oid.c_str(), 1), V_ASN1_NULL, nullptr) &&
            TS_MSG_IMPRINT_set_algo(mi, alg) &&
            TS_MSG_IMPRINT_set_msg(mi, const_cast<BYTE*>(imprint.data()), static_cast<int>(imprint.size())) &&
            TS_REQ_set_msg_imprint(req.get(), mi) && TS_REQ_set_cert_req(req.get(), certReq ? 1 : 0);
  if (ok && !nonce.empty()) {
    bn = BN_bin2bn(nonce.data(), static_cast<int>(nonce.size()), nullptr);
    n = bn ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr;
    ok = n && TS_REQ_set_nonce(req.get(), n);
  }
  ASN1_INTEGER_free(n);
  BN_free(bn);
  X509_ALGOR_free(alg);
  TS_MSG_IMPRINT_free(mi);
  const int len = ok ? i2d_TS_REQ(req.get(), nullptr) : 0;
  if (len <= 0) Tessarin::ThrowHResult(E_OUTOFMEMORY);
  std::vector<BYTE> der(static_cast<size_t>(len));
  // i2d moves the pointer it writes through, so it gets a copy of the vector's pointer.
  BYTE* p = der.data();
  i2d_TS_REQ(req.get(), &p);
  return der;
}

// The token of a granted TimeStampResp, byte for byte as the authority sent it.
std::vector<BYTE> GrantedToken(const std::vector<BYTE>& reply) {
  const unsigned char* p = reply.data();
  tessarin::core::OwnedPtr<TS_RESP, TS_RESP_free> resp(d2i_TS_RESP(nullptr, &p, static_cast<long>(reply.size())));
  // d2i leaves p behind the last byte it read, so a reply with bytes after the TimeStampResp is
  // refused.
  if (!resp || p != reply.data() + reply.size()) Tessarin::ThrowHResult(CRYPT_E_BAD_MSG);
  const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(resp.get())));
  if (status != TS_STATUS_GRANTED && status != TS_STATUS_GRANTED_WITH_MODS) Tessarin::ThrowHResult(TSP_E_NOT_GRANTED);
  // TimeStampResp ::= SEQUENCE { status PKIStatusInfo, timeStampToken TimeStampToken OPTIONAL }
  der::Reader top(reply);
  // The token is cut out by its DER bounds instead of being encoded again from resp, since a
  // second encoding could differ from the bytes received. A granted reply without a token fails at
  // the second Next.
  der::Tlv response, statusInfo, token;
  if (!top.Expect(der::kSequence, response)) Tessarin::ThrowHResult(CRYPT_E_BAD_MSG);
  der::Reader fields = top.Enter(response);
  if (!fields.Next(statusInfo) || !fields.Next(token)) Tessarin::ThrowHResult(CRYPT_E_BAD_MSG);
  return der::Copy(token.whole);
}

}  // namespace

CRequest::CRequest() = default;

CRequest::CRequest(const CRequest& other) = default;
CRequest& CRequest::operator=(const CRequest& other) = default;
CRequest::~CRequest() = default;

void CRequest::put_TSAAddress(LPCWSTR address) { settings_.address = Net::Utf8FromWide(address); }
void CRequest::put_TSAAuthType(enumAuthTypes type) { settings_.server.authType = Net::CheckedAuthType(type); }
void CRequest::put_TSAUserName(LPCWSTR userName) { settings_.server.userName = Net::Utf8FromWide(userName); }
void CRequest::put_TSAPassword(LPCWSTR password) { settings_.server.password.assignWide(password); }
void CRequest::put_ProxyAddress(LPCWSTR address) { settings_.proxyAddress = Net::Utf8FromWide(address); }
void CRequest::put_ProxyAuthType(enumAuthTypes type) { settings_.proxy.authType = Net::CheckedAuthType(type); }
void CRequest::put_ProxyUserName(LPCWSTR userName) { settings_.proxy.userName = Net::Utf8FromWide(userName); }
void CRequest::put_ProxyPassword(LPCWSTR password) { settings_.proxy.password.assignWide(password); }
void CRequest::put_CertReq(bool certReq) { certReq_ = certReq; }
void CRequest::put_Timeout(DWORD milliseconds) { settings_.timeoutMs = milliseconds; }

void CRequest::put_ClientCertificate(PCCERT_CONTEXT certificate) {
  settings_.clientCertificate.reset(certificate);
}

bool CRequest::has_ClientCertificate() const { return settings_.clientCertificate.get() != nullptr; }

void CRequest::put_DataHashAlg(LPCSTR oid) {
  if (!oid) Tessarin::ThrowHResult(E_INVALIDARG);
  if (!tessarin::core::FindDigestByOid(oid)) Tessarin::ThrowHResult(NTE_BAD_ALGID);
  hashOid_ = oid;
}

// Data is held in memory until Send digests it, and Send does not empty it: a second Send covers
// the same bytes plus whatever was added in between. NULL is accepted with a length of 0.
void CRequest::AddData(const BYTE* data, DWORD cbData) {
  if (!data && cbData) Tessarin::ThrowHResult(E_INVALIDARG);
  if (cbData) data_.insert(data_.end(), data, data + cbData);
}

void CRequest::put_Flags(DWORD flags) {
  // For example 0x3 leaves 0x2 after the mask and throws before flags_ changes.
  if (flags & ~RequestFlag_Nonce) Tessarin::ThrowHResult(E_INVALIDARG);
  flags_ = flags;
}

CStamp& CRequest::Send(bool reserved) {
  if (reserved || settings_.address.empty() || hashOid_.empty()) Tessarin::ThrowHResult(E_INVALIDARG);
  tessarin_internal_gost_engine();
  const tessarin::core::DigestAlgorithm* digest = tessarin::core::FindDigestByOid(hashOid_);
  if (!digest) Tessarin::ThrowHResult(NTE_BAD_ALGID);
  std::vector<BYTE> imprint;
  if (!tessarin::core::ComputeDigest(*digest, data_, imprint)) Tessarin::ThrowHResult(NTE_BAD_HASH);
  std::vector<BYTE> nonce;
  if (flags_ & RequestFlag_Nonce) {
    nonce.resize(kNonceBytes);
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) Tessarin::ThrowHResult(NTE_FAIL);
    // A first byte of 0x00 becomes 0x40 and 0xFF becomes 0x7F. The bit set here keeps IntegerBytes
    // from returning fewer bytes than sentNonce_ holds when the echoed nonce is compared.
    nonce[0] = (nonce[0] & 0x7F) | 0x40;  // positive, always eight bytes long
  }
  const std::vector<BYTE> query = EncodeRequest(hashOid_, imprint, nonce, certReq_);
  const std::vector<BYTE> reply = Net::HttpPost(settings_, "application/timestamp-query", query.data(), query.size());
  tessarin_internal_clear_openssl_errors();
  const std::vector<BYTE> token = GrantedToken(reply);
  // Reached only once the authority has granted the request; an earlier throw leaves the imprint,
  // nonce and stamp of the previous Send in place.
  sentImprint_ = std::move(imprint);
  sentNonce_ = std::move(nonce);
  auto stamp = std::make_unique<CStamp>();
  stamp->Import(token.data(), static_cast<DWORD>(token.size()), this);
  // The previous stamp gives way only after the new token has decoded and matched.
  stamp_.reset(std::move(stamp));
  return *stamp_.get();
}

}  // namespace Tessarin::PKI::TSP::Client
