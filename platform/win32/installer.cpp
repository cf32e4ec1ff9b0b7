// The installer's component lookup over the machine tree's registry (see msi.h).
#include <msi.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

// The state returned tells where the lookup ended: UNKNOWN when the key or a REG_SZ value for the
// product is not found, ABSENT when the recorded path is no regular file, LOCAL when it is.
extern "C" INSTALLSTATE WINAPI MsiGetComponentPathA(LPCSTR szProduct, LPCSTR szComponent, LPSTR lpPathBuf,
                                                    LPDWORD pcchBuf) {
  if (!szProduct || !szComponent || (lpPathBuf && !pcchBuf)) return INSTALLSTATE_INVALIDARG;
  const std::string key = std::string("SOFTWARE\\Tessarin\\Installer\\Components\\") + szComponent;
  HKEY hkey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &hkey) != ERROR_SUCCESS)
    return INSTALLSTATE_UNKNOWN;
  DWORD type = 0, size = 0;
  std::vector<BYTE> data;
  // The first query, without a buffer, yields only type and size, so a value of another type is
  // turned down before its data is fetched.
  LSTATUS status = RegQueryValueExA(hkey, szProduct, nullptr, &type, nullptr, &size);
  if (status == ERROR_SUCCESS && type == REG_SZ) {
    // The spare byte keeps the buffer non-empty even for a value of size 0.
    data.resize(size + 1);
    status = RegQueryValueExA(hkey, szProduct, nullptr, &type, data.data(), &size);
  }
  RegCloseKey(hkey);
  if (status != ERROR_SUCCESS || type != REG_SZ) return INSTALLSTATE_UNKNOWN;
  // The stored size may count a terminator, which must not become part of the path.
  const std::string path(reinterpret_cast<const char*>(data.data()), strnlen(reinterpret_cast<const char*>(data.data()), size));
  INSTALLSTATE state = INSTALLSTATE_LOCAL;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) state = INSTALLSTATE_ABSENT;
  if (pcchBuf) {
    if (lpPathBuf && *pcchBuf > 0) {
      // With room for 4 and the path "/opt/x", "/opt" is cut to "/op" plus the terminator; the
      // state becomes MOREDATA, replacing even ABSENT, and the count reports 6, without the
      // terminator.
      const size_t n = std::min<size_t>(path.size(), *pcchBuf - 1);
      std::memcpy(lpPathBuf, path.data(), n);
      lpPathBuf[n] = 0;
      if (n < path.size()) state = INSTALLSTATE_MOREDATA;
    }
    *pcchBuf = static_cast<DWORD>(path.size());
  }
  return state;
}
