#include "xades/GenerateGUID.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/atl/exceptions.h"
#include "tessarin/base/Blob.h"

namespace {

// The kernel's generator: identifiers never repeat within a call or across processes started in the same second.
void DrawRandomBytes(BYTE* out, size_t n) {
  while (n) {
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      AtlThrow(E_FAIL);
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
}

}  // namespace

BOOL GenerateGUID(const char* prefix, CStringA& out) {
  if (prefix) out += prefix;
  out += "-";
  Tessarin::CBlob random(16);
  DrawRandomBytes(random.pbData(), random.cbData());
  CStringA hex(random.writeToHexString(0).str());
  for (int position : {21, 17, 13, 9}) hex.Insert(position, '-');
  out += hex.MakeLower();
  return TRUE;
}
