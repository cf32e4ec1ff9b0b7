/*
 * Turns the start, text and end events of a policy document into the fields of a SignaturePolicy.
 * The current state, more than the element name, decides what an event means: startElement opens a
 * state, characters gathers text only in states that hold a value, and endElement converts that
 * text, stores it and steps back. Callers run SetPolicy and startDocument first, then pass the
 * events in document order and stop at the first failure, when the record may be partly filled.
 * Several names and values are recognised by length alone, which relies on earlier schema
 * validation.
 */
#include "cades/SignaturePolicyHandler.h"

#include <wincrypt.h>

#include "cades/SignaturePolicy.h"
#include "cades/SignaturePolicyText.h"
#include "platform/atl/exceptions.h"
#include "support/LastErrorResult.h"
#include "support/Trace.h"

namespace {

constexpr std::u16string_view kPolicyNamespace = u"http://uri.etsi.org/2038/v1.1.1#";
constexpr std::u16string_view kXades111Namespace = u"http://uri.etsi.org/01903/v1.1.1#";
constexpr std::u16string_view kDsNamespace = u"http://www.w3.org/2000/09/xmldsig#";

bool IsXmlBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

bool IsPolicyElement(std::u16string_view ns, std::u16string_view name, std::u16string_view expected) {
  return ns == kPolicyNamespace && name == expected;
}

// An Identifier of XAdES 1.1.1 whose qualifier (its first attribute) says that the text is an OID URN.
bool IsIdentifier(std::u16string_view ns, std::u16string_view name) {
  return ns == kXades111Namespace && name == u"Identifier";
}
// Only the value is compared, whatever the attribute's name; a null pointer, meaning no attribute,
// fails the test.
bool IsOidAsUrn(const std::u16string* firstAttribute) { return firstAttribute && *firstAttribute == u"OIDAsURN"; }

// RFC 3125's EnuRevReq names, told apart by their length as the schema's tokens allow.
DWORD RevReqFromText(std::u16string_view text) {
  switch (text.size()) {
    case 8:  // clrcheck
      return kRevReqClrCheck;
    case 9: {  // ocspcheck or bothcheck
      constexpr std::u16string_view ocsp = u"ocspcheck";
      for (size_t i = 0; i < ocsp.size(); ++i) {
        // Capitals are folded first, so OCSPCheck matches to its end, while bothcheck differs at
        // its first letter and returns at once.
        const char16_t c = text[i] >= u'A' && text[i] <= u'Z' ? text[i] - u'A' + u'a' : text[i];
        if (c != ocsp[i]) return kRevReqBothCheck;
      }
      return kRevReqOcspCheck;
    }
    case 11:  // eithercheck
      return kRevReqEitherCheck;
    case 7:  // nocheck
      return kRevReqNoCheck;
    default:
      return kRevReqOther;
  }
}

// none, signerOnly or fullPath.
DWORD CertificatesFromText(std::u16string_view text) {
  // The lengths are 4, 10 and 8; the last is not tested, so any other length also gives
  // kCertificatesFullPath.
  if (text.size() == 4) return kCertificatesNone;
  if (text.size() == 10) return kCertificatesSignerOnly;
  return kCertificatesFullPath;
}

// An xs:boolean: true or 1 asks for detached data, false or 0 for enclosed data.
DWORD ExternalDataFromText(std::u16string_view text) {
  if (text.size() == 4) return kExternalDataDetached;
  if (text.size() == 5) return kExternalDataEnclosed;
  // One-character forms: 0 means enclosed and 1 detached; empty text also gives detached.
  return !text.empty() && text[0] == u'0' ? kExternalDataEnclosed : kExternalDataDetached;
}

}  // namespace

// Must precede the root's startElement, which writes through policy_ untested. Only the pointer is
// kept, so the record must outlive the reading.
HRESULT CSignaturePolicyHandler::SetPolicy(SignaturePolicy* policy) {
  policy_ = policy;
  return S_OK;
}

HRESULT CSignaturePolicyHandler::startDocument() {
  state_ = State::BeforeRoot;
  revReqKind_ = RevReqKind::None;
  text_.clear();
  return S_OK;
}

HRESULT CSignaturePolicyHandler::skippedEntity() { return kPolicyDocumentError; }

// Must name each state opened with Enter: if one were missing, its characters would be dropped and
// endElement would convert an empty string.
bool CSignaturePolicyHandler::CollectsText() const {
  switch (state_) {
    case State::PolicyIdentifierText:
    case State::ExternalDataText:
    case State::MandatedSignedText:
    case State::MandatedUnsignedText:
    case State::CertificateRefText:
    case State::CertificateInfoText:
    case State::CertificateText:
    case State::TrustPointOidText:
    case State::RevReqText:
      return true;
    default:
      return false;
  }
}

void CSignaturePolicyHandler::Enter(State next) {
  state_ = next;
  text_.clear();
}

std::u16string_view CSignaturePolicyHandler::TrimmedText() const {
  // The view points into text_, so it must be used before Enter or characters changes the buffer.
  std::u16string_view text(text_);
  while (!text.empty() && IsXmlBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlBlank(text.back())) text.remove_suffix(1);
  return text;
}

HRESULT CSignaturePolicyHandler::startElement(std::u16string_view ns, std::u16string_view name,
                                              const std::u16string* firstAttribute) {
  switch (state_) {
    case State::BeforeRoot:
      if (!IsPolicyElement(ns, name, u"SignaturePolicy")) return kPolicyDocumentError;
      state_ = State::TopLevel;
      // Emptying the lists makes their entries come from this document alone. The identifier,
      // certificate demands and revocation requirements keep their earlier values unless the
      // document sets them.
      policy_->externalDataRule = kExternalDataNoRule;
      policy_->mandatedSignedProperties.clear();
      policy_->mandatedUnsignedProperties.clear();
      policy_->signerTrustPoints.clear();
      policy_->tsaTrustPoints.clear();
      break;
    case State::TopLevel:
      if (IsPolicyElement(ns, name, u"SignPolicyIdentifier")) {
        state_ = State::InPolicyIdentifier;
      } else if (IsPolicyElement(ns, name, u"SignerRules")) {
        state_ = State::InSignerRules;
      } else if (IsPolicyElement(ns, name, u"CertificateTrustPoint")) {
        // Every trust point of the document counts for signers and for time-stamp authorities alike.
        state_ = State::InTrustPoint;
        // Both lists were cleared at the root and grow together, so back() names the open trust
        // point in each of them until it ends.
        policy_->signerTrustPoints.push_back(CCertTrustPoint());
        policy_->tsaTrustPoints.push_back(CCertTrustPoint());
      } else if (IsPolicyElement(ns, name, u"SignerRevReq")) {
        state_ = State::InSignerRevReq;
        // Remembered because EnuRevReq has the same name under both requirements and RevReqText
        // does not tell which one is open.
        revReqKind_ = RevReqKind::Signer;
      } else if (name == u"TtsRevReq") {
        state_ = State::InTsaRevReq;
        revReqKind_ = RevReqKind::Tsa;
      }
      break;
    case State::InPolicyIdentifier:
      if (IsIdentifier(ns, name)) {
        if (!IsOidAsUrn(firstAttribute)) return kPolicyDocumentError;
        Enter(State::PolicyIdentifierText);
      }
      break;
    case State::InSignerRules:
      // The schema fixes the children of SignerRules, so their lengths tell them apart.
      switch (name.size()) {
        case 21: Enter(State::ExternalDataText); break;         // ExternalSignedObjects
        case 22: Enter(State::CertificateRefText); break;       // MandatedCertificateRef
        case 23: Enter(State::CertificateInfoText); break;      // MandatedCertificateInfo
        case 25: state_ = State::InMandatedSigned; break;       // MandatedSignedQProperties
        case 27: state_ = State::InMandatedUnsigned; break;     // MandatedUnsignedQProperties
        default: break;
      }
      break;
    // The verifier's list has the same 27-letter name as the signer's; this separate state,
    // entered after MandatedCertificateInfo, keeps the two apart.
    case State::AfterCertificateInfo:
      // The verifier's MandatedUnsignedQProperties.
      if (name.size() == 27) state_ = State::InVerifierUnsigned;
      break;
    case State::InMandatedSigned:
      Enter(State::MandatedSignedText);
      break;
    case State::InMandatedUnsigned:
      Enter(State::MandatedUnsignedText);
      break;
    case State::InVerifierUnsigned:
      // Properties that the verifier would have to add cannot be demanded of a signature under verification.
      return kPolicyDocumentError;
    case State::InTrustPoint:
      // Elements matching neither test leave the state as it is, so the certificate is found at
      // any depth inside the trust point.
      if (ns == kDsNamespace && name == u"X509Certificate") {
        Enter(State::CertificateText);
      } else if (IsIdentifier(ns, name)) {
        if (!IsOidAsUrn(firstAttribute)) return kPolicyDocumentError;
        Enter(State::TrustPointOidText);
      }
      break;
    case State::InSignerRevReq:
    case State::InTsaRevReq:
      if (name == u"EnuRevReq") Enter(State::RevReqText);
      break;
    default:
      break;
  }
  return S_OK;
}

bool CSignaturePolicyHandler::ReadOid(std::string& out) const {
  const std::u16string_view text = TrimmedText();
  return ParseOidUrn(text.data(), static_cast<DWORD>(text.size()), out);
}

HRESULT CSignaturePolicyHandler::AppendOid(std::vector<std::string>& list) {
  std::string oid;
  if (!ReadOid(oid)) return kPolicyDocumentError;
  list.push_back(std::move(oid));
  return S_OK;
}

// The Base64 DER of the trust point's certificate, given to the last signer and the last TSA trust point.
HRESULT CSignaturePolicyHandler::SetTrustPointCertificate() {
  Tessarin::CBlob base64(static_cast<DWORD>(text_.size()));
  for (size_t i = 0; i < text_.size(); ++i) base64.pbData()[i] = static_cast<BYTE>(text_[i]);
  Tessarin::CBlob der;
  try {
    CBlobFromBase64(der, base64);
  } catch (CException* e) {
    // The exception arrives as a pointer and is released here; a decoding failure becomes a
    // refused document.
    e->Delete();
    return kPolicyDocumentError;
  }
  for (CCertTrustPointList* list : {&policy_->signerTrustPoints, &policy_->tsaTrustPoints}) {
    CCertTrustPoint& trustPoint = list->back();
    // A second certificate in one trust point finds the first already set in the signer's entry
    // and fails before either list changes.
    if (trustPoint.certificate()) {
      QV_TRACE("CSignaturePolicyHandler::endElement", "A trust point holds more than one certificate\n");
      return E_FAIL;
    }
    // Created once per list from the same bytes, so that the two trust points do not share a
    // context.
    PCCERT_CONTEXT certificate =
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.pbData(), der.cbData());
    if (!certificate) return LastErrorResult();
    trustPoint.adoptCertificate(certificate);
  }
  return S_OK;
}

// A trust point that names no certificate could never match a root: the document is refused here rather than
// leaving an empty trust point for the chain checks.
HRESULT CSignaturePolicyHandler::EndTrustPoint() {
  state_ = State::TopLevel;
  // Testing the signer's entry is enough: SetTrustPointCertificate either fills both entries or
  // returns a failure that ends the reading.
  if (!policy_->signerTrustPoints.back().certificate()) {
    QV_TRACE("CSignaturePolicyHandler::endElement", "A trust point without a certificate\n");
    return kPolicyDocumentError;
  }
  return S_OK;
}

// Closes whichever state is open, looking at the name only inside a trust point. For a mandated
// signed property, the property's end stores the OID and returns to InMandatedSigned, then the
// list's end returns to InSignerRules.
HRESULT CSignaturePolicyHandler::endElement(std::u16string_view ns, std::u16string_view name) {
  HRESULT hr = S_OK;
  switch (state_) {
    case State::PolicyIdentifierText:
      if (!ReadOid(policy_->policyIdentifier)) return kPolicyDocumentError;
      state_ = State::TopLevel;
      break;
    case State::ExternalDataText:
      policy_->externalDataRule = ExternalDataFromText(TrimmedText());
      state_ = State::InSignerRules;
      break;
    case State::InMandatedSigned:
    case State::InMandatedUnsigned:
      state_ = State::InSignerRules;
      break;
    case State::MandatedSignedText:
      hr = AppendOid(policy_->mandatedSignedProperties);
      state_ = State::InMandatedSigned;
      break;
    case State::MandatedUnsignedText:
      hr = AppendOid(policy_->mandatedUnsignedProperties);
      state_ = State::InMandatedUnsigned;
      break;
    case State::CertificateRefText:
      policy_->mandatedCertificateRef = CertificatesFromText(TrimmedText());
      state_ = State::InSignerRules;
      break;
    case State::CertificateInfoText:
      policy_->mandatedCertificateInfo = CertificatesFromText(TrimmedText());
      state_ = State::AfterCertificateInfo;
      break;
    case State::InVerifierUnsigned:
      state_ = State::TopLevel;
      break;
    case State::InTrustPoint:
      // Ends of elements nested in the trust point arrive in this state too, so the name must show
      // that the trust point itself is closing.
      if (IsPolicyElement(ns, name, u"CertificateTrustPoint")) hr = EndTrustPoint();
      break;
    case State::CertificateText:
      hr = SetTrustPointCertificate();
      state_ = State::InTrustPoint;
      break;
    case State::TrustPointOidText:
      hr = AppendOid(policy_->signerTrustPoints.back().usages());
      state_ = State::InTrustPoint;
      break;
    case State::RevReqText: {
      const DWORD value = RevReqFromText(TrimmedText());
      if (revReqKind_ == RevReqKind::Signer) policy_->signerRevReq = value;
      if (revReqKind_ == RevReqKind::Tsa) policy_->tsaRevReq = value;
      // With the state back at TopLevel, a further EnuRevReq under the same requirement is
      // ignored: the first one decides.
      revReqKind_ = RevReqKind::None;
      state_ = State::TopLevel;
      break;
    }
    default:
      break;
  }
  return hr;
}

HRESULT CSignaturePolicyHandler::characters(std::u16string_view text) {
  // Text can come in several pieces, for instance around a CDATA section, hence the append. Blanks
  // between elements fall in states that collect nothing and are dropped.
  if (CollectsText()) text_.append(text);
  return S_OK;
}
