/*
 * Reads an attribute on first use, keeps libxml2's copy of its value until destruction, and serves
 * both reading and comparison from that copy, so later changes to the element are not seen.
 */
#include "xades/CXMLSecAttrPtrEx.h"

#include <cstring>

#include "support/CXMLDoc.h"
#include "support/Trace.h"

CXMLSecAttrPtrEx::~CXMLSecAttrPtrEx() {
  if (value_) xmlFree(value_);
}

const xmlChar* CXMLSecAttrPtrEx::Value() {
  if (!value_) {
    const auto* name = reinterpret_cast<const xmlChar*>(name_.c_str());
    // A null element is treated like a missing attribute.
    xmlAttrPtr attribute = element_ ? xmlHasProp(element_, name) : nullptr;
    value_ = attribute ? xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute)) : nullptr;
    if (!value_) {
      QV_TRACE("CXMLSecAttrPtrEx::FillValue", "Failed to get [%s] attribute value\n", name_.c_str());
      // The throw means Value never returns null, and both callers use its result unchecked.
      // Nothing is cached in this case, so another call looks the attribute up again.
      AtlThrow(kXmlDsigError);
    }
  }
  return value_;
}

HRESULT CXMLSecAttrPtrEx::FillValue(std::string& out) {
  out = reinterpret_cast<const char*>(Value());
  return S_OK;
}

HRESULT CXMLSecAttrPtrEx::EnsureValueEqual(const char* expected) {
  const char* value = reinterpret_cast<const char*>(Value());
  // A null expected value matches nothing, because value itself cannot be null here.
  if (value == expected || (expected && std::strcmp(value, expected) == 0)) return S_OK;
  QV_TRACE("CXMLSecAttrPtrEx::EnsureValueEqual", "Invalid < %s > attribute value: %s. Expected: %s\n",
           element_ ? reinterpret_cast<const char*>(element_->name) : "", value, expected ? expected : "(null)");
  return kXmlDsigError;
}
