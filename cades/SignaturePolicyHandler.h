// CSignaturePolicyHandler: the content handler that fills a SignaturePolicy from the events of a validated policy
// document (start and end of each element, its character data), through a small state machine.
#ifndef TESSARIN_CADES_SIGNATURE_POLICY_HANDLER_H
#define TESSARIN_CADES_SIGNATURE_POLICY_HANDLER_H

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

class SignaturePolicy;

class CSignaturePolicyHandler {
 public:
  // The record to fill (not owned).
  HRESULT SetPolicy(SignaturePolicy* policy);

  // Each call returns S_OK or the failure that stops the reading of the document. firstAttribute is the value of
  // the element's first attribute (namespace declarations are no attributes), nullptr when it has none.
  HRESULT startDocument();
  HRESULT startElement(std::u16string_view namespaceUri, std::u16string_view localName,
                       const std::u16string* firstAttribute);
  HRESULT endElement(std::u16string_view namespaceUri, std::u16string_view localName);
  HRESULT characters(std::u16string_view text);
  HRESULT skippedEntity();

 private:
  // Where the reader stands in the document; the states that collect character data are marked "text".
  enum class State : DWORD {
    BeforeRoot = 0,
    TopLevel = 1,
    InPolicyIdentifier = 2,
    PolicyIdentifierText = 3,
    InSignerRules = 4,
    AfterCertificateInfo = 5,
    ExternalDataText = 6,
    InMandatedSigned = 7,
    MandatedSignedText = 8,
    InMandatedUnsigned = 9,
    MandatedUnsignedText = 10,
    CertificateRefText = 11,
    CertificateInfoText = 12,
    InVerifierUnsigned = 13,
    InTrustPoint = 14,
    CertificateText = 15,
    TrustPointOidText = 16,
    InSignerRevReq = 17,
    InTsaRevReq = 18,
    RevReqText = 19,
  };
  // Which requirement the next EnuRevReq fills.
  enum class RevReqKind : DWORD { None, Signer, Tsa };

  bool CollectsText() const;
  void Enter(State next);  // enters a text state with an empty buffer
  std::u16string_view TrimmedText() const;
  bool ReadOid(std::string& out) const;  // the trimmed text as a "urn:oid:" URN
  HRESULT AppendOid(std::vector<std::string>& list);
  HRESULT SetTrustPointCertificate();
  HRESULT EndTrustPoint();

  State state_ = State::BeforeRoot;
  RevReqKind revReqKind_ = RevReqKind::None;
  std::u16string text_;
  SignaturePolicy* policy_ = nullptr;
};

#endif
