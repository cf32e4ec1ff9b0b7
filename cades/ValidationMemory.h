// What one top-level chain validation has already learned, shared by the validations nested in it (the chains of
// OCSP responders): the OCSP responses a responder sent about a certificate, the CRLs retrieved for a certificate,
// the verdicts on responder chains validated for a response at given times, and the chains built. The memory is
// shared by every clone of one initial validation; it is in use only while the outermost
// CChainValidationProcess::validateChain of the thread that opened it runs, and it is emptied when that call
// returns, so nothing outlives one top-level validation and nothing is shared between threads. Responses and CRLs
// are kept as data and judged again at every use; a responder chain's verdict, pass or failure, is reused only for
// the same response at the same times; a chain built at a given time is reused by the chains built for the same
// certificate at that time with the same additional store.
#ifndef TESSARIN_CADES_VALIDATION_MEMORY_H
#define TESSARIN_CADES_VALIDATION_MEMORY_H

#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <list>
#include <memory>
#include <optional>
#include <thread>
#include <typeindex>

#include "tessarin/base/Blob.h"
#include "tessarin/ocsp/OcspClient.h"

class IEvidenceSink;

class CValidationMemory {
 public:
  using CResponse = Tessarin::PKI::OCSP::Client::CResponse;

  // Opens the memory for the calling thread when no validation holds it; nested scopes of that thread join it.
  // The outermost scope empties the memory when it ends.
  class CScope {
   public:
    explicit CScope(CValidationMemory& memory);
    CScope(const CScope&) = delete;
    CScope& operator=(const CScope&) = delete;
    ~CScope();

   private:
    CValidationMemory* memory_ = nullptr;
  };

  // What makes two validations of a responder's chain the same: the responder, the response and single response
  // it is validated for, the two times, and the kind of process that validates it.
  struct CResponderChainKey {
    Tessarin::CBlob responder;
    Tessarin::CBlob response;
    DWORD index = 0;
    FILETIME verifyTime{};
    FILETIME evidenceTime{};
    std::type_index builder = typeid(void);
    BYTE ocspAuthorized = 0;
    BYTE requestFlag = 0;
    bool operator==(const CResponderChainKey& other) const;
  };
  // The outcome of a responder chain's validation: its result and the sink that collected its evidence.
  struct CResponderChainVerdict {
    HRESULT result = S_OK;
    std::shared_ptr<IEvidenceSink> sink;
  };

  // true while a scope of the calling thread is open; otherwise nothing is found and nothing is kept.
  bool active() const;

  // The last response the responder sent about certificate (issued by issuer) to a request with requestFlag.
  std::optional<CResponse> ocspResponse(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer, BYTE requestFlag) const;
  void rememberOcspResponse(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer, BYTE requestFlag,
                            const CResponse& response);

  // The CRLs retrieved for certificate, oldest first (each stays the memory's).
  std::list<PCCRL_CONTEXT> crls(PCCERT_CONTEXT certificate) const;
  // Keeps a copy of crl.
  void rememberCrl(PCCERT_CONTEXT certificate, PCCRL_CONTEXT crl);

  // The verdict on the chain that key describes, when it was validated in this validation.
  std::optional<CResponderChainVerdict> responderChain(const CResponderChainKey& key) const;
  void rememberResponderChain(const CResponderChainKey& key, const CResponderChainVerdict& verdict);

  // A copy of the chain built for certificate at verifyTime with additionalStore, or NULL (the caller frees it).
  PCCERT_CHAIN_CONTEXT builtChain(PCCERT_CONTEXT certificate, const FILETIME& verifyTime,
                                  HCERTSTORE additionalStore) const;
  // Keeps a copy of chain.
  void rememberBuiltChain(PCCERT_CONTEXT certificate, const FILETIME& verifyTime, HCERTSTORE additionalStore,
                          PCCERT_CHAIN_CONTEXT chain);

 private:
  struct COcspEntry {
    Tessarin::CBlob certificate;
    Tessarin::CBlob issuer;
    BYTE requestFlag;
    CResponse response;
  };
  struct CCrlEntry {
    Tessarin::CBlob certificate;
    std::shared_ptr<const CRL_CONTEXT> crl;
  };
  struct CResponderEntry {
    CResponderChainKey key;
    CResponderChainVerdict verdict;
  };
  struct CChainEntry {
    Tessarin::CBlob certificate;
    FILETIME verifyTime;
    HCERTSTORE additionalStore;
    std::shared_ptr<const CERT_CHAIN_CONTEXT> chain;
  };

  void clear();

  std::atomic<std::thread::id> owner_{};
  unsigned depth_ = 0;
  std::list<COcspEntry> responses_;
  std::list<CCrlEntry> crls_;
  std::list<CResponderEntry> responderChains_;
  std::list<CChainEntry> chains_;
};

// The encoding of certificate, as the memory compares certificates.
Tessarin::CBlob EncodedCertificate(PCCERT_CONTEXT certificate);

#endif
