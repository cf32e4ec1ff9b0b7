// The two CRL retrieval settings as registry.reg gives them, and when the CRL check reads them. Each case runs in a
// child process of its own, because a process reads each setting once.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ades-core/EvidenceSinks.h"
#include "cades/CrlCheck.h"
#include "cades/RevocationSettings.h"
#include "tests/platform_crypt32/pki.h"
#include "tests/registry/registry_fixture.h"

namespace {

using namespace tessarin::test;

struct SettingsCase {
  // The registry values of LegacyCRLRetrieve and ChainUrlRetrievalTimeoutMilliseconds, "" for none.
  const char* legacyValue;
  const char* timeoutValue;
  bool legacy;
  DWORD timeoutMs;
};

std::string Registry(const std::string& legacy, const std::string& timeout) {
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tessarin\\Cryptography\\CurrentVersion\\CAdES]\r\n" + legacy +
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography\\OID\\EncodingType 0\\"
         "CertDllCreateCertificateChainEngine\\Config]\r\n" +
         timeout;
}

std::string Legacy(const char* value) { return *value ? std::string("\"LegacyCRLRetrieve\"=") + value + "\r\n" : ""; }
std::string Timeout(const char* value) {
  return *value ? std::string("\"ChainUrlRetrievalTimeoutMilliseconds\"=") + value + "\r\n" : "";
}

TEST(RevocationSettings, ReadOnceFromTheRegistryWithTheirRanges) {
  const SettingsCase cases[] = {
      {"", "", false, 15000},
      {"dword:00000001", "dword:00000001", true, 1},
      {"dword:00000000", "dword:00011170", false, 15000},  // 70000 is out of range
      {"dword:00000002", "dword:0000ffff", true, 65535},
      {"\"1\"", "dword:00000000", false, 15000},  // text is not a DWORD; 0 keeps the default
      {"dword:00000001", "dword:00010000", true, 15000},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(std::string(c.legacyValue) + " / " + c.timeoutValue);
    EXPECT_EXIT(
        {
          WriteMachineRegistry(Registry(Legacy(c.legacyValue), Timeout(c.timeoutValue)));
          const bool legacy = LegacyCrlRetrieveSetting();
          const DWORD timeout = CrlRetrievalTimeoutSetting();
          // Never read again: other values later change nothing.
          WriteMachineRegistry(Registry(Legacy(c.legacy ? "dword:00000000" : "dword:00000001"),
                                        Timeout("dword:00000100")));
          const bool same = LegacyCrlRetrieveSetting() == legacy && CrlRetrievalTimeoutSetting() == timeout;
          std::exit(legacy == c.legacy && timeout == c.timeoutMs && same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// The initial validation's flag 0x8 selects legacy retrieval without reading LegacyCRLRetrieve; without the flag
// the first retrieval reads it.
TEST(RevocationSettings, TheLegacyFlagOfTheValidationLeavesTheSettingUnread) {
  for (const DWORD flags : {0x8u, 0u}) {
    SCOPED_TRACE(flags);
    EXPECT_EXIT(
        {
          WriteMachineRegistry(Registry(Legacy("dword:00000001"), ""));
          CInitialValidation initial;
          initial.optionFlags = flags;
          initial.additional.open(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, 0, nullptr);
          CEvidenceSinkNull sink;
          CCrlCheck check(initial, sink);
          Cert cert(LoadCert("gost2012_256", "signer"));
          Cert ca(LoadCert("gost2012_256", "ca"));
          CERT_CHAIN_ELEMENT element{};
          element.cbSize = sizeof element;
          element.pCertContext = cert.ctx;
          FILETIME now;
          GetSystemTimeAsFileTime(&now);
          // No CRL anywhere: the distribution point (where nothing listens) is the only source.
          const HRESULT hr = check.checkRevocation(&element, ca.ctx, now, now);
          WriteMachineRegistry(Registry(Legacy("dword:00000000"), ""));
          const bool readByCheck = LegacyCrlRetrieveSetting();
          std::exit(hr == CERT_E_REVOCATION_FAILURE && readByCheck == (flags == 0) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
