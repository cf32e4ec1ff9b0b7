#include "xades/CryptDecryptXmlImpl.h"

#include "mscrypto/crypto.h"
#include "support/Trace.h"
#include "xades/CEncXmlCtx.h"
#include "xades/CEncXmlDoc.h"
#include "xades/SecretXmlErrors.h"
#include "xades/XmlInit.h"

namespace {

// Session keys that the GOST key transport issued on this thread but that no content decryption took (a failure
// after the key transport) are released when the call ends, however it ends.
struct UntakenSessionKeysRelease {
  ~UntakenSessionKeysRelease() { xmlSecMSCryptoKeyDataGost28147ReleaseUntaken(); }
};

}  // namespace

BOOL CryptDecryptXmlImpl(CRYPT_DECRYPT_MESSAGE_PARA* pDecryptPara, const BYTE* pbEncryptedBlob,
                         DWORD cbEncryptedBlob, CRYPT_DATA_BLOB** ppDecryptedBlob) {
  constexpr const char* kSite = "CryptDecryptXmlImpl";
  QV_ASSERT(kSite, pDecryptPara);
  QV_ASSERT(kSite, pDecryptPara->rghCertStore || !pDecryptPara->cCertStore);
  QV_ASSERT(kSite, pbEncryptedBlob);
  QV_ASSERT(kSite, cbEncryptedBlob);
  QV_ASSERT(kSite, ppDecryptedBlob);
  QV_TRACE(kSite, "Input parameters checked.\n");
  HRESULT _hr = libxml2_init();
  QV_CHECK_HR(kSite, _hr);
  CXmlErrorsHandlerScope errorsHandler;
  CSecretXmlErrorsScope secretText;
  UntakenSessionKeysRelease releaseUntaken;

  CEncXmlDoc doc;
  // The cipher text of a large document is one text node longer than the parser admits by default.
  _hr = doc.Import(reinterpret_cast<const char*>(pbEncryptedBlob), cbEncryptedBlob,
                   CXmlDoc::Content::TreeWithLargeText);
  QV_CHECK_HR(kSite, _hr);
  CEncXmlCtx ctx;
  _hr = ctx.Create();
  QV_CHECK_HR(kSite, _hr);
  _hr = ctx.AddKeysStores(pDecryptPara->cCertStore, pDecryptPara->rghCertStore);
  QV_CHECK_HR(kSite, _hr);
  _hr = ctx.Decrypt(doc);
  QV_CHECK_HR(kSite, _hr);
  _hr = doc.ExportResult(ppDecryptedBlob);
  QV_CHECK_HR(kSite, _hr);
  return TRUE;
}
