// The .trc settings file: process, module and category levels in bulk, read with the private-profile reader.
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/TraceRegistry.h"
#include "tessarin/base/Utf.h"

namespace {

// Counts the terminating NUL, so a longer value comes back cut to 259 characters.
constexpr DWORD kValueChars = 260;

// A missing file, section or key yields the empty default, so callers cannot tell absent from
// empty and treat both alike.
std::string ProfileString(const std::u16string& file, const std::u16string& section, const std::u16string& key) {
  WCHAR buffer[kValueChars] = {};
  const DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), u"", buffer, kValueChars, file.c_str());
  return Tessarin::Utf16ToUtf8(std::u16string_view(buffer, n));
}

std::u16string Numbered(const char16_t* prefix, unsigned i) {
  return prefix + Tessarin::Utf8ToUtf16(std::to_string(i));
}

// Any number above 1 disables, so an unknown status never turns output on.
UINT MapStatus(unsigned status) { return status == 0 ? kTraceInherit : status == 1 ? kTraceEnabled : kTraceDisabled; }

// "Level:%u, Status:%u, Name:%s": the name is one word of at most 63 characters (a longer one names no category).
bool ParseCategory(const std::string& text, unsigned* level, unsigned* status, std::string* name) {
  int consumed = 0;
  // The %n conversion is not counted in the result, so consumed has to show that ", Name:" matched
  // too. "Level:4, Status:1, Name:QVTraceGeneral" gives 2 with consumed = 24, where the name
  // starts; without the Name part the result is still 2, but consumed stays 0.
  if (std::sscanf(text.c_str(), "Level:%u, Status:%u, Name:%n", level, status, &consumed) != 2 || consumed == 0)
    return false;
  const std::string rest = text.substr(static_cast<size_t>(consumed));
  const size_t end = rest.find_first_of(" \t");
  *name = rest.substr(0, end);
  return !name->empty();
}

// Leaves the registry untouched unless the section names a registered module and all three numbers
// of its Settings value parse.
void ApplyModuleSection(TraceRegistryView* view, const std::u16string& file, const std::u16string& section) {
  UINT index = 0;
  const std::u16string path = Tessarin::Utf8ToUtf16(ProfileString(file, section, u"Name"));
  if (path.empty() || !view->FindModuleByPath(path, &index)) return;
  unsigned categoryCount = 0, level = 0, status = 0;
  if (std::sscanf(ProfileString(file, section, u"Settings").c_str(), "CategoryCount:%u, Level:%u, Status:%u",
                  &categoryCount, &level, &status) != 3)
    return;
  // The registry index counts from 0, while a module cookie is index + 1.
  SetTraceModuleLevel(view, index + 1, level, MapStatus(status));
  const TraceModuleRecord* module = view->ModuleRecord(static_cast<int>(index));
  // The registry's own category count caps the loop, so a huge number in the file cannot keep it
  // running.
  for (unsigned j = 1; j <= categoryCount && j <= view->CategoryCount(); ++j) {
    unsigned categoryLevel = 0, categoryStatus = 0;
    std::string name;
    if (!ParseCategory(ProfileString(file, section, Numbered(u"Category", j)), &categoryLevel, &categoryStatus,
                       &name) ||
        name.size() > kTraceRecordNameChars)
      continue;
    const std::u16string wanted = Tessarin::Utf8ToUtf16(name);
    int32_t next = module->firstCategory;
    // The step limit ends the walk even if the links form a cycle; a record with another owner
    // stamp no longer belongs to this module and ends it too.
    for (uint32_t steps = 0; steps < view->CategoryCount(); ++steps) {
      TraceCategoryRecord* category = view->CategoryRecord(next);
      if (!category || category->ownerStamp != module->stamp) break;
      if (TraceRecordName(category->name, 64) == wanted) {
        category->level = categoryLevel;
        category->status = MapStatus(categoryStatus);
      }
      next = category->next;
    }
  }
}

}  // namespace

BOOL LoadTraceSettingsFile(const std::u16string& path) {
  std::error_code error;
  // An absent file is no failure: nothing changes and the result is TRUE.
  if (!std::filesystem::is_regular_file(Tessarin::Utf16ToUtf8(path), error)) return TRUE;
  TraceRegistryView* view = CurrentTraceRegistry();
  if (!view) return FALSE;
  TraceProcessRecord* process = view->Process();
  process->settingsFileLoaded = 1;
  unsigned moduleCount = 0, level = 0;
  char enabled = 0, names = 0, lines = 0;
  const int fields = std::sscanf(ProfileString(path, u"Process", u"Info").c_str(),
                                 "ModuleCount:%u, Level:%u, Enabled:%c, FuncAndCategoryNames:%c, FileNameAndLineNo:%c",
                                 &moduleCount, &level, &enabled, &names, &lines);
  // The level is applied even when the rest fails to parse. Each flag must be a single character:
  // "Enabled:true" stops after the t with 3 fields, so the level is set, the flags and modules
  // stay as they were, and the result is FALSE.
  if (fields >= 2) process->level = level;
  if (fields != 5) return FALSE;
  process->enabled = enabled != 'f';
  process->funcAndCategoryNames = names != 'f';
  process->fileNameAndLineNo = lines != 'f';
  for (unsigned i = 1; i <= moduleCount && i <= view->ModuleCount(); ++i) {
    const std::u16string section = Tessarin::Utf8ToUtf16(ProfileString(path, u"Process", Numbered(u"Module", i)));
    if (!section.empty()) ApplyModuleSection(view, path, section);
  }
  SignalTraceTool();
  return TRUE;
}
