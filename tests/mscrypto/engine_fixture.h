// Test support for the crypto engine: xmlsec started with the engine, the error reports captured, the test PKI,
// and signing and verification of XMLDSig templates through xmlsec's public API.
#ifndef TESSARIN_TESTS_MSCRYPTO_ENGINE_FIXTURE_H
#define TESSARIN_TESTS_MSCRYPTO_ENGINE_FIXTURE_H

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mscrypto/crypto.h"

namespace tessarin::test {

// One report that went through xmlsec's error reporter.
struct EngineError {
  std::string func, object, subject, message;
  int reason = 0;
};

// The reports since the last call (and clears them).
std::vector<EngineError> TakeErrors();
// True when some report's message (or subject) contains the text; with func, a report of that function.
bool Reported(const std::vector<EngineError>& errors, const std::string& text, const std::string& func = "");

// The shared test PKI (fixture test_pki); family is gost2001, gost2012_256, gost2012_512 or rsa.
struct EnginePki {
  std::filesystem::path dir;
  std::string password;
  std::filesystem::path File(const std::string& family, const std::string& name) const { return dir / family / name; }
  // openssl with the PKI's configuration (GOST engine); returns its exit status.
  int Openssl(const std::string& arguments, std::string* output = nullptr) const;
};
const EnginePki& Pki();

// The XMLDSig namespace and a few URIs the tests use.
inline constexpr const char* kDs = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* kDsMore = "http://www.w3.org/2001/04/xmldsig-more#";
inline constexpr const char* kXenc = "http://www.w3.org/2001/04/xmlenc#";
inline constexpr const char* kUrn = "urn:ietf:params:xml:ns:qvxmlsec:algorithms:";

// An enveloped signature template over the whole document, or over "#id" references (one per id).
struct Template {
  Template(std::string signature, std::string digest, std::string content = "<Data>payload</Data>",
           std::vector<std::string> uris = {""})
      : signatureMethod(std::move(signature)),
        digestMethod(std::move(digest)),
        body(std::move(content)),
        references(std::move(uris)) {}
  std::string signatureMethod;
  std::string digestMethod;
  std::string body;
  std::vector<std::string> references;          // reference URIs
  std::string referenceTransforms;              // Transform elements of the references other than ""
  std::string prolog;                           // text before the document element (a DOCTYPE, say)
  std::string keyInfo = "<ds:X509Data><ds:X509Certificate/></ds:X509Data>";
  std::string Xml() const;
};

// A parsed document, freed with it.
struct Doc {
  xmlDocPtr doc = nullptr;
  explicit Doc(const std::string& xml);
  ~Doc();
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  xmlNodePtr Signature() const;
  std::string Text() const;
};

// Reads a KeyInfo with these children for a public key, with the keys manager (may be null) and KeyInfo flags;
// the key, or nullptr.
xmlSecKeyPtr ReadPublicKeyInfo(const std::string& keyInfoChildren, xmlSecKeysMngrPtr mngr = nullptr,
                               unsigned flags = 0);

// The signer's key from a family's PFX (signer.pfx unless named).
xmlSecKeyPtr LoadPfxKey(const std::string& family, const std::string& name = "signer");

// Signs the document's signature with the key (not consumed); returns the signed document, or "" on failure.
std::string Sign(const std::string& xml, xmlSecKeyPtr key, unsigned dsigFlags = 0, bool idReferences = false);

// A keys manager with the family's root as trusted and its CA as untrusted certificate.
xmlSecKeysMngrPtr TrustingManager(const std::string& family);

// Result of a verification: rc of xmlSecDSigCtxVerify and the signature status.
struct Verdict {
  int rc = -1;
  xmlSecDSigStatus status = xmlSecDSigStatusUnknown;
  bool Valid() const { return rc == 0 && status == xmlSecDSigStatusSucceeded; }
};
// Verifies with the manager (not consumed), or with the key when given; with neither, through a default manager.
Verdict Verify(const std::string& xml, xmlSecKeysMngrPtr mngr, xmlSecKeyPtr key = nullptr, unsigned keyInfoFlags = 0,
               time_t verificationTime = 0, bool idReferences = false);

// The text without spaces and line breaks.
std::string Compact(const std::string& text);
// Keys and certificates made with the openssl command line in a temporary folder of their own.
class Forged {
 public:
  Forged();
  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  // The path quoted for a command line.
  std::string P(const std::string& name) const { return "'" + Path(name).string() + "'"; }
  void Run(const std::string& args);
  void Key(const std::string& name);     // RSA, 1024 bits
  void DsaKey(const std::string& name);  // DSA, 1024/160 bits
  // A certificate of subject CN=subject with the key, issued by the issuer's PEM certificate and key (quoted
  // paths); extra is appended to its extensions.
  void Issue(const std::string& subject, const std::string& key, const std::string& issuerPem,
             const std::string& issuerKey, bool ca, int serial, const std::string& extra = "");
  void SelfSigned(const std::string& subject, const std::string& key);
  // subject.pfx with the key and the certificate, under the PKI's password.
  void Pfx(const std::string& subject, const std::string& key);

 private:
  std::filesystem::path dir_;
};

// Base64 of a file's bytes, on one line.
std::string Base64File(const std::filesystem::path& path);
// Text between <tag...> and </tag> of the first such element (prefix included in tag), or "".
std::string ElementText(const std::string& xml, const std::string& tag);
// The xml with the text of the first such element replaced.
std::string ReplaceElementText(const std::string& xml, const std::string& tag, const std::string& text);

}  // namespace tessarin::test

#endif
