// Sample source reads shared by the sample players.
#include "nodes/generators/sample_source.h"

namespace exemusic {

StereoPair readSample(Node& node, StereoPair position) {
  const SampleSource& source = sampleSourceOf(node);
  StereoPair length = source.sampleLength;
  StereoPair x = position;
  // One correction each way, in this order: below 0 first, then at or past the end.
  x = select(x < pair(0.0), x + length, x);
  x = select(x >= length, x - length, x);
  StereoPair floors = floorPair(x);
  StereoPair fraction = x - floors;
  StereoPair result;
  for (int lane = 0; lane < 2; ++lane) {
    double l = length[lane];
    std::int64_t count = static_cast<std::int64_t>(l);
    double f = floors[lane];
    // Positions outside [-L, 2L) (and NaN) have no meaning; they read frame 0 instead of
    // reading outside the frames.
    std::int64_t i0 = f >= 0.0 && f < l ? static_cast<std::int64_t>(f) : 0;
    std::int64_t i1 = x[lane] + 1.0 >= l || i0 + 1 >= count ? 0 : i0 + 1;
    double a = source.sampleFrames[i0][lane];
    double b = source.sampleFrames[i1][lane];
    result[lane] = (b - a) * fraction[lane] + a;
  }
  return result;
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
