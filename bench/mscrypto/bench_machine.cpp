/*
 * Starts the xmlsec engine on a temporary machine with a test PKI, then signs and verifies XML
 * held in memory. A Machine has to exist first, since its constructor initialises the libraries
 * that the rest relies on. Its keys and managers go to the free functions: Template builds an
 * unsigned document, Sign fills it in with a key, and Verify checks the result with a manager.
 * Documents travel between these steps as strings, so each call parses afresh.
 */
#include "bench/mscrypto/bench_machine.h"

#include <libxml/parser.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <cstdlib>
#include <stdexcept>

#include "mscrypto/crypto.h"

namespace tessarin::bench {

namespace fs = std::filesystem;

Machine::Machine() {
  // The environment variables are set here, ahead of the engine's start below.
  dir_ = MakeEmulatedMachine("bench");
  password_ = MakeTestPki(dir_);

  xmlInitParser();
  // The core library must be up before the back end, and the short circuit stops at the first step
  // that fails.
  if (xmlSecInit() < 0 || xmlSecMSCryptoAppInit(nullptr) < 0 || xmlSecMSCryptoInit() < 0) {
    throw std::runtime_error("engine start failed");
  }
}

Machine::~Machine() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing when something cannot be removed.
  fs::remove_all(dir_, ec);
}

fs::path Machine::Pki(const std::string& family, const std::string& file) const {
  return dir_ / "pki" / family / file;
}

// The caller owns the returned key; Sign only duplicates it, so one key can serve many calls.
xmlSecKeyPtr Machine::SignerKey(const std::string& family) const {
  const std::string pfx = Pki(family, "signer.pfx").string();
  xmlSecKeyPtr key = xmlSecMSCryptoAppPkcs12Load(pfx.c_str(), password_.c_str(), nullptr, nullptr);
  if (key == nullptr) throw std::runtime_error("no key in " + pfx);
  return key;
}

xmlSecKeysMngrPtr Machine::Manager(const std::string& family) const {
  xmlSecKeysMngrPtr mngr = xmlSecKeysMngrCreate();
  const std::string root = Pki(family, "root.cer").string();
  const std::string ca = Pki(family, "ca.cer").string();
  // Only the root is loaded as trusted. The CA certificate merely helps to link the signer to it,
  // so a chain still has to end at the root.
  if (xmlSecMSCryptoAppDefaultKeysMngrInit(mngr) < 0 ||
      xmlSecMSCryptoAppKeysMngrCertLoad(mngr, root.c_str(), xmlSecKeyDataFormatCertDer, xmlSecKeyDataTypeTrusted) < 0 ||
      xmlSecMSCryptoAppKeysMngrCertLoad(mngr, ca.c_str(), xmlSecKeyDataFormatCertDer, xmlSecKeyDataTypeNone) < 0) {
    throw std::runtime_error("keys manager");
  }
  return mngr;
}

std::string Template(size_t size, const char* signature, const char* digest) {
  std::string body;
  body.reserve(size + 1024);
  for (int i = 0; body.size() < size; ++i) {
    body += "<r n=\"" + std::to_string(i) + "\">record text " + std::to_string(i * 7919) + "</r>\n";
  }
  // The empty DigestValue, SignatureValue and X509Certificate elements are places for signing to
  // fill. URI="" refers to the whole document, and the enveloped-signature transform leaves the
  // Signature element out of the digest, which could not otherwise cover its own value.
  return "<Envelope xmlns=\"urn:bench\">" + body +
         "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
         "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
         "<ds:SignatureMethod Algorithm=\"" +
         signature +
         "\"/><ds:Reference URI=\"\"><ds:Transforms><ds:Transform "
         "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></ds:Transforms>"
         "<ds:DigestMethod Algorithm=\"" +
         digest +
         "\"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data>"
         "<ds:X509Certificate/></ds:X509Data></ds:KeyInfo></ds:Signature></Envelope>";
}

std::string Sign(const std::string& xml, xmlSecKeyPtr key) {
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "doc.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_HUGE);
  xmlNodePtr node = xmlSecFindNode(xmlDocGetRootElement(doc), xmlSecNodeSignature, xmlSecDSigNs);
  xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
  // The context destroys its signKey along with itself, so it gets a duplicate and the caller's
  // key survives.
  ctx->signKey = xmlSecKeyDuplicate(key);
  const int rc = xmlSecDSigCtxSign(ctx, node);
  xmlSecDSigCtxDestroy(ctx);
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &mem, &size);
  std::string out(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  xmlFree(mem);
  xmlFreeDoc(doc);
  // The result code is acted on only after the document and buffer are freed, so a failed signing
  // leaks nothing and returns an empty string.
  if (rc != 0) out.clear();
  return out;
}

bool Verify(const std::string& xml, xmlSecKeysMngrPtr mngr) {
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "doc.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_HUGE);
  xmlNodePtr node = xmlSecFindNode(xmlDocGetRootElement(doc), xmlSecNodeSignature, xmlSecDSigNs);
  xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(mngr);
  // A return of 0 only says that processing finished; a signature that does not match shows up in
  // status, so both are tested.
  const bool ok = xmlSecDSigCtxVerify(ctx, node) == 0 && ctx->status == xmlSecDSigStatusSucceeded;
  xmlSecDSigCtxDestroy(ctx);
  xmlFreeDoc(doc);
  return ok;
}

}  // namespace tessarin::bench
