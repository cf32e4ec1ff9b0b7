// The signing-certificate identifier that a CMS signer's authenticated attributes carry (the ESS attributes
// signingCertificate, otherSigningCertificate and signingCertificateV2), and small readers of a signer's attributes.
#ifndef TESSARIN_ADES_CORE_SIGNER_CERT_ATTRIBUTES_H
#define TESSARIN_ADES_CORE_SIGNER_CERT_ATTRIBUTES_H

#include <windows.h>
#include <wincrypt.h>

#include <memory>

#include "platform/atl/CStringA.h"
#include "tessarin/asn1/OtherCertID.h"

// The one attribute with oid among attrs, or NULL; a second such attribute, or one without exactly one value,
// throws HRESULT_FROM_WIN32(ERROR_BAD_FORMAT).
const CRYPT_ATTRIBUTE* FindSingleAttribute(const CRYPT_ATTRIBUTES* attrs, const char* oid);

// The signer's identifier from its authenticated attributes (CryptMsgGetParam, else its decoded signer info).
void GetSignerCertId(Tessarin::ASN1::COtherCertID& id, HCRYPTMSG msg, DWORD signerIndex);
// The signer's encoded signer info decoded into buffer; *info points into it.
HRESULT GetEncodedSignerInfo(const HCRYPTMSG* msg, DWORD signerIndex, CStringA& buffer, CMSG_CMS_SIGNER_INFO** info);
// Signer 0's unauthenticated attributes, read into buffer; failures are thrown.
const CRYPT_ATTRIBUTES* GetUnauthAttr(HCRYPTMSG msg, DWORD unused, CStringA& buffer);

namespace Tessarin::PKI {

// The identifier named by the ESS attributes: signingCertificateV2 when present, else otherSigningCertificate, else
// signingCertificate, with issuer and serial required. None: CRYPT_E_NOT_FOUND; combinations that are not allowed
// (otherSigningCertificate alone or beside signingCertificate, all three): HRESULT_FROM_WIN32(ERROR_BAD_FORMAT).
void GetSignerCertIdEx(ASN1::COtherCertID& id, const CRYPT_ATTRIBUTES* attrs);
// Whether every ESS attribute present matches the certificate; with none, TRUE unless one is required.
bool CheckSignerCertIdEx(const CRYPT_ATTRIBUTES* attrs, const CBlob& certificate, BYTE attributeRequired);
bool CheckSignerCertId(HCRYPTMSG msg, DWORD signerIndex, const CBlob& certificate, BYTE attributeRequired);

// The identifier an ESS attribute carries (its first entry), or NULL when the attribute is absent. An entry without
// issuer and serial while they are required throws HRESULT_FROM_WIN32(ERROR_BAD_FORMAT).
std::unique_ptr<ASN1::COtherCertID> GetSignCertAttr(const CRYPT_ATTRIBUTES* attrs, bool issuerSerialRequired);
std::unique_ptr<ASN1::COtherCertID> GetOtherSignCertAttr(const CRYPT_ATTRIBUTES* attrs, bool issuerSerialRequired);
std::unique_ptr<ASN1::COtherCertID> GetSignCertAttrV2(const CRYPT_ATTRIBUTES* attrs, bool issuerSerialRequired);

}  // namespace Tessarin::PKI

#endif
