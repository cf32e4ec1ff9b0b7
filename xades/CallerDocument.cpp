/*
 * Starts libxml2 and then parses the caller's bytes into doc, checking each result with
 * QV_CHECK_HR under the given site.
 */
#include "xades/CallerDocument.h"

#include "support/Trace.h"

CCallerDocument::Started::Started(const char* site) {
  HRESULT _hr = libxml2_init();
  QV_CHECK_HR(site, _hr);
}

CCallerDocument::CCallerDocument(const char* site, const BYTE* data, DWORD size, CXmlDoc::Content content)
    : started_(site) {
  HRESULT _hr = doc.Import(reinterpret_cast<const char*>(data), size, content);
  QV_CHECK_HR(site, _hr);
}
