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

constexpr char kXades[] = "http://uri.etsi.org/01903/v1.3.2#";

std::string DigestAlgAndValue(const std::string& element, const CBlob& bytes, const std::string& uri) {
  return "<" + element + "><ds:DigestMethod Algorithm=\"" + uri + "\"/><ds:DigestValue>" + DigestText(bytes) +
         "</ds:DigestValue></" + element + ">";
}

std::string Xsd(const Tessarin::CDateTime& time) { return Tessarin::toXsdDateTimeString(time).c_str(); }

}  // namespace

CBlob PkiDer(const std::string& file) {
  const auto bytes = ReadBytes(PkiFile("rsa", file));
  if (bytes.empty()) throw std::runtime_error("missing PKI file " + file);
  return CBlob(bytes);
}

CBlob OcspBasicResponse(bool byKey) {
  const auto dir = MakeTempDir("ocsp");
  const auto file = [](const std::string& name) { return "'" + PkiFile("rsa", name).string() + "'"; };
  const std::string command = "openssl ocsp -index " + file("ca-index.txt") + " -rsigner " + file("ocsp.pem") +
                              " -rkey " + file("ocsp.key") + " -CA " + file("ca.pem") + " -issuer " + file("ca.pem") +
                              " -cert " + file("signer.pem") + " -ndays 1 -respout '" + (dir / "r.der").string() +
                              "'" + (byKey ? " -resp_key_id" : "") + " >/dev/null 2>&1";
  if (RunCommand(command) != 0) throw std::runtime_error("openssl ocsp failed");
  Tessarin::PKI::OCSP::CResponseMessage message;
  message.decode(CBlob(ReadBytes(dir / "r.der")));
  return message.get_response();
}

std::string Base64(const CBlob& bytes) {
  CStringA text;
  if (FAILED(BinaryToStringA(bytes.pbData(), bytes.cbData(), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text)))
    throw std::runtime_error("Base64");
  return text.GetString();
}

std::string DigestText(const CBlob& bytes, const std::string& oid) { return Base64(HashBlobByOid(bytes, oid)); }

std::string CertRef(const CBlob& certificate, bool issuerSerialV2, const std::string& uri) {
  std::string issuerSerial;
  if (issuerSerialV2) {
    Tessarin::ASN1::CIssuerSerial value;
    GetIssuerSerial(value, certificate);
    issuerSerial = "<IssuerSerialV2>" + Base64(value.encode()) + "</IssuerSerialV2>";
  }
  return "<Cert>" + DigestAlgAndValue("CertDigest", certificate, uri) + issuerSerial + "</Cert>";
}

std::string CrlRef(const CBlob& crl, bool withIdentifier, const std::string& number) {
  std::string identifier;
  if (withIdentifier) {
    PCCRL_CONTEXT context = CertCreateCRLContext(X509_ASN_ENCODING, crl.pbData(), crl.cbData());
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

CProperties::CProperties(const std::string& children) {
  const std::string text = std::string("<UnsignedSignatureProperties xmlns=\"") + kXades +
                           "\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">" + children +
                           "</UnsignedSignatureProperties>";
  doc_ = xmlReadMemory(text.data(), int(text.size()), nullptr, "UTF-8", XML_PARSE_NONET);
  if (!doc_) throw std::runtime_error("fragment does not parse: " + text);
  const struct {
    const char* name;
    CXmlNodeList* list;
  } lists[] = {{"CompleteCertificateRefs", &certRefs},
               {"CompleteRevocationRefs", &revRefs},
               {"CertificateValues", &certValues},
               {"RevocationValues", &revValues}};
  for (const auto& l : lists)
    if (xmlNodePtr node = xmlSecFindChild(root(), X(l.name), X(kXades))) l.list->push_back(node);
}

CProperties::~CProperties() { xmlFreeDoc(doc_); }

}  // namespace tessarin::test
