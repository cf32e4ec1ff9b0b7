/*
 * Checks each signature that the caller's expression, or the default selection, finds in a
 * document. XadesVerifyImpl validates the parameters, parses the document, gathers the signature
 * nodes and allocates one result record for each before the first check runs. CheckOneSignature
 * runs a single check and turns its exceptions into codes, so that one bad signature does not stop
 * the others. At the end the codes are reduced to one outcome: TRUE, FALSE or a thrown HRESULT,
 * with the details left in the records.
 */
#include "xades/XadesVerifyImpl.h"

#include <cstddef>
#include <type_traits>
#include <vector>

#include "platform/atl/exceptions.h"
#include "support/CXMLXPathInternal.h"
#include "support/Results.h"
#include "support/Trace.h"
#include "tessarin/base/Error.h"
#include "xades/CXMLDocPtrEx.h"
#include "xades/CallerDocument.h"
#include "xades/DocumentScan.h"
#include "xades/VerifyOneSignatureImpl.h"

namespace {

constexpr char kSite[] = "XadesVerifyImpl";
constexpr DWORD kNotChecked = 2;
constexpr DWORD kFormUnknown = 0xF0000000u;

#define FIELD_PRESENT(para, field) ((para)->cbSize >= offsetof(std::remove_pointer_t<decltype(para)>, field) + \
                                                         sizeof((para)->field))

// The result array for n records, each zeroed with its size, status "not yet checked" and no form.
XADES_VERIFICATION_INFO_ARRAY* NewVerificationInfoArray(DWORD n) {
  // The holder frees the outer structure if the second allocation throws, and Detach gives it up
  // only when it is complete. The count is set once the records exist, so it does not describe a
  // missing array.
  CAutoVerificationInfoArray array(AllocateResultArray<XADES_VERIFICATION_INFO_ARRAY>(1));
  array->cbSize = sizeof(XADES_VERIFICATION_INFO_ARRAY);
  array->rgVerificationInfo = AllocateResultArray<XADES_VERIFICATION_INFO>(n);
  array->cVerificationInfo = n;
  for (DWORD i = 0; i < n; ++i) {
    array->rgVerificationInfo[i].cbSize = sizeof(XADES_VERIFICATION_INFO);
    array->rgVerificationInfo[i].dwStatus = kNotChecked;
    array->rgVerificationInfo[i].dwXadesType = kFormUnknown;
  }
  return array.Detach();
}

// One signature's check into *result; false when it threw, the code it threw in *thrown (the loop goes on with the
// next signature either way).
bool CheckOneSignature(int index, xmlNodePtr node, CXmlDoc& doc, const XADES_VERIFY_PARA* para,
                       XADES_VERIFICATION_INFO* info, HRESULT* result, HRESULT* thrown) {
  // Handlers that write their own trace return at once; the others fall through to the shared
  // trace at the end.
  try {
    *result = VerifyOneSignatureImpl(node, doc, para, info);
    return true;
  } catch (const CAtlException& e) {
    *thrown = e.m_hr;
  } catch (const Tessarin::CHResultException& e) {
    *thrown = e.hr;
  } catch (COleException* e) {
    *thrown = e->m_sc;
    // MFC exceptions are caught by pointer and must be released with Delete, after the code has
    // been read from them.
    e->Delete();
    QV_TRACE(kSite, "VerifyOneSignatureImpl() for %d has caused COleException, m_sc=0x%08x.\n", index,
             static_cast<unsigned>(*thrown));
    return false;
  } catch (CMemoryException* e) {
    *thrown = E_OUTOFMEMORY;
    e->Delete();
  } catch (...) {
    *thrown = E_UNEXPECTED;
    QV_TRACE(kSite, "VerifyOneSignatureImpl() for %d has caused an unknown exception.\n", index);
    return false;
  }
  QV_TRACE(kSite, "VerifyOneSignatureImpl() for %d has caused a CAtlException, m_hr=0x%08x\n", index,
           static_cast<unsigned>(*thrown));
  return false;
}

}  // namespace

BOOL XadesVerifyImpl(XML_VERIFY_PARA* pVerifyPara, LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob,
                     XADES_VERIFICATION_INFO_ARRAY** ppVerificationInfo) {
  QV_ASSERT(kSite, !pVerifyPara || FIELD_PRESENT(pVerifyPara, pXadesVerifyPara));
  const XADES_VERIFY_PARA* pXadesVerifyPara = pVerifyPara ? pVerifyPara->pXadesVerifyPara : nullptr;
  const DWORD type = VerifyOptions(pXadesVerifyPara).signatureType;
  const DWORD dwXadesType = LOWORD(type) & 0xFFF0u;
  const DWORD dwSignatureType = type & 0xFu;
  QV_ASSERT(kSite, !pXadesVerifyPara || (XADES_XMLDSIG == dwXadesType) || (XADES_DEFAULT == dwXadesType) ||
                       (XADES_X_LONG_TYPE_1 == dwXadesType) || (XADES_BES == dwXadesType) ||
                       (XADES_T == dwXadesType));
  QV_ASSERT(kSite, !pXadesVerifyPara || (HIWORD(XADES_DISABLE_REDUNDANCY) == HIWORD(type)) ||
                       (HIWORD(XADES_USE_OCSP_AUTHORIZED_POLICY) == HIWORD(type)) ||
                       (XML_XADES_SIGNATURE_TYPE_ENVELOPED == dwSignatureType) ||
                       (XML_XADES_SIGNATURE_TYPE_ENVELOPING == dwSignatureType) ||
                       (XML_XADES_SIGNATURE_TYPE_TEMPLATE == dwSignatureType) || (0 == dwXadesType));
  // Cleared before parsing, so that a document that cannot be parsed leaves NULL behind and not a
  // stale pointer.
  if (ppVerificationInfo) *ppVerificationInfo = nullptr;
  QV_ASSERT(kSite, pbSignedBlob);
  QV_TRACE(kSite, "Input parameters checked.\n");

  CCallerDocument caller(kSite, pbSignedBlob, cbSignedBlob);
  // One walk of the tree yields the wsu:Ids, registered before the caller's expression is evaluated, the Ids and
  // the signatures of the default selection.
  xmlDocPtr document = caller.doc.document;
  const DocumentScan scan(document);
  for (xmlNodePtr element : scan.wsuElements) CXMLDocPtrEx::RegisterWsuId(document, element);
  CXMLXPathInternal xpath;
  std::vector<xmlNodePtr> signatures;
  // Nodes picked by the caller's expression are not filtered here: one that is not a Signature
  // still gets a record, and its check throws.
  if (pXPathString && *pXPathString) {
    const xmlNodeSetPtr nodes = xpath.GetNodesFromDoc(caller.doc, CStringA(pXPathString));
    if (nodes) signatures.assign(nodes->nodeTab, nodes->nodeTab + nodes->nodeNr);
  } else {
    signatures = scan.signatures;
  }
  const auto n = static_cast<DWORD>(signatures.size());

  // From here on the caller owns the records, so that those already checked survive whatever happens later.
  CAutoVerificationInfoArray owned(NewVerificationInfoArray(n));
  // The raw pointer stays in use after the handover. Without ppVerificationInfo the holder keeps
  // the records and frees them on return.
  XADES_VERIFICATION_INFO_ARRAY* array = owned.get();
  if (ppVerificationInfo) owned.HandOver(ppVerificationInfo);
  // An empty selection gives FALSE without an exception, and the caller gets an array with a count
  // of zero.
  if (n == 0) {
    QV_TRACE(kSite, "Error: <Signature> nodes not found.\n");
    return FALSE;
  }
  QV_TRACE(kSite, "%d <Signature> nodes found.\n", static_cast<int>(n));
  // Ids are registered from the root element: registration that starts at a leading comment, processing
  // instruction or DOCTYPE registers nothing.
  RegisterIdAttributes(document, scan.idAttributes);

  bool allPassed = true;
  HRESULT first = S_OK;
  HRESULT last = S_OK;
  for (DWORD i = 0; i < n; ++i) {
    HRESULT r = S_OK;
    if (!CheckOneSignature(static_cast<int>(i), signatures[i], caller.doc, pXadesVerifyPara,
                           &array->rgVerificationInfo[i], &r, &last)) {
      allPassed = false;
      continue;
    }
    // Of the returned codes the first other than S_OK is kept; of the thrown ones the last, since
    // each throw overwrites it.
    if (first == S_OK) first = r;
    if (r != S_OK) allPassed = false;
  }
  if (allPassed) return TRUE;
  QV_TRACE(kSite, "XadesVerifyImpl() has failed because one or more signatures are invalid.\n");
  // A thrown code outranks a returned one. If signature 0 passes, 1 returns E_FAIL and 2 throws
  // E_OUTOFMEMORY, first is E_FAIL, last is E_OUTOFMEMORY, and the latter is thrown. A code that
  // is neither S_OK nor a failure, such as S_FALSE, ends in FALSE.
  const HRESULT code = last != S_OK ? last : first;
  if (FAILED(code)) AtlThrow(code);
  return FALSE;
}
