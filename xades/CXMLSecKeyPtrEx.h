// CXMLSecKeyPtrEx: the owner of one xmlsec key of the call: a key made from a certificate (public, or public and
// private), or a generated GOST 28147-89 session key. The key is destroyed with the holder unless it was handed on.
#ifndef TESSARIN_XADES_CXMLSECKEYPTREX_H
#define TESSARIN_XADES_CXMLSECKEYPTREX_H

#include <windows.h>
#include <wincrypt.h>

#include <xmlsec/keys.h>

class CXMLSecKeyPtrEx {
 public:
  CXMLSecKeyPtrEx() = default;
  ~CXMLSecKeyPtrEx();
  CXMLSecKeyPtrEx(const CXMLSecKeyPtrEx&) = delete;
  CXMLSecKeyPtrEx& operator=(const CXMLSecKeyPtrEx&) = delete;

  // Key-data types of InitByCertificate.
  static constexpr DWORD kPublicKey = 1;
  static constexpr DWORD kPublicAndPrivateKey = 3;

  // A key over a duplicate of the certificate, holding its public key (kPublicKey) or also its private key
  // (kPublicAndPrivateKey), with the certificate attached. When HKLM "Software\Tessarin\CAdES" has the REG_DWORD
  // "ProviderTypeStrictMode" other than 0, the key's provider must be a GOST one (types 75, 80, 81), else
  // NTE_BAD_PROVIDER. A NULL certificate is E_INVALIDARG; xmlsec failures kXmlDsigError. Replaces a key held before
  // only on success.
  HRESULT InitByCertificate(PCCERT_CONTEXT cert, DWORD keyDataType);
  // A new GOST 28147-89 session key for the content-encryption algorithm OID, which must be "1.2.643.2.2.21"
  // (CRYPT_E_UNKNOWN_ALGO otherwise; kXmlDsigError when the engine cannot make one).
  HRESULT Generate(LPCSTR algorithmOid);
  // Names the key: CRYPT_E_NOT_FOUND without a key, kXmlDsigError when xmlsec refuses.
  HRESULT SetKeyName(const char* name);

  xmlSecKeyPtr get() const { return key_; }
  // Hands the key over to the caller, who destroys it from now on.
  xmlSecKeyPtr detach();

 private:
  void reset(xmlSecKeyPtr key);

  xmlSecKeyPtr key_ = nullptr;
};

#endif
