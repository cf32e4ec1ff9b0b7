/* Writes the seeds of fuzz_xades_verify: documents signed by the library with the signers of a test PKI.
 *
 *   make_verify_seeds PKI_DIR OUT_DIR PASSWORD [TSA_URL]
 *
 * Run with TESSARIN_MACHINE_DIR and TESSARIN_USER_DIR pointing at fresh folders: each GOST family's signer.pfx
 * is imported (the signer with its key into the current user's "My", its root into "Root", its CA into "CA"), then
 * an invoice is signed, enveloped and enveloping, and written to OUT_DIR: as XMLDSig and XAdES-BES, or, with
 * TSA_URL (the loopback time-stamp authority of PKI_DIR, whose OCSP responder must answer too), as XAdES-T and
 * X Long type 1 with the authority TSA_URL/<family>. Exit status 0 when every document was written. */
#include <xades.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "examples/read_file.h"

static const char kInvoice[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Invoice xmlns=\"urn:example:invoice\"><Line n=\"1\">Tea</Line><Total>12.60</Total></Invoice>";

/* text as UTF-16 (ASCII only) in out, cut to size - 1 characters. */
static void widen(const char* text, WCHAR* out, size_t size) {
  size_t n = 0;
  for (; text[n] && n + 1 < size; ++n) out[n] = (WCHAR)(unsigned char)text[n];
  out[n] = 0;
}

static void add_to_system_store(const WCHAR* name, PCCERT_CONTEXT certificate) {
  HCERTSTORE store = CertOpenSystemStoreW(0, name);
  if (!store) return;
  CertAddCertificateContextToStore(store, certificate, CERT_STORE_ADD_REPLACE_EXISTING, NULL);
  CertCloseStore(store, 0);
}

/* The family's signer with its key, imported from its PFX file (its chain into "Root" and "CA"); NULL on
 * failure. */
static PCCERT_CONTEXT import_signer(const char* pki, const char* family, const char* password) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s/signer.pfx", pki, family);
  long size = 0;
  unsigned char* bytes = read_file(path, &size);
  if (!bytes) return NULL;
  WCHAR wide[128];
  widen(password, wide, sizeof wide / sizeof wide[0]);
  CRYPT_DATA_BLOB blob = {(DWORD)size, bytes};
  HCERTSTORE imported = PFXImportCertStore(&blob, wide, 0);
  free(bytes);
  if (!imported) return NULL;
  PCCERT_CONTEXT found = NULL;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(imported, NULL); c;
       c = CertEnumCertificatesInStore(imported, c)) {
    DWORD cb = 0;
    if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, NULL, &cb)) {
      if (!found) found = CertDuplicateCertificateContext(c);
    }
    else if (CertCompareCertificateName(X509_ASN_ENCODING, &c->pCertInfo->Subject, &c->pCertInfo->Issuer))
      add_to_system_store(u"Root", c);
    else
      add_to_system_store(u"CA", c);
  }
  CertCloseStore(imported, 0);
  return found;
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: make_verify_seeds PKI_DIR OUT_DIR PASSWORD [TSA_URL]\n");
    return 2;
  }
  const char* tsaUrl = argc == 5 ? argv[4] : NULL;
  const char* families[] = {"gost2001", "gost2012_256", "gost2012_512"};
  const DWORD first = tsaUrl ? XADES_T : XADES_XMLDSIG, second = tsaUrl ? XADES_X_LONG_TYPE_1 : XADES_BES;
  const DWORD types[] = {first, second, first | XML_XADES_SIGNATURE_TYPE_ENVELOPING,
                         second | XML_XADES_SIGNATURE_TYPE_ENVELOPING};
  for (size_t f = 0; f < sizeof families / sizeof families[0]; ++f) {
    PCCERT_CONTEXT signer = import_signer(argv[1], families[f], argv[3]);
    if (!signer) {
      fprintf(stderr, "make_verify_seeds: cannot import the %s signer\n", families[f]);
      return 1;
    }
    char text[512];
    snprintf(text, sizeof text, "%s/%s", tsaUrl ? tsaUrl : "", families[f]);
    WCHAR address[sizeof text];
    widen(text, address, sizeof address / sizeof address[0]);
    XADES_TSA_PARA tsa = {sizeof tsa, address, NULL, NULL, NULL};
    for (size_t t = 0; t < sizeof types / sizeof types[0]; ++t) {
      XADES_SIGN_PARA para;
      memset(&para, 0, sizeof para);
      para.cbSize = sizeof para;
      para.dwSignatureType = types[t];
      para.pSignerCert = signer;
      para.pTsaPara = tsaUrl ? &tsa : NULL;
      XML_SIGN_PARA signPara = {sizeof signPara, &para};
      CRYPT_DATA_BLOB* signedBlob = NULL;
      if (!XadesSign(&signPara, NULL, FALSE, (const BYTE*)kInvoice, sizeof kInvoice - 1, &signedBlob)) {
        fprintf(stderr, "make_verify_seeds: signing failed: 0x%08x\n", (unsigned)GetLastError());
        return 1;
      }
      char path[4096];
      snprintf(path, sizeof path, "%s/%s-type%x", argv[2], families[f], (unsigned)types[t]);
      FILE* out = fopen(path, "wb");
      const int ok = out && fwrite(signedBlob->pbData, 1, signedBlob->cbData, out) == signedBlob->cbData;
      if (out) fclose(out);
      XadesFreeBlob(signedBlob);
      if (!ok) return 1;
    }
    CertFreeCertificateContext(signer);
  }
  return 0;
}
