// Sample source reads shared by the sample players.
#include "nodes/generators/sample_source.h"

namespace exemusic {

namespace {

// The frame index pair (i0, i1) of one lane: floor f of position x, interpolating toward i1.
struct FramePair {
  std::int64_t i0;
  std::int64_t i1;
};

inline FramePair framePair(double f, double next, double l) {
  std::int64_t count = static_cast<std::int64_t>(l);
  // Positions outside [-L, 2L) (and NaN) have no meaning; they read frame 0 instead of reading
  // outside the frames.
  std::int64_t i0 = f >= 0.0 && f < l ? static_cast<std::int64_t>(f) : 0;
  std::int64_t i1 = next >= l || i0 + 1 >= count ? 0 : i0 + 1;
  return {i0, i1};
}

}  // namespace

StereoPair readSample(Node& node, StereoPair position) {
  const SampleSource& source = sampleSourceOf(node);
  StereoPair length = source.sampleLength;
  StereoPair x = position;
  // One correction each way, in this order: below 0 first, then at or past the end.
  x = select(x < pair(0.0), x + length, x);
  x = select(x >= length, x - length, x);
  StereoPair floors = floorPair(x);
  StereoPair fraction = x - floors;
  StereoPair next = x + pair(1.0);
  FramePair left = framePair(floors[0], next[0], length[0]);
  FramePair right = framePair(floors[1], next[1], length[1]);
  const StereoPair* frames = source.sampleFrames;
  // Each lane reads its own frames; the interpolation then runs on both lanes at once.
  StereoPair a{frames[left.i0][0], frames[right.i0][1]};
  StereoPair b{frames[left.i1][0], frames[right.i1][1]};
  return (b - a) * fraction + a;
}

bool findRisingZeroCrossing(Node& node, std::int64_t& position) {
  const SampleSource& source = sampleSourceOf(node);
  if (source.sampleFrames == nullptr) return false;
  std::int64_t length = static_cast<std::int64_t>(source.sampleLength[0]);
  for (std::int64_t i = position < 0 ? 0 : position; i + 1 < length; ++i) {
    LaneMask rising =
        (source.sampleFrames[i] < pair(0.0)) & (source.sampleFrames[i + 1] > pair(0.0));
    if (anyLane(rising)) {
      position = i;
      return true;
    }
  }
  return false;
}

void takeSource(Engine& engine, Node& node, std::uint32_t flags) {
  SampleSource& own = sampleSourceOf(node);
  if ((flags & 7) != 0) {
    own = sampleSourceOf(*node.inputs[0]);
    return;
  }
  const StereoPair* table = engine.sampleBank[(flags >> 4) & 0xFF & (kSampleSlots - 1)];
  if (table == nullptr) {
    own.sampleLength = pair(0.0);
    own.sampleFrames = nullptr;
  } else {
    own.sampleLength = table[0];
    own.sampleFrames = table + 1;
  }
}

}  // namespace exemusic
