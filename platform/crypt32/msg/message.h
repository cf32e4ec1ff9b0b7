// The decoded CMS signed-data message behind an HCRYPTMSG. The message is kept as the DER of its parts: what is
// not edited (version, digest algorithms, encapsulated content, each signer's fields up to its signature) is written
// back byte for byte, so signatures over it stay valid after certificates, CRLs or unsigned attributes change.
#ifndef TESSARIN_PLATFORM_CRYPT32_MSG_MESSAGE_H
#define TESSARIN_PLATFORM_CRYPT32_MSG_MESSAGE_H

#include <wincrypt.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/der.h"

namespace tessarin::platform::msg {

struct SignerInfo {
  der::Bytes head;          // version .. signature, as encoded
  DWORD version = 0;
  der::Bytes sid;           // SignerIdentifier element (SEQUENCE issuerAndSerialNumber or [0] keyIdentifier)
  der::Bytes digestAlgorithm;
  std::optional<der::Bytes> signedAttrs;  // the [0] IMPLICIT element as encoded
  der::Bytes signatureAlgorithm;
  der::Bytes signature;     // OCTET STRING contents
  std::vector<der::Bytes> unsignedAttrs;  // each one Attribute element

  der::Bytes Encode() const;
};

struct SignedMessage {
  DWORD version = 0;
  der::Bytes versionTlv, digestAlgorithms, encapContentInfo;
  std::string contentType;  // eContentType, dotted
  std::optional<der::Bytes> content;  // eContent octets, absent for a detached message
  std::vector<der::Bytes> certificates;  // each element of certificates [0] as encoded
  std::vector<der::Bytes> crls;          // each element of crls [1] as encoded
  std::vector<SignerInfo> signers;
  der::Bytes original;  // the encoding given, returned as long as nothing was edited
  bool edited = false;

  // Parses a ContentInfo holding SignedData; false on anything else or malformed input.
  bool Decode(der::View encoded);
  der::Bytes Encode() const;
};

// A signer identifier taken apart: issuer name and serial number (INTEGER contents, most significant byte first),
// or a subject key identifier.
struct SignerId {
  bool byKeyId = false;
  der::Bytes issuer;
  der::Bytes serial;
  der::Bytes keyId;
};
bool ParseSignerId(der::View sid, SignerId& out);

// One message object; its handle counts references (CryptMsgDuplicate, CryptMsgClose).
struct Message {
  std::mutex lock;
  DWORD flags = 0;
  der::Bytes pending;  // bytes given to CryptMsgUpdate so far
  bool final = false;
  SignedMessage body;  // valid once final
};

// The issued message handles. Find returns nullptr (with ERROR_INVALID_HANDLE set) for an unknown handle.
HCRYPTMSG Register(std::shared_ptr<Message> m);
std::shared_ptr<Message> Find(HCRYPTMSG h);
// Adds a reference to the handle; false with ERROR_INVALID_HANDLE for an unknown handle.
bool Duplicate(HCRYPTMSG h);
// Drops one reference; the last one removes the object. False for an unknown handle.
bool Release(HCRYPTMSG h);
// The decoded body of a finished message, or nullptr with CRYPT_E_STREAM_MSG_NOT_READY / ERROR_INVALID_HANDLE.
std::shared_ptr<Message> FindDecoded(HCRYPTMSG h);

// Sets the thread's last error to an HRESULT or Win32 code and returns FALSE.
inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}
inline BOOL Fail(HRESULT hr) { return Fail(static_cast<DWORD>(hr)); }

}  // namespace tessarin::platform::msg

#endif
