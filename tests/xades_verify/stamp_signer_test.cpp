// The signer of a signature time-stamp token as the verification identifies it: a token whose SigningCertificate
// (V1) and SigningCertificateV2 attributes name different certificates is refused, however validly it is signed.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/ess.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "support/CryptStringConverters.h"
#include "tests/common/test_env.h"
#include "tests/ocsp_tsp/loopback.h"
#include "tests/xades_verify/documents.h"

namespace tessarin::test {
namespace {

// Null when the file cannot be opened or parsed; otherwise the caller owns the certificate and
// frees it.
X509* ReadCertificate(const std::string& family, const std::string& name) {
  BIO* in = BIO_new_file(Loopback::Get().file(family, name + "_pem").c_str(), "r");
  X509* x = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  return x;
}

// The GOST key goes through the engine's PKCS#8 reader, which the provider-based PEM decoders do not reach.
EVP_PKEY* ReadKey(const std::string& family, const std::string& name) {
  // The PEM text is first read into a plain PKCS#8 structure and then turned into a key, so the
  // file must hold an unencrypted key. A failure at either step gives null, and the OpenSSL free
  // functions accept null.
  BIO* in = BIO_new_file(Loopback::Get().file(family, name + "_key").c_str(), "r");
  PKCS8_PRIV_KEY_INFO* p8 = in ? PEM_read_bio_PKCS8_PRIV_KEY_INFO(in, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = p8 ? EVP_PKCS82PKEY(p8) : nullptr;
  PKCS8_PRIV_KEY_INFO_free(p8);
  BIO_free(in);
  return key;
}

// The token signed again by the family's authority over the same TSTInfo, with the same certificates, CRLs and
// unsigned attributes, a SigningCertificate (V1) that names v1Names and a SigningCertificateV2 that names v2Names
// (the authority's own attribute when NULL).
std::string ResignToken(const std::string& token, const std::string& family, X509* v1Names, X509* v2Names) {
  // d2i moves the pointer it is given, so it gets a separate variable.
  const auto* p = reinterpret_cast<const unsigned char*>(token.data());
  CMS_ContentInfo* in = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token.size()));
  EXPECT_NE(in, nullptr);
  if (!in) return "";
  // old, like digest below, is borrowed from in. That is why in is freed last, after its
  // attributes and content have been used.
  CMS_SignerInfo* old = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(in), 0);
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(old, nullptr, nullptr, &digest, nullptr);
  X509* tsa = ReadCertificate(family, "tsa");
  EVP_PKEY* key = ReadKey(family, "tsa");
  EXPECT_TRUE(tsa && key);

  // CMS_PARTIAL puts off the signature until CMS_final, leaving room to add attributes first.
  // CMS_NOCERTS stops the signer's certificate from being added automatically, as the certificates
  // are copied from the old token. CMS_BINARY keeps the content bytes free of text conversion.
  const unsigned flags = CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP | CMS_NOCERTS;
  CMS_ContentInfo* out = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
  // The type has to be set before the final step, since the signed content-type attribute is taken
  // from it.
  EXPECT_EQ(CMS_set1_eContentType(out, OBJ_nid2obj(NID_id_smime_ct_TSTInfo)), 1);
  const EVP_MD* md = EVP_get_digestbyobj(digest->algorithm);
  CMS_SignerInfo* si = CMS_add1_signer(out, tsa, key, md, flags);
  EXPECT_NE(si, nullptr);
  // The get1 calls return stacks with their own references, so these are released while the new
  // token keeps what it added. If there are none, the count is -1 and the loop does not run.
  STACK_OF(X509)* certs = CMS_get1_certs(in);
  for (int i = 0; i < sk_X509_num(certs); ++i) CMS_add1_cert(out, sk_X509_value(certs, i));
  sk_X509_pop_free(certs, X509_free);
  STACK_OF(X509_CRL)* crls = CMS_get1_crls(in);
  for (int i = 0; i < sk_X509_CRL_num(crls); ++i) CMS_add1_crl(out, sk_X509_CRL_value(crls, i));
  sk_X509_CRL_pop_free(crls, X509_CRL_free);
  // Unsigned attributes lie outside the signature, so they can be copied as they are and remain
  // readable under the new one.
  for (int i = 0; i < CMS_unsigned_get_attr_count(old); ++i) CMS_unsigned_add1_attr(si, CMS_unsigned_get_attr(old, i));
  if (v2Names) {
    ESS_SIGNING_CERT_V2* v2 = OSSL_ESS_signing_cert_v2_new_init(md, v2Names, nullptr, 1);
    unsigned char* v2Der = nullptr;
    // With a null output pointer i2d allocates the buffer itself, hence the OPENSSL_free.
    // V_ASN1_SEQUENCE tells the attribute call that the bytes are already an encoded sequence.
    const int v2Size = i2d_ESS_SIGNING_CERT_V2(v2, &v2Der);
    EXPECT_EQ(CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE, v2Der, v2Size),
              1);
    OPENSSL_free(v2Der);
    ESS_SIGNING_CERT_V2_free(v2);
  } else {
    // Starting at -1 searches from the first attribute. A negative result means that the old token
    // has no such attribute.
    const int v2 = CMS_signed_get_attr_by_NID(old, NID_id_smime_aa_signingCertificateV2, -1);
    EXPECT_GE(v2, 0);
    EXPECT_EQ(CMS_signed_add1_attr(si, CMS_signed_get_attr(old, v2)), 1);
  }
  // The V1 form takes no digest argument because its certificate hash is fixed to SHA-1, whereas
  // V2 above uses the token's own digest.
  ESS_SIGNING_CERT* v1 = OSSL_ESS_signing_cert_new_init(v1Names, nullptr, 1);
  unsigned char* v1Der = nullptr;
  const int v1Size = i2d_ESS_SIGNING_CERT(v1, &v1Der);
  EXPECT_EQ(CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_signingCertificate, V_ASN1_SEQUENCE, v1Der, v1Size), 1);
  OPENSSL_free(v1Der);
  ESS_SIGNING_CERT_free(v1);

  const ASN1_OCTET_STRING* content = *CMS_get0_content(in);
  // This BIO reads directly from the content held by in and does not copy it, so in must live
  // until CMS_final is done.
  BIO* data = BIO_new_mem_buf(content->data, content->length);
  // Computes the message digest and signs. Both certificate attributes have to be in place by now,
  // as the signature covers the signed attributes as they stand at this point.
  EXPECT_EQ(CMS_final(out, data, nullptr, CMS_BINARY), 1);
  unsigned char* der = nullptr;
  const int size = i2d_CMS_ContentInfo(out, &der);
  // A failed encoding has a negative size and becomes an empty string, which the test checks for.
  std::string signedToken(reinterpret_cast<const char*>(der), size > 0 ? size : 0);
  OPENSSL_free(der);
  BIO_free(data);
  CMS_ContentInfo_free(out);
  EVP_PKEY_free(key);
  X509_free(tsa);
  CMS_ContentInfo_free(in);
  return signedToken;
}

std::string Base64(const std::string& bytes) {
  DWORD size = 0;
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  // Without line breaks the text is one run of characters. Three bytes give a first size of 5,
  // four characters and the closing zero, and the second call lowers it to 4.
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &size);
  std::string text(size, '\0');
  CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, text.data(), &size);
  text.resize(size);
  return text;
}

TEST(StampSigner, SigningCertificateV1AndV2MustNameOneCertificate) {
  InstallLoopbackPki(true);
  const std::string family = "gost2012_256";
  PCCERT_CONTEXT signer = InMy(family, "signer");
  const std::string t = AddSignatureTimeStamp(Sign(kInvoice, XADES_BES, signer), family);
  CertFreeCertificateContext(signer);
  // Searching for the next ">" skips any attributes in the start tag, and adding 1 moves to the
  // first character of the content.
  const size_t open = t.find('>', t.find("<EncapsulatedTimeStamp")) + 1;
  const std::string base64 = t.substr(open, t.find("</EncapsulatedTimeStamp>") - open);
  CStringA token;
  ASSERT_EQ(Base64ToBinaryA(base64.data(), static_cast<DWORD>(base64.size()), token), S_OK);

  // The second row builds V2 by the same path as the last one but names the right certificate. The
  // refusal in the last row is thus due to the name and not to the attribute having been rebuilt.
  const struct {
    const char* v1Names;
    const char* v2Names;  // NULL: the authority's own attribute
    HRESULT error;
  } cases[] = {
      {"tsa", nullptr, S_OK},  // both name the authority: the token made again is as good as the original
      {"tsa", "tsa", S_OK},
      {"ca", nullptr, CRYPT_E_SIGNER_NOT_FOUND},
      {"tsa", "ca", CRYPT_E_SIGNER_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("V1 ") + c.v1Names + ", V2 " + (c.v2Names ? c.v2Names : "the authority's"));
    X509* v1 = ReadCertificate(family, c.v1Names);
    X509* v2 = c.v2Names ? ReadCertificate(family, c.v2Names) : nullptr;
    ASSERT_TRUE(v1 && (v2 || !c.v2Names));
    const std::string resigned = ResignToken(std::string(token.GetString(), token.GetLength()), family, v1, v2);
    X509_free(v2);
    X509_free(v1);
    ASSERT_FALSE(resigned.empty());
    // The token sits in the unsigned properties, which the document's signature does not cover.
    // Swapping it leaves that signature valid, so the outcome depends on the token alone.
    const Verification v = Verify(Replace(t, base64, Base64(resigned)));
    EXPECT_EQ(v.ok, c.error == S_OK ? TRUE : FALSE);
    // One record is expected in the refused cases too; there it carries status 3 and no signature
    // stamp time.
    ASSERT_EQ(v.records.size(), 1u);
    if (c.error == S_OK) {
      EXPECT_EQ(v.records[0].status, 0u);
      EXPECT_TRUE(v.records[0].signatureStampTime);
    } else {
      // The last error is unsigned and the expected code signed, so the cast compares the same 32
      // bits.
      EXPECT_EQ(v.error, static_cast<DWORD>(c.error)) << std::hex << v.error;
      EXPECT_EQ(v.records[0].status, 3u);
      EXPECT_FALSE(v.records[0].signatureStampTime);
    }
  }
}

}  // namespace
}  // namespace tessarin::test
