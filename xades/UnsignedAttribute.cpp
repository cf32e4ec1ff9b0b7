/*
 * Wraps one DER value in an attribute and adds it to the first signer's unsigned attributes in an
 * open CMS message.
 */
#include "xades/UnsignedAttribute.h"

#include "support/HandleHolders.h"
#include "support/LastErrorResult.h"
#include "support/Trace.h"
#include "tessarin/asn1/Attribute.h"

void AddSingleValueUnsignedAttribute(HCRYPTMSG message, DWORD, LPCSTR oid, const Tessarin::CBlob& value) {
  constexpr const char kSite[] = "AddSingleValueUnsignedAttribute";
  Tessarin::ASN1::CAttribute attribute(oid);
  attribute.add(value);
  Tessarin::CBlob encoded = attribute.encode();

  // CryptMsgDuplicate only adds a reference to the same message, so the attribute appears under
  // the caller's handle too, while the holder releases just its own reference.
  CCryptMsgHolder duplicate(CryptMsgDuplicate(message));
  HRESULT _hr = duplicate ? S_OK : E_FAIL;
  if (SUCCEEDED(_hr)) {
    CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA para{sizeof para, 0, {encoded.cbData(), encoded.pbData()}};
    if (!CryptMsgControl(duplicate, 0, CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR, &para)) _hr = LastErrorResult();
  }
  QV_CHECK_HR(kSite, _hr);
}
