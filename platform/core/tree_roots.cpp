/*
 * Works out the machine and user directory roots from environment variables, with fixed paths or
 * the password database as fallback; it only builds paths and creates nothing.
 */
#include "platform/core/tree_roots.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tessarin::core {
namespace {

namespace fs = std::filesystem;

// A variable's value, nullptr when it is unset or empty.
const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

fs::path PasswordDatabaseHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, hence the test of found. pw_dir points
  // into buffer, so the returned path must hold its own copy.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return found->pw_dir;
  return "/";
}

fs::path Home() {
  if (const char* home = Variable("HOME")) return home;
  return PasswordDatabaseHome();
}

}  // namespace

fs::path MachineTreeRoot() {
  if (const char* dir = Variable("TESSARIN_MACHINE_DIR")) return dir;
  return "/var/lib/tessarin";
}

fs::path UserTreeRoot() {
  if (const char* dir = Variable("TESSARIN_USER_DIR")) return dir;
  if (const char* data = Variable("XDG_DATA_HOME"); data && *data == '/') return fs::path(data) / "tessarin";
  return Home() / ".local/share/tessarin";
}

}  // namespace tessarin::core
