/*
 * Converts key provider information between the caller's pointer-based structure, a KeyProvInfo
 * that owns its data, and a flat byte form for storage. FromStruct copies everything out of the
 * caller's memory, and ToFlat builds a structure with pointers again. Serialize and Deserialize
 * must handle the same fields in the same order, since the bytes carry no field names.
 */
#include "platform/crypt32/certs/key_prov_info.h"

#include <cstddef>
#include <cstring>

namespace tessarin::crypt32 {

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutDword(der::Bytes& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

bool GetDword(der::View& in, DWORD& v) {
  if (in.size() < 4) return false;
  v = DWORD(in[0]) | DWORD(in[1]) << 8 | DWORD(in[2]) << 16 | DWORD(in[3]) << 24;
  in = in.subspan(4);
  return true;
}

void PutBytes(der::Bytes& out, der::View bytes) {
  PutDword(out, DWORD(bytes.size()));
  der::Append(out, bytes);
}

bool GetBytes(der::View& in, der::Bytes& out) {
  DWORD n;
  // The length is checked against the remaining input before it is used, so a count that is too
  // large fails instead of reading past the end.
  if (!GetDword(in, n) || n > in.size()) return false;
  out.assign(in.begin(), in.begin() + n);
  in = in.subspan(n);
  return true;
}

namespace {

void PutWide(der::Bytes& out, const std::u16string& s) {
  // The prefix counts bytes, not characters, and no terminator is stored: "AB" becomes 04 00 00 00
  // 41 00 42 00.
  PutBytes(out, {reinterpret_cast<const uint8_t*>(s.data()), s.size() * 2});
}

bool GetWide(der::View& in, std::u16string& s) {
  der::Bytes b;
  if (!GetBytes(in, b) || b.size() % 2) return false;
  s.resize(b.size() / 2);
  if (!b.empty()) std::memcpy(s.data(), b.data(), b.size());
  return true;
}

std::u16string Wide(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// Leads the serialised bytes, and Deserialize refuses any other value, so a changed layout needs a
// new number.
constexpr DWORD kFormat = 1;

}  // namespace

KeyProvInfo FromStruct(const CRYPT_KEY_PROV_INFO& info) {
  KeyProvInfo k;
  k.container = Wide(info.pwszContainerName);
  k.provider = Wide(info.pwszProvName);
  k.provType = info.dwProvType;
  k.flags = info.dwFlags;
  k.keySpec = info.dwKeySpec;
  for (DWORD i = 0; info.rgProvParam && i < info.cProvParam; ++i) {
    const CRYPT_KEY_PROV_PARAM& p = info.rgProvParam[i];
    // A null pbData gives an empty range whatever cbData says.
    k.params.push_back({p.dwParam, p.dwFlags, der::Bytes(p.pbData, p.pbData + (p.pbData ? p.cbData : 0))});
  }
  return k;
}

der::Bytes Serialize(const KeyProvInfo& k) {
  der::Bytes out;
  PutDword(out, kFormat);
  PutWide(out, k.container);
  PutWide(out, k.provider);
  PutDword(out, k.provType);
  PutDword(out, k.flags);
  PutDword(out, k.keySpec);
  PutDword(out, DWORD(k.params.size()));
  for (const auto& p : k.params) {
    PutDword(out, p.id);
    PutDword(out, p.flags);
    PutBytes(out, p.data);
  }
  return out;
}

bool Deserialize(der::View in, KeyProvInfo& k) {
  DWORD format, count;
  // A parameter takes at least 12 bytes, so a count above the number of bytes left cannot be
  // genuine. On failure k may already hold some of the fields.
  if (!GetDword(in, format) || format != kFormat || !GetWide(in, k.container) || !GetWide(in, k.provider) ||
      !GetDword(in, k.provType) || !GetDword(in, k.flags) || !GetDword(in, k.keySpec) || !GetDword(in, count) ||
      count > in.size())
    return false;
  k.params.clear();
  for (DWORD i = 0; i < count; ++i) {
    KeyProvInfo::Param p;
    if (!GetDword(in, p.id) || !GetDword(in, p.flags) || !GetBytes(in, p.data)) return false;
    k.params.push_back(std::move(p));
  }
  // Leftover bytes are an error too.
  return in.empty();
}

FlatBuffer ToFlat(const KeyProvInfo& k) {
  FlatBuffer f;
  // Allocated first, so the structure lies at offset 0, where callers expect it.
  const size_t head = f.Alloc(sizeof(CRYPT_KEY_PROV_INFO));
  CRYPT_KEY_PROV_INFO info{};
  info.dwProvType = k.provType;
  info.dwFlags = k.flags;
  info.dwKeySpec = k.keySpec;
  info.cProvParam = DWORD(k.params.size());
  f.Write(head, info);
  if (!k.params.empty()) {
    const size_t array = f.Alloc(sizeof(CRYPT_KEY_PROV_PARAM) * k.params.size());
    f.Link(head + offsetof(CRYPT_KEY_PROV_INFO, rgProvParam), array);
    for (size_t i = 0; i < k.params.size(); ++i) {
      // With two parameters the array starts at 48, the entries lie at 48 and 72, and the first
      // data block goes to 96.
      const size_t at = array + i * sizeof(CRYPT_KEY_PROV_PARAM);
      CRYPT_KEY_PROV_PARAM p{};
      p.dwParam = k.params[i].id;
      p.dwFlags = k.params[i].flags;
      p.cbData = DWORD(k.params[i].data.size());
      f.Write(at, p);
      // Put can move the underlying storage, which is why positions are kept as offsets.
      if (!k.params[i].data.empty()) f.Link(at + offsetof(CRYPT_KEY_PROV_PARAM, pbData), f.Put(k.params[i].data));
    }
  }
  // An empty name was a NULL pointer when the property was set (the default container or provider).
  if (!k.container.empty()) f.Link(head + offsetof(CRYPT_KEY_PROV_INFO, pwszContainerName), f.PutWide(k.container));
  if (!k.provider.empty()) f.Link(head + offsetof(CRYPT_KEY_PROV_INFO, pwszProvName), f.PutWide(k.provider));
  return f;
}

}  // namespace tessarin::crypt32
