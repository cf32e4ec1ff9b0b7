// tessarin-trace: lists the trace modules and categories of a running process's shared trace registry and changes
// their levels and statuses while the process runs.
//
//   tessarin-trace list PID
//   tessarin-trace module PID MODULE LEVEL [inherit|enabled|disabled]
//   tessarin-trace category PID MODULE CATEGORY LEVEL [inherit|enabled|disabled]
//   tessarin-trace process PID LEVEL [enabled|disabled]
//
// MODULE is a library's file name as listed (for example libtessarin-xades.so.1), CATEGORY a category name (for
// example QVTraceGeneral). Changes take effect at the process's next trace record.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "support/TraceRegistry.h"
#include "tessarin/base/Utf.h"

namespace {

// Lets a user read or change trace settings held in another process's shared registry. main opens
// a view by process ID, takes a snapshot of the records, and then lists them or writes new levels
// and statuses into them. The snapshot names modules and categories by one-based cookies, while
// the record lookups take zero-based indexes, hence the subtractions of 1. Snapshot entries are
// used between SnapshotRecords and ReleaseRecords.
const char* StatusName(uint32_t status) {
  return status == kTraceInherit ? "inherit" : status == kTraceEnabled ? "enabled" : "disabled";
}

std::optional<UINT> ParseStatus(const char* text) {
  const std::string s = text;
  if (s == "inherit") return kTraceInherit;
  if (s == "enabled") return kTraceEnabled;
  if (s == "disabled") return kTraceDisabled;
  return std::nullopt;
}

// Base 0 accepts decimal, 0x hex and leading-zero octal, so "010" is 8. Empty text, trailing
// characters as in "4x" and values above max give nullopt.
std::optional<UINT> ParseNumber(const char* text, UINT max) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 0);
  if (!*text || *end || value > max) return std::nullopt;
  return static_cast<UINT>(value);
}

int Usage() {
  std::fprintf(stderr,
               "usage: tessarin-trace list PID\n"
               "       tessarin-trace module PID MODULE LEVEL [inherit|enabled|disabled]\n"
               "       tessarin-trace category PID MODULE CATEGORY LEVEL [inherit|enabled|disabled]\n"
               "       tessarin-trace process PID LEVEL [enabled|disabled]\n");
  return 2;
}

// The capacity bounds the read of the fixed-size name field: the callers pass 256 for processes
// and modules and 64 for categories.
std::string Name(const WCHAR* name, size_t capacity) {
  return Tessarin::Utf16ToUtf8(TraceRecordName(name, capacity));
}

void List(TraceRegistryView& view) {
  const TraceProcessRecord* process = view.Process();
  std::printf("process %u %s level %u %s names %s lines %s\n", process->processId,
              Name(process->name, 256).c_str(), process->level, process->enabled ? "enabled" : "disabled",
              process->funcAndCategoryNames ? "on" : "off", process->fileNameAndLineNo ? "on" : "off");
  for (const auto& m : view.SnapshotModules()) {
    // Cookie 3, for example, is record index 2.
    const TraceModuleRecord* module = view.ModuleRecord(static_cast<int>(m.cookie - 1));
    std::printf("module %s level %u %s\n", Name(module->name, 256).c_str(), module->level,
                StatusName(module->status));
    // Modules share one flat category list: firstCategory 5 with categoryCount 3 covers entries 5,
    // 6 and 7. Those entries are cookies too.
    for (size_t c = 0; c < m.categoryCount; ++c) {
      const TraceCategoryRecord* category =
          view.CategoryRecord(static_cast<int>(view.SnapshotCategories()[m.firstCategory + c] - 1));
      std::printf("  category %s level %u %s\n", Name(category->name, 64).c_str(), category->level,
                  StatusName(category->status));
    }
  }
}

// The snapshot entry of the module named name, or nullptr.
const TraceRegistryView::SnapshotModule* FindModule(TraceRegistryView& view, const std::string& name) {
  for (const auto& m : view.SnapshotModules())
    if (Name(view.ModuleRecord(static_cast<int>(m.cookie - 1))->name, 256) == name) return &m;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  const auto pid = ParseNumber(argv[2], 0xFFFFFFFFu);
  if (!pid) return Usage();
  std::unique_ptr<TraceRegistryView> view(OpenTraceRegistryOfProcess(*pid));
  if (!view) {
    std::fprintf(stderr, "tessarin-trace: process %u has no trace registry\n", *pid);
    return 1;
  }
  view->SnapshotRecords();
  int result = 0;
  if (command == "list" && argc == 3) {
    List(*view);
  } else if (command == "process" && (argc == 4 || argc == 5)) {
    const auto level = ParseNumber(argv[3], 4);
    // A status left out means enabled, so setting a level also switches tracing on. The module and
    // category commands do the same.
    const auto status = argc == 5 ? ParseStatus(argv[4]) : std::optional<UINT>(kTraceEnabled);
    // The process is the top level and has nothing to inherit from, so that status is refused
    // here.
    if (!level || !status || *status == kTraceInherit) return Usage();
    view->Process()->level = *level;
    view->Process()->enabled = *status == kTraceEnabled;
  } else if ((command == "module" && (argc == 5 || argc == 6)) ||
             (command == "category" && (argc == 6 || argc == 7))) {
    const bool isModule = command == "module";
    // The category command has one more name before the level, which shifts the level from
    // argument 4 to 5. A status is present when argc is levelArg + 2: 6 for module, 7 for
    // category.
    const int levelArg = isModule ? 4 : 5;
    const auto level = ParseNumber(argv[levelArg], 4);
    const auto status = argc == levelArg + 2 ? ParseStatus(argv[levelArg + 1]) : std::optional<UINT>(kTraceEnabled);
    if (!level || !status) return Usage();
    const auto* module = FindModule(*view, argv[3]);
    if (!module) {
      std::fprintf(stderr, "tessarin-trace: no module %s in process %u\n", argv[3], *pid);
      result = 1;
    } else if (isModule) {
      // Takes the cookie itself, not the record index, so nothing is subtracted.
      SetTraceModuleLevel(view.get(), module->cookie, *level, *status);
    } else {
      // Starts as not found and is cleared on a match. The loop goes on after a match, so
      // categories sharing the name are changed together.
      result = 1;
      for (size_t c = 0; c < module->categoryCount; ++c) {
        TraceCategoryRecord* category =
            view->CategoryRecord(static_cast<int>(view->SnapshotCategories()[module->firstCategory + c] - 1));
        if (Name(category->name, 64) != argv[4]) continue;
        category->level = *level;
        category->status = *status;
        result = 0;
      }
      if (result) std::fprintf(stderr, "tessarin-trace: no category %s in module %s\n", argv[4], argv[3]);
    }
  } else {
    return Usage();
  }
  // Placed after the last use of module and category, which refer to the snapshot. A name that was
  // not found also ends here, with result 1.
  view->ReleaseRecords();
  view->Close(true);
  return result;
}
