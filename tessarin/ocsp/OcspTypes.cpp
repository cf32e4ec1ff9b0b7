#include "tessarin/ocsp/OcspTypes.h"

#include "tessarin/asn1/Der.h"
#include "tessarin/base/Error.h"

namespace Tessarin::PKI::OCSP {

using Tessarin::ASN1::CDerReader;
using Tessarin::ASN1::CDerWriter;
using Tessarin::ASN1::ContextTag;
namespace Tag = Tessarin::ASN1;

// ---- CCertID ----

CBlob CCertID::encode() const {
  CDerWriter body;
  body.raw(hashAlgorithm_.encode()).octetString(issuerNameHash_).octetString(issuerKeyHash_).raw(serialNumber_.encode());
  return CDerWriter().element(Tag::kTagSequence, body).blob();
}

void CCertID::decode(const CBlob& der) {
  CDerReader outer(der);
  CDerReader r = outer.enter(Tag::kTagSequence);
  outer.expectEnd();
  CCertID id;
  id.hashAlgorithm_.decode(r);
  id.issuerNameHash_ = r.read(Tag::kTagOctetString).contents();
  id.issuerKeyHash_ = r.read(Tag::kTagOctetString).contents();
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
    w.element(ContextTag(2, true), CDerWriter().octetString(value_));
  } else if (value_.cbData()) {
    w.element(ContextTag(1, true), CDerWriter().raw(value_));
  } else {
    w.element(ContextTag(1, true), CDerWriter().element(Tag::kTagSequence, nullptr, 0));
  }
  return w.blob();
}

void CResponderID::decode(const CBlob& der) {
  CDerReader outer(der);
  const auto element = outer.read();
  outer.expectEnd();
  CDerReader inner = outer.enter(element);
  CResponderID id;
  if (element.is(ContextTag(1, true))) {
    id.type_ = ByName;
    id.value_ = inner.read(Tag::kTagSequence).encoded();
  } else if (element.is(ContextTag(2, true))) {
    id.type_ = ByKey;
    id.value_ = inner.read(Tag::kTagOctetString).contents();
  } else {
    ThrowHResult(CRYPT_E_ASN1_BADTAG);
  }
  inner.expectEnd();
  *this = std::move(id);
}

// ---- CBasicResponse ----

void CBasicResponse::decode(const CBlob& der) {
  CDerReader outer(der);
  CDerReader r = outer.enter(Tag::kTagSequence);
  outer.expectEnd();
  CBasicResponse b;
  const auto tbs = r.read(Tag::kTagSequence);
  b.tbsResponseData_ = tbs.encoded();
  b.signatureAlgorithm_ = r.read(Tag::kTagSequence).encoded();
  b.signature_ = r.read(Tag::kTagBitString).encoded();
  if (!r.atEnd()) {
    CDerReader certs = r.enter(ContextTag(0, true));
    CDerReader list = certs.enter(Tag::kTagSequence);
    certs.expectEnd();
    while (!list.atEnd()) b.certs_.push_back(list.read(Tag::kTagSequence).encoded());
  }
  r.expectEnd();

  CDerReader data = r.enter(tbs);
  if (data.peek(ContextTag(0, true))) data.read();  // version, v1 only
  b.responderId_.decode(data.read().encoded());
  const auto produced = data.read(Tag::kTagGeneralizedTime);
  const std::string text(reinterpret_cast<const char*>(produced.content), produced.contentLength);
  b.producedAt_ = CDateTime(text.c_str());
  data.read(Tag::kTagSequence);  // responses
  if (data.peek(ContextTag(1, true))) data.read();
  data.expectEnd();
  *this = std::move(b);
}

CBlob CBasicResponse::encode() const {
  if (!tbsResponseData_.cbData()) ThrowHResult(CRYPT_E_ASN1_BADARGS);
  CDerWriter body;
  body.raw(tbsResponseData_).raw(signatureAlgorithm_).raw(signature_);
  if (!certs_.empty()) {
    CDerWriter list;
    for (const CBlob& cert : certs_) list.raw(cert);
    body.element(ContextTag(0, true), CDerWriter().element(Tag::kTagSequence, list));
  }
  return CDerWriter().element(Tag::kTagSequence, body).blob();
}

void CBasicResponse::put_certs(const CBlobList* certs) {
  CBlobList replacement;
  if (certs) {
    for (const CBlob& cert : *certs) {
      Tessarin::ASN1::ParseSingle(cert, Tag::kTagSequence);
      replacement.push_back(cert);
    }
  }
  certs_ = std::move(replacement);
}

// ---- CResponseMessage ----

CBlob CResponseMessage::encode() const {
  if (status_ > 0xFF) ThrowHResult(CRYPT_E_ASN1_BADARGS);
  const BYTE status = static_cast<BYTE>(status_);
  CDerWriter body;
  body.element(0x0A, &status, 1);
  if (!type_.empty()) {
    CDerWriter bytes;
    bytes.oid(type_).octetString(response_);
    body.element(ContextTag(0, true), CDerWriter().element(Tag::kTagSequence, bytes));
  }
  return CDerWriter().element(Tag::kTagSequence, body).blob();
}

void CResponseMessage::decode(const CBlob& der) {
  CDerReader outer(der);
  CDerReader r = outer.enter(Tag::kTagSequence);
  outer.expectEnd();
  CResponseMessage m;
  const auto status = r.read(0x0A);
  if (status.contentLength != 1 || status.content[0] > 0x7F) ThrowHResult(CRYPT_E_ASN1_CORRUPT);
  m.status_ = status.content[0];
  if (!r.atEnd()) {
    CDerReader explicitTag = r.enter(ContextTag(0, true));
    CDerReader bytes = explicitTag.enter(Tag::kTagSequence);
    explicitTag.expectEnd();
    const auto oid = bytes.read(Tag::kTagOid);
    m.type_ = Tessarin::ASN1::DecodeOidContent(oid.content, oid.contentLength);
    m.response_ = bytes.read(Tag::kTagOctetString).contents();
    bytes.expectEnd();
  }
  r.expectEnd();
  *this = std::move(m);
}

}  // namespace Tessarin::PKI::OCSP
