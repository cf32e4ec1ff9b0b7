/*
 * Replaces the program's global operator new and delete so that blocks can be searched for given
 * texts just before they are freed. The other delete forms forward to the plain one, which runs
 * CheckFreed and then std::free. CopiesFreedBy arms the search by publishing its list through an
 * atomic pointer, runs the callback, disarms it and returns the count.
 */
#include "tests/common/freed_memory.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

namespace {

// The texts searched for while a check is armed; nullptr otherwise.
std::atomic<const std::vector<std::string>*> g_texts{nullptr};
std::atomic<int> g_copiesFreed{0};

// Searches the whole usable block, which may be longer than the size asked for. A block counts
// once, however many texts it holds.
void CheckFreed(void* p) {
  const std::vector<std::string>* texts = g_texts.load(std::memory_order_relaxed);
  if (!p || !texts) return;
  const std::string_view block(static_cast<const char*>(p), malloc_usable_size(p));
  for (const std::string& text : *texts) {
    if (block.find(text) != std::string_view::npos) {
      ++g_copiesFreed;
      return;
    }
  }
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  CheckFreed(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace tessarin::test {

int CopiesFreedBy(const std::vector<std::string>& texts, const std::function<void()>& f) {
  g_copiesFreed = 0;
  g_texts = &texts;
  f();
  g_texts = nullptr;
  return g_copiesFreed.load();
}

}  // namespace tessarin::test
