// The exported functions of the frame, called through libtessarin-xades.so as a host calls them.
#include <xades.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <libxml/globals.h>
#include <libxml/xmlerror.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_env.h"

using namespace tessarin::test;

namespace {

// Put in the last error before a call; finding it unchanged afterwards shows that the call left
// the last error alone.
constexpr DWORD kSentinel = 0x12345678u;
// Expected together with a count of 0 when the document, or the caller's XPath expression, cannot
// be parsed. It separates a failure from a well-formed document that holds nothing to count, which
// also gives 0 but keeps the sentinel.
constexpr DWORD kParseError = 0x800705B9u;
constexpr char kDs[] = "http://www.w3.org/2000/09/xmldsig#";

// s2 lies inside s1's Object, so nested signatures have to be counted too. The Signature in
// urn:other and the ds:Reference are decoys. The namespace-aware default selection gives 2, a
// match on the local name alone gives 3, and //@Id gives 2.
const std::string kTwoSignatures = std::string("<?xml version=\"1.0\"?>\n<doc xmlns:ds=\"") + kDs +
                                   "\"><ds:Signature Id=\"s1\"><ds:Object><ds:Signature Id=\"s2\"/></ds:Object>"
                                   "</ds:Signature><Signature xmlns=\"urn:other\"/><ds:Reference/></doc>";

// The first call has no buffer and yields the size to allocate, the second fills the text. The
// final resize goes by the size the second call stores, which trims the room left for the
// terminating null.
std::string Base64(const std::string& bytes, DWORD flags) {
  DWORD size = 0;
  const BYTE* p = reinterpret_cast<const BYTE*>(bytes.data());
  EXPECT_TRUE(CryptBinaryToStringA(p, static_cast<DWORD>(bytes.size()), flags, nullptr, &size));
  std::string text(size, '\0');
  EXPECT_TRUE(CryptBinaryToStringA(p, static_cast<DWORD>(bytes.size()), flags, text.data(), &size));
  text.resize(size);
  return text;
}

struct Outcome {
  DWORD count;
  DWORD lastError;
};

// Plants the sentinel, calls, and reads the last error straight after the call, so no other
// function can change it in between. A null xpath asks for the default selection.
Outcome Count(const std::string& doc, const char* xpath = nullptr) {
  SetLastError(kSentinel);
  const DWORD count =
      XadesGetSignerCount(xpath, reinterpret_cast<const BYTE*>(doc.data()), static_cast<DWORD>(doc.size()));
  return {count, GetLastError()};
}

}  // namespace

TEST(SignerCount, CountsSelectedNodesOfXmlAndBase64Documents) {
  // The 200 spaces bring the document to 268 bytes, which become 360 Base64 characters. That is
  // enough for several lines, so the LF-only case below really has line breaks inside the data.
  const std::string deep = "<a xmlns:ds=\"" + std::string(kDs) + "\">" + std::string(200, ' ') + "<ds:Signature/></a>";
  // The expected pair tells three results apart: a count with the sentinel kept, 0 with the
  // sentinel kept (well-formed, nothing selected), and 0 with the parse error.
  struct Case {
    std::string name;
    std::string doc;
    const char* xpath;
    Outcome expected;
  } cases[] = {
      {"default selection", kTwoSignatures, nullptr, {2, kSentinel}},
      {"empty expression", kTwoSignatures, "", {2, kSentinel}},
      {"caller's expression", kTwoSignatures, "//*[local-name()='Signature']", {3, kSentinel}},
      {"attributes are counted", kTwoSignatures, "//@Id", {2, kSentinel}},
      {"a non-node result counts 0", kTwoSignatures, "count(//*)", {0, kSentinel}},
      {"base64 in CR LF lines", Base64(kTwoSignatures, CRYPT_STRING_BASE64), nullptr, {2, kSentinel}},
      {"base64 on one line", Base64(kTwoSignatures, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF), nullptr,
       {2, kSentinel}},
      {"base64 with LF lines", Base64(deep, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCR), nullptr, {1, kSentinel}},
      {"no signature", "<doc><Signature/></doc>", nullptr, {0, kSentinel}},
      {"malformed", "<doc><ds:Signature xmlns:ds=\"x\"></doc>", nullptr, {0, kParseError}},
      {"truncated", kTwoSignatures.substr(0, kTwoSignatures.size() / 2), nullptr, {0, kParseError}},
      {"only a comment", "<!-- nothing -->", nullptr, {0, kParseError}},
      {"only a processing instruction", "<?xml version=\"1.0\"?><?pi x?>", nullptr, {0, kParseError}},
      {"base64 of text that is not XML", Base64("hello, world", CRYPT_STRING_BASE64), nullptr, {0, kParseError}},
      {"xpath syntax error", kTwoSignatures, "//[", {0, kParseError}},
      // The default selection is counted without a tree: the document is checked all the same.
      {"undeclared entity", "<r>&u;</r>", nullptr, {0, kParseError}},
      {"undeclared entity, tree", "<r>&u;</r>", "//r", {0, kParseError}},
      {"declared entity", "<!DOCTYPE r [<!ENTITY u \"<x/>\">]><r>&u;</r>", nullptr, {0, kSentinel}},
      {"declared entity, tree", "<!DOCTYPE r [<!ENTITY u \"<x/>\">]><r>&u;</r>", "//r", {1, kSentinel}},
      {"unbalanced entity", "<!DOCTYPE r [<!ENTITY u \"<x>\">]><r>&u;</r>", nullptr, {0, kParseError}},
      {"unbalanced entity, tree", "<!DOCTYPE r [<!ENTITY u \"<x>\">]><r>&u;</r>", "//r", {0, kParseError}},
      {"undeclared prefix", "<r><p:Signature/></r>", nullptr, {0, kSentinel}},
      {"undeclared prefix, tree", "<r><p:Signature/></r>", "//r", {1, kSentinel}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Count(c.doc, c.xpath);
    EXPECT_EQ(o.count, c.expected.count);
    EXPECT_EQ(o.lastError, c.expected.lastError);
  }
  // A size of 0 counts as a document that does not parse, while a null pointer with a nonzero size
  // is an argument error. The sentinel is not planted again for the second call: the last error
  // then holds the parse error, so reading E_INVALIDARG still proves a fresh write.
  SetLastError(kSentinel);
  EXPECT_EQ(XadesGetSignerCount(nullptr, reinterpret_cast<const BYTE*>(""), 0), 0u);
  EXPECT_EQ(GetLastError(), kParseError);
  EXPECT_EQ(XadesGetSignerCount(nullptr, nullptr, 10), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
}

TEST(SignerCount, DefaultSelectionCountsWhatItsXPathSelects) {
  const std::string ds(kDs);
  // Three elements qualify: the default-namespace Signature in x, the ds:Signature nested in it,
  // and the last one with text. The rest must stay out: the text in the comment and in the
  // processing instruction, the Signature behind the entity reference, the lower-case name, and
  // the one whose namespace has an extra "#".
  const std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"<ds:Signature xmlns:ds='" + ds +
                          "'/>\">]><!-- <Signature/> --><r xmlns:ds=\"" + ds + "\"><?pi <Signature/>?>&e;"
                          "<x><Signature xmlns=\"" + ds + "\"><ds:Signature/></Signature></x>"
                          "<ds:signature/><y:Signature xmlns:y=\"" + ds + "#\"/><ds:Signature>text</ds:Signature></r>";
  // The same selection written differently is evaluated by the XPath engine.
  const char* reordered = "//*[namespace-uri()='http://www.w3.org/2000/09/xmldsig#' and local-name()='Signature']";
  // Same conditions in the other order, so the count must not depend on how the expression is
  // spelled.
  const char* verbatim = "//*[local-name()='Signature' and namespace-uri()='http://www.w3.org/2000/09/xmldsig#']";
  EXPECT_EQ(Count(doc, reordered).count, 3u);
  EXPECT_EQ(Count(doc, verbatim).count, 3u);
  // The null expression has to agree with both evaluated ones on the same document; a difference
  // means that the default selection has drifted from the XPath it stands for.
  EXPECT_EQ(Count(doc).count, 3u);
}

TEST(SignerCount, HostileInputFailsCleanly) {
  std::string garbage(100000, '\0');
  // A fixed seed gives the same bytes in each run, so a failure can be repeated. It must not be
  // zero, because the shifts and exclusive-ors below would then yield nothing but zeros.
  uint32_t x = 2463534242u;
  for (char& c : garbage) {
    // The left shifts work on an unsigned 32-bit value, so the bits pushed out at the top are
    // dropped without undefined behaviour.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  std::string nested;
  // The result is well-formed, so it is the depth of 100000 open elements alone that has to make
  // the parse fail, without exhausting the stack.
  for (int i = 0; i < 100000; ++i) nested += "<a>";
  for (int i = 0; i < 100000; ++i) nested += "</a>";
  // Each entity holds ten references to the one before it: l1 stands for 10 copies of "lol", l2
  // for 100, and l12 for 10^12, about 3 TB of text from a document of about a kilobyte.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 12; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  // The entity is used in an attribute value and in content, because a parser handles the two
  // places differently. The one real ds:Signature gives a count to expect if the references are
  // kept.
  laughs += "]><r xmlns:ds=\"" + std::string(kDs) + "\" a=\"&l12;\"><ds:Signature/>&l12;</r>";
  // The two entities refer to each other, so expansion has no end. The document also holds a
  // genuine Signature, which must not be reported once the parse has failed.
  const std::string recursive =
      "<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><r>&a;<Signature xmlns=\"" + std::string(kDs) + "\"/></r>";

  for (const std::string* doc : std::vector<const std::string*>{&garbage, &nested, &recursive}) {
    const Outcome o = Count(*doc);
    EXPECT_EQ(o.count, 0u);
    EXPECT_EQ(o.lastError, kParseError);
  }
  // An exponential entity is never expanded: the parse refuses it or keeps it as a reference.
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = Count(laughs);
  // The bound is generous on purpose: it is there to catch expansion towards 10^12 copies, not to
  // measure speed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Both results are accepted, but the pair must be consistent: a count of 1 with the sentinel
  // kept, or 0 with the parse error. A mixture such as 0 with the sentinel fails.
  EXPECT_TRUE((o.count == 1 && o.lastError == kSentinel) || (o.count == 0 && o.lastError == kParseError))
      << o.count << " " << std::hex << o.lastError;
}

TEST(SignerCount, ExternalEntitiesAndDtdsAreNeverFetched) {
  // A listener on 127.0.0.1 that the parser would reach for an http DTD or entity.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  // The port stays zero, so bind picks a free one and parallel runs do not collide.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // From here on the kernel completes connections by itself and queues them, so an attempt by the
  // parser is still visible to accept at the end of the test.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  // Overwrites addr with the port that bind chose; the URL below is built from it.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string http = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  // A FIFO stands for a local file: opening it for reading would block the parser until a writer comes.
  const auto dir = MakeTempDir("entities");
  const std::string fifo = (dir / "signature.xml").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done{false}, readerSeen{false};
  // Keeps the test from hanging. The thread waits until done is set or for at most 100 x 100 ms =
  // 10 s, then looks for a reader on the FIFO. If the parser is blocked there, the thread feeds it
  // a Signature, so the open returns and the test ends with a failure.
  std::thread guard([&] {
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // With O_NONBLOCK, opening a FIFO for writing fails at once unless some process has it open
    // for reading. A valid descriptor is therefore the proof that a reader exists.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      readerSeen = true;
      const std::string sig = "<Signature xmlns=\"" + std::string(kDs) + "\"/>";
      (void)!::write(fd, sig.data(), sig.size());
      ::close(fd);
    }
  });

  // The first three documents reach for the listener through an external subset, a general entity
  // and a parameter entity. The last three reach for the FIFO through a file URL, a plain path and
  // an external subset.
  const std::string docs[] = {
      "<!DOCTYPE r SYSTEM \"" + http + "/r.dtd\"><r/>",
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + http + "/e.xml\">]><r>&e;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + http + "/p.dtd\"> %p;]><r/>",
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + fifo + "\">]><r>&e;</r>",
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + fifo + "\">]><r a=\"x\">&e;</r>",
      "<!DOCTYPE r SYSTEM \"" + fifo + "\"><r>&sig;</r>",
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    const Outcome o = Count(doc);
    // Only the count is checked, so a document may either be refused or be parsed with the
    // reference left alone.
    EXPECT_EQ(o.count, 0u);
  }
  // Must come before the join, otherwise the guard sleeps through its full 10 seconds.
  done = true;
  // The join comes before readerSeen is read, so the guard's last look at the FIFO is included,
  // and before the locals that the thread refers to go out of scope.
  guard.join();
  EXPECT_FALSE(readerSeen) << "the parser opened a local file";
  // The listener is non-blocking, so with no connection queued accept returns -1 at once instead
  // of waiting.
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "the parser connected to " << http;
  ::close(listener);
}

TEST(SignerCount, LargeDocument) {
  std::string doc = "<root xmlns:ds=\"" + std::string(kDs) + "\">";
  const std::string item = "<item n=\"1\">a reasonably ordinary line of text in an element</item>\n";
  // Reserves the 64 MiB up front so that the buffer is not copied again and again while it grows.
  doc.reserve(64u << 20);
  int signatures = 0;
  // Stopping 1000 bytes early leaves room for the last item, a possible signature and the closing
  // tag within the reserved size.
  while (doc.size() < (64u << 20) - 1000) {
    doc += item;
    // True just after an item has carried the size past a multiple of 100000. An item is 68 bytes:
    // going from 99960 to 100028 leaves a remainder of 28, below 68, so a signature is added. The
    // next item ends at 100111, and a remainder of 111 adds none.
    if (doc.size() % 100000 < item.size()) {
      doc += "<ds:Signature/>";
      ++signatures;
    }
  }
  doc += "</root>";
  const Outcome o = Count(doc);
  EXPECT_EQ(o.count, static_cast<DWORD>(signatures));
  EXPECT_EQ(o.lastError, kSentinel);
}

namespace {

// Handed to libxml2 as the context pointer of a handler, so that the reports reaching each handler
// can be counted apart from the other's.
struct HostHandler {
  std::atomic<int> calls{0};
};

void HostErrorFunc(void* ctx, const char*, ...) { static_cast<HostHandler*>(ctx)->calls++; }
void HostStructuredFunc(void* ctx, xmlErrorPtr) { static_cast<HostHandler*>(ctx)->calls++; }

// Runs calls of both outcomes with the host's own error handlers installed on the calling thread.
void CheckHostHandlerKept() {
  HostHandler generic, structured;
  for (bool withStructured : {false, true}) {
    SCOPED_TRACE(withStructured ? "generic and structured handlers" : "generic handler");
    // libxml2 keeps its error handlers per thread, so they are installed here, on the thread that
    // makes the calls, and not by the test that starts it.
    xmlSetGenericErrorFunc(&generic, HostErrorFunc);
    if (withStructured) xmlSetStructuredErrorFunc(&structured, HostStructuredFunc);
    // The three calls take different ways out: success, a malformed document and a bad XPath
    // expression. The handlers must be back in place after all of them.
    EXPECT_EQ(Count(kTwoSignatures).count, 2u);
    EXPECT_EQ(Count("<a><b></a>").lastError, kParseError);
    EXPECT_EQ(Count(kTwoSignatures, "//[").lastError, kParseError);
    EXPECT_EQ(xmlGenericError, &HostErrorFunc);
    EXPECT_EQ(xmlGenericErrorContext, &generic);
    if (withStructured) {
      EXPECT_EQ(xmlStructuredError, &HostStructuredFunc);
      EXPECT_EQ(xmlStructuredErrorContext, &structured);
    }
    EXPECT_EQ(generic.calls + structured.calls, 0) << "libxml2 reported to the host during the call";
    // Both handlers are reset before the next round, and before the counters they point to go out
    // of scope; a later libxml2 error on this thread would otherwise write to dead stack memory.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlSetGenericErrorFunc(nullptr, nullptr);
  }
}

}  // namespace

TEST(SignerCount, HostsGenericErrorHandlerIsBackAfterEveryCall) {
  CheckHostHandlerKept();
  // The second run is on a new thread, which starts with its own default handlers instead of those
  // of the main thread.
  std::thread(CheckHostHandlerKept).join();
}

TEST(SignerCount, ConcurrentFirstCallsAllSucceed) {
  std::vector<std::thread> threads;
  // The threads count their failures here, and the total is checked once after the joins: 8
  // threads with 50 calls each make 400 chances to fail.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        if (Count(kTwoSignatures).count != 2) ++wrong;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

// The two blob functions refuse null with FALSE and E_INVALIDARG. The verification array function
// accepts it, returns TRUE and leaves the last error as it was.
TEST(Release, NullArgumentsFollowTheConvention) {
  SetLastError(kSentinel);
  EXPECT_FALSE(XadesFreeBlob(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
  SetLastError(kSentinel);
  EXPECT_FALSE(XadesFreeBlobArray(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
  SetLastError(kSentinel);
  EXPECT_TRUE(XadesFreeVerificationInfoArray(nullptr));
  EXPECT_EQ(GetLastError(), kSentinel);
}

TEST(Release, FreesWhatTheLibraryHandsOut) {
  // The structure and its data are separate malloc blocks, and both are handed over to the call;
  // neither may be used or freed here afterwards.
  auto* blob = static_cast<CRYPT_DATA_BLOB*>(std::malloc(sizeof(CRYPT_DATA_BLOB)));
  blob->cbData = 5;
  blob->pbData = static_cast<BYTE*>(std::malloc(5));
  EXPECT_TRUE(XadesFreeBlob(blob));

  auto* array = static_cast<XADES_BLOB_ARRAY*>(std::malloc(sizeof(XADES_BLOB_ARRAY)));
  array->cBlob = 3;
  // calloc leaves entry 1 with a null pointer, a gap between two filled entries that the release
  // has to pass over. cbData stays 0 throughout, so the pointers, not the sizes, show what there
  // is to release.
  array->rgBlob = static_cast<CRYPT_DATA_BLOB*>(std::calloc(3, sizeof(CRYPT_DATA_BLOB)));
  array->rgBlob[0].pbData = static_cast<BYTE*>(std::malloc(1));
  array->rgBlob[2].pbData = static_cast<BYTE*>(std::malloc(100));  // entry 1 stays empty
  EXPECT_TRUE(XadesFreeBlobArray(array));
}

TEST(Release, VerificationRecordsReleaseOnlyTheFieldsTheirSizeCovers) {
  auto* info = static_cast<XADES_VERIFICATION_INFO_ARRAY*>(std::malloc(sizeof(XADES_VERIFICATION_INFO_ARRAY)));
  info->cbSize = sizeof(XADES_VERIFICATION_INFO_ARRAY);
  info->cVerificationInfo = 3;
  info->rgVerificationInfo =
      static_cast<XADES_VERIFICATION_INFO*>(std::calloc(3, sizeof(XADES_VERIFICATION_INFO)));
  auto newTime = [] { return static_cast<FILETIME*>(std::calloc(1, sizeof(FILETIME))); };
  XADES_VERIFICATION_INFO* r = info->rgVerificationInfo;
  // The first member is the record's own size, and a field is covered when it ends within it. The
  // certificate pointer ends at byte 24, so a size of 16 stops short of it. The four time pointers
  // follow, 8 bytes each: 24 + 4 x 8 = 56 covers them too.
  r[0] = {56, 0, 0, nullptr, newTime(), newTime(), newTime(), newTime()};  // everything released
  r[1] = {24, 0, 0, nullptr, newTime(), nullptr, nullptr, nullptr};        // only the certificate is covered
  r[2] = {16, 0, 0, nullptr, newTime(), nullptr, nullptr, nullptr};        // nothing is covered
  // Saved before the call, because the records themselves are gone once the array is released.
  FILETIME* keep1 = r[1].pSigningTime;
  FILETIME* keep2 = r[2].pSigningTime;
  EXPECT_TRUE(XadesFreeVerificationInfoArray(info));
  // Released twice would abort here.
  std::free(keep1);
  std::free(keep2);

  // An array without records, whose record pointer is null, is still a valid argument.
  auto* empty = static_cast<XADES_VERIFICATION_INFO_ARRAY*>(std::malloc(sizeof(XADES_VERIFICATION_INFO_ARRAY)));
  *empty = {16, 0, nullptr};
  EXPECT_TRUE(XadesFreeVerificationInfoArray(empty));
}

TEST(Release, VerificationRecordsReleaseTheirCertificates) {
  const auto dir = MakeTempDir("certificate");
  const std::string der = (dir / "signer.der").string();
  // Makes a throwaway self-signed certificate. The private key goes to /dev/null since nothing
  // here signs with it.
  ASSERT_EQ(RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout /dev/null"
                       " -subj /CN=frame -days 1 -outform DER -out " + der + " 2>/dev/null"),
            0);
  const std::string bytes = ReadFile(der);
  // Creates a separate context from the same bytes on each call, so releasing one leaves the other
  // alive.
  auto newCert = [&] {
    return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                        reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  };
  auto* info = static_cast<XADES_VERIFICATION_INFO_ARRAY*>(std::malloc(sizeof(XADES_VERIFICATION_INFO_ARRAY)));
  info->cbSize = sizeof(XADES_VERIFICATION_INFO_ARRAY);
  info->cVerificationInfo = 3;
  info->rgVerificationInfo =
      static_cast<XADES_VERIFICATION_INFO*>(std::calloc(3, sizeof(XADES_VERIFICATION_INFO)));
  XADES_VERIFICATION_INFO* r = info->rgVerificationInfo;
  // Covered by the record's size: released by the library, so it is no longer a live context afterwards.
  PCCERT_CONTEXT released = newCert();
  ASSERT_NE(released, nullptr);
  r[0] = {24, 0, 0, released, nullptr, nullptr, nullptr, nullptr};
  // Not covered by the record's size: the certificate stays the caller's.
  PCCERT_CONTEXT kept = newCert();
  r[1] = {16, 0, 0, kept, nullptr, nullptr, nullptr, nullptr};
  // A certificate that cannot be released leaves the rest of its record alone (released twice would abort).
  FILETIME* untouched = static_cast<FILETIME*>(std::calloc(1, sizeof(FILETIME)));
  // The size covers all fields here, so what protects the signing time is not the size but the
  // failed release of the made-up certificate address.
  r[2] = {56, 0, 0, reinterpret_cast<PCCERT_CONTEXT>(uintptr_t{0x1000}), untouched, nullptr, nullptr, nullptr};
  EXPECT_TRUE(XadesFreeVerificationInfoArray(info));
  // Freeing the context again must fail, which shows that the library has already released it. The
  // next line is the opposite check: the context that was not covered is still alive and can be
  // freed once.
  EXPECT_FALSE(CertFreeCertificateContext(released));
  EXPECT_TRUE(CertFreeCertificateContext(kept));
  std::free(untouched);
}
