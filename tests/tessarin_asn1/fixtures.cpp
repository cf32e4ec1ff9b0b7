/*
 * Converts between hexadecimal text and blobs, reduces a call to the HRESULT it throws, and
 * supplies real certificates. A certificate comes from running openssl in a temporary directory
 * and reading back the DER file. Each accessor does this on its first call and keeps the blob in a
 * function-local static, so later calls return the same object.
 */
#include "fixtures.h"

#include <cctype>
#include <stdexcept>

#include "tessarin/base/Error.h"
#include "tests/common/test_env.h"

namespace asn1test {

namespace {

Tessarin::CBlob MakeCertificate(const std::string& name, const std::string& subject, const std::string& serial) {
  const auto dir = tessarin::test::MakeTempDir(name);
  tessarin::test::WriteFile(dir / "req.cnf", "[req]\ndistinguished_name=dn\n[dn]\n");
  // Single quotes make the shell hand the quotation marks and backslashes of the subject to
  // openssl unchanged.
  const std::string command = "cd '" + dir.string() +
                              "' && OPENSSL_CONF=/dev/null openssl req -config req.cnf -x509 -newkey ec "
                              "-pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem -utf8 -days 2 -subj '" +
                              subject + "' -set_serial " + serial + " -outform DER -out cert.der 2>/dev/null";
  if (tessarin::test::RunCommand(command) != 0) throw std::runtime_error("openssl req failed");
  const std::string der = tessarin::test::ReadFile(dir / "cert.der");
  return Tessarin::CBlob(reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
}

}  // namespace

Tessarin::CBlob FromHex(const std::string& hex) {
  std::string digits;
  for (char c : hex)
    if (!std::isspace(static_cast<unsigned char>(c))) digits.push_back(c);
  Tessarin::CBlob blob(static_cast<DWORD>(digits.size() / 2));
  // Each pair of digits gives one byte: "30 03" becomes "3003", then 0x30 and 0x03.
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    blob.pbData()[i / 2] = static_cast<BYTE>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return blob;
}

std::string ToHex(const Tessarin::CBlob& blob) { return blob.writeToHexString(0).str(); }

// Exceptions of other types pass through to the caller.
HRESULT HResultOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Tessarin::CHResultException& e) {
    return e.hr;
  }
  return S_OK;
}

const Tessarin::CBlob& TestCertificate() {
  // FF has its top bit set, so the DER serial needs a leading zero byte: 02 03 00 FF 01.
  static const Tessarin::CBlob cert = MakeCertificate("cert", "/C=RU/O=Тест \"Org\"/CN=a\\+b\\, c", "0xFF01");
  return cert;
}

const Tessarin::CBlob& OtherCertificate() {
  static const Tessarin::CBlob cert = MakeCertificate("other", "/CN=Other CA", "0x7F");
  return cert;
}

}  // namespace asn1test
