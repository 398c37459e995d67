// A control value (or the current voice's pitch) as a normalised frequency, 1.0 being the
// Nyquist frequency; shared by the filters and the sample-glide.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "engine/math/primitives.h"

namespace exemusic {

inline constexpr std::uint32_t kSquaredControl = 0x40;
inline constexpr std::uint32_t kKeyTracking = 0x80;

inline StereoPair controlToCoefficient(const Engine& engine, StereoPair x, std::uint32_t flags) {
  if (flags & kKeyTracking) return engine.currentVoice->pitchedIncrement * pair(2.0);
  if (flags & kSquaredControl) return clampPair(x * x, 0.0, k::kBelowOne);
  // 2^(10 (x - 1)) as a reciprocal: each 0.1 of the control is one octave, no lower clamp.
  return minPair(pair(1.0) / exp2Pair((pair(1.0) - x) * pair(10.0)), pair(k::kBelowOne));
}

}  // namespace exemusic
