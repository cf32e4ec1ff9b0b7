/*
 * Stamps a prepared list of nodes and stores the token in a new SigAndRefsTimeStampV2 element. The
 * element skeleton is built first; then the nodes are canonicalized, a token is requested over
 * those bytes and the authority's chain is checked. The token's text is filled in last, so a throw
 * from the request or the chain check leaves an EncapsulatedTimeStamp element without content in
 * the tree.
 */
#include "xades/SigAndRefsTimestamp.h"

#include "ades-core/EvidenceSinks.h"
#include "cades/ChainValidationProcess.h"
#include "support/Trace.h"
#include "xades/StampChainStore.h"
#include "xades/StampRequest.h"

namespace {
constexpr char kSite[] = "MakeXAdES_X_Long_Type_1";
}  // namespace

void MakeXAdES_X_Long_Type_1(xmlNodePtr sgNode, xmlNodePtr unsignedSignPropNode, CXmlDoc* doc,
                             const CXmlNodeList& nodes, LPCSTR szHashAlgorithm, const XADES_ENDPOINT_PARA* tsa,
                             const XADES_ENDPOINT_PARA* tsaProxy, HCERTSTORE store,
                             const XADES_ENDPOINT_PARA* ocspProxy, BYTE requestFlag, DWORD flags) {
  QV_TRACE(kSite, "MakeXAdES_X_Long_Type_1() adding sig-and-refs timestamp...\n");
  QV_ASSERT(kSite, sgNode);
  QV_ASSERT(kSite, unsignedSignPropNode);
  QV_ASSERT(kSite, szHashAlgorithm);

  xmlNodePtr stampNode = AddStampChild(unsignedSignPropNode, "SigAndRefsTimeStampV2", kSite,
                                       "MakeXAdES_X_Long_Type_1() can't create node \"SigAndRefsTimeStampV2\"\n");
  AddExcC14NMethod(stampNode, kSite, "MakeXAdES_X_Long_Type_1() can't create node \"CanonicalizationMethod\"\n",
                   "MakeXAdES_X_Long_Type_1() can't create new namespace \"ds\"\n");
  xmlNodePtr encapsulated = AddStampChild(stampNode, "EncapsulatedTimeStamp", kSite,
                                          "MakeXAdES_X_Long_Type_1() can't create node \"EncapsulatedTimeStamp\"\n");
  const CStringA data = CanonicalizeStampedNodes(doc, nodes, kSite,
                                                 "MakeXAdES_X_Long_Type_1() can't canonicalize node \"SignatureValue\"\n");

  QV_TRACE(kSite, "MakeXAdES_X_Long_Type_1() getting sig-and-refs timestamp...\n");
  const Tessarin::PKI::TSP::Client::CStamp stamp =
      RequestTimestamp(data, szHashAlgorithm, tsa, tsaProxy, true, requestFlag);

  QV_TRACE(kSite, "MakeXAdES_X_Long_Type_1() validating sig-and-refs timestamp certificate chain...\n");
  CStoreHolder chainStore;
  BuildStampChainStore(chainStore, doc, sgNode, store, stamp.get_Certificates());
  // One reading of the clock serves both stampTime and verifyTime, so the two cannot differ.
  // policyTime alone comes from the token.
  const Tessarin::CDateTime now = Tessarin::CDateTime::Now();
  CStampChainCheck check;
  check.ocspProxy = ocspProxy;
  check.optionFlags = flags;
  check.requestFlag = requestFlag;
  // This points to the local above, which must live until CheckStampAuthority returns.
  check.stampTime = &now;
  check.endCertificateMode = kRevocationModeNone;
  check.verifyTime = now.getFileTime();
  check.policyTime = stamp.get_Time().getFileTime();
  // The null sink receives the evidence here, whereas MakeXAdES_T passes a real sink because its
  // token rewrite needs the pool.
  CheckStampAuthority(stamp, chainStore, CEvidenceSinkNull(), check, kSite);

  const Tessarin::CBlob der = Tessarin::ExportedBytes(stamp);
  xmlNodeAddContent(encapsulated, reinterpret_cast<const xmlChar*>(CompactBase64(der, kSite).GetString()));
  QV_TRACE(kSite, "MakeXAdES_X_Long_Type_1() sig-and-refs timestamp completed.\n");
}
