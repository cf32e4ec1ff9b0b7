// Evidence fixtures of the referenced-data tests: the shared test PKI's certificates and CRLs, OCSP responses made
// for them by the openssl command line, and XAdES unsigned-property fragments that reference or carry them.
#ifndef TESSARIN_TESTS_REFDATA_EVIDENCE_H
#define TESSARIN_TESTS_REFDATA_EVIDENCE_H

#include <libxml/tree.h>

#include <memory>
#include <string>

#include "ades-core/XadesReferencedData.h"
#include "support/XadesAttributes.h"
#include "tessarin/base/Blob.h"
#include "tests/common/thrown_hresult.h"

namespace tessarin::test {

using Tessarin::CBlob;

inline constexpr char kGost256Uri[] = "urn:ietf:params:xml:ns:qvxmlsec:algorithms:gostr34112012-256";
inline constexpr char kGost256Oid[] = "1.2.643.7.1.1.2.2";

// The DER of a PKI file (.cer or .crl) of the rsa family.
CBlob PkiDer(const std::string& file);
// A BasicOCSPResponse of the rsa family's responder about "signer", its responder named by key or by name.
CBlob OcspBasicResponse(bool byKey);
std::string Base64(const CBlob& bytes);

// Property fragments in the XAdES 1.3.2 namespace (ds: declared by the document that holds them).
std::string CertRef(const CBlob& certificate, bool issuerSerialV2, const std::string& uri = kGost256Uri);
// A CRLRef with a CRLIdentifier (its Number text given, none when empty) or, with withIdentifier false, without.
std::string CrlRef(const CBlob& crl, bool withIdentifier, const std::string& number = "");
std::string OcspRef(const CBlob& basicResponse);
std::string Encapsulated(const std::string& name, const CBlob& value);

std::string CompleteCertificateRefs(const std::string& certs);
std::string CompleteRevocationRefs(const std::string& crlRefs, const std::string& ocspRefs);

// The rsa family's objects that the fixtures reference and carry.
struct CPkiObjects {
  CBlob root = PkiDer("root.cer"), ca = PkiDer("ca.cer"), signer = PkiDer("signer.cer"), responder = PkiDer("ocsp.cer");
  CBlob rootCrl = PkiDer("root.crl"), caCrl = PkiDer("ca.crl");
  CBlob ocsp = OcspBasicResponse(true);  // about signer, its responder by key
};
const CPkiObjects& TestPki();

// The evidence of an X-Long signature by "signer" as properties: references to the CA and root certificates (hash
// only, and with IssuerSerialV2) and the OCSP responder's (hash only), to ca.crl (with identifier) and root.crl
// (without), and to the by-key OCSP response; the CA (unless withCaValue is false), root and responder
// certificates, both CRLs and the response as values (CRLValues first).
std::string FullProperties(bool withCaValue = true);

// A parsed UnsignedSignatureProperties document made of the given children, and the four property lists of it.
class CProperties {
 public:
  explicit CProperties(const std::string& children);
  ~CProperties();
  CProperties(const CProperties&) = delete;
  CProperties& operator=(const CProperties&) = delete;

  xmlNodePtr root() const { return xmlDocGetRootElement(doc_); }
  CXmlNodeList certRefs, revRefs, certValues, revValues;

 private:
  xmlDocPtr doc_;
};

// The signing-certificate reference of "signer": its hash under GOST R 34.11-2012 (256) with issuer and serial.
Tessarin::ASN1::COtherCertID SignerReference();
// Adds the rsa root to the current user's "Root" store (once per program).
void TrustTestRoot();

// ExtractReferencedValidationDataXades over a properties document, the signer's certificate as KeyInfo certificate
// unless keyInfo is false.
struct CExtracted {
  std::unique_ptr<ReferencedValidationData> record;
  DWORD status = 0;
  HRESULT hr = S_OK;
  Tessarin::ASN1::COtherCertIDList certRefs;
  Tessarin::PKI::CAdES::CCompleteRevocationRefs revRefs;
  Tessarin::ASN1::CCertificateValues certValues;
  Tessarin::PKI::CAdES::CRevocationValues revValues;
};
CExtracted Extract(const std::string& properties, const Tessarin::ASN1::COtherCertID& signerRef, bool keyInfo = true,
                   HCERTSTORE extraStore = nullptr, const SignaturePolicy* policy = nullptr);

// The digest of the bytes under a hash OID, as DigestValue text.
std::string DigestText(const CBlob& bytes, const std::string& oid = kGost256Oid);

}  // namespace tessarin::test

#endif
