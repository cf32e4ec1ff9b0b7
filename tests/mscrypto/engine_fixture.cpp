/*
 * Starts libxml2, xmlsec and the MSCrypto engine once for the test program, and collects xmlsec's
 * error reports in one shared list until TakeErrors empties it. Template builds an unsigned
 * envelope, Sign fills it in and returns its text, and Verify parses such text afresh and returns
 * the outcome. Signing keys can come from LoadPfxKey and trusted certificates from
 * TrustingManager, both reading the shared test PKI. Forged makes further keys and certificates in
 * its own temporary directory by running openssl. A test that checks reports should first take
 * those left by earlier calls.
 */
#include "tests/mscrypto/engine_fixture.h"

#include <cstdarg>
#include <mutex>

#include <libxml/parser.h>
#include <xmlsec/base64.h>
#include <xmlsec/errors.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include "tests/common/test_env.h"

namespace tessarin::test {

namespace {

// A local static is built on first use, so the list exists whenever the first report or TakeErrors
// call comes.
std::vector<EngineError>& Errors() {
  static std::vector<EngineError> errors;
  return errors;
}

void CaptureError(const char* file, int line, const char* func, const char* errorObject, const char* errorSubject,
                  int reason, const char* msg) {
  (void)file;
  (void)line;
  // The texts are copied because the caller's pointers need not outlive the call. Null becomes an
  // empty string, since a std::string must not be built from a null pointer.
  EngineError e;
  e.func = func != nullptr ? func : "";
  e.object = errorObject != nullptr ? errorObject : "";
  e.subject = errorSubject != nullptr ? errorSubject : "";
  e.message = msg != nullptr ? msg : "";
  e.reason = reason;
  Errors().push_back(e);
}

// Starts libxml2, xmlsec and the engine once, as the library's initialisation does, then captures the reports.
class EngineEnvironment : public ::testing::Environment {
 public:
  // The order matters: libxml2 comes before xmlsec, and the xmlsec core before the engine that
  // registers with it. A failed step ends the start-up there.
  void SetUp() override {
    xmlInitParser();
    ASSERT_EQ(xmlSecInit(), 0);
    ASSERT_EQ(xmlSecMSCryptoAppInit(nullptr), 0);
    ASSERT_EQ(xmlSecMSCryptoInit(), 0);
    xmlSecErrorsSetCallback(CaptureError);
  }
};

// Registration happens during static initialisation, ahead of the test run. GoogleTest takes
// ownership of the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

std::string ReferenceXml(const Template& t, const std::string& uri) {
  // An empty URI refers to the whole document, including the signature being made, so the
  // enveloped-signature transform must take that out. The template's own transforms apply to
  // non-empty URIs only.
  std::string transforms = uri.empty() ? "<ds:Transforms><ds:Transform Algorithm=\"" + std::string(kDs) +
                                             "enveloped-signature\"/></ds:Transforms>"
                           : t.referenceTransforms.empty() ? ""
                                                           : "<ds:Transforms>" + t.referenceTransforms + "</ds:Transforms>";
  return "<ds:Reference URI=\"" + uri + "\">" + transforms + "<ds:DigestMethod Algorithm=\"" + t.digestMethod +
         "\"/><ds:DigestValue/></ds:Reference>";
}

}  // namespace

std::vector<EngineError> TakeErrors() {
  std::vector<EngineError> out;
  out.swap(Errors());
  return out;
}

bool Reported(const std::vector<EngineError>& errors, const std::string& text, const std::string& func) {
  for (const EngineError& e : errors) {
    // An empty func accepts reports from any function; otherwise the name must be equal, while
    // text may be any part of the message or subject.
    if (!func.empty() && e.func != func) continue;
    if (e.message.find(text) != std::string::npos || e.subject.find(text) != std::string::npos) return true;
  }
  return false;
}

xmlSecKeyPtr ReadPublicKeyInfo(const std::string& keyInfoChildren, xmlSecKeysMngrPtr mngr, unsigned flags) {
  // The wrapper binds the ds prefix, so the children passed in can use it without declaring it.
  Doc doc("<ds:KeyInfo xmlns:ds=\"" + std::string(kDs) + "\">" + keyInfoChildren + "</ds:KeyInfo>");
  xmlSecKeyInfoCtx ctx;
  if (doc.doc == nullptr || xmlSecKeyInfoCtxInitialize(&ctx, mngr) < 0) return nullptr;
  ctx.mode = xmlSecKeyInfoModeRead;
  ctx.flags = flags;
  ctx.keyReq.keyType = xmlSecKeyDataTypePublic;
  xmlSecKeyPtr key = xmlSecKeyCreate();
  // Reading can succeed without finding a key, so the key is also checked for validity. The caller
  // owns the key returned and gets null if nothing usable was read.
  if (xmlSecKeyInfoNodeRead(xmlDocGetRootElement(doc.doc), key, &ctx) < 0 || !xmlSecKeyIsValid(key)) {
    xmlSecKeyDestroy(key);
    key = nullptr;
  }
  xmlSecKeyInfoCtxFinalize(&ctx);
  return key;
}

int EnginePki::Openssl(const std::string& arguments, std::string* output) const {
  // The configuration is set for this one command. Standard error is merged into the output, so a
  // failing call's message reaches the caller.
  return RunCommand("OPENSSL_CONF='" + (dir / "openssl.cnf").string() + "' openssl " + arguments + " 2>&1", output);
}

const EnginePki& Pki() {
  static const EnginePki pki = [] {
    EnginePki p;
    p.dir = SharedPkiDir();
    // Line breaks at the end of the file are not part of the password and are stripped below; with
    // them the PKCS#12 files would not open.
    p.password = ReadFile(p.dir / "password.txt");
    while (!p.password.empty() && (p.password.back() == '\n' || p.password.back() == '\r')) p.password.pop_back();
    return p;
  }();
  return pki;
}

std::string Template::Xml() const {
  std::string refs;
  for (const std::string& uri : references) refs += ReferenceXml(*this, uri);
  // DigestValue and SignatureValue are left empty for signing to fill. The ds prefix is declared
  // on Signature, so it is usable in keyInfo but not in body.
  return prolog + "<Envelope xmlns=\"urn:test\">" + body + "<ds:Signature xmlns:ds=\"" + kDs +
         "\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
         "<ds:SignatureMethod Algorithm=\"" +
         signatureMethod + "\"/>" + refs + "</ds:SignedInfo><ds:SignatureValue/>" +
         (keyInfo.empty() ? "" : "<ds:KeyInfo>" + keyInfo + "</ds:KeyInfo>") + "</ds:Signature></Envelope>";
}

Doc::Doc(const std::string& xml) {
  // XML_PARSE_NONET keeps parsing off the network. Text that does not parse leaves doc null, and
  // Signature then returns null.
  doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "doc.xml", nullptr, XML_PARSE_NONET);
}

Doc::~Doc() {
  if (doc != nullptr) xmlFreeDoc(doc);
}

xmlNodePtr Doc::Signature() const {
  if (doc == nullptr) return nullptr;
  return xmlSecFindNode(xmlDocGetRootElement(doc), xmlSecNodeSignature, xmlSecDSigNs);
}

std::string Doc::Text() const {
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &mem, &size);
  std::string text(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  xmlFree(mem);
  return text;
}

xmlSecKeyPtr LoadPfxKey(const std::string& family, const std::string& name) {
  const std::string path = Pki().File(family, name + ".pfx").string();
  // The two nulls are the password callback and its context, not needed as the password is given.
  // The caller owns the key.
  return xmlSecMSCryptoAppPkcs12Load(path.c_str(), Pki().password.c_str(), nullptr, nullptr);
}

std::string Sign(const std::string& xml, xmlSecKeyPtr key, unsigned dsigFlags, bool idReferences) {
  Doc doc(xml);
  xmlNodePtr node = doc.Signature();
  if (node == nullptr || key == nullptr) return "";
  xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
  // Added to the context's default flags, whereas ReadPublicKeyInfo replaces them.
  ctx->flags |= dsigFlags;
  if (idReferences) xmlSecMSCryptoDSigCtxEnableIdReferences(ctx);
  // The context destroys its signKey, so it gets a duplicate and the caller's key stays usable.
  ctx->signKey = xmlSecKeyDuplicate(key);
  const int rc = xmlSecDSigCtxSign(ctx, node);
  xmlSecDSigCtxDestroy(ctx);
  return rc == 0 ? doc.Text() : "";
}

xmlSecKeysMngrPtr TrustingManager(const std::string& family) {
  xmlSecKeysMngrPtr mngr = xmlSecKeysMngrCreate();
  if (mngr == nullptr || xmlSecMSCryptoAppDefaultKeysMngrInit(mngr) < 0) return nullptr;
  const std::string root = Pki().File(family, "root.cer").string();
  const std::string ca = Pki().File(family, "ca.cer").string();
  // The root is loaded as trusted. The CA is loaded without trust, so it can link a certificate to
  // the root but cannot end a chain itself.
  if (xmlSecMSCryptoAppKeysMngrCertLoad(mngr, root.c_str(), xmlSecKeyDataFormatCertDer, xmlSecKeyDataTypeTrusted) <
          0 ||
      xmlSecMSCryptoAppKeysMngrCertLoad(mngr, ca.c_str(), xmlSecKeyDataFormatCertDer, xmlSecKeyDataTypeNone) < 0) {
    xmlSecKeysMngrDestroy(mngr);
    return nullptr;
  }
  return mngr;
}

Verdict Verify(const std::string& xml, xmlSecKeysMngrPtr mngr, xmlSecKeyPtr key, unsigned keyInfoFlags,
               time_t verificationTime, bool idReferences) {
  Verdict v;
  Doc doc(xml);
  xmlNodePtr node = doc.Signature();
  if (node == nullptr) return v;
  // Without a manager or a key, the document's own key information is all the verifier has.
  xmlSecKeysMngrPtr own = nullptr;
  if (mngr == nullptr && key == nullptr) {
    // This manager is set up for the engine but is given no keys or certificates.
    own = xmlSecKeysMngrCreate();
    if (own == nullptr || xmlSecMSCryptoAppDefaultKeysMngrInit(own) < 0) return v;
  }
  xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(own != nullptr ? own : mngr);
  if (key != nullptr) ctx->signKey = xmlSecKeyDuplicate(key);
  ctx->keyInfoReadCtx.flags |= keyInfoFlags;
  ctx->keyInfoReadCtx.certsVerificationTime = verificationTime;
  if (idReferences) xmlSecMSCryptoDSigCtxEnableIdReferences(ctx);
  v.rc = xmlSecDSigCtxVerify(ctx, node);
  // Read before the context is destroyed. An rc of 0 only means that verification ran to its end;
  // whether the signature holds is in the status.
  v.status = ctx->status;
  xmlSecDSigCtxDestroy(ctx);
  // The context uses the manager without owning it, so the manager goes after the context. One
  // passed in remains the caller's.
  if (own != nullptr) xmlSecKeysMngrDestroy(own);
  return v;
}

Forged::Forged() : dir_(MakeTempDir("forged")) {}

void Forged::Run(const std::string& args) {
  std::string out;
  // A failure ends Run but not its caller, so later steps still run.
  ASSERT_EQ(Pki().Openssl(args, &out), 0) << args << "\n" << out;
}

void Forged::Key(const std::string& name) {
  Run("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + P(name + ".key"));
}

void Forged::DsaKey(const std::string& name) {
  // DSA keys are made from domain parameters, so these are generated first and the second command
  // reads them.
  Run("genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 -out " +
      P(name + ".param"));
  Run("genpkey -paramfile " + P(name + ".param") + " -out " + P(name + ".key"));
}

void Forged::Issue(const std::string& subject, const std::string& key, const std::string& issuerPem,
                   const std::string& issuerKey, bool ca, int serial, const std::string& extra) {
  // Rewritten for every certificate, so extensions do not carry over from an earlier one. The
  // lines in extra follow the basic ones.
  WriteFile(Path("ext.cnf"), (ca ? "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,digitalSignature\n"
                                 : "basicConstraints=CA:FALSE\n") +
                                 extra);
  Run("req -new -key " + P(key + ".key") + " -subj /CN=" + subject + " -out " + P(subject + ".csr"));
  // issuerPem and issuerKey go into the command as given, so they must be complete paths, whereas
  // subject and key are base names in the directory.
  Run("x509 -req -in " + P(subject + ".csr") + " -CA " + issuerPem + " -CAkey " + issuerKey + " -set_serial " +
      std::to_string(serial) + " -days 30 -extfile " + P("ext.cnf") + " -out " + P(subject + ".pem"));
  Run("x509 -in " + P(subject + ".pem") + " -outform DER -out " + P(subject + ".cer"));
}

void Forged::SelfSigned(const std::string& subject, const std::string& key) {
  // The -self suffix keeps this from overwriting the certificate that Issue writes for the same
  // subject.
  Run("req -new -x509 -key " + P(key + ".key") + " -subj /CN=" + subject + " -days 30 -out " +
      P(subject + "-self.pem"));
}

void Forged::Pfx(const std::string& subject, const std::string& key) {
  // Needs the key file from Key or DsaKey and the certificate from Issue to be there already.
  Run("pkcs12 -export -inkey " + P(key + ".key") + " -in " + P(subject + ".pem") + " -passout pass:" +
      Pki().password + " -out " + P(subject + ".pfx"));
}

std::string Compact(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') out += c;
  }
  return out;
}

std::string Base64File(const std::filesystem::path& path) {
  const std::string bytes = ReadFile(path);
  // Zero columns means no line breaks in the Base64 text.
  xmlChar* b64 = xmlSecBase64Encode(reinterpret_cast<const xmlSecByte*>(bytes.data()),
                                    static_cast<xmlSecSize>(bytes.size()), 0);
  std::string text(reinterpret_cast<const char*>(b64));
  xmlFree(b64);
  return text;
}

std::string ElementText(const std::string& xml, const std::string& tag) {
  // A plain text search for the first tag that begins this way, so tag must carry its prefix as
  // written. For <a x="1">hi</a> and tag a, open is 0, start 9 and end 11, which gives "hi".
  const size_t open = xml.find("<" + tag);
  if (open == std::string::npos) return "";
  const size_t start = xml.find('>', open) + 1;
  const size_t end = xml.find("</" + tag + ">", start);
  return end == std::string::npos ? "" : xml.substr(start, end - start);
}

std::string ReplaceElementText(const std::string& xml, const std::string& tag, const std::string& text) {
  const size_t open = xml.find("<" + tag);
  if (open == std::string::npos) return xml;
  const size_t start = xml.find('>', open) + 1;
  const size_t end = xml.find("</" + tag + ">", start);
  if (end == std::string::npos) return xml;
  // The start tag keeps its attributes, and text goes in unescaped, so it may contain markup.
  return xml.substr(0, start) + text + xml.substr(end);
}

}  // namespace tessarin::test
