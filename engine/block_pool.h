// Memory set aside for the blocks a live song's voices take: while a pool is active on a
// thread, allocate and release take blocks from it and give them back, so that starting and
// ending voices never reaches the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace exemusic {

class BlockPool {
 public:
  // Blocks by their size in bytes: how many of each to set aside.
  using Plan = std::map<std::size_t, std::size_t>;

  BlockPool() = default;
  explicit BlockPool(const Plan& plan);
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // A zero-filled block of at least `bytes` bytes: one of that size, else the smallest larger
  // one left; nullptr when none is left.
  void* take(std::size_t bytes);
  // Takes the block back; false when it is not the pool's.
  bool give(void* block);
  std::size_t bytesSetAside() const { return bytesSetAside_; }
  // How often take found nothing left.
  std::size_t misses() const { return misses_; }

 private:
  struct SizeClass {
    std::size_t bytes = 0;
    std::uint8_t* first = nullptr;
    std::uint8_t* end = nullptr;
    std::vector<void*> free;  // never grows past its reserve
  };
  std::vector<SizeClass> classes_;  // by size, ascending
  std::unique_ptr<std::uint8_t[]> memory_;
  std::size_t bytesSetAside_ = 0;
  std::size_t misses_ = 0;
};

// Counts the blocks that allocate hands out while it is active: what a plan is made from.
class BlockTally {
 public:
  void add(std::size_t bytes) { ++counts_[bytes]; }
  const BlockPool::Plan& counts() const { return counts_; }
  void clear() { counts_.clear(); }

 private:
  BlockPool::Plan counts_;
};

// Makes a pool (and, optionally, a tally) the one that allocate and release use on this thread
// for the scope's life.
class BlockPoolScope {
 public:
  explicit BlockPoolScope(BlockPool* pool, BlockTally* tally = nullptr);
  ~BlockPoolScope();
  BlockPoolScope(const BlockPoolScope&) = delete;
  BlockPoolScope& operator=(const BlockPoolScope&) = delete;

 private:
  BlockPool* savedPool_;
  BlockTally* savedTally_;
};

BlockPool* activeBlockPool();
BlockTally* activeBlockTally();

}  // namespace exemusic
