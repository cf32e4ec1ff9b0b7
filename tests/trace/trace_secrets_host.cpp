// A program that starts the trace facility itself (settings under "trace_secrets_host") and then handles secrets
// the way the library does, so that a test can look for them in the log. Usage:
//   trace_secrets_host pfx FILE PASSWORD   loads a PKCS#12 file through the crypto engine, first with a wrong
//                                          password (its failure is traced), then with PASSWORD; prints "loaded"
//   trace_secrets_host tsa URL PASSWORD    asks the time-stamp authority at URL for a token with Basic credentials
//                                          "tsa-user" / PASSWORD; prints "stamped"
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "mscrypto/crypto.h"
#include "support/Trace.h"
#include "support/TraceSettings.h"
#include "tessarin/base/Utf.h"
#include "tessarin/tsp/TspClient.h"
#include "xades/XmlInit.h"

namespace {

bool LoadPfx(const std::string& file, const std::string& password) {
  std::ifstream in(file, std::ios::binary);
  const std::string der((std::istreambuf_iterator<char>(in)), {});
  libxml2_init();
  CXmlErrorsHandlerScope scope;
  const auto* data = reinterpret_cast<const xmlSecByte*>(der.data());
  QV_TRACE_DETAIL("SecretsHost", "loading %s\n", file.c_str());
  if (xmlSecKeyPtr wrong = xmlSecMSCryptoAppPkcs12LoadMemory(data, der.size(), (password + "x").c_str(), nullptr,
                                                             nullptr))
    xmlSecKeyDestroy(wrong);
  xmlSecKeyPtr key = xmlSecMSCryptoAppPkcs12LoadMemory(data, der.size(), password.c_str(), nullptr, nullptr);
  if (!key) return false;
  xmlSecKeyDestroy(key);
  return true;
}

bool Stamp(const std::string& url, const std::string& password) {
  using namespace Tessarin::PKI::TSP::Client;
  try {
    CRequest request;
    request.put_TSAAddress(Tessarin::Utf8ToUtf16(url).c_str());
    request.put_TSAAuthType(Tessarin::PKI::AuthType_Basic);
    request.put_TSAUserName(u"tsa-user");
    request.put_TSAPassword(Tessarin::Utf8ToUtf16(password).c_str());
    request.put_DataHashAlg("1.2.643.7.1.1.2.2");
    request.AddData(reinterpret_cast<const BYTE*>("data"), 4);
    request.Send(false);
    return true;
  } catch (const CAtlException& e) {
    QV_TRACE("SecretsHost", "time-stamp request failed: 0x%08x\n", static_cast<unsigned>(e.m_hr));
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  StartTrace();
  const std::string command = argv[1];
  int status = 2;
  if (command == "pfx") {
    status = LoadPfx(argv[2], argv[3]) ? (std::cout << "loaded" << std::endl, 0) : 1;
  } else if (command == "tsa") {
    status = Stamp(argv[2], argv[3]) ? (std::cout << "stamped" << std::endl, 0) : 1;
  }
  StopTrace();
  return status;
}
