// A control value (or the playing note) as a normalised frequency, 1.0 being the Nyquist
// frequency; shared by the filters and the sample-glide.
#pragma once

#include <cstdint>

#include "engine/layouts/filters.h"
#include "engine/math/primitives.h"
#include "engine/math/stereo_pair.h"

namespace exemusic {

// Taken on control frames. noteIncrement is the current voice's pitched increment as the
// period's first frame sees it; only key tracking reads it.
inline StereoPair controlToCoefficient(StereoPair x, std::uint32_t flags,
                                       StereoPair noteIncrement) {
  if (flags & layout::kKeyTracking) return noteIncrement * pair(2.0);
  if (flags & layout::kSquaredControl) return clampPair(x * x, 0.0, k::kBelowOne);
  // 2^(10 (x - 1)) as a reciprocal: each 0.1 of the control is one octave, no lower clamp.
  return minPair(pair(1.0) / exp2Pair((pair(1.0) - x) * pair(10.0)), pair(k::kBelowOne));
}

}  // namespace exemusic
