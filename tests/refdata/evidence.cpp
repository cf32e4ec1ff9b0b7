/*
 * Builds XAdES evidence for tests and runs the referenced-data extraction on it. The small
 * builders turn certificates, CRLs and an OCSP response into reference and value elements, which
 * FullProperties joins into one set of unsigned properties. Extract parses such a string through
 * CProperties and passes the nodes to the extraction together with a signer reference. The PKI
 * objects are loaded once and shared through TestPki, so references and values are made from the
 * same bytes.
 */
#include "tests/refdata/evidence.h"

#include <xmlsec/xmltree.h>

#include <stdexcept>

#include "ades-core/CadesMsgGetSigningCertId.h"
#include "support/CryptStringConverters.h"
#include "support/HashBlobByOid.h"
#include "tessarin/base/DateTime.h"
#include "tessarin/ocsp/OcspTypes.h"
#include "tests/common/test_env.h"
#include "tests/platform_crypt32/pki.h"

namespace tessarin::test {

namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// The lookup of the four containers uses this same namespace, so the wrapper and the search must
// agree on it.
constexpr char kXades[] = "http://uri.etsi.org/01903/v1.3.2#";

// The digest comes from DigestText with its default algorithm; uri only sets the label in the XML
// and does not change how the hash is computed.
std::string DigestAlgAndValue(const std::string& element, const CBlob& bytes, const std::string& uri) {
  return "<" + element + "><ds:DigestMethod Algorithm=\"" + uri + "\"/><ds:DigestValue>" + DigestText(bytes) +
         "</ds:DigestValue></" + element + ">";
}

std::string Xsd(const Tessarin::CDateTime& time) { return Tessarin::toXsdDateTimeString(time).c_str(); }

}  // namespace

// An absent or empty file raises an error here, so that a test does not go on with an empty blob.
CBlob PkiDer(const std::string& file) {
  const auto bytes = ReadBytes(PkiFile("rsa", file));
  if (bytes.empty()) throw std::runtime_error("missing PKI file " + file);
  return CBlob(bytes);
}

// Has openssl answer for the signer certificate from the CA's index file. By default the response
// names its responder by subject name; byKey switches to the key hash, which leads OcspRef to
// write the other form. Each call creates a new response in a directory of its own.
CBlob OcspBasicResponse(bool byKey) {
  const auto dir = MakeTempDir("ocsp");
  const auto file = [](const std::string& name) { return "'" + PkiFile("rsa", name).string() + "'"; };
  const std::string command = "openssl ocsp -index " + file("ca-index.txt") + " -rsigner " + file("ocsp.pem") +
                              " -rkey " + file("ocsp.key") + " -CA " + file("ca.pem") + " -issuer " + file("ca.pem") +
                              " -cert " + file("signer.pem") + " -ndays 1 -respout '" + (dir / "r.der").string() +
                              "'" + (byKey ? " -resp_key_id" : "") + " >/dev/null 2>&1";
  if (RunCommand(command) != 0) throw std::runtime_error("openssl ocsp failed");
  // The file holds the outer OCSP response; references and values are made over the basic response
  // inside it, so the wrapper is taken off here.
  Tessarin::PKI::OCSP::CResponseMessage message;
  message.decode(CBlob(ReadBytes(dir / "r.der")));
  return message.get_response();
}

std::string Base64(const CBlob& bytes) {
  CStringA text;
  // Written without line breaks, so the text can be placed in an element as one unbroken run.
  if (FAILED(BinaryToStringA(bytes.pbData(), bytes.cbData(), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text)))
    throw std::runtime_error("Base64");
  return text.GetString();
}

std::string DigestText(const CBlob& bytes, const std::string& oid) { return Base64(HashBlobByOid(bytes, oid)); }

// Writes one certificate reference. The issuer and serial number are optional, so that tests can
// cover references identified by digest alone.
std::string CertRef(const CBlob& certificate, bool issuerSerialV2, const std::string& uri) {
  std::string issuerSerial;
  if (issuerSerialV2) {
    Tessarin::ASN1::CIssuerSerial value;
    GetIssuerSerial(value, certificate);
    // The element holds the Base64 of the DER encoding of the issuer and serial number, not
    // readable text.
    issuerSerial = "<IssuerSerialV2>" + Base64(value.encode()) + "</IssuerSerialV2>";
  }
  return "<Cert>" + DigestAlgAndValue("CertDigest", certificate, uri) + issuerSerial + "</Cert>";
}

// The identifier is optional, and within it so is the number: an empty string leaves the Number
// element out. The issuer is the fixed text CN=any, while the issue time is taken from the CRL
// itself.
std::string CrlRef(const CBlob& crl, bool withIdentifier, const std::string& number) {
  std::string identifier;
  if (withIdentifier) {
    PCCRL_CONTEXT context = CertCreateCRLContext(X509_ASN_ENCODING, crl.pbData(), crl.cbData());
    // The time is converted before the context is freed, because pCrlInfo belongs to the context.
    const Tessarin::CDateTime thisUpdate(context->pCrlInfo->ThisUpdate);
    CertFreeCRLContext(context);
    identifier = "<CRLIdentifier><Issuer>CN=any</Issuer><IssueTime>" + Xsd(thisUpdate) + "</IssueTime>" +
                 (number.empty() ? "" : "<Number>" + number + "</Number>") + "</CRLIdentifier>";
  }
  return "<CRLRef>" + DigestAlgAndValue("DigestAlgAndValue", crl, kGost256Uri) + identifier + "</CRLRef>";
}

std::string OcspRef(const CBlob& basicResponse) {
  Tessarin::PKI::OCSP::CBasicResponse decoded;
  decoded.decode(basicResponse);
  const auto& responder = decoded.get_responderID();
  // A responder known by key gets its real key hash; one known by name gets the fixed text CN=any
  // and not its actual name.
  const std::string id = responder.get_type() == Tessarin::PKI::OCSP::CResponderID::ByKey
                             ? "<ByKey>" + Base64(responder.get_value()) + "</ByKey>"
                             : "<ByName>CN=any</ByName>";
  return "<OCSPRef><OCSPIdentifier><ResponderID>" + id + "</ResponderID><ProducedAt>" + Xsd(decoded.get_producedAt()) +
         "</ProducedAt></OCSPIdentifier>" + DigestAlgAndValue("DigestAlgAndValue", basicResponse, kGost256Uri) +
         "</OCSPRef>";
}

std::string Encapsulated(const std::string& name, const CBlob& value) {
  return "<" + name + ">" + Base64(value) + "</" + name + ">";
}

std::string CompleteCertificateRefs(const std::string& certs) {
  return "<CompleteCertificateRefs><CertRefs>" + certs + "</CertRefs></CompleteCertificateRefs>";
}

std::string CompleteRevocationRefs(const std::string& crlRefs, const std::string& ocspRefs) {
  return "<CompleteRevocationRefs><CRLRefs>" + crlRefs + "</CRLRefs><OCSPRefs>" + ocspRefs +
         "</OCSPRefs></CompleteRevocationRefs>";
}

const CPkiObjects& TestPki() {
  // Built on first use and then shared by later callers; if the constructor throws, the next call
  // tries again.
  static const CPkiObjects pki;
  return pki;
}

// References the CA, root and responder certificates, two CRLs and the OCSP response, mixing
// references with and without identifiers. With withCaValue false the CA is still referenced but
// its value is left out, which gives a reference that the embedded values cannot satisfy.
std::string FullProperties(bool withCaValue) {
  const CPkiObjects& k = TestPki();
  return CompleteCertificateRefs(CertRef(k.ca, false) + CertRef(k.root, true) + CertRef(k.responder, false)) +
         CompleteRevocationRefs(CrlRef(k.caCrl, true, "1") + CrlRef(k.rootCrl, false), OcspRef(k.ocsp)) +
         "<CertificateValues>" + (withCaValue ? Encapsulated("EncapsulatedX509Certificate", k.ca) : "") +
         Encapsulated("EncapsulatedX509Certificate", k.root) + Encapsulated("EncapsulatedX509Certificate", k.responder) +
         "</CertificateValues>" +
         "<RevocationValues><CRLValues>" + Encapsulated("EncapsulatedCRLValue", k.caCrl) +
         Encapsulated("EncapsulatedCRLValue", k.rootCrl) + "</CRLValues><OCSPValues>" +
         Encapsulated("EncapsulatedOCSPValue", k.ocsp) + "</OCSPValues></RevocationValues>";
}

Tessarin::ASN1::COtherCertID SignerReference() {
  Tessarin::ASN1::COtherCertID id;
  GetOtherCertID(id, TestPki().signer, Tessarin::ASN1::CAlgorithmIdentifier(kGost256Oid), true);
  return id;
}

// Adds the test root to the current user's Root store. The static initialiser makes this happen
// once per process; if it throws, the variable stays uninitialised and a later call makes a new
// attempt.
void TrustTestRoot() {
  static const bool done = [] {
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"Root");
    const CBlob& der = TestPki().root;
    // Replacing an existing entry lets repeated test runs succeed when the root is already in the
    // store.
    const bool added = root && CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.pbData(), der.cbData(),
                                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(root, 0);
    if (!added) throw std::runtime_error("root not trusted");
    return true;
  }();
  (void)done;
}

CExtracted Extract(const std::string& properties, const Tessarin::ASN1::COtherCertID& signerRef, bool keyInfo,
                   HCERTSTORE extraStore, const SignaturePolicy* policy) {
  const CProperties p(properties);
  CExtracted out;
  const CBlob& signer = TestPki().signer;
  // Without keyInfo this stays null, and the extraction receives the address of a null pointer and
  // not a null address.
  PCCERT_CONTEXT keyInfoCert =
      keyInfo ? CertCreateCertificateContext(X509_ASN_ENCODING, signer.pbData(), signer.cbData()) : nullptr;
  // The extraction writes straight into the fields of out, so a test can look at them together
  // with the result code.
  out.hr = ThrownHResult([&] {
    ExtractReferencedValidationDataXades(out.record, signerRef, &keyInfoCert, p.root(), p.certRefs, p.revRefs,
                                         p.certValues, p.revValues, &out.status, extraStore, policy, out.certRefs,
                                         out.revRefs, out.certValues, out.revValues);
  });
  CertFreeCertificateContext(keyInfoCert);
  return out;
}

CProperties::CProperties(const std::string& children) {
  // The wrapper declares the default namespace, so the builders can write their elements without a
  // prefix, and it binds the ds prefix used by the digest elements.
  const std::string text = std::string("<UnsignedSignatureProperties xmlns=\"") + kXades +
                           "\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">" + children +
                           "</UnsignedSignatureProperties>";
  // Network access is turned off for the parser. If parsing fails, doc_ is null and the
  // constructor throws, so there is no document to free although the destructor does not run.
  doc_ = xmlReadMemory(text.data(), int(text.size()), nullptr, "UTF-8", XML_PARSE_NONET);
  if (!doc_) throw std::runtime_error("fragment does not parse: " + text);
  const struct {
    const char* name;
    CXmlNodeList* list;
  } lists[] = {{"CompleteCertificateRefs", &certRefs},
               {"CompleteRevocationRefs", &revRefs},
               {"CertificateValues", &certValues},
               {"RevocationValues", &revValues}};
  // A container that is absent from the fragment leaves its list empty, which lets tests pass
  // partial properties.
  for (const auto& l : lists)
    if (xmlNodePtr node = xmlSecFindChild(root(), X(l.name), X(kXades))) l.list->push_back(node);
}

// The nodes put into the lists belong to this document, so they must not be used once the object
// is gone.
CProperties::~CProperties() { xmlFreeDoc(doc_); }

}  // namespace tessarin::test
