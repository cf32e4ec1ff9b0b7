// Test support for verification: the loopback PKI's signers in the current user's stores, signed documents made by
// XadesSign and by the xmlsec1 command line, re-signing after a change, and one call of XadesVerify with its records.
#ifndef TESSARIN_TESTS_XADES_VERIFY_DOCUMENTS_H
#define TESSARIN_TESTS_XADES_VERIFY_DOCUMENTS_H

#include <xades.h>

#include <string>
#include <vector>

namespace tessarin::test {

inline const char* const kGostFamilies[] = {"gost2001", "gost2012_256", "gost2012_512"};
inline const std::string kInvoice = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<Invoice xmlns=\"urn:example:invoice\"><Line n=\"1\">Tea</Line></Invoice>";

// Every family's signer, revoked signer and recipient (with keys) in "My", its CA in "CA", its root in "Root" when trusted and
// else in "CA".
void InstallLoopbackPki(bool trustRoots);
// The family's certificate (by its pki.json name: "signer", "revoked", "recipient") as "My" holds it; the caller frees it.
PCCERT_CONTEXT InMy(const std::string& family, const std::string& name);

// XadesSign of the document; the time-stamped forms ask the loopback authority of family. An empty string when
// signing fails.
std::string Sign(const std::string& document, DWORD type, PCCERT_CONTEXT signer, const std::string& family = "");
// Signs a template (an XMLDSig Signature over the whole document, RSA-SHA256) with the rsa family's signer through
// xmlsec1 --sign; extra are further xmlsec1 arguments.
std::string SignWithXmlsec1(const std::string& templateDocument, const std::string& extra = "");
// The document with its first Signature signed again (every digest and the signature value) with the key of signer.
std::string Resign(const std::string& document, PCCERT_CONTEXT signer);

// The document's XAdES signature with a SignatureTimeStamp of the family's loopback authority appended to its
// unsigned properties, as signing the T form writes it.
std::string AddSignatureTimeStamp(const std::string& document, const std::string& family);

// The first occurrence of from replaced by to (the test fails when from is absent).
std::string Replace(std::string text, const std::string& from, const std::string& to);
// The Base64 text of a certificate.
std::string CertificateBase64(PCCERT_CONTEXT certificate);

struct Record {
  DWORD status = 0;
  DWORD form = 0;
  std::vector<BYTE> signer;  // DER of pSignerCert (empty for none)
  bool signingTime = false, signatureStampTime = false, sigAndRefsStampTime = false;
};
struct Verification {
  BOOL ok = FALSE;
  DWORD error = 0;  // the last error after the call (set to 0 before it)
  bool array = false;
  std::vector<Record> records;
};
Verification Verify(const std::string& document, XML_VERIFY_PARA* para = nullptr, const char* xpath = nullptr);

}  // namespace tessarin::test

#endif
