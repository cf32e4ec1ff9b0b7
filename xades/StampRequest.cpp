/*
 * Provides the steps of time-stamping a signature: canonicalise the elements to be stamped,
 * request a token over those bytes, check the token with its authority's chain, and write the
 * elements that hold it. The functions keep no shared state; the caller passes the results from
 * one to the next. Failures leave as exceptions, so a returned value is always usable.
 */
#include "xades/StampRequest.h"

#include <memory>

#include <xmlsec/transforms.h>
#include <xmlsec/xmltree.h>

#include "cades/ChainPolicyTimed.h"
#include "cades/ChainValidationProcess.h"
#include "support/CryptStringConverters.h"
#include "support/Trace.h"
#include "support/XmlNamespaces.h"
#include "xades/Canonicalization.h"
#include "xades/TspConnection.h"

using Tessarin::PKI::TSP::Client::CRequest;
using Tessarin::PKI::TSP::Client::CStamp;

namespace {
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
}  // namespace

CStringA CanonicalizeStampedNodes(CXmlDoc* document, const CXmlNodeList& nodes, const char* site,
                                  const char* failureMessage) {
  CStringA data;
  // The order of the list is part of what gets stamped: nodes A and B give C14N(A) followed by
  // C14N(B), and swapping them changes the hash. An empty list gives an empty string.
  for (xmlNodePtr node : nodes) {
    CStringA text;
    if (!CanonicalizeXmlNode(node, document, reinterpret_cast<const char*>(xmlSecHrefExcC14N), text)) {
      QV_TRACE(site, "%s", failureMessage);
      AtlThrow(E_INVALIDARG);
    }
    data += text;
  }
  return data;
}

CStamp RequestTimestamp(const CStringA& data, LPCSTR hashOid, const XADES_ENDPOINT_PARA* tsa,
                        const XADES_ENDPOINT_PARA* proxy, bool certReq, BYTE requestFlag) {
  CRequest request;
  ApplyTsaConnectionPara(request, tsa);
  ApplyTspProxyPara(request, proxy);
  request.put_CertReq(certReq);
  request.put_DataHashAlg(hashOid);
  // The length excludes the string's terminator, so exactly the canonical bytes are stamped.
  request.AddData(reinterpret_cast<const BYTE*>(data.GetString()), static_cast<DWORD>(data.GetLength()));
  // Any nonzero requestFlag asks for a nonce here; its value is not passed on.
  if (requestFlag) request.put_Flags(Tessarin::PKI::TSP::Client::RequestFlag_Nonce);
  return request.Send(false);
}

PCCERT_CONTEXT CheckStampAuthority(const CStamp& stamp, const CStoreHolder& chainStore, const IEvidenceSink& sink,
                                   const CStampChainCheck& check, const char* site) {
  void* stores[] = {chainStore.handle()};
  PCCERT_CONTEXT authority = stamp.get_TSACertificate(nullptr, 0);
  // The store is searched only when the token does not carry the certificate itself.
  if (!authority && chainStore.handle()) authority = stamp.get_TSACertificate(stores, 1);
  if (!authority) AtlThrow(CRYPT_E_SIGNER_NOT_FOUND);
  if (stamp.Verify(authority, nullptr) != 0) AtlThrow(NTE_BAD_SIGNATURE);

  CInitialValidation initial;
  // The same store that may have supplied the authority certificate also supplies the
  // intermediates for its chain.
  initial.additional = chainStore;
  initial.proxyPara = check.ocspProxy;
  if (check.extraCrlStore.handle()) initial.extraCrlStore = check.extraCrlStore;
  initial.responses = check.responses;
  initial.optionFlags = check.optionFlags;

  // The process's responder builders keep a pointer to the record: it lives until the validation has run.
  const CChainValidationParams params{check.stampTime, check.stampAccuracy};
  std::unique_ptr<CChainValidationProcess> process;
  BuildBasicChainValidationProcess(params, process, initial, sink, check.endCertificateMode, 0, check.requestFlag);
  // The policy has to be queued before validateChain runs. It judges at policyTime, which may
  // differ from the verifyTime used for building the chain.
  process->validationQueue().push(CTimedPolicyVerification(check.policyTime));
  const HRESULT _hr = process->validateChain(authority, &check.verifyTime, &check.verifyTime, nullptr);
  QV_CHECK_HR(site, _hr);
  return authority;
}

xmlNodePtr AddStampChild(xmlNodePtr parent, const char* name, const char* site, const char* failureMessage) {
  xmlNodePtr node = xmlSecAddChild(parent, X(name), nullptr);
  if (!node) {
    QV_TRACE(site, "%s", failureMessage);
    AtlThrow(E_INVALIDARG);
  }
  return node;
}

void AddExcC14NMethod(xmlNodePtr parent, const char* site, const char* nodeMessage, const char* namespaceMessage) {
  xmlNodePtr method = AddStampChild(parent, "CanonicalizationMethod", site, nodeMessage);
  // The child starts out in its parent's namespace. Declaring ds on the element itself and then
  // switching to it makes the element independent of the prefixes declared around it.
  xmlNsPtr ds = xmlNewNs(method, X(kDsNamespace), X("ds"));
  if (!ds) {
    QV_TRACE(site, "%s", namespaceMessage);
    AtlThrow(E_INVALIDARG);
  }
  xmlSetNs(method, ds);
  if (!xmlSetProp(method, X("Algorithm"), xmlSecHrefExcC14N)) {
    QV_TRACE(site, "%s", nodeMessage);
    AtlThrow(E_INVALIDARG);
  }
}

CStringA CompactBase64(const BYTE* data, DWORD size, const char* site) {
  CStringA text;
  const HRESULT _hr = BinaryToStringA(data, size, CRYPT_STRING_BASE64, text);
  QV_CHECK_HR(site, _hr);
  // CryptoAPI breaks Base64 lines after 64 characters and ends with a line break. A 32-byte hash
  // comes back as 44 characters plus CR and LF, and 44 remain.
  for (char c : {' ', '\r', '\n'}) text.Remove(c);
  return text;
}
