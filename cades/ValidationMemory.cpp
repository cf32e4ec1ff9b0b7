/*
 * Keeps lists of what one validation has learned and answers from them by linear search. A CScope
 * claims the memory by storing its thread's id as the owner; nested scopes of that thread only
 * raise a depth count, and the last to close empties the lists and gives up ownership. Every
 * lookup and every store first asks active(), so callers need no check of their own: without an
 * open scope, lookups find nothing and stores do nothing. CRLs and chains are held by reference
 * count, which clear() gives back.
 */
#include "cades/ValidationMemory.h"


namespace {

bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

}  // namespace

Tessarin::CBlob EncodedCertificate(PCCERT_CONTEXT certificate) {
  return Tessarin::CBlob(certificate->pbCertEncoded, certificate->cbCertEncoded);
}

CValidationMemory::CScope::CScope(CValidationMemory& memory) {
  const std::thread::id self = std::this_thread::get_id();
  // A default thread id means no owner. When the exchange fails it writes the present owner into
  // none, so none == self afterwards means that an outer scope of this thread already holds the
  // memory.
  std::thread::id none;
  // Another thread's validation keeps the memory: this one then runs without it.
  if (memory.owner_.compare_exchange_strong(none, self) || none == self) {
    memory_ = &memory;
    ++memory_->depth_;
  }
}

CValidationMemory::CScope::~CScope() {
  // A scope that was refused has no memory_ and must leave the count of the owning thread alone.
  if (!memory_ || --memory_->depth_ != 0) return;
  // The lists are emptied while this thread is still the owner. Were ownership released first,
  // another thread could claim the memory and lose its own entries to this clear.
  memory_->clear();
  memory_->owner_.store(std::thread::id());
}

bool CValidationMemory::CResponderChainKey::operator==(const CResponderChainKey& other) const {
  return responder == other.responder && response == other.response && index == other.index &&
         SameTime(verifyTime, other.verifyTime) && SameTime(evidenceTime, other.evidenceTime) &&
         builder == other.builder && ocspAuthorized == other.ocspAuthorized && requestFlag == other.requestFlag;
}

bool CValidationMemory::active() const { return depth_ != 0 && owner_.load() == std::this_thread::get_id(); }

std::optional<CValidationMemory::CResponse> CValidationMemory::ocspResponse(PCCERT_CONTEXT certificate,
                                                                            PCCERT_CONTEXT issuer,
                                                                            BYTE requestFlag) const {
  if (!active()) return std::nullopt;
  // Certificates are compared by their encoded bytes, so two separate contexts of one certificate
  // find the same entry.
  const Tessarin::CBlob subject = EncodedCertificate(certificate), by = EncodedCertificate(issuer);
  for (const COcspEntry& entry : responses_)
    if (entry.certificate == subject && entry.issuer == by && entry.requestFlag == requestFlag) return entry.response;
  return std::nullopt;
}

void CValidationMemory::rememberOcspResponse(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer, BYTE requestFlag,
                                             const CResponse& response) {
  if (!active()) return;
  const Tessarin::CBlob subject = EncodedCertificate(certificate), by = EncodedCertificate(issuer);
  for (COcspEntry& entry : responses_)
    if (entry.certificate == subject && entry.issuer == by && entry.requestFlag == requestFlag) {
      // Replacing in place keeps one entry for each certificate, issuer and flag, so the lookup's
      // first match is also the latest response.
      entry.response = response;
      return;
    }
  responses_.push_back({subject, by, requestFlag, response});
}

std::list<PCCRL_CONTEXT> CValidationMemory::crls(PCCERT_CONTEXT certificate) const {
  std::list<PCCRL_CONTEXT> found;
  if (!active()) return found;
  const Tessarin::CBlob subject = EncodedCertificate(certificate);
  // The pointers are lent without raising the reference count: the caller must not free them, and
  // must duplicate one to keep it after the outermost scope ends.
  for (const CCrlEntry& entry : crls_)
    if (entry.certificate == subject) found.push_back(entry.crl.get());
  return found;
}

void CValidationMemory::rememberCrl(PCCERT_CONTEXT certificate, PCCRL_CONTEXT crl) {
  if (!active()) return;
  // Duplicating raises the context's reference count, and the shared_ptr's deleter gives that
  // reference back when the last copy of the entry goes.
  if (PCCRL_CONTEXT copy = CertDuplicateCRLContext(crl))
    crls_.push_back({EncodedCertificate(certificate), std::shared_ptr<const CRL_CONTEXT>(copy, CertFreeCRLContext)});
}

std::optional<CValidationMemory::CResponderChainVerdict> CValidationMemory::responderChain(
    const CResponderChainKey& key) const {
  if (!active()) return std::nullopt;
  for (const CResponderEntry& entry : responderChains_)
    if (entry.key == key) return entry.verdict;
  return std::nullopt;
}

void CValidationMemory::rememberResponderChain(const CResponderChainKey& key, const CResponderChainVerdict& verdict) {
  // The first verdict for a key stands and a later one is ignored, unlike OCSP responses, where
  // the newest replaces the old.
  if (!active() || responderChain(key)) return;
  responderChains_.push_back({key, verdict});
}

PCCERT_CHAIN_CONTEXT CValidationMemory::builtChain(PCCERT_CONTEXT certificate, const FILETIME& verifyTime,
                                                   HCERTSTORE additionalStore) const {
  if (!active()) return nullptr;
  const Tessarin::CBlob subject = EncodedCertificate(certificate);
  // The store is matched by its handle, not its contents, and the time to the exact tick: a chain
  // built one 100-nanosecond unit earlier is not found.
  for (const CChainEntry& entry : chains_)
    if (entry.certificate == subject && SameTime(entry.verifyTime, verifyTime) &&
        entry.additionalStore == additionalStore)
      return CertDuplicateCertificateChain(entry.chain.get());
  return nullptr;
}

void CValidationMemory::rememberBuiltChain(PCCERT_CONTEXT certificate, const FILETIME& verifyTime,
                                           HCERTSTORE additionalStore, PCCERT_CHAIN_CONTEXT chain) {
  if (!active()) return;
  if (PCCERT_CHAIN_CONTEXT copy = CertDuplicateCertificateChain(chain))
    chains_.push_back({EncodedCertificate(certificate), verifyTime, additionalStore,
                       std::shared_ptr<const CERT_CHAIN_CONTEXT>(copy, CertFreeCertificateChain)});
}

void CValidationMemory::clear() {
  responses_.clear();
  crls_.clear();
  responderChains_.clear();
  chains_.clear();
}
