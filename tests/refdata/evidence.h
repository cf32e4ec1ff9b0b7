// Evidence fixtures of the referenced-data tests: the shared test PKI's certificates and CRLs, OCSP responses made
// for them by the openssl command line, and XAdES unsigned-property fragments that reference or carry them.
#ifndef TESSARIN_TESTS_REFDATA_EVIDENCE_H
#define TESSARIN_TESTS_REFDATA_EVIDENCE_H

#include <libxml/tree.h>

#include <string>

#include "platform/atl/exceptions.h"
#include "support/XadesAttributes.h"
#include "tessarin/base/Blob.h"
#include "tessarin/base/Error.h"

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

// The digest of the bytes under a hash OID, as DigestValue text.
std::string DigestText(const CBlob& bytes, const std::string& oid = kGost256Oid);

// The HRESULT that f throws, S_OK when it throws nothing.
template <class F>
HRESULT Thrown(F f) {
  try {
    f();
  } catch (CException* e) {
    const COleException* ole = dynamic_cast<COleException*>(e);
    const HRESULT hr = ole ? ole->m_sc : E_OUTOFMEMORY;
    e->Delete();
    return hr;
  } catch (const Tessarin::CHResultException& e) {
    return e.hr;
  } catch (const CAtlException& e) {
    return e.m_hr;
  }
  return S_OK;
}

}  // namespace tessarin::test

#endif
