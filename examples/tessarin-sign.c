/* tessarin-sign: signs an XML document with the library, as a host program does.
 *
 *   tessarin-sign [--form xmldsig|bes] [--enveloping] INPUT OUTPUT
 *
 * The signer is chosen from the current user's "My" store: the one certificate there that has a private key and is
 * valid now (the library's certificate selection). The signed document is written to OUTPUT ("-" for standard
 * output). Exit status: 0 signed, 1 the library refused (its error code is printed), 2 usage or file errors. */
#include <xades.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "read_file.h"

static int usage(void) {
  fprintf(stderr, "usage: tessarin-sign [--form xmldsig|bes] [--enveloping] INPUT OUTPUT\n");
  return 2;
}

static int write_output(const char* path, const CRYPT_DATA_BLOB* blob) {
  FILE* f = strcmp(path, "-") == 0 ? stdout : fopen(path, "wb");
  if (!f) return 0;
  const int ok = fwrite(blob->pbData, 1, blob->cbData, f) == blob->cbData;
  if (f != stdout) return fclose(f) == 0 && ok;
  return fflush(f) == 0 && ok;
}

int main(int argc, char** argv) {
  DWORD form = XADES_BES, placement = XML_XADES_SIGNATURE_TYPE_ENVELOPED;
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    if (strcmp(argv[i], "--enveloping") == 0) {
      placement = XML_XADES_SIGNATURE_TYPE_ENVELOPING;
    } else if (strcmp(argv[i], "--form") == 0 && i + 1 < argc) {
      ++i;
      if (strcmp(argv[i], "xmldsig") == 0) form = XADES_XMLDSIG;
      else if (strcmp(argv[i], "bes") == 0) form = XADES_BES;
      else return usage();
    } else {
      return usage();
    }
  }
  if (argc - i != 2) return usage();

  long size = 0;
  unsigned char* document = read_file(argv[i], &size);
  if (!document) {
    fprintf(stderr, "tessarin-sign: cannot read %s\n", argv[i]);
    return 2;
  }

  /* No signer certificate and no algorithms: the certificate is chosen, the algorithms follow its key. */
  XADES_SIGN_PARA xadesPara;
  memset(&xadesPara, 0, sizeof xadesPara);
  xadesPara.cbSize = sizeof xadesPara;
  xadesPara.dwSignatureType = form | placement;
  XML_SIGN_PARA signPara = {sizeof signPara, &xadesPara};

  CRYPT_DATA_BLOB* signedBlob = NULL;
  const BOOL ok = XadesSign(&signPara, NULL, FALSE, document, (DWORD)size, &signedBlob);
  const DWORD error = GetLastError();
  free(document);
  if (!ok) {
    fprintf(stderr, "tessarin-sign: signing failed: 0x%08x\n", (unsigned)error);
    return 1;
  }
  const int written = write_output(argv[i + 1], signedBlob);
  XadesFreeBlob(signedBlob);
  if (!written) {
    fprintf(stderr, "tessarin-sign: cannot write %s\n", argv[i + 1]);
    return 2;
  }
  return 0;
}
