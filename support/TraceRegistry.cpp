/*
 * Keeps records of modules and categories in a block of shared memory and decides from them
 * whether a trace message passes. Module records grow from the front of the block, category
 * records from the back. A record is in use while its stamp is non-zero: Claim takes a free one,
 * its fields are filled, and the stamp is stored last to show it to others. Tracing threads hold
 * the process's view through CTraceRegistryUse, whose count DetachTraceRegistry waits for. Cookies
 * are record indexes plus one, so 0 means none.
 */
#include "support/TraceRegistry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr size_t kProcessBytes = sizeof(TraceProcessRecord);
// Each limit gives the whole rest of the block to one kind of record: (4194304 - 1136) / 1072
// makes 3911 modules. Counts read from the block are clamped to it, which keeps computed record
// addresses inside the mapping.
constexpr uint32_t kMaxModules = (kTraceBlockSize - kProcessBytes) / sizeof(TraceModuleRecord);
constexpr uint32_t kMaxCategories = (kTraceBlockSize - kProcessBytes) / sizeof(TraceCategoryRecord);
constexpr size_t kPageSize = 4096;

std::atomic<TraceRegistryView*> g_current{nullptr};

// The records keep their plain fixed layout; atomicity is added per access by wrapping the field
// for one operation.
template <class T>
std::atomic_ref<T> Atomic(T& value) {
  return std::atomic_ref<T>(value);
}

// Takes a reference on a record when it is in use (a count above 1 after the increment, a non-zero stamp);
// otherwise gives the increment back.
bool Reference(int32_t& references, const uint32_t& stamp) {
  // The add comes before the test, so a record in use cannot be freed in between: a count of 1
  // becomes 2, and its owner's release only brings it back to 1. The stamp test turns away a
  // record that is claimed but not yet filled.
  if (Atomic(references).fetch_add(1) + 1 > 1 && Atomic(const_cast<uint32_t&>(stamp)).load() != 0) return true;
  Atomic(references).fetch_sub(1);
  return false;
}

// Drops a reference; the last one frees the record (stamp 0).
void Dereference(int32_t& references, uint32_t& stamp) {
  // The count drops to 0 before the stamp does, and Claim wants both at 0, so nobody can take the
  // record in between.
  if (Atomic(references).fetch_sub(1) - 1 <= 0) Atomic(stamp).store(0);
}

// Claims a free record: stamp 0 and the reference count taken from 0 to 1 by this caller.
bool Claim(int32_t& references, const uint32_t& stamp) {
  int32_t expected = 0;
  return Atomic(const_cast<uint32_t&>(stamp)).load() == 0 && Atomic(references).compare_exchange_strong(expected, 1);
}

// With a limit of 63, a name of 100 characters is cut to 63. Zeroing the whole array first
// terminates the text and wipes what an earlier use of the record left. capacity must be at least
// 1.
void CopyName(WCHAR* target, size_t capacity, const std::u16string& text, size_t maxChars) {
  const size_t n = std::min<size_t>({text.size(), maxChars, capacity - 1});
  std::memset(target, 0, capacity * sizeof(WCHAR));
  std::memcpy(target, text.data(), n * sizeof(WCHAR));
}

bool EqualIgnoringCase(const std::u16string& a, const std::u16string& b) {
  // Folds A to Z only, 'A' (65) to 'a' (97); other letters, accented ones included, must match
  // exactly.
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The executable's path and the name after its last separator.
std::u16string ProgramPath() {
  WCHAR path[MAX_PATH] = {};
  if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return std::u16string();
  return TraceRecordName(path, MAX_PATH);
}

}  // namespace

std::u16string TraceFileNameOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::string TraceBlockName(DWORD processId) {
  char name[MAX_PATH];
  // Process 4660 gets the suffix _1234. The name depends on the id alone, which lets another
  // process find the block.
  std::snprintf(name, sizeof name, "%s_%0x", kTraceBlockName, processId);
  return name;
}

std::u16string TraceRecordName(const WCHAR* name, size_t capacity) {
  // Stops at capacity even without a terminator, since another process may have overwritten the
  // array.
  size_t n = 0;
  while (n < capacity && name[n]) ++n;
  return std::u16string(name, n);
}

TraceRegistryView::~TraceRegistryView() {
  if (IsOpen()) Close(false);
}

bool TraceRegistryView::CreateOrAttach(const std::string& name) {
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE, 0,
                                      static_cast<DWORD>(kTraceBlockSize), name.c_str());
  if (!mapping) return false;
  // Must be read before MapViewOfFile can change the last error. It tells a new block from an
  // existing one that the same call opened.
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kTraceBlockSize);
  if (!view) {
    CloseHandle(mapping);
    return false;
  }
  if (!existed) {
    // A new mapping starts as zeros, so moduleCount and categoryCount stay 0 until the first
    // growth.
    auto* process = static_cast<TraceProcessRecord*>(view);
    const std::u16string path = ProgramPath();
    process->firstCategory = -1;
    CopyName(process->path, 260, path, 259);
    CopyName(process->name, 256, TraceFileNameOf(path), kTraceRecordNameChars);
    // Rounds up to whole pages: 1136 bytes become 4096.
    process->committedFront = (kProcessBytes + kPageSize - 1) / kPageSize * kPageSize;
    process->firstModuleOffset = kProcessBytes;
    process->enabled = 1;
    process->processId = GetCurrentProcessId();
    process->blockSize = kTraceBlockSize;
    process->viewCount = 1;
    process->creatorView = reinterpret_cast<uint64_t>(view);
    mapping_ = mapping;
    block_ = static_cast<BYTE*>(view);
    return true;
  }
  // Another library of this process created the block: join its view when the recorded address is one of this
  // process's own views of the same object (checked in the platform's record, never by reading the address).
  const auto creator = reinterpret_cast<void*>(static_cast<TraceProcessRecord*>(view)->creatorView);
  if (!TessarinIsViewOfFileMapping(mapping, creator)) {
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return false;
  }
  // The fresh view only served to read creatorView. Both libraries now share one address, and the
  // raised viewCount keeps an unforced Close of one from unmapping it under the other.
  UnmapViewOfFile(view);
  mapping_ = mapping;
  block_ = static_cast<BYTE*>(creator);
  Atomic(Process()->viewCount).fetch_add(1);
  return true;
}

// Unlike a join in CreateOrAttach, this keeps a mapping of its own, even inside the process that
// created the block.
bool TraceRegistryView::Attach(const std::string& name) {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
  if (!mapping) return false;
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kTraceBlockSize);
  if (!view) {
    CloseHandle(mapping);
    return false;
  }
  mapping_ = mapping;
  block_ = static_cast<BYTE*>(view);
  Atomic(Process()->viewCount).fetch_add(1);
  return true;
}

void TraceRegistryView::Close(bool force) {
  if (!block_) return;
  // The count lives in the block, so it is lowered before the unmap. Force suits a view made by
  // Attach, whose own mapping can go while other views are still counted; on a joined view it
  // would take the memory away from the other library.
  const uint32_t left = Atomic(Process()->viewCount).fetch_sub(1) - 1;
  if (left == 0 || force) UnmapViewOfFile(block_);
  CloseHandle(mapping_);
  block_ = nullptr;
  mapping_ = nullptr;
}

uint32_t TraceRegistryView::ModuleCount() const {
  return std::min(Atomic(Process()->moduleCount).load(), kMaxModules);
}

uint32_t TraceRegistryView::CategoryCount() const {
  return std::min(Atomic(Process()->categoryCount).load(), kMaxCategories);
}

TraceModuleRecord* TraceRegistryView::ModuleRecord(int index) const {
  // block_ is tested first because ModuleCount reads through it. Index 2 lies at 1136 + 2 * 1072 =
  // 3280.
  if (!block_ || index < 0 || static_cast<uint32_t>(index) >= ModuleCount()) return nullptr;
  return reinterpret_cast<TraceModuleRecord*>(block_ + kProcessBytes + sizeof(TraceModuleRecord) * index);
}

TraceCategoryRecord* TraceRegistryView::CategoryRecord(int index) const {
  if (!block_ || index < 0 || static_cast<uint32_t>(index) >= CategoryCount()) return nullptr;
  // Index 0 is the last record of the block, at 4194304 - 152 = 4194152; index 1 sits right below
  // it.
  return reinterpret_cast<TraceCategoryRecord*>(block_ + kTraceBlockSize - sizeof(TraceCategoryRecord) * (index + 1));
}

uint32_t TraceRegistryView::NextStamp() {
  uint32_t stamp;
  // Stamp 0 marks a free record, so the 0 that follows 4294967295 when the counter wraps is
  // skipped.
  do {
    stamp = Atomic(Process()->sequence).fetch_add(1) + 1;
  } while (stamp == 0);
  return stamp;
}

// Ten more module records from the front, as long as they stay clear of the category records at the back. Fresh
// records are zero (free); a claim fills every field.
bool TraceRegistryView::GrowModules() {
  uint32_t count = ModuleCount();
  // The first growth ends at 1136 + 1072 * 10 = 11856, which committedFront holds rounded up to
  // 12288.
  const size_t end = kProcessBytes + sizeof(TraceModuleRecord) * (count + kTraceRecordsPerCommit);
  if (end > kTraceBlockSize - sizeof(TraceCategoryRecord) * CategoryCount()) return false;
  if (!Atomic(Process()->moduleCount).compare_exchange_strong(count, count + kTraceRecordsPerCommit))
    return true;  // another caller grew it meanwhile
  Atomic(Process()->committedFront).store((end + kPageSize - 1) / kPageSize * kPageSize);
  return true;
}

bool TraceRegistryView::GrowCategories() {
  uint32_t count = CategoryCount();
  const size_t bytes = sizeof(TraceCategoryRecord) * (count + kTraceRecordsPerCommit);
  if (kProcessBytes + sizeof(TraceModuleRecord) * ModuleCount() > kTraceBlockSize - bytes) return false;
  // True after a lost exchange means that the count has changed, so the caller should scan again.
  if (!Atomic(Process()->categoryCount).compare_exchange_strong(count, count + kTraceRecordsPerCommit)) return true;
  Atomic(Process()->committedBack).store((bytes + kPageSize - 1) / kPageSize * kPageSize);
  return true;
}

bool TraceRegistryView::FindModuleByPath(const std::u16string& path, UINT* index) const {
  for (uint32_t i = 0; i < ModuleCount(); ++i) {
    const TraceModuleRecord* module = ModuleRecord(static_cast<int>(i));
    // No reference is taken, so the index stays good only while the module's owner keeps it
    // registered.
    if (Atomic(const_cast<uint32_t&>(module->stamp)).load() != 0 &&
        EqualIgnoringCase(TraceRecordName(module->path, 260), path)) {
      *index = i;
      return true;
    }
  }
  return false;
}

int TraceRegistryView::TakeModuleRecord(const std::u16string& path, uint64_t instance) {
  if (!block_) return -1;
  // Growing promises this caller nothing, since others may claim the fresh records first; hence
  // the new scan after each growth.
  for (;;) {
    for (uint32_t i = 0; i < ModuleCount(); ++i) {
      TraceModuleRecord* module = ModuleRecord(static_cast<int>(i));
      if (!Claim(module->references, module->stamp)) continue;
      module->firstCategory = -1;
      module->categoryCount = 0;
      CopyName(module->path, 260, path, 259);
      CopyName(module->name, 256, TraceFileNameOf(path), kTraceRecordNameChars);
      module->instance = instance;
      module->reportHook = 0;
      // Stored last: until then Reference refuses the record, so nobody takes it with half-filled
      // fields.
      Atomic(module->stamp).store(NextStamp());
      return static_cast<int>(i);
    }
    if (!GrowModules()) return -1;
  }
}

int TraceRegistryView::AddCategoryRecord(UINT moduleIndex, const std::u16string& name) {
  TraceModuleRecord* module = ModuleRecord(static_cast<int>(moduleIndex));
  // The reference keeps the module record from being freed and reused while a category is linked
  // to it.
  if (!module || name.size() > kTraceRecordNameChars || !Reference(module->references, module->stamp)) return -1;
  int result = -1;
  while (result < 0) {
    for (uint32_t i = 0; i < CategoryCount(); ++i) {
      TraceCategoryRecord* category = CategoryRecord(static_cast<int>(i));
      if (!Claim(category->references, category->stamp)) continue;
      CopyName(category->name, 64, name, kTraceRecordNameChars);
      category->level = 0;
      category->status = kTraceInherit;
      // Ties the category to this use of the module record. A reused record gets a new stamp, and
      // chain walks stop at a category whose ownerStamp differs.
      category->ownerStamp = module->stamp;
      // New categories go to the head: adding index 0 and then 1 gives the chain 1, 0, -1.
      category->next = module->firstCategory;
      module->firstCategory = static_cast<int32_t>(i);
      Atomic(module->categoryCount).fetch_add(1);
      Atomic(category->stamp).store(NextStamp());
      result = static_cast<int>(i);
      break;
    }
    if (result < 0 && !GrowCategories()) break;
  }
  Process()->settingsFileLoaded = 0;
  Dereference(module->references, module->stamp);
  return result;
}

void TraceRegistryView::ReleaseModuleRecord(UINT moduleIndex) {
  TraceModuleRecord* module = ModuleRecord(static_cast<int>(moduleIndex));
  if (!module) return;
  int32_t next = module->firstCategory;
  for (uint32_t steps = 0; steps < CategoryCount(); ++steps) {
    TraceCategoryRecord* category = CategoryRecord(next);
    if (!category || category->ownerStamp != module->stamp) break;
    // Read before the release, because a freed record can be claimed and relinked at once.
    next = category->next;
    Atomic(module->categoryCount).fetch_sub(1);
    Dereference(category->references, category->stamp);
  }
  module->firstCategory = -1;
  // Gives back the reference from TakeModuleRecord. If a snapshot still holds one, the record
  // stays in use until ReleaseRecords.
  Dereference(module->references, module->stamp);
}

void TraceRegistryView::SnapshotRecords() {
  ReleaseRecords();
  for (uint32_t i = 0; i < ModuleCount(); ++i) {
    TraceModuleRecord* module = ModuleRecord(static_cast<int>(i));
    if (!Reference(module->references, module->stamp)) continue;
    const size_t first = snapshotCategories_.size();
    bool whole = false;
    int32_t next = module->firstCategory;
    // A chain is at most as long as the committed categories; a longer one is a loop written into the block.
    for (uint32_t steps = 0; steps <= CategoryCount(); ++steps) {
      // With 10 categories the loop may run 11 times: ten records and the closing -1.
      if (next == -1) {
        whole = true;
        break;
      }
      TraceCategoryRecord* category = CategoryRecord(next);
      if (!category || !Reference(category->references, category->stamp)) break;
      snapshotCategories_.push_back(static_cast<DWORD_PTR>(next) + 1);
      // The category is already listed here, so the rollback below gives its reference back too.
      if (category->ownerStamp != module->stamp) break;
      next = category->next;
    }
    if (whole) {
      snapshotModules_.push_back({i + 1, first, snapshotCategories_.size() - first});
      continue;
    }
    // The chain was not whole, which also happens while a category is linked but not yet stamped.
    // The module is left out and its references are undone.
    for (size_t c = first; c < snapshotCategories_.size(); ++c) {
      TraceCategoryRecord* category = CategoryRecord(static_cast<int>(snapshotCategories_[c] - 1));
      Dereference(category->references, category->stamp);
    }
    snapshotCategories_.resize(first);
    Dereference(module->references, module->stamp);
  }
  snapshotTaken_ = true;
}

void TraceRegistryView::ReleaseRecords() {
  if (!snapshotTaken_) return;
  // Has to run before Close: with block_ null the lists are merely cleared, and the references
  // stay counted in the shared block.
  if (block_) {
    for (DWORD_PTR cookie : snapshotCategories_)
      if (TraceCategoryRecord* category = CategoryRecord(static_cast<int>(cookie - 1)))
        Dereference(category->references, category->stamp);
    for (const SnapshotModule& m : snapshotModules_)
      if (TraceModuleRecord* module = ModuleRecord(static_cast<int>(m.cookie - 1)))
        Dereference(module->references, module->stamp);
  }
  snapshotModules_.clear();
  snapshotCategories_.clear();
  snapshotTaken_ = false;
}

TraceRegistryView* CurrentTraceRegistry() { return g_current.load(std::memory_order_acquire); }

void SetCurrentTraceRegistry(TraceRegistryView* view) { g_current.store(view, std::memory_order_release); }

// Sequentially consistent on both sides: a use counts itself before it reads the view, and the shut-down clears the
// view before it reads the count, so either the use sees no view or the shut-down sees the use.
std::atomic<int> g_uses{0};

CTraceRegistryUse::CTraceRegistryUse() {
  g_uses.fetch_add(1);
  view_ = g_current.load();
}

CTraceRegistryUse::~CTraceRegistryUse() { g_uses.fetch_sub(1); }

bool DetachTraceRegistry() {
  g_current.store(nullptr);
  for (int wait = 0; g_uses.load() != 0; ++wait) {
    // g_current stays null after a timeout, so later uses get no view while running ones keep
    // theirs.
    if (wait == 1000) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The caller owns the view. Close(true) before the delete unmaps it even while other views are
// counted.
TraceRegistryView* OpenTraceRegistryOfProcess(DWORD pid) {
  auto* view = new TraceRegistryView();
  if (view->Attach(TraceBlockName(pid))) return view;
  delete view;
  return nullptr;
}

void SetTraceModuleLevel(TraceRegistryView* view, DWORD_PTR moduleCookie, UINT level, UINT status) {
  // Cookie 0 becomes index -1, which ModuleRecord refuses.
  TraceModuleRecord* module = view ? view->ModuleRecord(static_cast<int>(moduleCookie) - 1) : nullptr;
  if (!module) return;
  Atomic(module->level).store(level);
  if (status <= kTraceDisabled) Atomic(module->status).store(status);
}

// Takes no use of its own: the caller must hold a CTraceRegistryUse during the call and for as
// long as it reads *category. *reportHook is filled once the module is found, even when the level
// is then refused.
bool PassesTraceFilter(DWORD_PTR moduleCookie, DWORD_PTR categoryCookie, UINT level,
                       const TraceCategoryRecord** category, uint32_t* reportHook) {
  *category = nullptr;
  *reportHook = 0;
  const TraceRegistryView* view = CurrentTraceRegistry();
  // The range is tested before the cast to int, which would cut a cookie of 4294967297 down to 1.
  if (!view || moduleCookie == 0 || categoryCookie == 0 || moduleCookie > kMaxModules ||
      categoryCookie > kMaxCategories)
    return false;
  TraceModuleRecord* module = view->ModuleRecord(static_cast<int>(moduleCookie - 1));
  if (!module) return false;
  *reportHook = Atomic(module->reportHook).load(std::memory_order_relaxed);
  TraceCategoryRecord* record = view->CategoryRecord(static_cast<int>(categoryCookie - 1));
  if (!record) return false;
  TraceProcessRecord* process = view->Process();
  const uint32_t moduleStatus = Atomic(module->status).load(std::memory_order_relaxed);
  const uint32_t categoryStatus = Atomic(record->status).load(std::memory_order_relaxed);
  uint32_t threshold;
  // With the process switched on and the module inheriting, the category decides: it takes the
  // process level, uses its own or refuses.
  if (Atomic(process->enabled).load(std::memory_order_relaxed) && moduleStatus == kTraceInherit) {
    if (categoryStatus == kTraceInherit)
      threshold = Atomic(process->level).load(std::memory_order_relaxed);
    else if (categoryStatus == kTraceEnabled)
      threshold = Atomic(record->level).load(std::memory_order_relaxed);
    else
      return false;
  } else if (moduleStatus == kTraceEnabled && categoryStatus == kTraceInherit) {
    threshold = Atomic(module->level).load(std::memory_order_relaxed);
  } else if (categoryStatus == kTraceEnabled) {
    // The category's own level wins over the module's: with the module enabled at 1 and the
    // category at 4, level 3 passes.
    threshold = Atomic(record->level).load(std::memory_order_relaxed);
  } else {
    // Left here are a disabled category, or an inheriting one whose module gives no level.
    return false;
  }
  // A threshold of 2 passes levels 0 to 2 and stops 3.
  if (level > threshold) return false;
  if (Atomic(process->funcAndCategoryNames).load(std::memory_order_relaxed)) *category = record;
  return true;
}

void SignalTraceTool() {
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, kTraceToolEventName);
  if (!event) return;
  SetEvent(event);
  CloseHandle(event);
}
