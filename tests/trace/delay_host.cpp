// A host of libtessarin-xades.so for the delay-load tests. Usage: delay_host CERTSHIM PROVSHIM RECIPIENT STEP...,
// where RECIPIENT is a GOST recipient certificate (DER) and each step is
//   load    loads CERTSHIM (the host's own dlopen, as a host that uses the companion does)
//   call    one exported call that uses crypt32 and advapi32 functions (CryptEncryptXml for RECIPIENT)
//   query   one exported call that uses a crypt32 function and no advapi32 one (XadesGetSignerCount)
//   count   prints "certshim C provshim P": the calls each companion forwarded so far (0 when not loaded)
//   error   prints the last error after SetLastError(0x1234) and an exported call
#include <xades.h>

#include <wincrypt.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

uint64_t Calls(const char* path) {
  void* shim = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (!shim) return 0;
  auto count = reinterpret_cast<uint64_t (*)()>(::dlsym(shim, "ShimCallCount"));
  const uint64_t n = count ? count() : 0;
  ::dlclose(shim);
  return n;
}

std::string g_recipient;

void Call() {
  static const char kDocument[] = "<r>secret</r>";
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(g_recipient.data()),
                                                     static_cast<DWORD>(g_recipient.size()));
  CRYPT_ENCRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  para.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>("1.2.643.2.2.21");
  CRYPT_DATA_BLOB* blob = nullptr;
  if (CryptEncryptXml(&para, 1, &cert, reinterpret_cast<const BYTE*>(kDocument), sizeof kDocument - 1, &blob))
    XadesFreeBlob(blob);
  else
    std::printf("encryption failed 0x%x\n", GetLastError());
  CertFreeCertificateContext(cert);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  if (FILE* f = std::fopen(argv[3], "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) g_recipient += static_cast<char>(c);
    std::fclose(f);
  }
  for (int i = 4; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "load") {
      if (!::dlopen(argv[1], RTLD_NOW)) return 3;
    } else if (step == "call") {
      Call();
    } else if (step == "query") {
      static const char kDocument[] = "<r/>";
      XadesGetSignerCount(nullptr, reinterpret_cast<const BYTE*>(kDocument), sizeof kDocument - 1);
    } else if (step == "count") {
      std::printf("certshim %llu provshim %llu\n", static_cast<unsigned long long>(Calls(argv[1])),
                  static_cast<unsigned long long>(Calls(argv[2])));
    } else if (step == "error") {
      SetLastError(0x1234);
      Call();
      std::printf("last error 0x%x\n", GetLastError());
    } else {
      return 2;
    }
  }
  return 0;
}
