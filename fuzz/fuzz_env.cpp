/*
 * Creates a private root folder when libFuzzer calls LLVMFuzzerInitialize, before the first input,
 * and keeps its path in one static from which MachineDir, UserDir and the clean-up at exit all
 * derive theirs.
 */
#include "fuzz/fuzz_env.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace tessarin::fuzz {

namespace {

std::filesystem::path& Root() {
  static std::filesystem::path root;
  return root;
}

void RemoveRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(Root(), ignored);
}

void UseFreshTrees() {
  // mkdtemp overwrites the six X in place, so the pattern has to be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "tessarin-fuzz-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  Root() = pattern;
  std::filesystem::create_directories(MachineDir());
  std::filesystem::create_directories(UserDir());
  ::setenv("TESSARIN_MACHINE_DIR", MachineDir().c_str(), 1);
  ::setenv("TESSARIN_USER_DIR", UserDir().c_str(), 1);
  // Registered after Root() has built its static, so the handler runs before that path is
  // destroyed.
  std::atexit(RemoveRoot);
}

}  // namespace

std::filesystem::path MachineDir() { return Root() / "machine"; }
std::filesystem::path UserDir() { return Root() / "user"; }

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

}  // namespace tessarin::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tessarin::fuzz::UseFreshTrees();
  return 0;
}
