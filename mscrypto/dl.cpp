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

// Transform table slots in registration order.
constexpr Range kTransformOrder[] = {
    {0, 8},    // aes128-cbc .. kw-tripledes
    {15, 25},  // gost28147 .. the two empty entries after the GOST signatures
    {8, 15},   // dsa-sha1 and the six empty entries after it
    {25, XMLSEC_MSCRYPTO_TRANSFORM_ENTRIES},  // hmac-md5 .. sha512
};

}  // namespace

extern "C" int xmlSecMSCryptoDLFunctionsRegisterKeyDataAndTransforms(xmlSecMSCryptoDLFunctionsPtr functions) {
  xmlSecAssert2(functions != nullptr, -1);

  for (xmlSecMSCryptoKeyDataGetKlassMethod getter : functions->keyData) {
    if (getter == nullptr) continue;
    const xmlSecKeyDataId id = getter();
    if (id == xmlSecKeyDataIdUnknown || xmlSecKeyDataIdsRegister(id) < 0) {
      xmlSecMSCryptoInternalError("xmlSecKeyDataIdsRegister",
                                  id != xmlSecKeyDataIdUnknown ? xmlSecKeyDataKlassGetName(id) : nullptr);
      return -1;
    }
  }

  for (const Range& range : kTransformOrder) {
    for (int i = range.first; i < range.end; ++i) {
      xmlSecMSCryptoTransformGetKlassMethod getter = functions->transforms[i];
      if (getter == nullptr) continue;
      const xmlSecTransformId id = getter();
      if (id == xmlSecTransformIdUnknown || xmlSecTransformIdsRegister(id) < 0) {
        xmlSecMSCryptoInternalError("xmlSecTransformIdsRegister",
                                    id != xmlSecTransformIdUnknown ? xmlSecTransformKlassGetName(id) : nullptr);
        return -1;
      }
    }
  }
  return 0;
}
