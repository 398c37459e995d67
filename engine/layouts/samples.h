// The parameter word of the nodes that read a sample source (SamplePlayer, GrainTable): one
// layout for the nodes, their validation and songkit.
#pragma once

#include <cstdint>

namespace exemusic::layout {

// The low three bits: nonzero takes the source from the node at input 0...
inline constexpr std::uint16_t kSourceFromInputBits = 7;
// ...otherwise bits 4-11 name the sample slot.
inline constexpr int kSampleSlotShift = 4;
inline constexpr std::uint16_t kSampleSlotBits = 0xFF;

// GrainTable: a ten-frame fade at each cycle wrap...
inline constexpr std::uint16_t kDeclick = 0x1000;
// ...and cycles cut as fixed slices rather than between rising zero crossings.
inline constexpr std::uint16_t kFixedSlices = 0x2000;

}  // namespace exemusic::layout
