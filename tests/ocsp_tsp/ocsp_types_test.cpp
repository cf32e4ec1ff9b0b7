// The OCSP message values: a real response taken apart, stripped of its certificates and put back together
// still verifies; responder identifiers and response messages decode and encode as RFC 6960 writes them.
#include <gtest/gtest.h>

#include "tessarin/base/Error.h"
#include "tessarin/ocsp/OcspClient.h"
#include "tessarin/ocsp/OcspTypes.h"
#include "tests/ocsp_tsp/loopback.h"

namespace {

using namespace tessarin::test;
using namespace Tessarin::PKI::OCSP;
using Tessarin::CBlob;

// The cast is needed because CBlob takes a DWORD length while a vector reports size_t.
CBlob Blob(const std::vector<BYTE>& v) { return CBlob(v.data(), static_cast<DWORD>(v.size())); }

// Asks the loopback responder about the family's signer certificate, with the family's ca as
// issuer, and returns the response as DER. The query goes onto the end of the address path, so an
// empty one gets the ordinary answer and "?mode=key-id" a differently built one.
CBlob FreshResponse(const std::string& family, const std::string& query) {
  const Loopback& lb = Loopback::Get();
  CertContext cert = lb.cert(family, "signer");
  CertContext issuer = lb.cert(family, "ca");
  Client::CRequest req;
  req.put_SRCertIDFromCert(cert.get(), issuer.get(), 0, nullptr);
  req.put_OCSPAddress(lb.wideUrl("ocsp", "/" + family + query).c_str());
  const Client::CResponse& response = req.Send(false);
  return Blob(QueriedBytes([&](BYTE* der, DWORD* cb) { response.Export(der, cb); }));
}

TEST(OcspTypes, BasicResponseWithoutCertificatesStillVerifies) {
  const Loopback& lb = Loopback::Get();
  for (const char* family : {"gost2012_256", "rsa"}) {
    SCOPED_TRACE(family);
    CResponseMessage message;
    message.decode(FreshResponse(family, ""));
    ASSERT_EQ(message.get_responseStatus(), ResponseStatus_successful);
    ASSERT_EQ(message.get_responseType(), kBasicResponseType);

    CBasicResponse basic;
    basic.decode(message.get_response());
    CertContext responder = lb.cert(family, "ocsp");
    // An ASSERT, because the next line dereferences begin(), which is undefined on an empty
    // collection.
    ASSERT_EQ(basic.get_certs().size(), 1u);
    EXPECT_EQ(*basic.get_certs().begin(), Blob(responder.der()));
    EXPECT_EQ(basic.get_responderID().get_type(), CResponderID::ByName);
    EXPECT_EQ(basic.encode(), message.get_response());  // byte-stable as decoded

    // Null drops the certificates. They stand outside tbsResponseData, the part the signature
    // covers, so the signature can survive their removal.
    basic.put_certs(nullptr);
    const CBlob stripped = basic.encode();
    EXPECT_LT(stripped.cbData(), message.get_response().cbData());
    CBasicResponse again;
    again.decode(stripped);
    EXPECT_TRUE(again.get_certs().empty());
    EXPECT_EQ(again.get_tbsResponseData(), basic.get_tbsResponseData());
    EXPECT_EQ(again.get_producedAt(), basic.get_producedAt());
    EXPECT_EQ(again.get_responderID(), basic.get_responderID());

    // Wrapped again as an OCSPResponse, the stripped value imports and its signature holds.
    CResponseMessage wrapped;
    // Only the type and the response bytes are set. The status stays as a new message has it, and
    // Import below must still accept the result.
    wrapped.put_responseType(kBasicResponseType);
    wrapped.put_response(stripped);
    const CBlob der = wrapped.encode();
    Client::CResponse imported;
    imported.Import(der.pbData(), der.cbData());
    // The certificates are gone and no stores are passed, so there is nowhere to find the
    // responder's. Verify therefore gets it from the caller.
    EXPECT_EQ(imported.get_OCSPCertificate(nullptr, 0), nullptr);
    EXPECT_EQ(imported.Verify(responder.get(), nullptr), S_OK);
  }
}

TEST(OcspTypes, ResponderIdByKeyFromTheResponder) {
  CResponseMessage message;
  message.decode(FreshResponse("rsa", "?mode=key-id"));
  CBasicResponse basic;
  basic.decode(message.get_response());
  const CResponderID& id = basic.get_responderID();
  EXPECT_EQ(id.get_type(), CResponderID::ByKey);
  EXPECT_EQ(id.get_value().cbData(), 20u);  // SHA-1 of the key
  CResponderID copy;
  copy.decode(id.encode());
  EXPECT_EQ(copy, id);
  // The same value bytes under the other type must compare unequal, so equality covers the type as
  // well as the value.
  EXPECT_NE(copy, CResponderID(CResponderID::ByName, id.get_value()));
}

TEST(OcspTypes, EncodingsAndMalformedInput) {
  // by name with an empty value is an empty Name; by key wraps the hash in an OCTET STRING
  EXPECT_EQ(CResponderID().encode(), Blob({0xA1, 0x02, 0x30, 0x00}));
  // The two hash bytes gain a two-byte OCTET STRING header, which makes 4 content bytes, and then
  // the outer tag and length, six bytes in all.
  EXPECT_EQ(CResponderID(CResponderID::ByKey, Blob({1, 2})).encode(), Blob({0xA2, 0x04, 0x04, 0x02, 1, 2}));
  EXPECT_EQ(HrOf([] { CResponderID(7, CBlob()); }), E_INVALIDARG);

  CResponseMessage status;
  // A message with a status alone. Its type reads as empty, and encoding must leave the response
  // part out altogether to give back the same five bytes.
  status.decode(Blob({0x30, 0x03, 0x0A, 0x01, 0x06}));
  EXPECT_EQ(status.get_responseStatus(), ResponseStatus_unauthorized);
  EXPECT_TRUE(status.get_responseType().empty());
  EXPECT_EQ(status.encode(), Blob({0x30, 0x03, 0x0A, 0x01, 0x06}));

  // Each entry goes to all four decoders below, so a new one must be invalid for every one of
  // them.
  const std::vector<std::vector<BYTE>> bad = {
      {},                                      // nothing
      {0xA3, 0x02, 0x04, 0x00},                // ResponderID [3]
      {0x30, 0x03, 0x0A, 0x01},                // truncated
      {0x30, 0x03, 0x0A, 0x01, 0x00, 0x00},    // trailing byte
      {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF},    // length far past the data
  };
  for (const auto& der : bad) {
    CResponderID id;
    CResponseMessage m;
    CBasicResponse b;
    CCertID c;
    EXPECT_NE(HrOf([&] { id.decode(Blob(der)); }), S_OK) << Hex(der);
    EXPECT_NE(HrOf([&] { m.decode(Blob(der)); }), S_OK) << Hex(der);
    EXPECT_NE(HrOf([&] { b.decode(Blob(der)); }), S_OK) << Hex(der);
    EXPECT_NE(HrOf([&] { c.decode(Blob(der)); }), S_OK) << Hex(der);
  }
  Client::CResponse response;
  const std::vector<BYTE> garbage = {0x30, 0x03, 0x0A, 0x01};
  // The decoders above may fail with any code, but Import has to report CRYPT_E_BAD_MSG, and the
  // failed import leaves the object empty for the getter that follows.
  EXPECT_EQ(HrOf([&] { response.Import(garbage.data(), static_cast<DWORD>(garbage.size())); }), CRYPT_E_BAD_MSG);
  EXPECT_EQ(HrOf([&] { response.get_Status(); }), E_UNEXPECTED);
}

}  // namespace
