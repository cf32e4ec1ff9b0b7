/*
 * Turns time-stamp tokens carried by signatures into usable data. DecodeTimestamp goes from an XML
 * stamp element through its Base64 text to DER and imports that into a CStamp.
 * CadesMsgGetCertificateValuesImplEx starts from CMS attributes instead and collects certificates:
 * AppendCertificateValues walks the attributes in order, opens each signature time-stamp token
 * with DecodeMessage and calls itself on the token's unsigned attributes. The two routes share no
 * state; undecodable Base64 makes the first return false, while a bad message makes the second
 * throw.
 */
#include "xades/TimestampDecoding.h"

#include <libxml/xmlstring.h>
#include <xmlsec/xmltree.h>

#include <cstring>
#include <string>

#include "ades-core/SignerCertAttributes.h"
#include "support/CryptStringConverters.h"
#include "support/HandleHolders.h"
#include "support/LastErrorResult.h"
#include "support/Results.h"
#include "support/Trace.h"
#include "support/XmlNamespaces.h"
#include "tessarin/asn1/CertificateValues.h"

namespace {

constexpr char kSignatureTimeStampTokenOid[] = "1.2.840.113549.1.9.16.2.14";
constexpr char kCertificateValuesOid[] = "1.2.840.113549.1.9.16.2.23";

std::string WithoutBlanks(const xmlChar* text) {
  std::string out;
  // A null pointer gives an empty string, which DecodeTimestamp then rejects; "MIIB\r\n AgEA"
  // becomes "MIIBAgEA".
  for (const xmlChar* p = text; p && *p; ++p)
    if (*p != ' ' && *p != '\r' && *p != '\n') out += static_cast<char>(*p);
  return out;
}

// A CMS message decoded from one attribute value; failures are thrown.
HCRYPTMSG DecodeMessage(const CRYPT_ATTR_BLOB& value) {
  constexpr const char kSite[] = "CadesMsgGetCertificateValuesImplEx";
  // Message type 0 lets CryptoAPI take the type from the encoded header, and the TRUE passed to
  // CryptMsgUpdate says that the whole token arrives in one call.
  CCryptMsgHolder message(CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
  HRESULT _hr = message ? S_OK : LastErrorResult();
  if (SUCCEEDED(_hr) && !CryptMsgUpdate(message, value.pbData, value.cbData, TRUE)) _hr = LastErrorResult();
  QV_CHECK_HR(kSite, _hr);
  // Detaching passes the handle to the caller, which must close it; if the check above throws, the
  // holder still owns it.
  return message.detach();
}

// Recursion follows the tokens nested in the attributes; the DER readers refuse nesting deeper than 64 levels, which
// bounds it to a handful of tokens.
void AppendCertificateValues(const CRYPT_ATTRIBUTES& attributes, XADES_BLOB_ARRAY** out) {
  constexpr const char kSite[] = "CadesMsgGetCertificateValuesImplEx";
  for (DWORD i = 0; i < attributes.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = attributes.rgAttr[i];
    if (!attribute.pszObjId) continue;
    if (std::strcmp(attribute.pszObjId, kSignatureTimeStampTokenOid) == 0) {
      for (DWORD v = 0; v < attribute.cValue; ++v) {
        CCryptMsgHolder token(DecodeMessage(attribute.rgValue[v]));
        // Declared outside the try so that it is still alive while the recursion below reads
        // stampAttributes, which GetUnauthAttr obtains with it.
        CStringA buffer;
        const CRYPT_ATTRIBUTES* stampAttributes = nullptr;
        try {
          stampAttributes = GetUnauthAttr(token, 0, buffer);
        } catch (COleException* e) {
          e->Delete();
          continue;  // a token without unsigned attributes carries no certificate values
        }
        AppendCertificateValues(*stampAttributes, out);
      }
    } else if (std::strcmp(attribute.pszObjId, kCertificateValuesOid) == 0) {
      // Exactly one value is accepted: zero or two end the whole walk with CRYPT_E_BAD_MSG, and
      // rgValue[0] is read only after this check.
      if (attribute.cValue != 1) {
        QV_TRACE(kSite, "Invalid number of attribute values\n");
        AtlThrow(CRYPT_E_BAD_MSG);
      }
      Tessarin::ASN1::CCertificateValues values;
      values.decode(Tessarin::CBlob(attribute.rgValue[0].pbData, attribute.rgValue[0].cbData));
      for (const Tessarin::ASN1::CCertificateValue& value : values) AppendBlobToArray(out, value.encode());
    }
  }
}

}  // namespace

bool DecodeTimestamp(xmlNodePtr stampNode, Tessarin::PKI::TSP::Client::CStamp& stamp) {
  constexpr const char kSite[] = "DecodeTimestamp";
  QV_TRACE(kSite, "DecodeTimestamp() decoding timestamp...\n");
  xmlNodePtr encapsulated =
      stampNode ? xmlSecFindChild(stampNode, BAD_CAST "EncapsulatedTimeStamp", BAD_CAST kXades132Namespace) : nullptr;
  if (!encapsulated) {
    QV_TRACE(kSite, "Error: DecodeTimestamp() \"EncapsulatedTimeStamp\" node not found.\n");
    return false;
  }
  const std::string text = WithoutBlanks(encapsulated->children ? encapsulated->children->content : nullptr);
  CStringA der;
  if (text.empty() || FAILED(Base64ToBinaryA(text.data(), static_cast<DWORD>(text.size()), der))) {
    QV_TRACE(kSite, "Error: DecodeTimestamp() timestamp decoding failed.\n");
    return false;
  }
  stamp.Import(reinterpret_cast<const BYTE*>(der.GetString()), static_cast<DWORD>(der.GetLength()), nullptr);
  QV_TRACE(kSite, "DecodeTimestamp() timestamp decoded.\n");
  return true;
}

BOOL CadesMsgGetCertificateValuesImplEx(const CRYPT_ATTRIBUTES* attributes, XADES_BLOB_ARRAY** certificates) {
  constexpr const char kSite[] = "CadesMsgGetCertificateValuesImplEx";
  QV_ASSERT(kSite, attributes);
  QV_ASSERT(kSite, certificates);
  // The walk fills a local array and HandOver runs last, so an exception midway leaves the
  // caller's pointer as it was.
  CAutoBlobArray collected(AllocateResultArray<XADES_BLOB_ARRAY>(1));
  AppendCertificateValues(*attributes, &collected.ref());
  collected.HandOver(certificates);
  return TRUE;
}
