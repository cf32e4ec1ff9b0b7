/* Known folders of the emulated machine: the common application data folder is the machine tree
 * ($TESSARIN_MACHINE_DIR), the local application data folder the user tree ($TESSARIN_USER_DIR). */
#ifndef TESSARIN_SHLOBJ_H
#define TESSARIN_SHLOBJ_H

#include "windows.h"

#define CSIDL_LOCAL_APPDATA  0x001C
#define CSIDL_COMMON_APPDATA 0x0023
#define SHGFP_TYPE_CURRENT   0u

TESSARIN_BEGIN_DECLS

/* pszPath receives at most MAX_PATH characters. E_INVALIDARG for another folder, E_FAIL when the path is longer. */
WINPLATFORMAPI HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);
/* Creates the folder and every missing parent, each with mode 0700. ERROR_SUCCESS, ERROR_ALREADY_EXISTS when the
 * folder was there, or the failure's Win32 code. */
WINPLATFORMAPI int WINAPI SHCreateDirectoryExW(HWND hwnd, LPCWSTR pszPath, const SECURITY_ATTRIBUTES* psa);

TESSARIN_END_DECLS

#endif
