// Base chain policy.
#include "platform/crypt32/chain/policy_base.h"

namespace tessarin::platform::policy {
namespace {

// Reduces a chain's trust bits to one HRESULT and the position it came from. JudgeBase tries the
// rules in table order and scans the whole context for each, so rule order outranks position: an
// untrusted root at element 2 is reported before an expired element 0. Unknown revocation is
// looked at only when no rule has fired, and is waived by the element's place in the chain.
struct Rule {
  DWORD bits;
  DWORD ignoredBy;  // a policy flag that waives the error, or 0
  HRESULT error;
};

// In the order CryptoAPI's base policy reports them.
constexpr Rule kRules[] = {
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, 0, TRUST_E_CERT_SIGNATURE},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG, CERT_E_UNTRUSTEDROOT},
    {CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC, 0, CERT_E_CHAINING},
    {CERT_TRUST_IS_REVOKED, 0, CRYPT_E_REVOKED},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG, CERT_E_WRONG_USAGE},
    {CERT_TRUST_IS_NOT_TIME_VALID, CERT_CHAIN_POLICY_IGNORE_NOT_TIME_VALID_FLAG, CERT_E_EXPIRED},
    {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, CERT_CHAIN_POLICY_IGNORE_INVALID_BASIC_CONSTRAINTS_FLAG,
     TRUST_E_BASIC_CONSTRAINTS},
    {CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT, CERT_CHAIN_POLICY_IGNORE_NOT_SUPPORTED_CRITICAL_EXT_FLAG,
     CERT_E_CRITICAL},
    {CERT_TRUST_INVALID_EXTENSION | CERT_TRUST_INVALID_POLICY_CONSTRAINTS | CERT_TRUST_INVALID_NAME_CONSTRAINTS |
         CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT | CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT |
         CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT | CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT |
         CERT_TRUST_IS_EXPLICIT_DISTRUST,
     0, CERT_E_CHAINING},
};

// Revocation status unknown is waived per position of the element.
DWORD RevocationWaiver(DWORD index, DWORD count) {
  // In a chain of three, index 0 is the end certificate, 1 a CA and 2 the root. A chain of one
  // counts as the end certificate, because index 0 is tested first.
  if (index == 0) return CERT_CHAIN_POLICY_IGNORE_END_REV_UNKNOWN_FLAG;
  if (index + 1 == count) return CERT_CHAIN_POLICY_IGNORE_ROOT_REV_UNKNOWN_FLAG;
  return CERT_CHAIN_POLICY_IGNORE_CA_REV_UNKNOWN_FLAG;
}

}  // namespace

void JudgeBase(PCCERT_CHAIN_CONTEXT chain, DWORD flags, PCERT_CHAIN_POLICY_STATUS pStatus) {
  // These values stand as the success result when nothing below fires.
  pStatus->dwError = 0;
  pStatus->lChainIndex = -1;
  pStatus->lElementIndex = -1;
  for (const Rule& rule : kRules) {
    // A rule with ignoredBy 0 can't be waived, since 0 & flags is always 0.
    if (rule.ignoredBy & flags) continue;
    for (DWORD c = 0; c < chain->cChain; ++c) {
      const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[c];
      for (DWORD e = 0; e < simple->cElement; ++e) {
        if (simple->rgpElement[e]->TrustStatus.dwErrorStatus & rule.bits) {
          pStatus->dwError = static_cast<DWORD>(rule.error);
          pStatus->lChainIndex = static_cast<LONG>(c);
          pStatus->lElementIndex = static_cast<LONG>(e);
          return;
        }
      }
      // Tested after the elements, so an error carried by both is pinned to an element. Here
      // lElementIndex keeps its -1.
      if (simple->TrustStatus.dwErrorStatus & rule.bits) {
        pStatus->dwError = static_cast<DWORD>(rule.error);
        pStatus->lChainIndex = static_cast<LONG>(c);
        return;
      }
    }
  }
  // A separate pass after all the rules, so that a definite error such as an unsupported critical
  // extension is reported ahead of a missing revocation answer.
  for (DWORD c = 0; c < chain->cChain; ++c) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[c];
    for (DWORD e = 0; e < simple->cElement; ++e) {
      const DWORD status = simple->rgpElement[e]->TrustStatus.dwErrorStatus;
      // A waiver covers this element only: with just the end certificate's flag set, an unknown
      // status on a CA is still reported.
      if (!(status & CERT_TRUST_REVOCATION_STATUS_UNKNOWN) || (flags & RevocationWaiver(e, simple->cElement)))
        continue;
      pStatus->dwError = static_cast<DWORD>((status & CERT_TRUST_IS_OFFLINE_REVOCATION) ? CRYPT_E_REVOCATION_OFFLINE
                                                                                        : CRYPT_E_NO_REVOCATION_CHECK);
      pStatus->lChainIndex = static_cast<LONG>(c);
      pStatus->lElementIndex = static_cast<LONG>(e);
      return;
    }
  }
}

}  // namespace tessarin::platform::policy
