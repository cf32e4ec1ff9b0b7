// The handle-registry template: what is found, what is refused, and how references end a handle.
#include "platform/core/handle_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace tessarin::core {
namespace {

using Registry = HandleRegistry<std::shared_ptr<int>, uintptr_t>;

TEST(HandleRegistry, RefusesUnknownFreedAndForgedValues) {
  Registry registry;
  const uintptr_t a = registry.Issue(std::make_shared<int>(1));
  const uintptr_t b = registry.Issue(std::make_shared<int>(2));
  ASSERT_NE(a, b);
  EXPECT_EQ(1, *registry.Find(a));
  EXPECT_EQ(2, *registry.Find(b));
  for (uintptr_t forged : {uintptr_t{0}, a + 1, a + 8, a ^ (uintptr_t{1} << 40), ~uintptr_t{0}}) {
    EXPECT_EQ(nullptr, registry.Find(forged)) << forged;
    EXPECT_FALSE(registry.Duplicate(forged)) << forged;
    EXPECT_FALSE(registry.Release(forged)) << forged;
  }
  EXPECT_EQ(1, *registry.Find(a));  // the forged releases touched nothing

  // A duplicated handle lives until its last reference is dropped; then it is gone for good.
  ASSERT_TRUE(registry.Duplicate(a));
  std::shared_ptr<int> removed;
  EXPECT_TRUE(registry.Release(a, &removed));
  EXPECT_EQ(nullptr, removed);
  EXPECT_EQ(1, *registry.Find(a));
  EXPECT_TRUE(registry.Release(a, &removed));
  ASSERT_NE(nullptr, removed);
  EXPECT_EQ(1, *removed);
  EXPECT_EQ(nullptr, registry.Find(a));
  EXPECT_FALSE(registry.Release(a));
  EXPECT_FALSE(registry.Duplicate(a));
  EXPECT_EQ(2, *registry.Find(b));
}

TEST(HandleRegistry, ValuesAreNeverIssuedTwiceAcrossRegistries) {
  Registry first;
  HandleRegistry<std::shared_ptr<const char>, void*> second;
  std::set<uintptr_t> seen;
  for (int i = 0; i < 1000; ++i) {
    const uintptr_t h = first.Issue(std::make_shared<int>(i));
    void* g = second.Issue(std::make_shared<const char>('x'));
    EXPECT_TRUE(seen.insert(h).second);
    EXPECT_TRUE(seen.insert(reinterpret_cast<uintptr_t>(g)).second);
    EXPECT_GT(h, 0xFFFFu);  // clear of small values such as the predefined handles
    first.Release(h);  // a freed value is not issued again either
  }
}

TEST(HandleRegistry, AddressHandlesAreFoundOnlyWhileRecorded) {
  struct Context {
    int field = 7;
  } context, other;
  HandleRegistry<Context*, const Context*> registry;
  registry.Add(&context, &context);
  EXPECT_EQ(&context, registry.Find(&context));
  EXPECT_EQ(nullptr, registry.Find(&other));
  EXPECT_EQ(nullptr, registry.Find(reinterpret_cast<const Context*>(reinterpret_cast<uintptr_t>(&context) + 4)));
  Context* removed = nullptr;
  EXPECT_TRUE(registry.Release(&context, &removed));
  EXPECT_EQ(&context, removed);
  EXPECT_EQ(nullptr, registry.Find(&context));
}

}  // namespace
}  // namespace tessarin::core
