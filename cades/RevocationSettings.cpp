#include "cades/RevocationSettings.h"

#include <atomic>

#include "support/ConfigurationStore.h"

namespace {

constexpr DWORD kDefaultTimeoutMs = 15000;
constexpr DWORD kMaxTimeoutMs = 0xFFFF;

// Runs a reader once per process. A thread that finds it not done takes the lock word by exchanging 0 for its
// thread id (others sleep 100 ms between attempts), reads, marks it done and frees the lock word.
class COnceGuard {
 public:
  template <class Reader>
  void run(Reader&& read) {
    while (done_.load(std::memory_order_acquire) == 0) {
      DWORD expected = 0;
      if (lock_.compare_exchange_strong(expected, GetCurrentThreadId(), std::memory_order_acquire)) {
        if (done_.load(std::memory_order_relaxed) == 0) {
          read();
          done_.fetch_add(1, std::memory_order_release);
        }
        lock_.store(0, std::memory_order_release);
        return;
      }
      Sleep(100);
    }
  }

 private:
  std::atomic<LONG> done_{0};
  std::atomic<DWORD> lock_{0};
};

}  // namespace

bool LegacyCrlRetrieveSetting() {
  static COnceGuard guard;
  static bool legacy = false;
  guard.run([] {
    DWORD value = 0;
    if (ReadSettingDword(u"\\config\\CAdES\\LegacyCRLRetrieve", &value) == 0) legacy = value != 0;
  });
  return legacy;
}

DWORD CrlRetrievalTimeoutSetting() {
  static COnceGuard guard;
  static DWORD timeout = kDefaultTimeoutMs;
  guard.run([] {
    DWORD value = 0;
    if (ReadSettingDword(u"\\CRYPTOGRAPHY\\OID\\EncodingType 0\\CertDllCreateCertificateChainEngine\\Config\\"
                         u"ChainUrlRetrievalTimeoutMilliseconds",
                         &value) == 0 &&
        value >= 1 && value <= kMaxTimeoutMs)
      timeout = value;
  });
  return timeout;
}
