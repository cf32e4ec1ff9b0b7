// The shared trace registry: one named shared-memory block per process that holds the live trace levels of every
// library of the process that traces this way, and that an external trace tool may attach to from another process
// to list the libraries and categories and change their levels.
//
// Layout (little-endian, offsets from the start of the 4 MiB block): the process record at 0, module records from
// 1136 upwards (1072 bytes each), category records from the end of the block downwards (152 bytes each). Records are
// claimed and released with interlocked reference counts and stamps, never with a lock.
//
// The block is written by other processes too: every count, index and chain read from it is clamped to the mapping
// before use, and no address stored in it is ever dereferenced.
#ifndef TESSARIN_SUPPORT_TRACE_REGISTRY_H
#define TESSARIN_SUPPORT_TRACE_REGISTRY_H

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

constexpr size_t kTraceBlockSize = 0x400000;
constexpr const char* kTraceBlockName = "AtlDebugAllocator_FileMappingNameStatic3";
constexpr const char* kTraceToolEventName = "AtlTraceModuleManager_ProcessAddedStatic3";
constexpr size_t kTraceRecordNameChars = 63;

enum TraceStatus : uint32_t { kTraceInherit = 0, kTraceEnabled = 1, kTraceDisabled = 2 };

struct TraceProcessRecord {
  int32_t firstCategory;
  int32_t reserved0;
  WCHAR path[260];
  WCHAR name[256];
  uint64_t instance;
  uint64_t committedFront;
  uint64_t committedBack;
  uint64_t firstModuleOffset;
  uint64_t reserved1;
  uint32_t level;
  uint8_t settingsFileLoaded;
  uint8_t enabled;
  uint8_t funcAndCategoryNames;
  uint8_t fileNameAndLineNo;
  uint32_t processId;
  uint32_t padding0;
  uint64_t blockSize;
  uint32_t viewCount;
  uint32_t padding1;
  uint64_t creatorView;
  uint32_t moduleCount;
  uint32_t categoryCount;
  uint32_t sequence;
  uint32_t padding2;
};

struct TraceModuleRecord {
  int32_t firstCategory;
  int32_t categoryCount;
  WCHAR path[260];
  WCHAR name[256];
  uint64_t instance;
  uint32_t level;
  uint32_t status;
  int32_t references;
  uint32_t stamp;
  uint32_t reportHook;
  uint32_t padding;
};

struct TraceCategoryRecord {
  uint32_t level;
  uint32_t status;
  int32_t references;
  uint32_t stamp;
  uint32_t ownerStamp;
  int32_t next;
  WCHAR name[64];
};

static_assert(sizeof(TraceProcessRecord) == 1136 && offsetof(TraceProcessRecord, level) == 1080 &&
              offsetof(TraceProcessRecord, processId) == 1088 && offsetof(TraceProcessRecord, viewCount) == 1104 &&
              offsetof(TraceProcessRecord, creatorView) == 1112 && offsetof(TraceProcessRecord, sequence) == 1128);
static_assert(sizeof(TraceModuleRecord) == 1072 && offsetof(TraceModuleRecord, instance) == 1040 &&
              offsetof(TraceModuleRecord, references) == 1056 && offsetof(TraceModuleRecord, reportHook) == 1064);
static_assert(sizeof(TraceCategoryRecord) == 152 && offsetof(TraceCategoryRecord, next) == 20 &&
              offsetof(TraceCategoryRecord, name) == 24);

// Records are added ten at a time.
constexpr uint32_t kTraceRecordsPerCommit = 10;

// The block name of a process: kTraceBlockName + "_" + the id in lower-case hexadecimal.
std::string TraceBlockName(DWORD processId);

// One view of a trace block (the allocator object of one opened view), with its snapshot of records.
class TraceRegistryView {
 public:
  TraceRegistryView() = default;
  ~TraceRegistryView();
  TraceRegistryView(const TraceRegistryView&) = delete;
  TraceRegistryView& operator=(const TraceRegistryView&) = delete;

  // Creates this process's block or joins the view another library of this process already holds.
  bool CreateOrAttach(const std::string& name);
  // Attaches to an existing block (of this or another process).
  bool Attach(const std::string& name);
  // Counts one view less; unmaps when none is left or when forced.
  void Close(bool force);
  bool IsOpen() const { return block_ != nullptr; }

  TraceProcessRecord* Process() const { return reinterpret_cast<TraceProcessRecord*>(block_); }
  // The record, or nullptr for an index outside the committed records.
  TraceModuleRecord* ModuleRecord(int index) const;
  TraceCategoryRecord* CategoryRecord(int index) const;
  uint32_t ModuleCount() const;
  uint32_t CategoryCount() const;

  // The first module record in use whose path equals path ignoring case.
  bool FindModuleByPath(const std::u16string& path, UINT* index) const;
  // Claims a free module record (growing the block when none is free) and fills it; -1 when the block is full.
  int TakeModuleRecord(const std::u16string& path, uint64_t instance);
  // Adds a category (name at most 63 characters) to a module; the new category index, or -1.
  int AddCategoryRecord(UINT moduleIndex, const std::u16string& name);
  // Unlinks every category of the module and gives the module record back.
  void ReleaseModuleRecord(UINT moduleIndex);

  struct SnapshotModule {
    DWORD_PTR cookie;
    size_t firstCategory;  // position in categories
    size_t categoryCount;
  };
  // References every module in use whose category chain is whole, with its categories.
  void SnapshotRecords();
  void ReleaseRecords();
  const std::vector<SnapshotModule>& SnapshotModules() const { return snapshotModules_; }
  const std::vector<DWORD_PTR>& SnapshotCategories() const { return snapshotCategories_; }

 private:
  bool Map(HANDLE mapping);
  void Unmap();
  uint32_t NextStamp();
  bool GrowModules();
  bool GrowCategories();

  HANDLE mapping_ = nullptr;
  BYTE* block_ = nullptr;
  bool snapshotTaken_ = false;
  std::vector<SnapshotModule> snapshotModules_;
  std::vector<DWORD_PTR> snapshotCategories_;
};

// Copies a record name (at most 63 characters, always terminated within its array) as text.
std::u16string TraceRecordName(const WCHAR* name, size_t capacity);

// The file name of a path: the text after its last "/" (or "\\"), as module and process records name it.
std::u16string TraceFileNameOf(const std::u16string& path);

// This process's view, opened at start-up (nullptr when the start-up failed or has not run).
TraceRegistryView* CurrentTraceRegistry();
void SetCurrentTraceRegistry(TraceRegistryView* view);

// A use of this process's view by a thread that traces: while it lives, the view it holds (nullptr when there is
// none) stays mapped and the module's log file stays open, even when the library shuts tracing down meanwhile.
class CTraceRegistryUse {
 public:
  CTraceRegistryUse();
  ~CTraceRegistryUse();
  CTraceRegistryUse(const CTraceRegistryUse&) = delete;
  CTraceRegistryUse& operator=(const CTraceRegistryUse&) = delete;
  TraceRegistryView* view() const { return view_; }

 private:
  TraceRegistryView* view_;
};

// Detaches this process's view so that no new use takes it, then waits (at most about a second) until the uses
// that hold it have ended. False when uses are still running after that: the caller must then leave the view and
// the log file as they are rather than release what a running thread still reads.
bool DetachTraceRegistry();

// A new view of the block of process pid, or nullptr.
TraceRegistryView* OpenTraceRegistryOfProcess(DWORD pid);

// Sets a module's level; status 0, 1 or 2 is stored, any other value leaves the status as it was.
void SetTraceModuleLevel(TraceRegistryView* view, DWORD_PTR moduleCookie, UINT level, UINT status);

// Whether a record of the level passes for the module and category of this process's view. *category receives
// the category record when the process wants category names in lines, else nullptr.
bool PassesTraceFilter(DWORD_PTR moduleCookie, DWORD_PTR categoryCookie, UINT level,
                       const TraceCategoryRecord** category, uint32_t* reportHook);

// Posts the trace tool's event when it exists.
void SignalTraceTool();

// Applies a .trc settings file to this process's view: TRUE when applied or absent, FALSE when it is malformed.
BOOL LoadTraceSettingsFile(const std::u16string& path);

#endif
