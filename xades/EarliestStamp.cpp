/*
 * Picks the usable time-stamp with the earliest time out of a list of stamp elements.
 * GetEarliestStamp takes each element through decoding, canonicalisation of the covered elements,
 * comparison of the imprint and StampCheck::validate, which builds and validates the authority's
 * chain and then verifies the token. Attempt wraps these steps, so that a refusal or a known
 * exception ends one stamp and not the search. The first failure code met is remembered and
 * becomes the result when no stamp is usable.
 */
#include "xades/EarliestStamp.h"

#include <xmlsec/xmltree.h>

#include <cstring>
#include <optional>
#include <vector>

#include "ades-core/EvidenceMatch.h"
#include "ades-core/EvidenceSinks.h"
#include "ades-core/EvidencedValidation.h"
#include "ades-core/StampReferencedData.h"
#include "cades/InitialValidation.h"
#include "cades/SignaturePolicy.h"
#include "platform/atl/exceptions.h"
#include "support/HandleHolders.h"
#include "support/LastErrorResult.h"
#include "support/Trace.h"
#include "support/XmlNamespaces.h"
#include "tessarin/base/Error.h"
#include "xades/Canonicalization.h"
#include "xades/StampChainStore.h"
#include "xades/TimestampDecoding.h"

using Tessarin::CBlob;
using Tessarin::CDateTime;
using Tessarin::PKI::TSP::Client::CStamp;

namespace {

constexpr char kSite[] = "GetEarliestStamp";

// Runs one stamp's check, whose exception means "this stamp is not usable": its code is traced, kept in *thrown and
// the next stamp tried.
template <class Step>
bool Attempt(Step step, HRESULT* thrown) {
  HRESULT& hr = *thrown;
  // Only these three exception types mean a refused stamp; others, such as std::bad_alloc, pass
  // through and end the whole search. A step that returns false by itself leaves *thrown as the
  // step set it.
  try {
    return step();
  } catch (const CAtlException& e) {
    hr = e.m_hr;
  } catch (COleException* e) {
    hr = e->m_sc;
    // This exception is thrown by pointer, so the handler has to release it once the code is
    // copied.
    e->Delete();
  } catch (const Tessarin::CHResultException& e) {
    hr = e.hr;
  }
  QV_TRACE(kSite, "Error: GetEarliestStamp() timestamp refused (0x%08x), try next.\n", static_cast<unsigned>(hr));
  return false;
}

// The canonical forms of the covered elements under the stamp's method, concatenated; false when one fails.
bool CanonicalCoveredElements(CXmlDoc* doc, xmlNodePtr stampNode, const CXmlNodeList& covered, CBlob& out) {
  xmlNodePtr method = xmlSecFindChild(stampNode, BAD_CAST "CanonicalizationMethod", BAD_CAST kDsNamespace);
  if (!method) {
    QV_TRACE(kSite, "Error: GetEarliestStamp() can't find \"CanonicalizationMethod\" node.\n");
    return false;
  }
  // A stamp without the Algorithm attribute is not refused here: null goes on to
  // CanonicalizeXmlNode.
  xmlChar* algorithm = xmlGetProp(method, BAD_CAST "Algorithm");
  if (algorithm)
    QV_TRACE(kSite, "OK: GetEarliestStamp() timestamp canonicalization algorithm: %s\n",
             reinterpret_cast<const char*>(algorithm));
  std::vector<BYTE> all;
  bool ok = true;
  for (xmlNodePtr element : covered) {
    CStringA text;
    if (!CanonicalizeXmlNode(element, doc, reinterpret_cast<const char*>(algorithm), text)) {
      ok = false;
      // Leaves the loop instead of returning, so that algorithm is still freed below.
      break;
    }
    // The texts are joined in list order with nothing between them: "<a></a>" and "<b></b>" are
    // hashed as "<a></a><b></b>". A different order of covered would give another hash.
    all.insert(all.end(), text.GetString(), text.GetString() + text.GetLength());
  }
  xmlFree(algorithm);
  if (!ok) {
    QV_TRACE(kSite, "Error: GetEarliestStamp() can't find canonicalize node.\n");
    return false;
  }
  out = CBlob(all.data(), static_cast<DWORD>(all.size()));
  return true;
}

// Hashes the data again with the algorithm the stamp itself names and compares the result with the
// imprint in the token.
bool ImprintMatches(const CStamp& stamp, const CBlob& data) {
  QV_TRACE(kSite, "GetEarliestStamp() checking timestamp imprint...\n");
  CBlob hash;
  if (!CalculateTimeStampImprint(stamp.get_DataHashAlg(), data, hash)) {
    QV_TRACE(kSite, "Error: GetEarliestStamp() CalculateTimeStampImprint() failed.\n");
    return false;
  }
  DWORD size = 0;
  // The first call passes no buffer and only learns the size; the second fills the buffer.
  stamp.get_DataHash(nullptr, &size);
  std::vector<BYTE> imprint(size);
  stamp.get_DataHash(imprint.data(), &size);
  // The lengths are compared first, so memcmp never reads past the shorter buffer: a 20-byte
  // imprint against a 32-byte hash is refused on size alone.
  if (size != hash.cbData() || std::memcmp(imprint.data(), hash.pbData(), size) != 0) {
    QV_TRACE(kSite, "Error: GetEarliestStamp() hashes not match.\n");
    return false;
  }
  return true;
}

// The token as a new CMS message in *out; the HRESULT of a failing call otherwise.
HRESULT OpenToken(const CStamp& stamp, HCRYPTMSG* out) {
  const Tessarin::CBlob der = Tessarin::ExportedBytes(stamp);
  // Message type 0 lets CryptoAPI take the type from the encoded token itself, and the TRUE below
  // marks the bytes as the last portion.
  CCryptMsgHolder message(CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
  if (!message.get() || !CryptMsgUpdate(message, der.pbData(), der.cbData(), TRUE)) return LastErrorResult();
  *out = message.detach();
  return S_OK;
}

// Everything one stamp's check needs besides the stamp itself.
struct StampCheck {
  // The pointers and references borrow the arguments of GetEarliestStamp, so a StampCheck must not
  // outlive that call.
  CXmlDoc* doc;
  xmlNodePtr signature;
  BYTE kind;
  const CXmlNodeList& covered;
  // Null means the current time, read anew for each stamp.
  const CDateTime* time;
  CStampValidationBuilderBase& builder;
  const XADES_ENDPOINT_PARA* ocspProxyPara;
  // Null selects on-line validation; otherwise the token is checked against referenced data of its
  // own.
  ReferencedValidationData* data;
  const SignaturePolicy& policy;
  const Tessarin::ASN1::COtherCertIDList& certRefs;
  const Tessarin::PKI::CAdES::CCompleteRevocationRefs& revRefs;
  const Tessarin::ASN1::CCertificateValues& certValues;
  const Tessarin::PKI::CAdES::CRevocationValues& revValues;
  BYTE requestFlag;
  DWORD flags;

  // The temporary policy of a token's referenced data: its signer reference mandated, either revocation check,
  // OCSP responders authorised, the signature's trust points.
  void tokenPolicy(SignaturePolicy& p) const {
    p.mandatedCertificateRef = kCertificatesSignerOnly;
    p.signerRevReq = kRevReqEitherCheck;
    p.tsaRevReq = kRevReqEitherCheck;
    p.ocspAuthorized = 1;
    if (data->trustPoints) p.signerTrustPoints = *data->trustPoints;
  }

  // Whether the authority's chain validates and the token's signature verifies; hr holds the code of a token
  // that cannot be opened or of a chain that fails.
  bool validate(const CStamp& stamp, HRESULT& hr) const {
    HCRYPTMSG opened = nullptr;
    hr = OpenToken(stamp, &opened);
    if (FAILED(hr)) return false;
    const CCryptMsgHolder message(opened);

    // Declared ahead of initial and sink, which are given its raw pointer, and therefore destroyed
    // after them.
    std::unique_ptr<ReferencedValidationData> tokenData;
    if (data) {
      SignaturePolicy temporary;
      tokenPolicy(temporary);
      // The signature's extra store is withheld only when both conditions hold. A stamp of kind
      // kSigAndRefsStamps gets it even under kRevReqNoCheck.
      const bool noTsaRevocation = kind == kSignatureStamps && policy.tsaRevReq == kRevReqNoCheck;
      DWORD status = 0;
      ExtractReferencedValidationTimeStamp(tokenData, {message.get()}, 0, &status,
                                           noTsaRevocation ? nullptr : data->extraStore, &temporary, certRefs,
                                           revRefs, certValues, revValues);
      // The token's data takes over the signature's limits on which evidence counts.
      tokenData->valuesOnly = data->valuesOnly;
      tokenData->refsOnly = data->refsOnly;
    }

    QV_TRACE(kSite, "GetEarliestStamp() building timestamp certificate chain...\n");
    CStoreHolder chainStore;
    BuildStampChainStore(chainStore, doc, signature, nullptr, stamp.get_Certificates());

    std::unique_ptr<IInitialValidation> initial;
    std::unique_ptr<IEvidenceSink> sink;
    if (tokenData) {
      initial = std::make_unique<CEvidencedValidation>(tokenData.get(), chainStore, ocspProxyPara, flags);
      sink = std::make_unique<CEvidenceMatch>(tokenData.get());
    } else {
      auto online = std::make_unique<CInitialValidation>();
      online->additional = chainStore;
      online->proxyPara = ocspProxyPara;
      online->optionFlags = flags;
      // With no TSA trust points exclusiveRoot stays unopened. Otherwise it becomes a memory store
      // holding just those points, and a repeated certificate is added once.
      if (!policy.tsaTrustPoints.empty()) {
        HRESULT storeHr = online->exclusiveRoot.open(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, 0, nullptr);
        if (FAILED(storeHr)) {
          QV_TRACE(kSite, "Assert FAILED: SUCCEEDED(hr)\n");
          AtlThrow(storeHr);
        }
        for (const CCertTrustPoint& point : policy.tsaTrustPoints)
          CertAddCertificateContextToStore(online->exclusiveRoot, point.certificate(), CERT_STORE_ADD_USE_EXISTING,
                                           nullptr);
      }
      initial = std::move(online);
      sink = std::make_unique<CEvidenceSinkNull>();
    }

    // On line the first slot is null, and chainStore alone is offered in the search for the
    // authority's certificate.
    void* stores[] = {tokenData ? initial->additionalStore().handle() : nullptr, chainStore.handle()};
    PCCERT_CONTEXT tsa = stamp.get_TSACertificate(stores, 2);
    if (!tsa) {
      QV_TRACE(kSite, "Error: GetEarliestStamp() can't find certificate.\n");
      // hr is still S_OK from OpenToken here, so this refusal leaves no code for the caller to
      // report.
      return false;
    }
    QV_TRACE(kSite, "OK: GetEarliestStamp() timestamp certificate found.\n");

    QV_TRACE(kSite, "GetEarliestStamp() validating timestamp certificate chain...\n");
    // Two times are in play: the builder is given the token's own time, while the chain is
    // validated at the caller's time or, without one, at the present.
    const FILETIME stampTime = stamp.get_Time().getFileTime();
    builder.setParam(&stampTime);
    std::unique_ptr<CChainValidationProcess> process;
    builder.build(process, *initial, *sink, requestFlag);
    const CCertContextHolder authority(CertDuplicateCertificateContext(tsa));
    const FILETIME at = time ? time->getFileTime() : CDateTime::Now().getFileTime();
    hr = process->validateChain(authority.get(), &at, &at, nullptr);
    // Anything but S_OK refuses the stamp, including success codes such as S_FALSE, which
    // FailureFromResult has to turn into a failure.
    if (hr != S_OK) {
      hr = FailureFromResult(hr);
      QV_TRACE(kSite, "Error: GetEarliestStamp() timestamp certificate chain failed (0x%08x), try next.\n",
               static_cast<unsigned>(hr));
      return false;
    }
    QV_TRACE(kSite, "OK: GetEarliestStamp() timestamp certificate verified.\n");

    // Uses the very certificate whose chain has just been validated. A failure leaves hr at S_OK,
    // as with a missing authority.
    if (stamp.Verify(authority.get(), nullptr) != 0) {
      QV_TRACE(kSite, "Error: GetEarliestStamp() can't verify timestamp certificate.\n");
      return false;
    }
    QV_TRACE(kSite, "OK: GetEarliestStamp() timestamp verified.\n");
    return true;
  }
};

}  // namespace

HRESULT GetEarliestStamp(CXmlDoc* doc, xmlNodePtr signature, BYTE kind, const CXmlNodeList& stamps,
                         const CXmlNodeList& covered, const CDateTime* time, CStampValidationBuilderBase& builder,
                         const XADES_ENDPOINT_PARA* ocspProxyPara, ReferencedValidationData* data,
                         std::shared_ptr<const SignaturePolicy> policy,
                         const Tessarin::ASN1::COtherCertIDList& certRefs,
                         const Tessarin::PKI::CAdES::CCompleteRevocationRefs& revRefs,
                         const Tessarin::ASN1::CCertificateValues& certValues,
                         const Tessarin::PKI::CAdES::CRevocationValues& revValues, CStamp& out, BYTE requestFlag,
                         DWORD flags) {
  QV_TRACE(kSite, "GetEarliestStamp() finding timestamp...\n");
  if (stamps.empty()) {
    QV_TRACE(kSite, "Error: GetEarliestStamp() valid timestamp(s) not found.\n");
    return E_INVALIDARG;
  }
  // The initialisers follow the order of the fields in StampCheck; the two must be changed
  // together.
  const StampCheck check{doc,      signature, kind,       covered,   time,      builder,     ocspProxyPara, data,
                         *policy,  certRefs,  revRefs,    certValues, revValues, requestFlag, flags};
  std::optional<CStamp> earliest;
  HRESULT firstFailure = S_OK;
  for (xmlNodePtr stampNode : stamps) {
    CStamp stamp;
    HRESULT failure = S_OK;
    // Each stamp is tried: one that does not import, match, validate or verify never hides a later valid one.
    const bool usable = Attempt([&] {
      // The imprint is compared before validate, so a stamp made over other data never gets as far
      // as chain building.
      if (!DecodeTimestamp(stampNode, stamp)) {
        QV_TRACE(kSite, "Error: GetEarliestStamp() invalid timestamp encoding, try next.\n");
        return false;
      }
      CBlob canonical;
      if (!CanonicalCoveredElements(doc, stampNode, covered, canonical) || !ImprintMatches(stamp, canonical))
        return false;
      // The code of a plain refusal arrives through this reference, that of an exception through
      // Attempt; both end in failure.
      return check.validate(stamp, failure);
    }, &failure);
    if (!usable) {
      // Later codes do not replace the first. If one stamp mismatches its imprint, the next fails
      // with code A and a third with code B, A is kept, since the mismatch sets no code.
      if (FAILED(failure) && firstFailure == S_OK) firstFailure = failure;
      continue;
    }
    // The strict comparison keeps the first of equals: with times 10:00, 09:00 and 09:00 the
    // second stamp stays.
    if (!earliest || stamp.get_Time() < earliest->get_Time()) earliest = stamp;
  }
  if (!earliest) {
    QV_TRACE(kSite, "Error: GetEarliestStamp() Can't find valid timestamp.\n");
    if (FAILED(firstFailure)) return firstFailure;
    // Reached when every stamp was refused without a code, for instance all by their imprints. out
    // is not written on this path or the one above.
    AtlThrow(E_INVALIDARG);
  }
  out = *earliest;
  QV_TRACE(kSite, "OK: GetEarliestStamp() earliest stamp time: %s\n", earliest->get_Time().getGeneralizedTime().c_str());
  QV_TRACE(kSite, "GetEarliestStamp() timestamp found.\n");
  return S_OK;
}
