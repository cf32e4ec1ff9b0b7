/*
 * Reads certificate and revocation references and values out of XAdES unsigned-property elements
 * and turns them into the ASN.1 types that CAdES uses. ExtractAttributesXades walks the four lists
 * of elements; the Read helpers each convert one kind of element and rely on Required, Text and
 * Base64Of for lookup and decoding. A malformed mandatory part throws. Because results gather in
 * locals until all elements are read, such a throw leaves the caller's lists as they were, and new
 * entries are placed after those the caller already had.
 */
#include <xmlsec/xmltree.h>

#include <cstring>
#include <string>

#include "ades-core/RevocationValuesAppend.h"
#include "ades-core/XadesReferencedData.h"
#include "support/CryptStringConverters.h"
#include "support/GostAlgorithms.h"
#include "support/Trace.h"
#include "support/XmlNamespaces.h"
#include "tessarin/asn1/Context.h"
#include "tessarin/base/Error.h"

using Tessarin::CBlob;
using Tessarin::CBlobList;
using namespace Tessarin::ASN1;
using namespace Tessarin::PKI::CAdES;

namespace {

constexpr char kSite[] = "ExtractAttributesXades";
constexpr char kXmlSpace[] = " \t\r\n";
constexpr DWORD kErrorUnknownProperty = 1608;

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Looks at direct children only, matching local name and namespace, and returns null when there is
// none; use it for optional elements and Required for mandatory ones.
xmlNodePtr Child(xmlNodePtr parent, const char* name, const char* ns = kXades132Namespace) {
  return xmlSecFindChild(parent, X(name), X(ns));
}

// A required child: missing, its message is traced and E_INVALIDARG thrown.
xmlNodePtr Required(xmlNodePtr parent, const char* name, const char* message, const char* ns = kXades132Namespace) {
  xmlNodePtr child = Child(parent, name, ns);
  if (!child) {
    QV_TRACE(kSite, "%s", message);
    AtlThrow(E_INVALIDARG);
  }
  return child;
}

// The content of the element's first child node; empty when there is none.
std::string Text(xmlNodePtr element) {
  const xmlNodePtr first = element->children;
  return first && first->content ? reinterpret_cast<const char*>(first->content) : "";
}

CBlob DecodeBase64(const std::string& text) {
  CStringA bytes;
  const HRESULT _hr = Base64ToBinaryA(text.data(), static_cast<DWORD>(text.size()), bytes);
  QV_CHECK_HR(kSite, _hr);
  // The length is passed explicitly because decoded bytes may contain zeros, at which a C-string
  // constructor would stop.
  return CBlob(reinterpret_cast<const BYTE*>(bytes.GetString()), static_cast<DWORD>(bytes.GetLength()));
}

// Base64 text with its spaces and line breaks removed first.
CBlob Base64Of(xmlNodePtr element) {
  std::string text = Text(element);
  std::erase_if(text, [](char c) { return c == ' ' || c == '\r' || c == '\n'; });
  return DecodeBase64(text);
}

// The run of elements of one name: the first child of that name and the siblings of the same name that follow it
// directly. Another element name ends the run (an OtherCertificate or OtherValues sibling is not a value).
template <class F>
void ForEachInRun(xmlNodePtr parent, const char* name, F f) {
  // xmlSecGetNextElementNode skips text nodes, so white space between elements does not end the
  // run. Children Cert, Cert, Other, Cert give two calls of f; elements before the first match are
  // passed over, and no match gives no call.
  for (xmlNodePtr node = Child(parent, name); node; node = xmlSecGetNextElementNode(node->next)) {
    if (!xmlSecCheckNodeName(node, X(name), X(kXades132Namespace))) break;
    f(node);
  }
}

// DigestMethod and DigestValue inside container as the algorithm-and-value form, the algorithm by its OID alone.
// separator is what the messages put between the function's name and "node": "" or ",".
COtherHashAlgAndValue ReadDigest(xmlNodePtr container, const char* separator) {
  const std::string method = std::string("ExtractAttributesXades()") + separator + " node \"DigestMethod\" not found.\n";
  const std::string value = std::string("ExtractAttributesXades()") + separator + " node \"DigestValue\" not found.\n";
  xmlNodePtr digestMethod = Required(container, "DigestMethod", method.c_str(), kDsNamespace);
  xmlChar* algorithm = xmlGetProp(digestMethod, X("Algorithm"));
  if (!algorithm) {
    QV_TRACE(kSite, "ExtractAttributesXades() can't get property \"Algorithm\".\n");
    AtlThrow(E_INVALIDARG);
  }
  // xmlGetProp returns a copy that this function must release, so it is freed before the empty-OID
  // check can throw. An empty OID marks an algorithm the conversion does not know.
  CStringA hashOid;
  GetDigestAlgOidFromDigestMethod(CStringA(reinterpret_cast<const char*>(algorithm)), hashOid);
  xmlFree(algorithm);
  if (hashOid.IsEmpty()) {
    QV_TRACE(kSite, "ExtractAttributesXades() unknown hash algorithm.\n");
    AtlThrow(E_INVALIDARG);
  }
  const CBlob digest = Base64Of(Required(container, "DigestValue", value.c_str(), kDsNamespace));
  return COtherHashAlgAndValue(digest, CAlgorithmIdentifier(hashOid.GetString()));
}

// xsd:dateTime text that must not be empty; empty, the message is traced and E_INVALIDARG thrown.
Tessarin::CDateTime ReadTime(xmlNodePtr element, const char* name) {
  const std::string text = Text(element);
  if (text.empty()) {
    QV_TRACE(kSite, "Error: ExtractAttributesXades() Incorrect node \"%s\" node content.\n", name);
    AtlThrow(E_INVALIDARG);
  }
  return Tessarin::fromXsdDateTimeString(text.c_str());
}

// A CRL number: decimal digits, white space around them allowed. A leading zero does not make the text octal.
CBigInteger ReadCrlNumber(xmlNodePtr element) {
  const std::string text = Text(element);
  const size_t first = text.find_first_not_of(kXmlSpace);
  // Trims by position: for " 0012\n" first is 1 and the last digit is at 4, so the length is 4 + 1
  // - 1 = 4 and digits is "0012". Text of white space alone becomes empty and is rejected below.
  const std::string digits = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(kXmlSpace) + 1 - first);
  CBigInteger number;
  // Signs and prefixes such as "-5" or "0x1F" are refused here, before the converter could give
  // them a meaning of its own.
  bool valid = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  if (valid) {
    // A CHResultException from the converter is turned into the same trace and E_INVALIDARG as bad
    // text; other exceptions pass through.
    try {
      ASN1StringToBigInteger(digits.c_str(), number);
    } catch (const Tessarin::CHResultException&) {
      valid = false;
    }
  }
  if (!valid) {
    QV_TRACE(kSite, "ExtractAttributesXades() invalid crl number.\n");
    AtlThrow(E_INVALIDARG);
  }
  return number;
}

void ReadCertRefs(xmlNodePtr element, COtherCertIDList& out) {
  xmlNodePtr certRefs = Child(element, "CertRefs");
  // CertRefs is optional: without it nothing is added and no error is raised.
  if (!certRefs) return;
  ForEachInRun(certRefs, "Cert", [&](xmlNodePtr cert) {
    xmlNodePtr digest = Required(cert, "CertDigest", "ExtractAttributesXades(), node \"CertDigest\" not found.\n");
    const COtherHashAlgAndValue hash = ReadDigest(digest, ",");
    COtherCertID id(hash.get_hashValue(), hash.get_hashAlgorithm());
    // IssuerSerial is tested first and hides IssuerSerialV2: when both are present, id keeps the
    // hash alone.
    if (xmlNodePtr issuerSerial = Child(cert, "IssuerSerial")) {
      // Version 1's IssuerSerial adds nothing: the reference is matched on the certificate hash alone.
      if (Child(issuerSerial, "X509IssuerName", kDsNamespace) && Child(issuerSerial, "X509SerialNumber", kDsNamespace))
        QV_TRACE(kSite, "ExtractAttributesXades() use hash only.\n");
    } else if (xmlNodePtr issuerSerialV2 = Child(cert, "IssuerSerialV2")) {
      CIssuerSerial value;
      // The text is the base64 of an encoded IssuerSerial, so issuer and serial number are decoded
      // together rather than from separate child elements.
      value.decode(DecodeBase64(Text(issuerSerialV2)));
      id.put_issuerSerial(&value);
    }
    out.push_back(id);
  });
}

// Digest, OCSPIdentifier, ResponderID and ProducedAt are all mandatory; if one is missing, the
// exception ends the whole extraction, not just this reference.
COcspResponsesID ReadOcspRef(xmlNodePtr ocspRef) {
  COcspResponsesID ref;
  const COtherHash hash(ReadDigest(
      Required(ocspRef, "DigestAlgAndValue", "ExtractAttributesXades() node \"DigestAlgAndValue\" not found.\n"), ""));
  ref.put_ocspRepHash(&hash);
  xmlNodePtr identifier =
      Required(ocspRef, "OCSPIdentifier", "ExtractAttributesXades() node \"OCSPIdentifier\" not found.\n");
  xmlNodePtr responder =
      Required(identifier, "ResponderID", "ExtractAttributesXades() node \"ResponderID\" not found.\n");
  xmlNodePtr producedAt =
      Required(identifier, "ProducedAt", "ExtractAttributesXades() node \"ProducedAt\" not found.\n");
  ref.ocspIdentifier.producedAt = ReadTime(producedAt, "ProducedAt");
  // ByName is tested first, so it decides if both kinds are present.
  if (Child(responder, "ByName")) {
    // The name is not read: the reference matches a by-name responder whatever its name.
    ref.ocspIdentifier.ocspResponderID = Tessarin::PKI::OCSP::CResponderID();
  } else if (xmlNodePtr byKey = Child(responder, "ByKey")) {
    // An empty key is refused, as it could not identify a responder.
    if (Text(byKey).empty()) {
      QV_TRACE(kSite, "ExtractAttributesXades() node \"ByKey\" not found.\n");
      AtlThrow(E_INVALIDARG);
    }
    ref.ocspIdentifier.ocspResponderID =
        Tessarin::PKI::OCSP::CResponderID(Tessarin::PKI::OCSP::CResponderID::ByKey, Base64Of(byKey));
  } else {
    QV_TRACE(kSite, "ExtractAttributesXades() unknown ResponderID type\n");
    AtlThrow(HRESULT_FROM_WIN32(kErrorUnknownProperty));
  }
  // Set for by-key responders as well; for by-name ones it goes with the default-constructed
  // ResponderID, which carries no name from the XML.
  ref.ignoreName = true;
  return ref;
}

CCrlValidatedID ReadCrlRef(xmlNodePtr crlRef) {
  CCrlValidatedID ref;
  ref.crlHash.put_otherHash(ReadDigest(
      Required(crlRef, "DigestAlgAndValue", "ExtractAttributesXades() node \"DigestAlgAndValue\" not found.\n"), ""));
  xmlNodePtr identifier = Child(crlRef, "CRLIdentifier");
  if (!identifier) {
    QV_TRACE(kSite, "ExtractAttributesXades() node \"CRLIdentifier\" not found.\n");
    // The reference then rests on the hash alone; ignoreName is left at its default since no
    // issuer was given.
    return ref;
  }
  // The issuer must be there but is not compared (ignoreName): the CRL is named by hash, time and number.
  Required(identifier, "Issuer", "ExtractAttributesXades() node \"Issuer\" not found.\n");
  CCrlIdentifier value;
  value.crlIssuedTime =
      ReadTime(Required(identifier, "IssueTime", "ExtractAttributesXades() node \"IssueTime\" not found.\n"),
               "IssueTime");
  // Number is optional: without it the reference keeps hash and issue time, and only a trace is
  // written. When present it must be valid, or ReadCrlNumber throws.
  if (xmlNodePtr number = Child(identifier, "Number")) {
    const CBigInteger crlNumber = ReadCrlNumber(number);
    value.put_crlNumber(&crlNumber);
  } else {
    QV_TRACE(kSite, "ExtractAttributesXades() node \"Number\" not found.\n");
  }
  ref.put_crlIdentifier(&value);
  ref.ignoreName = true;
  return ref;
}

}  // namespace

void ExtractAttributesXades(xmlNodePtr, const CXmlNodeList& certRefElements, const CXmlNodeList& revRefElements,
                            const CXmlNodeList& certValueElements, const CXmlNodeList& revValueElements,
                            COtherCertIDList& certRefs, CCompleteRevocationRefs& revRefs,
                            CCertificateValues& certValues, CRevocationValues& revValues) {
  QV_TRACE(kSite, "ExtractAttributesXades() extracting unsigned attributes...\n");

  QV_TRACE(kSite, "ExtractAttributesXades() extracting certificate-values...\n");
  // Certificates from all elements are merged into one list in the order met; an element without
  // any adds nothing.
  CCertificateValues newCertValues;
  for (xmlNodePtr element : certValueElements)
    ForEachInRun(element, "EncapsulatedX509Certificate",
                 [&](xmlNodePtr value) { newCertValues.push_back(CCertificateValue(Base64Of(value))); });

  QV_TRACE(kSite, "ExtractAttributesXades() extracting revocation-values...\n");
  CBlobList newCrls, newOcsps;
  for (xmlNodePtr element : revValueElements) {
    // Either group may be absent, and an element holding neither adds nothing.
    if (xmlNodePtr ocspValues = Child(element, "OCSPValues"))
      ForEachInRun(ocspValues, "EncapsulatedOCSPValue", [&](xmlNodePtr value) { newOcsps.push_back(Base64Of(value)); });
    if (xmlNodePtr crlValues = Child(element, "CRLValues"))
      ForEachInRun(crlValues, "EncapsulatedCRLValue", [&](xmlNodePtr value) { newCrls.push_back(Base64Of(value)); });
  }

  QV_TRACE(kSite, "ExtractAttributesXades() extracting certificate-references...\n");
  COtherCertIDList newCertRefs;
  for (xmlNodePtr element : certRefElements) ReadCertRefs(element, newCertRefs);

  COcspListID ocspRefs;
  CCRLListID crlRefs;
  bool lastHadOcspRefs = false, lastHadCrlRefs = false;
  for (xmlNodePtr element : revRefElements) {
    xmlNodePtr ocspRefsElement = Child(element, "OCSPRefs");
    if (ocspRefsElement)
      ForEachInRun(ocspRefsElement, "OCSPRef", [&](xmlNodePtr ref) { ocspRefs.push_back(ReadOcspRef(ref)); });
    xmlNodePtr crlRefsElement = Child(element, "CRLRefs");
    if (crlRefsElement)
      ForEachInRun(crlRefsElement, "CRLRef", [&](xmlNodePtr ref) { crlRefs.push_back(ReadCrlRef(ref)); });
    lastHadOcspRefs = ocspRefsElement != nullptr;
    lastHadCrlRefs = crlRefsElement != nullptr;
  }
  CCrlOcspRef crlOcspRef;
  if (lastHadOcspRefs) crlOcspRef.put_ocspids(&ocspRefs);
  if (lastHadCrlRefs) crlOcspRef.put_crlids(&crlRefs);

  // Everything is read: the outputs change only now, and copying into them is all that can still fail.
  COtherCertIDList allCertRefs = certRefs;
  // The additions go into working copies, behind the caller's existing entries, so a failure while
  // appending leaves the caller's lists untouched.
  for (const COtherCertID& id : newCertRefs) allCertRefs.push_back(id);
  CCertificateValues allCertValues = certValues;
  for (const CCertificateValue& value : newCertValues) allCertValues.push_back(value);
  CCompleteRevocationRefs allRevRefs = revRefs;
  // All revocation references of this call share one entry, which is added even when
  // revRefElements is empty.
  allRevRefs.push_back(crlOcspRef);
  CRevocationValues allRevValues = revValues;
  AppendRevocationValues(allRevValues, &newCrls, &newOcsps);
  certRefs = std::move(allCertRefs);
  certValues = std::move(allCertValues);
  revRefs = std::move(allRevRefs);
  revValues = allRevValues;

  QV_TRACE(kSite, "ExtractAttributesXades() unsigned attributes extracted.\n");
}
