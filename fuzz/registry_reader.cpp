// The registry.reg reader, through the registry functions: the input is written as the registry.reg of both the
// machine and the user tree, then every key that a "[...]" line names is opened under both roots (whole, and
// relative to its first segment), and every value that a line below it names is queried in the wide and the
// narrow form.
#include <windows.h>
#include <winnls.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_env.h"
#include "fuzz/walk.h"

using namespace tessarin::fuzz;

namespace {

// The input as UTF-16, the way the reader sees it: UTF-16LE after a byte order mark, else UTF-8.
std::u16string Text(const uint8_t* data, size_t size) {
  std::u16string text;
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    for (size_t i = 2; i + 1 < size; i += 2) text.push_back(char16_t(data[i] | data[i + 1] << 8));
    return text;
  }
  const auto* narrow = reinterpret_cast<const char*>(data);
  const int n = MultiByteToWideChar(CP_UTF8, 0, narrow, int(size), nullptr, 0);
  text.resize(size_t(n));
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, narrow, int(size), text.data(), n);
  return text;
}

std::string Narrow(const std::u16string& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 1), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out.c_str();
}

// The name of a value line ("name"=... with regedit's \\ and \" escapes, or @= for the default value).
std::optional<std::u16string> ValueName(const std::u16string& line) {
  if (line.starts_with(u"@")) return std::u16string();
  std::u16string name;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == u'"') return name;
    if (line[i] == u'\\' && i + 1 < line.size()) ++i;
    name.push_back(line[i]);
  }
  return std::nullopt;
}

template <class Query>
void QueryValue(Query query) {
  DWORD type = 0, size = 0;
  if (query(&type, nullptr, nullptr) != ERROR_SUCCESS) return;
  if (query(&type, nullptr, &size) != ERROR_SUCCESS) std::abort();  // found once, found again
  std::vector<BYTE> data(size);
  DWORD filled = size;
  if (query(&type, data.data(), &filled) != ERROR_SUCCESS || filled != size) std::abort();
  Touch(data.data(), data.size());
}

void Query(HKEY key, const std::u16string& name) {
  const LPCWSTR wide = name.empty() ? nullptr : name.c_str();
  QueryValue([&](DWORD* t, BYTE* d, DWORD* n) { return RegQueryValueExW(key, wide, nullptr, t, d, n); });
  const std::string narrow = Narrow(name);
  QueryValue([&](DWORD* t, BYTE* d, DWORD* n) { return RegQueryValueExA(key, narrow.c_str(), nullptr, t, d, n); });
}

// Opens path below root, whole and as first segment then the rest; the keys opened.
std::vector<HKEY> Open(HKEY root, const std::u16string& path) {
  std::vector<HKEY> keys;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) keys.push_back(key);
  const size_t sep = path.find(u'\\');
  HKEY parent = nullptr;
  if (sep != std::u16string::npos &&
      RegOpenKeyExA(root, Narrow(path.substr(0, sep)).c_str(), 0, KEY_READ, &parent) == ERROR_SUCCESS) {
    if (RegOpenKeyExW(parent, path.c_str() + sep + 1, 0, KEY_READ, &key) == ERROR_SUCCESS) keys.push_back(key);
    RegCloseKey(parent);
  }
  return keys;
}

void CloseAll(std::vector<HKEY>& keys) {
  for (HKEY k : keys) RegCloseKey(k);
  keys.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  WriteFile(MachineDir() / "registry.reg", bytes);
  WriteFile(UserDir() / "registry.reg", bytes);
  const std::u16string text = Text(data, size);
  std::vector<HKEY> open;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == u'\r' || line.back() == u' ')) line.pop_back();
    if (line.size() > 2 && line.front() == u'[' && line.back() == u']') {
      CloseAll(open);
      const std::u16string section = line.substr(1, line.size() - 2);
      const size_t sep = section.find(u'\\');
      const std::u16string path = sep == std::u16string::npos ? std::u16string() : section.substr(sep + 1);
      for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        for (HKEY k : Open(root, path)) open.push_back(k);
    } else if (!line.empty() && (line.front() == u'"' || line.front() == u'@')) {
      if (const auto name = ValueName(line))
        for (HKEY k : open) Query(k, *name);
    }
  }
  CloseAll(open);
  return 0;
}
