// The shared trace registry in this process: records and their growth, the filter, the .trc loader, and blocks
// whose contents another process wrote wrongly.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/TraceRegistry.h"
#include "tests/common/test_env.h"

namespace tessarin::test {
namespace {

// A block of its own for each test, made this process's current view while the test runs.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "TessarinTraceTest_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(view_.CreateOrAttach(name_));
    SetCurrentTraceRegistry(&view_);
  }
  void TearDown() override { SetCurrentTraceRegistry(nullptr); }

  std::string name_;
  TraceRegistryView view_;
};

TEST_F(RegistryTest, SecondViewOfTheProcessJoinsTheFirst) {
  TraceRegistryView second;
  ASSERT_TRUE(second.CreateOrAttach(name_));
  EXPECT_EQ(second.Process(), view_.Process());
  EXPECT_EQ(view_.Process()->viewCount, 2u);
  const int a = view_.TakeModuleRecord(u"/lib/liba.so", 0), b = second.TakeModuleRecord(u"/lib/libb.so", 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  second.Close(false);
  EXPECT_EQ(view_.Process()->viewCount, 1u);
  EXPECT_NE(view_.ModuleRecord(1), nullptr);  // the first view is still mapped
}

TEST_F(RegistryTest, RecordsGrowTenAtATimeUntilTheBlockIsFull) {
  const int module = view_.TakeModuleRecord(u"/lib/libm.so", 0);
  ASSERT_EQ(module, 0);
  EXPECT_EQ(view_.ModuleCount(), 10u);
  std::set<int> categories;
  for (int i = 0; i < 11; ++i) categories.insert(view_.AddCategoryRecord(0, u"C" + std::u16string(1, u'a' + i)));
  EXPECT_EQ(categories.size(), 11u);
  EXPECT_EQ(view_.CategoryCount(), 20u);
  EXPECT_EQ(view_.ModuleRecord(0)->categoryCount, 11);
  EXPECT_EQ(view_.AddCategoryRecord(0, std::u16string(64, u'x')), -1);  // names are never cut
  // Modules grow from the front and categories from the back until they would meet: then registration fails.
  int taken = 1;
  while (view_.TakeModuleRecord(u"/lib/more.so", 0) >= 0) ++taken;
  EXPECT_GT(taken, 3800);
  int added = 0;
  while (added < 100 && view_.AddCategoryRecord(0, u"late") >= 0) ++added;
  EXPECT_LT(added, 100);
  EXPECT_LE(sizeof(TraceProcessRecord) + sizeof(TraceModuleRecord) * view_.ModuleCount(),
            kTraceBlockSize - sizeof(TraceCategoryRecord) * view_.CategoryCount());
}

TEST_F(RegistryTest, FilterFollowsProcessModuleAndCategoryStatus) {
  const int module = view_.TakeModuleRecord(u"/lib/libf.so", 0);
  const int category = view_.AddCategoryRecord(static_cast<UINT>(module), u"QVTraceGeneral");
  TraceProcessRecord* process = view_.Process();
  TraceModuleRecord* m = view_.ModuleRecord(module);
  TraceCategoryRecord* c = view_.CategoryRecord(category);
  struct Case {
    uint8_t processEnabled;
    uint32_t processLevel, moduleStatus, moduleLevel, categoryStatus, categoryLevel;
    UINT level;
    bool passes;
  };
  const Case cases[] = {
      {1, 2, kTraceInherit, 0, kTraceInherit, 0, 2, true},    // process level
      {1, 2, kTraceInherit, 0, kTraceInherit, 0, 4, false},
      {1, 0, kTraceInherit, 0, kTraceEnabled, 4, 4, true},    // category level over the process's
      {1, 4, kTraceInherit, 0, kTraceDisabled, 4, 0, false},  // disabled category
      {1, 4, kTraceEnabled, 2, kTraceInherit, 0, 2, true},    // module level
      {1, 4, kTraceEnabled, 2, kTraceInherit, 0, 3, false},
      {1, 4, kTraceDisabled, 4, kTraceInherit, 0, 0, false},  // disabled module silences it
      {1, 0, kTraceDisabled, 0, kTraceEnabled, 4, 4, true},   // ... unless the category is enabled
      {0, 4, kTraceInherit, 4, kTraceInherit, 0, 0, false},   // process disabled, module inherits
  };
  for (const Case& k : cases) {
    process->enabled = k.processEnabled;
    process->level = k.processLevel;
    m->status = k.moduleStatus;
    m->level = k.moduleLevel;
    c->status = k.categoryStatus;
    c->level = k.categoryLevel;
    const TraceCategoryRecord* record = nullptr;
    uint32_t hook = 0;
    EXPECT_EQ(PassesTraceFilter(module + 1, category + 1, k.level, &record, &hook), k.passes)
        << int(k.processEnabled) << " " << k.moduleStatus << " " << k.categoryStatus << " level " << k.level;
  }
  const TraceCategoryRecord* record = nullptr;
  uint32_t hook = 0;
  for (DWORD_PTR badCookie : {DWORD_PTR{0}, DWORD_PTR{3}, DWORD_PTR{0xFFFFFFFF}, ~DWORD_PTR{0}}) {
    EXPECT_FALSE(PassesTraceFilter(badCookie, category + 1, 0, &record, &hook));
    EXPECT_FALSE(PassesTraceFilter(module + 1, badCookie, 0, &record, &hook));
  }
}

TEST_F(RegistryTest, TrcFileWithMissingFieldSetsOnlyTheLoadedFlagAndLevel) {
  const int module = view_.TakeModuleRecord(u"/lib/libt.so", 0);
  view_.AddCategoryRecord(static_cast<UINT>(module), u"QVTraceGeneral");
  const std::filesystem::path trc = MakeTempDir("trc") / "bad.trc";
  WriteFile(trc, "[Process]\nInfo=ModuleCount:1, Level:3, Enabled:f, FuncAndCategoryNames:t\nModule1=M\n"
                 "[M]\nName=/lib/libt.so\nSettings=CategoryCount:0, Level:4, Status:1\n");
  EXPECT_FALSE(LoadTraceSettingsFile(trc.u16string()));
  EXPECT_EQ(view_.Process()->settingsFileLoaded, 1);
  EXPECT_EQ(view_.Process()->level, 3u);
  EXPECT_EQ(view_.Process()->enabled, 1);
  EXPECT_EQ(view_.ModuleRecord(module)->level, 0u);
  EXPECT_TRUE(LoadTraceSettingsFile(u"/nonexistent/levels.trc"));
}

// A block that some other process filled with nonsense: huge counts, a category chain that loops, a creator
// address that points nowhere. Attaching, listing and filtering stay inside the mapping.
TEST(RegistryCorruptBlock, CountsAndChainsAreClampedAndNoAddressIsRead) {
  const std::string name = "TessarinTraceTest_" + std::to_string(getpid()) + "_corrupt";
  const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kTraceBlockSize), 0);
  void* block = ::mmap(nullptr, kTraceBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(block, MAP_FAILED);
  auto* process = static_cast<TraceProcessRecord*>(block);
  process->moduleCount = process->categoryCount = 0xFFFFFFFF;
  process->creatorView = 0x10;
  auto* module = reinterpret_cast<TraceModuleRecord*>(static_cast<BYTE*>(block) + sizeof(TraceProcessRecord));
  module->references = 1;
  module->stamp = 7;
  module->firstCategory = 0;
  auto* category = reinterpret_cast<TraceCategoryRecord*>(static_cast<BYTE*>(block) + kTraceBlockSize -
                                                          sizeof(TraceCategoryRecord));
  category->references = 1;
  category->stamp = category->ownerStamp = 7;
  category->next = 0;  // points at itself
  for (WCHAR& c : category->name) c = u'x';  // no terminator

  TraceRegistryView view;
  ASSERT_TRUE(view.Attach(name));
  EXPECT_LE(sizeof(TraceModuleRecord) * view.ModuleCount(), kTraceBlockSize);
  EXPECT_LE(sizeof(TraceCategoryRecord) * view.CategoryCount(), kTraceBlockSize);
  view.SnapshotRecords();  // the looping chain is never whole: the module is left out
  EXPECT_TRUE(view.SnapshotModules().empty());
  view.ReleaseRecords();
  EXPECT_EQ(TraceRecordName(category->name, 64).size(), 64u);
  view.Close(true);

  // CreateOrAttach of a name that only another "process" holds replaces the block instead of trusting it.
  TraceRegistryView created;
  ASSERT_TRUE(created.CreateOrAttach(name));
  EXPECT_EQ(created.Process()->moduleCount, 0u);
  EXPECT_EQ(created.Process()->processId, static_cast<uint32_t>(getpid()));
  created.Close(false);
  ::munmap(block, kTraceBlockSize);
}

}  // namespace
}  // namespace tessarin::test
