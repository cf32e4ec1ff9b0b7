/*
 * Gives a test program its private folder tree and small file and process helpers. The first call
 * that reaches Holder() creates the root with its machine and user folders and sets the two
 * environment variables, so it must come before any code that reads them. The tree is removed when
 * the static holder is destroyed at normal exit.
 */
#include "tests/common/test_env.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessarin::test {

namespace fs = std::filesystem;

namespace {

fs::path CreateRoot() {
  // mkdtemp overwrites the six X's in place, so the pattern must be a writable string and holds
  // the real path afterwards.
  std::string pattern = (fs::temp_directory_path() / "tessarin-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  fs::path root(pattern);
  fs::create_directories(root / "machine");
  fs::create_directories(root / "user");
  ::setenv("TESSARIN_MACHINE_DIR", (root / "machine").c_str(), 1);
  ::setenv("TESSARIN_USER_DIR", (root / "user").c_str(), 1);
  return root;
}

struct RootHolder {
  fs::path path = CreateRoot();
  ~RootHolder() {
    // Any value of the variable keeps the tree, even an empty one. The error_code overload keeps a
    // failed removal from throwing out of the destructor.
    if (!std::getenv("TESSARIN_KEEP_TEST_DIRS")) {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  }
};

RootHolder& Holder() {
  // A function-local static is built on first use, and once only even if several threads arrive
  // together.
  static RootHolder holder;
  return holder;
}

fs::path FromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) throw std::runtime_error(std::string(name) + " is not set: run the tests through ctest");
  return fs::path(v);
}

}  // namespace

const fs::path& TempRoot() { return Holder().path; }
fs::path MachineDir() { return TempRoot() / "machine"; }
fs::path UserDir() { return TempRoot() / "user"; }
fs::path SourceDir() { return FromEnv("TESSARIN_SOURCE_DIR"); }
fs::path BinaryDir() { return FromEnv("TESSARIN_BINARY_DIR"); }

const fs::path& SharedPkiDir() {
  static const fs::path dir = [] {
    const char* v = std::getenv("TESSARIN_SHARED_PKI");
    if (!v) throw std::runtime_error("TESSARIN_SHARED_PKI is not set: the test needs FIXTURES_REQUIRED test_pki");
    return fs::path(v);
  }();
  return dir;
}

fs::path MakeTempDir(const std::string& prefix) {
  std::string pattern = (TempRoot() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return fs::path(pattern);
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void BackdateStoreFolders(const fs::path& store, long secondsAgo) {
  const timespec when{std::time(nullptr) - secondsAgo, 0};
  // utimensat takes the access time first and the modification time second; both get the same
  // moment.
  const timespec times[2] = {when, when};
  for (const fs::path& p : {store, store / "certs", store / "crls"})
    if (fs::exists(p) && utimensat(AT_FDCWD, p.c_str(), times, 0) != 0)
      throw std::runtime_error("cannot backdate " + p.string());
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  const std::string s = ReadFile(path);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns -1 both when the pipe cannot be opened and when the shell did not exit normally, for
// example on a signal. In the first case output is left untouched. The pipe is read to its end
// before pclose, so a command with much output is not cut off.
int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  const int status = ::pclose(pipe);
  if (output) *output = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tessarin::test
