/*
 * Writes the evidence collected for a signature under one XML element, first as references and
 * then as full values. MakeXAdES_X_Long reads the sink's pool, takes the signer's certificate out
 * of its own copies, and adds certificate references, revocation references, certificate values
 * and revocation values in that order. The helpers build the nested elements, and a group without
 * entries gets no element. Failures are thrown, and elements added before one are not rolled back
 * here.
 */
#include "xades/LongTermValues.h"

#include <xmlsec/xmltree.h>

#include "cades/CadesReferences.h"
#include "support/GostAlgorithms.h"
#include "support/Trace.h"
#include "support/XmlNamespaces.h"
#include "tessarin/asn1/Context.h"
#include "tessarin/asn1/Name.h"
#include "tessarin/base/Utf.h"
#include "xades/EndCertificateRemoval.h"
#include "xades/StampRequest.h"

using Tessarin::CBlob;
using Tessarin::ASN1::COtherCertID;
using Tessarin::ASN1::COtherHashAlgAndValue;
using namespace Tessarin::PKI::CAdES;

namespace {

constexpr char kSite[] = "MakeXAdES_X_Long";

// Because this never returns, callers can use a pointer right after testing it, and a branch that
// ends here needs no value.
[[noreturn]] void Fail(const char* message) {
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  QV_TRACE(kSite, "%s", message);
  AtlThrow(E_INVALIDARG);
}

// Callers use the result without testing it, so a failed creation has to surface inside
// AddStampChild, which gets the ready-made message for that purpose.
xmlNodePtr Child(xmlNodePtr parent, const char* name) {
  CStringA message;
  message.Format("MakeXAdES_X_Long() can't create \"%s\" node\n", name);
  return AddStampChild(parent, name, kSite, message);
}

// A child element holding text; the text is escaped as it is written.
xmlNodePtr TextChild(xmlNodePtr parent, const char* name, const std::string& text) {
  xmlNodePtr node = Child(parent, name);
  xmlNodeAddContent(node, reinterpret_cast<const xmlChar*>(text.c_str()));
  return node;
}

// A ds element with its own declaration of the ds prefix.
xmlNodePtr DsChild(xmlNodePtr parent, const char* name) {
  // The element has to exist first, because xmlNewNs attaches the declaration to it; only then can
  // xmlSetNs move the element into that namespace.
  xmlNodePtr node = Child(parent, name);
  xmlNsPtr ds = xmlNewNs(node, reinterpret_cast<const xmlChar*>(kDsNamespace), reinterpret_cast<const xmlChar*>("ds"));
  if (!ds) Fail("MakeXAdES_X_Long() can't create new namespace \"ds\"\n");
  xmlSetNs(node, ds);
  return node;
}

// ds:DigestMethod and ds:DigestValue of a hash under one of the GOST digests.
void AddDigest(xmlNodePtr parent, const COtherHashAlgAndValue& hash, const char* unknownOidMessage) {
  CStringA method;
  // Resolved before either element is added, so an unknown algorithm leaves no half-written digest
  // under parent.
  if (!GetDigestMethodFromDigestAlgOid(hash.get_hashAlgorithm().get_algorithm(), method)) Fail(unknownOidMessage);
  xmlNodePtr digestMethod = DsChild(parent, "DigestMethod");
  xmlSetProp(digestMethod, reinterpret_cast<const xmlChar*>("Algorithm"),
             reinterpret_cast<const xmlChar*>(method.GetString()));
  xmlNodeAddContent(DsChild(parent, "DigestValue"),
                    reinterpret_cast<const xmlChar*>(CompactBase64(hash.get_hashValue(), kSite).GetString()));
}

// An empty string is taken as the sign of a failed conversion, so no empty time element is
// written.
std::string XsdTime(const Tessarin::CDateTime& time) {
  std::string text = Tessarin::toXsdDateTimeString(time).str();
  if (text.empty()) Fail("MakeXAdES_X_Long() toXsdDateTimeString() can't create time.\n");
  return text;
}

// Decodes a DER name and renders it as text; the UTF-16 result is converted because libxml2
// expects UTF-8.
std::string NameText(const CBlob& der) {
  Tessarin::ASN1::CName name;
  name.decode(der);
  return Tessarin::Utf16ToUtf8(name.toString().str());
}

// Writes one Cert per reference, in list order. The containers are created before the loop, so the
// caller skips the call for an empty list.
void AddCertificateRefs(xmlNodePtr usp, const Tessarin::CDllList<COtherCertID>& refs) {
  xmlNodePtr certRefs = Child(Child(usp, "CompleteCertificateRefsV2"), "CertRefs");
  QV_TRACE(kSite, "MakeXAdES_X_Long() adding certificate-references...\n");
  for (const COtherCertID& ref : refs) {
    // Null here means the identifier uses the bare SHA-1 form, which is refused.
    const COtherHashAlgAndValue* hash = ref.get_otherCertHash().get_otherHash();
    if (!hash) Fail("MakeXAdES_X_Long() Incorrect hash algorithm sha1\n");
    xmlNodePtr cert = Child(certRefs, "Cert");
    AddDigest(Child(cert, "CertDigest"), *hash,
              "MakeXAdES_X_Long() GetDigestMethodFromDigestAlgOid() unknown hash algorithm oid\n");
    // The issuer and serial number are optional; without them the Cert holds only its digest.
    if (const Tessarin::ASN1::CIssuerSerial* issuerSerial = ref.get_issuerSerial()) {
      const CBlob der = issuerSerial->encode();
      CStringA text;
      // Only the Base64 step is covered: its CAtlException gets a message of its own and becomes
      // E_INVALIDARG, while an error from encode() above passes unchanged.
      try {
        text = CompactBase64(der, kSite);
      } catch (const CAtlException&) {
        Fail("MakeXAdES_X_Long() can't encode issuer-serial to base64.\n");
      }
      xmlNodePtr node = xmlSecAddChild(cert, reinterpret_cast<const xmlChar*>("IssuerSerialV2"), nullptr);
      if (!node) Fail("MakeXAdES_X_Long() can't create \"IssuerSerialV2\" node.\n");
      xmlNodeAddContent(node, reinterpret_cast<const xmlChar*>(text.GetString()));
    }
  }
}

void AddOcspRef(xmlNodePtr ocspRefs, const COcspResponsesID& id) {
  // This test and the next come before the first Child call, so a response without a usable digest
  // adds nothing to the tree.
  const Tessarin::ASN1::COtherHash* repHash = id.get_ocspRepHash();
  if (!repHash || !repHash->get_otherHash()) Fail("MakeXAdES_X_Long() Incorrect hash algorithm sha1.\n");
  if (!repHash->get_otherHash()->get_hashValue().cbData()) Fail("MakeXAdES_X_Long() Incorrect hash value pointer.\n");
  xmlNodePtr ocspRef = Child(ocspRefs, "OCSPRef");
  xmlNodePtr ocspIdentifier = Child(ocspRef, "OCSPIdentifier");
  xmlNodePtr responderId = Child(ocspIdentifier, "ResponderID");
  const std::string producedAt = XsdTime(id.ocspIdentifier.producedAt);
  const Tessarin::PKI::OCSP::CResponderID& responder = id.ocspIdentifier.ocspResponderID;
  // A key identifier is raw bytes and is written as Base64, while a name is DER and is written as
  // readable text. Any other type is refused.
  if (responder.get_type() == Tessarin::PKI::OCSP::CResponderID::ByKey)
    TextChild(responderId, "ByKey", CompactBase64(responder.get_value(), kSite).str());
  else if (responder.get_type() == Tessarin::PKI::OCSP::CResponderID::ByName)
    TextChild(responderId, "ByName", NameText(responder.get_value()));
  else
    Fail("MakeXAdES_X_Long() Incorrect node type\n");
  TextChild(ocspIdentifier, "ProducedAt", producedAt);
  AddDigest(Child(ocspRef, "DigestAlgAndValue"), *repHash->get_otherHash(),
            "MakeXAdES_X_Long() GetDigestMethodFromDigestAlgOid() unknown hash algorithm oid\n");
}

// The digest is required and the identifier optional: without one, the CRLRef stands with its
// digest alone.
void AddCrlRef(xmlNodePtr crlRefs, const CCrlValidatedID& id) {
  const COtherHashAlgAndValue* hash = id.crlHash.get_otherHash();
  if (!hash) Fail("MakeXAdES_X_Long() Incorrect hash algorithm sha1.\n");
  if (!hash->get_hashValue().cbData()) Fail("MakeXAdES_X_Long() Incorrect hash pointer.\n");
  xmlNodePtr crlRef = Child(crlRefs, "CRLRef");
  AddDigest(Child(crlRef, "DigestAlgAndValue"), *hash,
            "MakeXAdES_X_Long() GetDigestMethodFromDigestAlgOid() unknown hash algorithm oid.\n");
  const CCrlIdentifier* identifier = id.get_crlIdentifier();
  if (!identifier) {
    QV_TRACE(kSite, "MakeXAdES_X_Long() CRL identifier not found.\n");
    return;
  }
  // Stays empty when the identifier has no CRL number, and the Number element is then left out at
  // the end.
  std::string number;
  if (const Tessarin::ASN1::CBigInteger* crlNumber = identifier->get_crlNumber()) {
    try {
      Tessarin::ASN1::CContext context;
      number = Tessarin::ASN1::BigIntegerToASN1String(context, *crlNumber);
    } catch (...) {
      Fail("MakeXAdES_X_Long() invalid crl number.\n");
    }
  }
  // Time and issuer are converted before CRLIdentifier is created, so a failure in either leaves
  // no partial identifier element.
  const std::string issueTime = XsdTime(identifier->crlIssuedTime);
  const std::string issuer = NameText(identifier->crlissuer);
  xmlNodePtr crlIdentifier = Child(crlRef, "CRLIdentifier");
  TextChild(crlIdentifier, "Issuer", issuer);
  TextChild(crlIdentifier, "IssueTime", issueTime);
  if (!number.empty()) TextChild(crlIdentifier, "Number", number);
}

// A missing list and an empty one count the same, which also makes the dereference in
// AddRevocationRefs valid.
bool HasCrls(const CCrlOcspRef& ref) { return ref.get_crlids() && ref.get_crlids()->size(); }
bool HasOcsp(const CCrlOcspRef& ref) { return ref.get_ocspids() && ref.get_ocspids()->size(); }

// The signer's entry comes first. Without any revocation data there is no CompleteRevocationRefs.
void AddRevocationRefs(xmlNodePtr usp, const CCompleteRevocationRefs& refs) {
  QV_TRACE(kSite, "MakeXAdES_X_Long() adding revocation-references...\n");
  bool anyCrl = false;
  bool anyOcsp = false;
  // A first pass only finds out which containers are needed, because each is created once for all
  // entries. If entry 1 has a CRL and entry 2 an OCSP response, both flags end up true and each
  // container receives one reference.
  for (const CCrlOcspRef& ref : refs) {
    anyCrl = anyCrl || HasCrls(ref);
    anyOcsp = anyOcsp || HasOcsp(ref);
  }
  if (!anyCrl && !anyOcsp) return;
  xmlNodePtr complete = Child(usp, "CompleteRevocationRefs");
  // Null only if no entry has CRLs; HasCrls is then false for each entry below, so the null is
  // never passed on. The same holds for ocspRefs.
  xmlNodePtr crlRefs = anyCrl ? Child(complete, "CRLRefs") : nullptr;
  xmlNodePtr ocspRefs = anyOcsp ? Child(complete, "OCSPRefs") : nullptr;
  // Handling OCSP first within an entry does not affect the output order: CRLRefs was created
  // before OCSPRefs and so precedes it.
  for (const CCrlOcspRef& ref : refs) {
    if (HasOcsp(ref))
      for (const COcspResponsesID& id : *ref.get_ocspids()) AddOcspRef(ocspRefs, id);
    if (HasCrls(ref))
      for (const CCrlValidatedID& id : *ref.get_crlids()) AddCrlRef(crlRefs, id);
  }
}

void AddEncapsulated(xmlNodePtr parent, const char* name, const CBlob& der) {
  TextChild(parent, name, CompactBase64(der, kSite).str());
}

}  // namespace

void MakeXAdES_X_Long(xmlNodePtr unsignedSignPropNode, const CInitialEvidenceProxy& sink,
                      const COtherCertID& signerId) {
  QV_ASSERT(kSite, unsignedSignPropNode);
  QV_TRACE(kSite, "MakeXAdES_X_Long() making X Long Type 1, collecting unsigned attributes for the signer...\n");
  const CValidationData& pool = sink.impl()->pool();
  Tessarin::CDllList<COtherCertID> certRefs;
  // The identifiers are copied, so removing the signer's leaves the pool as it was.
  for (const CCertEvidenceEntry& entry : pool.entries()) certRefs.push_back(entry.id);
  const CCompleteRevocationRefs revocationRefs = BuildCompleteRevocationRefs(sink);
  // Runs before the first element is added, so a signer missing from the references throws with
  // the tree untouched.
  RemoveEndCertificateFromRefs(signerId, certRefs);

  // With 3 entries in the pool, 2 are left to write; with the signer's alone, none is left and the
  // element is omitted.
  if (certRefs.size()) AddCertificateRefs(unsignedSignPropNode, certRefs);
  AddRevocationRefs(unsignedSignPropNode, revocationRefs);

  // Again a copy, so the erase below does not reach the pool, which is read further on.
  Tessarin::ASN1::CCertificateValues values = pool.certificateValues();
  RemoveEndCertificateFromCertValues(signerId, values);
  if (values.size()) {
    xmlNodePtr node = Child(unsignedSignPropNode, "CertificateValues");
    QV_TRACE(kSite, "MakeXAdES_X_Long() adding certificate-values...\n");
    for (const Tessarin::ASN1::CCertificateValue& value : values)
      AddEncapsulated(node, "EncapsulatedX509Certificate", value.encode());
  }

  QV_TRACE(kSite, "MakeXAdES_X_Long() adding revocation-values...\n");
  // Unlike the certificates, revocation values are written unfiltered. The outer element needs at
  // least one list with entries, and each inner element its own: 0 CRLs and 2 OCSP responses give
  // RevocationValues with just OCSPValues, holding two children.
  if (pool.crlValues().size() || pool.ocspValues().size()) {
    xmlNodePtr node = Child(unsignedSignPropNode, "RevocationValues");
    if (pool.crlValues().size()) {
      xmlNodePtr crlValues = Child(node, "CRLValues");
      for (const CBlob& crl : pool.crlValues()) AddEncapsulated(crlValues, "EncapsulatedCRLValue", crl);
    }
    if (pool.ocspValues().size()) {
      xmlNodePtr ocspValues = Child(node, "OCSPValues");
      for (const CBlob& response : pool.ocspValues()) AddEncapsulated(ocspValues, "EncapsulatedOCSPValue", response);
    }
  }
  QV_TRACE(kSite, "MakeXAdES_X_Long() unsigned attributes completed.\n");
}
