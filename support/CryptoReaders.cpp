#include "support/CryptoReaders.h"

#include <climits>

#include "support/LastErrorResult.h"

namespace {

// The two-call pattern over read(buffer, &size): the size, then the bytes into a scratch string that replaces out
// only when both calls succeed.
template <class Read>
HRESULT ReadInto(CStringA& out, Read read) {
  DWORD size = 0;
  if (!read(nullptr, &size)) return LastErrorResult();
  if (size > static_cast<DWORD>(INT_MAX)) return E_OUTOFMEMORY;
  CStringA bytes;
  char* buffer = bytes.GetBuffer(static_cast<int>(size));
  if (!read(buffer, &size)) {
    bytes.ReleaseBufferSetLength(0);
    return LastErrorResult();
  }
  bytes.ReleaseBufferSetLength(static_cast<int>(size));
  out = std::move(bytes);
  return S_OK;
}

}  // namespace

HRESULT GetMsgParamA(const HCRYPTMSG* msg, DWORD paramType, DWORD index, CStringA& out) {
  if (!msg || !*msg) return E_FAIL;
  return ReadInto(out, [&](char* buffer, DWORD* size) {
    return CryptMsgGetParam(*msg, paramType, index, buffer, size);
  });
}

HRESULT GetCertContextProperty(const PCCERT_CONTEXT* cert, DWORD propId, CStringA& out) {
  if (!cert || !*cert) return E_FAIL;
  return ReadInto(out, [&](char* buffer, DWORD* size) {
    return CertGetCertificateContextProperty(*cert, propId, buffer, size);
  });
}
