// The delay-load hook and the companions' install-path lookup, called directly in this process (the gate is
// process-wide: the steps run in order in one test).
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include "support/DelayLoad.h"
#include "tests/common/test_env.h"
#include "tests/common/trace_capture.h"

namespace tessarin::test {
namespace {

const std::string kProduct = "{6B1E3C52-8F0D-4A77-9C21-5D3E0A4F7B18}";

void RegisterComponents(const std::string& remsigPath, const std::string& provShimPath) {
  auto entry = [](const std::string& component, const std::string& path) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessarin\\Installer\\Components\\" + component + "]\r\n\"" + kProduct +
           "\"=\"" + path + "\"\r\n";
  };
  WriteFile(MachineDir() / "registry.reg", "Windows Registry Editor Version 5.00\r\n\r\n" +
                                               entry("{0F4A9D61-2C7B-4E35-A8D2-71C6B3E59A04}", remsigPath) +
                                               entry("{93C25E7A-6D18-4B0F-B4E9-2A57D1C08F36}", provShimPath));
}

TEST(DelayLoadHook, GateNamesAndInstallPaths) {
  const std::string remsig = (MachineDir() / "libremsig.so").string();
  WriteFile(remsig, "");
  RegisterComponents(remsig, TESSARIN_PROVSHIM);
  {
    TraceCapture trace;
    EXPECT_EQ(GetComponentDllPath("REMSIG"), remsig);
    EXPECT_EQ(GetComponentDllPath(""), MachineDir().string() + "/");
    EXPECT_EQ(GetComponentDllPath("provShim"), TESSARIN_PROVSHIM);
    EXPECT_EQ(GetComponentDllPath("crypt32"), "");  // not a companion: no lookup, no message
    EXPECT_TRUE(trace.records.empty());
    EXPECT_EQ(GetComponentDllPath("certshim"), "");  // not installed: the installer message as a record
    ASSERT_EQ(trace.records.size(), 1u);
    EXPECT_EQ(trace.records[0].message.rfind("Error occured while trying to get remsig installation path.\n", 0), 0u);
  }
  RegisterComponents("relative/libremsig.so", TESSARIN_PROVSHIM);
  EXPECT_EQ(GetComponentDllPath("remsig"), "");  // a companion is bound by an absolute path only

  // Gate closed: nothing is redirected and the caller's last error stays.
  DelayLoadInfo crypt32{"crypt32.dll", "CertOpenStore", nullptr, nullptr};
  SetLastError(77);
  EXPECT_EQ(CryptoApiDelayLoadHook(kDliNotePreLoadLibrary, &crypt32), nullptr);
  EXPECT_STREQ(crypt32.libraryName, "crypt32.dll");
  EXPECT_EQ(GetLastError(), 77u);

  // certshim loaded: crypt32 (in any letter case) becomes certshim, the provider functions provshim's.
  void* certShim = ::dlopen(TESSARIN_CERTSHIM, RTLD_NOW);
  ASSERT_NE(certShim, nullptr);
  DelayLoadInfo upper{"CRYPT32.dll", "CertOpenStore", nullptr, nullptr};
  SetLastError(78);
  EXPECT_EQ(CryptoApiDelayLoadHook(kDliNotePreLoadLibrary, &upper), certShim);
  EXPECT_STREQ(upper.libraryName, kCertShimFileName);
  EXPECT_EQ(GetLastError(), 78u);
  struct Case {
    const char* library;
    const char* procedure;
    bool toProvShim;
  };
  for (const Case& c : {Case{"ADVAPI32.dll", "CryptGenKey", true}, Case{"advapi32", "CryptVerifySignatureW", true},
                        Case{"advapi32.dll", "RegOpenKeyExW", false}, Case{"crypt32.dll", "CryptGenKey", false},
                        Case{"advapi32.dllx", "CryptGenKey", false}}) {
    DelayLoadInfo info{c.library, c.procedure, nullptr, nullptr};
    void* bound = CryptoApiDelayLoadHook(kDliNotePreGetProcAddress, &info);
    void* provShim = ::dlopen(TESSARIN_PROVSHIM, RTLD_NOW | RTLD_NOLOAD);  // loaded by the hook from its path
    ASSERT_NE(provShim, nullptr);
    EXPECT_EQ(bound, c.toProvShim ? ::dlsym(provShim, c.procedure) : nullptr) << c.library << " " << c.procedure;
    ::dlclose(provShim);
  }
  EXPECT_EQ(GetLastError(), 78u);
}

}  // namespace
}  // namespace tessarin::test
