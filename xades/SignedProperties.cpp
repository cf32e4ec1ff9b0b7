/*
 * Writes the signed XAdES properties into a signature template, and reads the signing certificate
 * reference back out of a signature. AddSignedAttributes builds the element chain from Object down
 * to SignedSignatureProperties, then has MakeSigningTimeNode and MakeSigningCertV2Node fill it;
 * the latter also adds the Reference that brings SignedProperties under the signature. Ids tie the
 * parts together: Target refers to the Signature and the new Reference to SignedProperties, so
 * each Id must be set before it is used. ExtractSigningCertificateReference goes the other way,
 * from the certificate elements to a COtherCertID.
 */
#include "xades/SignedProperties.h"

#include <xmlsec/templates.h>
#include <xmlsec/xmltree.h>

#include "ades-core/CadesMsgGetSigningCertId.h"
#include "support/CryptStringConverters.h"
#include "support/GostAlgorithms.h"
#include "support/Trace.h"
#include "support/XadesAttributes.h"
#include "support/XmlNamespaces.h"
#include "tessarin/base/DateTime.h"
#include "xades/CXMLSignatureNodePtrEx.h"
#include "xades/GenerateGUID.h"
#include "xades/XadesSignContext.h"

using Tessarin::CBlob;

namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const xmlChar* kXades = X(kXades132Namespace);
const xmlChar* kDs = X(kDsNamespace);

CBlob DerOf(PCCERT_CONTEXT certificate) { return CBlob(certificate->pbCertEncoded, certificate->cbCertEncoded); }

// Base64 text as XAdES elements carry it: CryptoAPI's Base64 with every blank, carriage return and line feed taken
// out.
bool ToCompactBase64(const CBlob& bytes, CStringA& out) {
  CStringA text;
  if (FAILED(BinaryToStringA(bytes.pbData(), bytes.cbData(), CRYPT_STRING_BASE64, text))) return false;
  for (char c : {' ', '\r', '\n'}) text.Remove(c);
  // The result is handed over after the conversion has succeeded, so a failure leaves the caller's
  // string as it was.
  out = text;
  return true;
}

// The element's first child's text without blanks and line breaks; false when it has no child.
bool CompactText(xmlNodePtr element, CStringA& out) {
  if (!element->children || !element->children->content) return false;
  out = reinterpret_cast<const char*>(element->children->content);
  for (char c : {' ', '\r', '\n'}) out.Remove(c);
  return true;
}

// A child element in the XMLDSig namespace under the prefix "ds", declared on the element itself.
xmlNodePtr AddDsChild(xmlNodePtr parent, const xmlChar* name) {
  // The element is created without a namespace first, because xmlNewNs needs an existing element
  // to declare the prefix on. If that declaration fails, null is returned although the child is
  // already in the parent.
  xmlNodePtr node = xmlSecAddChild(parent, name, nullptr);
  if (!node) return nullptr;
  xmlNsPtr ns = xmlNewNs(node, kDs, X("ds"));
  if (!ns) return nullptr;
  xmlSetNs(node, ns);
  return node;
}

}  // namespace

// On failure the elements added so far stay in the template, and qualifyingProperties may already
// point to one of them. A caller that gives up has to discard the signature as a whole.
HRESULT AddSignedAttributes(xmlNodePtr signature, XadesSignContext* context, xmlNodePtr& qualifyingProperties) {
  constexpr const char* kSite = "AddSignedAttributes";
  auto fail = [&](const char* message) {
    QV_TRACE(kSite, "%s", message);
    return E_INVALIDARG;
  };
  QV_TRACE(kSite, "AddSignedAttributes() adding signed attributes...\n");
  xmlNodePtr object = xmlSecTmplSignatureAddObject(signature, nullptr, nullptr, nullptr);
  if (!object) return fail("Error: AddSignedAttributes() can't create \"Object\" node\n");
  qualifyingProperties = xmlSecAddChild(object, X("QualifyingProperties"), kXades);
  if (!qualifyingProperties) return fail("Error: AddSignedAttributes() can't create \"QualifyingProperties\" node\n");

  // An Id that the Signature already has is kept. Otherwise one is generated, stored and read
  // back, so in both cases id is a string allocated by libxml2 that xmlFree must release.
  xmlChar* id = xmlGetProp(signature, X("Id"));
  if (!id) {
    CStringA generated;
    if (!GenerateGUID("Signature1", generated))
      return fail("Error: AddSignedAttributes() GenerateGUID() can't create signature uid.\n");
    xmlSetProp(signature, X("Id"), X(generated));
    id = xmlGetProp(signature, X("Id"));
    if (!id)
      return fail("Error: AddSignedAttributes() xmlGetProp(Id) can't find \"Id\" property for \"Signature\" node. "
                  "Check register of attribute name.\n");
  }
  // The reference text is built before the release, since id cannot be read afterwards.
  const CStringA target = MakeIdReference(CStringA(reinterpret_cast<const char*>(id)));
  xmlFree(id);
  xmlSetProp(qualifyingProperties, X("Target"), X(target));

  xmlNodePtr signedProperties = xmlSecAddChild(qualifyingProperties, X("SignedProperties"), kXades);
  if (!signedProperties) return fail("Error: AddSignedAttributes() can't create \"SignedProperties\" node\n");
  CStringA signedPropertiesId;
  if (!GenerateGUID("SignedPropertiesReferenceId1", signedPropertiesId))
    return fail("Error: AddSignedAttributes() GenerateGUID() can't create signed properties' uid.\n");
  xmlSetProp(signedProperties, X("Id"), X(signedPropertiesId));
  // No DTD declares Id as an ID here, and libxml2 looks elements up through registered ID
  // attributes. The Reference added by MakeSigningCertV2Node points to this element and needs that
  // lookup when its digest is calculated.
  if (FAILED(RegisterIdAttribute(signedProperties)))
    return fail("Error: AddSignedAttributes() can't create \"SignedProperties\" node\n");

  xmlNodePtr signedSignatureProperties = xmlSecAddChild(signedProperties, X("SignedSignatureProperties"), kXades);
  if (!signedSignatureProperties)
    return fail("Error: AddSignedAttributes() can't create \"SignedSignatureProperties\" node");
  // SigningTime has to come before SigningCertificateV2, because the XAdES schema defines these
  // children as a sequence.
  if (!MakeSigningTimeNode(signedSignatureProperties))
    return fail("Error: AddSignedAttributes() MakeSigningTimeNode() can't create \"SigningTime\" node\n");
  // The signature is passed along with the parent because this call also writes outside
  // SignedProperties: it adds a Reference to the Signature.
  if (!MakeSigningCertV2Node(signedSignatureProperties, signedPropertiesId, signature, context))
    return fail("Error: AddSignedAttributes() MakeSigningCertV2Node() can't create \"SigningCertifcateV2\" node\n");
  QV_TRACE(kSite, "AddSignedAttributes() signed attributes completed.\n");
  return S_OK;
}

// Records the machine's clock at the time of the call. This is the signer's own claim, and it is
// the value that VerifyXadesSigningTime later compares with the certificate's validity.
BOOL MakeSigningTimeNode(xmlNodePtr signedSignatureProperties) {
  constexpr const char* kSite = "MakeSigningTimeNode";
  QV_TRACE(kSite, "MakeSigningTimeNode() creating signing time...\n");
  const Tessarin::CStringProxy now = Tessarin::toXsdDateTimeString(Tessarin::CDateTime::Now());
  // An empty string signals a failed conversion. Testing it before the element is created avoids
  // leaving an empty SigningTime behind.
  if (!*now.c_str()) {
    QV_TRACE(kSite, "Error: MakeSigningTimeNode() toXsdDateTimeString() can't create time.\n");
    return FALSE;
  }
  xmlNodePtr node = xmlSecAddChild(signedSignatureProperties, X("SigningTime"), kXades);
  if (!node) {
    QV_TRACE(kSite, "Error: MakeSigningTimeNode() can't create \"SigningTime\" node.\n");
    return FALSE;
  }
  // This setter escapes characters that are special in XML before it stores the text.
  xmlSecNodeEncodeAndSetContent(node, X(now.c_str()));
  QV_TRACE(kSite, "MakeSigningTimeNode() signing time completed.\n");
  return TRUE;
}

// Builds Cert from two independent descriptions of the signer, the digest of its certificate and
// its issuer with serial number, and then adds the Reference to SignedProperties. The child order,
// CertDigest before IssuerSerialV2 and DigestMethod before DigestValue, is fixed by the schemas.
// FALSE may leave a partly filled SigningCertificateV2.
BOOL MakeSigningCertV2Node(xmlNodePtr signedSignatureProperties, const char* signedPropertiesId,
                           xmlNodePtr signature, XadesSignContext* context) {
  constexpr const char* kSite = "MakeSigningCertV2Node";
  auto fail = [&](const char* message) {
    QV_TRACE(kSite, "%s", message);
    return FALSE;
  };
  QV_TRACE(kSite, "MakeSigningCertV2Node() creating signing-certificateV2...\n");
  xmlNodePtr signingCertificate = xmlSecAddChild(signedSignatureProperties, X("SigningCertificateV2"), kXades);
  if (!signingCertificate) return fail("Error: MakeSigningCertV2Node () can't create \"SigningCertificateV2\" node.\n");
  xmlNodePtr cert = xmlSecAddChild(signingCertificate, X("Cert"), kXades);
  if (!cert) return fail("Error: MakeSigningCertV2Node() can't create \"Cert\" node.\n");
  xmlNodePtr certDigest = xmlSecAddChild(cert, X("CertDigest"), kXades);
  if (!certDigest) return fail("Error: MakeSigningCertV2Node() can't create \"CertDigest\" node.\n");
  xmlNodePtr digestMethod = AddDsChild(certDigest, xmlSecNodeDigestMethod);
  if (!digestMethod) return fail("Error: MakeSigningCertV2Node() can't create new namespace \"ds\".\n");
  // This URI tells a reader which hash was used, while the digest itself is calculated with
  // context->digestOid. The two must denote the same algorithm, or a verifier cannot reproduce the
  // value.
  xmlSetProp(digestMethod, xmlSecAttrAlgorithm, X(context->digestMethod));
  xmlNodePtr digestValue = AddDsChild(certDigest, xmlSecNodeDigestValue);
  if (!digestValue) return fail("Error: MakeSigningCertV2Node() can't create \"DigestValue\" node.\n");

  const PCCERT_CONTEXT signer = context->signer->get();
  CStringA digest;
  if (!GetCertificateDigest(signer, context->digestOid, digest))
    return fail("Error: MakeSigningCertV2Node() GetDigestValue() can't evaluate digest.\n");
  // Base64 has no character that XML needs escaped, so the plain setter is enough here and for the
  // issuer and serial below.
  xmlNodeSetContent(digestValue, X(digest));

  xmlNodePtr issuerSerialNode = xmlSecAddChild(cert, X("IssuerSerialV2"), kXades);
  if (!issuerSerialNode) return fail("Error: MakeSigningCertV2Node() can't create \"IssuerSerialV2\" node.\n");
  CStringA issuerSerial;
  if (!GetIssuerSerialNumber(signer, issuerSerial))
    return fail("Error: MakeSigningCertV2Node() GetIssuerSerialNumber() can't encode issuer-serial.\n");
  xmlNodeSetContent(issuerSerialNode, X(issuerSerial));

  const CStringA uri = MakeIdReference(CStringA(signedPropertiesId));
  // The Type value marks this Reference as the one over the signed properties. It gets no
  // transform here, so the XMLDSig default applies: the element is canonicalized with inclusive
  // Canonical XML before it is hashed. context->digestTransform sets the digest method of the
  // Reference, separately from the certificate digest above.
  if (!xmlSecTmplSignatureAddReference(signature, context->digestTransform, nullptr, X(uri), X(kSignedPropertiesType)))
    return fail("Error: MakeSigningCertV2Node() xmlSecTmplSignatureAddReference(): can't add signature reference.\n");
  QV_TRACE(kSite, "MakeSigningCertV2Node() signing-certificateV2 completed.\n");
  return TRUE;
}

// Hashes the complete encoded certificate, signature included, which is the input that
// ExtractSigningCertificateReference's result is meant to be compared with. FALSE reports a
// failure of the Base64 step.
BOOL GetCertificateDigest(PCCERT_CONTEXT certificate, const char* hashOid, CStringA& base64) {
  constexpr const char* kSite = "GetDigestValue";
  QV_TRACE(kSite, "GetDigestValue() calculating digest of cert...\n");
  CBlob hash;
  GetCertHash(hash, DerOf(certificate), hashOid);
  if (!ToCompactBase64(hash, base64)) {
    QV_TRACE(kSite, "Error: GetDigestValue() can't encode digest to base64.\n");
    return FALSE;
  }
  QV_TRACE(kSite, "GetDigestValue() digest completed.\n");
  return TRUE;
}

// Produces the Base64 of a DER IssuerSerial, the form that IssuerSerialV2 carries in place of
// separate name and number elements. An ATL exception while building or encoding it becomes FALSE;
// other exception types pass through to the caller.
BOOL GetIssuerSerialNumber(PCCERT_CONTEXT certificate, CStringA& base64) {
  constexpr const char* kSite = "GetIssuerSerialNumber";
  QV_TRACE(kSite, "GetIssuerSerialNumber() building issuer-serial...\n");
  CBlob der;
  try {
    Tessarin::ASN1::CIssuerSerial issuerSerial;
    GetIssuerSerial(issuerSerial, certificate);
    der = issuerSerial.encode();
  } catch (const CAtlException&) {
    QV_TRACE(kSite, "Error: GetIssuerSerialNumber() can't encode issuer-serial.\n");
    return FALSE;
  }
  if (!ToCompactBase64(der, base64)) {
    QV_TRACE(kSite, "Error: GetIssuerSerialNumber() can't encode issuer-serial to base64.\n");
    return FALSE;
  }
  QV_TRACE(kSite, "GetIssuerSerialNumber() issuer-serial completed.\n");
  return TRUE;
}

// The output is assigned at the very end, so an error return leaves the caller's reference
// unchanged. Missing elements give kXmlDsigError, whereas a digest that is not valid Base64 gives
// the decoder's own result code.
HRESULT ExtractSigningCertificateReference(xmlNodePtr signature, Tessarin::ASN1::COtherCertID& reference) {
  constexpr const char* kSite = "ExtractSigningCertificateReference";
  auto fail = [&](const char* message) {
    QV_TRACE(kSite, "%s", message);
    return kXmlDsigError;
  };
  QV_TRACE(kSite, "ExtractSigningCertificateReference() extracting signing-certificateV2...\n");
  // The lookup accepts either version of the property, as its warning text says, so the steps
  // below must cope with both. They share the Cert and CertDigest names and differ in how issuer
  // and serial are given.
  xmlNodePtr signingCertificate = GetSignedAttributesSigningCertificateV2(signature);
  if (!signingCertificate)
    return fail("Warning: ExtractSigningCertificateReference() can't find either SigningCertificateV2 or "
                "SigningCertificate.\n");
  // xmlSecFindChild returns the first match, so when several Cert elements are present the first
  // one is used.
  xmlNodePtr cert = xmlSecFindChild(signingCertificate, X("Cert"), kXades);
  if (!cert) return fail("Error: ExtractSigningCertificateReference(), node \"Cert\" not found.\n");
  xmlNodePtr certDigest = xmlSecFindChild(cert, X("CertDigest"), kXades);
  if (!certDigest) return fail("Error: ExtractSigningCertificateReference(), node \"CertDigest\" not found.\n");
  xmlNodePtr digestMethod = xmlSecFindChild(certDigest, xmlSecNodeDigestMethod, kDs);
  if (!digestMethod) return fail("Error: ExtractSigningCertificateReference() can't find DigestMethod.\n");
  xmlChar* algorithm = xmlGetProp(digestMethod, xmlSecAttrAlgorithm);
  if (!algorithm) return fail("Error: ExtractSigningCertificateReference() can't get property \"Algorithm\".\n");
  CStringA hashOid;
  // The URI is copied into a CStringA for this call, after which the string from xmlGetProp can be
  // released.
  GetDigestAlgOidFromDigestMethod(CStringA(reinterpret_cast<const char*>(algorithm)), hashOid);
  xmlFree(algorithm);

  xmlNodePtr digestValue = xmlSecFindChild(certDigest, xmlSecNodeDigestValue, kDs);
  if (!digestValue) return fail("Error: ExtractSigningCertificateReference() can't find DigestValue.\n");
  CStringA text;
  // The text may have been wrapped into lines by whoever wrote the signature, so blanks and line
  // breaks are dropped before decoding.
  if (!CompactText(digestValue, text)) return fail("Error: ExtractSigningCertificateReference() DigestValue not set.\n");
  // This string serves as a byte buffer. A hash may contain zero bytes, so its size is taken from
  // GetLength and not from a terminator; a SHA-256 digest, for example, has length 32.
  CStringA hash;
  const HRESULT hr = Base64ToBinaryA(text, static_cast<DWORD>(text.GetLength()), hash);
  if (FAILED(hr)) return hr;
  Tessarin::ASN1::CAlgorithmIdentifier hashAlgorithm;
  // When the URI yields no OID, the identifier keeps its default state and the reference is still
  // built.
  if (!hashOid.IsEmpty()) hashAlgorithm.put_algorithm(hashOid);
  Tessarin::ASN1::COtherCertID result(
      CBlob(reinterpret_cast<const BYTE*>(hash.GetString()), static_cast<DWORD>(hash.GetLength())), hashAlgorithm);

  // Version 1 is looked for first. If a Cert holds IssuerSerial, an IssuerSerialV2 beside it is
  // not read, and the result carries no issuer and serial.
  xmlNodePtr issuerSerial = xmlSecFindChild(cert, X("IssuerSerial"), kXades);
  if (issuerSerial) {
    // Version 1 names issuer and serial as text; the reference is checked by the hash alone.
    if (xmlSecFindChild(issuerSerial, X("X509IssuerName"), kDs) && xmlSecFindChild(issuerSerial, X("X509SerialNumber"), kDs))
      QV_TRACE(kSite, "ExtractSigningCertificateReference() use hash only.\n");
  } else if (xmlNodePtr issuerSerialV2 = xmlSecFindChild(cert, X("IssuerSerialV2"), kXades)) {
    // text is reused; the digest it held has been decoded into hash by now.
    if (!CompactText(issuerSerialV2, text))
      return fail("Error: ExtractSigningCertificateReference() IssuerSerialV2 not set.\n");
    CStringA der;
    // Invalid Base64 here costs just the issuer and serial: the warning is traced and the
    // reference goes out with the hash alone. The same defect in DigestValue ends the call,
    // because without the hash nothing would identify the certificate.
    if (FAILED(Base64ToBinaryA(text, static_cast<DWORD>(text.GetLength()), der))) {
      QV_TRACE(kSite, "Warning: ExtractSigningCertificateReference() can't decode issuer-serial from base64.\n");
    } else {
      Tessarin::ASN1::CIssuerSerial decoded;
      // The decoded bytes are parsed as a DER IssuerSerial, the counterpart of the encoding in
      // GetIssuerSerialNumber.
      decoded.decode(CBlob(reinterpret_cast<const BYTE*>(der.GetString()), static_cast<DWORD>(der.GetLength())));
      result.put_issuerSerial(&decoded);
    }
  }
  reference = result;
  QV_TRACE(kSite, "ExtractSigningCertificateReference() signing-certificateV2 extracted.\n");
  return S_OK;
}
