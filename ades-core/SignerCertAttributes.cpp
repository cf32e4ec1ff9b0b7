/*
 * Reads the signing-certificate attributes of a CMS signer and turns whichever of the three kinds
 * is present into one common identifier form. Message-level calls first fetch the authenticated
 * attributes into a caller's buffer, then hand them to the attribute-level calls, which find,
 * decode and convert. From there one path picks the single identifier that names the signer, and
 * the other compares a given certificate with each identifier found. The attribute pointers point
 * into the buffer, so it must stay alive and unchanged while they are in use.
 */
#include "ades-core/SignerCertAttributes.h"

#include <cstring>

#include "ades-core/CadesMsgGetSigningCertId.h"
#include "support/CryptoReaders.h"
#include "support/HandleHolders.h"
#include "support/LastErrorResult.h"
#include "support/Trace.h"
#include "tessarin/asn1/SigningCertificate.h"

using Tessarin::CBlob;
using namespace Tessarin::ASN1;

namespace {

// ERROR_BAD_FORMAT is 11, so this is 0x8007000B. It marks attributes that are present but
// unacceptable, whereas having none at all is CRYPT_E_NOT_FOUND or a plain result.
constexpr HRESULT kBadFormat = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
constexpr char kSigningCertificate[] = "1.2.840.113549.1.9.16.2.12";
constexpr char kOtherSigningCertificate[] = "1.2.840.113549.1.9.16.2.19";
constexpr char kSigningCertificateV2[] = "1.2.840.113549.1.9.16.2.47";

// The hash of an ESS entry as an identifier in the otherHash form, with the entry's issuer and serial.
COtherCertID IdentifierOf(const CBlob& hash, const CAlgorithmIdentifier& algorithm, const CIssuerSerial* issuerSerial) {
  COtherCertID id;
  id.put_otherCertHash(COtherHash(COtherHashAlgAndValue(hash, algorithm)));
  id.put_issuerSerial(issuerSerial);
  return id;
}

// This entry type has no algorithm field because its hash is SHA-1 by definition, so the algorithm
// is supplied here.
COtherCertID IdentifierOf(const CESSCertID& entry) {
  return IdentifierOf(entry.get_certHash(), CAlgorithmIdentifier(kOidSha1), entry.get_issuerSerial());
}
COtherCertID IdentifierOf(const CESSCertIDv2& entry) {
  return IdentifierOf(entry.get_certHash(), entry.get_hashAlgorithm(), entry.get_issuerSerial());
}
// Already in the common form; the overload exists so that ReadAttribute can treat the three entry
// types alike.
COtherCertID IdentifierOf(const COtherCertID& entry) { return entry; }

// Reads the attribute with oid, decoded as Attr, and builds the identifier of its first entry.
template <class Attr>
std::unique_ptr<COtherCertID> ReadAttribute(const CRYPT_ATTRIBUTES* attrs, const char* oid, bool issuerSerialRequired,
                                            const char* missingIssuerSerial) {
  // Null means the attribute is absent, while a malformed one throws. A non-null result has
  // exactly one value, which makes rgValue[0] below valid.
  const CRYPT_ATTRIBUTE* attribute = FindSingleAttribute(attrs, oid);
  if (!attribute) return nullptr;
  const Attr value(CBlob(attribute->rgValue[0].pbData, attribute->rgValue[0].cbData));
  if (value.get_certs().empty()) AtlThrow(kBadFormat);
  // Only the first entry is used, since ESS has it identify the signing certificate; later entries
  // are ignored.
  const auto& entry = value.get_certs().front();
  if (issuerSerialRequired && !entry.get_issuerSerial()) {
    QV_TRACE("Tessarin::PKI::GetSignCertAttr", "%s", missingIssuerSerial);
    AtlThrow(kBadFormat);
  }
  return std::make_unique<COtherCertID>(IdentifierOf(entry));
}

struct EssAttributes {
  std::unique_ptr<COtherCertID> v1, other, v2;
  bool none() const { return !v1 && !other && !v2; }
};

// Reads all three kinds even when the first is found, so a malformed attribute of one kind throws
// although another is usable. The initializers must follow the member order v1, other, v2: the
// members share one type, so a swap would still compile.
EssAttributes ReadAll(const CRYPT_ATTRIBUTES* attrs, bool issuerSerialRequired) {
  return {Tessarin::PKI::GetSignCertAttr(attrs, issuerSerialRequired),
          Tessarin::PKI::GetOtherSignCertAttr(attrs, issuerSerialRequired),
          Tessarin::PKI::GetSignCertAttrV2(attrs, issuerSerialRequired)};
}

// The signer's authenticated attributes into buffer: the message parameter, else its decoded signer info (whose
// failure is thrown).
const CRYPT_ATTRIBUTES* AuthenticatedAttributes(HCRYPTMSG msg, DWORD signerIndex, CStringA& buffer) {
  CCryptMsgHolder duplicate(CryptMsgDuplicate(msg));
  const HCRYPTMSG handle = duplicate.get();
  // Any failure here leads to the fallback. A signer without authenticated attributes has no such
  // parameter, but its decoded signer info holds an empty list, which callers then see as
  // "attribute not found".
  if (SUCCEEDED(GetMsgParamA(&handle, CMSG_SIGNER_AUTH_ATTR_PARAM, signerIndex, buffer)))
    return reinterpret_cast<const CRYPT_ATTRIBUTES*>(buffer.GetString());
  CMSG_CMS_SIGNER_INFO* info = nullptr;
  const HRESULT hr = GetEncodedSignerInfo(&handle, signerIndex, buffer, &info);
  if (FAILED(hr)) AtlThrow(hr);
  return &info->AuthAttrs;
}

}  // namespace

// A null attrs counts as an empty list. A second attribute with the same OID throws even if its
// content is identical, and so does a match with zero or several values.
const CRYPT_ATTRIBUTE* FindSingleAttribute(const CRYPT_ATTRIBUTES* attrs, const char* oid) {
  const CRYPT_ATTRIBUTE* found = nullptr;
  for (DWORD i = 0; attrs && i < attrs->cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = attrs->rgAttr[i];
    if (!attribute.pszObjId || std::strcmp(attribute.pszObjId, oid) != 0) continue;
    if (found) AtlThrow(kBadFormat);
    found = &attribute;
  }
  if (found && found->cValue != 1) AtlThrow(kBadFormat);
  return found;
}

HRESULT GetEncodedSignerInfo(const HCRYPTMSG* msg, DWORD signerIndex, CStringA& buffer, CMSG_CMS_SIGNER_INFO** info) {
  CStringA encoded;
  if (const HRESULT hr = GetMsgParamA(msg, CMSG_ENCODED_SIGNER, signerIndex, encoded); FAILED(hr)) return hr;
  const auto* der = reinterpret_cast<const BYTE*>(encoded.GetString());
  const auto cbDer = static_cast<DWORD>(encoded.GetLength());
  // The first call only obtains the size; the second decodes into the buffer.
  DWORD size = 0;
  if (!CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMS_SIGNER_INFO, der, cbDer,
                         CRYPT_DECODE_SHARE_OID_STRING_FLAG, nullptr, &size))
    return LastErrorResult();
  char* out = buffer.GetBuffer(static_cast<int>(size));
  if (!CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMS_SIGNER_INFO, der, cbDer,
                         CRYPT_DECODE_SHARE_OID_STRING_FLAG, out, &size)) {
    buffer.ReleaseBufferSetLength(0);
    return LastErrorResult();
  }
  // The decoded structure holds absolute pointers into this memory. Setting the length to the full
  // size keeps all of it, and asking for the same size again does not move it.
  buffer.ReleaseBufferSetLength(static_cast<int>(size));
  *info = reinterpret_cast<CMSG_CMS_SIGNER_INFO*>(buffer.GetBuffer(static_cast<int>(size)));
  return S_OK;
}

const CRYPT_ATTRIBUTES* GetUnauthAttr(HCRYPTMSG msg, DWORD, CStringA& buffer) {
  CCryptMsgHolder duplicate(CryptMsgDuplicate(msg));
  const HCRYPTMSG handle = duplicate.get();
  HRESULT _hr = GetMsgParamA(&handle, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, buffer);
  QV_CHECK_HR("GetUnauthAttr", _hr);
  return reinterpret_cast<const CRYPT_ATTRIBUTES*>(buffer.GetBuffer(buffer.GetLength()));
}

// Strict reading: an attribute entry without issuer and serial is refused.
void GetSignerCertId(COtherCertID& id, HCRYPTMSG msg, DWORD signerIndex) {
  QV_ASSERT("GetSignerCertId", msg);
  CStringA buffer;
  Tessarin::PKI::GetSignerCertIdEx(id, AuthenticatedAttributes(msg, signerIndex, buffer));
}

namespace Tessarin::PKI {

std::unique_ptr<COtherCertID> GetSignCertAttr(const CRYPT_ATTRIBUTES* attrs, bool issuerSerialRequired) {
  return ReadAttribute<CAttrSigningCertificate>(attrs, kSigningCertificate, issuerSerialRequired,
                                                "issuerSerial must be included in (other)SigningCert attribute value\n");
}

std::unique_ptr<COtherCertID> GetOtherSignCertAttr(const CRYPT_ATTRIBUTES* attrs, bool issuerSerialRequired) {
  return ReadAttribute<CAttrOtherSigningCertificate>(
      attrs, kOtherSigningCertificate, issuerSerialRequired,
      "issuerSerial must be included in (other)SigningCert attribute value\n");
}

std::unique_ptr<COtherCertID> GetSignCertAttrV2(const CRYPT_ATTRIBUTES* attrs, bool issuerSerialRequired) {
  return ReadAttribute<CAttrSigningCertificateV2>(
      attrs, kSigningCertificateV2, issuerSerialRequired,
      "issuerSerial must be included in (other)SigningCert(V2) attribute value\n");
}

void GetSignerCertIdEx(COtherCertID& id, const CRYPT_ATTRIBUTES* attrs) {
  constexpr char kSite[] = "Tessarin::PKI::GetSignerCertIdEx";
  const EssAttributes found = ReadAll(attrs, true);
  if (found.none()) {
    QV_TRACE(kSite, "(other)SigningCert attribute not found\n");
    AtlThrow(CRYPT_E_NOT_FOUND);
  }
  // V1, V2, V1 with V2 and other with V2 are accepted; other alone, V1 with other, and all three are not.
  if (found.other && (!found.v2 || found.v1)) {
    QV_TRACE(kSite, "Multiple instances of signingCert attributes are not allowed.\n");
    AtlThrow(kBadFormat);
  }
  // V2 wins when present. Otherwise v1 must be set, because none at all and other alone were both
  // rejected above.
  id = found.v2 ? *found.v2 : *found.v1;
}

// More lenient than GetSignerCertIdEx: issuer and serial may be missing and any combination of the
// three kinds is accepted, but each one present must match the certificate. With V1 matching and
// V2 not, the result is false. Malformed attributes still throw.
bool CheckSignerCertIdEx(const CRYPT_ATTRIBUTES* attrs, const CBlob& certificate, BYTE attributeRequired) {
  const EssAttributes found = ReadAll(attrs, false);
  if (found.none()) {
    QV_TRACE("Tessarin::PKI::CheckSignerCertIdEx", "(other)SigningCert attribute not found\n");
    // With no attribute to compare, the result depends on the caller's demand alone: 0 gives true,
    // 1 gives false.
    return !attributeRequired;
  }
  for (const COtherCertID* reference : {found.v2.get(), found.other.get(), found.v1.get()})
    if (reference && !CheckOtherCertID(*reference, certificate)) return false;
  return true;
}

// A null message gives false even when the attribute is not required; a failure to read the
// attributes is thrown instead.
bool CheckSignerCertId(HCRYPTMSG msg, DWORD signerIndex, const CBlob& certificate, BYTE attributeRequired) {
  if (!msg) return false;
  CStringA buffer;
  return CheckSignerCertIdEx(AuthenticatedAttributes(msg, signerIndex, buffer), certificate, attributeRequired);
}

}  // namespace Tessarin::PKI
