// The exported functions of the library.
#include <xades.h>

#include "support/Results.h"
#include "xades/CertificateValuesQuery.h"
#include "xades/CryptDecryptXmlImpl.h"
#include "xades/CryptEncryptXmlImpl.h"
#include "xades/ExportedCall.h"
#include "xades/SigningCertIdQueries.h"
#include "xades/XadesGetSignerCountImpl.h"
#include "xades/XadesIsTypeEncodedImpl.h"
#include "xades/XadesSignImpl.h"
#include "xades/XadesVerifyImpl.h"

namespace {

// Always reports TRUE once FreeBlob returns; a failure can leave here only as an exception, which
// RunExportedCall turns into FALSE and a last-error value.
BOOL XadesFreeBlobImpl(CRYPT_DATA_BLOB* pBlob) {
  QV_ASSERT("XadesFreeBlobImpl", pBlob);
  FreeBlob(pBlob);
  return TRUE;
}

BOOL XadesFreeBlobArrayImpl(XADES_BLOB_ARRAY* pBlobArray) {
  QV_ASSERT("XadesFreeBlobArrayImpl", pBlobArray);
  // No statement frees the array explicitly: the holder is built on the caller's pointer and does
  // its work when it goes out of scope on return.
  CAutoBlobArray holder(pBlobArray);
  return TRUE;
}

BOOL XadesFreeVerificationInfoArrayImpl(XADES_VERIFICATION_INFO_ARRAY* pVerificationInfo) {
  // A null pointer counts as success here, before any holder is built, whereas the two functions
  // above put theirs through QV_ASSERT.
  if (!pVerificationInfo) return TRUE;
  CAutoVerificationInfoArray holder(pVerificationInfo);
  // The return value is computed before the holder is destroyed, so the array is still held while
  // its contents are released. The holder's destructor also runs if this call throws.
  return FreeVerificationInfoArray(&holder.ref());
}

}  // namespace

// Sets the pattern for the exports below: trace the arguments, then let RunExportedCall run the
// implementation. The wrapper checks no argument itself, so null pointers and zero sizes reach the
// implementation as given.
extern "C" BOOL WINAPI XadesIsTypeEncoded(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob,
                                          DWORD dwXadesType, BOOL* pbResult) {
  constexpr const char* kName = "XadesIsTypeEncoded";
  // Traced before the implementation runs, so the arguments are on record even if it fails at
  // once. TraceText keeps a null path away from %s, where it would be undefined behaviour. Sizes
  // are printed as signed numbers: 0xFFFFFFFF shows as -1.
  TraceExportedCall(kName, "(pXPathString=%s, pbSignedBlob=%p, cbSignedBlob=%d, dwXadesType=0x%08x, pbResult=%p)\n",
                    TraceText(pXPathString), static_cast<const void*>(pbSignedBlob), static_cast<int>(cbSignedBlob),
                    static_cast<unsigned>(dwXadesType), static_cast<void*>(pbResult));
  // Capturing by reference is valid because RunExportedCall invokes the lambda before it returns,
  // while the parameters still exist. A throw leaves the result at 0, which is FALSE for this
  // type.
  return RunExportedCall<BOOL>(
      kName, [&] { return XadesIsTypeEncodedImpl(pXPathString, pbSignedBlob, cbSignedBlob, dwXadesType, pbResult); });
}

// Returns a count instead of a BOOL, so 0 also comes back when the implementation throws; the
// last-error value then carries the code.
extern "C" DWORD WINAPI XadesGetSignerCount(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob) {
  constexpr const char* kName = "XadesGetSignerCount";
  TraceExportedCall(kName, "(pXPathString=%s, pbSignedBlob=%p, cbSignedBlob=%d)\n", TraceText(pXPathString),
                    static_cast<const void*>(pbSignedBlob), static_cast<int>(cbSignedBlob));
  // The explicit DWORD fixes the type of the initial 0 and of the returned count; the closing
  // trace casts it to int for printing.
  return RunExportedCall<DWORD>(kName,
                                [&] { return XadesGetSignerCountImpl(pXPathString, pbSignedBlob, cbSignedBlob); });
}

// The output has the pointer type that XadesFreeVerificationInfoArray accepts. The wrapper never
// writes to it, so its state after a failure depends on the implementation alone.
extern "C" BOOL WINAPI XadesVerify(XML_VERIFY_PARA* pVerifyPara, LPCSTR pXPathString, const BYTE* pbSignedBlob,
                                   DWORD cbSignedBlob, XADES_VERIFICATION_INFO_ARRAY** ppVerificationInfo) {
  constexpr const char* kName = "XadesVerify";
  // For ppVerificationInfo this prints the address of the caller's pointer variable, not the
  // address of an array, which does not have to exist yet.
  TraceExportedCall(kName,
                    "(pVerifyPara=%p, pXPathString=%s, pbSignedBlob=%p, cbSignedBlob=%d, ppVerificationInfo=%p)\n",
                    static_cast<void*>(pVerifyPara), TraceText(pXPathString), static_cast<const void*>(pbSignedBlob),
                    static_cast<int>(cbSignedBlob), static_cast<void*>(ppVerificationInfo));
  return RunExportedCall<BOOL>(kName, [&] {
    return XadesVerifyImpl(pVerifyPara, pXPathString, pbSignedBlob, cbSignedBlob, ppVerificationInfo);
  });
}

// fDetachedSignature is handed on unchanged and not reduced to 0 or 1, so the trace shows the
// exact number that the implementation receives.
extern "C" BOOL WINAPI XadesSign(XML_SIGN_PARA* pSignPara, LPCSTR pXPathString, BOOL fDetachedSignature,
                                 const BYTE* pbToBeSigned, DWORD cbToBeSigned, CRYPT_DATA_BLOB** ppSignedBlob) {
  constexpr const char* kName = "XadesSign";
  TraceExportedCall(kName,
                    "(pSignPara=%p, pXPathString=%s, fDetachedSignature=%d, pbToBeSigned=%p, cbToBeSigned=%d, "
                    "ppSignedBlob=%p)\n",
                    static_cast<void*>(pSignPara), TraceText(pXPathString), static_cast<int>(fDetachedSignature),
                    static_cast<const void*>(pbToBeSigned), static_cast<int>(cbToBeSigned),
                    static_cast<void*>(ppSignedBlob));
  // Arguments go on in the order of the export's own signature; keep both lists and the trace
  // format in step when a parameter is added.
  return RunExportedCall<BOOL>(kName, [&] {
    return XadesSignImpl(pSignPara, pXPathString, fDetachedSignature, pbToBeSigned, cbToBeSigned, ppSignedBlob);
  });
}

// Calling this with null is allowed: the trace records the null pointer and the result is TRUE.
extern "C" BOOL WINAPI XadesFreeVerificationInfoArray(XADES_VERIFICATION_INFO_ARRAY* pVerificationInfo) {
  constexpr const char* kName = "XadesFreeVerificationInfoArray";
  TraceExportedCall(kName, "(pVerificationInfo=%p)\n", static_cast<void*>(pVerificationInfo));
  return RunExportedCall<BOOL>(kName, [&] { return XadesFreeVerificationInfoArrayImpl(pVerificationInfo); });
}

// Takes a single blob, the type that XadesSign, CryptEncryptXml, CryptDecryptXml and
// XadesGetSigningCertId have as their output; arrays of blobs go to XadesFreeBlobArray.
extern "C" BOOL WINAPI XadesFreeBlob(CRYPT_DATA_BLOB* pBlob) {
  constexpr const char* kName = "XadesFreeBlob";
  TraceExportedCall(kName, "(pBlob=%p)\n", static_cast<void*>(pBlob));
  return RunExportedCall<BOOL>(kName, [&] { return XadesFreeBlobImpl(pBlob); });
}

// Takes the array type that XadesGetCertificateValues has as its output, and releases it through
// the holder in XadesFreeBlobArrayImpl.
extern "C" BOOL WINAPI XadesFreeBlobArray(XADES_BLOB_ARRAY* pBlobArray) {
  constexpr const char* kName = "XadesFreeBlobArray";
  TraceExportedCall(kName, "(pBlobArray=%p)\n", static_cast<void*>(pBlobArray));
  return RunExportedCall<BOOL>(kName, [&] { return XadesFreeBlobArrayImpl(pBlobArray); });
}

// cRecipientCert gives the number of entries in rgpRecipientCert. The two travel separately and
// are not compared here, so the caller has to keep them consistent.
extern "C" BOOL WINAPI CryptEncryptXml(CRYPT_ENCRYPT_MESSAGE_PARA* pEncryptPara, DWORD cRecipientCert,
                                       PCCERT_CONTEXT* rgpRecipientCert, const BYTE* pbToBeEncrypted,
                                       DWORD cbToBeEncrypted, CRYPT_DATA_BLOB** ppEncryptedBlob) {
  constexpr const char* kName = "CryptEncryptXml";
  // Only the recipient count and the array's address are traced; the certificates and the
  // plaintext behind the pointers are not printed.
  TraceExportedCall(kName,
                    "(pEncryptPara=%p, cRecipientCert=%d, rgpRecipientCert=%p, pbToBeEncrypted=%p, "
                    "cbToBeEncrypted=%d, ppEncryptedBlob=%p)\n",
                    static_cast<void*>(pEncryptPara), static_cast<int>(cRecipientCert),
                    static_cast<void*>(rgpRecipientCert), static_cast<const void*>(pbToBeEncrypted),
                    static_cast<int>(cbToBeEncrypted), static_cast<void*>(ppEncryptedBlob));
  return RunExportedCall<BOOL>(kName, [&] {
    return CryptEncryptXmlImpl(pEncryptPara, cRecipientCert, rgpRecipientCert, pbToBeEncrypted, cbToBeEncrypted,
                               ppEncryptedBlob);
  });
}

// Mirrors CryptEncryptXml without a recipient list; the trace shows addresses and the size, and no
// decrypted content.
extern "C" BOOL WINAPI CryptDecryptXml(CRYPT_DECRYPT_MESSAGE_PARA* pDecryptPara, const BYTE* pbEncryptedBlob,
                                       DWORD cbEncryptedBlob, CRYPT_DATA_BLOB** ppDecryptedBlob) {
  constexpr const char* kName = "CryptDecryptXml";
  TraceExportedCall(kName, "(pDecryptPara=%p, pbEncryptedBlob=%p, cbEncryptedBlob=%d, ppDecryptedBlob=%p)\n",
                    static_cast<void*>(pDecryptPara), static_cast<const void*>(pbEncryptedBlob),
                    static_cast<int>(cbEncryptedBlob), static_cast<void*>(ppDecryptedBlob));
  return RunExportedCall<BOOL>(
      kName, [&] { return CryptDecryptXmlImpl(pDecryptPara, pbEncryptedBlob, cbEncryptedBlob, ppDecryptedBlob); });
}

// The result is a BOOL and the identifier comes back through ppCertId; the algorithm that goes
// with its hash is asked for separately, through XadesGetSigningCertIdHashAlg.
extern "C" BOOL WINAPI XadesGetSigningCertId(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob,
                                             CRYPT_DATA_BLOB** ppCertId) {
  constexpr const char* kName = "XadesGetSigningCertId";
  TraceExportedCall(kName, "(pXPathString=%s, pbSignedBlob=%p, cbSignedBlob=%d, ppCertId=%p)\n", TraceText(pXPathString),
                    static_cast<const void*>(pbSignedBlob), static_cast<int>(cbSignedBlob),
                    static_cast<void*>(ppCertId));
  return RunExportedCall<BOOL>(
      kName, [&] { return XadesGetSigningCertIdImpl(pXPathString, pbSignedBlob, cbSignedBlob, ppCertId); });
}

// The algorithm itself is the return value, so 0 stands for a thrown failure. The closing trace
// prints it in decimal: CALG_SHA_256, 0x800C, appears as res=32780.
extern "C" ALG_ID WINAPI XadesGetSigningCertIdHashAlg(LPCSTR pXPathString, const BYTE* pbSignedBlob,
                                                      DWORD cbSignedBlob) {
  constexpr const char* kName = "XadesGetSigningCertIdHashAlg";
  TraceExportedCall(kName, "(pXPathString=%s, pbSignedBlob=%p, cbSignedBlob=%d)\n", TraceText(pXPathString),
                    static_cast<const void*>(pbSignedBlob), static_cast<int>(cbSignedBlob));
  return RunExportedCall<ALG_ID>(
      kName, [&] { return XadesGetSigningCertIdHashAlgImpl(pXPathString, pbSignedBlob, cbSignedBlob); });
}

// Hands back several certificates at once, hence an array of blobs in place of the single blob
// used by the other queries.
extern "C" BOOL WINAPI XadesGetCertificateValues(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob,
                                                 XADES_BLOB_ARRAY** ppCertificates) {
  constexpr const char* kName = "XadesGetCertificateValues";
  TraceExportedCall(kName, "(pXPathString=%s, pbSignedBlob=%p, cbSignedBlob=%d, ppCertificates=%p)\n",
                    TraceText(pXPathString), static_cast<const void*>(pbSignedBlob), static_cast<int>(cbSignedBlob),
                    static_cast<void*>(ppCertificates));
  return RunExportedCall<BOOL>(kName, [&] {
    return XadesGetCertificateValuesImpl(pXPathString, pbSignedBlob, cbSignedBlob, ppCertificates);
  });
}
