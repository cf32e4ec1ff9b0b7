// A C++ host of the CAdES reference types: builds the lists, copies and iterates them, encodes and decodes them.
#include <cstdio>

#include "cades/CadesEncoding.h"

using namespace Tessarin;
using namespace Tessarin::PKI::CAdES;

// The loop that runs once makes the macro a single statement, safe in an if without braces. It
// returns 1, so it fits only functions that return a number, such as main.
#define CHECK(condition)                                          \
  do {                                                            \
    if (!(condition)) {                                           \
      std::fprintf(stderr, "%d: failed: %s\n", __LINE__, #condition); \
      return 1;                                                   \
    }                                                             \
  } while (0)

int main() {
  const BYTE name[] = {0x30, 0x0D, 0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x02, 'C', 'A'};
  BYTE sha1[20] = {};
  sha1[0] = 0x5A;

  CCrlIdentifier crlId;
  crlId.crlissuer = CBlob(name, sizeof name);
  crlId.crlIssuedTime = CDateTime(2030, 1, 2, 3, 4, 5, 0, 0);
  CCrlValidatedID crl;
  crl.crlHash = ASN1::COtherHash(CBlob(sha1, sizeof sha1));
  crl.put_crlIdentifier(&crlId);
  CCRLListID crls;
  // The same entry is added twice so that the loop below has a known total: one reference with two
  // entries gives 2.
  crls.push_back(crl);
  crls.push_back(crl);

  COcspResponsesID ocsp;
  ocsp.ocspIdentifier.ocspResponderID = PKI::OCSP::CResponderID(PKI::OCSP::CResponderID::ByKey, CBlob(sha1, 20));
  ocsp.ocspIdentifier.producedAt = CDateTime(2030, 1, 2, 3, 4, 5, 0, 0);
  COcspListID ocsps;
  ocsps.push_back(ocsp);

  CCrlOcspRef ref;
  ref.put_crlids(&crls);
  ref.put_ocspids(&ocsps);
  CCompleteRevocationRefs refs;
  refs.push_back(ref);
  // The checks go through the copy, so the nested lists must have come along with it.
  const CCompleteRevocationRefs copy = refs;
  int crlCount = 0;
  for (const CCrlOcspRef& r : copy)
    for (auto it = r.get_crlids()->begin(); it != r.get_crlids()->end(); ++it)
      crlCount += it->get_crlIdentifier() ? 1 : 0;
  CHECK(crlCount == 2);

  const CBlob der = EncodeCompleteRevocationRefs(copy);
  // A DER SEQUENCE starts with the tag 0x30.
  CHECK(der.cbData() > 0 && der.pbData()[0] == 0x30);
  CCompleteRevocationRefs back;
  DecodeCompleteRevocationRefs(der, back);
  CHECK(back.size() == 1 && back.front().get_ocspids()->size() == 1);
  // Encoding the decoded value again must give identical bytes, which covers fields that are not
  // compared one by one.
  CHECK(EncodeCompleteRevocationRefs(back) == der);

  try {
    CCrlIdentifier late = crlId;
    // The field is a UTCTime in CAdES, whose two-digit year reaches no further than 2049, so 2050
    // is the first year that cannot be written.
    late.crlIssuedTime = CDateTime(2050, 1, 1, 0, 0, 0, 0, 0);
    CCrlValidatedID lateCrl;
    lateCrl.put_crlIdentifier(&late);
    CCRLListID lateList;
    lateList.push_back(lateCrl);
    // The encoder is expected to throw before the check is evaluated. If it returns instead, an
    // empty blob passes and real output fails.
    CHECK(!EncodeCrlListID(lateList).cbData());
  } catch (const CHResultException& e) {
    CHECK(e.hr == HRESULT_FROM_WIN32(ERROR_INVALID_TIME));
  }
  std::puts("ok");
  return 0;
}
