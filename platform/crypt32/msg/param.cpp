// CryptMsgGetParam over a decoded signed-data message.
#include <wincrypt.h>

#include <algorithm>
#include <cstddef>

#include "platform/core/oid.h"
#include "platform/crypt32/msg/flat.h"
#include "platform/crypt32/msg/message.h"

using namespace tessarin::platform;
namespace der = tessarin::der;
using msg::Fail;
using msg::FlatBuffer;

namespace {

// CryptoAPI's stand-in issuer for a signer identified by key identifier: a name whose single attribute
// (1.3.6.1.4.1.311.10.7.1) holds the key identifier, with serial number 0.
der::Bytes KeyIdIssuer(der::View keyId) {
  // Built from the inside out: OID and OCTET STRING form the attribute, the attribute goes into a
  // SET, and the SET into the outer SEQUENCE that makes it a Name.
  der::Bytes atv;
  der::AppendOid(atv, "1.3.6.1.4.1.311.10.7.1");
  der::AppendElement(atv, der::kOctetString, keyId);
  const der::Bytes seq = der::Encode(der::kSequence, der::View(atv));
  const der::Bytes set = der::Encode(der::kSet, der::View(seq));
  return der::Encode(der::kSequence, der::View(set));
}

// Issuer and little-endian serial number of a signer, as CMSG_SIGNER_INFO and CERT_INFO carry them.
bool IssuerAndSerial(const msg::SignerInfo& s, der::Bytes& issuer, der::Bytes& serialLe) {
  msg::SignerId id;
  if (!msg::ParseSignerId(der::View(s.sid), id)) return false;
  if (id.byKeyId) {
    issuer = KeyIdIssuer(der::View(id.keyId));
    // One zero byte rather than none, so the serial blob has cbData 1 and a non-null pointer.
    serialLe = {0};
  } else {
    issuer = id.issuer;
    // Reversed because DER stores the most significant byte first: 01 02 03 becomes 03 02 01.
    serialLe.assign(id.serial.rbegin(), id.serial.rend());
  }
  return true;
}

// Drops the [0] wrapper and lists the attributes inside. The views point into signedAttrs, so the
// signer must outlive them; absent attributes give an empty list.
std::vector<der::View> Attributes(const std::optional<der::Bytes>& signedAttrs) {
  std::vector<der::View> out;
  der::Tlv t;
  std::vector<der::Tlv> items;
  if (signedAttrs && der::ReadOne(der::View(*signedAttrs), t) && der::ReadAll(t.value, items))
    for (const der::Tlv& a : items) out.push_back(a.whole);
  return out;
}

// Gives the unsigned attributes the same shape as the signed ones, so that PutAttributes and
// AttributesParam serve both.
std::vector<der::View> Attributes(const std::vector<der::Bytes>& unsignedAttrs) {
  std::vector<der::View> out;
  for (const der::Bytes& a : unsignedAttrs) out.push_back(der::View(a));
  return out;
}

// Hands out v as its raw in-memory bytes, little-endian on Windows.
BOOL OutputDword(DWORD v, void* pvData, DWORD* pcbData) {
  return tessarin::crypt32::CopyBytesOut(der::View(reinterpret_cast<const uint8_t*>(&v), sizeof v), pvData, pcbData);
}

// Flattens the classic signer structure, which can name a signer only by issuer and serial, so a
// key identifier goes through IssuerAndSerial's substitute. pvData is passed on only at CopyOut,
// after every part has been converted, so a malformed signer leaves the caller's buffer untouched.
BOOL SignerInfoParam(const msg::SignerInfo& s, void* pvData, DWORD* pcbData) {
  der::Bytes issuer, serial;
  if (!IssuerAndSerial(s, issuer, serial)) return Fail(CRYPT_E_BAD_MSG);
  FlatBuffer w = msg::StartFlat(sizeof(CMSG_SIGNER_INFO));
  w.Write(offsetof(CMSG_SIGNER_INFO, dwVersion), s.version);
  msg::PutBlob(w, offsetof(CMSG_SIGNER_INFO, Issuer), der::View(issuer));
  msg::PutBlob(w, offsetof(CMSG_SIGNER_INFO, SerialNumber), der::View(serial));
  msg::PutBlob(w, offsetof(CMSG_SIGNER_INFO, EncryptedHash), der::View(s.signature));
  // DecodeSigner checked only the outer tag of each algorithm and unsigned attribute, so malformed
  // contents are first noticed here.
  if (!msg::PutAlgorithm(w, offsetof(CMSG_SIGNER_INFO, HashAlgorithm), der::View(s.digestAlgorithm)) ||
      !msg::PutAlgorithm(w, offsetof(CMSG_SIGNER_INFO, HashEncryptionAlgorithm), der::View(s.signatureAlgorithm)) ||
      !msg::PutAttributes(w, offsetof(CMSG_SIGNER_INFO, AuthAttrs), Attributes(s.signedAttrs)) ||
      !msg::PutAttributes(w, offsetof(CMSG_SIGNER_INFO, UnauthAttrs), Attributes(s.unsignedAttrs)))
    return Fail(CRYPT_E_BAD_MSG);
  return w.CopyOut(pvData, pcbData);
}

// Fills a CERT_ID at `at`, which may lie inside a larger structure (CmsSignerInfoParam) or at
// offset 0 (SignerParam). KeyId and IssuerSerialNumber share a union, so exactly one is written
// and dwIdChoice tells which.
bool PutCertId(FlatBuffer& w, size_t at, const msg::SignerInfo& s) {
  msg::SignerId id;
  if (!msg::ParseSignerId(der::View(s.sid), id)) return false;
  if (id.byKeyId) {
    w.Write(at + offsetof(CERT_ID, dwIdChoice), CERT_ID_KEY_IDENTIFIER);
    msg::PutBlob(w, at + offsetof(CERT_ID, KeyId), der::View(id.keyId));
  } else {
    const der::Bytes serialLe(id.serial.rbegin(), id.serial.rend());
    w.Write(at + offsetof(CERT_ID, dwIdChoice), CERT_ID_ISSUER_SERIAL_NUMBER);
    msg::PutBlob(w, at + offsetof(CERT_ID, IssuerSerialNumber.Issuer), der::View(id.issuer));
    msg::PutBlob(w, at + offsetof(CERT_ID, IssuerSerialNumber.SerialNumber), der::View(serialLe));
  }
  return true;
}

// Like SignerInfoParam, but with a CERT_ID in place of issuer and serial, so a key identifier is
// given as itself and needs no substitute name.
BOOL CmsSignerInfoParam(const msg::SignerInfo& s, void* pvData, DWORD* pcbData) {
  FlatBuffer w = msg::StartFlat(sizeof(CMSG_CMS_SIGNER_INFO));
  w.Write(offsetof(CMSG_CMS_SIGNER_INFO, dwVersion), s.version);
  msg::PutBlob(w, offsetof(CMSG_CMS_SIGNER_INFO, EncryptedHash), der::View(s.signature));
  if (!PutCertId(w, offsetof(CMSG_CMS_SIGNER_INFO, SignerId), s) ||
      !msg::PutAlgorithm(w, offsetof(CMSG_CMS_SIGNER_INFO, HashAlgorithm), der::View(s.digestAlgorithm)) ||
      !msg::PutAlgorithm(w, offsetof(CMSG_CMS_SIGNER_INFO, HashEncryptionAlgorithm), der::View(s.signatureAlgorithm)) ||
      !msg::PutAttributes(w, offsetof(CMSG_CMS_SIGNER_INFO, AuthAttrs), Attributes(s.signedAttrs)) ||
      !msg::PutAttributes(w, offsetof(CMSG_CMS_SIGNER_INFO, UnauthAttrs), Attributes(s.unsignedAttrs)))
    return Fail(CRYPT_E_BAD_MSG);
  return w.CopyOut(pvData, pcbData);
}

// Uses CERT_INFO only to carry issuer and serial, which is what a certificate lookup needs; the
// other fields stay zero.
BOOL SignerCertInfoParam(const msg::SignerInfo& s, void* pvData, DWORD* pcbData) {
  der::Bytes issuer, serial;
  if (!IssuerAndSerial(s, issuer, serial)) return Fail(CRYPT_E_BAD_MSG);
  FlatBuffer w = msg::StartFlat(sizeof(CERT_INFO));
  msg::PutBlob(w, offsetof(CERT_INFO, Issuer), der::View(issuer));
  msg::PutBlob(w, offsetof(CERT_INFO, SerialNumber), der::View(serial));
  return w.CopyOut(pvData, pcbData);
}

BOOL AttributesParam(const std::vector<der::View>& attrs, void* pvData, DWORD* pcbData) {
  // Asked for directly, an empty list is an error; inside the signer structures it is simply cAttr
  // 0.
  if (attrs.empty()) return Fail(CRYPT_E_ATTRIBUTES_MISSING);
  FlatBuffer w = msg::StartFlat(sizeof(CRYPT_ATTRIBUTES));
  if (!msg::PutAttributes(w, 0, attrs)) return Fail(CRYPT_E_BAD_MSG);
  return w.CopyOut(pvData, pcbData);
}

BOOL SignerParam(const msg::SignedMessage& body, DWORD dwParamType, DWORD dwIndex, void* pvData, DWORD* pcbData) {
  // Tested before the type, so an index past the last signer gives CRYPT_E_INVALID_INDEX even for
  // an unknown type. A message with no signers fails here whatever the index.
  if (dwIndex >= body.signers.size()) return Fail(CRYPT_E_INVALID_INDEX);
  const msg::SignerInfo& s = body.signers[dwIndex];
  switch (dwParamType) {
    case CMSG_SIGNER_INFO_PARAM: return SignerInfoParam(s, pvData, pcbData);
    case CMSG_CMS_SIGNER_INFO_PARAM: return CmsSignerInfoParam(s, pvData, pcbData);
    case CMSG_SIGNER_CERT_INFO_PARAM: return SignerCertInfoParam(s, pvData, pcbData);
    case CMSG_SIGNER_CERT_ID_PARAM: {
      FlatBuffer w = msg::StartFlat(sizeof(CERT_ID));
      if (!PutCertId(w, 0, s)) return Fail(CRYPT_E_BAD_MSG);
      return w.CopyOut(pvData, pcbData);
    }
    case CMSG_SIGNER_HASH_ALGORITHM_PARAM: {
      FlatBuffer w = msg::StartFlat(sizeof(CRYPT_ALGORITHM_IDENTIFIER));
      if (!msg::PutAlgorithm(w, 0, der::View(s.digestAlgorithm))) return Fail(CRYPT_E_BAD_MSG);
      return w.CopyOut(pvData, pcbData);
    }
    case CMSG_SIGNER_AUTH_ATTR_PARAM: return AttributesParam(Attributes(s.signedAttrs), pvData, pcbData);
    case CMSG_SIGNER_UNAUTH_ATTR_PARAM: return AttributesParam(Attributes(s.unsignedAttrs), pvData, pcbData);
    case CMSG_ENCRYPTED_DIGEST: return tessarin::crypt32::CopyBytesOut(der::View(s.signature), pvData, pcbData);
    // The temporary from Encode lives until the full expression ends, so the view stays valid for
    // the copy.
    case CMSG_ENCODED_SIGNER: return tessarin::crypt32::CopyBytesOut(der::View(s.Encode()), pvData, pcbData);
  }
  return Fail(CRYPT_E_INVALID_MSG_TYPE);
}

}  // namespace

// Answers the message-wide parameters here and passes the rest to SignerParam, where dwIndex
// selects a signer. For certificates and CRLs dwIndex selects the list element; the other cases
// here ignore it.
extern "C" BOOL WINAPI CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData,
                                        DWORD* pcbData) {
  if (!pcbData) return Fail(E_INVALIDARG);
  const std::shared_ptr<msg::Message> m = msg::FindDecoded(hCryptMsg);
  if (!m) return FALSE;
  // Held until the output is copied, since the views taken below point into body.
  std::lock_guard<std::mutex> g(m->lock);
  const msg::SignedMessage& body = m->body;
  auto indexed = [&](const std::vector<der::Bytes>& items) {
    if (dwIndex >= items.size()) return Fail(CRYPT_E_INVALID_INDEX);
    return tessarin::crypt32::CopyBytesOut(der::View(items[dwIndex]), pvData, pcbData);
  };
  switch (dwParamType) {
    // Decode accepts nothing but signed-data, so the type is fixed.
    case CMSG_TYPE_PARAM: return OutputDword(CMSG_SIGNED, pvData, pcbData);
    case CMSG_VERSION_PARAM: return OutputDword(body.version, pvData, pcbData);
    case CMSG_CONTENT_PARAM:
      // A message without embedded content is not refused here but passed on as an empty view.
      return tessarin::crypt32::CopyBytesOut(body.content ? der::View(*body.content) : der::View(), pvData, pcbData);
    case CMSG_INNER_CONTENT_TYPE_PARAM:
      // The text goes out with its terminating NUL: 1.2.840.113549.1.7.1 has 20 characters, so 21
      // bytes.
      return tessarin::crypt32::CopyBytesOut(der::View(reinterpret_cast<const uint8_t*>(body.contentType.c_str()),
                                        body.contentType.size() + 1),
                              pvData, pcbData);
    case CMSG_SIGNER_COUNT_PARAM: return OutputDword(static_cast<DWORD>(body.signers.size()), pvData, pcbData);
    case CMSG_CERT_COUNT_PARAM: return OutputDword(static_cast<DWORD>(body.certificates.size()), pvData, pcbData);
    case CMSG_CRL_COUNT_PARAM: return OutputDword(static_cast<DWORD>(body.crls.size()), pvData, pcbData);
    case CMSG_CERT_PARAM: return indexed(body.certificates);
    case CMSG_CRL_PARAM: return indexed(body.crls);
    case CMSG_ENCODED_MESSAGE: return tessarin::crypt32::CopyBytesOut(der::View(body.Encode()), pvData, pcbData);
  }
  return SignerParam(body, dwParamType, dwIndex, pvData, pcbData);
}
