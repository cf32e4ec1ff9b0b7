/* Code-page conversions between narrow text and UTF-16 (MultiByteToWideChar, WideCharToMultiByte). The narrow code
 * page of this platform is UTF-8: CP_ACP and CP_UTF8 both convert UTF-8, under the rules Windows applies to CP_UTF8
 * (only the *_ERR_INVALID_CHARS flag, no default character). Included by windows.h. */
#ifndef TESSARIN_WINNLS_H
#define TESSARIN_WINNLS_H

#define CP_ACP  0u
#define CP_UTF8 65001u

/* Fail with ERROR_NO_UNICODE_TRANSLATION on ill-formed input instead of replacing it by U+FFFD. */
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u

#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004u
#endif
#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113u
#endif

typedef const CHAR* LPCCH;
typedef const WCHAR* LPCWCH;
typedef BOOL* LPBOOL;

TESSARIN_BEGIN_DECLS

/* A length of -1 converts a NUL-terminated string, terminator included; an output size of 0 asks for the number of
 * output units. Returns the number of units written (or needed), or 0 with the last error: ERROR_INVALID_PARAMETER,
 * ERROR_INVALID_FLAGS, ERROR_INSUFFICIENT_BUFFER or ERROR_NO_UNICODE_TRANSLATION. */
WINPLATFORMAPI int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                                              LPWSTR lpWideCharStr, int cchWideChar);
WINPLATFORMAPI int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                                              LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                                              LPBOOL lpUsedDefaultChar);

TESSARIN_END_DECLS

#endif
