// The digests the system knows, in one table: for each its OID, CryptoAPI ALG_ID, OpenSSL name, size, CryptoAPI and
// CNG names and the XML signature URIs under which the crypto engine registers it. Every lookup of a digest by one
// of these keys goes through here.
#ifndef TESSARIN_PLATFORM_CORE_DIGESTS_H
#define TESSARIN_PLATFORM_CORE_DIGESTS_H

#include <openssl/types.h>

#include "wincrypt_base.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tessarin::core {

// An XML signature URI of a digest and the name of the xmlsec transform registered under it.
struct DigestUri {
  const char* href = nullptr;  // nullptr: the digest has no URI of this form
  const char* transformName = nullptr;
};

struct DigestAlgorithm {
  ALG_ID algId;
  const char* oid;               // dotted
  const char* opensslName;       // for EVP_get_digestbyname; the GOST digests come from the GOST engine
  size_t size;                   // bytes
  const char16_t* oidInfoName;   // CRYPT_OID_INFO.pwszName
  const char16_t* cngName;       // CNG algorithm identifier; empty when CNG has none
  DigestUri w3c = {};            // under the W3C namespaces (xmldsig, xmlenc, xmldsig-more)
  DigestUri urn = {};            // under the engine's own URN namespace
  // The digest of the empty message where the GOST engine's own value is wrong; empty elsewhere.
  std::span<const uint8_t> emptyMessage = {};
};

// Every row, in a fixed order: MD5, SHA-1, SHA-256, SHA-384, SHA-512, GOST R 34.11-94, GOST R 34.11-2012 256 and 512.
std::span<const DigestAlgorithm> DigestAlgorithms();

// nullptr when no row matches.
const DigestAlgorithm* FindDigestByAlgId(ALG_ID algId);
const DigestAlgorithm* FindDigestByOid(std::string_view oid);
const DigestAlgorithm* FindDigestByObject(const ASN1_OBJECT* object);
const DigestAlgorithm* FindDigestByCngName(std::u16string_view name);  // without regard to case, as CNG compares
const DigestAlgorithm* FindDigestByUri(std::string_view href);         // either form

// The OpenSSL digest, nullptr when OpenSSL lacks it. The GOST digests exist only once the platform has started
// OpenSSL with the GOST engine (platform::GostEngine()); the caller makes sure it has.
const EVP_MD* EvpMdOf(const DigestAlgorithm& digest);

// The digest of data (same start-up condition); false when OpenSSL fails. Leaves the thread's error queue empty.
bool ComputeDigest(const DigestAlgorithm& digest, std::span<const uint8_t> data, std::vector<uint8_t>& out);

}  // namespace tessarin::core

#endif
