/* A host program in C that uses the installed headers and libraries only. */
#include <xades.h>

#include <stdio.h>
#include <string.h>

/* Failures are counted instead of ending the program, so one run reports them all and the exit
   code is 1 if there was at least one. */
static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s (last error 0x%08x)\n", what, (unsigned)GetLastError());
    ++failures;
  }
}

/* Passes the length without the terminating null. */
static DWORD count(const char* xpath, const char* doc) {
  return XadesGetSignerCount(xpath, (const BYTE*)doc, (DWORD)strlen(doc));
}

int main(void) {
  static const char xml[] =
      "<doc xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:Signature/><ds:Signature/></doc>";
  /* The same document as Base64 text in CR LF lines. */
  static const char base64[] =
      "PGRvYyB4bWxuczpkcz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC8wOS94bWxkc2ln\r\n"
      "IyI+PGRzOlNpZ25hdHVyZS8+PGRzOlNpZ25hdHVyZS8+PC9kb2M+\r\n";

  /* Set once for the checks that follow: the last error must survive the successful counts,
     including the one with the caller's XPath, up to the document without signatures. The
     malformed document is the first to change it. */
  SetLastError(0x1234);
  check(count(NULL, xml) == 2 && GetLastError() == 0x1234, "count of XML text");
  check(count("", base64) == 2 && GetLastError() == 0x1234, "count of Base64 text");
  check(count("//*[local-name()='doc']", xml) == 1, "count with the caller's XPath");
  check(count(NULL, "<doc/>") == 0 && GetLastError() == 0x1234, "document without signatures");
  check(count(NULL, "<doc>") == 0 && GetLastError() == 0x800705B9u, "malformed document");

  check(!XadesFreeBlob(NULL) && GetLastError() == (DWORD)E_INVALIDARG, "XadesFreeBlob(NULL)");
  check(!XadesFreeBlobArray(NULL) && GetLastError() == (DWORD)E_INVALIDARG, "XadesFreeBlobArray(NULL)");
  /* Unlike the two blob functions, this one treats null as success. */
  check(XadesFreeVerificationInfoArray(NULL), "XadesFreeVerificationInfoArray(NULL)");

  if (failures) return 1;
  puts("host: ok");
  return 0;
}
