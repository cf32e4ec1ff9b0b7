// Shared helpers of the ASN.1 tests: hexadecimal blobs, the HRESULT a call throws, and real certificates.
#ifndef TESSARIN_TESTS_ASN1_FIXTURES_H
#define TESSARIN_TESTS_ASN1_FIXTURES_H

#include <windows.h>

#include <functional>
#include <ostream>
#include <string>

#include "tessarin/base/Blob.h"

namespace asn1test {

// "30 03 02 01 05" (spaces optional) as bytes.
Tessarin::CBlob FromHex(const std::string& hex);
std::string ToHex(const Tessarin::CBlob& blob);
// The HRESULT of the CHResultException that `f` throws; S_OK when it returns.
HRESULT HResultOf(const std::function<void()>& f);

// A self-signed EC certificate made once per test program with the openssl command line: subject and issuer
// "/C=RU/O=Тест \"Org\"/CN=a\+b\, c" (UTF-8), serial 0xFF01.
const Tessarin::CBlob& TestCertificate();
// A second certificate with another name and serial 0x7F.
const Tessarin::CBlob& OtherCertificate();

}  // namespace asn1test

namespace Tessarin {
// Blobs in test messages as hexadecimal.
inline void PrintTo(const CBlob& blob, std::ostream* os) { *os << asn1test::ToHex(blob); }
}  // namespace Tessarin

#endif
