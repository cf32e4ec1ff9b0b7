/* Certificate selection. Linux has no dialog: the caller's filter is applied to the display stores; exactly one
 * certificate passing is chosen, otherwise the call ends as a cancelled dialog (NULL, ERROR_CANCELLED). A host may
 * install its own chooser with TessarinSetCertificateChooser. */
#ifndef TESSARIN_CRYPTUIAPI_H
#define TESSARIN_CRYPTUIAPI_H

#include "wincrypt.h"

typedef BOOL(WINAPI* PFNCFILTERPROC)(PCCERT_CONTEXT pCertContext, BOOL* pfInitialSelectedCert, void* pvCallbackData);
typedef BOOL(WINAPI* PFNCCERTDISPLAYPROC)(PCCERT_CONTEXT pCertContext, HWND hWndSelCertDlg, void* pvCallbackData);
typedef const struct _PROPSHEETPAGEW* LPCPROPSHEETPAGEW;

#define CRYPTUI_SELECTCERT_MULTISELECT 0x00000001u

typedef struct _CRYPTUI_SELECTCERTIFICATE_STRUCTW {
  DWORD dwSize;
  HWND hwndParent;
  DWORD dwFlags;
  LPCWSTR szTitle;
  DWORD dwDontUseColumn;
  LPCWSTR szDisplayString;
  PFNCFILTERPROC pFilterCallback;
  PFNCCERTDISPLAYPROC pDisplayCallback;
  void* pvCallbackData;
  DWORD cDisplayStores;
  HCERTSTORE* rghDisplayStores;
  DWORD cStores;
  HCERTSTORE* rghStores;
  DWORD cPropSheetPages;
  LPCPROPSHEETPAGEW rgPropSheetPages;
  HCERTSTORE hSelectedCertStore;
} CRYPTUI_SELECTCERTIFICATE_STRUCTW, *PCRYPTUI_SELECTCERTIFICATE_STRUCTW;
typedef const CRYPTUI_SELECTCERTIFICATE_STRUCTW* PCCRYPTUI_SELECTCERTIFICATE_STRUCTW;

/* A host's chooser: gets the request and the certificates that passed its filter (in store order); returns one of
 * them (the platform adds its own reference) or NULL for a cancelled choice. */
typedef PCCERT_CONTEXT(WINAPI* PFN_TESSARIN_CHOOSE_CERTIFICATE)(PCCRYPTUI_SELECTCERTIFICATE_STRUCTW pcsc,
                                                               const PCCERT_CONTEXT* rgpCandidate, DWORD cCandidate,
                                                               void* pvArg);

TESSARIN_BEGIN_DECLS

WINPLATFORMAPI PCCERT_CONTEXT WINAPI CryptUIDlgSelectCertificateW(PCCRYPTUI_SELECTCERTIFICATE_STRUCTW pcsc);
/* Installs (or with NULL removes) the process-wide chooser. */
WINPLATFORMAPI void WINAPI TessarinSetCertificateChooser(PFN_TESSARIN_CHOOSE_CERTIFICATE pfnChoose, void* pvArg);
/* No windows exist: always NULL. */
WINPLATFORMAPI HWND WINAPI GetActiveWindow(void);

TESSARIN_END_DECLS

#endif
