// An independent check of signed documents: libxml2's canonicalisation and the openssl command line with the GOST
// engine, without any code of the library. Every ds:Signature of a document is checked: each Reference digest, the
// SignedInfo signature under the signer certificate's public key, the certificate in KeyInfo, and for the XAdES
// forms the QualifyingProperties target, the SignedProperties reference and SigningCertificateV2 (CertDigest
// against `openssl dgst`, IssuerSerialV2 against the issuer and serial that `openssl asn1parse` finds).
#ifndef TESSARIN_TESTS_XADES_SIGN_VERIFIER_H
#define TESSARIN_TESTS_XADES_SIGN_VERIFIER_H

#include <string>
#include <vector>

namespace tessarin::test {

struct CheckedSignature {
  std::string id;                       // the Signature's Id attribute
  std::vector<std::string> references;  // URIs of the References, in order
  bool xades = false;                   // has QualifyingProperties
};

struct Verdict {
  std::string fault;  // empty when every signature checks
  std::vector<CheckedSignature> signatures;
};

// family names the test PKI's signer whose certificate every signature must carry and verify under.
Verdict VerifyIndependently(const std::string& xml, const std::string& family);

// Standard Base64 (white space skipped); the empty string for invalid text.
std::string DecodeBase64(const std::string& text);

}  // namespace tessarin::test

#endif
