// A host that returns from main with a handle still open exits normally with status 0, for every kind of handle.
// Each kind runs in a child process, since what is checked is how that process ends.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/test_env.h"
#include "tests/platform_chain/test_pki.h"

namespace tessarin::test {
namespace {

class ExitWithOpenHandle : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    const Pki& pki = LocalPki();
    work_ = MakeTempDir("exit").string();
    WriteFile(work_ + "/data.txt", "signed content");
    std::string log;
    ASSERT_EQ(0, pki.Openssl("cms -sign -binary -nodetach -md md_gost12_256 -in " + work_ + "/data.txt -signer " +
                                 pki.File("gost2012_256", "signer.pem").string() + " -inkey " +
                                 pki.File("gost2012_256", "signer.key").string() + " -outform DER -out " + work_ +
                                 "/message.p7s",
                             &log))
        << log;
  }
  static std::string work_;
};
std::string ExitWithOpenHandle::work_;

TEST_P(ExitWithOpenHandle, ExitsWithStatusZero) {
  std::string output;
  const int status = RunCommand(std::string("'") + TESSARIN_EXIT_HOST + "' " + GetParam() + " '" +
                                    LocalPki().dir.string() + "' '" + work_ + "' 2>&1",
                                &output);
  EXPECT_EQ(0, status) << "the host did not exit normally (over 128: by a signal)\n" << output;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExitWithOpenHandle,
                         ::testing::Values("provider-gost", "provider-rsa", "key", "hash", "store", "certificate",
                                           "message", "chain-engine", "chain"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace tessarin::test
