// Registration of the functions table's key data and transforms in xmlsec's global registries, in the engine's
// fixed order: the ciphers and key wraps, then the GOST cipher, key transports and signatures, then DSA, then
// HMAC, digests, RSA and the rest in table order.
#include <xmlsec/keysdata.h>
#include <xmlsec/transforms.h>

#include "mscrypto/crypto.h"
#include "mscrypto/errors.h"

namespace {

struct Range {
  int first;
  int end;  // one past the last
};

// Transform table slots in registration order: the ciphers and key wraps; gost28147 to the two empty entries after
// the GOST signatures; dsa-sha1 and the six empty entries after it; hmac-md5 to sha512.
constexpr Range kTransformOrder[] = {
    {.first = XMLSEC_MSCRYPTO_TRANSFORM_AES128_CBC, .end = XMLSEC_MSCRYPTO_TRANSFORM_DSA_SHA1},
    {.first = XMLSEC_MSCRYPTO_TRANSFORM_GOST28147, .end = XMLSEC_MSCRYPTO_TRANSFORM_HMAC_MD5},
    {.first = XMLSEC_MSCRYPTO_TRANSFORM_DSA_SHA1, .end = XMLSEC_MSCRYPTO_TRANSFORM_GOST28147},
    {.first = XMLSEC_MSCRYPTO_TRANSFORM_HMAC_MD5, .end = XMLSEC_MSCRYPTO_TRANSFORM_ENTRIES},
};

// Registers the klass of one table entry (an empty entry registers nothing); false once a failure is reported,
// with the klass name as object when the getter gave a klass.
template <typename Id>
bool RegisterEntry(const char* xmlSecMSCryptoReportAs, Id (*getter)(), int (*idsRegister)(Id), const char* subject) {
  if (getter == nullptr) return true;
  const Id id = getter();
  if (id != nullptr && idsRegister(id) >= 0) return true;
  xmlSecMSCryptoInternalError(subject, id != nullptr ? id->name : nullptr);
  return false;
}

}  // namespace

extern "C" int xmlSecMSCryptoDLFunctionsRegisterKeyDataAndTransforms(xmlSecMSCryptoDLFunctionsPtr functions) {
  xmlSecAssert2(functions != nullptr, -1);

  for (xmlSecMSCryptoKeyDataGetKlassMethod getter : functions->keyData) {
    if (!RegisterEntry(XMLSEC_MSCRYPTO_FUNC, getter, xmlSecKeyDataIdsRegister, "xmlSecKeyDataIdsRegister")) return -1;
  }
  for (const Range& range : kTransformOrder) {
    for (int i = range.first; i < range.end; ++i) {
      if (!RegisterEntry(XMLSEC_MSCRYPTO_FUNC, functions->transforms[i], xmlSecTransformIdsRegister,
                         "xmlSecTransformIdsRegister")) {
        return -1;
      }
    }
  }
  return 0;
}
