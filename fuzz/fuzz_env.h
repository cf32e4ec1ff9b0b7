// Shared set-up of the fuzz targets: every target runs against fresh emulated machine and user trees.
#ifndef TESSARIN_FUZZ_FUZZ_ENV_H
#define TESSARIN_FUZZ_FUZZ_ENV_H

#include <filesystem>
#include <string_view>

namespace tessarin::fuzz {

// Every target links this file's LLVMFuzzerInitialize, which points TESSARIN_MACHINE_DIR and TESSARIN_USER_DIR
// at two new empty folders under a fresh temporary folder before anything reads the trees; the folder is removed
// when the process exits. These are the two folders.
std::filesystem::path MachineDir();
std::filesystem::path UserDir();

// Writes bytes to path, replacing the file.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tessarin::fuzz

#endif
