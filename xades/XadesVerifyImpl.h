// The body of the exported XadesVerify: the caller's document parsed, its signatures selected, one record per
// signature handed to the caller before any is checked, then every signature checked in turn.
#ifndef TESSARIN_XADES_XADES_VERIFY_IMPL_H
#define TESSARIN_XADES_XADES_VERIFY_IMPL_H

#include <xades.h>

// TRUE when every selected signature passed. A document without selected signature is FALSE without a new
// last-error value; otherwise a failure throws the last code a signature threw, else the first failing code a
// signature returned. A NULL pVerifyPara or pXadesVerifyPara stands for parameters with every field absent.
BOOL XadesVerifyImpl(XML_VERIFY_PARA* pVerifyPara, LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob,
                     XADES_VERIFICATION_INFO_ARRAY** ppVerificationInfo);

#endif
