/*
 * Runs the one-time library start under an interlocked spin lock, and separately diverts libxml2's
 * error text to the trace. A scope object saves the current handlers, installs its own and puts
 * the saved ones back when destroyed. Nested scopes must therefore end in reverse order.
 */
#include "xades/XmlInit.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <xmlsec/xmlsec.h>

#include <cstdio>
#include <cstring>

#include "support/Trace.h"

namespace {

LONG volatile g_done = 0;
// Zero means free, otherwise the id of the thread running the start; that thread must not
// re-enter, as it would wait on itself.
LONG volatile g_lockOwner = 0;
LONG volatile g_initThread = 0;

constexpr DWORD kSpinWaitMilliseconds = 100;

void RunStartSteps() {
  xmlInitParser();
  if (xmlSecInit() < 0) {
    QV_TRACE("libxml2_init", "Error: xmlsec initialization failed.\n");
    return;
  }
  StartCryptoEngine();
}

}  // namespace

HRESULT libxml2_init() {
  if (InterlockedExchangeAdd(&g_done, 0)) return S_OK;
  const LONG self = static_cast<LONG>(GetCurrentThreadId());
  while (InterlockedCompareExchange(&g_lockOwner, self, 0) != 0) Sleep(kSpinWaitMilliseconds);
  // Checked again because a thread that waited for the lock may find the start already done.
  if (!InterlockedExchangeAdd(&g_done, 0)) {
    RunStartSteps();
    // Raised only after the steps return, so the lock-free check above cannot let a caller through
    // mid-start.
    InterlockedIncrement(&g_done);
    InterlockedExchange(&g_initThread, self);
  }
  InterlockedExchange(&g_lockOwner, 0);
  return S_OK;
}

void C_VA_xmlErrorsHandler(void*, const char* msg, ...) {
  char text[1024];
  std::memset(text, 0, sizeof text);
  va_list args;
  va_start(args, msg);
  std::vsnprintf(text, sizeof text - 1, msg, args);
  va_end(args);
  // Nothing may unwind through libxml2's frames: a failing trace loses the message, never the call.
  try {
    // Passed as an argument, so percent signs in the message are not read as format directives.
    QV_TRACE("C_VA_xmlErrorsHandler", "%s", text);
  } catch (CException* e) {
    e->Delete();
  } catch (...) {
  }
}

void RestoreXmlGenericErrorHandler(const SavedXmlErrorHandler& saved) {
  xmlSetGenericErrorFunc(saved.context, saved.function);
}

CXmlErrorsHandlerScope::CXmlErrorsHandlerScope()
    : saved_{xmlGenericError, xmlGenericErrorContext},
      savedStructured_(xmlStructuredError),
      savedStructuredContext_(xmlStructuredErrorContext) {
  xmlSetGenericErrorFunc(nullptr, C_VA_xmlErrorsHandler);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
}

CXmlErrorsHandlerScope::~CXmlErrorsHandlerScope() {
  xmlSetStructuredErrorFunc(savedStructuredContext_, savedStructured_);
  RestoreXmlGenericErrorHandler(saved_);
}
