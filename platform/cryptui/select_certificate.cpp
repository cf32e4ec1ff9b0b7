// Certificate selection without a user interface: the caller's filter decides which certificates of the display
// stores are eligible; a single eligible certificate is chosen, and anything else ends as a cancelled dialog,
// unless the host installed its own chooser.
#include <cryptuiapi.h>

#include <mutex>
#include <vector>

namespace {

std::mutex g_chooserLock;
PFN_TESSARIN_CHOOSE_CERTIFICATE g_chooser = nullptr;
void* g_chooserArg = nullptr;

PCCERT_CONTEXT Cancelled() {
  SetLastError(ERROR_CANCELLED);
  return nullptr;
}

// The eligible certificates of the display stores, in store order (new references).
std::vector<PCCERT_CONTEXT> Candidates(PCCRYPTUI_SELECTCERTIFICATE_STRUCTW pcsc) {
  std::vector<PCCERT_CONTEXT> out;
  for (DWORD i = 0; i < pcsc->cDisplayStores; ++i) {
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(pcsc->rghDisplayStores[i], c)) != nullptr) {
      BOOL initial = FALSE;
      if (!pcsc->pFilterCallback || pcsc->pFilterCallback(c, &initial, pcsc->pvCallbackData))
        out.push_back(CertDuplicateCertificateContext(c));
    }
  }
  return out;
}

}  // namespace

extern "C" PCCERT_CONTEXT WINAPI CryptUIDlgSelectCertificateW(PCCRYPTUI_SELECTCERTIFICATE_STRUCTW pcsc) {
  if (!pcsc || pcsc->dwSize < sizeof(CRYPTUI_SELECTCERTIFICATE_STRUCTW) ||
      (pcsc->cDisplayStores && !pcsc->rghDisplayStores)) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  const std::vector<PCCERT_CONTEXT> candidates = Candidates(pcsc);
  PFN_TESSARIN_CHOOSE_CERTIFICATE chooser;
  void* arg;
  {
    std::lock_guard<std::mutex> g(g_chooserLock);
    chooser = g_chooser;
    arg = g_chooserArg;
  }
  PCCERT_CONTEXT chosen = nullptr;
  if (chooser) {
    PCCERT_CONTEXT pick = chooser(pcsc, candidates.data(), static_cast<DWORD>(candidates.size()), arg);
    for (PCCERT_CONTEXT c : candidates)
      if (c == pick) chosen = CertDuplicateCertificateContext(c);  // only a certificate that was offered
  } else if (candidates.size() == 1) {
    chosen = CertDuplicateCertificateContext(candidates[0]);
  }
  for (PCCERT_CONTEXT c : candidates) CertFreeCertificateContext(c);
  return chosen ? chosen : Cancelled();
}

extern "C" void WINAPI TessarinSetCertificateChooser(PFN_TESSARIN_CHOOSE_CERTIFICATE pfnChoose, void* pvArg) {
  std::lock_guard<std::mutex> g(g_chooserLock);
  g_chooser = pfnChoose;
  g_chooserArg = pvArg;
}

extern "C" HWND WINAPI GetActiveWindow(void) { return nullptr; }
