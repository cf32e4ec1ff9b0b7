// The revocation checker queue: the first success wins, a revoked answer ends the queue, and when every checker
// fails the last failure is the result, a positive code as a failure.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cades/RevocationChecker.h"
#include "tests/ocsp_tsp/loopback.h"

namespace {

using tessarin::test::HrText;

// Answers with a fixed result and logs its name into a log its clones share.
class CFixedChecker : public CRevocationChecker {
 public:
  CFixedChecker(std::shared_ptr<std::string> log, char name, HRESULT result)
      : log_(std::move(log)), name_(name), result_(result) {}
  CFixedChecker* clone() const override { return new CFixedChecker(*this); }
  HRESULT checkRevocation(PCERT_CHAIN_ELEMENT, PCCERT_CONTEXT, FILETIME, FILETIME) override {
    *log_ += name_;
    return result_;
  }

 private:
  std::shared_ptr<std::string> log_;
  char name_;
  HRESULT result_;
};

TEST(RevocationCheckerQueue, FirstSuccessOrRevokedEndsIt) {
  const struct {
    std::vector<HRESULT> answers;
    HRESULT expected;
    const char* asked;
  } cases[] = {
      {{}, S_OK, ""},
      {{CERT_E_REVOCATION_FAILURE, S_OK, E_FAIL}, S_OK, "ab"},
      {{CERT_E_REVOKED, S_OK}, CERT_E_REVOKED, "a"},
      {{CERT_E_REVOCATION_FAILURE, E_FAIL}, E_FAIL, "ab"},
      // A positive code is not a success: the next checker is asked, and as the last answer it is a failure.
      {{1, S_OK}, S_OK, "ab"},
      {{E_FAIL, 0x10C}, static_cast<HRESULT>(0x8007010C), "ab"},
  };
  for (const auto& c : cases) {
    auto log = std::make_shared<std::string>();
    CRevocationCheckerQueue queue;
    char name = 'a';
    for (HRESULT answer : c.answers) queue.push(CFixedChecker(log, name++, answer));
    const std::unique_ptr<CRevocationChecker> copy(queue.clone());
    EXPECT_EQ(HrText(copy->checkRevocation(nullptr, nullptr, {}, {})), HrText(c.expected)) << c.asked;
    EXPECT_EQ(*log, c.asked);
  }
}

}  // namespace
