// COcspPolicyVerification: the chain policy of an OCSP responder's chain. Besides the provider's verdict on the
// responder certificate it requires, when asked to, the no-check extension, and it verifies each single response
// of the OCSP response that the responder signed, with the provider's verdict on whether the responder is
// authorised for that certificate.
#ifndef TESSARIN_CADES_CHAIN_POLICY_OCSP_H
#define TESSARIN_CADES_CHAIN_POLICY_OCSP_H

#include <memory>
#include <vector>

#include "cades/ChainPolicyVerification.h"
#include "tessarin/base/Blob.h"
#include "tessarin/ocsp/OcspClient.h"
#include "tessarin/ocsp/OcspTypes.h"

class COcspPolicyVerification : public CChainPolicyVerification {
 public:
  // certIds: the certificates whose single responses are judged; response (NULL: none) is the caller's and must
  // outlive this object and its clones; ocspAuthorized adds the client library's authorisation check.
  COcspPolicyVerification(std::vector<Tessarin::PKI::OCSP::CCertID> certIds,
                          const Tessarin::PKI::OCSP::Client::CResponse* response, bool ocspAuthorized,
                          bool requireNoCheck = true);
  // A copy shares the status array of the object it was copied from: the provider's verdicts reach both.
  COcspPolicyVerification(const COcspPolicyVerification& other);
  COcspPolicyVerification& operator=(const COcspPolicyVerification&) = delete;

  CChainObserver* clone() const override;
  void* extraPolicyPara() override;
  void* extraPolicyStatus() override;
  HRESULT verifyExtraStatus(void* extraStatus) override;

  // The provider's verdict per certificate identifier (non-zero: the responder is authorised for it).
  const std::vector<DWORD>& authorizations() const { return *status_; }

 private:
  HRESULT verifySingleResponses() const;

  BYTE requireNoCheck_;
  std::vector<Tessarin::PKI::OCSP::CCertID> certIds_;
  const Tessarin::PKI::OCSP::Client::CResponse* response_;
  BYTE ocspAuthorized_;
  // Views of certIds_ for the provider, built on the first call; serials_ holds the encoded serial numbers.
  std::vector<OCSP_CERT_ID> views_;
  std::vector<Tessarin::CBlob> serials_;
  std::shared_ptr<std::vector<DWORD>> status_;
  TESSARIN_OCSP_POLICY_PARA para_{};
  TESSARIN_OCSP_POLICY_STATUS extraStatus_{};
};

#endif
