// A host that opens one kind of handle and returns from main without releasing it, as a leaking host does.
// Usage: platform_exit_host KIND PKI_DIR WORK_DIR, where KIND names the handle left open (see kKinds), PKI_DIR is a
// test PKI and WORK_DIR holds message.p7s, a GOST-signed CMS message over signer data. Exits 0 once the handle is
// open; 2 when setting it up fails; anything else means the exit itself went wrong.
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using Bytes = std::string;
std::string g_pki, g_work;

Bytes Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
const BYTE* Data(const Bytes& b) { return reinterpret_cast<const BYTE*>(b.data()); }
DWORD Size(const Bytes& b) { return static_cast<DWORD>(b.size()); }
std::string Gost(const char* file) { return g_pki + "/gost2012_256/" + file; }

PCCERT_CONTEXT Certificate(const char* file) {
  const Bytes der = Read(Gost(file));
  return CertCreateCertificateContext(X509_ASN_ENCODING, Data(der), Size(der));
}

HCERTSTORE StoreOf(std::initializer_list<const char*> files) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  for (const char* file : files) {
    const Bytes der = Read(Gost(file));
    if (!store || !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, Data(der), Size(der),
                                                    CERT_STORE_ADD_ALWAYS, nullptr))
      return nullptr;
  }
  return store;
}

// A verify context holding a key pair (the key handle is destroyed, the pair stays with the provider).
bool ProviderWithKey(DWORD type, HCRYPTPROV* prov) {
  HCRYPTKEY key = 0;
  if (!CryptAcquireContextW(prov, nullptr, nullptr, type, CRYPT_VERIFYCONTEXT) ||
      !CryptGenKey(*prov, AT_SIGNATURE, type == PROV_RSA_AES ? 1024u << 16 : 0, &key))
    return false;
  return CryptDestroyKey(key);
}

bool GostProvider() {
  HCRYPTPROV prov = 0;
  return ProviderWithKey(PROV_GOST_2012_256, &prov);
}

bool RsaProvider() {
  HCRYPTPROV prov = 0;
  return ProviderWithKey(PROV_RSA_AES, &prov);
}

bool OpenKey() {
  HCRYPTPROV prov = 0;
  HCRYPTKEY key = 0;
  return CryptAcquireContextW(&prov, nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT) &&
         CryptGenKey(prov, AT_KEYEXCHANGE, 0, &key) && CryptReleaseContext(prov, 0);
}

bool OpenHash() {
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  const BYTE data[] = {'a', 'b', 'c'};
  return CryptAcquireContextW(&prov, nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT) &&
         CryptCreateHash(prov, CALG_GR3411_2012_256, 0, 0, &hash) && CryptHashData(hash, data, sizeof data, 0) &&
         CryptReleaseContext(prov, 0);
}

// The signer's PFX imported, its private key acquired into the certificate's key context: the store holds the
// certificate, which holds a provider with the GOST key.
bool OpenStore() {
  Bytes pfx = Read(Gost("signer.pfx"));
  CRYPT_DATA_BLOB blob{Size(pfx), reinterpret_cast<BYTE*>(pfx.data())};
  HCERTSTORE store = PFXImportCertStore(&blob, u"tessarin-test", PKCS12_NO_PERSIST_KEY);
  PCCERT_CONTEXT cert = store ? CertEnumCertificatesInStore(store, nullptr) : nullptr;
  while (cert) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD spec = 0;
    BOOL callerFrees = FALSE;
    if (CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &key, &spec, &callerFrees)) {
      CertFreeCertificateContext(cert);
      return true;
    }
    cert = CertEnumCertificatesInStore(store, cert);
  }
  return false;
}

bool OpenCertificate() { return Certificate("signer.cer") != nullptr; }

bool OpenMessage() {
  const Bytes p7s = Read(g_work + "/message.p7s");
  HCRYPTMSG msg = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
  return msg && CryptMsgUpdate(msg, Data(p7s), Size(p7s), TRUE);
}

bool OpenChainEngine() {
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = sizeof config;
  config.hExclusiveRoot = StoreOf({"root.cer"});
  HCERTCHAINENGINE engine = nullptr;
  return config.hExclusiveRoot && CertCreateCertificateChainEngine(&config, &engine) &&
         CertCloseStore(config.hExclusiveRoot, 0);
}

bool OpenChain() {
  PCCERT_CONTEXT signer = Certificate("signer.cer");
  HCERTSTORE issuers = StoreOf({"ca.cer", "root.cer"});
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  return signer && issuers && CertGetCertificateChain(nullptr, signer, nullptr, issuers, &para, 0, nullptr, &chain) &&
         chain->rgpChain[0]->cElement == 3 && CertCloseStore(issuers, 0) && (CertFreeCertificateContext(signer), true);
}

struct Kind {
  const char* name;
  bool (*open)();
};
constexpr Kind kKinds[] = {
    {"provider-gost", GostProvider}, {"provider-rsa", RsaProvider},     {"key", OpenKey},
    {"hash", OpenHash},              {"store", OpenStore},              {"certificate", OpenCertificate},
    {"message", OpenMessage},        {"chain-engine", OpenChainEngine}, {"chain", OpenChain},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  g_pki = argv[2];
  g_work = argv[3];
  for (const Kind& kind : kKinds) {
    if (std::strcmp(kind.name, argv[1]) != 0) continue;
    if (kind.open()) return 0;
    std::fprintf(stderr, "%s: setting up failed, last error 0x%08x\n", kind.name, GetLastError());
    return 2;
  }
  std::fprintf(stderr, "unknown kind %s\n", argv[1]);
  return 2;
}
