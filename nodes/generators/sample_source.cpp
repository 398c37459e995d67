// Sample source reads shared by the sample players.
#include "nodes/generators/sample_source.h"

#include "engine/layouts/samples.h"

namespace exemusic {

bool findRisingZeroCrossing(Node& node, std::int64_t& position) {
  const SampleSource& source = sampleSourceOf(node);
  if (source.sampleFrames == nullptr) return false;
  std::int64_t length = truncateTo<std::int64_t>(source.sampleLength[0]);
  // A negative start searches from frame 0; the last i is length - 2, so frame i + 1 stays inside
  // the source.
  for (std::int64_t i = position < 0 ? 0 : position; i + 1 < length; ++i) {
    // Both comparisons are strict: frames -0.2, 0.0, 0.3 hold no crossing, as neither neighbouring
    // pair goes from below 0 to above it.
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
  if ((flags & layout::kSourceFromInputBits) != 0) {
    // Copies the pointer, not the frames, so both nodes read the same memory.
    own = sampleSourceOf(*node.inputs[0]);
    return;
  }
  const StereoPair* table = engine.sampleBank[(flags >> layout::kSampleSlotShift) &
                                              layout::kSampleSlotBits & (kSampleSlots - 1)];
  if (table == nullptr) {
    own.sampleLength = pair(0.0);
    own.sampleFrames = nullptr;
  } else {
    // Entry 0 of a bank slot holds the length; the frames start at entry 1.
    own.sampleLength = table[0];
    own.sampleFrames = table + 1;
  }
}

}  // namespace exemusic
