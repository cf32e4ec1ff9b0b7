// Process-wide XML machinery that every implementation uses: the once-only start of libxml2, xmlsec and the crypto
// engine, and the redirection of libxml2's generic error output into the trace for the length of one call.
#ifndef TESSARIN_XADES_XML_INIT_H
#define TESSARIN_XADES_XML_INIT_H

#include <windows.h>

#include <libxml/xmlerror.h>

// Starts libxml2, xmlsec and the crypto engine once per process; a failing step is traced and skips the steps
// after it, and the start is never retried. Always S_OK.
HRESULT libxml2_init();

// libxml2's generic error callback: one trace record per call, the text cut to 1022 characters.
void C_VA_xmlErrorsHandler(void* ctx, const char* msg, ...) __attribute__((format(printf, 2, 3)));

struct SavedXmlErrorHandler {
  xmlGenericErrorFunc function;
  void* context;
};

// Puts the saved pair back (a NULL function selects libxml2's default).
void RestoreXmlGenericErrorHandler(const SavedXmlErrorHandler& saved);

// Installs C_VA_xmlErrorsHandler with a NULL context for its lifetime and restores the previous pair afterwards,
// on return and on unwinding alike. A structured error handler that the host set would take libxml2's reports
// before the generic one, so it is set aside for the same time.
class CXmlErrorsHandlerScope {
 public:
  CXmlErrorsHandlerScope();
  ~CXmlErrorsHandlerScope();
  CXmlErrorsHandlerScope(const CXmlErrorsHandlerScope&) = delete;
  CXmlErrorsHandlerScope& operator=(const CXmlErrorsHandlerScope&) = delete;

 private:
  SavedXmlErrorHandler saved_;
  xmlStructuredErrorFunc savedStructured_;
  void* savedStructuredContext_;
};

// The crypto engine's part of the start, after xmlsec: its application layer, then the engine's key data and
// transforms, each failure traced with its own message.
void StartCryptoEngine();

#endif
