// CryptImportKey of PUBLICKEYBLOB in the RSA, DSS and GOST layouts: the first input byte chooses the provider, the
// rest is the blob. An imported key is exported, imported again (which must give the same export), and
// used to verify a signature over a fixed message.
#include <wincrypt.h>

#include <cstdlib>
#include <iterator>
#include <vector>

#include "fuzz/walk.h"

using namespace tessarin::fuzz;

namespace {

struct Provider {
  DWORD type;
  std::vector<ALG_ID> hashes;               // the digests a signature by the provider's keys is made over
  size_t (*signatureBytes)(DWORD keyBits);  // the length of such a signature
  HCRYPTPROV handle = 0;
};
// fuzz/make_seeds.py writes its seeds with the index of this table in their first byte.
Provider kProviders[] = {
    {PROV_RSA_AES, {CALG_SHA_256, CALG_SHA1}, [](DWORD bits) { return size_t(bits / 8); }},
    {PROV_DSS, {CALG_SHA1}, [](DWORD) { return size_t(40); }},  // r || s of 20 bytes each
    {PROV_GOST_2012_256, {CALG_GR3411, CALG_GR3411_2012_256, CALG_GR3411_2012_512},
     [](DWORD bits) { return size_t(bits / 4); }},  // s || r, each as long as the key
};

std::optional<std::vector<uint8_t>> Export(HCRYPTKEY key) {
  return ReadOut([&](void* p, DWORD* n) { return CryptExportKey(key, 0, PUBLICKEYBLOB, 0, static_cast<BYTE*>(p), n); });
}

// A signature of the right length for the key, filled from the blob so that it is not trivially zero.
std::vector<BYTE> SignatureFor(const Provider& p, HCRYPTKEY key, const std::vector<uint8_t>& blob) {
  DWORD bits = 0, cb = sizeof bits;
  if (!CryptGetKeyParam(key, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &cb, 0)) std::abort();
  std::vector<BYTE> signature(p.signatureBytes(bits));
  for (size_t i = 0; i < signature.size(); ++i) signature[i] = blob[(i * 7 + 1) % blob.size()];
  return signature;
}

void AcquireProviders() {
  for (Provider& p : kProviders)
    if (!CryptAcquireContextW(&p.handle, nullptr, nullptr, p.type, CRYPT_VERIFYCONTEXT)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  [[maybe_unused]] static const bool acquired = (AcquireProviders(), true);
  if (size < 2) return 0;
  Provider& p = kProviders[data[0] % std::size(kProviders)];
  const std::vector<uint8_t> blob(data + 1, data + size);
  HCRYPTKEY key = 0;
  if (!CryptImportKey(p.handle, blob.data(), DWORD(blob.size()), 0, 0, &key)) return 0;
  if (blob[0] != PUBLICKEYBLOB) {  // the other blob types (plain session keys) import too, and are left there
    CryptDestroyKey(key);
    return 0;
  }
  const auto exported = Export(key);
  if (!exported) std::abort();  // an imported public key can always be exported
  HCRYPTKEY again = 0;
  if (!CryptImportKey(p.handle, exported->data(), DWORD(exported->size()), 0, 0, &again)) std::abort();
  if (Export(again) != exported) std::abort();
  CryptDestroyKey(again);

  static const BYTE kMessage[] = "a fixed message";
  const std::vector<BYTE> signature = SignatureFor(p, key, blob);
  for (ALG_ID alg : p.hashes) {
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(p.handle, alg, 0, 0, &hash)) continue;
    if (CryptHashData(hash, kMessage, sizeof kMessage, 0))
      CryptVerifySignatureW(hash, signature.data(), DWORD(signature.size()), key, nullptr, 0);
    CryptDestroyHash(hash);
  }
  CryptDestroyKey(key);
  return 0;
}
