// The registry stand-in's inner parts: the parsed tree of one registry.reg file, its parser, the cache that re-reads
// a file when it changed.
#ifndef TESSARIN_PLATFORM_WIN32_REGISTRY_INTERNAL_H
#define TESSARIN_PLATFORM_WIN32_REGISTRY_INTERNAL_H

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin::platform::registry {

// A key that was open when its file changed and no longer holds it.
constexpr DWORD kErrorKeyDeleted = 1018;

// The two emulated hives: HKEY_LOCAL_MACHINE in the machine tree, HKEY_CURRENT_USER in the user tree.
enum class Hive { LocalMachine, CurrentUser };

struct Value {
  std::u16string name;  // as written in the file
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct Key {
  std::map<std::u16string, Value> values;  // by folded name; the default value has the empty name
};

// One hive: every key by its folded path below the hive's root ("" is the root, segments joined by '\').
// Parents of a key written in the file exist too, as in the real registry.
struct Tree {
  std::map<std::u16string, Key> keys;
};

// Names compare without regard to ASCII case; the maps are keyed by this folded form.
std::u16string FoldName(std::u16string_view name);

// Parses regedit text ("Windows Registry Editor Version 5.00" or "REGEDIT4"; UTF-8, or UTF-16LE with its byte
// order mark). Sections must lie under the hive's own root. Returns nullopt for a malformed file.
std::optional<Tree> ParseRegistryText(std::string_view bytes, Hive hive);

// The current tree of a hive, re-read when its file changed. ERROR_SUCCESS with an empty tree when the file does
// not exist; ERROR_REGISTRY_CORRUPT for a malformed file; ERROR_ACCESS_DENIED when it cannot be read.
DWORD CurrentTree(Hive hive, std::shared_ptr<const Tree>& tree);

}  // namespace tessarin::platform::registry

#endif
