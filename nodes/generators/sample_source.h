// Reading the sample source fields that every sample-carrying node keeps at the start of its
// state: interpolated reads, the rising zero-crossing search and taking a source.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace exemusic {

// True when the node's source has frames to read (a length of at least one frame).
inline bool hasFrames(Node& node) {
  const SampleSource& source = sampleSourceOf(node);
  return source.sampleFrames != nullptr && source.sampleLength[0] >= 1.0;
}

// The source's value at a fractional position, lane by lane, interpolating linearly toward the
// next frame (from the last frame toward frame 0). Positions in [-L, 2L) wrap once; anything
// else reads frame 0. Needs hasFrames(node).
StereoPair readSample(Node& node, StereoPair position);

// From whole frame `position` on, the first i with frame i below 0 and frame i + 1 above 0 in
// either lane; stores it in position. False when there is none.
bool findRisingZeroCrossing(Node& node, std::int64_t& position);

// Copies a source into the node's own fields: input 0's fields when bits 0..2 of flags are set,
// otherwise the sample bank slot in bits 4..11 (an empty slot gives length 0 and no frames).
void takeSource(Engine& engine, Node& node, std::uint32_t flags);

}  // namespace exemusic
