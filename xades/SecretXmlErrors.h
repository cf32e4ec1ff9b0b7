// While a call handles plaintext (the document to encrypt, or what decryption yields), libxml2's own reports would
// quote it: parser messages carry element names and a line of the text around the error. For that time each
// libxml2 report is traced by its numbers only; xmlsec's and the crypto engine's reports, which carry no document
// text, go on through the generic error handler.
#ifndef TESSARIN_XADES_SECRET_XML_ERRORS_H
#define TESSARIN_XADES_SECRET_XML_ERRORS_H

#include <libxml/xmlerror.h>

class CSecretXmlErrorsScope {
 public:
  CSecretXmlErrorsScope();
  ~CSecretXmlErrorsScope();
  CSecretXmlErrorsScope(const CSecretXmlErrorsScope&) = delete;
  CSecretXmlErrorsScope& operator=(const CSecretXmlErrorsScope&) = delete;

 private:
  xmlStructuredErrorFunc saved_;
  void* savedContext_;
};

#endif
