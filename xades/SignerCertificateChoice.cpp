/*
 * Lets the user pick a signing certificate in the system dialog and hands back a copy of it. The
 * chooser opens the current user's store and gives the dialog a filter, which takes readable
 * key-provider information as the sign of a private key and then checks the validity period. A
 * failure inside the filter merely hides that certificate, while a failure in the chooser itself
 * is thrown.
 */
#include "xades/SignerCertificateChoice.h"

#include <cryptuiapi.h>

#include "support/CertificateCopy.h"
#include "support/StoreHolder.h"
#include "support/Trace.h"
#include "tessarin/base/Error.h"

HRESULT GetCertKeyProvInfo(PCCERT_CONTEXT certificate, CStringA& buffer) {
  if (!certificate) return E_FAIL;
  // 512 bytes is a first guess that saves a separate size query. A property of 700 bytes fails
  // with ERROR_MORE_DATA and leaves 700 in size, so the buffer is enlarged and the call repeated.
  DWORD size = 512;
  char* data = buffer.GetBuffer(static_cast<int>(size));
  if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, data, &size)) {
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    if (hr != HRESULT_FROM_WIN32(ERROR_MORE_DATA)) {
      buffer.ReleaseBufferSetLength(0);
      // A last error of 0 converts to S_OK, which would report success with an empty buffer.
      return FAILED(hr) ? hr : E_FAIL;
    }
    data = buffer.GetBuffer(static_cast<int>(size));
    if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, data, &size)) {
      buffer.ReleaseBufferSetLength(0);
      return GetLastError() ? HRESULT_FROM_WIN32(GetLastError()) : E_FAIL;
    }
  }
  // The property is a binary structure with zero bytes inside, so its length is set explicitly
  // rather than found by a terminator.
  buffer.ReleaseBufferSetLength(static_cast<int>(size));
  return S_OK;
}

BOOL WINAPI CertificateFilterCallback(PCCERT_CONTEXT certificate, BOOL*, void*) {
  constexpr const char* kSite = "CertificateFilterCallback";
  if (!certificate) return FALSE;
  // The caller is the system dialog, so an exception must end here and count as a rejection.
  try {
    PCCERT_CONTEXT duplicate = CertDuplicateCertificateContext(certificate);
    CStringA info;
    const bool hasKey = SUCCEEDED(GetCertKeyProvInfo(duplicate, info));
    const bool valid = hasKey && CertVerifyTimeValidity(nullptr, duplicate->pCertInfo) == 0;
    CertFreeCertificateContext(duplicate);
    return valid ? TRUE : FALSE;
  } catch (const CAtlException& e) {
    QV_TRACE(kSite, "CAtlException, m_hr=0x%08x\n", static_cast<unsigned>(e.m_hr));
  } catch (const Tessarin::CHResultException& e) {
    QV_TRACE(kSite, "CAtlException, m_hr=0x%08x\n", static_cast<unsigned>(e.hr));
  } catch (COleException* e) {
    QV_TRACE(kSite, "COleException, m_sc=0x%08x\n", static_cast<unsigned>(e->m_sc));
    e->Delete();
  } catch (...) {
    QV_TRACE(kSite, "Unknown exception\n");
  }
  return FALSE;
}

PCCERT_CONTEXT ChooseSignerCertificate(const char* site) {
  CStoreHolder my;
  const HCRYPTPROV noProvider = 0;
  HRESULT _hr = my.open(CERT_STORE_PROV_SYSTEM_W, 0, &noProvider, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"My");
  QV_CHECK_HR(site, _hr);
  if (!my.handle()) {
    _hr = E_FAIL;
    QV_THROW_HR(site, _hr);
  }
  HCERTSTORE stores[] = {my.handle()};
  CRYPTUI_SELECTCERTIFICATE_STRUCTW request{};
  request.dwSize = 128;
  request.hwndParent = GetActiveWindow();
  request.pFilterCallback = CertificateFilterCallback;
  request.cDisplayStores = 1;
  request.rghDisplayStores = stores;
  PCCERT_CONTEXT chosen = CryptUIDlgSelectCertificateW(&request);
  if (!chosen) {
    const DWORD error = GetLastError();
    _hr = error ? HRESULT_FROM_WIN32(error) : HRESULT_FROM_WIN32(ERROR_CANCELLED);
    QV_THROW_HR(site, _hr);
  }
  // The store holder is local to this function, so the caller gets the copy and not the dialog's
  // own context.
  PCCERT_CONTEXT copy = chosen;
  _hr = CopyCertificateContext(&copy);
  if (FAILED(_hr)) {
    CertFreeCertificateContext(chosen);
    QV_THROW_HR(site, _hr);
  }
  QV_TRACE(site, "Certificate choosed from list.\n");
  return copy;
}
