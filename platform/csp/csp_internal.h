// Interface of the providers for the rest of the platform library (certificate side, TLS, CMS): key containers
// made from OpenSSL keys, public keys from DER SubjectPublicKeyInfo, and the OpenSSL key behind a key handle.
// Every function sets the thread's last error on failure, as the CryptoAPI functions do.
#ifndef TESSARIN_PLATFORM_CSP_CSP_INTERNAL_H
#define TESSARIN_PLATFORM_CSP_CSP_INTERNAL_H

#include <openssl/types.h>

#include <string>
#include <string_view>

#include "wincrypt_prov.h"

namespace tessarin::csp {

// The GOST CSP: the default provider of the types PROV_GOST_2001_DH (75), PROV_GOST_2012_256 (80) and
// PROV_GOST_2012_512 (81).
inline constexpr char16_t kGostProviderName[] = u"Tessarin GOST Cryptographic Service Provider";

// Flags of CreateKeyContainer.
inline constexpr DWORD kContainerMachineKeyset = 0x1;  // the machine tree (as CRYPT_MACHINE_KEYSET), else the user's
inline constexpr DWORD kContainerReplace = 0x2;        // replace the key pair of keySpec if the container has one
inline constexpr DWORD kContainerEphemeral = 0x4;      // kept in memory for the life of the process, never written
inline constexpr DWORD kContainerExportable = 0x8;     // the private key may be exported (as CRYPT_EXPORTABLE)

// Stores `key` (a private key: RSA, DSA or GOST R 34.10-2001/2012) as the key pair of `keySpec` (AT_KEYEXCHANGE or
// AT_SIGNATURE) in the container `container` of the provider `providerName` of type `providerType`; an empty
// providerName means the default provider of the type. The container is created when missing; the key pair of the
// other key spec is kept. An existing key pair of keySpec fails with NTE_EXISTS unless kContainerReplace is given.
// The key must suit the provider (GOST keys for types 75/80/81, RSA for 1/24, DSA for 3): else NTE_BAD_KEY.
// On success *providerUsed (may be null) holds the provider's name, for CRYPT_KEY_PROV_INFO.pwszProvName.
BOOL CreateKeyContainer(std::u16string_view container, std::u16string_view providerName, DWORD providerType,
                        DWORD keySpec, EVP_PKEY* key, DWORD flags, std::u16string* providerUsed);

// Imports a DER SubjectPublicKeyInfo (RSA, DSA, GOST R 34.10-2001 / 2012-256 / 2012-512) into the provider hProv and
// returns a public key handle (what CryptImportPublicKeyInfo(Ex) gives). NTE_BAD_PUBLIC_KEY for an unusable key,
// NTE_BAD_KEY when the provider does not handle that kind of key, ERROR_INVALID_HANDLE for an unknown hProv.
// `decoded`: the key of this very SubjectPublicKeyInfo when the caller keeps one (from
// DecodeSubjectPublicKeyInfo); the handle then shares it instead of decoding the DER again.
BOOL ImportSubjectPublicKeyInfo(HCRYPTPROV hProv, const BYTE* der, DWORD cbDer, HCRYPTKEY* phKey,
                                EVP_PKEY* decoded = nullptr);
// The key of a DER SubjectPublicKeyInfo as the providers read it (GOST exchange-key OIDs included), as a new
// reference; nullptr when unusable.
EVP_PKEY* DecodeSubjectPublicKeyInfo(const BYTE* der, DWORD cbDer);

// The OpenSSL key behind a public or private key handle, as a new reference the caller frees with EVP_PKEY_free;
// nullptr with NTE_BAD_KEY for an unknown handle or a symmetric key.
EVP_PKEY* KeyToEvpPkey(HCRYPTKEY hKey);

}  // namespace tessarin::csp

#endif
