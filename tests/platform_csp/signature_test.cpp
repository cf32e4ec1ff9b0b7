// Signatures in CryptoAPI's byte order, checked against the openssl command line (with the GOST engine) both ways.
#include <openssl/dsa.h>
#include <openssl/objects.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/csp/csp_internal.h"
#include "tests/common/test_env.h"
#include "tests/platform_csp/csp_test_util.h"

using namespace tessarin::test::provider_kit;

namespace {

// One row describes a whole round trip. The name becomes part of the container's and the files'
// names, so it has to be unique, and plain ASCII because it is widened character by character.
struct SignCase {
  const char* name;
  int nid;
  const char* keyParam;  // RSA or DSA bits, or the engine's GOST control value (see MakeKey)
  DWORD provType;
  ALG_ID hashAlg;
  const char* dgstOption;
};

// In each row hashAlg and dgstOption must stand for the same digest, since the API hashes with one
// and the command line with the other. A mismatch would make verification fail in both directions.
const SignCase kSignCases[] = {
    {"gost2001", NID_id_GostR3410_2001, "A", PROV_GOST_2001_DH, CALG_GR3411, "-md_gost94"},
    {"gost2012_256", NID_id_GostR3410_2012_256, "A", PROV_GOST_2012_256, CALG_GR3411_2012_256, "-md_gost12_256"},
    {"gost2012_512", NID_id_GostR3410_2012_512, "A", PROV_GOST_2012_512, CALG_GR3411_2012_512, "-md_gost12_512"},
    {"rsa", EVP_PKEY_RSA, "2048", PROV_RSA_AES, CALG_SHA_256, "-sha256"},
    {"dsa", EVP_PKEY_DSA, "1024", PROV_DSS, CALG_SHA1, "-sha1"},
};

// CryptoAPI's signature bytes <-> what OpenSSL writes (DER Dss-Sig-Value for DSA, the reversal otherwise).
Bytes ToOpenssl(const SignCase& c, Bytes sig) {
  // For RSA and GOST the whole signature is turned round as one string: 01 02 03 becomes 03 02 01.
  if (c.nid != EVP_PKEY_DSA) {
    std::reverse(sig.begin(), sig.end());
    return sig;
  }
  // A DSA signature is r followed by s, each little-endian and of equal width, so 40 bytes split
  // into 20 and 20.
  size_t half = sig.size() / 2;
  DSA_SIG* s = DSA_SIG_new();
  // DSA_SIG_set0 takes ownership of both numbers, and freeing s later frees them as well.
  DSA_SIG_set0(s, BN_lebin2bn(sig.data(), static_cast<int>(half), nullptr),
               BN_lebin2bn(sig.data() + half, static_cast<int>(half), nullptr));
  unsigned char* der = nullptr;
  // With a null pointer i2d_DSA_SIG allocates the buffer itself, which is why it is released with
  // OPENSSL_free after copying.
  int n = i2d_DSA_SIG(s, &der);
  Bytes out(der, der + n);
  OPENSSL_free(der);
  DSA_SIG_free(s);
  return out;
}

// The inverse of ToOpenssl. Reversing twice gives the original, so only DSA needs different code
// here.
Bytes FromOpenssl(const SignCase& c, Bytes sig) {
  if (c.nid != EVP_PKEY_DSA) {
    std::reverse(sig.begin(), sig.end());
    return sig;
  }
  // d2i_DSA_SIG moves the pointer it is given, so it gets a copy.
  const unsigned char* p = sig.data();
  DSA_SIG* s = d2i_DSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
  const BIGNUM *r, *sv;
  // r and sv are borrowed from the structure and are valid only until it is freed.
  DSA_SIG_get0(s, &r, &sv);
  Bytes out(40);
  // DER drops leading zeros, so a number can be shorter than 20 bytes. Padding restores the fixed
  // width: a 19-byte r gets a zero as its last little-endian byte, and s still begins at offset
  // 20.
  BN_bn2lebinpad(r, out.data(), 20);
  BN_bn2lebinpad(sv, out.data() + 20, 20);
  DSA_SIG_free(s);
  return out;
}

// Per algorithm, one key is stored in a container and also written out as PEM, so both sides work
// with the same pair. Each side then verifies what the other has signed.
TEST(Signature, InteroperatesWithOpensslBothWays) {
  const Bytes data = Str("<SignedInfo>the data that is signed</SignedInfo>");
  for (const SignCase& c : kSignCases) {
    SCOPED_TRACE(c.name);
    EVP_PKEY* key = MakeKey(c.nid, c.keyParam);
    ASSERT_NE(key, nullptr);
    std::u16string container = u"sign-" + std::u16string(c.name, c.name + std::strlen(c.name));
    std::u16string used;
    ASSERT_TRUE(tessarin::csp::CreateKeyContainer(container, u"", c.provType, AT_SIGNATURE, key, 0, &used))
        << std::hex << GetLastError();
    EXPECT_FALSE(used.empty());
    auto dataFile = WriteBytes(data, std::string(c.name) + ".data");
    auto pub = WritePublicPem(key, std::string(c.name) + ".pub.pem");
    auto priv = WritePrivatePem(key, std::string(c.name) + ".key.pem");

    Prov prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, container.c_str(), nullptr, c.provType, 0));
    HashH hash;
    ASSERT_TRUE(CryptCreateHash(prov.h, c.hashAlg, 0, 0, &hash.h));
    ASSERT_TRUE(CryptHashData(hash.h, data.data(), static_cast<DWORD>(data.size()), 0));
    DWORD len = 0;
    // A null buffer only asks for the size. The hash remains usable, and the next call signs with
    // it.
    ASSERT_TRUE(CryptSignHashW(hash.h, AT_SIGNATURE, nullptr, 0, nullptr, &len));
    Bytes sig(len);
    ASSERT_TRUE(CryptSignHashW(hash.h, AT_SIGNATURE, nullptr, 0, sig.data(), &len)) << std::hex << GetLastError();
    sig.resize(len);
    auto sigFile = WriteBytes(ToOpenssl(c, sig), std::string(c.name) + ".sig");
    EXPECT_EQ(Openssl(std::string("dgst ") + c.dgstOption + " -verify " + pub.string() + " -signature " +
                      sigFile.string() + " " + dataFile.string()),
              0);

    // A signature made by openssl verifies here; a changed byte or length does not.
    auto theirs = tessarin::test::TempRoot() / (std::string(c.name) + ".their.sig");
    ASSERT_EQ(Openssl(std::string("dgst ") + c.dgstOption + " -sign " + priv.string() + " -out " + theirs.string() +
                      " " + dataFile.string()),
              0);
    // The command line writes its own byte order, so the signature is converted before the API
    // sees it.
    Bytes their = FromOpenssl(c, ReadBytes(theirs));
    KeyH pubKey;
    ASSERT_TRUE(CryptGetUserKey(prov.h, AT_SIGNATURE, &pubKey.h));
    // A fresh hash of the same data, independent of the one used for signing. It serves all three
    // verifications below, because verifying does not use it up.
    HashH verify;
    ASSERT_TRUE(CryptCreateHash(prov.h, c.hashAlg, 0, 0, &verify.h));
    ASSERT_TRUE(CryptHashData(verify.h, data.data(), static_cast<DWORD>(data.size()), 0));
    EXPECT_TRUE(CryptVerifySignatureW(verify.h, their.data(), static_cast<DWORD>(their.size()), pubKey.h, nullptr, 0))
        << std::hex << GetLastError();
    Bytes changed = their;
    // Flips one bit a third of the way in. With 40 bytes that is offset 13, inside r; with 64
    // bytes it is offset 21.
    changed[changed.size() / 3] ^= 0x01;
    EXPECT_FALSE(CryptVerifySignatureW(verify.h, changed.data(), static_cast<DWORD>(changed.size()), pubKey.h, nullptr, 0));
    EXPECT_EQ(LastError(), Code(NTE_BAD_SIGNATURE));
    // The bytes are the right ones but the last is left out. A wrong length has to be reported as
    // a bad signature too, not as another kind of error.
    EXPECT_FALSE(CryptVerifySignatureW(verify.h, their.data(), static_cast<DWORD>(their.size() - 1), pubKey.h, nullptr, 0));
    EXPECT_EQ(LastError(), Code(NTE_BAD_SIGNATURE));
    EVP_PKEY_free(key);
  }
}

// Sign contexts are kept per thread: each signature of a run that changes key and flags between signatures is the
// one its own key and flags give.
TEST(Signature, KeptSignContextsFollowTheirKeyAndFlags) {
  struct Signer {
    const char16_t* container;
    DWORD provType;
    ALG_ID hashAlg;
    EVP_PKEY* key;
  };
  // The two GOST signers share type, hash and parameters. If a kept context were used for the
  // wrong one, the signature would still look well formed, and only the verification would show
  // it.
  Signer signers[] = {
      {u"kept-rsa", PROV_RSA_AES, CALG_SHA_256, MakeKey(EVP_PKEY_RSA, "2048")},
      {u"kept-gost-a", PROV_GOST_2012_256, CALG_GR3411_2012_256, MakeKey(NID_id_GostR3410_2012_256, "A")},
      {u"kept-gost-b", PROV_GOST_2012_256, CALG_GR3411_2012_256, MakeKey(NID_id_GostR3410_2012_256, "A")},
  };
  std::vector<Prov> provs(3);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(tessarin::csp::CreateKeyContainer(signers[i].container, u"", signers[i].provType, AT_SIGNATURE,
                                                  signers[i].key, 0, nullptr));
    ASSERT_TRUE(CryptAcquireContextW(&provs[i].h, signers[i].container, nullptr, signers[i].provType, 0));
  }
  const Bytes data = Str("signed in turn");
  auto hashOf = [&](size_t i, HashH& hash) {
    return CryptCreateHash(provs[i].h, signers[i].hashAlg, 0, 0, &hash.h) &&
           CryptHashData(hash.h, data.data(), static_cast<DWORD>(data.size()), 0);
  };
  // signer selects the provider and the hash, while keyOf selects whose public key is used.
  // Passing different values asks whether another signer's key would accept the signature.
  auto verifies = [&](size_t signer, size_t keyOf, const Bytes& sig, DWORD flags) {
    HashH hash;
    KeyH pub;
    return hashOf(signer, hash) && CryptGetUserKey(provs[keyOf].h, AT_SIGNATURE, &pub.h) &&
           CryptVerifySignatureW(hash.h, sig.data(), static_cast<DWORD>(sig.size()), pub.h, nullptr, flags);
  };
  const struct {
    size_t signer;
    DWORD flags;
  } runs[] = {{0, 0}, {1, 0}, {0, CRYPT_NOHASHOID}, {2, 0}, {0, 0}, {1, 0}, {2, 0}};
  std::vector<Bytes> rsa;
  for (const auto& run : runs) {
    HashH hash;
    ASSERT_TRUE(hashOf(run.signer, hash));
    BYTE sig[512];
    DWORD len = sizeof sig;
    ASSERT_TRUE(CryptSignHashW(hash.h, AT_SIGNATURE, nullptr, run.flags, sig, &len)) << std::hex << GetLastError();
    const Bytes made(sig, sig + len);
    EXPECT_TRUE(verifies(run.signer, run.signer, made, run.flags)) << run.signer << " " << run.flags;
    if (run.signer == 0) rsa.push_back(made);
    // 3 - signer turns 1 into 2 and 2 into 1, so each GOST signature is also tried against the
    // other GOST key and must fail there.
    if (run.signer != 0) EXPECT_FALSE(verifies(run.signer, 3 - run.signer, made, 0)) << run.signer;
  }
  // PKCS#1 v1.5 is deterministic: the DigestInfo form twice alike, the bare digest another.
  ASSERT_EQ(rsa.size(), 3u);
  // Equal signatures show that the flag of the run between them did not stick to the kept context.
  EXPECT_EQ(rsa[0], rsa[2]);
  EXPECT_NE(rsa[0], rsa[1]);
  for (Signer& signer : signers) EVP_PKEY_free(signer.key);
}

TEST(Signature, PublicKeyFromBlobVerifiesInAnotherProvider) {
  // The hash of one provider and the public key imported into another (what the engine's fall-back does).
  EVP_PKEY* key = MakeKey(NID_id_GostR3410_2012_256, "A");
  ASSERT_TRUE(tessarin::csp::CreateKeyContainer(u"blob-signer", u"", PROV_GOST_2012_256, AT_KEYEXCHANGE, key, 0, nullptr));
  Prov signer, verifier;
  ASSERT_TRUE(CryptAcquireContextW(&signer.h, u"blob-signer", nullptr, PROV_GOST_2012_256, 0));
  // The verifier has no container and is of another GOST type, so it can have no key of the
  // signer's except the one imported below.
  ASSERT_TRUE(CryptAcquireContextW(&verifier.h, nullptr, nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT));
  KeyH own;
  ASSERT_TRUE(CryptGetUserKey(signer.h, AT_KEYEXCHANGE, &own.h));
  DWORD len = 0;
  // The first call gives the size of the blob and the second fills it.
  ASSERT_TRUE(CryptExportKey(own.h, 0, PUBLICKEYBLOB, 0, nullptr, &len));
  Bytes blob(len);
  ASSERT_TRUE(CryptExportKey(own.h, 0, PUBLICKEYBLOB, 0, blob.data(), &len));
  // Byte 1 of a key blob is the version field of its header, after the blob type in byte 0.
  EXPECT_EQ(blob[1], GOST_BLOB_VERSION);
  KeyH imported;
  ASSERT_TRUE(CryptImportKey(verifier.h, blob.data(), len, 0, 0, &imported.h)) << std::hex << GetLastError();

  Bytes data = Str("payload");
  HashH hash;
  ASSERT_TRUE(CryptCreateHash(signer.h, CALG_GR3411_2012_256, 0, 0, &hash.h));
  ASSERT_TRUE(CryptHashData(hash.h, data.data(), static_cast<DWORD>(data.size()), 0));
  // A signature with a 256-bit GOST key is two 32-byte numbers, 64 bytes together.
  Bytes sig(64);
  len = 64;
  ASSERT_TRUE(CryptSignHashW(hash.h, AT_KEYEXCHANGE, nullptr, 0, sig.data(), &len));
  // The data is hashed again in the second provider. Only the blob and the signature pass from one
  // side to the other.
  HashH other;
  ASSERT_TRUE(CryptCreateHash(verifier.h, CALG_GR3411_2012_256, 0, 0, &other.h));
  ASSERT_TRUE(CryptHashData(other.h, data.data(), static_cast<DWORD>(data.size()), 0));
  EXPECT_TRUE(CryptVerifySignatureW(other.h, sig.data(), len, imported.h, nullptr, 0)) << std::hex << GetLastError();
  // No key pair of the other spec in that container.
  Bytes none(64);
  // len is in and out, so it is set to the buffer's size again before the next call.
  len = 64;
  // The container was created with AT_KEYEXCHANGE only. Asking for the signature key must fail and
  // not fall back to the key pair that exists.
  EXPECT_FALSE(CryptSignHashW(hash.h, AT_SIGNATURE, nullptr, 0, none.data(), &len));
  EXPECT_EQ(LastError(), Code(NTE_NO_KEY));
  EVP_PKEY_free(key);
}

}  // namespace
