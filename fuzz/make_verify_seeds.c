/* Writes the seeds of fuzz_xades_verify: documents signed by the library with the signers of a test PKI.
 *
 *   make_verify_seeds PKI_DIR OUT_DIR PASSWORD
 *
 * Run with TESSARIN_MACHINE_DIR and TESSARIN_USER_DIR pointing at fresh folders: each GOST family's signer.pfx
 * is imported into the current user's "My" store, then an invoice is signed as XMLDSig and XAdES-BES, enveloped
 * and enveloping, and written to OUT_DIR. Exit status 0 when every document was written. */
#include <xades.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kInvoice[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Invoice xmlns=\"urn:example:invoice\"><Line n=\"1\">Tea</Line><Total>12.60</Total></Invoice>";

static unsigned char* read_file(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  unsigned char* data = NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
    data = malloc((size_t)*size + 1);
    if (data && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
      free(data);
      data = NULL;
    }
  }
  fclose(f);
  return data;
}

/* The family's signer with its key, imported from its PFX file; NULL on failure. */
static PCCERT_CONTEXT import_signer(const char* pki, const char* family, const char* password) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s/signer.pfx", pki, family);
  long size = 0;
  unsigned char* bytes = read_file(path, &size);
  if (!bytes) return NULL;
  WCHAR wide[128];
  size_t n = 0;
  for (; password[n] && n + 1 < sizeof wide / sizeof wide[0]; ++n) wide[n] = (WCHAR)(unsigned char)password[n];
  wide[n] = 0;
  CRYPT_DATA_BLOB blob = {(DWORD)size, bytes};
  HCERTSTORE imported = PFXImportCertStore(&blob, wide, 0);
  free(bytes);
  if (!imported) return NULL;
  PCCERT_CONTEXT found = NULL;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(imported, NULL); c && !found;
       c = CertEnumCertificatesInStore(imported, c)) {
    DWORD cb = 0;
    if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, NULL, &cb))
      found = CertDuplicateCertificateContext(c);
  }
  CertCloseStore(imported, 0);
  return found;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: make_verify_seeds PKI_DIR OUT_DIR PASSWORD\n");
    return 2;
  }
  const char* families[] = {"gost2001", "gost2012_256", "gost2012_512"};
  const DWORD types[] = {XADES_XMLDSIG, XADES_BES, XADES_XMLDSIG | XML_XADES_SIGNATURE_TYPE_ENVELOPING,
                         XADES_BES | XML_XADES_SIGNATURE_TYPE_ENVELOPING};
  for (size_t f = 0; f < sizeof families / sizeof families[0]; ++f) {
    PCCERT_CONTEXT signer = import_signer(argv[1], families[f], argv[3]);
    if (!signer) {
      fprintf(stderr, "make_verify_seeds: cannot import the %s signer\n", families[f]);
      return 1;
    }
    for (size_t t = 0; t < sizeof types / sizeof types[0]; ++t) {
      XADES_SIGN_PARA para;
      memset(&para, 0, sizeof para);
      para.cbSize = sizeof para;
      para.dwSignatureType = types[t];
      para.pSignerCert = signer;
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
