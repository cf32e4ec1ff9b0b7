/*
 * Reads one DWORD policy from the registry, the machine key first and the user key as fallback,
 * and caps the result. Both keys are opened before either value is queried, so a user key that
 * cannot be opened fails the call even when the machine key holds the value. The holders close the
 * keys on every way out, a throw included.
 */
#include "cades/OcspCheckPolicy.h"

#include <memory>
#include <type_traits>

#include "support/Trace.h"

namespace {

constexpr char kSite[] = "COcspCheck::verifyCertificateInOcspResponse";
constexpr char kValueName[] = "AllowedExceedingTSPoverOCSPTime";
constexpr char16_t kKeyPath[] = u"Software\\Policies\\Tessarin\\CAdES";
constexpr char16_t kValueNameW[] = u"AllowedExceedingTSPoverOCSPTime";
constexpr DWORD kDefaultSeconds = 1;
constexpr DWORD kMaxSeconds = 10;

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Opens the policy key of root: the key, or an empty holder when it does not exist; another error is returned.
LSTATUS OpenPolicyKey(HKEY root, KeyPtr& key) {
  HKEY opened = nullptr;
  const LSTATUS status = RegOpenKeyExW(root, kKeyPath, 0, KEY_QUERY_VALUE, &opened);
  if (status == ERROR_SUCCESS) key.reset(opened);
  // A key that does not exist counts as success with an empty holder, which the caller reads as
  // "no policy here".
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// The value under key: true with it, false when it is not there; other errors are thrown.
bool QueryPolicyValue(HKEY key, const char* scope, DWORD& value) {
  QV_TRACE_DETAIL(kSite, "Loading policy \"%s\" (%s)...\n", kValueName, scope);
  DWORD type = 0;
  DWORD data = 0;
  DWORD cb = sizeof data;
  LSTATUS status = RegQueryValueExW(key, kValueNameW, nullptr, &type, reinterpret_cast<BYTE*>(&data), &cb);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  // Another type of at most four bytes, such as a short REG_BINARY, would be read without an
  // error, so the type is checked separately.
  if (status == ERROR_SUCCESS && type != REG_DWORD) status = ERROR_INVALID_DATA;
  if (status != ERROR_SUCCESS) {
    QV_TRACE_DETAIL(kSite, "Loading policy \"%s\" failed (0x%.8X).\n", kValueName, static_cast<unsigned>(status));
    AtlThrow(HRESULT_FROM_WIN32(status));
  }
  value = data;
  return true;
}

}  // namespace

bool ReadAllowedExceedingTspOverOcspTime(DWORD& seconds) {
  KeyPtr machine;
  KeyPtr user;
  for (auto [root, key] : {std::pair{HKEY_LOCAL_MACHINE, &machine}, std::pair{HKEY_CURRENT_USER, &user}}) {
    if (const LSTATUS status = OpenPolicyKey(root, *key); status != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(status));
      return false;
    }
  }
  DWORD value = kDefaultSeconds;
  // The user key is asked only when the machine key or its value is absent. The second result can
  // be ignored because value is written only on success and otherwise keeps the default.
  if (!(machine && QueryPolicyValue(machine.get(), "LM", value)) && user) QueryPolicyValue(user.get(), "CU", value);
  QV_TRACE_DETAIL(kSite, "Loading policy \"%s\" succeeded (%d).\n", kValueName, static_cast<int>(value));
  // The trace shows the configured number, the caller gets the capped one: 25 becomes 10, 0 stays
  // 0.
  seconds = value > kMaxSeconds ? kMaxSeconds : value;
  return true;
}
