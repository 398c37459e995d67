// The node record that every node type computes in, and the tick protocol's helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/math/stereo_pair.h"

namespace exemusic {

struct Engine;
struct Node;

// Nodes compute a control period (16 frames, the first of them the control frame) at a time,
// or any run of consecutive frames within one. Frame t of a period is stored at index t of a
// node's output and alive arrays.
inline constexpr int kPeriodFrames = 16;

// Frames [first, end) of the current control period.
struct Span {
  int first;
  int end;
};

// A type's tick routine computes the node for the frames of a span; the inputs it reads
// already hold those frames.
using TickFn = void (*)(Engine&, Node&, Span);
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
  std::int32_t global;  // 1 for a global instance, 0 for a per-voice one
  std::int32_t index;
  // Set when a release walk reaches the record, so that a node the walk meets again through
  // another input is released once.
  std::int32_t releasing;
  StereoPair alive;
  alignas(16) std::byte state[kStatePairs * sizeof(StereoPair)];
  Node* inputs[kMaxInputs];
  std::int32_t type;
  const std::uint8_t* extra;
  // Clock value of the newest frame stored in outs and alives (0: none yet). out and alive
  // above are brought up to it when a render call returns.
  std::int32_t lastRun;
  alignas(16) StereoPair outs[kPeriodFrames];
  StereoPair alives[kPeriodFrames];
};

static_assert(offsetof(Node, out) % 16 == 0);
static_assert(offsetof(Node, alive) % 16 == 0);
static_assert(offsetof(Node, state) % 16 == 0);
static_assert(offsetof(Node, outs) % 16 == 0);
// The release mark sits in the padding before alive: the record keeps its 72 pairs.
static_assert(sizeof(Node) == 72 * sizeof(StereoPair));

// A node type views the state area through its own plain struct.
template <typename State>
inline State& stateOf(Node& node) {
  static_assert(sizeof(State) <= sizeof(Node::state), "node state does not fit");
  static_assert(alignof(State) <= 16);
  static_assert(std::is_trivially_copyable_v<State>);
  return *reinterpret_cast<State*>(node.state);
}
template <typename State>
inline const State& stateOf(const Node& node) {
  return stateOf<State>(const_cast<Node&>(node));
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

// The frame index within its period of a clock value.
inline int periodIndex(std::int32_t clock) {
  return (clock - 1) & (kPeriodFrames - 1);
}

// The newest output and alive pair a node has stored, whenever that was: what a reader sees of
// a node that has not run yet in this frame (a feedback path, a scale read without a tick).
inline const StereoPair& latestOut(const Node& node) {
  return node.outs[periodIndex(node.lastRun)];
}
inline const StereoPair& latestAlive(const Node& node) {
  return node.alives[periodIndex(node.lastRun)];
}

// An input's output frames, indexed by period frame.
inline const StereoPair* inputFrames(const Node& node, int i) {
  return node.inputs[i]->outs;
}

inline std::uint32_t paramValue32(const Node& node) {
  return std::uint32_t{node.params[0]} | (std::uint32_t{node.params[1]} << 16);
}

}  // namespace exemusic
