// The two records of one signing call: the signature being made, and the settings and collectors of the
// time-stamps and chain validations of the call. XadesSignImpl owns both for the call and hands them by pointer to
// every step that needs them.
#ifndef TESSARIN_XADES_XADES_SIGN_CONTEXT_H
#define TESSARIN_XADES_XADES_SIGN_CONTEXT_H

#include <windows.h>
#include <wincrypt.h>
#include <xades.h>

#include <xmlsec/transforms.h>

#include <list>

#include "platform/atl/CStringA.h"
#include "ades-core/InitialEvidence.h"
#include "support/HandleHolders.h"
#include "support/StoreHolder.h"
#include "tessarin/asn1/OtherCertID.h"
#include "tessarin/ocsp/OcspClient.h"

struct XadesEvidenceContext {
  DWORD cbSize = sizeof(XadesEvidenceContext);
  // OCSP responses collected for the evidence, and the evidence's in-memory certificate and CRL store.
  std::list<Tessarin::PKI::OCSP::Client::CResponse>* ocspResponses = nullptr;
  CStoreHolder* evidenceStore = nullptr;
  // The call's evidence sink over that store and response list: the time-stamp authorities' chain evidence.
  CInitialEvidenceProxy* sink = nullptr;
  // The hash algorithm of the time-stamp imprints and of the evidence references.
  CStringA digestOid;
  // The time-stamp authority, the proxy in front of it and the proxy for OCSP requests.
  XADES_ENDPOINT_PARA* tsa = nullptr;
  XADES_ENDPOINT_PARA* tsaProxy = nullptr;
  XADES_ENDPOINT_PARA* ocspProxy = nullptr;
  HCERTSTORE additionalStore = nullptr;
  // 1 unless option 0x1 asks the signature time-stamp request not to ask for the authority's certificate.
  DWORD certificateRequest = 1;
  // 1 when option 0x4 is set: requests carry the client libraries' request flag.
  DWORD requestFlag = 0;
  DWORD options = 0;
};

struct XadesSignContext {
  DWORD cbSize = sizeof(XadesSignContext);
  DWORD form = 0;       // bits 4-15 of the type word, XADES_DEFAULT taken as XADES_X_LONG_TYPE_1
  DWORD placement = 0;  // bits 0-3
  DWORD signatureType = 0;
  const CCertContextHolder* signer = nullptr;
  const Tessarin::ASN1::COtherCertID* signerId = nullptr;
  CStringA digestMethod;
  CStringA signatureMethod;
  CStringA digestOid;
  CStringA signatureOid;
  // Set by the template step: the digest transform serves the SignedProperties reference as well.
  xmlSecTransformId digestTransform = nullptr;
  xmlSecTransformId signatureTransform = nullptr;
  HCERTSTORE additionalStore = nullptr;
  XADES_TSA_PARA* tsaPara = nullptr;
  XADES_ENDPOINT_PARA* ocspProxyPara = nullptr;
  XADES_SIGN_OPTIONS* signOptions = nullptr;
  XadesEvidenceContext* evidence = nullptr;
};

#endif
