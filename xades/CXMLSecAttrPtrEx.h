// CXMLSecAttrPtrEx: one attribute of an element, read by name (in any namespace) when first needed.
#ifndef TESSARIN_XADES_CXMLSECATTRPTREX_H
#define TESSARIN_XADES_CXMLSECATTRPTREX_H

#include <windows.h>

#include <libxml/tree.h>

#include <string>

class CXMLSecAttrPtrEx {
 public:
  CXMLSecAttrPtrEx(xmlNodePtr element, std::string name) : element_(element), name_(std::move(name)) {}
  ~CXMLSecAttrPtrEx();
  CXMLSecAttrPtrEx(const CXMLSecAttrPtrEx&) = delete;
  CXMLSecAttrPtrEx& operator=(const CXMLSecAttrPtrEx&) = delete;

  // The attribute's value; a missing attribute or value is traced and thrown as kXmlDsigError.
  HRESULT FillValue(std::string& out);
  // S_OK when the value equals expected byte for byte; otherwise traced and kXmlDsigError. A missing attribute
  // throws as in FillValue.
  HRESULT EnsureValueEqual(const char* expected);

 private:
  const xmlChar* Value();

  xmlChar* value_ = nullptr;
  xmlNodePtr element_;
  std::string name_;
};

#endif
