// The roots of the two directory trees that hold the emulated Windows machine's state.
//
// Machine tree (HKEY_LOCAL_MACHINE, LocalMachine stores, machine key containers, common application data):
//   $TESSARIN_MACHINE_DIR, else /var/lib/tessarin.
// User tree (HKEY_CURRENT_USER, CurrentUser stores, user key containers, local application data, URL cache):
//   $TESSARIN_USER_DIR, else $XDG_DATA_HOME/tessarin, else <home>/.local/share/tessarin, where <home> is $HOME,
//   else the home directory that the password database gives the effective user, else "/".
//
// As the XDG base-directory rules say, a variable that is set to the empty string counts as unset, and so does an
// XDG_DATA_HOME that is not an absolute path. The environment is read on every call, so the roots follow changes
// a process makes to it.
#ifndef TESSARIN_PLATFORM_CORE_TREE_ROOTS_H
#define TESSARIN_PLATFORM_CORE_TREE_ROOTS_H

#include <filesystem>

namespace tessarin::core {

std::filesystem::path MachineTreeRoot();
std::filesystem::path UserTreeRoot();

// MachineTreeRoot() or UserTreeRoot().
inline std::filesystem::path TreeRoot(bool machine) { return machine ? MachineTreeRoot() : UserTreeRoot(); }

}  // namespace tessarin::core

#endif
