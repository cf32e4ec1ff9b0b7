/*
 * Gives the tests a second opinion on signed documents that does not pass through the code under
 * test. Elements are picked from a libxml2 tree, turned into canonical text or decoded bytes, and
 * those go through temporary files to the openssl command line. The request counters work as a
 * pair: a tag is made first, sent in a request's address, and looked up in the log afterwards.
 * Helpers that cannot do their work throw, while a token that fails verification is reported as
 * text.
 */
#include "tests/xades_longforms/stamp_checks.h"

#include <libxml/c14n.h>
#include <libxml/xpath.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "tests/common/test_env.h"
#include "tests/ocsp_tsp/loopback.h"

namespace tessarin::test {

std::string IndependentExcC14N(xmlNodePtr element) {
  xmlXPathContextPtr context = xmlXPathNewContext(element->doc);
  // Makes the dots in the expression mean this element. The set needs its attribute and namespace
  // nodes as well as its elements and text, since C14N writes only nodes that are in the set.
  context->node = element;
  xmlXPathObjectPtr nodes =
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("(.//. | .//@* | .//namespace::*)"), context);
  xmlChar* out = nullptr;
  const int size = xmlC14NDocDumpMemory(element->doc, nodes->nodesetval, XML_C14N_EXCLUSIVE_1_0, nullptr, 0, &out);
  std::string text = size >= 0 ? std::string(reinterpret_cast<char*>(out), size) : std::string();
  xmlFree(out);
  xmlXPathFreeObject(nodes);
  xmlXPathFreeContext(context);
  // Thrown only after the libxml2 objects are released, so a failure leaks nothing.
  if (size < 0) throw std::runtime_error("C14N failed");
  return text;
}

std::vector<BYTE> DecodedText(xmlNodePtr element) {
  const auto dir = MakeTempDir("b64");
  xmlChar* text = xmlNodeGetContent(element);
  WriteFile(dir / "text", reinterpret_cast<const char*>(text));
  xmlFree(text);
  // A nonzero exit becomes an exception, so undecodable text is not mistaken for an empty token.
  if (RunCommand("openssl base64 -d -A -in " + (dir / "text").string() + " -out " + (dir / "bin").string()) != 0)
    throw std::runtime_error("not Base64");
  return ReadBytes(dir / "bin");
}

xmlNodePtr ChildNamed(xmlNodePtr parent, const char* name) {
  for (xmlNodePtr c = parent ? parent->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, reinterpret_cast<const xmlChar*>(name))) return c;
  return nullptr;
}

std::vector<std::string> ChildNames(xmlNodePtr parent) {
  std::vector<std::string> names;
  for (xmlNodePtr c = parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) names.emplace_back(reinterpret_cast<const char*>(c->name));
  return names;
}

std::string VerifyToken(const std::string& family, const std::vector<BYTE>& token, const std::string& data) {
  const Loopback& lb = Loopback::Get();
  const auto dir = MakeTempDir("verify");
  WriteFile(dir / "token.der", std::string(token.begin(), token.end()));
  WriteFile(dir / "data", data);
  WriteFile(dir / "untrusted.pem", ReadFile(lb.file(family, "tsa_pem")) + ReadFile(lb.file(family, "ca_pem")));
  std::string output;
  // -token_in is needed because the input is a bare token and not a whole time-stamp response.
  // 2>&1 brings openssl's error text into output, where a failing EXPECT_EQ against "" prints it.
  const int status = lb.openssl("ts -verify -token_in -in " + (dir / "token.der").string() + " -data " +
                                    (dir / "data").string() + " -CAfile " + lb.file(family, "root_pem").string() +
                                    " -untrusted " + (dir / "untrusted.pem").string() + " 2>&1",
                                &output);
  return status == 0 ? std::string() : output;
}

std::string PrintToken(const std::vector<BYTE>& token) {
  const auto dir = MakeTempDir("print");
  WriteFile(dir / "token.der", std::string(token.begin(), token.end()));
  std::string output;
  Loopback::Get().openssl("cms -cmsout -print -inform DER -in " + (dir / "token.der").string(), &output);
  return output;
}

std::string OpensslDigest(const std::string& digest, const std::vector<BYTE>& bytes) {
  const auto dir = MakeTempDir("dgst");
  WriteFile(dir / "in", std::string(bytes.begin(), bytes.end()));
  std::string output;
  Loopback::Get().openssl("dgst -" + digest + " -r " + (dir / "in").string(), &output);
  return output.substr(0, output.find(' '));
}

std::string UniqueTag() {
  static std::atomic<int> next{0};
  // The process id separates test programs that share a log, and the counter separates calls. The
  // x keeps the numbers apart: 50 with 12 gives 50x12 and 501 with 2 gives 501x2, where plain
  // joining would give 5012 twice.
  return "tag=lf" + std::to_string(getpid()) + "x" + std::to_string(next++);
}

int TaggedRequests(const std::string& tag) {
  const std::string log = ReadFile(Loopback::Get().stateDir() / "servers.log");
  int count = 0;
  // The tag is followed by a space (end of the request target) or by another parameter.
  for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
    // Without this look at the next character, tag=lf500x1 would also be counted inside
    // tag=lf500x12. A tag at the very end of the log counts as complete.
    const char after = at + tag.size() < log.size() ? log[at + tag.size()] : ' ';
    if (after == ' ' || after == '&') ++count;
  }
  return count;
}

void TrustRoot(const std::string& family) {
  CertContext root = Loopback::Get().cert(family, "root");
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"Root");
  // USE_EXISTING lets several suites trust the same root again without an error or a duplicate.
  if (!store || !CertAddCertificateContextToStore(store, root.get(), CERT_STORE_ADD_USE_EXISTING, nullptr))
    throw std::runtime_error("cannot trust the root of " + family);
  CertCloseStore(store, 0);
}

}  // namespace tessarin::test
