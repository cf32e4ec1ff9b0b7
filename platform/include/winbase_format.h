/* System message texts (FormatMessageA/W from the system's message table) and the local-memory allocator that
 * hands out their FORMAT_MESSAGE_ALLOCATE_BUFFER results. Included by windows.h. */
#ifndef TESSARIN_WINBASE_FORMAT_H
#define TESSARIN_WINBASE_FORMAT_H

#include <stdarg.h>

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS  0x00000200u
#define FORMAT_MESSAGE_FROM_STRING     0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE    0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM     0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY  0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK  0x000000FFu

#define LANG_NEUTRAL         0x00u
#define LANG_ENGLISH         0x09u
#define SUBLANG_NEUTRAL      0x00u
#define SUBLANG_DEFAULT      0x01u
#define SUBLANG_SYS_DEFAULT  0x02u
#define MAKELANGID(p, s)     ((((WORD)(s)) << 10) | (WORD)(p))
#define PRIMARYLANGID(lgid)  ((WORD)(lgid) & 0x3ffu)
#define LANG_USER_DEFAULT    MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)
#define LANG_SYSTEM_DEFAULT  MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT)

/* The two failures of a message lookup: no text for the code, no text in the requested language. */
#ifndef ERROR_MR_MID_NOT_FOUND
#define ERROR_MR_MID_NOT_FOUND        317u
#endif
#ifndef ERROR_RESOURCE_LANG_NOT_FOUND
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815u
#endif

#define LMEM_FIXED    0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR          (LMEM_FIXED | LMEM_ZEROINIT)

typedef HANDLE HLOCAL;

TESSARIN_BEGIN_DECLS

/* Fixed local memory: LocalAlloc gives NULL (ERROR_NOT_ENOUGH_MEMORY) on failure or for other than LMEM_FIXED and
 * LMEM_ZEROINIT; LocalFree gives NULL, also for NULL. */
WINPLATFORMAPI HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
WINPLATFORMAPI HLOCAL WINAPI LocalFree(HLOCAL hMem);

/* The system's text for dwMessageId, ending in "\r\n" as Windows writes it. Only FORMAT_MESSAGE_FROM_SYSTEM is
 * served (with FORMAT_MESSAGE_IGNORE_INSERTS, FORMAT_MESSAGE_ARGUMENT_ARRAY and FORMAT_MESSAGE_ALLOCATE_BUFFER);
 * the texts have no inserts, so Arguments is never read. A facility-Win32 HRESULT has the text of its Win32 code.
 * Languages: 0, and the neutral and English ones. Returns the characters written without the terminator, or 0 with
 * ERROR_MR_MID_NOT_FOUND (unknown code), ERROR_RESOURCE_LANG_NOT_FOUND, ERROR_INSUFFICIENT_BUFFER (nSize below the
 * text's length plus terminator) or ERROR_INVALID_PARAMETER. With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer points
 * to the pointer that receives a LocalAlloc block of at least nSize characters, freed with LocalFree. */
WINPLATFORMAPI DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                           LPSTR lpBuffer, DWORD nSize, va_list* Arguments);
WINPLATFORMAPI DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                           LPWSTR lpBuffer, DWORD nSize, va_list* Arguments);

TESSARIN_END_DECLS

#endif
