/*
 * Obtains a time-stamp token over the canonical nodes, validates its authority and stores a
 * rewritten token in a new SignatureTimeStamp element. The sink links these steps:
 * CheckStampAuthority is given it to collect evidence, and RewriteToken then reads its pool to
 * build four CAdES attributes, so validation must come before the rewrite. RewriteToken takes the
 * pool as a whole, which means that entries the sink already held go into the token as well. The
 * caller's stamp keeps the token as received, while the XML gets the rewritten bytes.
 */
#include "xades/SignatureTimestamp.h"

#include "ades-core/CadesMsgGetSigningCertId.h"
#include "cades/CadesEncoding.h"
#include "cades/ChainValidationProcess.h"
#include "support/HandleHolders.h"
#include "support/LastErrorResult.h"
#include "support/Trace.h"
#include "xades/EndCertificateRemoval.h"
#include "xades/StampChainStore.h"
#include "xades/StampRequest.h"
#include "xades/UnsignedAttribute.h"

using Tessarin::CBlob;
using Tessarin::CBlobList;
using Tessarin::PKI::CAdES::CCompleteCertificateRefs;
using Tessarin::PKI::CAdES::CRevocationValues;
using Tessarin::PKI::TSP::Client::CStamp;

namespace {

constexpr char kSite[] = "MakeXAdES_T";

constexpr char kCompleteCertificateRefsOid[] = "1.2.840.113549.1.9.16.2.21";
constexpr char kCompleteRevocationRefsOid[] = "1.2.840.113549.1.9.16.2.22";
constexpr char kCertificateValuesOid[] = "1.2.840.113549.1.9.16.2.23";
constexpr char kRevocationValuesOid[] = "1.2.840.113549.1.9.16.2.24";

// Must directly follow the CryptoAPI call it judges, because the reason is taken from the thread's
// last error, which another call could overwrite.
void CheckMsg(BOOL succeeded) {
  if (succeeded) return;
  const HRESULT _hr = LastErrorResult();
  QV_THROW_HR(kSite, _hr);
}

DWORD MsgCount(HCRYPTMSG message, DWORD param) {
  DWORD count = 0;
  DWORD cb = sizeof count;
  CheckMsg(CryptMsgGetParam(message, param, 0, &count, &cb));
  return count;
}

// The token with the chain evidence of the pool as signer 0's unsigned attributes and without its own certificates
// and CRLs (the authority's certificate travels in the certificate-values attribute).
CBlob RewriteToken(const CStamp& stamp, PCCERT_CONTEXT authority, const CInitialEvidenceProxy& sink,
                   LPCSTR hashOid) {
  const CBlob der = Tessarin::ExportedBytes(stamp);

  // Message type 0 lets CryptoAPI take the type from the encoded content.
  CCryptMsgHolder message(CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
  CheckMsg(message.get() != nullptr);
  // TRUE marks this as the final block, since the whole token is passed at once. The attributes
  // and controls below need a fully decoded message.
  CheckMsg(CryptMsgUpdate(message.get(), der.pbData(), der.cbData(), TRUE));
  QV_TRACE(kSite, "MakeXAdES_T() adding unsigned attributes to signature-timestamp...\n");

  const CValidationData& pool = sink.impl()->pool();
  CCompleteCertificateRefs refs;
  // The ids of the whole pool are taken first, the authority's own included; that one is removed
  // below.
  for (const CCertEvidenceEntry& entry : pool.entries()) refs.push_back(entry.id);
  Tessarin::ASN1::COtherCertID authorityId;
  // The authority's id is calculated from its encoded certificate under the hash algorithm of the
  // stamp request, so that it can be matched with the ids taken from the pool.
  GetOtherCertID(authorityId, CBlob(authority->pbCertEncoded, authority->cbCertEncoded),
                 Tessarin::ASN1::CAlgorithmIdentifier(hashOid), true);
  RemoveEndCertificateFromRefs(authorityId, refs);
  CRevocationValues revocationValues;
  // Each list is set only when it has members, so an empty one is left out as an absent optional
  // field.
  if (pool.crlValues().size()) revocationValues.put_crlVals(&pool.crlValues());
  if (pool.ocspValues().size()) revocationValues.put_ocspVals(&pool.ocspValues());

  // Unsigned attributes lie outside the bytes that the authority signed, so adding them leaves the
  // token's signature valid.
  AddSingleValueUnsignedAttribute(message.get(), 0, kCompleteCertificateRefsOid,
                                  Tessarin::PKI::CAdES::EncodeCompleteCertificateRefs(refs));
  AddSingleValueUnsignedAttribute(message.get(), 0, kCompleteRevocationRefsOid,
                                  Tessarin::PKI::CAdES::EncodeCompleteRevocationRefs(BuildCompleteRevocationRefs(sink)));
  AddSingleValueUnsignedAttribute(message.get(), 0, kCertificateValuesOid, pool.certificateValues().encode());
  AddSingleValueUnsignedAttribute(message.get(), 0, kRevocationValuesOid,
                                  Tessarin::PKI::CAdES::EncodeRevocationValues(revocationValues));

  // Deleting from the highest index down keeps the remaining indexes valid: with three
  // certificates i takes the values 2, 1 and 0. With none, the test fails at once and the body is
  // not entered.
  for (DWORD i = MsgCount(message.get(), CMSG_CERT_COUNT_PARAM); i-- > 0;)
    CheckMsg(CryptMsgControl(message.get(), 0, CMSG_CTRL_DEL_CERT, &i));
  for (DWORD i = MsgCount(message.get(), CMSG_CRL_COUNT_PARAM); i-- > 0;)
    CheckMsg(CryptMsgControl(message.get(), 0, CMSG_CTRL_DEL_CRL, &i));

  // The first call, with a null buffer, yields the size needed. The second writes the message and
  // reports the bytes used, to which the buffer is then trimmed.
  DWORD cb = 0;
  CheckMsg(CryptMsgGetParam(message.get(), CMSG_ENCODED_MESSAGE, 0, nullptr, &cb));
  CBlob rewritten(cb);
  CheckMsg(CryptMsgGetParam(message.get(), CMSG_ENCODED_MESSAGE, 0, rewritten.pbData(), &cb));
  rewritten.resize_to(cb);
  return rewritten;
}

}  // namespace

HRESULT MakeXAdES_T(xmlNodePtr sgNode, xmlNodePtr unsignedSignPropNode, CXmlDoc* doc, const CXmlNodeList& nodes,
                    LPCSTR szHashAlgorithm, const XADES_ENDPOINT_PARA* tsa, const XADES_ENDPOINT_PARA* tsaProxy,
                    HCERTSTORE store, const XADES_ENDPOINT_PARA* ocspProxy, CInitialEvidenceProxy* sink,
                    CStamp* stamp, DWORD certReq, BYTE requestFlag, DWORD flags) {
  QV_TRACE(kSite, "MakeXAdES_T() making signature-timestamp...\n");
  QV_ASSERT(kSite, sgNode);
  QV_ASSERT(kSite, unsignedSignPropNode);
  QV_ASSERT(kSite, szHashAlgorithm);
  QV_ASSERT(kSite, sink);
  QV_ASSERT(kSite, stamp);

  xmlNodePtr stampNode = AddStampChild(unsignedSignPropNode, "SignatureTimeStamp", kSite,
                                       "MakeXAdES_T() can't create node \"SignatureTimeStamp\"\n");
  AddExcC14NMethod(stampNode, kSite, "MakeXAdES_T() can't create node \"CanonicalizationMethod\"\n",
                   "MakeXAdES_T() can't create new namespace \"ds\"\n");
  const CStringA data =
      CanonicalizeStampedNodes(doc, nodes, kSite, "MakeXAdES_T() can't canonicalize node \"SignatureValue\"\n");

  // Just the value 1 of certReq asks for the certificate; any other value counts as no request.
  QV_TRACE(kSite, "MakeXAdES_T() getting signature-timestamp...\n");
  *stamp = RequestTimestamp(data, szHashAlgorithm, tsa, tsaProxy, certReq == 1, requestFlag);

  QV_TRACE(kSite, "MakeXAdES_T() validating signature-timestamp certificate chain...\n");
  CStoreHolder chainStore;
  BuildStampChainStore(chainStore, doc, sgNode, store, stamp->get_Certificates());
  const Tessarin::CDateTime stampTime = stamp->get_Time();
  CStampChainCheck check;
  check.ocspProxy = ocspProxy;
  check.optionFlags = flags;
  check.requestFlag = requestFlag;
  // CRLs and responses that the sink already holds are handed to the chain check along with the
  // store.
  check.extraCrlStore = sink->impl()->crlStore();
  check.responses = sink->impl()->responses();
  check.stampTime = &stampTime;
  check.stampAccuracy = static_cast<DWORD>(stamp->get_Accuracy());
  check.endCertificateMode = kRevocationModeOcspThenCrl;
  // Both times are the token's own, so the chain is judged as of the moment of stamping and not as
  // of now.
  check.verifyTime = check.policyTime = stampTime.getFileTime();
  PCCERT_CONTEXT authority = CheckStampAuthority(*stamp, chainStore, *sink, check, kSite);

  const CBlob token = RewriteToken(*stamp, authority, *sink, szHashAlgorithm);
  // This element is created after validation and rewriting, so a failure in either leaves a
  // SignatureTimeStamp that holds just its CanonicalizationMethod.
  xmlNodePtr encapsulated = AddStampChild(stampNode, "EncapsulatedTimeStamp", kSite,
                                          "MakeXAdES_T() can't create \"EncapsulatedTimeStamp\" node\n");
  xmlNodeAddContent(encapsulated, reinterpret_cast<const xmlChar*>(CompactBase64(token, kSite).GetString()));
  QV_TRACE(kSite, "MakeXAdES_T() signature-timestamp completed.\n");
  return S_OK;
}
