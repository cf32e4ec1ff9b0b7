/*
 * Prepares the certificate stores, makes and alters signed documents, and verifies them for the
 * tests. InstallLoopbackPki has to run first, because InMy looks up signers in the current user's
 * "My" store that it fills. Documents then travel as plain strings: one is signed by XadesSign or
 * xmlsec1, may be stamped, edited or signed again, and ends in Verify, which copies the result
 * into ordinary values. Most failures are recorded with EXPECT, which does not stop the helper, so
 * a caller may get an empty or unchanged string back while the test is already marked as failed.
 */
#include "tests/xades_verify/documents.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <xmlsec/xmltree.h>

#include "ades-core/InitialEvidence.h"
#include "support/XadesAttributes.h"
#include "support/XmlNamespaces.h"
#include "tests/common/test_env.h"
#include "tests/ocsp_tsp/loopback.h"
#include "xades/CXMLSecDSigCtxPtrEx.h"
#include "xades/CXMLSecKeyPtrEx.h"
#include "xades/CXMLSignatureNodePtrEx.h"
#include "xades/SignatureTimestamp.h"
#include "xades/XmlInit.h"

namespace tessarin::test {
namespace {

// Copies the certificates that have a private key from a PFX file into "My". ASSERT_TRUE leaves
// this function only, so the caller carries on with its next file.
void ImportPfx(const std::filesystem::path& pfx) {
  std::vector<BYTE> bytes = ReadBytes(pfx);
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
  HCERTSTORE imported = PFXImportCertStore(&blob, u"tessarin-test", 0);
  ASSERT_TRUE(imported) << pfx;
  HCERTSTORE my = CertOpenSystemStoreW(0, u"My");
  // The enumeration frees the context it is given and returns null at the end, so the loop needs
  // no release of its own.
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(imported, nullptr); c;
       c = CertEnumCertificatesInStore(imported, c)) {
    DWORD size = 0;
    // The size query succeeds only when the context has a link to a key container. Issuer
    // certificates that come along in the PFX have none and are passed over.
    if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
      // Replacing an existing entry lets several tests install the same PKI without piling up
      // duplicates.
      EXPECT_TRUE(CertAddCertificateContextToStore(my, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    }
  }
  CertCloseStore(my, 0);
  CertCloseStore(imported, 0);
}

void AddToSystemStore(const char16_t* name, PCCERT_CONTEXT certificate) {
  HCERTSTORE store = CertOpenSystemStoreW(0, name);
  ASSERT_TRUE(store);
  EXPECT_TRUE(CertAddCertificateContextToStore(store, certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  CertCloseStore(store, 0);
}

// The length comes from the blob, as its bytes need not end in a zero. A null blob gives an empty
// string.
std::string Text(const CRYPT_DATA_BLOB* blob) {
  return blob ? std::string(reinterpret_cast<const char*>(blob->pbData), blob->cbData) : std::string();
}

}  // namespace

void InstallLoopbackPki(bool trustRoots) {
  const Loopback& lb = Loopback::Get();
  for (const char* family : {"gost2001", "gost2012_256", "gost2012_512", "rsa"}) {
    ImportPfx(lb.file(family, "signer_pfx"));
    ImportPfx(lb.file(family, "revoked_pfx"));
    ImportPfx(lb.file(family, "recipient_pfx"));
    AddToSystemStore(u"CA", lb.cert(family, "ca").get());
    // An untrusted root still goes to "CA", where chain building can find it. The chain is then
    // complete but ends in a root that is not trusted, which differs from a chain with a missing
    // issuer.
    AddToSystemStore(trustRoots ? u"Root" : u"CA", lb.cert(family, "root").get());
  }
}

PCCERT_CONTEXT InMy(const std::string& family, const std::string& name) {
  CertContext file = Loopback::Get().cert(family, name);
  HCERTSTORE my = CertOpenSystemStoreW(0, u"My");
  // The certificate read from the file serves as the search key. The context returned is the
  // store's own, which carries the link to the private key that signing needs. It is null when the
  // store has no such certificate.
  PCCERT_CONTEXT found = CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, file.get(), nullptr);
  CertCloseStore(my, 0);
  return found;
}

std::string Sign(const std::string& document, DWORD type, PCCERT_CONTEXT signer, const std::string& family) {
  // Kept in a local variable because tsa holds a bare pointer into it, which must stay valid until
  // XadesSign returns.
  const std::u16string address = family.empty() ? u"" : Wide(Loopback::Get().url("tsa", "/" + family));
  XADES_TSA_PARA tsa{sizeof tsa, address.c_str(), nullptr, nullptr, nullptr};
  // Zeroing the whole structure first leaves the optional fields unset; the size is then filled in
  // along with the fields used here.
  XADES_SIGN_PARA para{};
  para.cbSize = sizeof para;
  para.dwSignatureType = type;
  para.pSignerCert = signer;
  // Without a family no authority is given, which suits forms such as BES that carry no
  // time-stamp.
  para.pTsaPara = family.empty() ? nullptr : &tsa;
  XML_SIGN_PARA signPara{sizeof signPara, &para};
  CRYPT_DATA_BLOB* blob = nullptr;
  const BOOL ok = XadesSign(&signPara, nullptr, FALSE, reinterpret_cast<const BYTE*>(document.data()),
                            static_cast<DWORD>(document.size()), &blob);
  EXPECT_TRUE(ok) << std::hex << GetLastError();
  std::string text = ok ? Text(blob) : "";
  XadesFreeBlob(blob);
  return text;
}

std::string SignWithXmlsec1(const std::string& templateDocument, const std::string& extra) {
  const Loopback& lb = Loopback::Get();
  const auto dir = MakeTempDir("xmlsec1");
  WriteFile(dir / "template.xml", templateDocument);
  // The key and certificate are passed as one comma-separated pair, which makes xmlsec1 load the
  // certificate with the key. extra goes into the shell command as it stands, so a caller has to
  // quote it where needed. Error output is merged into the output so that it shows up in the
  // failure message.
  const std::string command = "xmlsec1 --sign --privkey-pem " + lb.file("rsa", "signer_key").string() + "," +
                              lb.file("rsa", "signer_pem").string() + " " + extra + " --output " +
                              (dir / "signed.xml").string() + " " + (dir / "template.xml").string() + " 2>&1";
  std::string output;
  EXPECT_EQ(RunCommand(command, &output), 0) << output;
  return ReadFile(dir / "signed.xml");
}

std::string Resign(const std::string& document, PCCERT_CONTEXT signer) {
  libxml2_init();
  xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr, XML_PARSE_NONET);
  EXPECT_TRUE(doc);
  if (!doc) return "";
  // A plain parse does not know that "Id" is an ID attribute. Without this registration,
  // references of the form "#value" inside the signature would find no target and signing would
  // fail.
  const xmlChar* ids[] = {BAD_CAST "Id", nullptr};
  xmlSecAddIDs(doc, xmlDocGetRootElement(doc), ids);
  xmlNodePtr node = xmlSecFindNode(xmlDocGetRootElement(doc), BAD_CAST "Signature",
                                   BAD_CAST "http://www.w3.org/2000/09/xmldsig#");
  CXMLSecKeyPtrEx key;
  CXMLSecDSigCtxPtrEx context;
  std::string text;
  // The steps run in order and stop at the first failure, leaving text empty for the check at the
  // end. Signing rewrites the digests and the signature value inside doc, which is why the whole
  // document is dumped afterwards.
  if (node && SUCCEEDED(key.InitByCertificate(signer, CXMLSecKeyPtrEx::kPublicAndPrivateKey)) &&
      SUCCEEDED(context.Create()) && SUCCEEDED(context.Sign(key, CXMLSignatureNodePtrEx(node)))) {
    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &out, &size);
    text.assign(reinterpret_cast<const char*>(out), size);
    xmlFree(out);
  }
  xmlFreeDoc(doc);
  EXPECT_FALSE(text.empty());
  return text;
}

std::string AddSignatureTimeStamp(const std::string& document, const std::string& family) {
  // The last OID serves any family other than the first two, not just gost2012_512.
  const char* hashOid = family == "gost2001"       ? "1.2.643.2.2.9"
                        : family == "gost2012_256" ? "1.2.643.7.1.1.2.2"
                                                   : "1.2.643.7.1.1.2.3";
  const Loopback& lb = Loopback::Get();
  CXmlDoc doc;
  EXPECT_EQ(doc.Import(document.data(), static_cast<DWORD>(document.size())), S_OK);
  const xmlChar* ds = BAD_CAST kDsNamespace;
  const xmlChar* xades = BAD_CAST kXades132Namespace;
  xmlNodePtr signature = xmlSecFindNode(xmlDocGetRootElement(doc.document), BAD_CAST "Signature", ds);
  xmlNodePtr usp = GetSignatureProperties(signature, false);
  // A BES signature has no unsigned properties yet, so both levels are created under
  // QualifyingProperties with its namespace node, which keeps the same prefix. xmlNewChild
  // appends, so they follow the signed properties.
  if (!usp) {
    xmlNodePtr qp = xmlSecFindNode(signature, BAD_CAST "QualifyingProperties", xades);
    usp = xmlNewChild(xmlNewChild(qp, qp->ns, BAD_CAST "UnsignedProperties", nullptr), qp->ns,
                      BAD_CAST "UnsignedSignatureProperties", nullptr);
  }
  const std::u16string address = Wide(lb.url("tsa", "/" + family));
  const XADES_ENDPOINT_PARA tsa{sizeof(XADES_ENDPOINT_PARA), address.c_str(), nullptr};
  CertContext ca = lb.cert(family, "ca");
  MemoryStore caStore({ca.get()});
  CStoreHolder crls;
  EXPECT_EQ(crls.open(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, 0, nullptr), S_OK);
  COcspResponseList responses;
  // The sink refers to crls and responses, which must outlive it. Neither is read after the call;
  // what leaves this function is the changed document.
  CInitialEvidenceProxy sink(hashOid, crls, &responses);
  Tessarin::PKI::TSP::Client::CStamp stamp;
  // The stamp is taken over the SignatureValue element alone, and usp is where it is put.
  const HRESULT hr = MakeXAdES_T(signature, usp, &doc, {xmlSecFindChild(signature, BAD_CAST "SignatureValue", ds)},
                                 hashOid, &tsa, nullptr, caStore.get(), nullptr, &sink, &stamp, 1, 0, 0);
  EXPECT_EQ(hr, S_OK) << std::hex << hr;
  CStringA text;
  doc.Export(text);
  return std::string(text.GetString(), text.GetLength());
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // Without a match the text is returned unchanged, so the caller's next step works on the
  // original document.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string CertificateBase64(PCCERT_CONTEXT certificate) {
  // The first call reports the length with the closing zero, the second the length without it.
  // Three bytes, for example, become four characters plus CR LF: 7 is reported first, then 6, and
  // removing the line break leaves 4.
  DWORD size = 0;
  CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded, CRYPT_STRING_BASE64, nullptr, &size);
  std::string text(size, '\0');
  CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded, CRYPT_STRING_BASE64, text.data(),
                       &size);
  text.resize(size);
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

Verification Verify(const std::string& document, XML_VERIFY_PARA* para, const char* xpath) {
  XADES_VERIFICATION_INFO_ARRAY* array = nullptr;
  Verification v;
  // Clearing the error first keeps a code left by an earlier call from being taken for the result
  // of this one.
  SetLastError(0);
  v.ok = XadesVerify(para, xpath, reinterpret_cast<const BYTE*>(document.data()), static_cast<DWORD>(document.size()),
                     &array);
  // Read straight after the call, before another function can overwrite it.
  v.error = GetLastError();
  v.array = array != nullptr;
  // The array is examined whatever v.ok says, because a failed verification can still deliver
  // records. A null array gives no records.
  for (DWORD i = 0; array && i < array->cVerificationInfo; ++i) {
    const XADES_VERIFICATION_INFO& info = array->rgVerificationInfo[i];
    Record r;
    r.status = info.dwStatus;
    r.form = info.dwXadesType;
    // The certificate bytes are copied because the array that holds them is freed before
    // returning. The times are reduced to whether they are present.
    if (info.pSignerCert)
      r.signer.assign(info.pSignerCert->pbCertEncoded, info.pSignerCert->pbCertEncoded + info.pSignerCert->cbCertEncoded);
    r.signingTime = info.pSigningTime != nullptr;
    r.signatureStampTime = info.pSignatureTimeStampTime != nullptr;
    r.sigAndRefsStampTime = info.pSigAndRefsTimeStampTime != nullptr;
    v.records.push_back(r);
  }
  XadesFreeVerificationInfoArray(array);
  return v;
}

}  // namespace tessarin::test
