// Test support: the current user's personal store of the emulated machine, filled from the test PKI's PFX files.
#ifndef TESSARIN_TESTS_XADES_ENCRYPT_MACHINE_H
#define TESSARIN_TESTS_XADES_ENCRYPT_MACHINE_H

#include <string>

namespace tessarin::test {

// Points TESSARIN_USER_DIR at a new empty user tree: no certificates, no key containers.
void UseFreshUserTree();
// Imports <family>/<name>.pfx: its certificates that have a private key go into the current user's "My" store, the
// key into a container of the user tree.
void ImportIntoMy(const std::string& family, const std::string& name);

}  // namespace tessarin::test

#endif
