/*
 * Verifies signed XML without the signing library: libxml2 parses and canonicalises, and the
 * openssl command computes digests and checks signatures. VerifyIndependently writes the signer's
 * public key to a temporary directory, then runs one Checker over each Signature in document
 * order. Checker goes through references, certificate, signature value and XAdES properties, and
 * stops at the first fault; an empty string means no fault. Digest numbers its files with a static
 * counter that has no lock, so verification must stay in one thread at a time.
 */
#include "tests/xades_sign/verifier.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "tests/common/test_env.h"

namespace tessarin::test {
namespace {

constexpr char kDs[] = "http://www.w3.org/2000/09/xmldsig#";
constexpr char kXades[] = "http://uri.etsi.org/01903/v1.3.2#";
constexpr char kEnveloped[] = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr char kExc[] = "http://www.w3.org/2001/10/xml-exc-c14n#";
constexpr char kC14n[] = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

// The openssl digest of each GOST digest and signature URI.
const std::map<std::string, std::string>& DigestNames() {
  // Signature URIs map to a digest as well, because openssl's dgst -verify is told only the digest
  // and takes the key algorithm from the public key.
  static const std::map<std::string, std::string> names = {
      {"http://www.w3.org/2001/04/xmldsig-more#gostr3411", "md_gost94"},
      {"http://www.w3.org/2001/04/xmldsig-more#gostr34102001-gostr3411", "md_gost94"},
      {"urn:ietf:params:xml:ns:qvxmlsec:algorithms:gostr3411", "md_gost94"},
      {"urn:ietf:params:xml:ns:qvxmlsec:algorithms:gostr34102001-gostr3411", "md_gost94"},
      {"urn:ietf:params:xml:ns:qvxmlsec:algorithms:gostr34112012-256", "md_gost12_256"},
      {"urn:ietf:params:xml:ns:qvxmlsec:algorithms:gostr34102012-gostr34112012-256", "md_gost12_256"},
      {"urn:ietf:params:xml:ns:qvxmlsec:algorithms:gostr34112012-512", "md_gost12_512"},
      {"urn:ietf:params:xml:ns:qvxmlsec:algorithms:gostr34102012-gostr34112012-512", "md_gost12_512"},
  };
  return names;
}

// Null becomes an empty string, so a missing name, attribute or content can be compared without a
// check.
std::string Str(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// A missing attribute and an empty one both give "". libxml2 returns an allocated copy, which is
// freed here.
std::string Attr(xmlNodePtr node, const char* name) {
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string s = Str(v);
  xmlFree(v);
  return s;
}

// A null node also gives "", so the result of Child can be passed in directly and a missing
// element reads as empty.
std::string Text(xmlNodePtr node) {
  xmlChar* v = xmlNodeGetContent(node);
  std::string s = Str(v);
  xmlFree(v);
  return s;
}

// Compares the namespace URI and not the prefix, so ds:Signature and a Signature under the default
// namespace are the same to the checks.
bool Is(xmlNodePtr n, const char* name, const char* ns) {
  return n && n->type == XML_ELEMENT_NODE && Str(n->name) == name && n->ns && Str(n->ns->href) == ns;
}

// Accepts a null parent, which lets calls be nested: a missing step anywhere in the path ends in
// null.
xmlNodePtr Child(xmlNodePtr parent, const char* name, const char* ns) {
  for (xmlNodePtr c = parent ? parent->children : nullptr; c; c = c->next)
    if (Is(c, name, ns)) return c;
  return nullptr;
}

std::vector<xmlNodePtr> Children(xmlNodePtr parent, const char* name, const char* ns) {
  std::vector<xmlNodePtr> out;
  for (xmlNodePtr c = parent ? parent->children : nullptr; c; c = c->next)
    if (Is(c, name, ns)) out.push_back(c);
  return out;
}

// Visits the given node, its following siblings and everything below them, adding matches in
// document order. To search only inside an element, pass its children.
void Descendants(xmlNodePtr node, const char* name, const char* ns, std::vector<xmlNodePtr>& out) {
  for (; node; node = node->next) {
    if (Is(node, name, ns)) out.push_back(node);
    Descendants(node->children, name, ns, out);
  }
}

// Depth first, so the first element in document order wins if an id occurs twice. The attribute
// must be spelled Id, whatever its namespace.
xmlNodePtr ElementById(xmlNodePtr node, const std::string& id) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    for (xmlAttrPtr a = node->properties; a; a = a->next)
      if (Str(a->name) == "Id" && Text(reinterpret_cast<xmlNodePtr>(a)) == id) return node;
    if (xmlNodePtr found = ElementById(node->children, id)) return found;
  }
  return nullptr;
}

// The node set of one reference: a subtree (or the whole document), less an excluded subtree.
struct NodeSet {
  xmlNodePtr include = nullptr;  // NULL: the whole document
  xmlNodePtr exclude = nullptr;
};

// Climbs the parent links; a node counts as inside itself.
bool Inside(xmlNodePtr node, xmlNodePtr root) {
  for (; node; node = node->parent)
    if (node == root) return true;
  return false;
}

// Callback for xmlC14NExecute: 1 keeps a node, 0 drops it. Exclusion is tested after inclusion and
// so wins where both apply.
int Visible(void* data, xmlNodePtr node, xmlNodePtr parent) {
  const auto* set = static_cast<NodeSet*>(data);
  // A namespace declaration is not a real tree node and has no parent link to climb, so the
  // element it belongs to is tested instead.
  xmlNodePtr n = node->type == XML_NAMESPACE_DECL ? parent : node;
  if (set->include && !Inside(n, set->include)) return 0;
  if (set->exclude && Inside(n, set->exclude)) return 0;
  return 1;
}

std::string Canonical(xmlDocPtr doc, NodeSet set, int mode) {
  xmlOutputBufferPtr buffer = xmlAllocOutputBuffer(nullptr);
  // The 0 before the buffer leaves comments out, so the comment in a signed document does not
  // enter the digest.
  const int rc = xmlC14NExecute(doc, Visible, &set, mode, nullptr, 0, buffer);
  std::string out;
  // The text must be copied before the buffer is closed. A failed canonicalisation yields an empty
  // string.
  if (rc >= 0) out.assign(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buffer)),
                          xmlOutputBufferGetSize(buffer));
  xmlOutputBufferClose(buffer);
  return out;
}

// Quotes a path for the shell; the path itself must not contain a single quote.
std::string Q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Errors are merged into the output so that they can appear in fault messages. Digest reads raw
// bytes from the same stream and relies on openssl printing nothing else on success.
int Openssl(const std::string& arguments, std::string* output) {
  return RunCommand("OPENSSL_CONF=" + Q(SharedPkiDir() / "openssl.cnf") + " openssl " + arguments + " 2>&1", output);
}

// Returns the raw digest bytes, or "" if openssl fails. The counter gives every input a file of
// its own.
std::string Digest(const std::filesystem::path& dir, const std::string& md, const std::string& bytes) {
  static int counter = 0;
  const std::filesystem::path file = dir / ("data" + std::to_string(counter++));
  WriteFile(file, bytes);
  std::string out;
  if (Openssl("dgst -" + md + " -binary " + Q(file), &out) != 0) return "";
  return out;
}

std::string DerLength(size_t n) {
  // Lengths below 128 are a single byte. Longer ones are a count byte with the top bit set, then
  // the length with the high byte first: 300 becomes 82 01 2C.
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  std::string bytes;
  for (; n; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
  return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

std::string Tlv(unsigned char tag, const std::string& content) {
  return std::string(1, static_cast<char>(tag)) + DerLength(content.size()) + content;
}

// IssuerSerial { issuer GeneralNames { directoryName [4] Name }, serialNumber } of the certificate, built from the
// elements that `openssl asn1parse` shows at depth 2 of the certificate (version, serial, algorithm, issuer).
std::string ExpectedIssuerSerial(const std::filesystem::path& certificate) {
  std::string listing;
  if (Openssl("asn1parse -inform DER -in " + Q(certificate), &listing) != 0) return "";
  const std::string der = ReadFile(certificate);
  std::vector<std::string> elements;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    size_t offset = 0, header = 0, length = 0;
    int depth = 0;
    // Offset, header and content length select the element with its own tag and length. At offset
    // 13 with hl=2 and l=1, three bytes are copied.
    if (std::sscanf(line.c_str(), " %zu:d=%d hl=%zu l=%zu", &offset, &depth, &header, &length) == 4 && depth == 2)
      elements.push_back(der.substr(offset, header + length));
  }
  // The issuer is the fourth element, index 3, provided the certificate carries an explicit
  // version. Later elements at this depth are ignored.
  if (elements.size() < 4) return "";
  // From the outside in: the IssuerSerial sequence, the GeneralNames sequence, then the
  // directoryName tag around the issuer. The serial number follows with the header it already has.
  return Tlv(0x30, Tlv(0x30, Tlv(0xA4, elements[3])) + elements[1]);
}

// Works on one parsed document that VerifyIndependently owns, and expects pub.pem in dir before a
// signature value is checked.
struct Checker {
  xmlDocPtr doc;
  std::string family;
  std::filesystem::path dir;
  std::string signerDer;

  std::string Fail(const std::string& what) const { return what; }

  std::string CheckReference(xmlNodePtr signature, xmlNodePtr reference) {
    const std::string uri = Attr(reference, "URI");
    NodeSet set;
    // An empty URI leaves include null, which selects the whole document.
    if (!uri.empty()) {
      if (uri[0] != '#') return "reference URI " + uri + " is not a same-document one";
      set.include = ElementById(xmlDocGetRootElement(doc), uri.substr(1));
      if (!set.include) return "reference " + uri + " names no element";
    }
    // Inclusive canonicalisation applies when no transform names another, as XMLDSig prescribes.
    int mode = XML_C14N_1_0;
    for (xmlNodePtr t : Children(Child(reference, "Transforms", kDs), "Transform", kDs)) {
      const std::string algorithm = Attr(t, "Algorithm");
      // Only the signature being checked is left out. Another signature in the document stays in
      // the digest, so adding one later breaks an earlier whole-document reference.
      if (algorithm == kEnveloped) set.exclude = signature;
      else if (algorithm == kExc) mode = XML_C14N_EXCLUSIVE_1_0;
      else if (algorithm == kC14n) mode = XML_C14N_1_0;
      else return "unexpected transform " + algorithm;
    }
    const std::string method = Attr(Child(reference, "DigestMethod", kDs), "Algorithm");
    const auto md = DigestNames().find(method);
    if (md == DigestNames().end()) return "digest method " + method + " is no GOST one";
    const std::string expected = Digest(dir, md->second, Canonical(doc, set, mode));
    // An empty expected value means openssl failed. It must count as a mismatch, because a missing
    // or malformed DigestValue also decodes to "" and would otherwise compare equal.
    if (expected.empty() || DecodeBase64(Text(Child(reference, "DigestValue", kDs))) != expected)
      return "digest of reference '" + uri + "' does not match";
    return "";
  }

  std::string CheckSignatureValue(xmlNodePtr signedInfo) {
    const int mode = Attr(Child(signedInfo, "CanonicalizationMethod", kDs), "Algorithm") == kExc
                         ? XML_C14N_EXCLUSIVE_1_0
                         : XML_C14N_1_0;
    const std::string method = Attr(Child(signedInfo, "SignatureMethod", kDs), "Algorithm");
    const auto md = DigestNames().find(method);
    if (md == DigestNames().end()) return "signature method " + method + " is no GOST one";
    // SignedInfo is canonicalised in its place in the document, because the inclusive mode also
    // takes in namespaces declared on its ancestors.
    WriteFile(dir / "signedinfo.bin", Canonical(doc, NodeSet{signedInfo, nullptr}, mode));
    WriteFile(dir / "signature.bin", DecodeBase64(Text(Child(signedInfo->parent, "SignatureValue", kDs))));
    std::string out;
    // openssl exits with a nonzero status when the signature does not match as well as when it
    // cannot run; its output goes into the fault.
    if (Openssl("dgst -" + md->second + " -verify " + Q(dir / "pub.pem") + " -signature " +
                    Q(dir / "signature.bin") + " " + Q(dir / "signedinfo.bin"),
                &out) != 0)
      return "SignatureValue does not verify: " + out;
    return "";
  }

  std::string CheckQualifyingProperties(xmlNodePtr signature, const std::string& id, CheckedSignature& checked) {
    std::vector<xmlNodePtr> found;
    Descendants(signature->children, "QualifyingProperties", kXades, found);
    // No QualifyingProperties is not a fault: the signature is plain XMLDSig and xades stays
    // false, which callers compare with the form they asked for.
    if (found.empty()) return "";
    checked.xades = true;
    if (found.size() != 1) return "more than one QualifyingProperties";
    xmlNodePtr qp = found[0];
    if (Attr(qp, "Target") != "#" + id) return "QualifyingProperties Target is not #" + id;
    xmlNodePtr signedProperties = Child(qp, "SignedProperties", kXades);
    const std::string spId = Attr(signedProperties, "Id");
    int covering = 0;
    std::string digestMethod;
    // Counts the references that point at SignedProperties. Without one the properties would stand
    // in the document unsigned.
    for (xmlNodePtr r : Children(Child(signature, "SignedInfo", kDs), "Reference", kDs))
      if (Attr(r, "URI") == "#" + spId) {
        ++covering;
        if (Attr(r, "Type") != "http://uri.etsi.org/01903#SignedProperties") return "SignedProperties Type";
        digestMethod = Attr(Child(r, "DigestMethod", kDs), "Algorithm");
      }
    if (spId.empty() || covering != 1) return "SignedProperties is not covered by exactly one Reference";
    xmlNodePtr sigProps = Child(signedProperties, "SignedSignatureProperties", kXades);
    if (Text(Child(sigProps, "SigningTime", kXades)).empty()) return "no SigningTime";
    xmlNodePtr cert = Child(Child(sigProps, "SigningCertificateV2", kXades), "Cert", kXades);
    xmlNodePtr certDigest = Child(cert, "CertDigest", kXades);
    const std::string method = Attr(Child(certDigest, "DigestMethod", kDs), "Algorithm");
    // The certificate digest must use the same method as the reference over SignedProperties.
    if (method != digestMethod) return "CertDigest method differs from the references'";
    // The lookup cannot throw here: method equals that of a reference which CheckReference has
    // already found in the table. This depends on CheckSignature checking the references first.
    const std::string expected = Digest(dir, DigestNames().at(method), signerDer);
    if (DecodeBase64(Text(Child(certDigest, "DigestValue", kDs))) != expected) return "CertDigest does not match";
    const std::string issuerSerial = ExpectedIssuerSerial(SharedPkiDir() / family / "signer.cer");
    if (issuerSerial.empty() || DecodeBase64(Text(Child(cert, "IssuerSerialV2", kXades))) != issuerSerial)
      return "IssuerSerialV2 does not match";
    return "";
  }

  std::string CheckSignature(xmlNodePtr signature, CheckedSignature& checked) {
    // Recorded before any check, so that the fault message can name the signature.
    checked.id = Attr(signature, "Id");
    xmlNodePtr signedInfo = Child(signature, "SignedInfo", kDs);
    if (!signedInfo) return "no SignedInfo";
    for (xmlNodePtr reference : Children(signedInfo, "Reference", kDs)) {
      // The URI is stored before the reference is checked, so a failing reference is still listed
      // for the caller.
      checked.references.push_back(Attr(reference, "URI"));
      if (std::string fault = CheckReference(signature, reference); !fault.empty()) return fault;
    }
    if (checked.references.empty()) return "no Reference";
    std::vector<xmlNodePtr> certificates;
    Descendants(Child(signature, "KeyInfo", kDs), "X509Certificate", kDs, certificates);
    // Compared byte for byte with the signer's DER file; a further certificate is a fault even
    // when the right one is present.
    if (certificates.size() != 1 || DecodeBase64(Text(certificates[0])) != signerDer)
      return "KeyInfo does not carry exactly the signer certificate";
    if (std::string fault = CheckSignatureValue(signedInfo); !fault.empty()) return fault;
    return CheckQualifyingProperties(signature, checked.id, checked);
  }
};

}  // namespace

// Skips white space, stops at the first '=' and returns "" for any other character outside the
// alphabet.
std::string DecodeBase64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
    if (c == '=') break;
    const size_t digit = alphabet.find(c);
    if (digit == std::string::npos) return "";
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    // Six bits come in per character and eight go out per byte. "TQ==" gives 19 and 16, so value
    // is 1232 with 12 bits; 1232 >> 4 is 77, the letter M, and the four remaining bits are
    // dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

Verdict VerifyIndependently(const std::string& xml, const std::string& family) {
  Verdict verdict;
  // The document is freed on every return path, and XML_PARSE_NONET keeps the parser from fetching
  // anything over the network.
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET), xmlFreeDoc);
  if (!doc) {
    verdict.fault = "the document does not parse";
    return verdict;
  }
  Checker checker{doc.get(), family, MakeTempDir("verify"), ReadFile(SharedPkiDir() / family / "signer.cer")};
  std::string out;
  // The key is taken from the certificate in the test PKI and not from the document, so a
  // signature made with another key fails.
  if (Openssl("x509 -inform DER -in " + Q(SharedPkiDir() / family / "signer.cer") + " -pubkey -noout -out " +
                  Q(checker.dir / "pub.pem"),
              &out) != 0) {
    verdict.fault = "no public key: " + out;
    return verdict;
  }
  std::vector<xmlNodePtr> signatures;
  Descendants(xmlDocGetRootElement(doc.get()), "Signature", kDs, signatures);
  if (signatures.empty()) verdict.fault = "no Signature";
  for (xmlNodePtr signature : signatures) {
    CheckedSignature checked;
    const std::string fault = checker.CheckSignature(signature, checked);
    verdict.signatures.push_back(checked);
    // Later signatures are still checked and listed, but the first fault is the one kept. Tests
    // search for this "signature <id>: " wording.
    if (!fault.empty() && verdict.fault.empty()) verdict.fault = "signature " + checked.id + ": " + fault;
  }
  return verdict;
}

}  // namespace tessarin::test
