// Answers of signature checks on signed structures (certificates, CRLs), kept between calls. A verification opens
// the system stores afresh, so the same CA certificates and CRLs come back as new contexts at every call, each time
// checked against the same issuer keys; a GOST verification costs more than the rest of such a check together.
#ifndef TESSARIN_PLATFORM_CRYPT32_CERTS_SIGNATURE_VERDICTS_H
#define TESSARIN_PLATFORM_CRYPT32_CERTS_SIGNATURE_VERDICTS_H

#include <functional>

#include "platform/core/der.h"
#include "wincrypt.h"

namespace tessarin::crypt32 {

// The answer of one signature check: 0 when the signature verifies, else the last error it set.
struct SignatureAnswer {
  bool known = false;  // false: the check could not finish (no memory, say) and its answer must not be kept
  DWORD error = 0;
};

// The answer for `signedBlob` under the key `spki` (a DER SubjectPublicKeyInfo): the kept one when the same bytes
// were checked against the same key before, else `check()`, which is kept when it is known. An answer depends on
// nothing but the two encodings, so a CRL or certificate checked under another key, or with one byte changed, is
// checked again. Bounded (entries and bytes); safe from any thread, without a process-wide lock.
SignatureAnswer KeptSignatureAnswer(der::View signedBlob, der::View spki,
                                    const std::function<SignatureAnswer()>& check);

}  // namespace tessarin::crypt32

#endif
