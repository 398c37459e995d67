// StereoPair: two double lanes (left, right) computed together in one SSE2 register.
#pragma once

#include <smmintrin.h>

#include <bit>
#include <cstdint>

namespace exemusic {

using StereoPair = double __attribute__((vector_size(16)));  // naturally 16-byte aligned
// The result of a lane-wise comparison: all 64 bits set where it holds, clear where not.
using LaneMask = std::int64_t __attribute__((vector_size(16)));
using LaneBits = std::uint64_t __attribute__((vector_size(16)));

static_assert(alignof(StereoPair) == 16 && sizeof(StereoPair) == 16);

inline StereoPair pair(double both) {
  return StereoPair{both, both};
}
inline StereoPair pair(double left, double right) {
  return StereoPair{left, right};
}

inline LaneBits bitsOf(StereoPair p) {
  return std::bit_cast<LaneBits>(p);
}
inline StereoPair fromBits(LaneBits b) {
  return std::bit_cast<StereoPair>(b);
}
inline StereoPair maskPair(LaneMask m) {
  return std::bit_cast<StereoPair>(m);
}

// A pair used as a flag counts as zero only when every bit of both lanes is clear.
inline bool anyBits(StereoPair p) {
  const __m128i b = std::bit_cast<__m128i>(p);
  return _mm_testz_si128(b, b) == 0;
}
// Equal to the bit in both lanes (unlike ==, which holds for 0 and -0 and never for NaN): what a
// computation cached on its inputs compares them by.
inline bool sameBits(StereoPair a, StereoPair b) {
  const __m128i differ = std::bit_cast<__m128i>(bitsOf(a) ^ bitsOf(b));
  return _mm_testz_si128(differ, differ) != 0;
}
// A mask's lanes are all set or all clear, so each lane's sign bit tells.
inline bool anyLane(LaneMask m) {
  return _mm_movemask_pd(std::bit_cast<__m128d>(m)) != 0;
}
inline bool allLanes(LaneMask m) {
  return _mm_movemask_pd(std::bit_cast<__m128d>(m)) == 3;
}

// Lane-wise choice: a where the mask is set, b elsewhere. Every mask comes from comparisons (a
// lane's bits all set or all clear), so one blend on each lane's sign bit chooses alike.
inline StereoPair select(LaneMask m, StereoPair a, StereoPair b) {
  return _mm_blendv_pd(b, a, (__m128d)m);
}

// The SSE2 min/max instructions: a where a < b (a > b), else b, so the second operand wins on
// ties and NaNs.
inline StereoPair minPair(StereoPair a, StereoPair b) {
  return _mm_min_pd(a, b);
}
inline StereoPair maxPair(StereoPair a, StereoPair b) {
  return _mm_max_pd(a, b);
}
inline StereoPair clampPair(StereoPair x, double lo, double hi) {
  return maxPair(minPair(x, pair(hi)), pair(lo));
}

inline StereoPair absPair(StereoPair p) {
  return fromBits(bitsOf(p) & LaneBits{0x7fffffffffffffffULL, 0x7fffffffffffffffULL});
}
inline StereoPair negatePair(StereoPair p) {
  return fromBits(bitsOf(p) ^ LaneBits{0x8000000000000000ULL, 0x8000000000000000ULL});
}

inline StereoPair swapLanes(StereoPair p) {
  return StereoPair{p[1], p[0]};
}

// Both lanes hold the same bits: a mono value, whose lane-wise results are the same in both.
inline bool lanesAlike(StereoPair p) {
  return sameBits(p, swapLanes(p));
}

// 1.0 where the mask is set, 0.0 elsewhere.
inline StereoPair truthPair(LaneMask m) {
  return select(m, pair(1.0), pair(0.0));
}

}  // namespace exemusic
