// What the signature time-stamp and the SigAndRefs time-stamp of a signature being made share: the canonical bytes
// of the stamped elements, the request to the authority, the check of the token and its authority's chain, and the
// elements that carry a token.
#ifndef TESSARIN_XADES_STAMP_REQUEST_H
#define TESSARIN_XADES_STAMP_REQUEST_H

#include <windows.h>
#include <wincrypt.h>
#include <xades.h>

#include <libxml/tree.h>

#include "cades/EvidenceSink.h"
#include "cades/InitialValidation.h"
#include "platform/atl/CStringA.h"
#include "support/CXMLDoc.h"
#include "support/StoreHolder.h"
#include "support/XadesAttributes.h"
#include "tessarin/base/Blob.h"
#include "tessarin/tsp/TspClient.h"

// The canonical forms (exclusive C14N without comments) of the nodes, each on its own, concatenated in list order.
// A node that does not canonicalise traces failureMessage and throws E_INVALIDARG.
CStringA CanonicalizeStampedNodes(CXmlDoc* document, const CXmlNodeList& nodes, const char* site,
                                  const char* failureMessage);

// A request for a token over data under hashOid, sent to the authority through the caller's records; the token as
// the authority returned it. The client's failures are thrown.
Tessarin::PKI::TSP::Client::CStamp RequestTimestamp(const CStringA& data, LPCSTR hashOid,
                                                    const XADES_ENDPOINT_PARA* tsa, const XADES_ENDPOINT_PARA* proxy,
                                                    bool certReq, BYTE requestFlag);

// How the chain of a token's authority is judged and where its evidence goes.
struct CStampChainCheck {
  const XADES_ENDPOINT_PARA* ocspProxy = nullptr;
  DWORD optionFlags = 0;
  BYTE requestFlag = 0;
  // Added to the CRL store when it holds a store; the stored OCSP responses (not owned, may be NULL).
  CStoreHolder extraCrlStore;
  COcspResponseList* responses = nullptr;
  // The reference time of OCSP freshness (NULL: none) and the token's accuracy.
  const Tessarin::CDateTime* stampTime = nullptr;
  DWORD stampAccuracy = 0;
  // The revocation mode of the authority's own certificate.
  DWORD endCertificateMode = 0;
  // The time at which the chain is built and judged, and at which the authority policy judges the stamp.
  FILETIME verifyTime{};
  FILETIME policyTime{};
};

// The token's authority certificate, looked up among the token's certificates and then in chainStore (so that a
// token made without the authority's certificate can still be checked when the caller holds it). The token's
// signature must verify under it before its chain is validated: no certificate that an unverified token supplies
// drives a revocation fetch. The chain is built in chainStore and judged under the time-stamp authority policy;
// the sink collects its evidence. CRYPT_E_SIGNER_NOT_FOUND without an authority certificate, NTE_BAD_SIGNATURE for
// a signature that does not verify, the process's HRESULT for a chain that does not validate: all thrown. The
// returned certificate belongs to the token or to the store, which the caller keeps open.
PCCERT_CONTEXT CheckStampAuthority(const Tessarin::PKI::TSP::Client::CStamp& stamp, const CStoreHolder& chainStore,
                                   const IEvidenceSink& sink, const CStampChainCheck& check, const char* site);

// A new child element of parent appended as xmlsec appends (line breaks around it, the parent's namespace);
// failureMessage traced and E_INVALIDARG thrown when it cannot be made.
xmlNodePtr AddStampChild(xmlNodePtr parent, const char* name, const char* site, const char* failureMessage);

// A new ds:CanonicalizationMethod child of parent, with its own declaration of the ds prefix, naming exclusive
// C14N. nodeMessage or namespaceMessage traced and E_INVALIDARG thrown on failure.
void AddExcC14NMethod(xmlNodePtr parent, const char* site, const char* nodeMessage, const char* namespaceMessage);

// Base64 as the XAdES elements carry it: CryptoAPI's Base64 with every blank, carriage return and line feed taken
// out. A conversion failure is traced ("Exception thrown: _hr") and thrown.
CStringA CompactBase64(const BYTE* data, DWORD size, const char* site);
inline CStringA CompactBase64(const Tessarin::CBlob& bytes, const char* site) {
  return CompactBase64(bytes.pbData(), bytes.cbData(), site);
}

#endif
