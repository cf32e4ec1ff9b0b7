/*
 * Checks one XML signature and fills the caller's result record with form, times, signer and
 * status. VerifyOneSignatureImpl determines the form, verifies the signature value, confirms that
 * the signed properties are the covered ones and picks a branch: VerifyXmlDsigBranch builds and
 * judges a certificate chain, while VerifyXadesBranch checks references, policy, evidence and
 * time-stamps before the signer's chain. Ahead of its main stages dwStatus is set to the stage
 * about to run, so an early exit shows where it stopped. Failures come back as an HRESULT or an
 * exception, and the record may then be partly filled.
 */
#include "xades/VerifyOneSignatureImpl.h"

#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

#include "ades-core/CadesMsgGetSigningCertId.h"
#include "ades-core/EvidenceMatch.h"
#include "ades-core/EvidencedValidation.h"
#include "ades-core/PolicyValidator.h"
#include "ades-core/XadesReferencedData.h"
#include "cades/ChainObserver.h"
#include "cades/ChainPolicySigner.h"
#include "cades/ChainValidationBuilders.h"
#include "cades/SignaturePolicy.h"
#include "support/HandleHolders.h"
#include "support/LastErrorResult.h"
#include "support/Results.h"
#include "support/Trace.h"
#include "support/XadesAttributes.h"
#include "support/XmlNamespaces.h"
#include "xades/CXMLSecDSigCtxPtrEx.h"
#include "xades/EarliestStamp.h"
#include "xades/SignatureForm.h"

using Tessarin::CDateTime;
using Tessarin::PKI::TSP::Client::CStamp;

// The whole field must lie inside the cbSize that the caller filled in, so shorter records are
// accepted too: a 4-byte field at offset 8 is read from cbSize 12 upwards and skipped at 11.
#define FIELD_PRESENT(p, field) \
  ((p)->cbSize >= offsetof(std::remove_cvref_t<decltype(*(p))>, field) + sizeof((p)->field))

VerifyOptions::VerifyOptions(const XADES_VERIFY_PARA* para) {
  if (!para) return;
  if (FIELD_PRESENT(para, pOcspProxyPara)) ocspProxyPara = para->pOcspProxyPara;
  if (FIELD_PRESENT(para, hAdditionalStore)) additionalStore = para->hAdditionalStore;
  if (FIELD_PRESENT(para, fDetachedSignature)) detachedSignature = para->fDetachedSignature;
  if (FIELD_PRESENT(para, pPolicyData)) policyData = para->pPolicyData;
  if (FIELD_PRESENT(para, dwSignatureType)) signatureType = para->dwSignatureType;
  if (FIELD_PRESENT(para, dwFlags)) flags = para->dwFlags;
}

namespace {

constexpr char kSite[] = "VerifyOneSignatureImpl";

// The stages a record's status names.
enum : DWORD {
  kStatusValid = 0,
  kStatusSignatureStamp = 3,
  kStatusCertificate = 5,
  kStatusChain = 7,
  kStatusSignature = 8,
  kStatusSigAndRefsStamp = 9,
  kStatusPolicy = 12,
};

constexpr DWORD kCheckXmlDsigContextFlag = 0x20;
// kFailedPolicy: the signature breaks a rule of the policy in force.
constexpr HRESULT kFailedPolicy = static_cast<HRESULT>(0x80097010u);  // the engine's resolution of same-document references by Id

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

FILETIME* NewFileTime(const CDateTime& time) {
  auto* ft = static_cast<FILETIME*>(AllocateResult(sizeof(FILETIME)));
  *ft = time.getFileTime();
  return ft;
}

bool SameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  // Compares the encoded bytes and not the context pointers, as two contexts may hold the same
  // certificate; a null on either side never matches.
  return a && b && a->cbCertEncoded == b->cbCertEncoded &&
         std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

// Keeps the outcomes apart: an operation that could not run or complete gives an error code, a
// completed one whose signature does not hold gives NTE_BAD_SIGNATURE, and a verified signature
// gives S_OK.
HRESULT VerifyCryptographicSignature(CXMLSecDSigCtxPtrEx& context, xmlNodePtr signature) {
  if (!context.context()) {
    QV_TRACE(kSite, "Error: signature context doesn't initialized\n");
    return kXmlDsigError;
  }
  // The document's Ids are registered by the caller (XadesVerifyImpl) before the first signature is checked.
  SetLastError(0);
  if (xmlSecDSigCtxVerify(context.context(), signature) < 0) {
    QV_TRACE(kSite, "Error: signature verification failed\n");
    // The last error was cleared before the call, so a nonzero value arose during it: 5 becomes
    // 0x80070005. Zero means the library failed without a system error, and the general code is
    // returned.
    const DWORD error = GetLastError();
    return error == 0 ? kXmlDsigError : HRESULT_FROM_WIN32(error);
  }
  // A non-negative return only says that processing finished; the verdict is in status.
  if (context.context()->status != xmlSecDSigStatusSucceeded) {
    QV_TRACE(kSite, "Signature is INVALID\n");
    return NTE_BAD_SIGNATURE;
  }
  return S_OK;
}

// The QualifyingProperties of the signature (Target "#" + its Id) in its leading ds:Object children, or NULL.
xmlNodePtr FindQualifyingProperties(xmlNodePtr signature) {
  xmlChar* id = xmlGetProp(signature, X("Id"));
  if (!id) return nullptr;
  // An Id of "sig1" looks for Target "#sig1"; properties aimed at another signature are passed
  // over.
  const std::string target = std::string("#") + reinterpret_cast<const char*>(id);
  xmlFree(id);
  // The walk covers one unbroken run of ds:Object elements and ends at the first element of
  // another name.
  for (xmlNodePtr obj = xmlSecFindChild(signature, X("Object"), X(kDsNamespace));
       obj && xmlSecCheckNodeName(obj, X("Object"), X(kDsNamespace)); obj = xmlSecGetNextElementNode(obj->next)) {
    xmlNodePtr qp = xmlSecFindChild(obj, X("QualifyingProperties"), X(kXades132Namespace));
    if (!qp) continue;
    xmlChar* t = xmlGetProp(qp, X("Target"));
    const bool match = t && target == reinterpret_cast<const char*>(t);
    xmlFree(t);
    if (match) return qp;
  }
  return nullptr;
}

// Whether the signature's qualifying properties are the ones its SignedInfo covers: a signature read as plain
// XMLDSig because no Reference covers its signed signature properties is refused (they would otherwise be dropped
// unverified), and the Id that a XAdES signature's Reference names must be registered for its own
// SignedProperties and no other element.
bool SignedPropertiesCovered(xmlNodePtr signature, DWORD form) {
  xmlNodePtr qp = FindQualifyingProperties(signature);
  xmlNodePtr props = qp ? xmlSecFindChild(qp, X("SignedProperties"), X(kXades132Namespace)) : nullptr;
  // Passes when SignedProperties or its SignedSignatureProperties child is absent; when both are
  // there, GetSignatureProperties has to find a node as well.
  if (form == XADES_XMLDSIG)
    return !props || !xmlSecFindChild(props, X("SignedSignatureProperties"), X(kXades132Namespace)) ||
           GetSignatureProperties(signature, true) != nullptr;
  xmlChar* id = props ? xmlGetProp(props, X("Id")) : nullptr;
  // The lookup tells which element libxml2 has registered for this Id, and so which one a
  // Reference to it reaches. If another element with the same Id holds the registration, the
  // parent differs and the result is false; a missing Id gives false as well.
  xmlAttrPtr registered = id ? xmlGetID(signature->doc, id) : nullptr;
  xmlFree(id);
  return registered && registered->parent == props;
}

HRESULT VerifyXmlDsigBranch(CCertContextHolder& certificate, XADES_VERIFICATION_INFO* info) {
  QV_TRACE(kSite, "VerifyOneSignatureImpl() building signer certificate chain (XMLDSIG)...\n");
  info->dwStatus = kStatusChain;
  if (!certificate.get()) return E_FAIL;
  CERT_CHAIN_PARA para{};
  // cbSize stops before RequestedIssuancePolicy, so CryptoAPI reads only the leading members of
  // the structure.
  para.cbSize = offsetof(CERT_CHAIN_PARA, RequestedIssuancePolicy);
  PCCERT_CHAIN_CONTEXT built = nullptr;
  // The null engine and null time mean the current user's default engine and the present moment;
  // this branch has no time-stamp to set another time. Revocation is checked for the chain except
  // its root.
  if (!CertGetCertificateChain(nullptr, certificate.get(), nullptr, nullptr, &para,
                               CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE,
                               nullptr, &built))
    return LastErrorResult();
  const CCertChainHolder chain(built);
  // Ownership moves to the record here, after the last use of certificate.get(), which is null
  // from now on.
  info->pSignerCert = certificate.detach();
  // The verdict is written only once the policy has answered: a failing policy call leaves the chain stage.
  DWORD verdict = kStatusValid;
  const HRESULT hr = CPolicySignatureValidator().validate(chain, &verdict);
  if (FAILED(hr)) return hr;
  info->dwStatus = verdict;
  return S_OK;
}

// The policy in force for a XAdES signature of the form: the caller's (accepted only with the type word
// XADES_DEFAULT) or the built-in one of the form.
std::shared_ptr<SignaturePolicy> ChoosePolicy(const VerifyOptions& options, DWORD form) {
  QV_TRACE(kSite, "VerifyOneSignatureImpl() validating policies...\n");
  const bool callerPolicy = options.policyData != nullptr;
  // Only the low word is compared, so the OCSP choice in the high word may accompany a caller's
  // policy.
  if (XADES_DEFAULT != LOWORD(options.signatureType) && callerPolicy) {
    QV_TRACE(kSite, "Assert FAILED: !(XADES_DEFAULT != LOWORD(para.get_dwXadesType()) && para.get_pPolicyData())\n");
    AtlThrow(E_INVALIDARG);
  }
  const BYTE authorised = HIWORD(options.signatureType) == HIWORD(XADES_USE_OCSP_AUTHORIZED_POLICY) ? 1 : 0;
  if (callerPolicy) {
    auto policy = std::make_shared<SignaturePolicy>(options.policyData);
    policy->callerPolicy = 1;
    policy->ocspAuthorized = authorised;
    return policy;
  }
  auto policy = std::make_shared<SignaturePolicy>();
  policy->ocspAuthorized = authorised;
  if (form == XADES_BES) {
    // BES replaces the value just set: ocspAuthorized becomes 1 whatever the caller's type word
    // says.
    policy->mandatedCertificateRef = kCertificatesSignerOnly;
    policy->ocspAuthorized = 1;
  } else if (form == XADES_T) {
    SignaturePolicy::SetDefaultsT(*policy);
  } else {
    SignaturePolicy::SetDefaultsXLongType1(*policy);
  }
  return policy;
}

// The unsigned properties of one signature as the verification reads them.
struct UnsignedLists {
  explicit UnsignedLists(xmlNodePtr usp) : properties(usp) {
    GetUnsignedAttributesSignatureTimestamps(usp, signatureStamps);
    GetUnsignedAttributesSigAndRefsTimestamps(usp, sigAndRefsStamps);
    GetUnsignedAttributesCertRefs(usp, certRefs);
    GetUnsignedAttributesRevRefs(usp, revRefs);
    GetUnsignedAttributesCertValues(usp, certValues);
    GetUnsignedAttributesRevValues(usp, revValues);
  }
  xmlNodePtr properties;
  CXmlNodeList signatureStamps, sigAndRefsStamps, certRefs, revRefs, certValues, revValues;
};

void Require(bool present, const char* message) {
  if (present) return;
  QV_TRACE(kSite, "%s", message);
  AtlThrow(E_INVALIDARG);
}

void RequireFormProperties(const UnsignedLists& lists, DWORD form) {
  // The demands add up by form: BES needs nothing, T a signature time-stamp, X Long type 1 that
  // stamp plus both kinds of references and both kinds of values.
  if (form == XADES_BES) return;
  Require(!lists.signatureStamps.empty(), "VerifyOneSignatureImpl() Incorrect \"SignatureTimeStamp\" param.\n");
  if (form != XADES_X_LONG_TYPE_1) return;
  Require(!lists.certRefs.empty(), "VerifyOneSignatureImpl() Incorrect \"CompleteCertificateRefs(V2)\" param.\n");
  Require(!lists.revRefs.empty(), "VerifyOneSignatureImpl() Incorrect \"CompleteRevocationRefs(V2)\" param.\n");
  Require(!lists.certValues.empty(), "VerifyOneSignatureImpl() Incorrect \"CertificateValues\" param.\n");
  Require(!lists.revValues.empty(), "VerifyOneSignatureImpl() Incorrect \"RevocationValues\" param.\n");
}

// The collections the referenced-data step fills from the signature and hands on to its time-stamps.
struct Evidence {
  Tessarin::ASN1::COtherCertIDList certRefs;
  Tessarin::PKI::CAdES::CCompleteRevocationRefs revRefs;
  Tessarin::ASN1::CCertificateValues certValues;
  Tessarin::PKI::CAdES::CRevocationValues revValues;
};

// One call of GetEarliestStamp over the signature's evidence.
struct StampSearch {
  // The members refer to objects that VerifyXadesBranch owns or was given and copy none of them,
  // so a search must not outlive that call.
  CXmlDoc& doc;
  xmlNodePtr signature;
  const VerifyOptions& options;
  ReferencedValidationData* data;
  const std::shared_ptr<SignaturePolicy>& policy;
  const Evidence& evidence;

  // kind is 1 for the SigAndRefs time-stamps and 0 for the signature time-stamps. covered lists
  // the nodes the stamp was made over, in order, and time is either the present or the time of the
  // outer stamp.
  HRESULT find(BYTE kind, const CXmlNodeList& stamps, const CXmlNodeList& covered, const CDateTime& time,
               CStampValidationBuilderBase& builder, CStamp& out) const {
    return GetEarliestStamp(&doc, signature, kind, stamps, covered, &time, builder, options.ocspProxyPara, data,
                            policy, evidence.certRefs, evidence.revRefs, evidence.certValues, evidence.revValues, out,
                            static_cast<BYTE>(options.flags & XADES_FLAG_REQUEST_NONCE), options.flags);
  }
};

HRESULT VerifyXadesBranch(xmlNodePtr node, CXmlDoc& doc, const CXMLSecDSigCtxPtrEx& context,
                          const CCertContextHolder& certificate, const VerifyOptions& options, DWORD form,
                          XADES_VERIFICATION_INFO* info) {
  const Tessarin::ASN1::COtherCertID reference(context.reference());
  if (!certificate.get()) {
    QV_TRACE(kSite, "VerifyOneSignatureImpl() can't find signer certificate.\n");
    AtlThrow(CRYPT_E_SIGNER_NOT_FOUND);
  }
  info->dwStatus = kStatusPolicy;
  const std::shared_ptr<SignaturePolicy> policy = ChoosePolicy(options, form);
  const BYTE requestFlag = static_cast<BYTE>(options.flags & XADES_FLAG_REQUEST_NONCE);

  // The reference must name the certificate whose key verified the signature, in every form: the signer that is
  // validated and reported is the one the reference identifies.
  QV_TRACE(kSite, "VerifyXadesSignedAttributes() validating signed attributes...\n");
  if (!CheckOtherCertID(reference, Tessarin::CBlob(certificate.get()->pbCertEncoded,
                                                   certificate.get()->cbCertEncoded))) {
    QV_TRACE(kSite, "Error: VerifyXadesSignedAttributes() Incorrect signing certificate reference.\n");
    return E_INVALIDARG;
  }
  QV_TRACE(kSite, "VerifyXadesSignedAttributes() signed attributes validated.\n");

  CDateTime signingTime;
  HRESULT hr = VerifyXadesSigningTime(node, certificate.get(), signingTime);
  if (FAILED(hr)) return hr;
  info->pSigningTime = NewFileTime(signingTime);

  QV_TRACE(kSite, "VerifyOneSignatureImpl()extracting \"SignatureValue\"...\n");
  xmlNodePtr signatureValue = xmlSecFindChild(node, X("SignatureValue"), X(kDsNamespace));
  if (!signatureValue) {
    QV_TRACE(kSite, "VerifyOneSignatureImpl() \"SignatureValue\" node not found.\n");
    AtlThrow(E_INVALIDARG);
  }

  const UnsignedLists lists(GetSignatureProperties(node, false));
  RequireFormProperties(lists, form);

  const DWORD rule = policy->externalDataRule;
  // Each of these two rules conflicts with just one state of the caller's flag; under any other
  // rule both detached and enclosed data pass.
  if ((rule == kExternalDataDetached && options.detachedSignature == 0) ||
      (rule == kExternalDataEnclosed && options.detachedSignature != 0)) {
    QV_TRACE(kSite, "(Not)Detached signature requirement is not satisfied\n");
    AtlThrow(kFailedPolicy);
  }

  Evidence evidence;
  std::unique_ptr<ReferencedValidationData> data;
  const PCCERT_CONTEXT keyInfoCertificate = certificate.get();
  // Fills data and the four evidence collections, which the stamp searches and the chain
  // validation depend on, so it has to come before them. It also gets the address of dwStatus and
  // can set the stage itself.
  ExtractReferencedValidationDataXades(data, reference, &keyInfoCertificate, lists.properties, lists.certRefs,
                                       lists.revRefs, lists.certValues, lists.revValues, &info->dwStatus,
                                       options.additionalStore, policy.get(), evidence.certRefs, evidence.revRefs,
                                       evidence.certValues, evidence.revValues);
  if (data->signerCertificate) info->pSignerCert = CertDuplicateCertificateContext(data->signerCertificate);

  // The evidence the signature carries and references decides every validation of it, its time-stamps' included:
  // the modes are set before the first stamp is checked.
  data->valuesOnly = policy->mandatedCertificateInfo == kCertificatesFullPath || !lists.certValues.empty();
  data->refsOnly = !lists.certRefs.empty() || !lists.revRefs.empty();
  DWORD refRule = policy->mandatedCertificateRef;
  const CDateTime now = CDateTime::Now();
  const StampSearch search{doc, node, options, data.get(), policy, evidence};

  CStamp sigAndRefsStamp;
  bool sigAndRefsFound = false;
  // Stays at the present for BES and T; X Long type 1 replaces it with the time of the SigAndRefs
  // time-stamp.
  CDateTime evidenceTime = now;  // T1
  // The outer time-stamp is handled first because its time is the one handed to the search for the
  // signature time-stamp beneath it.
  if (form == XADES_X_LONG_TYPE_1) {
    refRule = kCertificatesFullPath;
    info->dwStatus = kStatusSigAndRefsStamp;
    CXmlNodeList covered{signatureValue};
    // Follows the order in which AddUnsignedAttributes collects the nodes: SignatureValue,
    // signature time-stamps, certificate references, revocation references. The digest in the
    // stamp depends on that order, so a rearranged list would no longer match.
    covered.insert(covered.end(), lists.signatureStamps.begin(), lists.signatureStamps.end());
    covered.insert(covered.end(), lists.certRefs.begin(), lists.certRefs.end());
    covered.insert(covered.end(), lists.revRefs.begin(), lists.revRefs.end());
    const CChainValidationParams params;
    CSigAndRefsStampValidationBuilder builder(&params);
    QV_TRACE(kSite, "VerifyOneSignatureImpl() getting earliest sig-and-refs timestamp...\n");
    hr = search.find(1, lists.sigAndRefsStamps, covered, now, builder, sigAndRefsStamp);
    // Tested against S_OK and not with FAILED, so a success code such as S_FALSE also ends the
    // verification here.
    if (hr != S_OK) return FailureFromResult(hr);
    QV_TRACE(kSite, "VerifyOneSignatureImpl() earliest sig-and-refs timestamp found.\n");
    sigAndRefsFound = true;
    evidenceTime = sigAndRefsStamp.get_Time();
    info->pSigAndRefsTimeStampTime = NewFileTime(evidenceTime);
  }

  info->dwStatus = kStatusPolicy;
  // References carried by the signature are enough to demand this, even when the policy sets no
  // rule; for X Long type 1 refRule is the full path by now, so the demand holds there too.
  if ((data->refsOnly || refRule != kCertificatesNone) && !data->signerFromReference) {
    QV_TRACE(kSite, "VerifyOneSignatureImpl() Signer certificateis not protected by reference as required by policy.\n");
    AtlThrow(kFailedPolicy);
  }
  // The signer whose chain is validated and reported must be the certificate whose key verified the signature.
  if (!SameCertificate(data->signerCertificate, certificate.get())) {
    QV_TRACE(kSite, "Error: VerifyOneSignatureImpl() signer certificate differs from the verifying certificate.\n");
    return E_INVALIDARG;
  }

  CStamp signatureStamp;
  bool signatureStampFound = false;
  if (form != XADES_BES) {
    info->dwStatus = kStatusSignatureStamp;
    const CPolicyValidationParams params{policy.get(), nullptr, 0, nullptr};
    CSignatureStampValidationBuilder builder(&params);
    QV_TRACE(kSite, "VerifyOneSignatureImpl() getting earliest signature timestamp...\n");
    // This stamp covers SignatureValue alone. The time passed is the present for T and the
    // SigAndRefs time for X Long type 1.
    hr = search.find(0, lists.signatureStamps, {signatureValue}, evidenceTime, builder, signatureStamp);
    if (hr != S_OK) return FailureFromResult(hr);
    QV_TRACE(kSite, "VerifyOneSignatureImpl() earliest signature timestamp found.\n");
    signatureStampFound = true;
    info->pSignatureTimeStampTime = NewFileTime(signatureStamp.get_Time());
  }

  // The times of the signer's chain by form.
  CDateTime verifyTime = now;
  DWORD accuracy = 0;
  // The signing time is only the signer's own statement, so a signature time-stamp replaces it
  // where there is one.
  CDateTime policyEvidenceTime = signingTime;
  if (signatureStampFound) policyEvidenceTime = signatureStamp.get_Time();
  // BES and T judge the chain at the present, X Long type 1 at the signature time-stamp. With
  // stamps at 10:00 and 10:05 and a check a year later, validateChain gets 10:00 as verification
  // time and 10:05 as evidence time, so a certificate that has expired since is still judged as of
  // 10:00.
  if (form == XADES_X_LONG_TYPE_1) {
    verifyTime = signatureStamp.get_Time();
    accuracy = static_cast<DWORD>(signatureStamp.get_Accuracy());
  }

  QV_TRACE(kSite, "VerifyOneSignatureImpl() validating signer certificate chain...\n");
  info->dwStatus = kStatusChain;
  CStoreHolder additional;
  // Starts empty: the caller's additional store already went into the evidence extraction above.
  hr = additional.open(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, 0, nullptr);
  QV_CHECK_HR(kSite, hr);
  const CEvidencedValidation initial(data.get(), additional, options.ocspProxyPara, options.flags);
  const CEvidenceMatch sink(data.get());
  // Holds pointers to verifyTime and policyEvidenceTime, so both must stay alive and unchanged
  // until validateChain has run.
  const CPolicyValidationParams params{policy.get(), &verifyTime, accuracy, &policyEvidenceTime};
  std::unique_ptr<CChainValidationProcess> process;
  BuildChainValidationProcess(params, process, initial, sink, policy->signerTrustPoints, policy->signerRevReq,
                              policy->ocspAuthorized, sigAndRefsFound ? 1 : 0, requestFlag);
  // The signer's policy check joins the queue after the builder has created the process and before
  // validateChain runs.
  process->validationQueue().push(
      CSignerPolicyVerification(params.evidenceTime, !policy->signerTrustPoints.empty()));

  // Set before the call and not after it: validateChain receives the field's address, and a later
  // assignment would wipe out what it reports.
  info->dwStatus = kStatusValid;
  const FILETIME verifyFileTime = verifyTime.getFileTime();
  const FILETIME evidenceFileTime = evidenceTime.getFileTime();
  hr = process->validateChain(data->signerCertificate, &verifyFileTime, &evidenceFileTime, &info->dwStatus);
  if (hr != S_OK) return FailureFromResult(hr);
  QV_TRACE(kSite, "VerifyOneSignatureImpl() signer chain validated.\n");
  return S_OK;
}

}  // namespace

HRESULT VerifyOneSignatureImpl(xmlNodePtr node, CXmlDoc& doc, const XADES_VERIFY_PARA* pXadesVerifyPara,
                               XADES_VERIFICATION_INFO* pInfo) {
  const VerifyOptions options(pXadesVerifyPara);
  QV_TRACE(kSite, "VerifyOneSignatureImpl() decoding signature...\n");
  // The form is read before anything is verified, so it is reported even when the verification
  // fails; SignedPropertiesCovered later checks it against what the signature covers.
  const DWORD form = EvaluateSignatureType(node);
  pInfo->dwXadesType = form;
  const CXMLSignatureNodePtrEx signature(node);

  QV_TRACE(kSite, "VerifyOneSignatureImpl() finding signer certificate...\n");
  CXMLSecDSigCtxPtrEx context;
  HRESULT hr = context.Create();
  if (SUCCEEDED(hr)) hr = context.InitBySignatureNodeAndFillCert(doc, signature, form != XADES_XMLDSIG);
  if (FAILED(hr)) return hr;
  if (options.flags & XADES_FLAG_RESOLVE_ID_REFERENCES) context.context()->flags |= kCheckXmlDsigContextFlag;
  // A document under verification is untrusted: its References may name its own content only, never a file or a
  // network address that the verifier would read or fetch on the document's behalf, unless the caller declares
  // the signed data detached and so asks for it to be read from where the References say.
  context.context()->enabledReferenceUris = xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument;
  if (options.detachedSignature)
    context.context()->enabledReferenceUris |= xmlSecTransformUriTypeLocal | xmlSecTransformUriTypeRemote;

  QV_TRACE(kSite, "VerifyOneSignatureImpl() validating cryptographic signature...\n");
  pInfo->dwStatus = kStatusSignature;
  hr = VerifyCryptographicSignature(context, node);
  if (FAILED(hr)) return hr;

  pInfo->dwStatus = kStatusCertificate;
  // The duplicate gives the holder a reference of its own. A missing certificate is let through
  // here and dealt with in the branches: E_FAIL for XMLDSig, an exception for the XAdES forms.
  CCertContextHolder certificate(context.signerCertificate() ? CertDuplicateCertificateContext(context.signerCertificate())
                                                              : nullptr);
  // ChoosePolicy falls back to the X Long type 1 defaults for whatever is neither BES nor T, so
  // other forms have to end here.
  if (form != XADES_XMLDSIG && form != XADES_BES && form != XADES_T && form != XADES_X_LONG_TYPE_1) {
    QV_TRACE(kSite, "VerifyOneSignatureImpl() Unsupportedsignature type.\n");
    AtlThrow(E_INVALIDARG);
  }
  // Qualifying properties that the signature value does not cover are refused, never read nor silently dropped.
  if (!SignedPropertiesCovered(node, form)) {
    pInfo->dwStatus = kStatusPolicy;
    QV_TRACE(kSite, "Error: VerifyOneSignatureImpl() \"SignedProperties\" not covered by a signed Reference.\n");
    return E_INVALIDARG;
  }
  if (form == XADES_XMLDSIG) return VerifyXmlDsigBranch(certificate, pInfo);
  return VerifyXadesBranch(node, doc, context, certificate, options, form, pInfo);
}
