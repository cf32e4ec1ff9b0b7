// Delay-load binding of libtessarin-xades.so's CryptoAPI calls to the companions certshim and provshim, each case
// in a host process of its own (bindings are made once per process).
#include <gtest/gtest.h>

#include <string>

#include "tests/common/test_env.h"
#include "tests/trace/child_process.h"

namespace tessarin::test {
namespace {

namespace fs = std::filesystem;

const std::string kProduct = "{6B1E3C52-8F0D-4A77-9C21-5D3E0A4F7B18}";
const std::string kProvShimComponent = "{93C25E7A-6D18-4B0F-B4E9-2A57D1C08F36}";
const std::string kInstallerMessage = "Error occured while trying to get remsig installation path.";

struct HostRun {
  std::string output, log;
};

// Runs delay_host with the steps; provshim is installed (its path registered) unless told otherwise. The library's
// trace is on at level 2 into a log file, so that installer messages can be counted.
HostRun RunHost(const std::string& steps, bool provShimInstalled = true) {
  const fs::path root = MakeTempDir("delay");
  fs::create_directories(root / "machine");
  fs::create_directories(root / "user");
  std::string registry =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessarin\\Trace]\r\n"
      "\"libtessarin-xades.so.1\"=\"2\"\r\n\"libtessarin-xades.so.1.logfile\"=\"host.log\"\r\n";
  if (provShimInstalled)
    registry += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessarin\\Installer\\Components\\" + kProvShimComponent + "]\r\n\"" +
                kProduct + "\"=\"" + TESSARIN_PROVSHIM + "\"\r\n";
  WriteFile(root / "machine" / "registry.reg", registry);
  std::vector<std::string> args{TESSARIN_CERTSHIM, TESSARIN_PROVSHIM,
                                (SharedPkiDir() / "gost2012_256" / "recipient.cer").string()};
  for (size_t start = 0, end; start < steps.size(); start = end + 1) {
    end = steps.find(' ', start);
    if (end == std::string::npos) end = steps.size();
    args.push_back(steps.substr(start, end - start));
  }
  ChildProcess host(TESSARIN_DELAY_HOST, args, root / "machine", root / "user");
  HostRun run;
  EXPECT_EQ(host.Wait(&run.output), 0);
  const fs::path log = root / "machine" / "Tessarin" / "LogFiles" / "host.log";
  if (fs::exists(log)) run.log = ReadFile(log);
  return run;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// "certshim C provshim P" lines as pairs.
std::vector<std::pair<long, long>> Counts(const std::string& output) {
  std::vector<std::pair<long, long>> counts;
  long c = 0, p = 0;
  for (size_t at = 0; (at = output.find("certshim ", at)) != std::string::npos; ++at)
    if (std::sscanf(output.c_str() + at, "certshim %ld provshim %ld", &c, &p) == 2) counts.emplace_back(c, p);
  return counts;
}

TEST(DelayLoad, CertShimLoadedBeforeTheFirstCallTakesEveryCall) {
  const HostRun run = RunHost("load call count call count");
  const auto counts = Counts(run.output);
  ASSERT_EQ(counts.size(), 2u) << run.output;
  EXPECT_GT(counts[0].first, 0);
  EXPECT_GT(counts[0].second, 0);
  EXPECT_EQ(counts[1].first, 2 * counts[0].first);  // the second call's crypt32 calls all reach certshim too
  EXPECT_EQ(counts[1].second, 2 * counts[0].second);
  EXPECT_EQ(Count(run.log, kInstallerMessage), 1u);  // certshim is not installed: it is taken as loaded
}

TEST(DelayLoad, CertShimLoadedLaterLeavesCrypt32AndTakesAdvapi32BoundAfterwards) {
  const HostRun run = RunHost("query load call count");
  const auto counts = Counts(run.output);
  ASSERT_EQ(counts.size(), 1u) << run.output;
  EXPECT_EQ(counts[0].first, 0);  // crypt32 was bound to the platform at the first call
  EXPECT_GT(counts[0].second, 0);
  EXPECT_EQ(run.output.find("failed"), std::string::npos) << run.output;
}

TEST(DelayLoad, HostWithoutCertShimSeesNoLookupAndKeepsItsLastError) {
  const HostRun run = RunHost("error error count");
  EXPECT_EQ(run.output, "last error 0x1234\nlast error 0x1234\ncertshim 0 provshim 0\n");
  EXPECT_EQ(Count(run.log, kInstallerMessage), 0u);
}

TEST(DelayLoad, CompanionsNotInstalledGiveOneInstallerMessageEach) {
  const HostRun run = RunHost("load call call count", /*provShimInstalled=*/false);
  const auto counts = Counts(run.output);
  ASSERT_EQ(counts.size(), 1u) << run.output;
  EXPECT_GT(counts[0].first, 0);   // the certshim the host loaded
  EXPECT_EQ(counts[0].second, 0);  // advapi32 stays with the platform
  EXPECT_EQ(Count(run.log, kInstallerMessage), 2u) << run.log;
}

}  // namespace
}  // namespace tessarin::test
