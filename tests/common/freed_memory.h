// Test support for programs that check that secrets are wiped before their memory is freed. Linking freed_memory.cpp
// replaces the program's global allocation functions, so only programs of their own use it.
#ifndef TESSARIN_TESTS_COMMON_FREED_MEMORY_H
#define TESSARIN_TESTS_COMMON_FREED_MEMORY_H

#include <functional>
#include <string>
#include <vector>

namespace tessarin::test {

// The number of heap blocks freed (through operator delete) while f runs that hold any of the byte strings.
int CopiesFreedBy(const std::vector<std::string>& texts, const std::function<void()>& f);

}  // namespace tessarin::test

#endif
