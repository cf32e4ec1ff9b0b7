/* Kernel objects of the Tessarin platform stand-in: files, named file mappings and their views, named events,
 * loaded modules, local time and debugger output. Every handle is looked up in the platform's handle registry;
 * CloseHandle releases files, mappings and events alike.
 *
 * Linux forms: a file is an open descriptor, always opened with O_NOFOLLOW and O_CLOEXEC (FILE_APPEND_DATA without
 * GENERIC_WRITE appends with O_APPEND); a named file mapping backed by the paging file is POSIX shared memory "/"
 * + name, created with O_EXCL and mode 0600 and unlinked when this process's last handle and view of a mapping it
 * created are gone (an object of that name that this process does not hold is stale, left by a dead process with
 * the same id, and is replaced); an event is a POSIX named semaphore "/" + name and SetEvent posts it; a module is
 * a dlopen handle; debugger output goes to stderr. */
#ifndef TESSARIN_WINBASE_KERNEL_H
#define TESSARIN_WINBASE_KERNEL_H

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef INT_PTR (*FARPROC)(void);

/* Files */
#define GENERIC_READ          0x80000000u
#define GENERIC_WRITE         0x40000000u
#define FILE_APPEND_DATA      0x00000004u
#define FILE_SHARE_READ       0x00000001u
#define FILE_SHARE_WRITE      0x00000002u
#define CREATE_NEW            1u
#define CREATE_ALWAYS         2u
#define OPEN_EXISTING         3u
#define OPEN_ALWAYS           4u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

/* File mappings */
#define PAGE_READWRITE        0x04u
#define SEC_RESERVE           0x04000000u
#define FILE_MAP_WRITE        0x0002u
#define FILE_MAP_READ         0x0004u
#define FILE_MAP_ALL_ACCESS   0x000F001Fu

/* Events */
#define EVENT_MODIFY_STATE    0x0002u

/* Modules */
#define LOAD_WITH_ALTERED_SEARCH_PATH                  0x00000008u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT   0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS         0x00000004u

TESSARIN_BEGIN_DECLS

WINPLATFORMAPI HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                         LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                         DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
/* One write(2) of the whole buffer (repeated only for what a signal interrupted). */
WINPLATFORMAPI BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                     LPDWORD lpNumberOfBytesWritten, LPVOID lpOverlapped);
WINPLATFORMAPI BOOL WINAPI CloseHandle(HANDLE hObject);

/* hFile must be INVALID_HANDLE_VALUE (the paging file) and lpName set; the size is reserved whole. */
WINPLATFORMAPI HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect,
                                                DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName);
WINPLATFORMAPI HANDLE WINAPI OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
/* The whole mapping when dwNumberOfBytesToMap is 0. */
WINPLATFORMAPI LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                                           DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
WINPLATFORMAPI BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress);
/* Whether lpBaseAddress is the start of a view that this process holds of the object behind hFileMappingObject
 * (compared with the platform's record of its views; the address is never read). */
WINPLATFORMAPI BOOL WINAPI TessarinIsViewOfFileMapping(HANDLE hFileMappingObject, LPCVOID lpBaseAddress);

WINPLATFORMAPI HANDLE WINAPI OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
WINPLATFORMAPI BOOL WINAPI SetEvent(HANDLE hEvent);

/* GetModuleHandleA(NULL) is the program; a name is found only when already loaded (no reference is added). */
WINPLATFORMAPI HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
/* Only with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS: the module that holds the address lpModuleName. */
WINPLATFORMAPI BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
WINPLATFORMAPI DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
WINPLATFORMAPI DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
WINPLATFORMAPI HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
WINPLATFORMAPI HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
WINPLATFORMAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
WINPLATFORMAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule);

WINPLATFORMAPI void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime);
WINPLATFORMAPI void WINAPI OutputDebugStringA(LPCSTR lpOutputString);

/* Private-profile (.ini) strings: [section] and key=value lines, names compared without regard to case, the file
 * read as UTF-8. */
WINPLATFORMAPI DWORD WINAPI GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                                     LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName);

TESSARIN_END_DECLS

#endif
