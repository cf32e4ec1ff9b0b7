// CryptMsgOpenToDecode, CryptMsgUpdate, CryptMsgDuplicate and CryptMsgClose.
#include <wincrypt.h>

#include "platform/crypt32/msg/message.h"

using namespace tessarin::platform;
namespace der = tessarin::der;
using msg::Fail;

namespace {
// A message larger than this is refused rather than buffered.
constexpr size_t kMaxMessageBytes = 64u << 20;
}  // namespace

// Creates an empty message that CryptMsgUpdate fills and, on its final call, decodes; parameters
// can be read only after that. The checks come first, so a refused call issues no handle.
extern "C" HCRYPTMSG WINAPI CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                                HCRYPTPROV_LEGACY, PCERT_INFO, PCMSG_STREAM_INFO pStreamInfo) {
  // Streaming and detached content (given by a later update) are not offered: refused rather than misread.
  if (!(dwMsgEncodingType & PKCS_7_ASN_ENCODING) || pStreamInfo || (dwFlags & CMSG_DETACHED_FLAG)) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  // Type 0 leaves the kind to the data, which Decode still requires to be signed-data.
  if (dwMsgType != 0 && dwMsgType != CMSG_SIGNED) {
    SetLastError(static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE));
    return nullptr;
  }
  auto m = std::make_shared<msg::Message>();
  m->flags = dwFlags;
  return msg::Register(std::move(m));
}

extern "C" BOOL WINAPI CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal) {
  const std::shared_ptr<msg::Message> m = msg::Find(hCryptMsg);
  if (!m) return FALSE;
  if (!pbData && cbData) return Fail(E_INVALIDARG);
  std::lock_guard<std::mutex> g(m->lock);
  // A decoded message takes no more data, so a later update cannot change its body.
  if (m->final) return Fail(CRYPT_E_MSG_ERROR);
  // Checked before the insert, so the data gathered so far is kept when a piece is refused.
  if (m->pending.size() + cbData > kMaxMessageBytes) return Fail(CRYPT_E_BAD_LEN);
  m->pending.insert(m->pending.end(), pbData, pbData + cbData);
  if (!fFinal) return TRUE;
  // Decoding goes into a local body, so a failure leaves m->body untouched. The buffer is emptied
  // as well and final stays false, which lets the caller start again with the same handle.
  msg::SignedMessage body;
  if (!body.Decode(der::View(m->pending))) {
    m->pending.clear();
    return Fail(CRYPT_E_ASN1_BADTAG);
  }
  m->body = std::move(body);
  m->pending.clear();
  m->pending.shrink_to_fit();
  m->final = true;
  return TRUE;
}

extern "C" HCRYPTMSG WINAPI CryptMsgDuplicate(HCRYPTMSG hCryptMsg) {
  return msg::Duplicate(hCryptMsg) ? hCryptMsg : nullptr;
}

extern "C" BOOL WINAPI CryptMsgClose(HCRYPTMSG hCryptMsg) {
  // A null handle counts as already closed.
  if (!hCryptMsg) return TRUE;
  return msg::Release(hCryptMsg) ? TRUE : Fail(ERROR_INVALID_HANDLE);
}
