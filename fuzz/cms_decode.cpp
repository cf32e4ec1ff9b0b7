// CMS signed-data decoding: CryptMsgOpenToDecode, CryptMsgUpdate in two parts, every CryptMsgGetParam parameter
// for every index the message reports, the store of its certificates and CRLs, and signature verification with
// each of its certificates. The first input byte chooses the message type asked for and where the update splits.
#include <wincrypt.h>

#include <cstring>
#include <vector>

#include "fuzz/walk.h"

using namespace tessarin::fuzz;

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A count the message cannot give reads as 0, so the loops that run up to and including the count
// still try index 0.
DWORD Count(HCRYPTMSG msg, DWORD param) {
  DWORD n = 0, cb = sizeof n;
  return CryptMsgGetParam(msg, param, 0, &n, &cb) ? n : 0;
}

std::optional<std::vector<uint8_t>> Param(HCRYPTMSG msg, DWORD param, DWORD index) {
  return ReadOut([&](void* p, DWORD* n) { return CryptMsgGetParam(msg, param, index, p, n); });
}

void ReadSigner(HCRYPTMSG msg, DWORD index) {
  // The structure's pointers lead into the same buffer, so s has to stay alive while Touch follows
  // them.
  if (auto s = Param(msg, CMSG_SIGNER_INFO_PARAM, index)) Touch(*reinterpret_cast<const CMSG_SIGNER_INFO*>(s->data()));
  if (auto s = Param(msg, CMSG_CMS_SIGNER_INFO_PARAM, index))
    Touch(*reinterpret_cast<const CMSG_CMS_SIGNER_INFO*>(s->data()));
  if (auto s = Param(msg, CMSG_SIGNER_CERT_INFO_PARAM, index)) Touch(*reinterpret_cast<const CERT_INFO*>(s->data()));
  if (auto s = Param(msg, CMSG_SIGNER_CERT_ID_PARAM, index)) Touch(*reinterpret_cast<const CERT_ID*>(s->data()));
  if (auto s = Param(msg, CMSG_SIGNER_HASH_ALGORITHM_PARAM, index))
    Touch(*reinterpret_cast<const CRYPT_ALGORITHM_IDENTIFIER*>(s->data()));
  for (DWORD param : {CMSG_SIGNER_AUTH_ATTR_PARAM, CMSG_SIGNER_UNAUTH_ATTR_PARAM})
    if (auto s = Param(msg, param, index)) Touch(*reinterpret_cast<const CRYPT_ATTRIBUTES*>(s->data()));
  // These two results are plain bytes with no pointers to follow, so fetching them is enough.
  Param(msg, CMSG_ENCRYPTED_DIGEST, index);
  Param(msg, CMSG_ENCODED_SIGNER, index);
}

void Verify(HCRYPTMSG msg, DWORD signers, const std::vector<uint8_t>& certificate) {
  PCCERT_CONTEXT cert = CertCreateCertificateContext(kEncoding, certificate.data(), DWORD(certificate.size()));
  // The message may carry a certificate that does not parse; it is passed over.
  if (!cert) return;
  // This form finds the signer through the issuer and serial number in the CERT_INFO. The EX form
  // below names the signer by index, so the certificate's key is also tried on signers it does not
  // belong to.
  CryptMsgControl(msg, 0, CMSG_CTRL_VERIFY_SIGNATURE, cert->pCertInfo);
  for (DWORD i = 0; i < signers; ++i) {
    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{sizeof para, 0, i, CMSG_VERIFY_SIGNER_CERT, const_cast<CERT_CONTEXT*>(cert)};
    CryptMsgControl(msg, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para);
  }
  CertFreeCertificateContext(cert);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Type 0 leaves it to the message's own header to tell what it is.
  const DWORD type = data[0] & 1 ? CMSG_SIGNED : 0;
  const std::vector<uint8_t> message(data + 1, data + size);
  // The upper seven bits give a fraction from 0 to 127 of 127. With 100 message bytes and a first
  // byte of 0x40, 100 * 32 / 127 puts 25 bytes in the first update and 75 in the last; 0 and 127
  // leave one of the two parts empty.
  const size_t split = message.size() * (data[0] >> 1) / 127;
  HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, 0, type, 0, nullptr, nullptr);
  if (!msg) std::abort();  // nothing in the input can make opening fail
  // Only the last update carries TRUE, which marks the message as complete; parameters are read
  // once both have succeeded.
  if (CryptMsgUpdate(msg, message.data(), DWORD(split), FALSE) &&
      CryptMsgUpdate(msg, message.data() + split, DWORD(message.size() - split), TRUE)) {
    for (DWORD param : {CMSG_TYPE_PARAM, CMSG_VERSION_PARAM, CMSG_CONTENT_PARAM, CMSG_INNER_CONTENT_TYPE_PARAM,
                        CMSG_ENCODED_MESSAGE})
      Param(msg, param, 0);
    const DWORD signers = Count(msg, CMSG_SIGNER_COUNT_PARAM);
    for (DWORD i = 0; i <= signers; ++i) ReadSigner(msg, i);  // one past the last must be refused, not read
    const DWORD certs = Count(msg, CMSG_CERT_COUNT_PARAM);
    // The work grows with the product of both counts: two readable certificates and three signers
    // make 2 * (1 + 3) = 8 signature checks.
    for (DWORD i = 0; i <= certs; ++i)
      if (auto c = Param(msg, CMSG_CERT_PARAM, i)) Verify(msg, signers, *c);
    const DWORD crls = Count(msg, CMSG_CRL_COUNT_PARAM);
    for (DWORD i = 0; i <= crls; ++i) Param(msg, CMSG_CRL_PARAM, i);
    PCCERT_CONTEXT signer = nullptr;
    DWORD signerIndex = 0;
    // With no stores given, the signer's certificate is looked for in the message itself. On
    // success the context is the caller's to free.
    if (CryptMsgGetAndVerifySigner(msg, 0, nullptr, 0, &signer, &signerIndex)) CertFreeCertificateContext(signer);
    if (HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg)) {
      // Each call frees the context passed back to it, so a loop that runs until null has nothing
      // left to free.
      for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;)
        Touch(*c->pCertInfo);
      for (PCCRL_CONTEXT c = nullptr; (c = CertEnumCRLsInStore(store, c)) != nullptr;) Touch(*c->pCrlInfo);
      CertCloseStore(store, 0);
    }
  }
  // Reached after a refused update too, so the handle is closed on both paths.
  CryptMsgClose(msg);
  return 0;
}
