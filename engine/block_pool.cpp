// The pool of blocks set aside for a live song's voices.
#include "engine/block_pool.h"

#include <algorithm>
#include <cstring>

namespace exemusic {

namespace {

thread_local BlockPool* currentPool = nullptr;
thread_local BlockTally* currentTally = nullptr;

constexpr std::size_t kAlign = 16;

std::size_t rounded(std::size_t bytes) {
  return (std::max<std::size_t>(bytes, 1) + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

BlockPool::BlockPool(const Plan& plan) {
  Plan merged;
  for (const auto& [bytes, count] : plan) merged[rounded(bytes)] += count;
  std::size_t total = 0;
  for (const auto& [bytes, count] : merged) total += bytes * count;
  // One region for every class; new[] of bytes gives 16-byte alignment on this platform.
  memory_.reset(new std::uint8_t[total + kAlign]);
  auto* at = reinterpret_cast<std::uint8_t*>(
      (reinterpret_cast<std::uintptr_t>(memory_.get()) + kAlign - 1) / kAlign * kAlign);
  for (const auto& [bytes, count] : merged) {
    if (count == 0) continue;
    SizeClass& c = classes_.emplace_back();
    c.bytes = bytes;
    c.first = at;
    c.end = at + bytes * count;
    c.free.reserve(count);
    // Handed out from the front of the region first.
    for (std::size_t i = count; i-- > 0;) c.free.push_back(at + bytes * i);
    at = c.end;
  }
  bytesSetAside_ = total;
}

void* BlockPool::take(std::size_t bytes) {
  const std::size_t want = rounded(bytes);
  for (SizeClass& c : classes_) {
    if (c.bytes < want || c.free.empty()) continue;
    void* block = c.free.back();
    c.free.pop_back();
    std::memset(block, 0, c.bytes);
    return block;
  }
  ++misses_;
  return nullptr;
}

bool BlockPool::give(void* block) {
  auto* p = static_cast<std::uint8_t*>(block);
  for (SizeClass& c : classes_) {
    if (p < c.first || p >= c.end) continue;
    c.free.push_back(block);  // within its reserve: every block of the class fits
    return true;
  }
  return false;
}

BlockPoolScope::BlockPoolScope(BlockPool* pool, BlockTally* tally)
    : savedPool_(currentPool), savedTally_(currentTally) {
  currentPool = pool;
  currentTally = tally;
}

BlockPoolScope::~BlockPoolScope() {
  currentPool = savedPool_;
  currentTally = savedTally_;
}

BlockPool* activeBlockPool() {
  return currentPool;
}

BlockTally* activeBlockTally() {
  return currentTally;
}

}  // namespace exemusic
