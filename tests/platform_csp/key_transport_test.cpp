// The GOST CSP's CMS functions: key transport made here is unwrapped by the engine and the reverse, for every GOST
// recipient kind; malformed KeyTransport structures are refused before any engine code sees them.
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/csp/csp_internal.h"
#include "tests/platform_csp/csp_test_util.h"

using namespace tessarin::test::provider_kit;

namespace {

// The name also becomes part of the key container's name, so it has to be unique among the
// recipients.
struct Recipient {
  const char* name;
  int nid;
  const char* paramset;  // the engine's control value (see MakeKey)
  DWORD provType;
};
const Recipient kRecipients[] = {
    {"2001", NID_id_GostR3410_2001, "XA", PROV_GOST_2001_DH},
    {"2012_256", NID_id_GostR3410_2012_256, "XA", PROV_GOST_2012_256},
    // Keys on this parameter set have no digest OID in their SubjectPublicKeyInfo.
    {"2012_256_1.2.643.7.1.2.1.1.1", NID_id_GostR3410_2012_256, "TCA", PROV_GOST_2012_256},
    {"2012_512", NID_id_GostR3410_2012_512, "A", PROV_GOST_2012_512},
};

// Looks up the function registered for an OID in a function set. The cast is unchecked, so Fn has
// to be the signature that belongs to the set. A failed lookup is recorded as a test failure and
// gives null.
template <class Fn>
Fn* Function(const char* set, const char* oid) {
  HCRYPTOIDFUNCSET h = CryptInitOIDFunctionSet(set, 0);
  void* fn = nullptr;
  HCRYPTOIDFUNCADDR addr = nullptr;
  EXPECT_TRUE(CryptGetOIDFunctionAddress(h, X509_ASN_ENCODING, oid, 0, &fn, &addr)) << set << " " << oid;
  CryptFreeOIDFunctionAddress(addr, 0);
  return reinterpret_cast<Fn*>(fn);
}

void* WINAPI Alloc(size_t n) { return std::malloc(n); }
void WINAPI Free(void* p) { std::free(p); }

// The parts of the recipient's SubjectPublicKeyInfo as a certificate context carries them.
struct Spki {
  std::string oid;
  Bytes params, key;
};
Spki SpkiOf(EVP_PKEY* key) {
  X509_PUBKEY* pub = nullptr;
  // Allocates pub. The pointers fetched from it below are borrowed, so their contents are copied
  // into the result before pub is freed.
  X509_PUBKEY_set(&pub, key);
  ASN1_OBJECT* obj = nullptr;
  const unsigned char* pk = nullptr;
  int pklen = 0;
  X509_ALGOR* alg = nullptr;
  X509_PUBKEY_get0_param(&obj, &pk, &pklen, &alg, pub);
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
  char text[64];
  // The last argument asks for the dotted number instead of a name, which is the form the OID
  // function lookup and pszObjId use.
  OBJ_obj2txt(text, sizeof text, obj, 1);
  // The parameters of a GOST key are a SEQUENCE, which OpenSSL keeps as a string holding the
  // complete DER, tag and length included. That is also what the Parameters blob of a certificate
  // context carries.
  const auto* seq = static_cast<const ASN1_STRING*>(pval);
  Spki s{text, Bytes(ASN1_STRING_get0_data(seq), ASN1_STRING_get0_data(seq) + ASN1_STRING_length(seq)),
         Bytes(pk, pk + pklen)};
  X509_PUBKEY_free(pub);
  return s;
}

Bytes ExportTransport(const Recipient& r, EVP_PKEY* recipient, HCRYPTPROV prov, HCRYPTKEY cek) {
  // The encode structure points into this object, so it has to live until the export call has
  // returned.
  Spki spki = SpkiOf(recipient);
  CMSG_CONTENT_ENCRYPT_INFO info{};
  info.cbSize = sizeof info;
  info.hCryptProv = prov;
  info.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>(szOID_GOST_28147_89);
  info.pfnAlloc = Alloc;
  info.pfnFree = Free;
  info.hContentEncryptKey = cek;
  CMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO encode{};
  encode.cbSize = sizeof encode;
  encode.KeyEncryptionAlgorithm.pszObjId = spki.oid.data();
  encode.KeyEncryptionAlgorithm.Parameters = {static_cast<DWORD>(spki.params.size()), spki.params.data()};
  encode.RecipientPublicKey = {static_cast<DWORD>(spki.key.size()), spki.key.data(), 0};
  CMSG_KEY_TRANS_ENCRYPT_INFO out{};
  out.cbSize = sizeof out;
  // Export is chosen by the OID of the recipient's key, while ImportTransport finds its function
  // by the OID of the content cipher.
  auto exportFn = Function<std::remove_pointer_t<PFN_CMSG_EXPORT_KEY_TRANS>>(CMSG_OID_EXPORT_KEY_TRANS_FUNC,
                                                                            spki.oid.c_str());
  EXPECT_TRUE(exportFn(&info, &encode, &out, 0, nullptr)) << r.name << " " << std::hex << GetLastError();
  Bytes der(out.EncryptedKey.pbData, out.EncryptedKey.pbData + out.EncryptedKey.cbData);
  // The export function allocated the result through pfnAlloc, which is malloc here, so std::free
  // is the matching release.
  std::free(out.EncryptedKey.pbData);
  EXPECT_EQ(out.dwFlags, 0u);
  return der;
}

// Gost28147-89-Parameters { iv, 1.2.643.7.1.2.5.1.1 }, as the engine passes them.
Bytes CipherParams(const Bytes& iv) {
  // The lengths are fixed: 0x15 = 21 bytes of content, made of 2 + 8 for the IV and 2 + 9 for the
  // OID. The IV therefore has to be exactly 8 bytes long.
  Bytes p = {0x30, 0x15, 0x04, 0x08};
  p.insert(p.end(), iv.begin(), iv.end());
  Bytes oid = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x05, 0x01, 0x01};
  p.insert(p.end(), oid.begin(), oid.end());
  return p;
}

// Imports a KeyTransport; returns the session key or 0.
HCRYPTKEY ImportTransport(HCRYPTPROV recipientProv, const Bytes& der, const Bytes& iv) {
  // The algorithm identifier points into this buffer, which has to outlive the import call.
  Bytes params = CipherParams(iv);
  CRYPT_ALGORITHM_IDENTIFIER alg{const_cast<char*>(szOID_GOST_28147_89),
                                 {static_cast<DWORD>(params.size()), params.data()}};
  CMSG_KEY_TRANS_RECIPIENT_INFO trans{};
  trans.EncryptedKey = {static_cast<DWORD>(der.size()), const_cast<BYTE*>(der.data())};
  CMSG_CTRL_KEY_TRANS_DECRYPT_PARA para{};
  para.cbSize = sizeof para;
  para.hCryptProv = recipientProv;
  para.dwKeySpec = AT_KEYEXCHANGE;
  para.pKeyTrans = &trans;
  auto importFn = Function<std::remove_pointer_t<PFN_CMSG_IMPORT_KEY_TRANS>>(CMSG_OID_IMPORT_KEY_TRANS_FUNC,
                                                                            szOID_GOST_28147_89);
  HCRYPTKEY key = 0;
  // A refused structure gives 0 whatever the function left in key, so the tests have one value to
  // check.
  return importFn(&alg, &para, 0, nullptr, &key) ? key : 0;
}

// The cipher text of one block under a session key with the given IV.
Bytes EncryptBlock(HCRYPTKEY key, const Bytes& iv) {
  // Setting the IV restarts the chain. This lets the same handle be used again and still give the
  // same cipher text, as happens with the original key for each transport compared.
  EXPECT_TRUE(CryptSetKeyParam(key, KP_IV, iv.data(), 0));
  Bytes block = Str("16 bytes of text");
  // The text is exactly 16 bytes, two cipher blocks, and the call is not final. No padding is
  // added, so equal keys give equal output.
  DWORD len = 16;
  EXPECT_TRUE(CryptEncrypt(key, 0, FALSE, 0, block.data(), &len, 16));
  return block;
}

// All 32 bytes differ, so a reversed or shifted key cannot pass for the right one.
const Bytes kCek = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const Bytes kIv = FromHex("0102030405060708");

TEST(KeyTransport, EngineUnwrapsOursAndWeUnwrapTheEngines) {
  for (const Recipient& r : kRecipients) {
    SCOPED_TRACE(r.name);
    EVP_PKEY* recipient = MakeKey(r.nid, r.paramset);
    ASSERT_NE(recipient, nullptr);
    Prov sender;
    ASSERT_TRUE(CryptAcquireContextW(&sender.h, nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT));
    KeyH cek;
    // The content key lives in a 2012-256 provider for every recipient, so this provider also has
    // to wrap for 2001 and 2012-512 keys.
    cek.h = ImportGostKey(sender.h, kCek);

    Bytes ours = ExportTransport(r, recipient, sender.h, cek.h);
    // First direction: the engine unwraps our structure with the recipient's private key and has
    // to arrive at the original content key.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(recipient, nullptr);
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    Bytes unwrapped(64);
    // Goes in as the buffer size and comes back as the number of bytes unwrapped.
    size_t len = unwrapped.size();
    ASSERT_EQ(EVP_PKEY_decrypt(ctx, unwrapped.data(), &len, ours.data(), ours.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    unwrapped.resize(len);
    EXPECT_EQ(unwrapped, kCek);

    std::u16string container = u"recipient-" + std::u16string(r.name, r.name + std::strlen(r.name));
    // The import needs the recipient's private key, which it reaches through a provider context
    // opened on this container.
    ASSERT_TRUE(tessarin::csp::CreateKeyContainer(container, u"", r.provType, AT_KEYEXCHANGE, recipient, 0, nullptr));
    Prov recipientProv;
    ASSERT_TRUE(CryptAcquireContextW(&recipientProv.h, container.c_str(), nullptr, r.provType, 0));
    ctx = EVP_PKEY_CTX_new(recipient, nullptr);
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    Bytes theirs(512);
    len = theirs.size();
    // Second direction: the engine wraps the same key with its own default settings.
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, theirs.data(), &len, kCek.data(), kCek.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    theirs.resize(len);
    // Importing the engine's structure shows that the two sides agree; importing our own shows
    // that export and import fit each other.
    for (const Bytes* transport : {&theirs, &ours}) {
      KeyH imported;
      imported.h = ImportTransport(recipientProv.h, *transport, kIv);
      ASSERT_NE(imported.h, 0u) << std::hex << GetLastError();
      // The keys are compared by what they encrypt: equal cipher text under one IV means that the
      // key bytes and the S-box agree.
      EXPECT_EQ(EncryptBlock(imported.h, kIv), EncryptBlock(cek.h, kIv));
    }
    EVP_PKEY_free(recipient);
  }
}

TEST(KeyTransport, GeneratedContentKeyStaysWithTheGivenProvider) {
  Prov prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT));
  CMSG_CONTENT_ENCRYPT_INFO info{};
  info.cbSize = sizeof info;
  info.hCryptProv = prov.h;
  info.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>(szOID_GOST_28147_89);
  info.pfnAlloc = Alloc;
  info.pfnFree = Free;
  auto gen = Function<std::remove_pointer_t<PFN_CMSG_GEN_CONTENT_ENCRYPT_KEY>>(CMSG_OID_GEN_CONTENT_ENCRYPT_KEY_FUNC,
                                                                              szOID_GOST_28147_89);
  // The function stores the new key handle in info. The KeyH below takes it over and destroys it
  // at the end of the test.
  ASSERT_TRUE(gen(&info, 0, nullptr));
  KeyH key;
  key.h = info.hContentEncryptKey;
  ALG_ID alg = 0;
  DWORD len = sizeof alg;
  ASSERT_TRUE(CryptGetKeyParam(key.h, KP_ALGID, reinterpret_cast<BYTE*>(&alg), &len, 0));
  EXPECT_EQ(alg, CALG_G28147);
  // This flag would tell the caller to release hCryptProv. The context was supplied by the test
  // and is released by Prov, so a set flag would lead to a second release.
  EXPECT_EQ(info.dwFlags & CMSG_CONTENT_ENCRYPT_RELEASE_CONTEXT_FLAG, 0u);
  EXPECT_EQ(info.hCryptProv, prov.h);
  // No export function for a non-GOST key OID.
  HCRYPTOIDFUNCSET set = CryptInitOIDFunctionSet(CMSG_OID_EXPORT_KEY_TRANS_FUNC, 0);
  void* fn = nullptr;
  HCRYPTOIDFUNCADDR addr = nullptr;
  EXPECT_FALSE(CryptGetOIDFunctionAddress(set, X509_ASN_ENCODING, "1.2.840.113549.1.1.1", 0, &fn, &addr));
}

// Minimal DER pieces to build malformed KeyTransport variants.
Bytes Tlv(BYTE tag, const Bytes& content) {
  Bytes out = {tag};
  if (content.size() < 0x80) {
    out.push_back(static_cast<BYTE>(content.size()));
  } else {
    // Long form with one length byte, so the content can have at most 255 bytes: 200 bytes are
    // written as 0x81 0xC8.
    out.push_back(0x81);
    out.push_back(static_cast<BYTE>(content.size()));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Splits a constructed element's content into its children.
std::vector<Bytes> Children(const Bytes& element, std::vector<Bytes>* whole = nullptr) {
  std::vector<Bytes> out;
  // Skips the header of the outer element. With the high bit set, the low seven bits count the
  // length bytes that follow, so 0x81 puts the first child at offset 3.
  size_t pos = element[1] & 0x80 ? 2 + (element[1] & 0x7F) : 2;
  while (pos < element.size()) {
    size_t start = pos;
    size_t len = element[pos + 1];
    size_t header = 2;
    if (len & 0x80) {
      size_t n = len & 0x7F;
      len = 0;
      // Length bytes come most significant first: 0x82 0x01 0x00 gives 256. Lengths are taken as
      // they stand and tags as one byte, so the input has to be well-formed DER.
      for (size_t i = 0; i < n; ++i) len = (len << 8) | element[pos + 2 + i];
      header += n;
    }
    // The result holds the content without tag and length; the optional second list gets the same
    // child with its header, ready to be copied unchanged into a new structure.
    out.emplace_back(element.begin() + static_cast<long>(pos + header),
                     element.begin() + static_cast<long>(pos + header + len));
    if (whole) whole->emplace_back(element.begin() + static_cast<long>(start),
                                   element.begin() + static_cast<long>(pos + header + len));
    pos += header + len;
  }
  return out;
}

TEST(KeyTransport, MalformedStructuresAreRefused) {
  EVP_PKEY* recipient = MakeKey(NID_id_GostR3410_2012_256, "XA");
  ASSERT_TRUE(tessarin::csp::CreateKeyContainer(u"malformed", u"", PROV_GOST_2012_256, AT_KEYEXCHANGE, recipient, 0,
                                                nullptr));
  Prov prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, u"malformed", nullptr, PROV_GOST_2012_256, 0));
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(recipient, nullptr);
  ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
  Bytes good(512);
  size_t len = good.size();
  // A valid structure from the engine is the starting point; the cases below are made from it by
  // single changes.
  ASSERT_EQ(EVP_PKEY_encrypt(ctx, good.data(), &len, kCek.data(), kCek.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  good.resize(len);

  std::vector<Bytes> top = Children(good);
  // Children expects a complete element, but top holds bare contents, so each part gets a header
  // again before it is split.
  std::vector<Bytes> keyParts = Children(Tlv(0x30, top[0]));
  std::vector<Bytes> paramWhole;
  std::vector<Bytes> paramParts = Children(Tlv(0xA0, top[1]), &paramWhole);
  // The OID and the ephemeral key are taken with their headers because they are mostly reused as
  // they are. The encrypted key, MAC and UKM are taken as content, so a case can change their size
  // and have the length byte computed anew.
  const Bytes &enc = keyParts[0], &mac = keyParts[1], &oid = paramWhole[0], &spki = paramWhole[1], &ukm = paramParts[2];
  auto build = [](const Bytes& e, const Bytes& m, const Bytes& params) {
    return Tlv(0x30, Cat({Tlv(0x30, Cat({Tlv(0x04, e), Tlv(0x04, m)})), Tlv(0xA0, params)}));
  };
  // Rebuilding the unchanged parts has to give the original bytes. Without this check a refusal
  // below could come from the rebuilding instead of the change under test.
  ASSERT_EQ(build(enc, mac, Cat({oid, spki, Tlv(0x04, ukm)})), good);
  KeyH sane;
  // The unchanged structure has to import, or the refusals below would prove nothing.
  sane.h = ImportTransport(prov.h, good, kIv);
  ASSERT_NE(sane.h, 0u);

  Bytes badMac = mac;
  // One flipped bit keeps the length right, so this case passes the structure checks and has to
  // fail when the MAC is compared.
  badMac[0] ^= 1;
  Bytes truncated(good.begin(), good.end() - 1), trailing = good, badOid = oid;
  trailing.push_back(0);
  // The mask leaves the top bit alone. That bit says whether an OID number continues, so the
  // result is still a well-formed OID: a last byte of 0x01 becomes 0x7E.
  badOid[badOid.size() - 1] ^= 0x7F;
  // In the cases made with build the outer lengths fit the changed content, so the DER is valid
  // and only the rule named in the case is broken. The sizes tried lie next to the valid ones: 7
  // or 16 bytes for an 8-byte UKM, 31 for a 32-byte key, 3 for a 4-byte MAC.
  const std::pair<const char*, Bytes> cases[] = {
      {"truncated", truncated},
      {"trailing byte", trailing},
      {"7-byte UKM", build(enc, mac, Cat({oid, spki, Tlv(0x04, Bytes(ukm.begin(), ukm.end() - 1))}))},
      {"16-byte UKM", build(enc, mac, Cat({oid, spki, Tlv(0x04, Cat({ukm, ukm}))}))},
      {"31-byte encrypted key", build(Bytes(enc.begin(), enc.end() - 1), mac, Cat({oid, spki, Tlv(0x04, ukm)}))},
      {"3-byte MAC", build(enc, Bytes(mac.begin(), mac.end() - 1), Cat({oid, spki, Tlv(0x04, ukm)}))},
      {"no ephemeral key", build(enc, mac, Cat({oid, Tlv(0x04, ukm)}))},
      {"extra parameter", build(enc, mac, Cat({oid, spki, Tlv(0x04, ukm), Tlv(0x04, ukm)}))},
      {"unknown S-box", build(enc, mac, Cat({badOid, spki, Tlv(0x04, ukm)}))},
      {"wrong MAC", build(enc, badMac, Cat({oid, spki, Tlv(0x04, ukm)}))},
      {"empty", Bytes{}},
  };
  for (const auto& [name, der] : cases) {
    SCOPED_TRACE(name);
    // Clears the error of the previous case, so the check below sees only what this import has
    // set.
    SetLastError(0);
    EXPECT_EQ(ImportTransport(prov.h, der, kIv), 0u);
    EXPECT_NE(LastError(), 0u);
  }
  EVP_PKEY_free(recipient);
}

}  // namespace
