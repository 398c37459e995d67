// Level in decibels and time controls as one-pole coefficients: the arithmetic that the
// compressor and the envelope follower share.
#pragma once

#include "engine/math/primitives.h"
#include "engine/math/stereo_pair.h"

namespace exemusic {

// A doubling of amplitude counts as 6 dB; the small offset keeps silence at about -99.66 dB.
inline StereoPair levelToDb(StereoPair x) {
  return pair(6.0) * log2Pair(absPair(x) + pair(k::kPoint00001));
}

// 0.01^(1/N) for N = max(time, minimum) x 5644.796875 x scale frames: a step is followed to
// within 1 % after N frames. The product is formed in this order.
inline StereoPair timeToCoefficient(StereoPair time, double minimum, double scale) {
  StereoPair frames = maxPair(time, pair(minimum)) * pair(k::kFramesPer128Ms) * pair(scale);
  return exp2Pair((pair(k::kLnOneHundredth) / frames) * pair(k::kOneOverLn2));
}

}  // namespace exemusic
