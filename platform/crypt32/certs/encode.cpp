// CryptEncodeObject(Ex) and CryptDecodeObject(Ex) for the structure types the system uses: integers (LONG,
// multi-byte signed and unsigned, little-endian as CryptoAPI keeps them), octet strings, times, key usage,
// enhanced key usage, public key info, names (CERT_NAME_INFO), sequences of anything, and (decoding only) CMS
// and PKCS #7 signer infos, each one entry of the structure-type table at the end of this file. Decoded structures
// are self-relative and follow the two-call size convention.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/core/der.h"
#include "platform/core/oid.h"
#include "platform/crypt32/certs/asn1_time.h"
#include "platform/crypt32/certs/decode_helpers.h"
#include "platform/crypt32/certs/objects.h"
#include "platform/crypt32/certs/signer_info.h"

using namespace tessarin::crypt32;
namespace der = tessarin::der;

namespace {

bool Fail(HRESULT e) {
  SetLastError(DWORD(e));
  return false;
}

// A null pbData gives an empty view whatever cbData says, so such a blob is encoded as having no
// content instead of being read.
der::View ViewOf(const CRYPT_DATA_BLOB& b) { return {b.pbData, b.pbData ? b.cbData : 0}; }

// ---- encoders ----

bool EncodeInteger(der::View littleEndian, bool isUnsigned, der::Bytes& out) {
  // CryptoAPI keeps the lowest byte first and DER wants the highest first, hence the reversed
  // copy. An empty blob is encoded as the number 0.
  der::Bytes be(littleEndian.rbegin(), littleEndian.rend());
  if (be.empty()) be.push_back(0);
  // DER integers are signed, so an unsigned value with its top bit set needs a leading 00: the
  // byte 80 becomes 00 80 and reads as 128. Without it, it would read as -128, which is what the
  // signed case means by the same byte.
  if (isUnsigned && (be[0] & 0x80)) be.insert(be.begin(), 0);
  out = der::Encode(der::kInteger, der::MinimalInteger(be));
  return true;
}

bool EncodeOidValue(const char* oid, der::Bytes& out) {
  out.clear();
  return (oid && der::AppendOid(out, oid)) || Fail(CRYPT_E_OID_FORMAT);
}

bool EncodeBits(const CRYPT_BIT_BLOB& b, bool trimTrailingZeros, der::Bytes& out) {
  der::Bytes bytes(b.pbData, b.pbData + (b.pbData ? b.cbData : 0));
  // Only 0 to 7 bits of the last byte can be unused. Those bits are then cleared, as DER wants
  // them zero: with 3 unused the mask is F8.
  DWORD unused = b.cUnusedBits & 7;
  if (!bytes.empty()) bytes.back() &= uint8_t(0xFF << unused);
  if (trimTrailingZeros) {  // a named bit list (key usage) drops trailing zero bits in DER
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
    // The caller's count no longer fits once bytes are dropped, so it is counted again from the
    // lowest set bit. A0 00 is cut to A0, whose lowest set bit is bit 5, so the content is 05 A0.
    // If no bit is set, the content is the single byte 00.
    unused = 0;
    if (!bytes.empty())
      while (!(bytes.back() & (1u << unused))) ++unused;
  }
  der::Bytes content{uint8_t(unused)};
  der::Append(content, bytes);
  out = der::Encode(der::kBitString, content);
  return true;
}

bool EncodeLong(const void* in, der::Bytes& out) {
  const int32_t v = *static_cast<const int32_t*>(in);
  uint8_t le[4];
  // Shifting the unsigned value gives the low byte first on any host and is well defined for
  // negative numbers: -2 becomes FE FF FF FF.
  for (int i = 0; i < 4; ++i) le[i] = uint8_t(uint32_t(v) >> (8 * i));
  return EncodeInteger(le, false, out);
}

bool EncodeMultiByteInteger(const void* in, der::Bytes& out) {
  return EncodeInteger(ViewOf(*static_cast<const CRYPT_INTEGER_BLOB*>(in)), false, out);
}

bool EncodeMultiByteUint(const void* in, der::Bytes& out) {
  return EncodeInteger(ViewOf(*static_cast<const CRYPT_INTEGER_BLOB*>(in)), true, out);
}

bool EncodeOctetString(const void* in, der::Bytes& out) {
  out = der::Encode(der::kOctetString, ViewOf(*static_cast<const CRYPT_DATA_BLOB*>(in)));
  return true;
}

bool EncodeChoiceOfTime(const void* in, der::Bytes& out) {
  out = EncodeTime(*static_cast<const FILETIME*>(in));
  return true;
}

bool EncodeUtcTime(const void* in, der::Bytes& out) {
  out = EncodeTime(*static_cast<const FILETIME*>(in));
  // EncodeTime picks the time type itself, so the tag of its result is checked here. This
  // structure type promises a UTCTime, whose two-digit year cannot tell one century from another,
  // and a date that came out as another type is refused.
  return out[0] == der::kUtcTime || Fail(CRYPT_E_BAD_ENCODE);
}

bool EncodeKeyUsage(const void* in, der::Bytes& out) {
  return EncodeBits(*static_cast<const CRYPT_BIT_BLOB*>(in), true, out);
}

bool EncodeBitString(const void* in, der::Bytes& out) {
  // Unlike key usage, a plain bit string keeps its trailing zero bits, because its length is part
  // of the value.
  return EncodeBits(*static_cast<const CRYPT_BIT_BLOB*>(in), false, out);
}

bool EncodeEnhancedKeyUsage(const void* in, der::Bytes& out) {
  const auto* u = static_cast<const CERT_ENHKEY_USAGE*>(in);
  der::Bytes list;
  for (DWORD i = 0; i < u->cUsageIdentifier; ++i) {
    der::Bytes oid;
    if (!EncodeOidValue(u->rgpszUsageIdentifier[i], oid)) return false;
    der::Append(list, oid);
  }
  out = der::Encode(der::kSequence, list);
  return true;
}

bool EncodePublicKeyInfo(const void* in, der::Bytes& out) {
  const auto* k = static_cast<const CERT_PUBLIC_KEY_INFO*>(in);
  der::Bytes alg, bits;
  if (!EncodeOidValue(k->Algorithm.pszObjId, alg)) return false;
  // The parameters are appended as they stand, so they must already be DER. An empty blob adds
  // nothing, not even a NULL.
  der::Append(alg, ViewOf(k->Algorithm.Parameters));
  EncodeBits(k->PublicKey, false, bits);
  der::Bytes content = der::Encode(der::kSequence, alg);
  der::Append(content, bits);
  out = der::Encode(der::kSequence, content);
  return true;
}

// Works from the inside out, because a value can be wrapped only once its length is known: OID and
// value form a SEQUENCE, the attributes of one RDN form a SET, and the RDNs form the outer
// SEQUENCE. Attributes and RDNs keep the order in which the caller lists them.
bool EncodeName(const void* in, der::Bytes& out) {
  const auto* n = static_cast<const CERT_NAME_INFO*>(in);
  der::Bytes rdns;
  for (DWORD i = 0; i < n->cRDN; ++i) {
    der::Bytes attrs;
    for (DWORD j = 0; j < n->rgRDN[i].cRDNAttr; ++j) {
      const CERT_RDN_ATTR& a = n->rgRDN[i].rgRDNAttr[j];
      // Indexed by dwValueType, so the order must follow the CERT_RDN_ constants, from
      // CERT_RDN_OCTET_STRING at 2 to CERT_RDN_UTF8_STRING at 13. Entries 0 and 1 only fill the
      // places of the two types handled before the lookup. The elements are single bytes, so
      // sizeof is also their count.
      static const uint8_t kTags[] = {0, 0, der::kOctetString, der::kNumericString, der::kPrintableString,
                                      der::kT61String, der::kVideotexString, der::kIa5String, der::kGraphicString,
                                      der::kVisibleString, der::kGeneralString, der::kUniversalString,
                                      der::kBmpString, der::kUtf8String};
      der::Bytes atv;
      if (!EncodeOidValue(a.pszObjId, atv)) return false;
      // These two types carry a complete TLV already; giving it another tag and length would nest
      // it one level too deep. The other types hold bare content bytes, which are not converted.
      if (a.dwValueType == CERT_RDN_ENCODED_BLOB || a.dwValueType == CERT_RDN_ANY_TYPE)
        der::Append(atv, ViewOf(a.Value));
      else if (a.dwValueType < sizeof kTags)
        der::Append(atv, der::Encode(kTags[a.dwValueType], ViewOf(a.Value)));
      else
        return Fail(E_INVALIDARG);
      der::Append(attrs, der::Encode(der::kSequence, atv));
    }
    der::Append(rdns, der::Encode(der::kSet, attrs));
  }
  out = der::Encode(der::kSequence, rdns);
  return true;
}

bool EncodeSequenceOfAny(const void* in, der::Bytes& out) {
  const auto* s = static_cast<const CRYPT_SEQUENCE_OF_ANY*>(in);
  der::Bytes list;
  // Each item must already be a complete encoding; the items are joined in order and not checked.
  for (DWORD i = 0; i < s->cValue; ++i) der::Append(list, ViewOf(s->rgValue[i]));
  out = der::Encode(der::kSequence, list);
  return true;
}

// ---- decoders ----

bool Single(der::View in, uint8_t tag, der::Tlv& out) {
  // Parses a buffer that must hold one TLV and nothing more. ParseSingle reports through e, and
  // Fail turns that into the last error, so callers just return false.
  HRESULT e = 0;
  return der::ParseSingle(in, tag, out, e) || Fail(e);
}

// The content of the single INTEGER `in`, little-endian.
bool IntegerLittleEndian(der::View in, der::Bytes& le) {
  der::Tlv t;
  if (!Single(in, der::kInteger, t)) return false;
  // An INTEGER has at least one content byte. Callers rely on this when they take le.back() as the
  // byte that holds the sign.
  if (t.value.empty()) return Fail(CRYPT_E_ASN1_CORRUPT);
  le.assign(t.value.rbegin(), t.value.rend());
  return true;
}

bool DecodeBits(const der::Tlv& t, FlatBuffer& f, size_t at) {
  // The first content byte of a BIT STRING says how many bits of the last byte are unused, 0 to 7.
  // It goes to cUnusedBits and is left out of cbData and of the copied bytes.
  if (t.value.empty() || t.value[0] > 7) return Fail(CRYPT_E_ASN1_CORRUPT);
  CRYPT_BIT_BLOB b{DWORD(t.value.size() - 1), nullptr, t.value[0]};
  f.Write(at, b);
  if (b.cbData) f.Link(at + offsetof(CRYPT_BIT_BLOB, pbData), f.Put(t.value.subspan(1)));
  return true;
}

bool DecodeLong(der::View in, FlatBuffer& f) {
  der::Bytes le;
  if (!IntegerLittleEndian(in, le)) return false;
  // The count includes a sign byte, so 4294967295, encoded as 00 FF FF FF FF, is too large for a
  // LONG.
  if (le.size() > 4) return Fail(CRYPT_E_ASN1_LARGE);
  const bool negative = le.back() & 0x80;
  // Starts from the sign and lays the given bytes over it, which extends short values to 32 bits:
  // the single byte 80 gives FFFFFF80, which is -128, while 00 80 gives 128.
  uint32_t v = negative ? 0xFFFFFFFFu : 0;
  for (size_t i = 0; i < le.size(); ++i) v = (v & ~(0xFFu << (8 * i))) | uint32_t(le[i]) << (8 * i);
  f.Write(f.Alloc(sizeof v), v);
  return true;
}

bool DecodeMultiByteInteger(der::View in, FlatBuffer& f) {
  der::Bytes le;
  if (!IntegerLittleEndian(in, le)) return false;
  PutBlob(f, f.Alloc(sizeof(CRYPT_INTEGER_BLOB)), le);
  return true;
}

bool DecodeMultiByteUint(der::View in, FlatBuffer& f) {
  der::Bytes le;
  if (!IntegerLittleEndian(in, le)) return false;
  if (le.back() & 0x80) return Fail(CRYPT_E_ASN1_CORRUPT);  // negative, not an unsigned integer
  while (le.size() > 1 && le.back() == 0) le.pop_back();
  // The zero bytes now gone from the end were the sign padding of the INTEGER: 00 80 arrives as 80
  // 00 and leaves as 80. One byte is always kept, so the number 0 is a blob of one byte, not an
  // empty one.
  PutBlob(f, f.Alloc(sizeof(CRYPT_INTEGER_BLOB)), le);
  return true;
}

bool DecodeOctetString(der::View in, FlatBuffer& f) {
  der::Tlv t;
  if (!Single(in, der::kOctetString, t)) return false;
  PutBlob(f, f.Alloc(sizeof(CRYPT_DATA_BLOB)), t.value);
  return true;
}

// A single UTCTime, or also a GeneralizedTime when `generalizedToo`, as a FILETIME.
bool DecodeTime(der::View in, bool generalizedToo, FlatBuffer& f) {
  der::Reader r(in);
  der::Tlv t;
  // Reads with Next instead of Single because two tags may be allowed. Bytes after the time are
  // therefore reported before a wrong tag is.
  if (!r.Next(t)) return Fail(r.error());
  if (!r.AtEnd()) return Fail(CRYPT_E_ASN1_CORRUPT);
  if (t.tag != der::kUtcTime && (!generalizedToo || t.tag != der::kGeneralizedTime)) return Fail(CRYPT_E_ASN1_BADTAG);
  FILETIME ft;
  if (!TimeToFileTime(t, ft)) return Fail(CRYPT_E_ASN1_CORRUPT);
  f.Write(f.Alloc(sizeof ft), ft);
  return true;
}

bool DecodeChoiceOfTime(der::View in, FlatBuffer& f) { return DecodeTime(in, true, f); }

bool DecodeUtcTime(der::View in, FlatBuffer& f) { return DecodeTime(in, false, f); }

bool DecodeBitString(der::View in, FlatBuffer& f) {
  der::Tlv t;
  return Single(in, der::kBitString, t) && DecodeBits(t, f, f.Alloc(sizeof(CRYPT_BIT_BLOB)));
}

bool DecodeEnhancedKeyUsage(der::View in, FlatBuffer& f) {
  der::Tlv t;
  if (!Single(in, der::kSequence, t)) return false;
  // The OIDs are collected first, since the pointer array can be sized only when their number is
  // known. The views point into the input, so nothing is copied until PutOid writes the text. An
  // empty list leaves the array pointer null.
  std::vector<der::View> oids;
  der::Reader r(t.value);
  der::Tlv oid;
  while (!r.AtEnd() && r.Expect(der::kOid, oid)) oids.push_back(oid.value);
  if (!r.ok()) return Fail(r.error());
  const size_t head = f.Alloc(sizeof(CERT_ENHKEY_USAGE));
  f.Write(head, CERT_ENHKEY_USAGE{DWORD(oids.size()), nullptr});
  if (oids.empty()) return true;
  const size_t array = f.Alloc(sizeof(LPSTR) * oids.size());
  f.Link(head + offsetof(CERT_ENHKEY_USAGE, rgpszUsageIdentifier), array);
  for (size_t i = 0; i < oids.size(); ++i)
    if (!PutOid(f, array + i * sizeof(LPSTR), oids[i])) return false;
  return true;
}

bool DecodePublicKeyInfo(der::View in, FlatBuffer& f) {
  der::Tlv t, alg, bits;
  if (!Single(in, der::kSequence, t)) return false;
  der::Reader r(t.value);
  // A failed read leaves its own error in r. If r is still ok, both reads worked and the failure
  // is data left over after the key, which counts as corrupt.
  if (!r.Expect(der::kSequence, alg) || !r.Expect(der::kBitString, bits) || !r.AtEnd())
    return Fail(r.ok() ? CRYPT_E_ASN1_CORRUPT : r.error());
  const size_t head = f.Alloc(sizeof(CERT_PUBLIC_KEY_INFO));
  f.Write(head, CERT_PUBLIC_KEY_INFO{});
  return PutAlgorithm(f, head + offsetof(CERT_PUBLIC_KEY_INFO, Algorithm), alg.value) &&
         DecodeBits(bits, f, head + offsetof(CERT_PUBLIC_KEY_INFO, PublicKey));
}

bool DecodePkcs7SignerInfo(der::View in, FlatBuffer& f) { return DecodeSignerInfo(in, false, f); }

bool DecodeCmsSignerInfo(der::View in, FlatBuffer& f) { return DecodeSignerInfo(in, true, f); }

// Works in two passes. The first walks the RDNs and their attributes and keeps only views into the
// input, so malformed structure fails before anything is written. The second knows all counts and
// lays out the head, the RDN array and then an attribute array for each RDN that has any.
// Positions are offsets into the buffer, joined by Link.
bool DecodeName(der::View in, FlatBuffer& f) {
  der::Tlv t;
  if (!Single(in, der::kSequence, t)) return false;
  struct A {
    der::View oid;
    der::Tlv value;
  };
  std::vector<std::vector<A>> rdns;
  der::Reader r(t.value);
  der::Tlv set;
  while (!r.AtEnd() && r.Expect(der::kSet, set)) {
    rdns.emplace_back();
    der::Reader s(set.value);
    der::Tlv atv, oid, value;
    while (!s.AtEnd() && s.Expect(der::kSequence, atv)) {
      der::Reader x(atv.value);
      if (!x.Expect(der::kOid, oid) || !x.Next(value) || !x.AtEnd())
        return Fail(x.ok() ? CRYPT_E_ASN1_CORRUPT : x.error());
      rdns.back().push_back({oid.value, value});
    }
    if (!s.ok()) return Fail(s.error());
  }
  if (!r.ok()) return Fail(r.error());
  const size_t head = f.Alloc(sizeof(CERT_NAME_INFO));
  f.Write(head, CERT_NAME_INFO{DWORD(rdns.size()), nullptr});
  if (rdns.empty()) return true;
  const size_t rdnArray = f.Alloc(sizeof(CERT_RDN) * rdns.size());
  f.Link(head + offsetof(CERT_NAME_INFO, rgRDN), rdnArray);
  for (size_t i = 0; i < rdns.size(); ++i) {
    const size_t rdnAt = rdnArray + i * sizeof(CERT_RDN);
    f.Write(rdnAt, CERT_RDN{DWORD(rdns[i].size()), nullptr});
    if (rdns[i].empty()) continue;
    const size_t attrArray = f.Alloc(sizeof(CERT_RDN_ATTR) * rdns[i].size());
    f.Link(rdnAt + offsetof(CERT_RDN, rgRDNAttr), attrArray);
    for (size_t j = 0; j < rdns[i].size(); ++j) {
      const A& a = rdns[i][j];
      const size_t at = attrArray + j * sizeof(CERT_RDN_ATTR);
      static const std::map<uint8_t, DWORD> kTypes = {
          {der::kOctetString, CERT_RDN_OCTET_STRING},     {der::kNumericString, CERT_RDN_NUMERIC_STRING},
          {der::kPrintableString, CERT_RDN_PRINTABLE_STRING}, {der::kT61String, CERT_RDN_TELETEX_STRING},
          {der::kVideotexString, CERT_RDN_VIDEOTEX_STRING}, {der::kIa5String, CERT_RDN_IA5_STRING},
          {der::kGraphicString, CERT_RDN_GRAPHIC_STRING},   {der::kVisibleString, CERT_RDN_VISIBLE_STRING},
          {der::kGeneralString, CERT_RDN_GENERAL_STRING},   {der::kUniversalString, CERT_RDN_UNIVERSAL_STRING},
          {der::kBmpString, CERT_RDN_BMP_STRING},           {der::kUtf8String, CERT_RDN_UTF8_STRING}};
      auto kind = kTypes.find(a.value.tag);
      CERT_RDN_ATTR attr{};
      // A value whose tag has no CERT_RDN_ constant is passed on as an encoded blob, and then the
      // blob below holds the whole TLV instead of the content alone. EncodeName appends such a
      // blob unchanged, so the tag is not lost on the way back.
      attr.dwValueType = kind == kTypes.end() ? CERT_RDN_ENCODED_BLOB : kind->second;
      f.Write(at, attr);
      if (!PutOid(f, at + offsetof(CERT_RDN_ATTR, pszObjId), a.oid)) return false;
      PutBlob(f, at + offsetof(CERT_RDN_ATTR, Value), kind == kTypes.end() ? a.value.whole : a.value.value);
    }
  }
  return true;
}

bool DecodeSequenceOfAny(der::View in, FlatBuffer& f) {
  der::Tlv t;
  if (!Single(in, der::kSequence, t)) return false;
  std::vector<der::View> items;
  der::Reader r(t.value);
  // The whole TLV of each item is kept, since the caller needs its tag to tell what it is, and
  // EncodeSequenceOfAny expects items in the same form.
  der::Tlv item;
  while (!r.AtEnd() && r.Next(item)) items.push_back(item.whole);
  if (!r.ok()) return Fail(r.error());
  const size_t head = f.Alloc(sizeof(CRYPT_SEQUENCE_OF_ANY));
  f.Write(head, CRYPT_SEQUENCE_OF_ANY{DWORD(items.size()), nullptr});
  if (items.empty()) return true;
  const size_t array = f.Alloc(sizeof(CRYPT_DER_BLOB) * items.size());
  f.Link(head + offsetof(CRYPT_SEQUENCE_OF_ANY, rgValue), array);
  for (size_t i = 0; i < items.size(); ++i) PutBlob(f, array + i * sizeof(CRYPT_DER_BLOB), items[i]);
  return true;
}

// ---- the structure types ----

// wincrypt.h leaves these two unnamed: OpenSSL owns the names X509_NAME and PKCS7_SIGNER_INFO.
constexpr uintptr_t kX509Name = 7, kPkcs7SignerInfo = 500;

// The predefined structure types are small numbers cast to string pointers. This takes the number
// back without reading through the pointer.
uintptr_t TypeNumber(LPCSTR type) { return reinterpret_cast<uintptr_t>(type); }

// One structure type: its number, the OID string that also names it (or none), and its encoder and decoder (none
// where the system only decodes it).
struct StructType {
  uintptr_t number;
  const char* oid;
  bool (*encode)(const void* in, der::Bytes& out);
  bool (*decode)(der::View in, FlatBuffer& f);
};

// One row for each supported type, searched from the top. A row without an encoder makes encoding
// fail with ERROR_FILE_NOT_FOUND while decoding still works. Key usage shares its decoder with
// plain bit strings, because only encoding treats trailing zero bits differently.
const StructType kStructTypes[] = {
    {kX509Name, nullptr, EncodeName, DecodeName},
    {TypeNumber(X509_PUBLIC_KEY_INFO), nullptr, EncodePublicKeyInfo, DecodePublicKeyInfo},
    {TypeNumber(X509_KEY_USAGE), szOID_KEY_USAGE, EncodeKeyUsage, DecodeBitString},
    {TypeNumber(PKCS_UTC_TIME), nullptr, EncodeUtcTime, DecodeUtcTime},
    {TypeNumber(X509_OCTET_STRING), nullptr, EncodeOctetString, DecodeOctetString},
    {TypeNumber(X509_BITS), nullptr, EncodeBitString, DecodeBitString},
    {TypeNumber(X509_INTEGER), nullptr, EncodeLong, DecodeLong},
    {TypeNumber(X509_MULTI_BYTE_INTEGER), nullptr, EncodeMultiByteInteger, DecodeMultiByteInteger},
    {TypeNumber(X509_CHOICE_OF_TIME), nullptr, EncodeChoiceOfTime, DecodeChoiceOfTime},
    {TypeNumber(X509_SEQUENCE_OF_ANY), nullptr, EncodeSequenceOfAny, DecodeSequenceOfAny},
    {TypeNumber(X509_ENHANCED_KEY_USAGE), szOID_ENHANCED_KEY_USAGE, EncodeEnhancedKeyUsage, DecodeEnhancedKeyUsage},
    {TypeNumber(X509_MULTI_BYTE_UINT), nullptr, EncodeMultiByteUint, DecodeMultiByteUint},
    {kPkcs7SignerInfo, nullptr, nullptr, DecodePkcs7SignerInfo},
    {TypeNumber(CMS_SIGNER_INFO), nullptr, nullptr, DecodeCmsSignerInfo},
};

// The entry of a structure type given as a number (up to 0xFFFF, as CryptoAPI tells them apart) or an OID string.
const StructType* FindStructType(LPCSTR type) {
  // A value up to 0xFFFF is compared as a number and must not reach strcmp, which would read from
  // that address. A larger value is taken as a string and compared with the rows that have an OID,
  // so a type without one can be found only by number.
  const uintptr_t n = TypeNumber(type);
  for (const StructType& t : kStructTypes)
    if (n <= 0xFFFF ? t.number == n : t.oid && std::strcmp(t.oid, type) == 0) return &t;
  return nullptr;
}

BOOL Output(const void* data, size_t size, DWORD flags, void* pv, DWORD* pcb, void* (*alloc)(size_t)) {
  // With this flag pv is the address of a pointer that receives new memory, which then belongs to
  // the caller; without it pv is the caller's own buffer. At least one byte is requested, because
  // an allocator may answer a request for 0 bytes with null, which would look like a lack of
  // memory.
  if (flags & CRYPT_ENCODE_ALLOC_FLAG) {
    if (!pv) return Fail(E_INVALIDARG);
    void* mem = alloc(size ? size : 1);
    if (!mem) return Fail(E_OUTOFMEMORY);
    std::memcpy(mem, data, size);
    *static_cast<void**>(pv) = mem;
    *pcb = DWORD(size);
    return TRUE;
  }
  return CopyBytesOut({static_cast<const uint8_t*>(data), size}, pv, pcb);
}

}  // namespace

extern "C" {

BOOL WINAPI CryptEncodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo,
                                DWORD dwFlags, PCRYPT_ENCODE_PARA pEncodePara, void* pvEncoded, DWORD* pcbEncoded) {
  // pvEncoded is not checked here, because a null buffer is how a caller asks for the size. It is
  // an error only together with the allocation flag, which Output checks.
  if (!KnownEncoding(dwCertEncodingType) || !lpszStructType || !pvStructInfo || !pcbEncoded) return Fail(E_INVALIDARG);
  const StructType* type = FindStructType(lpszStructType);
  // ERROR_FILE_NOT_FOUND is CryptoAPI's answer for a structure type it has no encoder for.
  if (!type || !type->encode) return Fail(ERROR_FILE_NOT_FOUND);
  der::Bytes out;
  if (!type->encode(pvStructInfo, out)) return FALSE;
  // pfnAlloc is read only after cbSize shows that the caller's structure is large enough to
  // contain it. Otherwise the memory comes from malloc.
  auto alloc = pEncodePara && pEncodePara->cbSize >= sizeof(CRYPT_ENCODE_PARA) && pEncodePara->pfnAlloc
                   ? pEncodePara->pfnAlloc
                   : static_cast<void* (*)(size_t)>(std::malloc);
  return Output(out.data(), out.size(), dwFlags, pvEncoded, pcbEncoded, alloc);
}

BOOL WINAPI CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo,
                              BYTE* pbEncoded, DWORD* pcbEncoded) {
  return CryptEncodeObjectEx(dwCertEncodingType, lpszStructType, pvStructInfo, 0, nullptr, pbEncoded, pcbEncoded);
}

BOOL WINAPI CryptDecodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded,
                                DWORD cbEncoded, DWORD dwFlags, PCRYPT_DECODE_PARA pDecodePara, void* pvStructInfo,
                                DWORD* pcbStructInfo) {
  if (!KnownEncoding(dwCertEncodingType) || !lpszStructType || !pcbStructInfo || (cbEncoded && !pbEncoded))
    return Fail(E_INVALIDARG);
  // Checked after the arguments, so empty input counts as an encoding that ends too early and not
  // as a bad parameter.
  if (cbEncoded == 0) return Fail(CRYPT_E_ASN1_EOD);
  const StructType* type = FindStructType(lpszStructType);
  if (!type || !type->decode) return Fail(ERROR_FILE_NOT_FOUND);
  FlatBuffer f;
  // The decoder has already set the last error when it returns false. It writes only to the local
  // buffer, so a failure halfway leaves the caller's memory untouched.
  if (!type->decode({pbEncoded, cbEncoded}, f)) return FALSE;
  if (dwFlags & CRYPT_DECODE_ALLOC_FLAG) {
    if (!pvStructInfo) return Fail(E_INVALIDARG);
    void* mem = nullptr;
    if (pDecodePara && pDecodePara->cbSize >= sizeof(CRYPT_DECODE_PARA) && pDecodePara->pfnAlloc) {
      mem = pDecodePara->pfnAlloc(f.size() ? f.size() : 1);
      DWORD cb = DWORD(f.size());
      // The copy is left to CopyOut instead of memcpy because the structure holds pointers into
      // itself, which must be right for the new address.
      if (mem) f.CopyOut(mem, &cb);
      *pcbStructInfo = cb;
    } else {
      mem = f.Allocate();
      *pcbStructInfo = DWORD(f.size());
    }
    if (!mem) return Fail(E_OUTOFMEMORY);
    *static_cast<void**>(pvStructInfo) = mem;
    return TRUE;
  }
  return f.CopyOut(pvStructInfo, pcbStructInfo);
}

BOOL WINAPI CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                              DWORD dwFlags, void* pvStructInfo, DWORD* pcbStructInfo) {
  // The allocation flag is removed because this function treats pvStructInfo as the buffer itself.
  // Left in, it would make the extended function store a pointer there instead of the structure.
  return CryptDecodeObjectEx(dwCertEncodingType, lpszStructType, pbEncoded, cbEncoded,
                             dwFlags & ~CRYPT_DECODE_ALLOC_FLAG, nullptr, pvStructInfo, pcbStructInfo);
}

}  // extern "C"
