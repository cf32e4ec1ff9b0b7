#include "xades/UnsignedAttributes.h"

#include <xades.h>

#include "support/Trace.h"
#include "xades/XadesSignContext.h"

HRESULT AddUnsignedAttributes(CXmlDoc&, xmlNodePtr, XadesSignContext* context, xmlNodePtr) {
  constexpr const char* kSite = "AddUnsignedAttributes";
  QV_TRACE(kSite, "AddUnsignedAttributes() adding unsigned attributes...\n");
  if (context->form != XADES_XMLDSIG && context->form != XADES_BES) {
    QV_TRACE(kSite, "Error: AddUnsignedAttributes() time-stamped forms are not supported yet\n");
    return E_NOTIMPL;
  }
  QV_TRACE(kSite, "AddUnsignedAttributes() preparing validating of the signer certificate chain (if XLT1)...\n");
  QV_TRACE(kSite, "AddUnsignedAttributes() unsigned attributes completed.\n");
  return S_OK;
}
