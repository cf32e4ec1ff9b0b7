// The body of the exported XadesIsTypeEncoded: whether the one selected signature has at least the requested form.
#ifndef TESSARIN_XADES_XADES_IS_TYPE_ENCODED_IMPL_H
#define TESSARIN_XADES_XADES_IS_TYPE_ENCODED_IMPL_H

#include <windows.h>

// TRUE with *pbResult set; FALSE without a last-error value when the selection holds no node or more than one.
// Parameter, parse and selection errors are thrown.
BOOL XadesIsTypeEncodedImpl(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob, DWORD dwXadesType,
                            BOOL* pbResult);

#endif
