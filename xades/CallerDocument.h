// What every implementation that reads the caller's document does first: the once-only start of the XML machinery,
// libxml2's error output redirected into the trace for the rest of the call, and the caller's bytes parsed.
#ifndef TESSARIN_XADES_CALLER_DOCUMENT_H
#define TESSARIN_XADES_CALLER_DOCUMENT_H

#include <windows.h>

#include "support/CXMLDoc.h"
#include "xades/XmlInit.h"

class CCallerDocument {
  // The start comes before the error redirection, which comes before the parse.
  struct Started {
    explicit Started(const char* site);
  } started_;
  CXmlErrorsHandlerScope errorsHandler_;

 public:
  // Parses the bytes where they lie (a copy would double the memory a large document needs); a failure is traced
  // under site and thrown.
  CCallerDocument(const char* site, const BYTE* data, DWORD size, CXmlDoc::Content content = CXmlDoc::Content::Tree);

  CXmlDoc doc;
};

#endif
