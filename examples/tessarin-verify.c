/* tessarin-verify: verifies the signatures of an XML document with the library, as a host program does.
 *
 *   tessarin-verify INPUT
 *
 * Every signature of the document is checked with the library's built-in policy of its form; one line per
 * signature tells its status (0: valid), its form, its signer and the times the document proves. Exit status: 0
 * every signature valid, 1 a signature failed or none was found (the library's error code is printed), 2 usage
 * or file errors. */
#include <xades.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "read_file.h"

static int usage(void) {
  fprintf(stderr, "usage: tessarin-verify INPUT\n");
  return 2;
}

static const char* form_name(DWORD form) {
  switch (form) {
    case XADES_XMLDSIG: return "XMLDSig";
    case XADES_BES: return "XAdES-BES";
    case XADES_T: return "XAdES-T";
    case XADES_X_LONG_TYPE_1: return "XAdES-X-L type 1";
    case XADES_A: return "XAdES-A";
    default: return "not read";
  }
}

/* A FILETIME as UTC text, or "-" for none. */
static void print_time(const char* label, const FILETIME* time) {
  if (!time) {
    printf(" %s=-", label);
    return;
  }
  /* 100-nanosecond ticks since 1601-01-01 to seconds since 1970-01-01. */
  const unsigned long long ticks = ((unsigned long long)time->dwHighDateTime << 32) | time->dwLowDateTime;
  const long long seconds = (long long)(ticks / 10000000ULL) - 11644473600LL;
  long long days = seconds / 86400, rest = seconds % 86400;
  /* Civil date from days since the epoch (proleptic Gregorian). */
  days += 719468;
  const long long era = days / 146097, doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2);
  printf(" %s=%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", label, year, month, day, rest / 3600, rest / 60 % 60,
         rest % 60);
}

int main(int argc, char** argv) {
  if (argc != 2) return usage();
  long size = 0;
  unsigned char* document = read_file(argv[1], &size);
  if (!document) {
    fprintf(stderr, "tessarin-verify: cannot read %s\n", argv[1]);
    return 2;
  }

  XADES_VERIFICATION_INFO_ARRAY* records = NULL;
  SetLastError(0);
  const BOOL ok = XadesVerify(NULL, NULL, document, (DWORD)size, &records);
  const DWORD error = GetLastError();
  free(document);

  for (DWORD i = 0; records && i < records->cVerificationInfo; ++i) {
    const XADES_VERIFICATION_INFO* r = &records->rgVerificationInfo[i];
    char signer[256] = "-";
    if (r->pSignerCert) CertGetNameStringA(r->pSignerCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, signer, sizeof signer);
    printf("signature %u: status=0x%x form=%s signer=\"%s\"", (unsigned)i, (unsigned)r->dwStatus,
           form_name(r->dwXadesType), signer);
    print_time("signing-time", r->pSigningTime);
    print_time("signature-time-stamp", r->pSignatureTimeStampTime);
    print_time("sig-and-refs-time-stamp", r->pSigAndRefsTimeStampTime);
    printf("\n");
  }
  if (records && records->cVerificationInfo == 0) printf("no signature found\n");
  XadesFreeVerificationInfoArray(records);
  if (!ok) {
    fprintf(stderr, "tessarin-verify: verification failed: 0x%08x\n", (unsigned)error);
    return 1;
  }
  printf("every signature is valid\n");
  return 0;
}
