#include "tessarin/asn1/Name.h"

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "platform/bridge/internal_bridge.h"
#include "platform/core/openssl_ptr.h"
#include "tessarin/asn1/DerCodec.h"
#include "tessarin/base/Error.h"
#include "tessarin/base/Utf.h"

namespace Tessarin::ASN1 {

namespace {

tessarin::core::X509NamePtr Parse(const CBlob& der) {
  tessarin_internal_gost_engine();
  const unsigned char* p = der.pbData();
  tessarin::core::X509NamePtr name(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.cbData())));
  tessarin_internal_clear_openssl_errors();
  if (!name) ThrowHResult(CRYPT_E_ASN1_CORRUPT);
  return name;
}

// The Name structure: SEQUENCE OF SET OF SEQUENCE { type OID, value ANY }.
void CheckStructure(const CBlob& der) {
  CDerReader top(der);
  CDerReader rdns = top.enter(der::kSequence);
  top.expectEnd();
  while (!rdns.atEnd()) {
    CDerReader set = rdns.enter(der::kSet);
    if (set.atEnd()) ThrowHResult(CRYPT_E_ASN1_CORRUPT);  // a relative name has at least one pair
    while (!set.atEnd()) {
      CDerReader pair = set.enter(der::kSequence);
      Der::ReadOid(pair);
      Der::ValidateNested(pair.read());
      pair.expectEnd();
    }
  }
}

}  // namespace

CName::CName() {
  const BYTE empty[] = {der::kSequence, 0x00};
  der_.assign(empty, sizeof empty);
}

void CName::decode(const CBlob& der) {
  CheckStructure(der);
  Parse(der);  // the attribute values must be what their types say
  der_ = der;
}

CWStringProxy CName::toString() const {
  const tessarin::core::X509NamePtr name = Parse(der_);
  tessarin::core::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) ThrowHResult(E_OUTOFMEMORY);
  // RFC 2253 flags, except that UTF-8 is written as characters instead of \XX escapes.
  const unsigned long flags = XN_FLAG_RFC2253 & ~static_cast<unsigned long>(ASN1_STRFLGS_ESC_MSB);
  if (X509_NAME_print_ex(bio.get(), name.get(), 0, flags) < 0) {
    tessarin_internal_clear_openssl_errors();
    ThrowHResult(CRYPT_E_ASN1_CORRUPT);
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return CWStringProxy(Utf8ToUtf16(std::string(data ? data : "", length > 0 ? static_cast<size_t>(length) : 0)));
}

}  // namespace Tessarin::ASN1
