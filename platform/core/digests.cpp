/*
 * Keeps the supported digests in one constant table and finds a row by any of several keys with a
 * linear search. The lookups return pointers into that table, so callers neither free them nor
 * worry about their lifetime. Hashing goes from a row to OpenSSL through its name, except where
 * the row carries a ready answer for empty input.
 */
#include "platform/core/digests.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>

#include "wincrypt_prov.h"

namespace tessarin::core {
namespace {

// Each prefix ends in its separator, so the adjacent string literal in a row completes the URI at
// compile time.
#define TESSARIN_XMLDSIG "http://www.w3.org/2000/09/xmldsig#"
#define TESSARIN_XMLDSIG_MORE "http://www.w3.org/2001/04/xmldsig-more#"
#define TESSARIN_XMLENC "http://www.w3.org/2001/04/xmlenc#"
#define TESSARIN_XMLSEC_URN "urn:ietf:params:xml:ns:qvxmlsec:algorithms:"

// GOST R 34.11-94 (parameters 1.2.643.2.2.30.1) of the empty message. The GOST engine answers something else.
constexpr uint8_t kGost94OfEmpty[32] = {0x98, 0x1e, 0x5f, 0x3c, 0xa3, 0x0c, 0x84, 0x14, 0x87, 0x83, 0x0f,
                                        0x84, 0xfb, 0x43, 0x3e, 0x13, 0xac, 0x11, 0x01, 0x56, 0x9b, 0x9c,
                                        0x13, 0x58, 0x4a, 0xc4, 0x83, 0x23, 0x4c, 0xd6, 0x56, 0xc0};

// A URI or emptyMessage left out of a row takes its default, a null href or an empty span, which
// the code below tests for. A digest without a CNG name has an empty string, not a null pointer,
// because the name lookup builds a string view from it.
constexpr DigestAlgorithm kDigests[] = {
    {.algId = CALG_MD5,
     .oid = "1.2.840.113549.2.5",
     .opensslName = "MD5",
     .size = 16,
     .oidInfoName = u"md5",
     .cngName = u"MD5",
     .w3c = {TESSARIN_XMLDSIG_MORE "md5", "md5"}},
    {.algId = CALG_SHA1,
     .oid = "1.3.14.3.2.26",
     .opensslName = "SHA1",
     .size = 20,
     .oidInfoName = u"sha1",
     .cngName = u"SHA1",
     .w3c = {TESSARIN_XMLDSIG "sha1", "sha1"}},
    {.algId = CALG_SHA_256,
     .oid = "2.16.840.1.101.3.4.2.1",
     .opensslName = "SHA256",
     .size = 32,
     .oidInfoName = u"sha256",
     .cngName = u"SHA256",
     .w3c = {TESSARIN_XMLENC "sha256", "sha256"}},
    {.algId = CALG_SHA_384,
     .oid = "2.16.840.1.101.3.4.2.2",
     .opensslName = "SHA384",
     .size = 48,
     .oidInfoName = u"sha384",
     .cngName = u"SHA384",
     .w3c = {TESSARIN_XMLDSIG_MORE "sha384", "sha384"}},
    {.algId = CALG_SHA_512,
     .oid = "2.16.840.1.101.3.4.2.3",
     .opensslName = "SHA512",
     .size = 64,
     .oidInfoName = u"sha512",
     .cngName = u"SHA512",
     .w3c = {TESSARIN_XMLENC "sha512", "sha512"}},
    {.algId = CALG_GR3411,
     .oid = "1.2.643.2.2.9",
     .opensslName = "md_gost94",
     .size = 32,
     .oidInfoName = u"GOST R 34.11-94",
     .cngName = u"",
     .w3c = {TESSARIN_XMLDSIG_MORE "gostr3411", "gostr3411"},
     .urn = {TESSARIN_XMLSEC_URN "gostr3411", "gostr3411-qvxmlsec"},
     .emptyMessage = kGost94OfEmpty},
    {.algId = CALG_GR3411_2012_256,
     .oid = "1.2.643.7.1.1.2.2",
     .opensslName = "md_gost12_256",
     .size = 32,
     .oidInfoName = u"GOST R 34.11-2012 256 bit",
     .cngName = u"",
     .urn = {TESSARIN_XMLSEC_URN "gostr34112012-256", "gostr3411-2012-256-qvxmlsec"}},
    {.algId = CALG_GR3411_2012_512,
     .oid = "1.2.643.7.1.1.2.3",
     .opensslName = "md_gost12_512",
     .size = 64,
     .oidInfoName = u"GOST R 34.11-2012 512 bit",
     .cngName = u"",
     .urn = {TESSARIN_XMLSEC_URN "gostr34112012-512", "gostr3411-2012-512-qvxmlsec"}},
};

#undef TESSARIN_XMLDSIG
#undef TESSARIN_XMLDSIG_MORE
#undef TESSARIN_XMLENC
#undef TESSARIN_XMLSEC_URN

// The first match wins, so a key repeated in a later row would never reach that row.
template <typename Match>
const DigestAlgorithm* FindDigest(Match match) {
  const auto* it = std::find_if(std::begin(kDigests), std::end(kDigests), match);
  return it == std::end(kDigests) ? nullptr : it;
}

// Folds ASCII letters only, independent of the locale; digits and other characters compare as they
// are.
char16_t FoldCase(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

}  // namespace

std::span<const DigestAlgorithm> DigestAlgorithms() { return kDigests; }

const DigestAlgorithm* FindDigestByAlgId(ALG_ID algId) {
  return FindDigest([&](const DigestAlgorithm& d) { return d.algId == algId; });
}

const DigestAlgorithm* FindDigestByOid(std::string_view oid) {
  return FindDigest([&](const DigestAlgorithm& d) { return oid == d.oid; });
}

const DigestAlgorithm* FindDigestByObject(const ASN1_OBJECT* object) {
  char text[128];
  // The final 1 asks for dotted digits even when OpenSSL knows a name. The result is the full text
  // length, so a value of 128 or more means the buffer holds a truncated OID, which must not be
  // looked up.
  const int n = object ? OBJ_obj2txt(text, sizeof text, object, 1) : 0;
  if (n <= 0 || n >= static_cast<int>(sizeof text)) return nullptr;
  return FindDigestByOid(std::string_view(text, static_cast<size_t>(n)));
}

const DigestAlgorithm* FindDigestByCngName(std::u16string_view name) {
  // Without this test an empty name would match the first row with an empty cngName, GOST R
  // 34.11-94.
  if (name.empty()) return nullptr;
  return FindDigest([&](const DigestAlgorithm& d) {
    return std::ranges::equal(name, std::u16string_view(d.cngName), {}, FoldCase, FoldCase);
  });
}

const DigestAlgorithm* FindDigestByUri(std::string_view href) {
  // The null test must come first, since comparing a string view with a null pointer is undefined.
  // The comparison is case-sensitive.
  auto is = [&](const DigestUri& u) { return u.href && href == u.href; };
  return FindDigest([&](const DigestAlgorithm& d) { return is(d.w3c) || is(d.urn); });
}

const EVP_MD* EvpMdOf(const DigestAlgorithm& digest) {
  const EVP_MD* md = EVP_get_digestbyname(digest.opensslName);
  // Empties the thread's whole queue, including errors queued before this call.
  ERR_clear_error();
  return md;
}

bool ComputeDigest(const DigestAlgorithm& digest, std::span<const uint8_t> data, std::vector<uint8_t>& out) {
  // Answered before OpenSSL is consulted, so this case succeeds even when the digest is
  // unavailable there.
  if (data.empty() && !digest.emptyMessage.empty()) {
    out.assign(digest.emptyMessage.begin(), digest.emptyMessage.end());
    return true;
  }
  const EVP_MD* md = EvpMdOf(digest);
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  const bool ok = md && EVP_Digest(data.data(), data.size(), buf, &n, md, nullptr) == 1;
  ERR_clear_error();
  // Assigned only after hashing succeeds: a failure leaves `out` unchanged, and `data` may be a
  // view of `out`.
  if (ok) out.assign(buf, buf + n);
  return ok;
}

}  // namespace tessarin::core
