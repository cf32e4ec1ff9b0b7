// Test support: CryptEncryptXml and CryptDecryptXml over byte strings, with the test PKI's recipients.
#ifndef TESSARIN_TESTS_XADES_ENCRYPT_ENCRYPTION_H
#define TESSARIN_TESTS_XADES_ENCRYPT_ENCRYPTION_H

#include <windows.h>

#include <string>
#include <vector>

namespace tessarin::test {

// The outcome of one call: its result, the last error after it, and the output text (empty without one).
struct Outcome {
  BOOL ok = FALSE;
  DWORD error = 0;
  std::string output;
  bool touched = false;  // whether the call wrote to the caller's out-pointer
};

// Encrypts the document for the recipient certificates of the families' "recipient" files.
Outcome EncryptFor(const std::vector<std::string>& families, const std::string& document);
// Decrypts with no caller stores.
Outcome Decrypt(const std::string& document);

// The document as libxml2 writes it back: the XML declaration, the element, a line feed.
std::string Serialised(const std::string& element);
// Base64 in 64-character lines with CR LF, as the library writes it.
std::string Base64(const std::string& bytes);

}  // namespace tessarin::test

#endif
