// Revocation checkers: the objects that judge whether one certificate of a chain is revoked. A checker is asked for
// a chain element, its issuer's certificate and the two times (verification and evidence); it answers S_OK when the
// certificate is known not to be revoked, CERT_E_REVOKED when it is, and another failure when it cannot tell.
// CRevocationCheckerQueue asks its members in order until one succeeds or one says revoked.
#ifndef TESSARIN_CADES_REVOCATION_CHECKER_H
#define TESSARIN_CADES_REVOCATION_CHECKER_H

#include <windows.h>
#include <wincrypt.h>

#include <list>
#include <memory>

class CRevocationChecker {
 public:
  // A new heap copy, owned by the caller.
  virtual CRevocationChecker* clone() const = 0;
  virtual HRESULT checkRevocation(PCERT_CHAIN_ELEMENT element, PCCERT_CONTEXT issuer, FILETIME verifyTime,
                                  FILETIME evidenceTime) = 0;
  virtual ~CRevocationChecker();
};

// The first member that succeeds wins; a member that says revoked ends the queue with CERT_E_REVOKED. When every
// member fails, the last one's failure is the result (a positive code as the failure 0x80070000 | low 16 bits).
class CRevocationCheckerQueue : public CRevocationChecker {
 public:
  CRevocationCheckerQueue() = default;
  CRevocationCheckerQueue(const CRevocationCheckerQueue& other);
  CRevocationCheckerQueue& operator=(const CRevocationCheckerQueue&) = delete;

  // Appends a clone of checker; the argument stays the caller's.
  void push(const CRevocationChecker& checker);

  CRevocationCheckerQueue* clone() const override;
  HRESULT checkRevocation(PCERT_CHAIN_ELEMENT element, PCCERT_CONTEXT issuer, FILETIME verifyTime,
                          FILETIME evidenceTime) override;

 private:
  std::list<std::unique_ptr<CRevocationChecker>> members_;
};

// Accepts every certificate (revocation mode "noCheck").
class CNoCheck : public CRevocationChecker {
 public:
  CNoCheck* clone() const override { return new CNoCheck(*this); }
  HRESULT checkRevocation(PCERT_CHAIN_ELEMENT element, PCCERT_CONTEXT issuer, FILETIME verifyTime,
                          FILETIME evidenceTime) override;
};

#endif
