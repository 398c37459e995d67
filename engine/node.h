// The node record that every node type computes in, and the tick protocol's helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/stereo_pair.h"

namespace exemusic {

struct Engine;
struct Node;

using TickFn = void (*)(Engine&, Node&);
using InitFn = void (*)(Engine&, Node&);

inline constexpr int kMaxInputs = 16;
inline constexpr int kStatePairs = 24;

// Field order and alignment are fixed: every StereoPair field sits on a 16-byte boundary.
struct alignas(16) Node {
  StereoPair out;
  TickFn tick;
  std::int32_t stamp;
  InitFn init;
  void* buffer;
  const std::uint16_t* params;
  std::int32_t inputCount;
  std::int32_t shared;
  std::int32_t index;
  StereoPair alive;
  alignas(16) std::byte state[kStatePairs * sizeof(StereoPair)];
  Node* inputs[kMaxInputs];
  std::int32_t type;
  const std::uint8_t* extra;
};

static_assert(offsetof(Node, out) % 16 == 0);
static_assert(offsetof(Node, alive) % 16 == 0);
static_assert(offsetof(Node, state) % 16 == 0);

// A node type views the state area through its own plain struct.
template <typename State>
inline State& stateOf(Node& node) {
  static_assert(sizeof(State) <= sizeof(Node::state), "node state does not fit");
  static_assert(alignof(State) <= 16);
  static_assert(std::is_trivially_copyable_v<State>);
  return *reinterpret_cast<State*>(node.state);
}

// Every node that can feed a sample player keeps these two fields at the start of its state,
// so readers take them without looking at the source's type.
struct SampleSource {
  StereoPair sampleLength;
  const StereoPair* sampleFrames;
};

inline SampleSource& sampleSourceOf(Node& node) {
  return stateOf<SampleSource>(node);
}

// A constant's tick does nothing; constants are the most common inputs, so their call is
// skipped.
void tickConstant(Engine&, Node&);
inline void tickNode(Engine& engine, Node* node) {
  if (node->tick != &tickConstant) node->tick(engine, *node);
}

inline std::uint32_t paramValue32(const Node& node) {
  return std::uint32_t{node.params[0]} | (std::uint32_t{node.params[1]} << 16);
}

}  // namespace exemusic
