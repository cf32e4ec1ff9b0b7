// Shared helpers of the chain-validation tests: what a call threw, an observer that records the events it sees,
// an initial validation over a family of the shared test PKI, and chains built by its engine.
#ifndef TESSARIN_TESTS_CHAIN_VALIDATION_CHAIN_SUPPORT_H
#define TESSARIN_TESTS_CHAIN_VALIDATION_CHAIN_SUPPORT_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cades/ChainObserver.h"
#include "cades/ChainWalker.h"
#include "cades/InitialValidation.h"
#include "platform/atl/exceptions.h"
#include "tessarin/base/Blob.h"
#include "tessarin/base/Error.h"

namespace tessarin::test {

// The HRESULT thrown by f, S_OK when nothing is thrown.
template <class F>
HRESULT Thrown(F f) {
  try {
    f();
  } catch (CException* e) {
    const HRESULT hr = static_cast<COleException*>(e)->m_sc;
    e->Delete();
    return hr;
  } catch (const CAtlException& e) {
    return e.m_hr;
  } catch (const Tessarin::CHResultException& e) {
    return e.hr;
  }
  return S_OK;
}

// Appends one line per event to a log that its clones share; answers an event with the result set for its name
// (S_OK otherwise). With a stage word it also logs the word's value at each element event.
class CRecorder : public CChainObserver {
 public:
  CRecorder(std::shared_ptr<std::vector<std::string>> log, std::string name = "", const DWORD* stage = nullptr)
      : log_(std::move(log)), name_(std::move(name)), stage_(stage) {}
  CRecorder* clone() const override { return new CRecorder(*this); }

  std::map<std::string, HRESULT> answers;

  HRESULT verifyTime(FILETIME) override { return event("verifyTime"); }
  HRESULT evidenceVerifyTime(FILETIME) override { return event("evidenceVerifyTime"); }
  HRESULT chainContext(PCCERT_CHAIN_CONTEXT context) override {
    context_ = context;
    return event("chainContext");
  }
  HRESULT chain(PCERT_SIMPLE_CHAIN, DWORD i) override { return event("chain", " " + std::to_string(i)); }
  HRESULT firstElement(PCERT_CHAIN_ELEMENT e, PCERT_CHAIN_ELEMENT issuer, DWORD j, DWORD i) override {
    return event("firstElement", Where(e, j, i) + " issuer " + Index(issuer, i));
  }
  HRESULT middleElement(PCERT_CHAIN_ELEMENT e, PCERT_CHAIN_ELEMENT issuer, DWORD j, DWORD i) override {
    return event("middleElement", Where(e, j, i) + " issuer " + Index(issuer, i));
  }
  HRESULT lastElement(PCERT_CHAIN_ELEMENT e, DWORD j, DWORD i) override { return event("lastElement", Where(e, j, i)); }

 private:
  // "j i", with "!" when the element is not element j of chain i of the context.
  std::string Where(PCERT_CHAIN_ELEMENT e, DWORD j, DWORD i) const {
    return " " + std::to_string(j) + " " + std::to_string(i) + (Index(e, i) == std::to_string(j) ? "" : "!");
  }
  std::string Index(PCERT_CHAIN_ELEMENT e, DWORD i) const {
    if (!e) return "null";
    const CERT_SIMPLE_CHAIN* c = context_->rgpChain[i];
    for (DWORD k = 0; k < c->cElement; ++k)
      if (c->rgpElement[k] == e) return std::to_string(k);
    return "?";
  }
  HRESULT event(const std::string& what, const std::string& detail = "") {
    std::string line = name_ + what + detail;
    if (stage_ && what.find("Element") != std::string::npos) line += " stage " + std::to_string(*stage_);
    log_->push_back(line);
    auto it = answers.find(what);
    return it == answers.end() ? S_OK : it->second;
  }

  std::shared_ptr<std::vector<std::string>> log_;
  std::string name_;
  const DWORD* stage_;
  PCCERT_CHAIN_CONTEXT context_ = nullptr;
};

// The DER of <shared PKI>/<family>/<name>.cer.
Tessarin::CBlob CertDer(const std::string& family, const std::string& name);
// A holder of a new memory store with the named certificates of the family.
CStoreHolder StoreWith(const std::string& family, std::initializer_list<const char*> names);
// A signing-side initial validation whose only trusted root is the family's root and whose additional store holds
// its CA and the two CRLs.
std::unique_ptr<CInitialValidation> FamilyValidation(const std::string& family);
// The chain of certificate built by initial's engine now, over its additional store.
void BuildChainWith(IInitialValidation& initial, PCCERT_CONTEXT certificate, CCertChainHolder& chain);
// An OCSPResponse for <family>/<name> made by the command line from the family's CA database, signed by its
// responder.
Tessarin::CBlob MakeOcspResponse(const std::string& family, const std::string& name);

}  // namespace tessarin::test

#endif
