// No password reaches the trace: a PKCS#12 password and a time-stamp authority's Basic-auth password, handled at
// trace level 4 with a log file.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/common/test_env.h"
#include "tests/trace/child_process.h"

namespace tessarin::test {
namespace {

namespace fs = std::filesystem;

// Runs the secrets host at level 4 and returns its log; *output receives what it printed.
std::string RunAtLevelFour(const std::vector<std::string>& args, std::string* output) {
  const fs::path root = MakeTempDir("secrets");
  fs::create_directories(root / "machine");
  fs::create_directories(root / "user");
  WriteFile(root / "machine" / "registry.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessarin\\Trace]\r\n"
            "\"trace_secrets_host\"=\"4\"\r\n\"trace_secrets_host.logfile\"=\"secrets.log\"\r\n");
  ChildProcess host(TESSARIN_TRACE_SECRETS_HOST, args, root / "machine", root / "user");
  host.Wait(output);
  return ReadFile(root / "machine" / "Tessarin" / "LogFiles" / "secrets.log");
}

TEST(TraceSecrets, PfxPasswordIsNotTraced) {
  std::string password = ReadFile(SharedPkiDir() / "password.txt");
  password.erase(password.find_last_not_of("\r\n") + 1);
  ASSERT_GE(password.size(), 6u);
  std::string output;
  const std::string log =
      RunAtLevelFour({"pfx", (SharedPkiDir() / "gost2012_256" / "signer.pfx").string(), password}, &output);
  EXPECT_EQ(output, "loaded\n");
  EXPECT_NE(log.find("PFXVerifyPassword"), std::string::npos) << log;  // the wrong password's failure is traced
  EXPECT_EQ(log.find(password), std::string::npos) << log;
}

TEST(TraceSecrets, TsaPasswordIsNotTraced) {
  const std::string servers = ReadFile(BinaryDir() / "test-state" / "servers.json");
  std::smatch port;
  ASSERT_TRUE(std::regex_search(servers, port, std::regex("\"tsa\": *(\\d+)"))) << servers;
  const std::string password = "Tsa-Basic-Secret-5083";
  std::string output;
  const std::string log =
      RunAtLevelFour({"tsa", "http://127.0.0.1:" + port[1].str() + "/gost2012_256", password}, &output);
  EXPECT_EQ(output, "stamped\n") << log;
  EXPECT_EQ(log.find(password), std::string::npos) << log;
}

}  // namespace
}  // namespace tessarin::test
