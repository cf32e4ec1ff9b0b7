// The DER codec for the layers that report by exception: the core reader and writer, with every failure raised
// through `Raise` (a function that does not return) with the code the core codec reports, and E_INVALIDARG for OID
// text that is not an OID. Member names follow the calling layers' conventions.
#ifndef TESSARIN_PLATFORM_CORE_DER_THROWING_H
#define TESSARIN_PLATFORM_CORE_DER_THROWING_H

#include <string>
#include <string_view>
#include <utility>

#include "platform/core/der.h"
#include "platform/core/oid.h"
#include "winerror.h"

namespace tessarin::der {

template <void (*Raise)(HRESULT)>
struct Throwing {
  class Reader {
   public:
    explicit Reader(View data, Rules rules = Rules::Der) : reader_(data, rules) {}

    bool atEnd() const { return reader_.AtEnd(); }
    // True when the next element is well formed and carries `identifier`.
    bool peek(uint8_t identifier) const { return reader_.Peek(identifier); }
    // The next element, whatever its tag.
    Tlv read() {
      Tlv e;
      if (!reader_.Next(e)) Raise(reader_.error());
      return e;
    }
    // The next element, which must carry `identifier` (CRYPT_E_ASN1_BADTAG otherwise).
    Tlv read(uint8_t identifier) {
      Tlv e;
      if (!reader_.Expect(identifier, e)) Raise(reader_.error());
      return e;
    }
    // A reader over the value of a constructed element read from this reader, one level deeper.
    Reader enter(const Tlv& element) const {
      Reader inner(reader_.Enter(element));
      if (!inner.reader_.ok()) Raise(inner.reader_.error());
      return inner;
    }
    Reader enter(uint8_t identifier) { return enter(read(identifier)); }
    // CRYPT_E_ASN1_CORRUPT unless every byte has been read.
    void expectEnd() const {
      if (!reader_.AtEnd()) Raise(CRYPT_E_ASN1_CORRUPT);
    }
    Rules rules() const { return reader_.rules(); }

   private:
    explicit Reader(der::Reader reader) : reader_(std::move(reader)) {}
    der::Reader reader_;
  };

  class Writer {
   public:
    // Appends a complete encoding as it stands.
    Writer& raw(View encoding) {
      Append(bytes_, encoding);
      return *this;
    }
    Writer& raw(const Writer& other) { return raw(other.bytes_); }
    // Appends identifier, definite length and content.
    Writer& element(uint8_t identifier, View content) {
      AppendElement(bytes_, identifier, content);
      return *this;
    }
    Writer& element(uint8_t identifier, const Writer& content) { return element(identifier, View(content.bytes_)); }
    Writer& octetString(View value) { return element(kOctetString, value); }
    // The OID in dotted text.
    Writer& oid(std::string_view text) {
      if (!AppendOid(bytes_, text)) Raise(E_INVALIDARG);
      return *this;
    }
    const Bytes& bytes() const { return bytes_; }

   private:
    Bytes bytes_;
  };

  // `data` as exactly one well-formed element (every nested constructed element walked) that carries `identifier`.
  static Tlv ParseSingle(View data, uint8_t identifier, Rules rules = Rules::Der) {
    Reader reader(data, rules);
    const Tlv e = reader.read(identifier);
    reader.expectEnd();
    ValidateNested(e, rules);
    return e;
  }
  // Walks every constructed element below `element`.
  static void ValidateNested(const Tlv& element, Rules rules = Rules::Der) {
    if (const HRESULT hr = der::ValidateNested(element, rules); hr != 0) Raise(hr);
  }
  static Bytes OidContent(std::string_view text) {
    Bytes content;
    if (!OidFromText(text, content)) Raise(E_INVALIDARG);
    return content;
  }
  static std::string OidText(View content) {
    std::string text;
    if (!OidToText(content, text)) Raise(CRYPT_E_ASN1_CORRUPT);
    return text;
  }
  // The OID of the next element, which must be an OBJECT IDENTIFIER.
  static std::string ReadOid(Reader& reader) { return OidText(reader.read(kOid).value); }
  // CRYPT_E_ASN1_CORRUPT unless the element is a well-formed primitive BIT STRING (unused-bit count 0..7, 0 when
  // there are no bits).
  static void CheckBitString(const Tlv& element) {
    if (element.constructed() || element.value.empty() || element.value[0] > 7 ||
        (element.value.size() == 1 && element.value[0] != 0))
      Raise(CRYPT_E_ASN1_CORRUPT);
  }
  // Decodes all of `data` as one T (through T::decode(Reader&)); `target` is assigned only when that succeeds and
  // no byte follows.
  template <class T>
  static void DecodeWhole(T& target, View data) {
    Reader reader(data);
    T value;
    value.decode(reader);
    reader.expectEnd();
    target = std::move(value);
  }
};

}  // namespace tessarin::der

#endif
