// The initial validation of a certificate-chain validation: which chain engine to use, which certificates and CRLs
// may be consulted, whether the network may be used, which OCSP responses are already at hand, through which proxy
// OCSP requests go, and which certificates are being OCSP-checked at the moment. CInitialValidation is the
// implementation for signing and for time-stamp checks without referenced data.
#ifndef TESSARIN_CADES_INITIAL_VALIDATION_H
#define TESSARIN_CADES_INITIAL_VALIDATION_H

#include <windows.h>
#include <wincrypt.h>

#include <xades.h>

#include <list>
#include <memory>

#include "cades/ValidationMemory.h"
#include "support/StoreHolder.h"
#include "tessarin/base/Blob.h"
#include "tessarin/base/DllList.h"
#include "tessarin/ocsp/OcspClient.h"

// OCSP responses kept by value: the stored responses of a signing call, and what ocspResponsesFor hands out.
using COcspResponseList = std::list<Tessarin::PKI::OCSP::Client::CResponse>;

// The certificates that are being OCSP-checked, each by its SHA-1 thumbprint (the 20 bytes of CERT_HASH_PROP_ID).
class ICertThumbprintList {
 public:
  virtual Tessarin::CBlobList& list() = 0;
  virtual ~ICertThumbprintList();
};

class CCertThumbprintList : public ICertThumbprintList {
 public:
  Tessarin::CBlobList& list() override { return list_; }

 private:
  Tessarin::CBlobList list_;
};

class IInitialValidation {
 public:
  virtual IInitialValidation* clone() const = 0;
  // A new chain engine, owned by the caller. Failures are thrown.
  virtual HCERTCHAINENGINE chainEngine() = 0;
  // The hAdditionalStore of the chain build.
  virtual CStoreHolder additionalStore() = 0;
  // The store searched for CRLs. Failures are thrown.
  virtual CStoreHolder crlStore() = 0;
  // false: CRLs only from the URL cache, and no OCSP request.
  virtual bool isDownloadAllowed() = 0;
  // true: no URL retrieval of CRLs, and no OCSP request.
  virtual bool isOffline() = 0;
  // The caller's option flags (0x8 selects legacy CRL retrieval).
  virtual DWORD flags() = 0;
  // Copies of the stored responses that hold a single response for certificate issued by issuer, in list order.
  virtual COcspResponseList ocspResponsesFor(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer) = 0;
  // The proxy of OCSP requests, or NULL.
  virtual const XADES_ENDPOINT_PARA* ocspProxyPara() = 0;
  virtual ICertThumbprintList* thumbprintList() = 0;
  // Replaces the additional store.
  virtual void setAdditionalStore(const CStoreHolder& store) = 0;
  // The initial validation of a nested chain (an OCSP responder's).
  virtual IInitialValidation* cloneNested() const = 0;
  virtual ~IInitialValidation();

  // What the top-level validation under way has learned; one memory is shared by this object and all its clones.
  CValidationMemory& validationMemory() const { return *memory_; }

 private:
  std::shared_ptr<CValidationMemory> memory_ = std::make_shared<CValidationMemory>();
};

// Built field by field by its users. Download is always allowed and it is never offline.
class CInitialValidation : public IInitialValidation {
 public:
  // A CMS message whose CRLs may be used, or NULL (not owned).
  HCRYPTMSG message = nullptr;
  CStoreHolder additional;
  // Not owned; NULL for none.
  const XADES_ENDPOINT_PARA* proxyPara = nullptr;
  // Built by the first crlStore() and reused until setAdditionalStore.
  CStoreHolder crlStoreCache;
  // When it holds a store, the only trusted roots of the chain engine.
  CStoreHolder exclusiveRoot;
  // When it holds a store, added to the CRL store.
  CStoreHolder extraCrlStore;
  // The signing call's stored responses (not owned), or NULL.
  COcspResponseList* responses = nullptr;
  CCertThumbprintList thumbprints;
  DWORD optionFlags = 0;

  CInitialValidation() = default;
  CInitialValidation(const CInitialValidation& other);
  CInitialValidation& operator=(const CInitialValidation&) = delete;

  CInitialValidation* clone() const override;
  HCERTCHAINENGINE chainEngine() override;
  CStoreHolder additionalStore() override;
  CStoreHolder crlStore() override;
  bool isDownloadAllowed() override;
  bool isOffline() override;
  DWORD flags() override;
  COcspResponseList ocspResponsesFor(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer) override;
  const XADES_ENDPOINT_PARA* ocspProxyPara() override;
  ICertThumbprintList* thumbprintList() override;
  void setAdditionalStore(const CStoreHolder& store) override;
  CInitialValidation* cloneNested() const override;
};

// A new collection store of: the store of message (when given and it opens), the current user's "CA" store (when it
// opens) and store. Failures to open the collection or to add store are thrown.
CStoreHolder BuildCrlStore(HCRYPTMSG message, const CStoreHolder& store);

#endif
