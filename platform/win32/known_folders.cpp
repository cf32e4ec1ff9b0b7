// Known folders over the emulated machine's trees, and folder creation with mode 0700.
#include <shlobj.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/core/tree_roots.h"
#include "platform/win32/kernel_objects.h"
#include "platform/win32/string_conversion.h"

extern "C" HRESULT WINAPI SHGetFolderPathW(HWND /*hwnd*/, int csidl, HANDLE /*hToken*/, DWORD /*dwFlags*/,
                                           LPWSTR pszPath) {
  if (!pszPath || (csidl != CSIDL_COMMON_APPDATA && csidl != CSIDL_LOCAL_APPDATA)) return E_INVALIDARG;
  // The caller's buffer holds an empty string on the failures below.
  pszPath[0] = 0;
  const auto path = tessarin::platform::StrictUtf8ToUtf16(
      tessarin::core::TreeRoot(csidl == CSIDL_COMMON_APPDATA).string());
  // The terminator needs a place too: with MAX_PATH at 260, a path of 259 units still fits.
  if (!path || path->size() >= MAX_PATH) return E_FAIL;
  std::copy(path->begin(), path->end(), pszPath);
  pszPath[path->size()] = 0;
  return S_OK;
}

extern "C" int WINAPI SHCreateDirectoryExW(HWND /*hwnd*/, LPCWSTR pszPath, const SECURITY_ATTRIBUTES* /*psa*/) {
  const auto path = pszPath ? tessarin::platform::StrictUtf16ToUtf8(pszPath) : std::nullopt;
  // Only absolute paths are accepted, so the result does not depend on the current directory.
  if (!path || path->empty() || (*path)[0] != '/') return static_cast<int>(ERROR_BAD_ARGUMENTS);
  struct stat st{};
  if (::stat(path->c_str(), &st) == 0) return static_cast<int>(S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS);
  // Creates the path from the top down: "/a/b" gives "/a", then "/a/b" once no slash is left. The
  // search starts at 1 to skip the root.
  for (size_t slash = path->find('/', 1);; slash = path->find('/', slash + 1)) {
    const std::string part = path->substr(0, slash);
    // EEXIST is normal for parents, and also covers a directory that another process made since
    // the stat.
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return static_cast<int>(tessarin::platform::Win32ErrorFromErrno(errno));
    if (slash == std::string::npos) break;
  }
  return static_cast<int>(ERROR_SUCCESS);
}
