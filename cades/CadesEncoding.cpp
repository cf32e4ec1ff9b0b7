/*
 * Converts the CAdES revocation and certificate references, and the revocation values, between
 * objects and their ASN.1 encoding. Encoders work from the inside out, filling a Writer with the
 * components and then wrapping it in a SEQUENCE. Decoders open the outer SEQUENCE under BER rules,
 * read the components in their fixed order and refuse leftovers. Nested types that have their own
 * encode and decode exchange whole elements, header included, with this code. The public functions
 * at the end are thin wrappers over the private helpers.
 */
#include "cades/CadesEncoding.h"

#include <string>

#include "tessarin/asn1/Context.h"
#include "tessarin/asn1/DerCodec.h"
#include "tessarin/base/Error.h"

namespace Tessarin::PKI::CAdES {
namespace {

namespace der = tessarin::der;

// Every malformed encoding of these types is reported as the ASN.1 run time reports it.
[[noreturn]] void ThrowInternal(HRESULT) { ThrowHResult(CRYPT_E_ASN1_INTERNAL); }
using Codec = der::Throwing<&ThrowInternal>;
using Reader = Codec::Reader;
using Writer = Codec::Writer;

// The view borrows the blob's bytes, so the blob must live until the view has been used.
der::View ViewOf(const CBlob& blob) { return {blob.pbData(), blob.cbData()}; }
CBlob BlobOf(der::View view) { return CBlob(view.data(), static_cast<DWORD>(view.size())); }
der::View ViewOf(const std::string& text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

// Tag [n] of an optional component, recognised by class and number whatever its constructed bit.
bool IsContextTag(const der::Tlv& e, unsigned n) { return e.tagClass() == der::kClassContext && e.number == n; }

// A reader over the content of the one element of `identifier` that an explicitly tagged component holds (read
// also when the component's constructed bit is clear).
Reader Explicit(const der::Tlv& e, uint8_t identifier) {
  // For a component [0] with the value 30 03 02 01 05, the returned reader covers 02 01 05; a
  // second element after the SEQUENCE is an error.
  Reader content(e.value, der::Rules::Ber);
  Reader inner = content.enter(identifier);
  content.expectEnd();
  return inner;
}

// The blob must be exactly one SEQUENCE: bytes after it are refused before any component is read.
Reader OpenSequence(const CBlob& data) {
  Reader outer(ViewOf(data), der::Rules::Ber);
  Reader inner = outer.enter(der::kSequence);
  outer.expectEnd();
  return inner;
}

// UTCTime of a CRL issue time, to whole seconds; only the years 1950 to 2049 have one.
std::string UtcTimeText(const CDateTime& time) {
  const CDateTime whole(time.year(), time.month(), time.day(), time.hour(), time.minute(), time.second(), 0, 0);
  // Cutting the century is reversible only within this window: 1949 would be written as 49 and
  // read back as 2049.
  if (time.year() < 1950 || time.year() > 2049) ThrowHResult(HRESULT_FROM_WIN32(ERROR_INVALID_TIME));
  return std::string(whole.getGeneralizedTime().c_str()).substr(2);
}

CDateTime FromUtcTime(const der::Tlv& e) {
  const std::string text(e.value.begin(), e.value.end());
  if (text.size() < 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') ThrowInternal(0);
  // The inverse of the cut in UtcTimeText: 49 gives 2049 and 50 gives 1950. The digit test above
  // keeps this arithmetic within 0 to 99.
  const std::string century = (text[0] - '0') * 10 + (text[1] - '0') < 50 ? "20" : "19";
  return CDateTime((century + text).c_str());
}

Writer Encode(const CCrlIdentifier& id) {
  Writer fields;
  // The issuer is kept as a ready encoded element and written unchanged; decoding takes it back
  // with its tag and length.
  fields.raw(ViewOf(id.crlissuer));
  fields.element(der::kUtcTime, ViewOf(UtcTimeText(id.crlIssuedTime)));
  if (id.get_crlNumber()) fields.raw(ViewOf(id.get_crlNumber()->encode()));
  return Writer().element(der::kSequence, fields);
}

CCrlIdentifier DecodeCrlIdentifier(Reader fields) {
  CCrlIdentifier id;
  id.crlissuer = BlobOf(fields.read(der::kSequence).whole);
  id.crlIssuedTime = FromUtcTime(fields.read(der::kUtcTime));
  // The number is optional and last, so anything left here must be that INTEGER, and nothing may
  // follow it.
  if (!fields.atEnd()) {
    ASN1::CBigInteger number;
    number.decode(BlobOf(fields.read(der::kInteger).whole));
    id.put_crlNumber(&number);
  }
  fields.expectEnd();
  return id;
}

Writer Encode(const CCrlValidatedID& id) {
  Writer fields;
  fields.raw(ViewOf(id.crlHash.encode()));
  if (id.get_crlIdentifier()) fields.raw(Encode(*id.get_crlIdentifier()));
  return Writer().element(der::kSequence, fields);
}

CCrlValidatedID DecodeCrlValidatedID(Reader fields) {
  CCrlValidatedID id;
  // The hash may be of more than one ASN.1 type, so its tag is not fixed here and decode gets the
  // whole element.
  id.crlHash.decode(BlobOf(fields.read().whole));
  if (!fields.atEnd()) {
    const CCrlIdentifier identifier = DecodeCrlIdentifier(fields.enter(der::kSequence));
    id.put_crlIdentifier(&identifier);
  }
  fields.expectEnd();
  return id;
}

Writer Encode(const COcspResponsesID& id) {
  ASN1::CContext context;
  Writer identifier;
  identifier.raw(ViewOf(id.ocspIdentifier.ocspResponderID.encode()));
  const std::string producedAt = ASN1::DateToASN1GeneralizedTime(context, id.ocspIdentifier.producedAt, false);
  // Unlike the CRL issue time, this is a GeneralizedTime with a four-digit year, so the 1950 to
  // 2049 limit does not apply.
  identifier.element(der::kGeneralizedTime, ViewOf(producedAt));
  Writer fields;
  fields.element(der::kSequence, identifier);
  if (id.get_ocspRepHash()) fields.raw(ViewOf(id.get_ocspRepHash()->encode()));
  return Writer().element(der::kSequence, fields);
}

COcspResponsesID DecodeOcspResponsesID(Reader fields) {
  COcspResponsesID id;
  Reader identifier = fields.enter(der::kSequence);
  id.ocspIdentifier.ocspResponderID.decode(BlobOf(identifier.read().whole));
  const der::Tlv producedAt = identifier.read(der::kGeneralizedTime);
  id.ocspIdentifier.producedAt = CDateTime(std::string(producedAt.value.begin(), producedAt.value.end()).c_str());
  identifier.expectEnd();
  if (!fields.atEnd()) {
    ASN1::COtherHash hash;
    hash.decode(BlobOf(fields.read().whole));
    id.put_ocspRepHash(&hash);
  }
  fields.expectEnd();
  return id;
}

// SequenceOf needs this declaration before it: argument-dependent lookup does not search an
// unnamed namespace, so the later definition alone would not be found.
Writer Encode(const CCrlOcspRef& ref);

// SEQUENCE OF the encodings of a list's elements.
template <class List>
Writer SequenceOf(const List& list) {
  Writer items;
  for (const auto& item : list) items.raw(Encode(item));
  return Writer().element(der::kSequence, items);
}

// Clears list, then appends the elements of a SEQUENCE OF read by decode (each over its SEQUENCE's content).
template <class List, class Decode>
void ReadSequenceOf(Reader items, List& list, Decode decode) {
  // Elements gather in a local list, so one that fails to decode leaves the caller's list as it
  // was.
  List read;
  while (!items.atEnd()) read.push_back(decode(items.enter(der::kSequence)));
  list = read;
}

// CRLListID ::= SEQUENCE { crls SEQUENCE OF CrlValidatedID }; OcspListID likewise.
template <class List>
Writer EncodeListID(const List& list) {
  // Two SEQUENCE levels, even for an empty list, which becomes 30 02 30 00.
  return Writer().element(der::kSequence, SequenceOf(list));
}
template <class List, class Decode>
void ReadListID(Reader listId, List& list, Decode decode) {
  ReadSequenceOf(listId.enter(der::kSequence), list, decode);
  listId.expectEnd();
}

Writer Encode(const CCrlOcspRef& ref) {
  Writer fields;
  // An empty list is left out just like a null one. A reference with neither is still written, as
  // 30 00, so the positions of the others in the outer list do not shift.
  if (ref.get_crlids() && !ref.get_crlids()->empty())
    fields.element(der::ContextTag(0, true), EncodeListID(*ref.get_crlids()));
  if (ref.get_ocspids() && !ref.get_ocspids()->empty())
    fields.element(der::ContextTag(1, true), EncodeListID(*ref.get_ocspids()));
  return Writer().element(der::kSequence, fields);
}

// Reads the optional [0], [1], [2] components in order; read(n, component) handles each one present.
template <class Read>
void ReadTaggedComponents(Reader fields, Read read) {
  // The lowest tag number still allowed. For [0] then [2] it goes 0, 1, 3 and both are accepted;
  // for [1] then [0] it is 2 at the second element, no number up to 2 matches, and decoding fails.
  // A repeated tag fails the same way.
  unsigned next = 0;
  while (!fields.atEnd()) {
    const der::Tlv e = fields.read();
    unsigned n = next;
    while (n <= 2 && !IsContextTag(e, n)) ++n;
    if (n > 2) ThrowInternal(0);  // an unknown component, or one out of order
    read(n, e);
    next = n + 1;
  }
}

CCrlOcspRef DecodeCrlOcspRef(Reader fields) {
  CCrlOcspRef ref;
  ReadTaggedComponents(fields, [&](unsigned n, const der::Tlv& e) {
    if (n == 0) {
      CCRLListID ids;
      ReadListID(Explicit(e, der::kSequence), ids, DecodeCrlValidatedID);
      ref.put_crlids(&ids);
    } else if (n == 1) {
      COcspListID ids;
      ReadListID(Explicit(e, der::kSequence), ids, DecodeOcspResponsesID);
      ref.put_ocspids(&ids);
    }  // otherRev is read over and not kept
  });
  return ref;
}

Writer EncodeBlobs(const CBlobList& values) {
  Writer items;
  // Each blob must already be one complete encoded element, since nothing is checked or wrapped
  // here: an empty blob would vanish, and one holding two elements would be read back as two.
  for (const CBlob& value : values) items.raw(ViewOf(value));
  return Writer().element(der::kSequence, items);
}

void ReadBlobs(Reader items, CBlobList& values) {
  CBlobList read;
  while (!items.atEnd()) read.push_back(BlobOf(items.read().whole));
  values = read;
}

CBlob BlobOf(const Writer& w) { return BlobOf(der::View(w.bytes())); }

}  // namespace

CBlob EncodeCompleteRevocationRefs(const CCompleteRevocationRefs& refs) { return BlobOf(SequenceOf(refs)); }

void DecodeCompleteRevocationRefs(const CBlob& der, CCompleteRevocationRefs& refs) {
  ReadSequenceOf(OpenSequence(der), refs, DecodeCrlOcspRef);
}

CBlob EncodeCompleteCertificateRefs(const CCompleteCertificateRefs& refs) {
  Writer items;
  for (const ASN1::COtherCertID& id : refs) items.raw(ViewOf(id.encode()));
  return BlobOf(Writer().element(der::kSequence, items));
}

void DecodeCompleteCertificateRefs(const CBlob& der, CCompleteCertificateRefs& refs) {
  Reader items = OpenSequence(der);
  CCompleteCertificateRefs read;
  while (!items.atEnd()) {
    ASN1::COtherCertID id;
    // COtherCertID decodes from the whole element, whereas ReadSequenceOf passes on only the
    // content, hence the separate loop.
    id.decode(BlobOf(items.read(der::kSequence).whole));
    read.push_back(id);
  }
  refs = read;
}

CBlob EncodeRevocationValues(const CRevocationValues& values) {
  Writer fields;
  // Only null leaves the component out; an empty list is written as A0 02 30 00, unlike in
  // CCrlOcspRef.
  if (values.get_crlVals()) fields.element(der::ContextTag(0, true), EncodeBlobs(*values.get_crlVals()));
  if (values.get_ocspVals()) fields.element(der::ContextTag(1, true), EncodeBlobs(*values.get_ocspVals()));
  return BlobOf(Writer().element(der::kSequence, fields));
}

void DecodeRevocationValues(const CBlob& der, CRevocationValues& values) {
  // Starting from a new object means that a list absent from the input does not survive from the
  // caller's earlier values.
  CRevocationValues read;
  ReadTaggedComponents(OpenSequence(der), [&](unsigned n, const der::Tlv& e) {
    if (n > 1) return;  // otherRevVals is read over and not kept
    CBlobList list;
    ReadBlobs(Explicit(e, der::kSequence), list);
    n == 0 ? read.put_crlVals(&list) : read.put_ocspVals(&list);
  });
  values = read;
}

CBlob EncodeBlobSeqOf(const CBlobList& values) { return BlobOf(EncodeBlobs(values)); }
void DecodeBlobSeqOf(const CBlob& der, CBlobList& values) { ReadBlobs(OpenSequence(der), values); }

// The same form as inside component [0] of CCrlOcspRef but without the tag; an empty list is
// written, not left out.
CBlob EncodeCrlListID(const CCRLListID& ids) { return BlobOf(EncodeListID(ids)); }
void DecodeCrlListID(const CBlob& der, CCRLListID& ids) {
  ReadListID(OpenSequence(der), ids, DecodeCrlValidatedID);
}
CBlob EncodeOcspListID(const COcspListID& ids) { return BlobOf(EncodeListID(ids)); }
void DecodeOcspListID(const CBlob& der, COcspListID& ids) {
  ReadListID(OpenSequence(der), ids, DecodeOcspResponsesID);
}

}  // namespace Tessarin::PKI::CAdES
