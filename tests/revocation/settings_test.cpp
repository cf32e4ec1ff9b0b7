// The two CRL retrieval settings as registry.reg gives them. Each case runs in a child process of its own, because
// a process reads each setting once: the child writes the registry, reads both settings, changes the registry and
// reads them again.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cades/RevocationSettings.h"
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

}  // namespace
