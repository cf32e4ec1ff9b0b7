// Test support: every test program runs against fresh emulated machine and user trees in a temporary folder.
#ifndef TESSARIN_TESTS_COMMON_TEST_ENV_H
#define TESSARIN_TESTS_COMMON_TEST_ENV_H

#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

namespace tessarin::test {

// The temporary root of this test program; removed when the program ends.
const std::filesystem::path& TempRoot();
// TESSARIN_MACHINE_DIR and TESSARIN_USER_DIR of this test program (folders under TempRoot()).
std::filesystem::path MachineDir();
std::filesystem::path UserDir();
// The source and build folders of the project (from CTest's environment).
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();
// The test PKI of tests/pki/make_pki.py that CTest's fixture "test_pki" makes once per run; a test program that
// reads it declares FIXTURES_REQUIRED test_pki (without it, this throws). Every program shares it read-only: a test
// that must change a file copies it into a MakeTempDir() folder first. Its distribution points, AIA and OCSP URLs
// name ports 1, 2 and 3 of 127.0.0.1, where nothing listens (the loopback servers serve a PKI of their own, see
// tests/servers).
const std::filesystem::path& SharedPkiDir();
// A new empty folder under TempRoot().
std::filesystem::path MakeTempDir(const std::string& prefix);

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);

// Sets the modification time of a system store's folders (the store's, certs/ and crls/) to `secondsAgo` in the
// past, as if the store had last changed then: only a changed folder can then make the next open read it again.
// Throws when a folder that exists cannot be changed.
void BackdateStoreFolders(const std::filesystem::path& store, long secondsAgo);

// Runs a shell command; returns its exit status and, when output is given, what it printed on stdout.
int RunCommand(const std::string& command, std::string* output = nullptr);

}  // namespace tessarin::test

#endif
