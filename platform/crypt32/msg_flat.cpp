// Flat structure output for CryptMsgGetParam.
#include "platform/crypt32/msg_flat.h"

#include <cstddef>
#include <cstring>

#include "platform/crypt32/msg_message.h"

namespace tessarin::platform::msg {

// Rounds the current end up to a multiple of 8, so after 20 bytes the next block starts at 24.
// Growing may move buf_, which is why the class works with offsets and not addresses.
size_t FlatWriter::Reserve(size_t n) {
  const size_t at = (buf_.size() + 7) & ~size_t{7};
  buf_.resize(at + n, 0);
  return at;
}

void FlatWriter::PutDword(size_t at, DWORD v) { std::memcpy(buf_.data() + at, &v, sizeof v); }

// Only records the pair; the real address is not known until Output has the caller's buffer.
void FlatWriter::PutPointer(size_t at, size_t target) { pointers_.emplace_back(at, target); }

// The blob structure at `at` must already be reserved. An empty view leaves pbData as the zero
// bytes that Reserve or the constructor put there.
void FlatWriter::PutBlob(size_t at, der::View v) {
  PutDword(at + offsetof(CRYPT_DATA_BLOB, cbData), static_cast<DWORD>(v.size()));
  if (v.empty()) return;
  const size_t target = Reserve(v.size());
  std::memcpy(buf_.data() + target, v.data(), v.size());
  PutPointer(at + offsetof(CRYPT_DATA_BLOB, pbData), target);
}

void FlatWriter::PutString(size_t at, const std::string& s) {
  const size_t target = Reserve(s.size() + 1);
  std::memcpy(buf_.data() + target, s.c_str(), s.size() + 1);
  PutPointer(at, target);
}

bool FlatWriter::PutAlgorithm(size_t at, der::View algorithmIdentifier) {
  der::Tlv seq;
  std::vector<der::Tlv> f;
  std::string oid;
  if (!der::ReadOne(algorithmIdentifier, seq) || seq.tag != der::tag::kSequence || !der::ReadAll(seq.value, f) ||
      f.empty() || f.size() > 2 || f[0].tag != der::tag::kOid || !der::OidToText(f[0].value, oid))
    return false;
  PutString(at + offsetof(CRYPT_ALGORITHM_IDENTIFIER, pszObjId), oid);
  // Parameters keep their tag and length, as the whole element is copied; absent parameters become
  // an empty blob.
  PutBlob(at + offsetof(CRYPT_ALGORITHM_IDENTIFIER, Parameters), f.size() == 2 ? f[1].whole : der::View());
  return true;
}

// A malformed attribute stops the loop with the earlier ones already written, so after false the
// buffer is incomplete.
bool FlatWriter::PutAttributes(size_t at, const std::vector<der::View>& attributes) {
  PutDword(at + offsetof(CRYPT_ATTRIBUTES, cAttr), static_cast<DWORD>(attributes.size()));
  if (attributes.empty()) return true;
  // The whole array is reserved before any string or value, because rgAttr must point to adjacent
  // entries.
  const size_t array = Reserve(attributes.size() * sizeof(CRYPT_ATTRIBUTE));
  PutPointer(at + offsetof(CRYPT_ATTRIBUTES, rgAttr), array);
  for (size_t i = 0; i < attributes.size(); ++i) {
    const size_t a = array + i * sizeof(CRYPT_ATTRIBUTE);
    der::Tlv seq;
    std::vector<der::Tlv> f, values;
    std::string oid;
    if (!der::ReadOne(attributes[i], seq) || seq.tag != der::tag::kSequence || !der::ReadAll(seq.value, f) ||
        f.size() != 2 || f[0].tag != der::tag::kOid || !der::OidToText(f[0].value, oid) ||
        f[1].tag != der::tag::kSet || !der::ReadAll(f[1].value, values))
      return false;
    PutString(a + offsetof(CRYPT_ATTRIBUTE, pszObjId), oid);
    PutDword(a + offsetof(CRYPT_ATTRIBUTE, cValue), static_cast<DWORD>(values.size()));
    if (values.empty()) continue;
    // Likewise one adjacent block for all value blobs; their bytes are appended behind it by
    // PutBlob.
    const size_t blobs = Reserve(values.size() * sizeof(CRYPT_ATTR_BLOB));
    PutPointer(a + offsetof(CRYPT_ATTRIBUTE, rgValue), blobs);
    for (size_t v = 0; v < values.size(); ++v) PutBlob(blobs + v * sizeof(CRYPT_ATTR_BLOB), values[v].whole);
  }
  return true;
}

// Leaves the writer unchanged, so a size query can be followed by a second call that fills the
// buffer. The required size is reported on success and on ERROR_MORE_DATA alike.
BOOL FlatWriter::Output(void* pvData, DWORD* pcbData) const {
  if (!pcbData) return Fail(E_INVALIDARG);
  const DWORD needed = static_cast<DWORD>(buf_.size());
  if (!pvData) {
    *pcbData = needed;
    return TRUE;
  }
  if (*pcbData < needed) {
    *pcbData = needed;
    return Fail(ERROR_MORE_DATA);
  }
  auto* out = static_cast<uint8_t*>(pvData);
  std::memcpy(out, buf_.data(), buf_.size());
  // Turns each recorded offset pair into an address inside the caller's buffer. This must follow
  // the copy above, which would overwrite the pointers with zeros.
  for (const auto& [where, target] : pointers_) {
    uint8_t* p = out + target;
    std::memcpy(out + where, &p, sizeof p);
  }
  *pcbData = needed;
  return TRUE;
}

// A null pvData skips both the size check and the copy and just reports the size. Empty input
// succeeds with a size of 0.
BOOL OutputBytes(der::View bytes, void* pvData, DWORD* pcbData) {
  if (!pcbData) return Fail(E_INVALIDARG);
  const DWORD needed = static_cast<DWORD>(bytes.size());
  if (pvData && *pcbData < needed) {
    *pcbData = needed;
    return Fail(ERROR_MORE_DATA);
  }
  if (pvData && needed) std::memcpy(pvData, bytes.data(), needed);
  *pcbData = needed;
  return TRUE;
}

}  // namespace tessarin::platform::msg
