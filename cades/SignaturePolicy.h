// SignaturePolicy: what the verification of one signature demands of it (detached or enclosed data, certificate
// references and values, revocation checks of the signer's and the time-stamp authorities' chains, the trust points
// those chains must end in), read from the caller's policy document or set to a built-in policy for the form.
#ifndef TESSARIN_CADES_SIGNATURE_POLICY_H
#define TESSARIN_CADES_SIGNATURE_POLICY_H

#include <windows.h>

#include <string>
#include <vector>

#include "cades/CertTrustPoint.h"
#include "xades.h"

// A policy document that does not parse, does not validate against the policy schemas or breaks the reading
// rules (the code the validating reader reports for a document it refuses).
constexpr HRESULT kPolicyDocumentError = static_cast<HRESULT>(0xC00CE225u);

// Revocation requirements, numbered as RFC 3125's EnuRevReq.
enum : DWORD {
  kRevReqClrCheck = 0,
  kRevReqOcspCheck = 1,
  kRevReqBothCheck = 2,
  kRevReqEitherCheck = 3,
  kRevReqNoCheck = 4,
  kRevReqOther = 5,
};

// The external-data rule: whether the signed data must be detached or enclosed.
enum : DWORD {
  kExternalDataNoRule = 0,
  kExternalDataDetached = 1,
  kExternalDataEnclosed = 2,
};

// MandatedCertificateRef and MandatedCertificateInfo.
enum : DWORD {
  kCertificatesNone = 0,
  kCertificatesSignerOnly = 1,
  kCertificatesFullPath = 2,
};

class SignaturePolicy {
 public:
  // A new record: no identifier, requirements eitherCheck for both chains, empty lists, every other field 0.
  SignaturePolicy() = default;
  // The policy read from the caller's descriptor: a UTF-16 policy document in the XML form of ETSI TR 102 038,
  // validated against the compiled-in schemas. Throws E_INVALIDARG for a bad descriptor and kPolicyDocumentError
  // for a document that is refused.
  explicit SignaturePolicy(const CADES_POLICY_DATA* pPolicyData);
  SignaturePolicy(const SignaturePolicy&) = delete;
  SignaturePolicy& operator=(const SignaturePolicy&) = delete;

  // The built-in policies of the T and X-Long type 1 forms (the BES values are a new record with
  // mandatedCertificateRef signerOnly and ocspAuthorized set by the verification procedure).
  static void SetDefaultsT(SignaturePolicy& policy);
  static void SetDefaultsXLongType1(SignaturePolicy& policy);

  std::string policyIdentifier;  // dotted OID, without "urn:oid:"; empty for built-in policies
  DWORD externalDataRule = kExternalDataNoRule;
  DWORD mandatedCertificateRef = kCertificatesNone;
  DWORD mandatedCertificateInfo = kCertificatesNone;
  DWORD signerRevReq = kRevReqEitherCheck;
  DWORD tsaRevReq = kRevReqEitherCheck;
  std::vector<std::string> mandatedSignedProperties;    // OIDs; kept, not enforced
  std::vector<std::string> mandatedUnsignedProperties;  // OIDs; kept, not enforced
  CCertTrustPointList signerTrustPoints;  // roots the signer chain must end in, with the usages each accepts
  CCertTrustPointList tsaTrustPoints;     // roots of the time-stamp authorities' chains (no usage lists)
  BYTE callerPolicy = 0;                  // 1: the record came from the caller's descriptor
  BYTE ocspAuthorized = 0;                // 1: OCSP responders must satisfy the authorised-responder policy
};

#endif
