// Flat structure output for CryptMsgGetParam.
#include "platform/crypt32/msg/flat.h"

#include "platform/core/oid.h"

#include <cstddef>

namespace tessarin::platform::msg {

// Writes CryptoAPI structures into one growing buffer, with pointer targets placed behind the
// structure that refers to them. A caller reserves the structure with StartFlat, fills its fields
// through the Put functions at offsetof positions, and copies the result out once all have
// succeeded. Positions are offsets into the buffer, not addresses. A Put function that returns
// false may already have written part of its output, so the buffer is then dropped.
FlatBuffer StartFlat(size_t headerSize) {
  FlatBuffer w;
  w.Alloc(headerSize);
  return w;
}

void PutBlob(FlatBuffer& w, size_t at, der::View v) {
  w.Write(at + offsetof(CRYPT_DATA_BLOB, cbData), static_cast<DWORD>(v.size()));
  // An empty blob gets no Link, so its pointer keeps the zero it was allocated with.
  if (!v.empty()) w.Link(at + offsetof(CRYPT_DATA_BLOB, pbData), w.Put(v));
}

void PutString(FlatBuffer& w, size_t at, const std::string& s) { w.Link(at, w.PutString(s)); }

bool PutAlgorithm(FlatBuffer& w, size_t at, der::View algorithmIdentifier) {
  der::Tlv seq;
  std::vector<der::Tlv> f;
  std::string oid;
  if (!der::ReadOne(algorithmIdentifier, seq) || seq.tag != der::kSequence || !der::ReadAll(seq.value, f) ||
      f.empty() || f.size() > 2 || f[0].tag != der::kOid || !der::OidToText(f[0].value, oid))
    return false;
  PutString(w, at + offsetof(CRYPT_ALGORITHM_IDENTIFIER, pszObjId), oid);
  // The parameters keep their tag and length: an ASN.1 NULL (05 00) gives cbData 2, absent
  // parameters give an empty blob.
  PutBlob(w, at + offsetof(CRYPT_ALGORITHM_IDENTIFIER, Parameters), f.size() == 2 ? f[1].whole : der::View());
  return true;
}

bool PutAttributes(FlatBuffer& w, size_t at, const std::vector<der::View>& attributes) {
  w.Write(at + offsetof(CRYPT_ATTRIBUTES, cAttr), static_cast<DWORD>(attributes.size()));
  if (attributes.empty()) return true;
  const size_t array = w.Alloc(attributes.size() * sizeof(CRYPT_ATTRIBUTE));
  w.Link(at + offsetof(CRYPT_ATTRIBUTES, rgAttr), array);
  for (size_t i = 0; i < attributes.size(); ++i) {
    // On 64-bit Windows a CRYPT_ATTRIBUTE takes 24 bytes, so attribute 2 starts at array + 48.
    const size_t a = array + i * sizeof(CRYPT_ATTRIBUTE);
    der::Tlv seq;
    std::vector<der::Tlv> f, values;
    std::string oid;
    if (!der::ReadOne(attributes[i], seq) || seq.tag != der::kSequence || !der::ReadAll(seq.value, f) ||
        f.size() != 2 || f[0].tag != der::kOid || !der::OidToText(f[0].value, oid) ||
        f[1].tag != der::kSet || !der::ReadAll(f[1].value, values))
      return false;
    PutString(w, a + offsetof(CRYPT_ATTRIBUTE, pszObjId), oid);
    w.Write(a + offsetof(CRYPT_ATTRIBUTE, cValue), static_cast<DWORD>(values.size()));
    if (values.empty()) continue;
    const size_t blobs = w.Alloc(values.size() * sizeof(CRYPT_ATTR_BLOB));
    w.Link(a + offsetof(CRYPT_ATTRIBUTE, rgValue), blobs);
    for (size_t v = 0; v < values.size(); ++v) PutBlob(w, blobs + v * sizeof(CRYPT_ATTR_BLOB), values[v].whole);
  }
  return true;
}

}  // namespace tessarin::platform::msg
