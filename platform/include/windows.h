/* Windows base types, the thread's last-error value, threads, interlocked operations and the registry, as the
 * Tessarin platform stand-in provides them on Linux. Widths follow the Windows x64 ABI: DWORD, UINT, ULONG and
 * ALG_ID are 32 bits, WCHAR is UTF-16 (char16_t), handles are pointer-sized. */
#ifndef TESSARIN_WINDOWS_H
#define TESSARIN_WINDOWS_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
#define TESSARIN_EXTERN_C extern "C"
/* Opens a brace that only TESSARIN_END_DECLS closes, so the two must be used in pairs, with no
   include between them that expects C++ linkage. */
#define TESSARIN_BEGIN_DECLS extern "C" {
#define TESSARIN_END_DECLS }
#else
#define TESSARIN_EXTERN_C
#define TESSARIN_BEGIN_DECLS
#define TESSARIN_END_DECLS
#endif

/* Functions of the platform library that a host may call by their Windows names. */
#define WINPLATFORMAPI __attribute__((visibility("default")))
#define WINAPI
#define CALLBACK
#define WINAPIV

/* Built on fixed-width types because unsigned long has 64 bits on 64-bit Linux, which would break
   the 32-bit layout of structures and blobs. */
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef int32_t INT;
/* A 32-bit integer, unlike the one-byte BOOLEAN below; test it against zero, since any nonzero
   value counts as true. */
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint8_t BOOLEAN;
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint64_t DWORD64;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;
typedef uint64_t QWORD;
typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef int32_t LSTATUS;
typedef char CHAR;
/* String literals for this type need the u prefix; L"" gives wchar_t, which is 32 bits wide on
   Linux. */
typedef char16_t WCHAR;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef size_t SIZE_T;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef BOOL* PBOOL;
typedef LONG* PLONG;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void* HWND;
/* A pointer to a structure that is never completed, so the compiler rejects mixing it up with the
   void* handles in C++. */
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef DWORD ACCESS_MASK;

#define TRUE 1
#define FALSE 0
/* All bits set, not null, so a null check does not catch it. */
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define MAX_PATH 260

/* Counts 100-nanosecond steps since 1601 in two halves. The structure is only 4-byte aligned, so
   combine the halves with a shift instead of casting the pointer to a 64-bit type. */
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
/* HIWORD(0x12345678) is 0x1234 and LOWORD gives 0x5678. On a 64-bit argument, bits 32 and up are
   dropped. */
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
/* The low word comes first: MAKELONG(0x5678, 0x1234) is 0x12345678. The DWORD cast before the
   shift keeps a high word of 0x8000 or more from overflowing a signed int. */
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))

#include "winerror.h"
#include "winnls.h"
#include "winbase_format.h"
#include "winbase_kernel.h"

/* Registry */
#define HKEY_CLASSES_ROOT   ((HKEY)(ULONG_PTR)((LONG)0x80000000))
/* The cast to LONG comes first so that the value is sign-extended: on 64-bit this key is
   0xFFFFFFFF80000001, and a comparison with plain 0x80000001 fails. */
#define HKEY_CURRENT_USER   ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE  ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS          ((HKEY)(ULONG_PTR)((LONG)0x80000003))

#define KEY_QUERY_VALUE        0x0001u
#define KEY_SET_VALUE          0x0002u
#define KEY_CREATE_SUB_KEY     0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY             0x0010u
#define KEY_WOW64_64KEY        0x0100u
#define KEY_WOW64_32KEY        0x0200u
/* Combines query (0x1), enumerate (0x8) and notify (0x10) with the standard right 0x20000;
   KEY_WRITE adds set value and create subkey to the same right. */
#define KEY_READ               0x20019u
#define KEY_WRITE              0x20006u
#define KEY_ALL_ACCESS         0xF003Fu

#define REG_NONE                0u
#define REG_SZ                  1u
#define REG_EXPAND_SZ           2u
#define REG_BINARY              3u
#define REG_DWORD               4u
#define REG_DWORD_BIG_ENDIAN    5u
#define REG_LINK                6u
/* A sequence of NUL-terminated strings closed by one more NUL, so an empty string cannot be an
   element. */
#define REG_MULTI_SZ            7u
#define REG_QWORD               11u

TESSARIN_BEGIN_DECLS

/* The calling thread's last-error value (thread-local). */
WINPLATFORMAPI DWORD WINAPI GetLastError(void);
WINPLATFORMAPI void WINAPI SetLastError(DWORD dwErrCode);

/* Threads and time */
WINPLATFORMAPI DWORD WINAPI GetCurrentThreadId(void);
WINPLATFORMAPI DWORD WINAPI GetCurrentProcessId(void);
WINPLATFORMAPI void WINAPI Sleep(DWORD dwMilliseconds);
WINPLATFORMAPI void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
WINPLATFORMAPI BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
WINPLATFORMAPI BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
WINPLATFORMAPI LONG WINAPI CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);
/* Upper end of the calling thread's stack (what the thread information block calls StackBase). */
WINPLATFORMAPI void* WINAPI TessarinGetCurrentThreadStackBase(void);

/* Interlocked operations on 32-bit values (sequentially consistent). */
WINPLATFORMAPI LONG WINAPI InterlockedIncrement(LONG volatile* Addend);
/* Increment and decrement return the new value, so a reference count has dropped to nothing when
   this returns 0; InterlockedExchangeAdd returns the old value. */
WINPLATFORMAPI LONG WINAPI InterlockedDecrement(LONG volatile* Addend);
WINPLATFORMAPI LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value);
WINPLATFORMAPI LONG WINAPI InterlockedExchangeAdd(LONG volatile* Addend, LONG Value);
/* Returns the value found at Destination; the exchange took place exactly when that equals
   Comparand. */
WINPLATFORMAPI LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand);

/* Registry over the emulated machine's trees (read-only). */
WINPLATFORMAPI LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                            PHKEY phkResult);
WINPLATFORMAPI LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                            PHKEY phkResult);
/* Registry functions return their error code directly instead of through GetLastError. lpcbData
   counts bytes, not characters: "abc" stored with its terminator takes 8. */
WINPLATFORMAPI LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                               LPBYTE lpData, LPDWORD lpcbData);
WINPLATFORMAPI LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                               LPBYTE lpData, LPDWORD lpcbData);
WINPLATFORMAPI LSTATUS WINAPI RegCloseKey(HKEY hKey);

TESSARIN_END_DECLS

#endif
