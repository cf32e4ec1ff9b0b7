// What the benchmarks that run the library in a temporary emulated machine share: the machine's folders, the test
// PKI made in it, the keys of a PFX file in the current user's "My" store, and whole-file reads and writes.
#ifndef TESSARIN_BENCH_COMMON_TEST_MACHINE_H
#define TESSARIN_BENCH_COMMON_TEST_MACHINE_H

#include <windows.h>
#include <wincrypt.h>

#include <filesystem>
#include <string>

namespace tessarin::bench {

std::string ReadAll(const std::filesystem::path& p);
void WriteAll(const std::filesystem::path& p, const std::string& bytes);

// A fresh folder /tmp/tessarin-<name>-XXXXXX with the two trees of an emulated machine (machine/ and user/), the
// platform pointed at them for the rest of the process. Throws when it cannot be made.
std::filesystem::path MakeEmulatedMachine(const char* name);

// The test PKI (tests/pki/make_pki.py) made in dir/pki with addresses that lead nowhere; returns its password.
std::string MakeTestPki(const std::filesystem::path& dir);

// Adds the certificates of the PFX file that come with a private key to the current user's "My" store; returns
// the last one added (the caller frees it). Throws when the file does not import or nothing is added.
PCCERT_CONTEXT AddPfxKeysToMy(const std::filesystem::path& pfx, const std::string& password);

}  // namespace tessarin::bench

#endif
