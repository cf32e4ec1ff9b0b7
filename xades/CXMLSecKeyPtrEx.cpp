/*
 * Builds an xmlsec key from a certificate or from the GOST 28147-89 generator and holds it in
 * key_. Both makers assemble the new key in a local variable and call reset only after the last
 * step has passed, so a failure leaves an earlier key untouched. SetKeyName acts on the held key
 * and therefore has to follow a successful maker. detach empties the holder, so the destructor
 * then has nothing to destroy.
 */
#include "xades/CXMLSecKeyPtrEx.h"

#include <cstring>

#include "mscrypto/crypto.h"
#include "platform/atl/CRegKey.h"
#include "support/CXMLDoc.h"
#include "support/Trace.h"

namespace {

// Whether the machine's settings ask for GOST providers only; read on every key creation.
bool ProviderTypeStrictMode() {
  CRegKey settings;
  // A settings key that cannot be opened, for instance because it does not exist, leaves strict
  // mode off.
  if (settings.Open(HKEY_LOCAL_MACHINE, u"Software\\Tessarin\\CAdES", KEY_READ) != ERROR_SUCCESS) return false;
  DWORD value = 0;
  return settings.QueryDWORDValue(u"ProviderTypeStrictMode", value) == ERROR_SUCCESS && value != 0;
}

// S_OK when the provider is of a GOST R 34.10 type, NTE_BAD_PROVIDER otherwise or when its type is unreadable.
HRESULT CheckGostProvider(HCRYPTPROV provider) {
  constexpr const char* kSite = "CXMLSecKeyPtrEx::InitByCertificate";
  QV_TRACE_DETAIL(kSite, "Strict Mode for provider type is set\n");
  DWORD type = 0;
  DWORD size = sizeof type;
  if (!provider || !CryptGetProvParam(provider, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &size, 0))
    return NTE_BAD_PROVIDER;
  if (type == PROV_GOST_2001_DH || type == PROV_GOST_2012_256 || type == PROV_GOST_2012_512) return S_OK;
  QV_TRACE_DETAIL(kSite, "Strict Mode for provider type is set and provider type mismatch \n");
  return NTE_BAD_PROVIDER;
}

}  // namespace

CXMLSecKeyPtrEx::~CXMLSecKeyPtrEx() { reset(nullptr); }

// Destroys the held key before storing the new one, so the argument must not be the key already
// held.
void CXMLSecKeyPtrEx::reset(xmlSecKeyPtr key) {
  if (key_) xmlSecKeyDestroy(key_);
  key_ = key;
}

xmlSecKeyPtr CXMLSecKeyPtrEx::detach() {
  xmlSecKeyPtr key = key_;
  key_ = nullptr;
  return key;
}

HRESULT CXMLSecKeyPtrEx::InitByCertificate(PCCERT_CONTEXT cert, DWORD keyDataType) {
  constexpr const char* kSite = "CXMLSecKeyPtrEx::InitByCertificate";
  if (!cert) return E_INVALIDARG;
  // The engine takes ownership of what it adopts, so it gets a reference of its own and the caller
  // still frees cert.
  PCCERT_CONTEXT copy = CertDuplicateCertificateContext(cert);
  xmlSecKeyDataPtr data = xmlSecMSCryptoCertAdopt(copy, static_cast<xmlSecKeyDataType>(keyDataType));
  if (!data) {
    CertFreeCertificateContext(copy);  // the engine takes the certificate over only on success
    QV_TRACE(kSite, "Failed to create xmlsec keyData\n");
    return kXmlDsigError;
  }
  if (ProviderTypeStrictMode()) {
    // Checked before the key exists, so a refusal has only the key data to destroy.
    const HRESULT hr = CheckGostProvider(xmlSecMSCryptoKeyDataGetMSCryptoProvider(data));
    if (FAILED(hr)) {
      xmlSecKeyDataDestroy(data);
      return hr;
    }
  }
  xmlSecKeyPtr key = xmlSecKeyCreate();
  if (!key) {
    xmlSecKeyDataDestroy(data);
    QV_TRACE(kSite, "Failed to create xmlsec key\n");
    return kXmlDsigError;
  }
  // On success the key owns data. That is why this failure path destroys both, while the later
  // ones destroy only the key.
  if (xmlSecKeySetValue(key, data) < 0) {
    xmlSecKeyDataDestroy(data);
    xmlSecKeyDestroy(key);
    QV_TRACE(kSite, "Failed to create xmlsec key\n");
    return kXmlDsigError;
  }
  if (!xmlSecKeyIsValid(key)) {
    xmlSecKeyDestroy(key);
    QV_TRACE(kSite, "Failed to validate xmlsec key\n");
    return kXmlDsigError;
  }
  // Adds the certificate to the key as X.509 data, parsed afresh from its DER bytes.
  if (xmlSecMSCryptoAppKeyCertLoadMemory(key, cert->pbCertEncoded, cert->cbCertEncoded, xmlSecKeyDataFormatDer) < 0) {
    xmlSecKeyDestroy(key);
    QV_TRACE(kSite, "Failed to assign certificate to xmlsec key\n");
    return kXmlDsigError;
  }
  reset(key);
  return S_OK;
}

HRESULT CXMLSecKeyPtrEx::Generate(LPCSTR algorithmOid) {
  constexpr const char* kSite = "CXMLSecKeyPtrEx::Generate";
  // The comparison is exact, and a null OID is refused like an unsupported one.
  if (!algorithmOid || std::strcmp(algorithmOid, szOID_GOST_28147_89) != 0) {
    QV_TRACE(kSite, "Error: unsupported encryption algorithm.\n");
    return CRYPT_E_UNKNOWN_ALGO;
  }
  xmlSecKeyPtr key = xmlSecKeyGenerate(xmlSecMSCryptoKeyDataGost28147Id, 0, xmlSecKeyDataTypeSession);
  if (!key) {
    QV_TRACE(kSite, "Error: failed to generate encryption key.\n");
    return kXmlDsigError;
  }
  reset(key);
  return S_OK;
}

HRESULT CXMLSecKeyPtrEx::SetKeyName(const char* name) {
  constexpr const char* kSite = "CXMLSecKeyPtrEx::SetKeyName";
  if (!key_) {
    QV_TRACE(kSite, "Failed to add key name: m_pKey = NULL");
    return CRYPT_E_NOT_FOUND;
  }
  if (xmlSecKeySetName(key_, reinterpret_cast<const xmlChar*>(name)) < 0) {
    QV_TRACE(kSite, "Failed to set key name for key from \"%s\"\n", name ? name : "");
    return kXmlDsigError;
  }
  return S_OK;
}
