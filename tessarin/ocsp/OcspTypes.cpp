/*
 * Converts OCSP structures between C++ objects and DER. Each decode enters the nested elements
 * through CDerReader, makes sure that no level it enters has bytes left over, fills a fresh local
 * object and moves it into *this as the last step, so a throw part way keeps the old value. Each
 * encode builds the inner elements first and wraps them outwards. CResponseMessage carries its
 * response as opaque octets and does not parse them, while CBasicResponse parses its own encoding
 * and leaves the responder to CResponderID.
 */
#include "tessarin/ocsp/OcspTypes.h"

#include "tessarin/asn1/DerCodec.h"
#include "tessarin/base/Error.h"

namespace Tessarin::PKI::OCSP {

using Tessarin::ASN1::CDerReader;
using Tessarin::ASN1::CDerWriter;
using Tessarin::ASN1::Der;
namespace der = tessarin::der;

// ---- CCertID ----

CBlob CCertID::encode() const {
  CDerWriter body;
  body.raw(hashAlgorithm_.encode()).octetString(issuerNameHash_).octetString(issuerKeyHash_).raw(serialNumber_.encode());
  return CDerWriter().element(der::kSequence, body).bytes();
}

void CCertID::decode(const CBlob& der) {
  CDerReader outer(der);
  CDerReader r = outer.enter(der::kSequence);
  outer.expectEnd();
  CCertID id;
  id.hashAlgorithm_.decode(r);
  id.issuerNameHash_ = r.read(der::kOctetString).value;
  id.issuerKeyHash_ = r.read(der::kOctetString).value;
  id.serialNumber_.decode(r);
  r.expectEnd();
  *this = std::move(id);
}

// ---- CResponderID ----

CResponderID::CResponderID(DWORD type, const CBlob& value) : type_(type), value_(value) {
  if (type != ByName && type != ByKey) ThrowHResult(E_INVALIDARG);
}

CBlob CResponderID::encode() const {
  CDerWriter w;
  if (type_ == ByKey) {
    w.element(der::ContextTag(2, true), CDerWriter().octetString(value_));
  } else if (value_.cbData()) {
    w.element(der::ContextTag(1, true), CDerWriter().raw(value_));
  } else {
    // An empty value still needs a Name inside the tag, so an empty SEQUENCE is written and the
    // result is A1 02 30 00. Decoding that gives value_ the two bytes 30 00, not an empty blob.
    w.element(der::ContextTag(1, true), CDerWriter().element(der::kSequence, der::View()));
  }
  return w.bytes();
}

void CResponderID::decode(const CBlob& der) {
  CDerReader outer(der);
  const auto element = outer.read();
  outer.expectEnd();
  CDerReader inner = outer.enter(element);
  CResponderID id;
  if (element.Is(der::ContextTag(1, true))) {
    id.type_ = ByName;
    // A name is kept with its tag and length because encode() writes it raw; a key hash is kept as
    // content only because encode() adds the OCTET STRING header again.
    id.value_ = inner.read(der::kSequence).whole;
  } else if (element.Is(der::ContextTag(2, true))) {
    id.type_ = ByKey;
    id.value_ = inner.read(der::kOctetString).value;
  } else {
    ThrowHResult(CRYPT_E_ASN1_BADTAG);
  }
  inner.expectEnd();
  *this = std::move(id);
}

// ---- CBasicResponse ----

void CBasicResponse::decode(const CBlob& der) {
  CDerReader outer(der);
  CDerReader r = outer.enter(der::kSequence);
  outer.expectEnd();
  CBasicResponse b;
  const auto tbs = r.read(der::kSequence);
  b.tbsResponseData_ = tbs.whole;
  b.signatureAlgorithm_ = r.read(der::kSequence).whole;
  b.signature_ = r.read(der::kBitString).whole;
  if (!r.atEnd()) {
    CDerReader certs = r.enter(der::ContextTag(0, true));
    CDerReader list = certs.enter(der::kSequence);
    certs.expectEnd();
    while (!list.atEnd()) b.certs_.push_back(list.read(der::kSequence).whole);
  }
  r.expectEnd();

  // Goes back into the element read first, now that the outer SEQUENCE has proved well formed. The
  // fields must be read in this order, since each read moves past one element.
  CDerReader data = r.enter(tbs);
  if (data.peek(der::ContextTag(0, true))) data.read();  // version, v1 only
  b.responderId_.decode(data.read().whole);
  const auto produced = data.read(der::kGeneralizedTime);
  const std::string text(produced.value.begin(), produced.value.end());
  b.producedAt_ = CDateTime(text.c_str());
  // The single responses and the optional [1] element after them are stepped over, not
  // interpreted; they stay available only inside tbsResponseData_.
  data.read(der::kSequence);  // responses
  if (data.peek(der::ContextTag(1, true))) data.read();
  data.expectEnd();
  *this = std::move(b);
}

CBlob CBasicResponse::encode() const {
  // An object that was never decoded has no signed data to write, so it is refused.
  if (!tbsResponseData_.cbData()) ThrowHResult(CRYPT_E_ASN1_BADARGS);
  CDerWriter body;
  body.raw(tbsResponseData_).raw(signatureAlgorithm_).raw(signature_);
  if (!certs_.empty()) {
    CDerWriter list;
    for (const CBlob& cert : certs_) list.raw(cert);
    body.element(der::ContextTag(0, true), CDerWriter().element(der::kSequence, list));
  }
  return CDerWriter().element(der::kSequence, body).bytes();
}

void CBasicResponse::put_certs(const CBlobList* certs) {
  CBlobList replacement;
  if (certs) {
    for (const CBlob& cert : *certs) {
      // Each entry must be exactly one SEQUENCE. Since the check runs while a separate list is
      // built, a bad entry throws with certs_ untouched, and the object's own list may be passed
      // in.
      Der::ParseSingle(cert, der::kSequence);
      replacement.push_back(cert);
    }
  }
  certs_ = std::move(replacement);
}

// ---- CResponseMessage ----

CBlob CResponseMessage::encode() const {
  // The status is written as one content byte. Without this check the cast would turn 0x100 into
  // 0, which reads as successful.
  if (status_ > 0xFF) ThrowHResult(CRYPT_E_ASN1_BADARGS);
  const BYTE status = static_cast<BYTE>(status_);
  CDerWriter body;
  body.element(der::kEnumerated, der::View(&status, 1));
  // With an empty type, response_ is left out of the encoding even if it was set.
  if (!type_.empty()) {
    CDerWriter bytes;
    bytes.oid(type_).octetString(response_);
    body.element(der::ContextTag(0, true), CDerWriter().element(der::kSequence, bytes));
  }
  return CDerWriter().element(der::kSequence, body).bytes();
}

void CResponseMessage::decode(const CBlob& der) {
  CDerReader outer(der);
  CDerReader r = outer.enter(der::kSequence);
  outer.expectEnd();
  CResponseMessage m;
  const auto status = r.read(der::kEnumerated);
  // Only one content byte is accepted, from 0 to 0x7F; in DER a leading byte of 0x80 or more means
  // a negative number.
  if (status.value.size() != 1 || status.value[0] > 0x7F) ThrowHResult(CRYPT_E_ASN1_CORRUPT);
  m.status_ = status.value[0];
  if (!r.atEnd()) {
    CDerReader explicitTag = r.enter(der::ContextTag(0, true));
    CDerReader bytes = explicitTag.enter(der::kSequence);
    explicitTag.expectEnd();
    const auto oid = bytes.read(der::kOid);
    m.type_ = Der::OidText(oid.value);
    m.response_ = bytes.read(der::kOctetString).value;
    bytes.expectEnd();
  }
  r.expectEnd();
  *this = std::move(m);
}

}  // namespace Tessarin::PKI::OCSP
