// CryptMsgControl: signature verification and the edits of a decoded signed-data message (unsigned attributes,
// certificates, CRLs). Edits change only the unsigned parts, so every signature of the message stays valid.
#include <wincrypt.h>

#include "platform/crypt32/msg/message.h"
#include "platform/crypt32/msg/verify.h"

using namespace tessarin::platform;
namespace core = tessarin::core;
namespace der = tessarin::der;
using msg::Fail;

namespace {

// Only S_OK counts as verified; any other code, even another success code, goes to Fail.
BOOL Verified(HRESULT hr) { return hr == S_OK ? TRUE : Fail(hr); }

// The first signer whose identifier names the issuer and serial number of info.
const msg::SignerInfo* SignerByCertInfo(const msg::SignedMessage& body, const CERT_INFO& info) {
  for (const msg::SignerInfo& s : body.signers) {
    msg::SignerId id;
    // Signers named by key identifier have no issuer and serial number to compare, so they are
    // passed over like those whose identifier does not parse.
    if (!msg::ParseSignerId(der::View(s.sid), id) || id.byKeyId) continue;
    // CERT_INFO holds integers with the least significant byte first, DER with the most
    // significant first: a serial number 01 02 03 in the message is 03 02 01 in info. The lengths
    // are compared before the bytes, so neither buffer is read past its end.
    const der::Bytes serialLe(id.serial.rbegin(), id.serial.rend());
    if (info.Issuer.cbData == id.issuer.size() && info.SerialNumber.cbData == serialLe.size() &&
        std::equal(id.issuer.begin(), id.issuer.end(), info.Issuer.pbData) &&
        std::equal(serialLe.begin(), serialLe.end(), info.SerialNumber.pbData))
      return &s;
  }
  return nullptr;
}

// Verifies the signer chosen by index with a key taken from whatever pvSigner points to. The size
// is checked before the other fields are read, and the index before it is used.
BOOL VerifyEx(const msg::SignedMessage& body, const CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA& para) {
  if (para.cbSize < sizeof para) return Fail(E_INVALIDARG);
  if (para.dwSignerIndex >= body.signers.size()) return Fail(CRYPT_E_SIGNER_NOT_FOUND);
  const msg::SignerInfo& s = body.signers[para.dwSignerIndex];
  if (!para.pvSigner) return Fail(E_INVALIDARG);
  core::PkeyPtr key;
  // dwSignerType alone says how pvSigner is read, so the caller must make the two agree; a
  // mismatch cannot be noticed here.
  switch (para.dwSignerType) {
    case CMSG_VERIFY_SIGNER_PUBKEY:
      key = msg::KeyFromPublicKeyInfo(*static_cast<const CERT_PUBLIC_KEY_INFO*>(para.pvSigner));
      break;
    case CMSG_VERIFY_SIGNER_CERT: key = msg::KeyFromCertificate(static_cast<PCCERT_CONTEXT>(para.pvSigner)); break;
    case CMSG_VERIFY_SIGNER_CHAIN: {
      auto signerChain = static_cast<PCCERT_CHAIN_CONTEXT>(para.pvSigner);
      // The signer's certificate is the first element of the first simple chain. Both counts are
      // checked before the arrays are indexed.
      if (!signerChain->cChain || !signerChain->rgpChain[0]->cElement) return Fail(E_INVALIDARG);
      key = msg::KeyFromCertificate(signerChain->rgpChain[0]->rgpElement[0]->pCertContext);
      break;
    }
    default: return Fail(E_INVALIDARG);
  }
  if (!key) return Fail(CRYPT_E_UNKNOWN_ALGO);
  return Verified(msg::VerifySigner(body, s, key.get()));
}

// A control parameter that must be one well-formed element with the given tag.
bool OneElement(const CRYPT_DATA_BLOB* blob, uint8_t tagByte) {
  der::Tlv t;
  // ReadOne refuses bytes after the element, so a blob holding two concatenated certificates fails
  // as a whole.
  return blob && blob->pbData && der::ReadOne(der::View(blob->pbData, blob->cbData), t) && t.tag == tagByte;
}

// An Attribute: SEQUENCE { OBJECT IDENTIFIER, SET OF values }.
bool IsAttribute(const CRYPT_DATA_BLOB& blob) {
  der::Tlv t;
  std::vector<der::Tlv> f, values;
  return blob.pbData && der::ReadOne(der::View(blob.pbData, blob.cbData), t) && t.tag == der::kSequence &&
         der::ReadAll(t.value, f) && f.size() == 2 && f[0].tag == der::kOid && f[1].tag == der::kSet &&
         der::ReadAll(f[1].value, values);
}

// The index refers to the list as it stands now: after item 0 of three is deleted, the former item
// 1 is item 0, so several deletions are simplest from the highest index down. An empty list
// refuses every index.
BOOL DeleteAt(std::vector<der::Bytes>& items, const void* pvCtrlPara, msg::SignedMessage& body) {
  const DWORD index = *static_cast<const DWORD*>(pvCtrlPara);
  if (index >= items.size()) return Fail(CRYPT_E_INVALID_INDEX);
  items.erase(items.begin() + index);
  body.edited = true;
  return TRUE;
}

// Checks the outer tag and length, not the contents, and stores a copy, so the caller may release
// its blob afterwards. Duplicates are not looked for: adding the same item twice keeps it twice.
BOOL Append(std::vector<der::Bytes>& items, const void* pvCtrlPara, uint8_t tagByte, msg::SignedMessage& body) {
  auto blob = static_cast<const CRYPT_DATA_BLOB*>(pvCtrlPara);
  if (!OneElement(blob, tagByte)) return Fail(CRYPT_E_ASN1_BADTAG);
  items.emplace_back(blob->pbData, blob->pbData + blob->cbData);
  // Set only once the list has changed; a refused request leaves the flag as it was.
  body.edited = true;
  return TRUE;
}

}  // namespace

// Finds the message, locks it and carries out one request. The flags parameter is ignored, and a
// null pvCtrlPara is refused whatever the control type, before the type itself is looked at.
extern "C" BOOL WINAPI CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD, DWORD dwCtrlType, const void* pvCtrlPara) {
  const std::shared_ptr<msg::Message> m = msg::FindDecoded(hCryptMsg);
  if (!m) return FALSE;
  if (!pvCtrlPara) return Fail(E_INVALIDARG);
  // Held for verification as well as for edits, because both work with references into the body's
  // lists. The lock is declared after m and so released first, while the message still exists.
  std::lock_guard<std::mutex> g(m->lock);
  msg::SignedMessage& body = m->body;
  switch (dwCtrlType) {
    case CMSG_CTRL_VERIFY_SIGNATURE: {
      // One CERT_INFO serves twice: its issuer and serial number select the signer, and its public
      // key checks the signature.
      const auto& info = *static_cast<const CERT_INFO*>(pvCtrlPara);
      const msg::SignerInfo* s = SignerByCertInfo(body, info);
      if (!s) return Fail(CRYPT_E_SIGNER_NOT_FOUND);
      core::PkeyPtr key = msg::KeyFromPublicKeyInfo(info.SubjectPublicKeyInfo);
      if (!key) return Fail(CRYPT_E_UNKNOWN_ALGO);
      return Verified(msg::VerifySigner(body, *s, key.get()));
    }
    case CMSG_CTRL_VERIFY_SIGNATURE_EX:
      return VerifyEx(body, *static_cast<const CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA*>(pvCtrlPara));
    case CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR: {
      const auto& para = *static_cast<const CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA*>(pvCtrlPara);
      if (para.cbSize < sizeof para) return Fail(E_INVALIDARG);
      if (para.dwSignerIndex >= body.signers.size()) return Fail(CRYPT_E_INVALID_INDEX);
      // All checks precede the change, so a refused attribute leaves the message untouched.
      if (!IsAttribute(para.blob)) return Fail(CRYPT_E_ASN1_BADTAG);
      body.signers[para.dwSignerIndex].unsignedAttrs.emplace_back(para.blob.pbData,
                                                                  para.blob.pbData + para.blob.cbData);
      body.edited = true;
      return TRUE;
    }
    case CMSG_CTRL_DEL_SIGNER_UNAUTH_ATTR: {
      const auto& para = *static_cast<const CMSG_CTRL_DEL_SIGNER_UNAUTH_ATTR_PARA*>(pvCtrlPara);
      if (para.cbSize < sizeof para) return Fail(E_INVALIDARG);
      if (para.dwSignerIndex >= body.signers.size()) return Fail(CRYPT_E_INVALID_INDEX);
      // Two indexes are at work: the signer's is checked here, the attribute's by DeleteAt, which
      // takes it by address as it does the plain DWORD of the certificate and CRL requests.
      return DeleteAt(body.signers[para.dwSignerIndex].unsignedAttrs, &para.dwUnauthAttrIndex, body);
    }
    // Only elements tagged SEQUENCE are taken, so the context-tagged alternatives that CMS allows
    // in these sets cannot be added.
    case CMSG_CTRL_ADD_CERT: return Append(body.certificates, pvCtrlPara, der::kSequence, body);
    case CMSG_CTRL_DEL_CERT: return DeleteAt(body.certificates, pvCtrlPara, body);
    case CMSG_CTRL_ADD_CRL: return Append(body.crls, pvCtrlPara, der::kSequence, body);
    case CMSG_CTRL_DEL_CRL: return DeleteAt(body.crls, pvCtrlPara, body);
  }
  return Fail(CRYPT_E_CONTROL_TYPE);
}
