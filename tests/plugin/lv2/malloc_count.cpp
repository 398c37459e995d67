// The test program's own allocation functions: they count their calls while a test asks, then
// hand on to the C library's. The plugin's shared object reaches these (the program's symbols
// come first), so every allocation of run(), its own or the C++ library's, is seen.
#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "tests/plugin/lv2/lv2_host.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> calls{0};

void count() {
  if (counting.load(std::memory_order_relaxed)) {
    calls.fetch_add(1, std::memory_order_relaxed);
    if (std::getenv("EXEMUSIC_ABORT_ON_ALLOC") != nullptr) std::abort();
  }
}

}  // namespace

namespace exemusic::testing {

void AllocationCount::start() {
  calls.store(0);
  counting.store(true);
}

std::size_t AllocationCount::stop() {
  counting.store(false);
  return calls.load();
}

}  // namespace exemusic::testing

extern "C" {

void* malloc(std::size_t size) {
  count();
  return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size) {
  count();
  return __libc_calloc(n, size);
}

void* realloc(void* block, std::size_t size) {
  count();
  return __libc_realloc(block, size);
}

void free(void* block) {
  count();
  __libc_free(block);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  count();
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return 12;  // ENOMEM
  *out = block;
  return 0;
}

}  // extern "C"
