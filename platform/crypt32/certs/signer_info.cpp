// SignerInfo ::= SEQUENCE { version, sid SignerIdentifier, digestAlgorithm, signedAttrs [0] IMPLICIT OPTIONAL,
// signatureAlgorithm, signature OCTET STRING, unsignedAttrs [1] IMPLICIT OPTIONAL }, where SignerIdentifier is
// IssuerAndSerialNumber or [0] SubjectKeyIdentifier. Attribute values are kept as their DER.
#include "platform/crypt32/certs/signer_info.h"

#include <cstddef>
#include <vector>

#include "platform/crypt32/certs/decode_helpers.h"

namespace tessarin::crypt32 {
namespace {

// CRYPT_ATTRIBUTES at `at` from the content of a SET OF Attribute.
bool PutAttributes(FlatBuffer& f, size_t at, der::View set) {
  // Attributes are gathered here first and written afterwards, because the array of
  // CRYPT_ATTRIBUTE is allocated in one piece and its length is known only once the whole SET has
  // been read. The views point into the input, which must outlive this call.
  struct Attr {
    der::View oid;
    std::vector<der::View> values;
  };
  std::vector<Attr> attrs;
  der::Reader r(set);
  der::Tlv attr;
  while (!r.AtEnd() && r.Expect(der::kSequence, attr)) {
    der::Reader a(attr.value);
    der::Tlv oid, values, value;
    // A read that fails leaves its own error in the reader. When both reads succeed but bytes
    // remain after the value SET, the reader is still ok, so the error is chosen here as
    // CRYPT_E_ASN1_CORRUPT.
    if (!a.Expect(der::kOid, oid) || !a.Expect(der::kSet, values) || !a.AtEnd())
      return DecodeFail(a.ok() ? CRYPT_E_ASN1_CORRUPT : a.error());
    Attr x{oid.value, {}};
    der::Reader v(values.value);
    while (!v.AtEnd() && v.Next(value)) x.values.push_back(value.whole);
    if (!v.ok()) return DecodeFail(v.error());
    attrs.push_back(std::move(x));
  }
  // The loop also stops when an element is not a SEQUENCE; this check tells that from a normal end
  // of the set.
  if (!r.ok()) return DecodeFail(r.error());
  f.Write(at, CRYPT_ATTRIBUTES{DWORD(attrs.size()), nullptr});
  // An empty set leaves a count of 0 and a null rgAttr, with nothing allocated.
  if (attrs.empty()) return true;
  const size_t array = f.Alloc(sizeof(CRYPT_ATTRIBUTE) * attrs.size());
  f.Link(at + offsetof(CRYPT_ATTRIBUTES, rgAttr), array);
  for (size_t i = 0; i < attrs.size(); ++i) {
    // Places in the buffer are offsets: attribute 1 sits at array + sizeof(CRYPT_ATTRIBUTE), and
    // its fields are reached by adding offsetof to that.
    const size_t a = array + i * sizeof(CRYPT_ATTRIBUTE);
    f.Write(a, CRYPT_ATTRIBUTE{nullptr, DWORD(attrs[i].values.size()), nullptr});
    if (!PutOid(f, a + offsetof(CRYPT_ATTRIBUTE, pszObjId), attrs[i].oid)) return false;
    // An attribute with an empty value SET keeps cValue 0 and a null rgValue.
    if (attrs[i].values.empty()) continue;
    const size_t values = f.Alloc(sizeof(CRYPT_ATTR_BLOB) * attrs[i].values.size());
    f.Link(a + offsetof(CRYPT_ATTRIBUTE, rgValue), values);
    for (size_t j = 0; j < attrs[i].values.size(); ++j)
      PutBlob(f, values + j * sizeof(CRYPT_ATTR_BLOB), attrs[i].values[j]);
  }
  return true;
}

// Issuer and serial (little-endian) blobs at the given fields from an IssuerAndSerialNumber value.
bool PutIssuerSerial(FlatBuffer& f, size_t issuerAt, size_t serialAt, der::View value) {
  der::Reader r(value);
  der::Tlv issuer, serial;
  // An INTEGER without content is refused as corrupt although the reader itself accepted it.
  if (!r.Expect(der::kSequence, issuer) || !r.Expect(der::kInteger, serial) || !r.AtEnd() || serial.value.empty())
    return DecodeFail(r.ok() ? CRYPT_E_ASN1_CORRUPT : r.error());
  // The issuer goes out with its SEQUENCE header, since a CryptoAPI name blob is a complete
  // encoded name.
  PutBlob(f, issuerAt, issuer.whole);
  // DER stores integers with the high byte first, CryptoAPI serials with the low byte first:
  // content 01 02 03 becomes 03 02 01. A leading sign byte is kept, so 00 80 becomes 80 00.
  const der::Bytes le(serial.value.rbegin(), serial.value.rend());
  PutBlob(f, serialAt, le);
  return true;
}

}  // namespace

// Reads the whole outer sequence before allocating anything, then fills the structure chosen by
// `cms`. The nested parts are decoded while filling, so after a false return the buffer may hold a
// half-built structure and must not be used.
bool DecodeSignerInfo(der::View in, bool cms, FlatBuffer& f) {
  der::Tlv seq, version, sid, digest, signedAttrs, sigAlg, signature, unsignedAttrs;
  HRESULT error = 0;
  if (!der::ParseSingle(in, der::kSequence, seq, error)) return DecodeFail(error);
  der::Reader r(seq.value);
  // The version must be exactly one content byte, which is what makes version.value[0] valid
  // below. The signer identifier is read with any tag, because which tags are allowed depends on
  // `cms`.
  if (!r.Expect(der::kInteger, version) || version.value.size() != 1 || !r.Next(sid) ||
      !r.Expect(der::kSequence, digest))
    return DecodeFail(r.ok() ? CRYPT_E_ASN1_CORRUPT : r.error());
  const bool hasSigned = r.Optional(der::ContextTag(0, true), signedAttrs);
  if (!r.Expect(der::kSequence, sigAlg) || !r.Expect(der::kOctetString, signature))
    return DecodeFail(r.error());
  const bool hasUnsigned = r.Optional(der::ContextTag(1, true), unsignedAttrs);
  // A malformed element met by the last Optional has no later read to report it, so the reader is
  // checked once more along with the end of the sequence.
  if (!r.ok() || !r.AtEnd()) return DecodeFail(r.ok() ? CRYPT_E_ASN1_CORRUPT : r.error());

  if (cms) {
    const size_t head = f.Alloc(sizeof(CMSG_CMS_SIGNER_INFO));
    // Zeroing first means that absent attributes read as a count of 0 with a null array.
    f.Write(head, CMSG_CMS_SIGNER_INFO{});
    f.Write(head + offsetof(CMSG_CMS_SIGNER_INFO, dwVersion), DWORD(version.value[0]));
    const size_t id = head + offsetof(CMSG_CMS_SIGNER_INFO, SignerId);
    if (sid.tag == der::kSequence) {
      f.Write(id + offsetof(CERT_ID, dwIdChoice), DWORD(CERT_ID_ISSUER_SERIAL_NUMBER));
      if (!PutIssuerSerial(f, id + offsetof(CERT_ID, IssuerSerialNumber.Issuer),
                           id + offsetof(CERT_ID, IssuerSerialNumber.SerialNumber), sid.value))
        return false;
    } else if (sid.tag == der::ContextTag(0, false)) {
      f.Write(id + offsetof(CERT_ID, dwIdChoice), DWORD(CERT_ID_KEY_IDENTIFIER));
      // The key identifier is stored as its bare bytes, without the [0] tag and length.
      PutBlob(f, id + offsetof(CERT_ID, KeyId), sid.value);
    } else {
      return DecodeFail(CRYPT_E_ASN1_BADTAG);
    }
    // The chain stops at the first part that fails. The comma expression lets the PutBlob step
    // count as success, and an absent attribute set is skipped the same way.
    return PutAlgorithm(f, head + offsetof(CMSG_CMS_SIGNER_INFO, HashAlgorithm), digest.value) &&
           PutAlgorithm(f, head + offsetof(CMSG_CMS_SIGNER_INFO, HashEncryptionAlgorithm), sigAlg.value) &&
           (PutBlob(f, head + offsetof(CMSG_CMS_SIGNER_INFO, EncryptedHash), signature.value), true) &&
           (!hasSigned || PutAttributes(f, head + offsetof(CMSG_CMS_SIGNER_INFO, AuthAttrs), signedAttrs.value)) &&
           (!hasUnsigned || PutAttributes(f, head + offsetof(CMSG_CMS_SIGNER_INFO, UnauthAttrs), unsignedAttrs.value));
  }
  if (sid.tag != der::kSequence) return DecodeFail(CRYPT_E_ASN1_BADTAG);  // PKCS #7 knows issuer and serial only
  const size_t head = f.Alloc(sizeof(CMSG_SIGNER_INFO));
  f.Write(head, CMSG_SIGNER_INFO{});
  f.Write(head + offsetof(CMSG_SIGNER_INFO, dwVersion), DWORD(version.value[0]));
  // Same chain as above, except that issuer and serial are direct fields of this structure rather
  // than part of a CERT_ID.
  return PutIssuerSerial(f, head + offsetof(CMSG_SIGNER_INFO, Issuer), head + offsetof(CMSG_SIGNER_INFO, SerialNumber),
                         sid.value) &&
         PutAlgorithm(f, head + offsetof(CMSG_SIGNER_INFO, HashAlgorithm), digest.value) &&
         PutAlgorithm(f, head + offsetof(CMSG_SIGNER_INFO, HashEncryptionAlgorithm), sigAlg.value) &&
         (PutBlob(f, head + offsetof(CMSG_SIGNER_INFO, EncryptedHash), signature.value), true) &&
         (!hasSigned || PutAttributes(f, head + offsetof(CMSG_SIGNER_INFO, AuthAttrs), signedAttrs.value)) &&
         (!hasUnsigned || PutAttributes(f, head + offsetof(CMSG_SIGNER_INFO, UnauthAttrs), unsignedAttrs.value));
}

}  // namespace tessarin::crypt32
