// CMS messages: decoding time-stamp tokens made by `openssl ts -reply`, editing their unsigned parts so that the
// token still verifies with `openssl ts -verify`, signature checks, signer lookup, the message store, and the
// handling of malformed input and bad handles.
#include <gtest/gtest.h>
#include <wincrypt.h>

#include <vector>

#include "tests/common/test_env.h"
#include "tests/platform_chain/test_pki.h"

namespace tessarin::test {
namespace {

using Bytes = std::vector<BYTE>;

// One generated token with its working directory. The directory also keeps the query, the TSA
// configuration and the root bundle, so a test can hand an edited copy of the token back to
// openssl together with the original data file.
struct Token {
  std::filesystem::path dir, data;
  Bytes der;
};

// A time-stamp token over a small file, with the TSA's certificate and its CA inside.
Token MakeToken(const std::string& family, const std::string& signerDigest) {
  // The function returns a value, so its checks are EXPECT and not ASSERT, which needs a void
  // function. If openssl fails, the failure is recorded and the code goes on to read whatever
  // token file is there.
  const Pki& pki = LocalPki();
  Token t;
  t.dir = MakeTempDir("ts-" + family);
  t.data = t.dir / "data.txt";
  WriteFile(t.data, "content to be stamped\n");
  const std::string d = t.dir.string(), f = (pki.dir / family).string();
  // The certs entry is what puts the CA certificate into the token next to the TSA's own. The
  // digests entry has to list the hash used by the query below, sha256, or the TSA rejects the
  // request. The signer_digest entry is separate: it picks the hash of the CMS signature and
  // follows the key family.
  WriteFile(t.dir / "tsa.cnf", "[tsa]\ndefault_tsa = t\n[t]\nserial = " + d + "/serial\ncrypto_device = builtin\n" +
                                   "signer_cert = " + f + "/tsa.pem\ncerts = " + f + "/ca.pem\nsigner_key = " + f +
                                   "/tsa.key\nsigner_digest = " + signerDigest +
                                   "\ndefault_policy = 1.2.3.4.1\ndigests = sha256\naccuracy = secs:1\n"
                                   "ess_cert_id_alg = sha256\n");
  WriteFile(t.dir / "serial", "01\n");
  std::string log;
  // The -cert option asks the TSA to include its certificate. Without it the token would carry
  // none, and the certificate counts, the signer lookup and the message store would have nothing
  // to work on.
  EXPECT_EQ(0, pki.Openssl("ts -query -data '" + d + "/data.txt' -sha256 -cert -out '" + d + "/req.tsq'", &log))
      << log;
  // With -token_out the reply is written as the bare CMS token and not wrapped in a time-stamp
  // response, which is the form that Decode feeds to the message functions.
  EXPECT_EQ(0, pki.Openssl("ts -reply -config '" + d + "/tsa.cnf' -queryfile '" + d + "/req.tsq' -token_out -out '" +
                               d + "/token.der'",
                           &log))
      << log;
  const std::string bytes = ReadFile(t.dir / "token.der");
  t.der.assign(bytes.begin(), bytes.end());
  // The intermediate CA goes into the bundle with the root because an edited token no longer
  // carries any certificate, so openssl must find the chain above the TSA here.
  WriteFile(t.dir / "roots.pem", ReadFile(pki.File(family, "root.pem")) + ReadFile(pki.File(family, "ca.pem")));
  return t;
}

// Feeds the whole input as one final update. Only a failure to open the handle counts as a test
// failure; rejected input gives a null result with the handle already closed, which the
// malformed-input test relies on. A non-null result belongs to the caller, who closes it.
HCRYPTMSG Decode(const Bytes& der) {
  HCRYPTMSG h = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
  EXPECT_NE(h, nullptr);
  if (h && !CryptMsgUpdate(h, der.data(), static_cast<DWORD>(der.size()), TRUE)) {
    CryptMsgClose(h);
    return nullptr;
  }
  return h;
}

// Reads a parameter that is a single DWORD, such as a count. If the call fails, the test is marked
// as failed and the result is 0, so loops that run over the count do nothing.
DWORD Count(HCRYPTMSG h, DWORD param) {
  DWORD n = 0, cb = sizeof n;
  EXPECT_TRUE(CryptMsgGetParam(h, param, 0, &n, &cb));
  return n;
}

// Asks for the size first and then for the data, and trims the buffer to the size reported by the
// second call. Failure of either call gives an empty vector, so callers check for emptiness before
// casting. Structures read this way hold pointers into the same buffer, so the vector must outlive
// every use of them.
Bytes Param(HCRYPTMSG h, DWORD param, DWORD index = 0) {
  DWORD cb = 0;
  if (!CryptMsgGetParam(h, param, index, nullptr, &cb)) return {};
  Bytes out(cb);
  if (!CryptMsgGetParam(h, param, index, out.data(), &cb)) return {};
  out.resize(cb);
  return out;
}

// A DER Attribute with OID 1.2.840.113549.1.9.16.2.<arc> and one OCTET STRING value {value}.
Bytes Attribute(BYTE arc, BYTE value) {
  // The lengths are fixed by hand: 0x12 is 18, made of 13 bytes for the OID with its header and 5
  // for the SET around the one-byte OCTET STRING. The arc must stay below 128 to fit in one OID
  // byte; arc 21 becomes 0x15.
  return {0x30, 0x12, 0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, arc,
          0x31, 0x03, 0x04, 0x01, value};
}

// Checks signer 0 with the public key of the certificate passed in, whether or not that
// certificate is the one the signer info names. That is why a foreign certificate ends in a bad
// signature here and not in a failed lookup.
BOOL VerifyWith(HCRYPTMSG h, PCCERT_CONTEXT cert) {
  CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{sizeof para, 0, 0, CMSG_VERIFY_SIGNER_CERT, const_cast<CERT_CONTEXT*>(cert)};
  return CryptMsgControl(h, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para);
}

// The pair is the PKI family, which selects the directory of keys and certificates, and the
// openssl name of the digest the TSA signs with.
class TimeStampToken : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

// Takes a token through the full cycle: decode and check it, add unsigned attributes, strip
// certificates and CRLs, encode it, let openssl verify the result, then decode that result again.
// The signature covers the signed attributes, which carry the content's digest, so edits elsewhere
// must not disturb it.
TEST_P(TimeStampToken, EditedTokenKeepsItsSignature) {
  const auto [family, digest] = GetParam();
  Token t = MakeToken(family, digest);
  PCCERT_CONTEXT tsa = LoadCertificate(LocalPki().File(family, "tsa.cer"));
  ASSERT_NE(tsa, nullptr);
  HCRYPTMSG h = Decode(t.der);
  ASSERT_NE(h, nullptr);

  EXPECT_EQ(Param(h, CMSG_ENCODED_MESSAGE), t.der) << "an unedited message is returned as given";
  const Bytes type = Param(h, CMSG_INNER_CONTENT_TYPE_PARAM);
  EXPECT_STREQ(reinterpret_cast<const char*>(type.data()), "1.2.840.113549.1.9.16.1.4");
  EXPECT_EQ(Count(h, CMSG_SIGNER_COUNT_PARAM), 1u);
  // The TSA certificate and its CA, which the configuration in MakeToken adds.
  EXPECT_GE(Count(h, CMSG_CERT_COUNT_PARAM), 2u);
  DWORD cb = 0;
  // A signer without unsigned attributes is reported as an error with its own code, not as an
  // empty list.
  EXPECT_FALSE(CryptMsgGetParam(h, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, nullptr, &cb));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ATTRIBUTES_MISSING));
  EXPECT_TRUE(VerifyWith(h, tsa));

  // The edits the signing procedure makes, through a duplicate handle as it does.
  HCRYPTMSG dup = CryptMsgDuplicate(h);
  // Duplicating returns the same handle with one more reference, so edits through dup are edits of
  // h.
  ASSERT_EQ(dup, h);
  // The value byte repeats the arc, so the check after decoding can tell that each value stayed
  // with its own OID.
  for (BYTE arc : {21, 22, 23, 24}) {
    const Bytes attr = Attribute(arc, arc);
    CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA para{sizeof para, 0, {static_cast<DWORD>(attr.size()),
                                                                const_cast<BYTE*>(attr.data())}};
    ASSERT_TRUE(CryptMsgControl(dup, 0, CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR, &para));
  }
  // Gives back only the reference taken by the duplicate; h stays open and is used below.
  ASSERT_TRUE(CryptMsgClose(dup));
  // Deletes from the highest index down, because removing an entry shifts the ones after it. With
  // two certificates i is 1 and then 0, and with a count of zero the body does not run.
  for (DWORD i = Count(h, CMSG_CERT_COUNT_PARAM); i-- > 0;) ASSERT_TRUE(CryptMsgControl(h, 0, CMSG_CTRL_DEL_CERT, &i));
  for (DWORD i = Count(h, CMSG_CRL_COUNT_PARAM); i-- > 0;) ASSERT_TRUE(CryptMsgControl(h, 0, CMSG_CTRL_DEL_CRL, &i));
  const Bytes edited = Param(h, CMSG_ENCODED_MESSAGE);
  ASSERT_FALSE(edited.empty());
  // Verification still succeeds on the edited message in memory; the certificate is passed in, so
  // it does not matter that the message has lost its own copy.
  EXPECT_TRUE(VerifyWith(h, tsa));
  CryptMsgClose(h);

  // openssl agrees that the rewritten token is intact (its certificate now comes from outside).
  WriteFile(t.dir / "edited.der", std::string(edited.begin(), edited.end()));
  std::string log;
  EXPECT_EQ(0, LocalPki().Openssl("ts -verify -token_in -in '" + (t.dir / "edited.der").string() + "' -data '" +
                                      t.data.string() + "' -CAfile '" + (t.dir / "roots.pem").string() +
                                      "' -untrusted '" + LocalPki().File(family, "tsa.pem").string() + "'",
                                  &log))
      << log;

  // Decoded again: no certificates, the four attributes in the order added.
  h = Decode(edited);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Count(h, CMSG_CERT_COUNT_PARAM), 0u);
  const Bytes attrs = Param(h, CMSG_SIGNER_UNAUTH_ATTR_PARAM);
  ASSERT_FALSE(attrs.empty());
  // The attribute list points into attrs, which therefore has to stay alive through the loop
  // below.
  auto* list = reinterpret_cast<const CRYPT_ATTRIBUTES*>(attrs.data());
  ASSERT_EQ(list->cAttr, 4u);
  for (DWORD i = 0; i < 4; ++i) {
    EXPECT_EQ(std::string(list->rgAttr[i].pszObjId), "1.2.840.113549.1.9.16.2." + std::to_string(21 + i));
    ASSERT_EQ(list->rgAttr[i].cValue, 1u);
    // The value comes back with its DER header: for i = 0 the bytes are 04 01 15, where 0x15 is
    // arc 21.
    EXPECT_EQ(Bytes(list->rgAttr[i].rgValue[0].pbData, list->rgAttr[i].rgValue[0].pbData + 3),
              (Bytes{0x04, 0x01, static_cast<BYTE>(21 + i)}));
  }
  CryptMsgClose(h);
  CertFreeCertificateContext(tsa);
}

INSTANTIATE_TEST_SUITE_P(Families, TimeStampToken,
                         ::testing::Values(std::pair{"rsa", "sha256"}, std::pair{"gost2012_256", "md_gost12_256"},
                                           std::pair{"gost2012_512", "md_gost12_512"}));

// Covers two ways to reach the signer: reading its identity from the message parameters, and
// letting the library find the certificate, first in the message itself and then only in a store
// given by the caller.
TEST(CmsMessage, SignerInfoAndSignerLookup) {
  Token t = MakeToken("gost2012_256", "md_gost12_256");
  PCCERT_CONTEXT tsa = LoadCertificate(LocalPki().File("gost2012_256", "tsa.cer"));
  HCRYPTMSG h = Decode(t.der);
  ASSERT_NE(h, nullptr);

  const Bytes info = Param(h, CMSG_SIGNER_CERT_INFO_PARAM);
  ASSERT_FALSE(info.empty());
  auto* certInfo = reinterpret_cast<const CERT_INFO*>(info.data());
  // The comparison looks at issuer and serial number, which is the part of the CERT_INFO that a
  // signer info can supply.
  EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, const_cast<CERT_INFO*>(certInfo), tsa->pCertInfo));
  const Bytes cms = Param(h, CMSG_CMS_SIGNER_INFO_PARAM);
  ASSERT_FALSE(cms.empty());
  auto* signer = reinterpret_cast<const CMSG_CMS_SIGNER_INFO*>(cms.data());
  // This is the OID of GOST R 34.11-2012 with a 256-bit result, the digest requested through
  // md_gost12_256.
  EXPECT_STREQ(signer->HashAlgorithm.pszObjId, "1.2.643.7.1.1.2.2");
  // A time-stamp token signs at least the content type, the message digest and the reference to
  // the signing certificate.
  EXPECT_GE(signer->AuthAttrs.cAttr, 3u);

  // Without the trusted-signer flag the message's own certificates are searched and the signature checked.
  PCCERT_CONTEXT found = nullptr;
  // Starts at a value that is wrong for a message with one signer, so the check for 0 below proves
  // that the call wrote the index.
  DWORD index = 7;
  ASSERT_TRUE(CryptMsgGetAndVerifySigner(h, 0, nullptr, 0, &found, &index));
  EXPECT_EQ(index, 0u);
  EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, found->pCertInfo, tsa->pCertInfo));
  CertFreeCertificateContext(found);

  // Only the given store with the trusted-signer flag, the way the referenced-data code asks.
  HCERTSTORE empty = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  index = 0;
  // With the signer-index flag, index becomes an input that selects the signer. The signer-only
  // flag asks for the certificate without checking the signature.
  constexpr DWORD kFlags = CMSG_TRUSTED_SIGNER_FLAG | CMSG_SIGNER_ONLY_FLAG | CMSG_USE_SIGNER_INDEX_FLAG;
  // The message does contain the TSA certificate, so failure with an empty store shows that the
  // trusted-signer flag keeps the search away from the message.
  EXPECT_FALSE(CryptMsgGetAndVerifySigner(h, 1, &empty, kFlags, &found, &index));
  HCERTSTORE fromMessage =
      CertOpenStore(CERT_STORE_PROV_MSG, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_STORE_READONLY_FLAG, h);
  ASSERT_NE(fromMessage, nullptr);
  DWORD inStore = 0;
  // Each call frees the context passed to it and the last one returns null, so the loop leaves no
  // context to release.
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(fromMessage, c)) != nullptr;) ++inStore;
  EXPECT_EQ(inStore, Count(h, CMSG_CERT_COUNT_PARAM));
  EXPECT_TRUE(CryptMsgGetAndVerifySigner(h, 1, &fromMessage, kFlags, &found, &index));
  CertFreeCertificateContext(found);
  // The message has one signer, so index 1 is just past the end; this must be told apart from a
  // signer whose certificate is not found.
  index = 1;
  EXPECT_FALSE(CryptMsgGetAndVerifySigner(h, 1, &fromMessage, kFlags, &found, &index));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_INVALID_INDEX));
  CertCloseStore(empty, 0);
  CertCloseStore(fromMessage, 0);
  CryptMsgClose(h);
  CertFreeCertificateContext(tsa);
}

// Each kind of damage must give its own error: a wrong key or broken signature value, an unknown
// signer, and content that no longer matches its digest. The altered copies keep their length, so
// they still decode and the failure comes from verification.
TEST(CmsMessage, TamperingIsDetected) {
  Token t = MakeToken("rsa", "sha256");
  PCCERT_CONTEXT tsa = LoadCertificate(LocalPki().File("rsa", "tsa.cer"));
  // Taken from the same RSA family, so the algorithm fits and only the key differs.
  PCCERT_CONTEXT other = LoadCertificate(LocalPki().File("rsa", "signer.cer"));
  const std::string tst = "1.2.840.113549.1.9.16.1.4";

  HCRYPTMSG h = Decode(t.der);
  EXPECT_FALSE(VerifyWith(h, other)) << "a key that did not sign";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_SIGNATURE));
  // The signer named by issuer and serial number, verified with the certificate's public key.
  EXPECT_TRUE(CryptMsgControl(h, 0, CMSG_CTRL_VERIFY_SIGNATURE, tsa->pCertInfo));
  // This form first looks for a signer with the certificate's issuer and serial number, so the
  // foreign certificate fails at the lookup and its key is not tried.
  EXPECT_FALSE(CryptMsgControl(h, 0, CMSG_CTRL_VERIFY_SIGNATURE, other->pCertInfo));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_SIGNER_NOT_FOUND));
  CryptMsgClose(h);

  // The last byte of a token is the end of the signature value: signature broken.
  Bytes badSignature = t.der;
  // The token has no unsigned attributes yet, so nothing follows the signature value. Flipping one
  // bit leaves the DER structure intact.
  badSignature.back() ^= 0x01;
  h = Decode(badSignature);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(VerifyWith(h, tsa));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_SIGNATURE));
  CryptMsgClose(h);

  // A byte of the TSTInfo (its serial number) changed: the message digest no longer matches.
  const Bytes content = [&] {
    HCRYPTMSG m = Decode(t.der);
    Bytes c = Param(m, CMSG_CONTENT_PARAM);
    CryptMsgClose(m);
    return c;
  }();
  // The content is stored in the token as one contiguous run of bytes, so searching for it gives
  // the offset at which it can be altered in place.
  auto at = std::search(t.der.begin(), t.der.end(), content.begin(), content.end());
  ASSERT_NE(at, t.der.end());
  Bytes badContent = t.der;
  badContent[(at - t.der.begin()) + content.size() / 2] ^= 0x01;
  h = Decode(badContent);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(VerifyWith(h, tsa));
  // The signature over the signed attributes is still good, but the digest recorded there differs
  // from that of the changed content, hence a hash error and not a bad signature.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_HASH_VALUE));
  CryptMsgClose(h);
  CertFreeCertificateContext(tsa);
  CertFreeCertificateContext(other);
}

TEST(CmsMessage, Gost94DigestOfEmptyContentIsTheStandardOne) {
  // The GOST engine's GOST R 34.11-94 of the empty message is wrong, so `openssl cms` puts a wrong messageDigest
  // into a message over empty content; verification computes the standard value and notices.
  const Pki& pki = LocalPki();
  const std::string d = MakeTempDir("empty").string();
  WriteFile(d + "/empty.txt", "");
  std::string log;
  ASSERT_EQ(0, pki.Openssl("cms -sign -binary -nodetach -md md_gost94 -in " + d + "/empty.txt -signer " +
                               pki.File("gost2001", "signer.pem").string() + " -inkey " +
                               pki.File("gost2001", "signer.key").string() + " -outform DER -out " + d + "/e.p7s",
                           &log))
      << log;
  // The message over "a" is the control: made with the same key and options, it must verify, so
  // the failure of the other one can only come from its empty content.
  WriteFile(d + "/a.txt", "a");
  ASSERT_EQ(0, pki.Openssl("cms -sign -binary -nodetach -md md_gost94 -in " + d + "/a.txt -signer " +
                               pki.File("gost2001", "signer.pem").string() + " -inkey " +
                               pki.File("gost2001", "signer.key").string() + " -outform DER -out " + d + "/a.p7s",
                           &log))
      << log;
  PCCERT_CONTEXT signer = LoadCertificate(pki.File("gost2001", "signer.cer"));
  for (const auto& [file, verifies] : {std::pair{"/a.p7s", true}, std::pair{"/e.p7s", false}}) {
    const std::string der = ReadFile(d + file);
    HCRYPTMSG h = Decode(Bytes(der.begin(), der.end()));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(VerifyWith(h, signer), verifies ? TRUE : FALSE) << file;
    if (!verifies) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_HASH_VALUE));
    }
    CryptMsgClose(h);
  }
  CertFreeCertificateContext(signer);
}

// CryptoAPI takes a signature algorithm's OID in a signer's digestAlgorithm for the hash it names (some producers
// write sha256WithRSAEncryption there); an OID that names no hash is an unknown algorithm.
TEST(CmsMessage, SignatureAlgorithmOidAsDigestAlgorithm) {
  const Pki& pki = LocalPki();
  const std::string d = MakeTempDir("sigoid").string();
  WriteFile(d + "/a.txt", "a");
  std::string log;
  ASSERT_EQ(0, pki.Openssl("cms -sign -binary -nodetach -md sha256 -in " + d + "/a.txt -signer " +
                               pki.File("rsa", "signer.pem").string() + " -inkey " +
                               pki.File("rsa", "signer.key").string() + " -outform DER -out " + d + "/a.p7s",
                           &log))
      << log;
  const std::string der = ReadFile(d + "/a.p7s");
  // The complete DER element, tag and length included: 06 09 and nine bytes of OID.
  const Bytes sha256Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
  struct Case {
    Bytes oid;  // of the same length, so that no length changes
    bool verifies;
  };
  const Case cases[] = {
      {{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}, true},   // sha256WithRSAEncryption
      {{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}, false},  // rsaEncryption
  };
  PCCERT_CONTEXT signer = LoadCertificate(pki.File("rsa", "signer.cer"));
  for (const Case& c : cases) {
    // Both places of the digest algorithm outside the signed attributes: the SignedData's set and the signer's.
    Bytes edited(der.begin(), der.end());
    int replaced = 0;
    // The copy returns the position just after the bytes it wrote, and the next search starts
    // there, so each occurrence is replaced and counted once.
    for (auto at = std::search(edited.begin(), edited.end(), sha256Oid.begin(), sha256Oid.end()); at != edited.end();
         at = std::search(at, edited.end(), sha256Oid.begin(), sha256Oid.end()), ++replaced)
      at = std::copy(c.oid.begin(), c.oid.end(), at);
    // A different count would mean that the message is not laid out as assumed, and that a place
    // inside the signed attributes may have been changed too.
    ASSERT_EQ(replaced, 2);
    HCRYPTMSG h = Decode(edited);
    ASSERT_NE(h, nullptr);
    // The digest and signature values are untouched, so the first case verifies as soon as the OID
    // is resolved to SHA-256. In the second no hash can be chosen, and the check stops before any
    // digest is compared.
    EXPECT_EQ(VerifyWith(h, signer), c.verifies ? TRUE : FALSE);
    if (!c.verifies) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_UNKNOWN_ALGO));
    }
    CryptMsgClose(h);
  }
  CertFreeCertificateContext(signer);
}

TEST(CmsMessage, MalformedInputAndBadHandles) {
  Token t = MakeToken("rsa", "sha256");
  // Every truncation, and a few corrupt lengths, fail cleanly.
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{40}, t.der.size() / 2, t.der.size() - 1}) {
    // The lengths run from empty input to a token short of just its last byte, where only the
    // outer length shows that something is missing.
    Bytes cut(t.der.begin(), t.der.begin() + n);
    EXPECT_EQ(Decode(cut), nullptr) << n;
  }
  Bytes longLength = t.der;
  longLength[1] = 0x84;  // claims four length bytes beyond the input
  EXPECT_EQ(Decode(longLength), nullptr);
  // A well-formed SEQUENCE of 11 bytes holding only the content type, which is plain data and not
  // signed data.
  const Bytes data = {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};  // id-data
  EXPECT_EQ(Decode(data), nullptr);

  EXPECT_EQ(CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr),
            nullptr)
      << "detached content cannot be supplied, so it is refused";

  // Parameters before the final update, and the size protocol.
  HCRYPTMSG h = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
  DWORD cb = 0;
  // An update that is not final accepts a fragment; the message becomes readable only after the
  // final update supplies the rest.
  ASSERT_TRUE(CryptMsgUpdate(h, t.der.data(), 10, FALSE));
  EXPECT_FALSE(CryptMsgGetParam(h, CMSG_SIGNER_COUNT_PARAM, 0, nullptr, &cb));
  ASSERT_TRUE(CryptMsgUpdate(h, t.der.data() + 10, static_cast<DWORD>(t.der.size() - 10), TRUE));
  ASSERT_TRUE(CryptMsgGetParam(h, CMSG_ENCODED_MESSAGE, 0, nullptr, &cb));
  EXPECT_EQ(cb, t.der.size());
  Bytes small(cb - 1);
  // One byte too few: the call must fail and raise smallCb to the full size, so that the caller
  // can retry with a buffer that fits.
  DWORD smallCb = cb - 1;
  EXPECT_FALSE(CryptMsgGetParam(h, CMSG_ENCODED_MESSAGE, 0, small.data(), &smallCb));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(smallCb, cb);
  DWORD index = 5;
  EXPECT_FALSE(CryptMsgControl(h, 0, CMSG_CTRL_DEL_CERT, &index));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_INVALID_INDEX));
  // An OCTET STRING where the SEQUENCE of an attribute is required.
  const Bytes notAttribute = {0x04, 0x01, 0x00};
  CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA para{sizeof para, 0, {3, const_cast<BYTE*>(notAttribute.data())}};
  EXPECT_FALSE(CryptMsgControl(h, 0, CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR, &para));
  para.dwSignerIndex = 1;
  EXPECT_FALSE(CryptMsgControl(h, 0, CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR, &para));
  EXPECT_EQ(Param(h, CMSG_ENCODED_MESSAGE), t.der) << "failed edits leave the message as it was";
  ASSERT_TRUE(CryptMsgClose(h));

  // A closed or invented handle is refused, never followed.
  EXPECT_FALSE(CryptMsgGetParam(h, CMSG_SIGNER_COUNT_PARAM, 0, nullptr, &cb));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  int junk = 0;
  EXPECT_FALSE(CryptMsgClose(&junk));
  EXPECT_EQ(CryptMsgDuplicate(&junk), nullptr);
}

}  // namespace
}  // namespace tessarin::test
