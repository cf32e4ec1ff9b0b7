// Writing the emulated hives from a test.
#ifndef TESSARIN_TESTS_REGISTRY_REGISTRY_FIXTURE_H
#define TESSARIN_TESTS_REGISTRY_REGISTRY_FIXTURE_H

#include <string>

#include "tests/common/test_env.h"

namespace tessarin::test {

// Puts the signature line and a blank line before body, so callers pass only key and value lines;
// a test that needs another header calls WriteFile itself.
inline void WriteMachineRegistry(const std::string& body) {
  WriteFile(MachineDir() / "registry.reg", "Windows Registry Editor Version 5.00\r\n\r\n" + body);
}

inline void WriteUserRegistry(const std::string& body) {
  WriteFile(UserDir() / "registry.reg", "Windows Registry Editor Version 5.00\r\n\r\n" + body);
}

}  // namespace tessarin::test

#endif
