// The chain-observer framework over real chains of the test PKI: queue forwarding and its stop, the walker's event
// order, the chain-shape and trust-status verdicts, and the validation process with its stage word.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ades-core/EvidenceSinks.h"
#include "cades/ChainStatusObservers.h"
#include "cades/ChainValidationBuilders.h"
#include "cades/ChainValidationProcess.h"
#include "cades/CertTrustPoint.h"
#include "cades/SignaturePolicy.h"
#include "tests/chain_validation/chain_support.h"
#include "tests/common/trace_capture.h"
#include "tests/platform_crypt32/pki.h"

namespace {

using namespace tessarin::test;
using Log = std::shared_ptr<std::vector<std::string>>;
using Lines = std::vector<std::string>;

constexpr char kFamily[] = "gost2012_256";

// The log is shared by pointer because a queue works on clones of a recorder: what a clone writes
// during the walk is then visible to the test.
Log NewLog() { return std::make_shared<std::vector<std::string>>(); }

// Each test gets its own initial validation, so a test may change it, as the one that drops the
// exclusive root does, without touching the others.
class ChainFramework : public ::testing::Test {
 protected:
  void SetUp() override { initial_ = FamilyValidation(kFamily); }

  // The chain of <family>/<name> built by the initial validation's engine.
  void Build(const char* name, CCertChainHolder& chain) {
    // The certificate is local to this call. The chain stays usable afterwards because a chain
    // context holds its own references to its certificates.
    Cert cert(LoadCert(kFamily, name));
    BuildChainWith(*initial_, cert.ctx, chain);
  }

  std::unique_ptr<CInitialValidation> initial_;
};

TEST_F(ChainFramework, WalkerEventOrder) {
  struct Case {
    const char* certificate;
    // Each line is the event name, then the element index and the chain index. So "middleElement 1
    // 0 issuer 2" is element 1 of chain 0, issued by element 2. The recorder adds "!" if the
    // pointer it was given is not the element at that index, so an exact match checks the pointers
    // too.
    Lines events;
  };
  const Case cases[] = {
      {"signer",
       {"verifyTime", "evidenceVerifyTime", "chainContext", "chain 0", "firstElement 0 0 issuer 1",
        "middleElement 1 0 issuer 2", "lastElement 2 0"}},
      // A one-element chain: the end element has no issuer and there is no last element.
      {"root", {"verifyTime", "evidenceVerifyTime", "chainContext", "chain 0", "firstElement 0 0 issuer null"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certificate);
    CCertChainHolder chain;
    Build(c.certificate, chain);
    Log log = NewLog();
    CRecorder recorder(log);
    // Both times are passed as null, yet the two time events are still expected at the head of the
    // log.
    EXPECT_EQ(CChainWalker::walk(chain, recorder, nullptr, nullptr), S_OK);
    EXPECT_EQ(*log, c.events);
  }
}

TEST_F(ChainFramework, WalkerStopsAtTheFirstNonZeroAnswer) {
  CCertChainHolder chain;
  Build("signer", chain);
  Log log = NewLog();
  CRecorder recorder(log);
  // S_FALSE counts as success for the SUCCEEDED macro, but the walker stops on anything other than
  // S_OK. It returns the value unchanged, unlike the queue in the next test.
  recorder.answers["middleElement"] = S_FALSE;
  EXPECT_EQ(CChainWalker::walk(chain, recorder, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(log->back(), "middleElement 1 0 issuer 2");
}

TEST_F(ChainFramework, QueueForwardsInOrderAndStopsAtTheFirstNonZeroAnswer) {
  // A negative answer leaves the queue as it is. A positive one keeps its low 16 bits and gets the
  // Win32 facility and the failure bit: 1608 is 0x648 and becomes 0x80070648, and 0x00090312 keeps
  // 0x0312 and becomes 0x80070312.
  struct Case {
    HRESULT answer;
    HRESULT result;
  };
  // Positive answers stop the queue too, and leave it as failures.
  const Case cases[] = {
      {S_OK, S_OK},
      {CERT_E_REVOKED, CERT_E_REVOKED},
      {S_FALSE, HRESULT(0x80070001)},
      {1608, HRESULT(0x80070648)},
      {HRESULT(0x00090312), HRESULT(0x80070312)},
  };
  CCertChainHolder chain;
  Build("signer", chain);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Log log = NewLog();
    CRecorder first(log, "a.");
    // Answers are looked up by the bare event name, without the "a." prefix. They have to be set
    // before push, since the queue takes a clone.
    first.answers["firstElement"] = c.answer;
    CChainObserverQueue queue;
    queue.push(first);
    queue.push(CRecorder(log, "b."));
    EXPECT_EQ(CChainWalker::walk(chain, queue, nullptr, nullptr), c.result);
    // Both recorders write to one log, so the interleaving shows that each event reaches every
    // observer before the next event starts. After a stop, b misses firstElement, although it saw
    // all the events before it.
    const Lines expected =
        c.answer == S_OK
            ? Lines{"a.verifyTime", "b.verifyTime", "a.evidenceVerifyTime", "b.evidenceVerifyTime",
                    "a.chainContext", "b.chainContext", "a.chain 0", "b.chain 0", "a.firstElement 0 0 issuer 1",
                    "b.firstElement 0 0 issuer 1", "a.middleElement 1 0 issuer 2", "b.middleElement 1 0 issuer 2",
                    "a.lastElement 2 0", "b.lastElement 2 0"}
            : Lines{"a.verifyTime", "b.verifyTime", "a.evidenceVerifyTime", "b.evidenceVerifyTime",
                    "a.chainContext", "b.chainContext", "a.chain 0", "b.chain 0", "a.firstElement 0 0 issuer 1"};
    EXPECT_EQ(*log, expected);
  }
}

TEST_F(ChainFramework, QueueHoldsClones) {
  Log log = NewLog();
  CRecorder recorder(log);
  CChainObserverQueue queue;
  queue.push(recorder);
  // What the caller does with its observer afterwards does not reach the queue, nor a copy of the queue.
  recorder.answers["chainContext"] = E_FAIL;
  // The copy is made between the two pushes, so it holds one observer without answers. The queue
  // then gains a second clone that answers E_FAIL to chainContext, and that alone makes the two
  // walks below differ.
  std::unique_ptr<CChainObserverQueue> copy(queue.clone());
  queue.push(recorder);
  CCertChainHolder chain;
  Build("ca", chain);
  EXPECT_EQ(CChainWalker::walk(chain, *copy, nullptr, nullptr), S_OK);
  EXPECT_EQ(CChainWalker::walk(chain, queue, nullptr, nullptr), E_FAIL);
}

// A context of `chains` simple chains, each of one element holding cert, with the given trust status.
struct FakeContext {
  // The structures point into the object itself: the simple chain at pElement, the context at the
  // data of pChains. It must therefore not be copied or moved, and cert is borrowed and has to
  // outlive it. With more than one chain, each pointer leads to the same simple chain.
  FakeContext(PCCERT_CONTEXT cert, DWORD chains, DWORD errors, DWORD info) {
    element.cbSize = sizeof element;
    element.pCertContext = cert;
    pElement = &element;
    simple.cbSize = sizeof simple;
    simple.cElement = 1;
    simple.rgpElement = &pElement;
    pChains.assign(chains, &simple);
    context.cbSize = sizeof context;
    // Only the context carries the given status. The element and the simple chain keep zero
    // status, so a verdict on these contexts can come from the overall status alone.
    context.TrustStatus = {errors, info};
    context.cChain = chains;
    context.rgpChain = pChains.data();
  }
  CERT_CHAIN_ELEMENT element{};
  PCERT_CHAIN_ELEMENT pElement;
  CERT_SIMPLE_CHAIN simple{};
  std::vector<PCERT_SIMPLE_CHAIN> pChains;
  CERT_CHAIN_CONTEXT context{};
};

// A lone revoked or expired bit has its own result, while a combination or another bit falls back
// to CERT_E_CHAINING. For example, revoked (0x4) with not time valid (0x1) gives 0x5, which equals
// neither single value, so the general result is returned.
TEST(ChainStatus, VerdictsOnTheTrustStatus) {
  struct Case {
    DWORD errors;
    DWORD info;
    HRESULT result;
    const char* message;
  };
  const Case cases[] = {
      {0, 0, S_OK, "#success#\n"},
      {0, 0xFFFFFFFF, S_OK, "#success#\n"},  // every info bit is accepted
      {CERT_TRUST_IS_REVOKED, 0, CERT_E_REVOKED, "Unacceptable dwErrorStatus: CERT_TRUST_IS_REVOKED\n"},
      {CERT_TRUST_IS_NOT_TIME_VALID, 0, CERT_E_EXPIRED, "Unacceptable dwErrorStatus: CERT_TRUST_IS_NOT_TIME_VALID\n"},
      {CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_NOT_TIME_VALID, 0, CERT_E_CHAINING, "Unacceptable dwErrorStatus\n"},
      {CERT_TRUST_IS_UNTRUSTED_ROOT, 0, CERT_E_CHAINING, "Unacceptable dwErrorStatus\n"},
  };
  Cert signer(LoadCert(kFamily, "signer"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errors);
    FakeContext fake(signer.ctx, 1, c.errors, c.info);
    TraceCapture trace;
    EXPECT_EQ(CChainStatus(0, 0xFFFFFFFF).chainContext(&fake.context), c.result);
    EXPECT_TRUE(trace.Has(c.message));
    // The certificate's subject is expected in the trace only when the verdict is a failure; the
    // success case must not print it.
    EXPECT_EQ(trace.Has("Subject = Tessarin GOST 2012-256 Signer\n"), c.result != S_OK);
  }
  // An info bit outside the acceptable ones fails too.
  FakeContext fake(signer.ctx, 1, 0, CERT_TRUST_IS_SELF_SIGNED);
  TraceCapture trace;
  EXPECT_EQ(CChainStatus(0, 0).chainContext(&fake.context), CERT_E_CHAINING);
  EXPECT_TRUE(trace.Has("Unacceptable dwInfoStatus\n"));
}

TEST(SingleChain, AcceptsExactlyOneSimpleChain) {
  Cert signer(LoadCert(kFamily, "signer"));
  // The two contexts differ only in the number of chains, and their trust status is clear, so the
  // refusal can only come from that count.
  FakeContext one(signer.ctx, 1, 0, 0), two(signer.ctx, 2, 0, 0);
  EXPECT_EQ(CSingleChain().chainContext(&one.context), S_OK);
  TraceCapture trace;
  EXPECT_EQ(CSingleChain().chainContext(&two.context), CERT_E_CHAINING);
  EXPECT_TRUE(trace.Has("complex chain in context\n"));
}

TEST_F(ChainFramework, StageWordFollowsTheRevocationWalk) {
  struct Case {
    const char* certificate;
    Lines seen;
  };
  const Case cases[] = {
      {"signer", {"firstElement 0 0 issuer 1 stage 6", "middleElement 1 0 issuer 2 stage 7", "lastElement 2 0 stage 7"}},
      {"root", {"firstElement 0 0 issuer null stage 6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certificate);
    CChainValidationProcess process(*initial_);
    // 99 is a value the process is not expected to write, so the final 0 shows that the word was
    // really set on success. The same holds for the other tests that start from 99.
    DWORD stage = 99;
    Log log = NewLog();
    // The recorder and validateChain get the address of the same word, so the recorder logs its
    // value in the middle of the walk. For the signer it reads 6 at the first element, then 7 at
    // the CA and still 7 at the root.
    process.revocationQueue().push(CRecorder(log, "", &stage));
    Cert cert(LoadCert(kFamily, c.certificate));
    EXPECT_EQ(process.validateChain(cert.ctx, nullptr, nullptr, &stage), S_OK);
    EXPECT_EQ(stage, 0u);
    Lines elements;
    // Drops the time, context and chain events, which carry no stage suffix, and leaves the
    // element lines to compare.
    for (const std::string& line : *log)
      if (line.find("Element") != std::string::npos) elements.push_back(line);
    EXPECT_EQ(elements, c.seen);
  }
}

TEST_F(ChainFramework, StageWordTellsWhereTheValidationFailed) {
  struct Case {
    bool revocationQueue;
    const char* event;
    DWORD stage;
  };
  // A failure in the validation queue leaves 5 whichever event caused it. In the revocation queue
  // the word tells the end certificate (6) from the certificates above it (7), but not the CA from
  // the root.
  const Case cases[] = {
      {false, "chainContext", 5},
      {false, "lastElement", 5},
      {true, "firstElement", 6},
      {true, "middleElement", 7},
      {true, "lastElement", 7},
  };
  Cert signer(LoadCert(kFamily, "signer"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    // The process is made anew for each case, otherwise the failing observer of an earlier case
    // would still sit in its queue and answer first.
    CChainValidationProcess process(*initial_);
    CRecorder failing(NewLog());
    failing.answers[c.event] = CRYPT_E_REVOKED;
    (c.revocationQueue ? process.revocationQueue() : process.validationQueue()).push(failing);
    DWORD stage = 99;
    EXPECT_EQ(process.validateChain(signer.ctx, nullptr, nullptr, &stage), CRYPT_E_REVOKED);
    EXPECT_EQ(stage, c.stage);
  }
}

TEST_F(ChainFramework, WithoutStageWordNothingIsWritten) {
  CChainValidationProcess process(*initial_);
  Log log = NewLog();
  process.revocationQueue().push(CRecorder(log));
  Cert signer(LoadCert(kFamily, "signer"));
  EXPECT_EQ(process.validateChain(signer.ctx, nullptr, nullptr, nullptr), S_OK);
  // The revocation walk has to reach the root even though there is no word to report to. The line
  // has no stage suffix because the recorder was given no word either.
  EXPECT_EQ(log->back(), "lastElement 2 0");
}

TEST_F(ChainFramework, NullCertificateFailsTheBuild) {
  CChainValidationProcess process(*initial_);
  DWORD stage = 99;
  TraceCapture trace;
  EXPECT_EQ(process.validateChain(nullptr, nullptr, nullptr, &stage), E_FAIL);
  // The same stage as for a failure in the validation queue. A chain that could not be built is
  // told apart only by the E_FAIL result and the trace.
  EXPECT_EQ(stage, 5u);
  EXPECT_TRUE(trace.Has("BuildChain\n"));
}

TEST_F(ChainFramework, BasicProcessJudgesTheBuiltChain) {
  struct Case {
    const char* certificate;
    bool trustRoot;
    HRESULT result;
    DWORD stage;
  };
  // The results match the trust-status verdicts: an expired certificate alone keeps its own code,
  // while an untrusted root gets the general CERT_E_CHAINING.
  const Case cases[] = {
      {"signer", true, S_OK, 0},
      {"signer_expired", true, CERT_E_EXPIRED, 5},
      // The user's Root store of the test tree is empty: without the exclusive root the chain is untrusted.
      {"signer", false, CERT_E_CHAINING, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certificate);
    // The reset changes the fixture's object and is not undone, so a case without the root has to
    // come after those that need it.
    if (!c.trustRoot) initial_->exclusiveRoot.reset();
    const CChainValidationParams params;
    std::unique_ptr<CChainValidationProcess> process;
    // The sink is a temporary that is destroyed at the end of this statement, while the process is
    // used further down. The process therefore must not rely on that object after the build.
    BuildBasicChainValidationProcess(params, process, *initial_, CEvidenceSinkNull(), kRevocationModeNone, 0, 0);
    ASSERT_TRUE(process);
    Cert cert(LoadCert(kFamily, c.certificate));
    DWORD stage = 99;
    EXPECT_EQ(process->validateChain(cert.ctx, nullptr, nullptr, &stage), c.result);
    EXPECT_EQ(stage, c.stage);
  }
}

TEST_F(ChainFramework, PolicyAndStampProcessesAddTheirVerifications) {
  // The cases borrow these contexts, so both have to live until the loop ends. The foreign root
  // comes from another family and has no part in the signer's chain.
  Cert root(LoadCert(kFamily, "root")), foreignRoot(LoadCert("rsa", "root"));
  struct Case {
    const char* name;
    const char* certificate;
    PCCERT_CONTEXT trustPoint;  // a policy process with this trust point; NULL: a stamp process
    HRESULT result;
  };
  // The second case has a chain that is valid in itself, since the engine trusts the family's
  // root. Only the trust point differs, hence CERT_E_UNTRUSTEDROOT and not the CERT_E_CHAINING of
  // an untrusted chain.
  const Case cases[] = {
      {"trust point is the root", "signer", root.ctx, S_OK},
      {"trust point is another root", "signer", foreignRoot.ctx, CERT_E_UNTRUSTEDROOT},
      {"stamp authority", "tsa", nullptr, S_OK},
      {"stamp policy refuses a signer", "signer", nullptr, CERT_E_WRONG_USAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CPolicyValidationParams policyParams;
    const CChainValidationParams stampParams;
    std::unique_ptr<CChainValidationProcess> process;
    if (c.trustPoint) {
      const CCertTrustPointList trustPoints{CCertTrustPoint(c.trustPoint)};
      BuildChainValidationProcess(policyParams, process, *initial_, CEvidenceSinkNull(), trustPoints,
                                  kRevocationModeNone, 0, 0, 0);
    } else {
      // The present time serves as the time for the stamp process.
      FILETIME now;
      GetSystemTimeAsFileTime(&now);
      BuildStampValidationProcess(stampParams, process, *initial_, CEvidenceSinkNull(), now, 0);
    }
    Cert cert(LoadCert(kFamily, c.certificate));
    DWORD stage = 99;
    const HRESULT hr = process->validateChain(cert.ctx, nullptr, nullptr, &stage);
    EXPECT_EQ(hr, c.result);
    // Both refusals, for the trust point and for the usage, happen in the validation stage, so any
    // failure here leaves 5.
    EXPECT_EQ(stage, hr == S_OK ? 0u : 5u);
  }
}

TEST_F(ChainFramework, BuildersMakeTheProcessOfTheirKind) {
  Cert root(LoadCert(kFamily, "root")), foreignRoot(LoadCert("rsa", "root"));
  SignaturePolicy own, foreign;
  // The two policies are alike except for the root they pin, for signers and for stamps. A
  // difference in result between the "own" and "foreign" builders can then only come from the
  // pinned root.
  for (SignaturePolicy* policy : {&own, &foreign}) {
    const PCCERT_CONTEXT trusted = policy == &own ? root.ctx : foreignRoot.ctx;
    policy->signerTrustPoints.emplace_back(trusted);
    policy->tsaTrustPoints.emplace_back(trusted);
    policy->tsaRevReq = kRevocationModeNone;
  }
  const CChainValidationParams signing;
  // The parameters hold the address of a policy and the builders that of the parameters, so both
  // must stay alive until the last build.
  const CPolicyValidationParams verifyingOwn{&own}, verifyingForeign{&foreign};
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  CSigAndRefsStampValidationBuilder sigAndRefs(&signing);
  CSignatureStampValidationBuilder stampOwn(&verifyingOwn), stampForeign(&verifyingForeign);
  // The casts give the list one element type, which a braced list in a range-for needs. The time
  // has to be set here, before the loop below clones the builders.
  for (CStampValidationBuilderBase* stamp : {static_cast<CStampValidationBuilderBase*>(&sigAndRefs),
                                             static_cast<CStampValidationBuilderBase*>(&stampOwn),
                                             static_cast<CStampValidationBuilderBase*>(&stampForeign)})
    stamp->setParam(&now);
  const CChainValidationBuilder basic(&signing);
  const CNestedChainValidationBuilder nestedOwn(&verifyingOwn), nestedForeign(&verifyingForeign);

  struct Case {
    const char* name;
    const IChainValidationBuilder& builder;
    const char* certificate;
    HRESULT result;
  };
  // The ocsp and tsa certificates each appear with both roots and pass only with their own. The
  // signer is refused as a stamp authority with and without a policy, so the usage check does not
  // depend on one.
  const Case cases[] = {
      {"basic", basic, "signer", S_OK},
      {"nested, the policy's signer trust points", nestedOwn, "ocsp", S_OK},
      {"nested, another root pinned", nestedForeign, "ocsp", CERT_E_UNTRUSTEDROOT},
      {"SigAndRefs stamp", sigAndRefs, "tsa", S_OK},
      {"SigAndRefs stamp, not an authority", sigAndRefs, "signer", CERT_E_WRONG_USAGE},
      {"signature stamp, the policy's TSA trust points", stampOwn, "tsa", S_OK},
      {"signature stamp, another root pinned", stampForeign, "tsa", CERT_E_UNTRUSTEDROOT},
      {"signature stamp, not an authority", stampOwn, "signer", CERT_E_WRONG_USAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The build goes through a clone, so the clone has to carry the parameters and, for the stamp
    // builders, the time that was set on the original.
    std::unique_ptr<IChainValidationBuilder> clone(c.builder.clone());
    std::unique_ptr<CChainValidationProcess> process;
    clone->build(process, *initial_, CEvidenceSinkNull(), 0);
    Cert cert(LoadCert(kFamily, c.certificate));
    EXPECT_EQ(process->validateChain(cert.ctx, nullptr, nullptr, nullptr), c.result);
  }
  // A verification-time builder without its policy refuses to build.
  const CPolicyValidationParams none;
  std::unique_ptr<CChainValidationProcess> process;
  // The refusal comes as an exception and not as a result code, so a caller of build has to be
  // ready to catch it.
  EXPECT_EQ(Thrown([&] { CNestedChainValidationBuilder(&none).build(process, *initial_, CEvidenceSinkNull(), 0); }),
            E_INVALIDARG);
}

}  // namespace
