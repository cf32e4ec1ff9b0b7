// Signing-certificate identifiers: a certificate's hash and issuer-and-serial as the ASN.1 class library holds them,
// whether a certificate matches an identifier, and the CERT_ID blob of an identifier's issuer and serial.
#ifndef TESSARIN_ADES_CORE_CADES_MSG_GET_SIGNING_CERT_ID_H
#define TESSARIN_ADES_CORE_CADES_MSG_GET_SIGNING_CERT_ID_H

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "tessarin/asn1/OtherCertID.h"

// The certificate's hash under the hash OID (CNG name first, then the ALG_ID); failures are thrown.
void GetCertHash(Tessarin::CBlob& hash, const Tessarin::CBlob& certificate, const std::string& hashOid);
// The certificate's issuer (one directoryName with the Name as encoded) and serial number; failures are thrown.
// Given a decoded context, the certificate is not decoded again.
void GetIssuerSerial(Tessarin::ASN1::CIssuerSerial& issuerSerial, const Tessarin::CBlob& certificate);
void GetIssuerSerial(Tessarin::ASN1::CIssuerSerial& issuerSerial, PCCERT_CONTEXT certificate);
// The identifier of the certificate in the otherHash form under algorithm, with issuer and serial when asked.
void GetOtherCertID(Tessarin::ASN1::COtherCertID& id, const Tessarin::CBlob& certificate,
                    const Tessarin::ASN1::CAlgorithmIdentifier& algorithm, bool withIssuerSerial);
void GetOtherCertID(Tessarin::ASN1::COtherCertID& id, PCCERT_CONTEXT certificate,
                    const Tessarin::ASN1::CAlgorithmIdentifier& algorithm, bool withIssuerSerial);
// Whether the certificate has the reference's hash (and its issuer and serial, when the reference has them).
bool CheckOtherCertID(const Tessarin::ASN1::COtherCertID& reference, const Tessarin::CBlob& certificate);

namespace CadesMsgGetSigningCertIdNamespace {
// A new blob (released with XadesFreeBlob) holding a CERT_ID of the issuer-and-serial kind followed by the issuer's
// DER Name and the serial number least significant byte first. An issuer that is not exactly one non-empty
// directoryName throws CRYPT_E_ISSUER_SERIALNUMBER.
void GetCertIDFromIssuerSerial(const Tessarin::ASN1::CIssuerSerial& issuerSerial, CRYPT_DATA_BLOB** blob);
}  // namespace CadesMsgGetSigningCertIdNamespace

#endif
