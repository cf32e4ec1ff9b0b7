#include "xades/SecretXmlErrors.h"

#include <libxml/globals.h>

#include "support/Trace.h"

namespace {

void TraceErrorNumbers(void*, xmlErrorPtr error) {
  if (!error) return;
  // Nothing may unwind through libxml2's frames: a failing trace loses the record, never the call.
  try {
    QV_TRACE("C_VA_xmlErrorsHandler", "XML error %d (domain %d, level %d) at line %d\n", error->code, error->domain,
             static_cast<int>(error->level), error->line);
  } catch (CException* e) {
    e->Delete();
  } catch (...) {
  }
}

}  // namespace

CSecretXmlErrorsScope::CSecretXmlErrorsScope() : saved_(xmlStructuredError), savedContext_(xmlStructuredErrorContext) {
  xmlSetStructuredErrorFunc(nullptr, TraceErrorNumbers);
}

CSecretXmlErrorsScope::~CSecretXmlErrorsScope() { xmlSetStructuredErrorFunc(savedContext_, saved_); }
