/*
 * Reads memory through a set of overloads: a structure passes its pointer members on until a
 * string or blob reaches the byte loop in Touch(data, size). Only the reads matter, not their
 * result, so plain numbers and dates held inside a structure are left out. Counts and pointers are
 * used exactly as given, and nothing is changed or freed.
 */
#include "fuzz/walk.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace tessarin::fuzz {

namespace {
// Volatile, so the store in Touch can't be dropped and the compiler has to keep the reads that
// feed it.
volatile uint8_t sink;
}  // namespace

void Touch(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint8_t x = 0;
  // With size 0 the pointer is never dereferenced, so an empty blob may carry null.
  for (size_t i = 0; i < size; ++i) x ^= p[i];
  sink = x;
}

void Touch(const char* text) {
  if (text) Touch(text, std::char_traits<char>::length(text) + 1);
}

void Touch(const char16_t* text) {
  // The size is in bytes and takes in the terminator: u"My" gives (2 + 1) * 2 = 6.
  if (text) Touch(text, (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t));
}

void Touch(const CRYPT_DATA_BLOB& blob) { Touch(blob.pbData, blob.cbData); }

// cbData already counts whole bytes, so the unused bits of the last one need no handling.
void Touch(const CRYPT_BIT_BLOB& bits) { Touch(bits.pbData, bits.cbData); }

void Touch(const CRYPT_ALGORITHM_IDENTIFIER& algorithm) {
  Touch(algorithm.pszObjId);
  Touch(algorithm.Parameters);
}

void Touch(const CERT_PUBLIC_KEY_INFO& key) {
  Touch(key.Algorithm);
  Touch(key.PublicKey);
}

void Touch(DWORD count, const CERT_EXTENSION* extensions) {
  // A count of 0 leaves the array pointer unread.
  for (DWORD i = 0; i < count; ++i) {
    Touch(extensions[i].pszObjId);
    Touch(extensions[i].Value);
  }
}

void Touch(const CERT_INFO& info) {
  Touch(info.SerialNumber);
  Touch(info.SignatureAlgorithm);
  Touch(info.Issuer);
  Touch(info.Subject);
  Touch(info.SubjectPublicKeyInfo);
  Touch(info.IssuerUniqueId);
  Touch(info.SubjectUniqueId);
  Touch(info.cExtension, info.rgExtension);
}

void Touch(const CRL_INFO& info) {
  Touch(info.SignatureAlgorithm);
  Touch(info.Issuer);
  for (DWORD i = 0; i < info.cCRLEntry; ++i) {
    Touch(info.rgCRLEntry[i].SerialNumber);
    Touch(info.rgCRLEntry[i].cExtension, info.rgCRLEntry[i].rgExtension);
  }
  Touch(info.cExtension, info.rgExtension);
}

void Touch(const CRYPT_ATTRIBUTES& attributes) {
  for (DWORD i = 0; i < attributes.cAttr; ++i) {
    Touch(attributes.rgAttr[i].pszObjId);
    for (DWORD j = 0; j < attributes.rgAttr[i].cValue; ++j) Touch(attributes.rgAttr[i].rgValue[j]);
  }
}

void Touch(const CERT_NAME_INFO& name) {
  for (DWORD i = 0; i < name.cRDN; ++i)
    for (DWORD j = 0; j < name.rgRDN[i].cRDNAttr; ++j) {
      Touch(name.rgRDN[i].rgRDNAttr[j].pszObjId);
      Touch(name.rgRDN[i].rgRDNAttr[j].Value);
    }
}

void Touch(const CERT_ID& id) {
  // The identifier members share a union, so only the one that dwIdChoice names may be followed.
  switch (id.dwIdChoice) {
    case CERT_ID_ISSUER_SERIAL_NUMBER:
      Touch(id.IssuerSerialNumber.Issuer);
      Touch(id.IssuerSerialNumber.SerialNumber);
      break;
    case CERT_ID_KEY_IDENTIFIER: Touch(id.KeyId); break;
    case CERT_ID_SHA1_HASH: Touch(id.HashId); break;
    default: std::abort();  // the library hands out only the three kinds of identifier
  }
}

void Touch(const CERT_ENHKEY_USAGE& usage) {
  for (DWORD i = 0; i < usage.cUsageIdentifier; ++i) Touch(usage.rgpszUsageIdentifier[i]);
}

void Touch(const CRYPT_SEQUENCE_OF_ANY& sequence) {
  for (DWORD i = 0; i < sequence.cValue; ++i) Touch(sequence.rgValue[i]);
}

void Touch(const CMSG_SIGNER_INFO& signer) {
  Touch(signer.Issuer);
  Touch(signer.SerialNumber);
  Touch(signer.HashAlgorithm);
  Touch(signer.HashEncryptionAlgorithm);
  Touch(signer.EncryptedHash);
  Touch(signer.AuthAttrs);
  Touch(signer.UnauthAttrs);
}

void Touch(const CMSG_CMS_SIGNER_INFO& signer) {
  // The signer is named by a CERT_ID here, not by issuer and serial number directly, so an
  // unexpected kind of identifier aborts.
  Touch(signer.SignerId);
  Touch(signer.HashAlgorithm);
  Touch(signer.HashEncryptionAlgorithm);
  Touch(signer.EncryptedHash);
  Touch(signer.AuthAttrs);
  Touch(signer.UnauthAttrs);
}

}  // namespace tessarin::fuzz
