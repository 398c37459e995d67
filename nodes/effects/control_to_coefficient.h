// A control value (or the current voice's pitch) as a normalised frequency, 1.0 being the
// Nyquist frequency; shared by the filters and the sample-glide.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "engine/layouts/filters.h"
#include "engine/math/primitives.h"
#include "engine/node_types.h"

namespace exemusic {

// Taken on control frames: key tracking reads the voice's pitch as the period's first frame sees
// it.
inline StereoPair controlToCoefficient(const Engine& engine, StereoPair x, std::uint32_t flags) {
  constexpr int kPitchedIncrementPair = 3;
  if (flags & layout::kKeyTracking) return voicePair(engine, kPitchedIncrementPair, 0) * pair(2.0);
  if (flags & layout::kSquaredControl) return clampPair(x * x, 0.0, k::kBelowOne);
  // 2^(10 (x - 1)) as a reciprocal: each 0.1 of the control is one octave, no lower clamp.
  return minPair(pair(1.0) / exp2Pair((pair(1.0) - x) * pair(10.0)), pair(k::kBelowOne));
}

}  // namespace exemusic
