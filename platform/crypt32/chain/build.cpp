// CertGetCertificateChain: path building from the end certificate towards a self-signed root over the build's
// sources, then the trust status of every element (time, signature, basic constraints, usage, trust of the root,
// revocation when asked) as CryptoAPI reports it.
#include <wincrypt.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <utility>

#include "platform/crypt32/chain/context.h"
#include "platform/crypt32/chain/revocation.h"

using namespace tessarin::platform::chain;

namespace {

// Longest path built; a longer one is reported as partial.
constexpr size_t kMaxDepth = 32;

constexpr DWORD kRevocationFlags = CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CHAIN |
                                   CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

bool InPath(const std::vector<CertPtr>& path, const ChainCert& c) {
  return std::any_of(path.begin(), path.end(), [&](const CertPtr& p) { return p->SameCertificate(c); });
}

// The signature checks of one build: each issuer/subject pair is verified once.
class SignatureMemo {
 public:
  bool Verifies(const ChainCert& issuer, const ChainCert& subject) {
    if (&issuer == &subject) return issuer.SignatureOf(subject);  // a self-signature is kept with the context
    auto [it, added] = known_.try_emplace({&issuer, &subject}, false);
    if (added) it->second = issuer.SignatureOf(subject);
    return it->second;
  }

 private:
  std::map<std::pair<const ChainCert*, const ChainCert*>, bool> known_;
};

// How an issuer candidate ranks: a signature that verifies outweighs everything else, then a key identifier
// match, then trust, then time validity.
constexpr int kSignatureScore = 8;

// The best issuer for cur among the sources, or nullptr: the first candidate (trusted roots first, then in the
// order of the stores) with the highest score. cyclic is set when every candidate is already on the path.
CertPtr PickIssuer(const std::vector<CertPtr>& path, const Sources& sources, const FILETIME& t, SignatureMemo& sigs,
                   bool& cyclic) {
  const ChainCert& cur = *path.back();
  struct Candidate {
    CertPtr cert;
    int score;  // without the signature
    size_t order;
  };
  std::vector<Candidate> candidates;
  bool anyCandidate = false;
  for (CertPtr& p : sources.IssuerCandidates(cur)) {
    if (p->SameCertificate(cur)) continue;
    anyCandidate = true;
    if (InPath(path, *p)) continue;
    const int score = (p->KeyIdMatchesIssuerOf(cur) ? 4 : 0) + (sources.IsTrustedRoot(*p) ? 2 : 0) +
                      (p->TimeValidAt(t) ? 1 : 0);
    candidates.push_back({std::move(p), score, candidates.size()});
  }
  // Signatures are checked from the most promising candidate down, and not at all for a candidate that can no
  // longer win even if its signature verifies.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  const Candidate* best = nullptr;
  int bestScore = -1;
  for (const Candidate& c : candidates) {
    const int ceiling = c.score + kSignatureScore;
    if (ceiling < bestScore) break;  // the candidates left score lower still
    if (ceiling == bestScore && c.order > best->order) continue;
    const int score = c.score + (sigs.Verifies(*c.cert, cur) ? kSignatureScore : 0);
    if (score > bestScore || (score == bestScore && c.order < best->order)) best = &c, bestScore = score;
  }
  cyclic = anyCandidate && !best;
  return best ? best->cert : nullptr;
}

// Intersection of two usage lists, nullopt meaning every usage.
std::optional<std::vector<std::string>> Intersect(const std::optional<std::vector<std::string>>& a,
                                                  const std::optional<std::vector<std::string>>& b) {
  if (!a) return b;
  if (!b) return a;
  std::vector<std::string> out;
  for (const std::string& s : *a)
    if (std::find(b->begin(), b->end(), s) != b->end()) out.push_back(s);
  return out;
}

bool UsageSatisfied(const CERT_USAGE_MATCH& requested, const std::optional<std::vector<std::string>>& usage) {
  if (requested.Usage.cUsageIdentifier == 0 || !usage) return true;
  DWORD found = 0;
  for (DWORD i = 0; i < requested.Usage.cUsageIdentifier; ++i) {
    const char* oid = requested.Usage.rgpszUsageIdentifier[i];
    if (oid && std::find(usage->begin(), usage->end(), oid) != usage->end()) ++found;
  }
  return requested.dwType == USAGE_MATCH_TYPE_OR ? found > 0 : found == requested.Usage.cUsageIdentifier;
}

struct BuildRequest {
  FILETIME time;
  DWORD flags;
  const CERT_CHAIN_PARA* para;
  RevocationRequest revocation;
};

PCCERT_CHAIN_CONTEXT Build(const CertPtr& end, const Sources& sources, const BuildRequest& req) {
  std::vector<CertPtr> path{end};
  SignatureMemo sigs;
  bool cyclic = false;
  while (!path.back()->SelfIssued() && path.size() < kMaxDepth) {
    CertPtr issuer = PickIssuer(path, sources, req.time, sigs, cyclic);
    if (!issuer) break;
    path.push_back(issuer);
  }
  const size_t n = path.size();
  const ChainCert& top = *path.back();
  const bool complete = top.SelfIssued();

  auto block = std::make_unique<ChainBlock>();
  block->data.resize(n);
  std::optional<std::vector<std::string>> usage;  // accumulated from the top down
  for (size_t k = n; k-- > 0;) {
    const ChainCert& e = *path[k];
    const ChainCert* issuer = k + 1 < n ? path[k + 1].get() : (complete ? &e : nullptr);
    ElementData& d = block->data[k];
    d.cert = CertDuplicateCertificateContext(e.context());
    DWORD& err = d.status.dwErrorStatus;
    DWORD& info = d.status.dwInfoStatus;
    if (!e.TimeValidAt(req.time)) err |= CERT_TRUST_IS_NOT_TIME_VALID;
    if (issuer && !sigs.Verifies(*issuer, e)) err |= CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    if (issuer) info |= issuer->KeyIdMatchesIssuerOf(e) ? CERT_TRUST_HAS_KEY_MATCH_ISSUER
                                                        : CERT_TRUST_HAS_NAME_MATCH_ISSUER;
    if (k + 1 < n) info |= CERT_TRUST_HAS_PREFERRED_ISSUER;
    if (k > 0) {
      const long limit = e.PathLength();
      if (!e.IsCa() || (limit >= 0 && static_cast<long>(k - 1) > limit)) err |= CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    }
    if (e.HasUnsupportedCriticalExtension()) err |= CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT;
    if (k + 1 == n && complete) {
      info |= CERT_TRUST_IS_SELF_SIGNED;
      if (!sources.IsTrustedRoot(e))
        err |= CERT_TRUST_IS_UNTRUSTED_ROOT;
      else if (sources.Exclusive())
        info |= CERT_TRUST_IS_FROM_EXCLUSIVE_TRUST_STORE;
    }
    if (k + 1 == n && cyclic) err |= CERT_TRUST_IS_CYCLIC;
    usage = Intersect(usage, e.ExtendedKeyUsage());
    d.applicationUsage = usage;

    const DWORD rev = req.flags & kRevocationFlags;
    const bool isRoot = k + 1 == n && complete;
    const bool check = (rev & CERT_CHAIN_REVOCATION_CHECK_CHAIN) ||
                       ((rev & CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT) && !isRoot) ||
                       ((rev & CERT_CHAIN_REVOCATION_CHECK_END_CERT) && k == 0);
    if (check) {
      const RevocationOutcome r = CheckRevocation(e, issuer, sources, req.revocation);
      err |= r.trustErrors;
      d.crlInfo = {.cbSize = sizeof(CERT_REVOCATION_CRL_INFO),
                   .pBaseCrlContext = r.crl,
                   .pDeltaCrlContext = nullptr,
                   .pCrlEntry = r.entry,
                   .fDeltaCrlEntry = FALSE};
      d.revocation = CERT_REVOCATION_INFO{.cbSize = sizeof(CERT_REVOCATION_INFO),
                                          .dwRevocationResult = r.result,
                                          .pszRevocationOid = nullptr,
                                          .pvOidSpecificInfo = nullptr,
                                          .fHasFreshnessTime = FALSE,
                                          .dwFreshnessTime = 0,
                                          .pCrlInfo = nullptr};
    }
  }
  if (req.para && req.para->cbSize >= offsetof(CERT_CHAIN_PARA, RequestedIssuancePolicy) &&
      !UsageSatisfied(req.para->RequestedUsage, block->data[0].applicationUsage))
    block->data[0].status.dwErrorStatus |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;

  CERT_TRUST_STATUS chainStatus{};
  for (const ElementData& d : block->data) chainStatus.dwErrorStatus |= d.status.dwErrorStatus;
  if (!complete) chainStatus.dwErrorStatus |= CERT_TRUST_IS_PARTIAL_CHAIN;
  if (complete) chainStatus.dwInfoStatus |= CERT_TRUST_HAS_PREFERRED_ISSUER;
  return Publish(std::move(block), chainStatus);
}

}  // namespace

extern "C" BOOL WINAPI CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext,
                                               LPFILETIME pTime, HCERTSTORE hAdditionalStore,
                                               PCERT_CHAIN_PARA pChainPara, DWORD dwFlags, LPVOID,
                                               PCCERT_CHAIN_CONTEXT* ppChainContext) {
  if (ppChainContext) *ppChainContext = nullptr;
  if (!pCertContext || !ppChainContext || !pChainPara || pChainPara->cbSize < sizeof(DWORD)) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  const std::shared_ptr<const Engine> engine = Acquire(hChainEngine);
  if (!engine) return FALSE;
  const CertPtr end = ChainCert::From(pCertContext);
  if (!end) {
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    return FALSE;
  }
  BuildRequest req{pTime ? *pTime : Now(), dwFlags, pChainPara, {}};
  req.revocation.cacheOnly = (dwFlags & CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY) ||
                             (engine->flags & CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL);
  req.revocation.timeoutMs = engine->urlTimeoutMs;
  if (pChainPara->cbSize >= offsetof(CERT_CHAIN_PARA, fCheckRevocationFreshnessTime) &&
      pChainPara->dwUrlRetrievalTimeout)
    req.revocation.timeoutMs = pChainPara->dwUrlRetrievalTimeout;
  {
    const Sources sources(*engine, hAdditionalStore, pCertContext);
    *ppChainContext = Build(end, sources, req);
  }
  return TRUE;
}
