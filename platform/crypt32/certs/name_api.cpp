// CertNameToStr, CertStrToName and CertGetNameString.
#include <cstring>

#include "platform/crypt32/certs/names.h"
#include "platform/crypt32/certs/objects.h"

using namespace tessarin::crypt32;
namespace der = tessarin::der;

namespace {

// CryptoAPI's string return: the length with the terminator; the text truncated to fit a non-empty buffer.
template <typename Ch>
DWORD ReturnString(const std::basic_string<Ch>& s, Ch* out, DWORD cch) {
  // The terminator always fits: "Example" with room for 4 gives "Exa" and a null, and the result
  // is still 8. A result larger than cch therefore tells the caller that the text was cut, and a
  // null buffer just asks for the size.
  if (out && cch > 0) {
    const size_t n = std::min<size_t>(s.size(), cch - 1);
    std::memcpy(out, s.data(), n * sizeof(Ch));
    out[n] = 0;
  }
  return DWORD(s.size() + 1);
}

// The entries of one kind ([1] rfc822Name, [2] dNSName, [6] URI) of the alternative-name extension `oid`.
std::u16string AltName(CertObject* c, const char* oid, uint8_t tag) {
  for (const CERT_EXTENSION& e : c->extensions) {
    if (std::strcmp(e.pszObjId, oid) != 0) continue;
    der::Tlv seq, name;
    HRESULT error = 0;
    if (!der::ParseSingle({e.Value.pbData, e.Value.cbData}, der::kSequence, seq, error)) return {};
    der::Reader r(seq.value);
    // Tags are 0x80 plus the number of the kind, so [1] is 0x81, [2] is 0x82 and [6] is 0x86. The
    // first entry of the wanted kind is returned and later ones are ignored.
    while (r.Next(name))
      if (name.tag == tag) return Utf8ToUtf16(std::string(name.value.begin(), name.value.end()));
  }
  return {};
}

std::u16string NameString(CertObject* c, DWORD type, DWORD flags, void* para) {
  const bool issuer = flags & CERT_NAME_ISSUER_FLAG;
  const CERT_NAME_BLOB& name = issuer ? c->info.Issuer : c->info.Subject;
  const der::View nameBytes(name.pbData, name.cbData);
  const char* altOid = issuer ? "2.5.29.18" : szOID_SUBJECT_ALT_NAME2;
  std::u16string out;
  switch (type) {
    case CERT_NAME_EMAIL_TYPE:
      out = AltName(c, altOid, 0x81);
      if (out.empty()) NameAttribute(nameBytes, szOID_RSA_emailAddr, false, out);
      return out;
    case CERT_NAME_RDN_TYPE:
      // The parameter points to the string type to use; null selects the X.500 form.
      NameToText(nameBytes, para ? *static_cast<const DWORD*>(para) : CERT_X500_NAME_STR, out);
      return out;
    case CERT_NAME_ATTR_TYPE:
      if (para) NameAttribute(nameBytes, static_cast<const char*>(para), true, out);
      return out;
    case CERT_NAME_FRIENDLY_DISPLAY_TYPE: {
      der::Bytes friendly;
      {
        // The value is copied while the lock is held, so the conversion below works on data that
        // another thread cannot change.
        std::lock_guard<std::mutex> g(c->props.lock);
        if (auto it = c->props.values.find(CERT_FRIENDLY_NAME_PROP_ID); it != c->props.values.end())
          friendly = it->second;
      }
      // The friendly name belongs to the certificate itself, so it is not used when the issuer's
      // name is asked for. Fewer than two bytes cannot hold a UTF-16 unit.
      if (!issuer && friendly.size() >= 2) {
        out.assign(reinterpret_cast<const char16_t*>(friendly.data()), friendly.size() / 2);
        // The property may include its terminator, so the text ends at the first null. If nothing
        // is left, the simple display name is used instead.
        if (auto nul = out.find(u'\0'); nul != std::u16string::npos) out.resize(nul);
        if (!out.empty()) return out;
      }
      [[fallthrough]];
    }
    case CERT_NAME_SIMPLE_DISPLAY_TYPE:
      // The first attribute found wins, in this order: common name, organizational unit,
      // organization, e-mail address. Only a name with none of them falls back to the e-mail entry
      // of the alternative name.
      for (const char* oid : {szOID_COMMON_NAME, "2.5.4.11", "2.5.4.10", szOID_RSA_emailAddr})
        if (NameAttribute(nameBytes, oid, true, out)) return out;
      return AltName(c, altOid, 0x81);
    case CERT_NAME_DNS_TYPE:
      // The alternative name takes precedence; the common name is used only when there is no DNS
      // entry.
      out = AltName(c, altOid, 0x82);
      if (out.empty()) NameAttribute(nameBytes, szOID_COMMON_NAME, true, out);
      return out;
    case CERT_NAME_URL_TYPE:
      return AltName(c, altOid, 0x86);
    default:
      return out;
  }
}

}  // namespace

extern "C" {

DWORD WINAPI CertNameToStrW(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPWSTR psz, DWORD csz) {
  std::u16string text;
  if (!KnownEncoding(dwCertEncodingType) || !pName || (pName->cbData && !pName->pbData) ||
      !NameToText({pName->pbData, pName->cbData}, dwStrType, text)) {
    // Failure does not show as zero: the caller gets an empty string and a length of 1, so only
    // the last error tells it from an empty name.
    SetLastError(DWORD(pName ? CRYPT_E_ASN1_BADTAG : E_INVALIDARG));
    text.clear();
  }
  return ReturnString(text, psz, csz);
}

// Lengths count UTF-8 bytes, since the text is converted before it is measured: for "é" the wide
// function returns 2 and this one 3.
DWORD WINAPI CertNameToStrA(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPSTR psz, DWORD csz) {
  std::u16string text;
  if (!KnownEncoding(dwCertEncodingType) || !pName || (pName->cbData && !pName->pbData) ||
      !NameToText({pName->pbData, pName->cbData}, dwStrType, text)) {
    SetLastError(DWORD(pName ? CRYPT_E_ASN1_BADTAG : E_INVALIDARG));
    text.clear();
  }
  return ReturnString(Utf16ToUtf8(text), psz, csz);
}

BOOL WINAPI CertStrToNameW(DWORD dwCertEncodingType, LPCWSTR pszX500, DWORD dwStrType, void* /*pvReserved*/,
                           BYTE* pbEncoded, DWORD* pcbEncoded, LPCWSTR* ppszError) {
  if (ppszError) *ppszError = nullptr;
  // The low 16 bits hold the string type and the rest are flags. The simple form is refused
  // because it has no attribute labels from which a name could be rebuilt.
  if (!KnownEncoding(dwCertEncodingType) || !pszX500 || !pcbEncoded ||
      (dwStrType & 0xFFFF) == CERT_SIMPLE_NAME_STR) {
    SetLastError(DWORD(E_INVALIDARG));
    return FALSE;
  }
  const std::u16string text(pszX500);
  der::Bytes out;
  size_t errorAt = 0;
  HRESULT error = 0;
  if (!TextToName(text, dwStrType, out, errorAt, error)) {
    // Points into the caller's own string, at most at its terminator.
    if (ppszError) *ppszError = pszX500 + std::min(errorAt, text.size());
    SetLastError(DWORD(error));
    return FALSE;
  }
  if (!pbEncoded) {
    *pcbEncoded = DWORD(out.size());
    return TRUE;
  }
  // The needed size is reported with the failure, so the caller can retry with a larger buffer.
  if (*pcbEncoded < out.size()) {
    *pcbEncoded = DWORD(out.size());
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  std::memcpy(pbEncoded, out.data(), out.size());
  *pcbEncoded = DWORD(out.size());
  return TRUE;
}

BOOL WINAPI CertStrToNameA(DWORD dwCertEncodingType, LPCSTR pszX500, DWORD dwStrType, void* pvReserved,
                           BYTE* pbEncoded, DWORD* pcbEncoded, LPCSTR* ppszError) {
  if (ppszError) *ppszError = nullptr;
  if (!pszX500) {
    SetLastError(DWORD(E_INVALIDARG));
    return FALSE;
  }
  const std::u16string wide = Utf8ToUtf16(pszX500);
  LPCWSTR wideError = nullptr;
  const BOOL ok = CertStrToNameW(dwCertEncodingType, wide.c_str(), dwStrType, pvReserved, pbEncoded, pcbEncoded,
                                 ppszError ? &wideError : nullptr);
  // wideError points into a local string that is gone after the return, so it is converted to an
  // offset in the caller's text. In "CN=é,?" an error at character 5 becomes byte 6, because é
  // takes two bytes.
  if (ppszError && wideError) {
    // Map the position back to the narrow text (the same number of characters in).
    const size_t chars = size_t(wideError - wide.c_str());
    *ppszError = pszX500 + Utf16ToUtf8(wide.substr(0, chars)).size();
  }
  return ok;
}

DWORD WINAPI CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                                LPWSTR pszNameString, DWORD cchNameString) {
  // A context that is not live yields an empty string and a length of 1, the same as a name that
  // is not present.
  CertObject* c = LiveCert(pCertContext);
  return ReturnString(c ? NameString(c, dwType, dwFlags, pvTypePara) : std::u16string(), pszNameString,
                      cchNameString);
}

DWORD WINAPI CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                                LPSTR pszNameString, DWORD cchNameString) {
  CertObject* c = LiveCert(pCertContext);
  return ReturnString(Utf16ToUtf8(c ? NameString(c, dwType, dwFlags, pvTypePara) : std::u16string()), pszNameString,
                      cchNameString);
}

}  // extern "C"
