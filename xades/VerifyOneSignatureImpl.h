// The check of one selected signature, stage by stage, each stage written into the signature's record as it is
// reached, so that a failed record tells where the signature failed.
#ifndef TESSARIN_XADES_VERIFY_ONE_SIGNATURE_IMPL_H
#define TESSARIN_XADES_VERIFY_ONE_SIGNATURE_IMPL_H

#include <xades.h>

#include <libxml/tree.h>

#include "support/CXMLDoc.h"

// The fields of XADES_VERIFY_PARA that the caller's cbSize covers; a NULL structure has none.
struct VerifyOptions {
  explicit VerifyOptions(const XADES_VERIFY_PARA* para);

  const XADES_ENDPOINT_PARA* ocspProxyPara = nullptr;
  HCERTSTORE additionalStore = nullptr;
  DWORD detachedSignature = 0;
  const CADES_POLICY_DATA* policyData = nullptr;
  DWORD signatureType = 0;
  DWORD flags = 0;
};

// S_OK when the signature passed (a plain XMLDSig signature once its chain has been judged: the verdict is in the
// record's status); a failing HRESULT when a stage failed. Some failures are thrown instead (a node that is not a
// Signature, the archive form, a missing signer certificate, a refused policy, missing properties of the form, the
// policy's external-data and reference-protection rules, the referenced-data step).
HRESULT VerifyOneSignatureImpl(xmlNodePtr node, CXmlDoc& doc, const XADES_VERIFY_PARA* pXadesVerifyPara,
                               XADES_VERIFICATION_INFO* pInfo);

#endif
