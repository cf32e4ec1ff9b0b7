/*
 * Extends a signed XAdES signature with its unsigned properties, in an order the evidence
 * dictates. AddUnsignedAttributes first creates the container elements, then has MakeXAdES_T add
 * the signature time-stamp; form T ends there. For X Long type 1 the stamp's time drives
 * ValidateSignerChain, whose evidence sink feeds MakeXAdES_X_Long, and the elements then present
 * are gathered for the SigAndRefs time-stamp. Later steps read what earlier ones returned or wrote
 * into the document, so they cannot be reordered. The settings and stores of the call come from
 * the context's evidence record.
 */
#include "xades/UnsignedAttributes.h"

#include <xades.h>

#include <memory>

#include <xmlsec/xmltree.h>

#include "ades-core/InitialEvidence.h"
#include "cades/ChainPolicySigner.h"
#include "cades/ChainValidationProcess.h"
#include "support/Trace.h"
#include "support/XadesAttributes.h"
#include "support/XmlNamespaces.h"
#include "xades/LongTermValues.h"
#include "xades/SigAndRefsTimestamp.h"
#include "xades/SignatureTimestamp.h"
#include "xades/XadesSignContext.h"

using Tessarin::PKI::TSP::Client::CStamp;

namespace {

constexpr char kSite[] = "AddUnsignedAttributes";

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// A new child of parent in the parent's namespace; NULL after the trace when it cannot be made.
xmlNodePtr AddChild(xmlNodePtr parent, const char* name, const char* failureMessage) {
  // A null parent takes the same failure path as a failed creation, so callers test only the
  // result.
  xmlNodePtr node = parent ? xmlSecAddChild(parent, X(name), nullptr) : nullptr;
  if (!node) QV_TRACE(kSite, "%s", failureMessage);
  return node;
}

// The signer's chain validated at the signature time-stamp's time, the end certificate by OCSP only, into a new
// evidence sink over the call's CRL store and stored responses; the sink is returned with that evidence.
std::unique_ptr<CInitialEvidenceProxy> ValidateSignerChain(const XadesSignContext& context, const CStamp& stamp) {
  const XadesEvidenceContext& evidence = *context.evidence;
  CStoreHolder additional;
  // Without a caller's store an empty in-memory one takes its place, so the validation gets an
  // open store either way.
  HRESULT _hr = evidence.additionalStore ? additional.attach(evidence.additionalStore)
                                         : additional.open(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, 0, nullptr);
  QV_CHECK_HR(kSite, _hr);
  auto sink = std::make_unique<CInitialEvidenceProxy>(evidence.digestOid.str(), *evidence.evidenceStore,
                                                      evidence.ocspResponses);
  CInitialValidation initial;
  initial.additional = additional;
  initial.proxyPara = evidence.ocspProxy;
  // The extra CRL store is set only when the sink has an open one; otherwise the field keeps its
  // initial state.
  if (sink->impl()->crlStore().handle()) initial.extraCrlStore = sink->impl()->crlStore();
  initial.responses = sink->impl()->responses();
  initial.optionFlags = evidence.options;

  const Tessarin::CDateTime stampTime = stamp.get_Time();
  // Only the high word of the signature type decides this; the low word is ignored.
  const BYTE ocspAuthorized = HIWORD(context.signatureType) == HIWORD(XADES_USE_OCSP_AUTHORIZED_POLICY) ? 1 : 0;
  // The process's responder builders keep a pointer to the record: it lives until the validation has run.
  const CChainValidationParams params{&stampTime, static_cast<DWORD>(stamp.get_Accuracy())};
  std::unique_ptr<CChainValidationProcess> process;
  // Has to precede the push below, since it creates the process whose queue takes the signer's
  // policy check.
  BuildBasicChainValidationProcess(params, process, initial, *sink, kRevocationModeOcsp, ocspAuthorized,
                                   static_cast<BYTE>(evidence.requestFlag ? 1 : 0));
  process->validationQueue().push(CSignerPolicyVerification(nullptr, false));

  QV_TRACE(kSite, "AddUnsignedAttributes() validating signer certificate chain (XLT1) at signature-timestamp time...\n");
  const FILETIME time = stampTime.getFileTime();
  // The stamp's time serves as both verification time and evidence time, and no status is asked
  // for: a failure is thrown by the check below.
  _hr = process->validateChain(context.signer->get(), &time, &time, nullptr);
  QV_CHECK_HR(kSite, _hr);
  QV_TRACE(kSite, "OK: AddUnsignedAttributes() Signer certificate verified.\n");
  return sink;
}

}  // namespace

HRESULT AddUnsignedAttributes(CXmlDoc& document, xmlNodePtr signature, XadesSignContext* context,
                              xmlNodePtr qualifyingProperties) {
  QV_TRACE(kSite, "AddUnsignedAttributes() adding unsigned attributes...\n");
  // Forms other than these two leave the document untouched and still succeed.
  if (context->form != XADES_T && context->form != XADES_X_LONG_TYPE_1) {
    QV_TRACE(kSite, "AddUnsignedAttributes() preparing validating of the signer certificate chain (if XLT1)...\n");
    QV_TRACE(kSite, "AddUnsignedAttributes() unsigned attributes completed.\n");
    return S_OK;
  }

  xmlNodePtr unsignedProperties = AddChild(qualifyingProperties, "UnsignedProperties",
                                           "Error: AddUnsignedAttributes() can't create \"UnsignedProperties\" node\n");
  if (!unsignedProperties) return E_INVALIDARG;
  xmlNodePtr usp = AddChild(unsignedProperties, "UnsignedSignatureProperties",
                            "Error: AddUnsignedAttributes() can't create \"UnsignedSignatureProperties\" node\n");
  if (!usp) return E_INVALIDARG;
  // Both time-stamps cover this element, so it is looked up before the first one is requested.
  xmlNodePtr signatureValue = xmlSecFindChild(signature, X("SignatureValue"), X(kDsNamespace));
  if (!signatureValue) {
    QV_TRACE(kSite, "Error: AddUnsignedAttributes() \"SignatureValue\" node not found.\n");
    return E_INVALIDARG;
  }

  XadesEvidenceContext& evidence = *context->evidence;
  const BYTE requestFlag = evidence.requestFlag ? 1 : 0;
  CStamp stamp;
  // Fills stamp as well as the document; its time and accuracy drive the chain validation below. A
  // failure returns with the two new container elements still in the tree.
  const HRESULT hr = MakeXAdES_T(signature, usp, &document, {signatureValue}, evidence.digestOid, evidence.tsa,
                                 evidence.tsaProxy, evidence.additionalStore, evidence.ocspProxy, evidence.sink,
                                 &stamp, evidence.certificateRequest, requestFlag, evidence.options);
  if (FAILED(hr)) return hr;
  QV_TRACE(kSite, "OK: AddUnsignedAttributes() SignatureTimestamp received and added to signature.\n");
  QV_TRACE(kSite, "AddUnsignedAttributes() preparing validating of the signer certificate chain (if XLT1)...\n");
  if (context->form == XADES_T) {
    QV_TRACE(kSite, "AddUnsignedAttributes() unsigned attributes completed.\n");
    return S_OK;
  }

  // A failed chain validation arrives as an exception, with the signature time-stamp already in
  // the document.
  const std::unique_ptr<CInitialEvidenceProxy> signerEvidence = ValidateSignerChain(*context, stamp);
  MakeXAdES_X_Long(usp, *signerEvidence, *context->signerId);
  QV_TRACE(kSite, "OK: AddUnsignedAttributes() XAdES-C and XAdES-X Long attributes added to signature.\n");

  // What the SigAndRefs time-stamp covers, each group in document order. It is never made without a signature
  // time-stamp under it.
  CXmlNodeList stamped{signatureValue};
  CXmlNodeList stamps;
  CXmlNodeList certRefs;
  CXmlNodeList revRefs;
  // The lists are read only now, after MakeXAdES_X_Long, because the references it adds must be
  // among the nodes found.
  GetUnsignedAttributesSignatureTimestamps(usp, stamps);
  GetUnsignedAttributesCertRefs(usp, certRefs);
  GetUnsignedAttributesRevRefs(usp, revRefs);
  if (stamps.empty()) {
    QV_TRACE(kSite, "Error: AddUnsignedAttributes() Incorrect SignatureTimestamp param.\n");
    return E_INVALIDARG;
  }
  if (certRefs.empty()) QV_TRACE(kSite, "Error: AddUnsignedAttributes() Incorrect CompleteCertificateRefs(V2) param.\n");
  if (revRefs.empty()) {
    QV_TRACE(kSite, "Error: AddUnsignedAttributes() Incorrect CompleteRevocationRefs(V2) param.\n");
    return E_INVALIDARG;
  }
  // VerifyXadesBranch builds its covered list in the same order, so the two must change together.
  // With one stamp and one element of each reference kind the list ends as four nodes:
  // SignatureValue, stamp, certificate references, revocation references.
  for (const CXmlNodeList* group : {&stamps, &certRefs, &revRefs}) stamped.insert(stamped.end(), group->begin(), group->end());

  MakeXAdES_X_Long_Type_1(signature, usp, &document, stamped, evidence.digestOid, evidence.tsa, evidence.tsaProxy,
                          evidence.additionalStore, evidence.ocspProxy, requestFlag, evidence.options);
  QV_TRACE(kSite, "OK: AddUnsignedAttributes() \"SigAndRefsTimestamp\" attribute added to signature.\n");
  QV_TRACE(kSite, "AddUnsignedAttributes() unsigned attributes completed.\n");
  return S_OK;
}
