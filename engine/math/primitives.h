// Numeric primitives shared by every node: random pairs, sine, 2^x, log2 and note lengths.
// They are lane-wise and branch-free, and assume the render thread's rounding (toward zero).
#pragma once

#include <smmintrin.h>

#include <cmath>
#include <cstdint>

#include "engine/math/stereo_pair.h"
#include "engine/math/truncate.h"

namespace exemusic {

// The engine's constants have shortened mantissas (the low 16 bits of every pattern are
// zero), so several are deliberately not the nearest double to the decimal they stand for.
namespace k {
inline constexpr double kPi = 3.1415926535846666;
inline constexpr double kTwoPi = 6.283185307169333;
inline constexpr double kHalfPi = 1.5707963267923333;
inline constexpr double kFourOverPi = 1.273239544723765;
inline constexpr double kMinusFourOverPiSquared = -0.40528473456652137;
inline constexpr double kOneOverLn2 = 1.4426950408815173;
inline constexpr double kLnOneHundredth = -4.6051701859687455;
inline constexpr double kSineCorrection = 0.22499990463256836;  // stands for 0.225
inline constexpr double kPoint2 = 0.19999992847442627;
inline constexpr double kPoint1 = 0.10000002384185791;
inline constexpr double kPoint01 = 0.009999997913837433;
inline constexpr double kPoint001 = 0.0010000001639127731;
inline constexpr double kPoint00001 = 1.0000003385357559e-05;
inline constexpr double kOneTwelfth = 0.08333331346511841;
inline constexpr double kBelowOne = 0.997650146484375;  // upper limit for gains and frequencies
inline constexpr double kTwoPowMinus16 = 1.52587890625e-05;
inline constexpr double kLongLength = 418381.75;
inline constexpr double kFramesPer128Ms = 5644.796875;
inline constexpr double kDetuneLeft = 0.998845100402832;
// Initialisation takes the reciprocal in round-to-nearest; constexpr evaluation does the same.
inline constexpr double kDetuneRight = 1.0 / kDetuneLeft;
inline constexpr double kTwoPowMinus31 = 4.656612873077393e-10;
inline constexpr std::int32_t kRandomMultiplier = 16007;
// The economy pink-noise filter: pole and input gain of each of its three poles, the direct
// gain of the white input.
inline constexpr double kPinkPole1 = 0.9629998207092285;
inline constexpr double kPinkPole2 = 0.570000171661377;
inline constexpr double kPinkGain0 = 0.09904599189758301;
inline constexpr double kPinkGain1 = 0.29651640355587006;
inline constexpr double kPinkGain2 = 1.0526914596557617;
inline constexpr double kPinkDirect = 0.1847999095916748;
inline constexpr double kReverbAllpassGain = 0.6179995536804199;
inline constexpr double kDcBlockerPole = 0.99432373046875;
// Per-call decay of the level that decides when a channel falls asleep.
inline constexpr double kAutoOffDecay = 0.9999475479125977;
}  // namespace k

// Note lengths in beats, single precision as stored, indexed by a tempo-synced control.
inline constexpr float kNoteLengthTable[33] = {
    0.03125f, 1.0f / 24, 3.0f / 64, 1.0f / 16, 1.0f / 12, 3.0f / 32, 0.125f, 1.0f / 6, 0.1875f,
    0.25f,    1.0f / 3,  0.375f,    0.5f,      2.0f / 3,  0.75f,     1.0f,   4.0f / 3, 1.5f,
    2.0f,     8.0f / 3,  3.0f,      4.0f,      6.0f,      1.5f,      2.5f,   3.5f,     4.5f,
    5.5f,     6.5f,      7.5f,      3.0f,      5.0f,      7.0f};

struct RandomState {
  std::uint32_t left = 31337;
  std::uint32_t right = 1;
};

// Two multiplicative congruential lanes modulo 2^32; each output in (-1, 1), never 0.
inline StereoPair randomPair(RandomState& state) {
  state.left *= static_cast<std::uint32_t>(k::kRandomMultiplier);
  state.right *= static_cast<std::uint32_t>(k::kRandomMultiplier);
  return StereoPair{
      static_cast<double>(static_cast<std::int32_t>(state.left)) * k::kTwoPowMinus31,
      static_cast<double>(static_cast<std::int32_t>(state.right)) * k::kTwoPowMinus31};
}

// A true floor (toward minus infinity) whatever the rounding mode: exact, so no rounding.
inline StereoPair floorPair(StereoPair x) {
  return _mm_floor_pd(x);
}

inline StereoPair sqrtPair(StereoPair x) {
  return StereoPair{std::sqrt(x[0]), std::sqrt(x[1])};
}

// Parabolic sine with one correction step.
inline StereoPair sinePair(StereoPair x) {
  StereoPair q = x / pair(k::kTwoPi);
  StereoPair r = x - floorPair(q) * pair(k::kTwoPi);
  r = select(r > pair(k::kPi), r - pair(k::kTwoPi), r);
  StereoPair y = absPair(r) * (r * pair(k::kMinusFourOverPiSquared)) + r * pair(k::kFourOverPi);
  return pair(k::kSineCorrection) * (y * absPair(y) - y) + y;
}

// 2^x with a polynomial on the fraction; the integer part truncates toward zero, as the
// render thread's conversions do (an argument beyond the 32-bit integers, or NaN, gives -2^31).
inline StereoPair exp2Pair(StereoPair x) {
  std::int32_t n0 = truncateTo<std::int32_t>(x[0]);
  std::int32_t n1 = truncateTo<std::int32_t>(x[1]);
  StereoPair f = x - StereoPair{static_cast<double>(n0), static_cast<double>(n1)};
  StereoPair p = pair(0.00015465324084118492) * f + pair(0.001339529154378738);
  p = p * f + pair(0.009618039911742926);
  p = p * f + pair(0.05550340654008323);
  p = p * f + pair(0.24022651101404335);
  p = p * f + pair(0.693147200072417);
  p = p * f + pair(0.9999999999708962);
  // 2^n straight into the exponent field (unsigned, so an out-of-range n cannot overflow).
  LaneBits scale{std::uint64_t{static_cast<std::uint32_t>(n0) + 1023u} << 52,
                 std::uint64_t{static_cast<std::uint32_t>(n1) + 1023u} << 52};
  return p * fromBits(scale);
}

inline StereoPair log2Pair(StereoPair x) {
  LaneBits bits = bitsOf(x);
  StereoPair e = StereoPair{static_cast<double>(static_cast<std::int64_t>(bits[0] >> 52) - 1023),
                            static_cast<double>(static_cast<std::int64_t>(bits[1] >> 52) - 1023)};
  constexpr std::uint64_t kMantissa = 0x000fffffffffffffULL;
  constexpr std::uint64_t kExponentOne = 0x3ff0000000000000ULL;
  StereoPair m =
      fromBits((bits & LaneBits{kMantissa, kMantissa}) | LaneBits{kExponentOne, kExponentOne});
  StereoPair z = (m - pair(1.0)) / (m + pair(1.0));
  StereoPair w = z * z;
  StereoPair r = pair(0.41098153827988426) * w + pair(0.4021554831706453);
  r = r * w + pair(0.5775501462703687);
  r = r * w + pair(0.9617878060016665);
  r = r * w + pair(2.8853901278343983);
  return r * z + e;
}

// A tempo-synced control (0..1) as a note length in frames at the given tempo (beats/min).
inline StereoPair tempoSyncedLength(StereoPair control, StereoPair tempo) {
  StereoPair c = maxPair(minPair(control, pair(1.0)), pair(0.0));
  StereoPair scaled = c * pair(32.0);
  std::int32_t i0 = truncateTo<std::int32_t>(scaled[0]);
  std::int32_t i1 = truncateTo<std::int32_t>(scaled[1]);
  StereoPair beats{static_cast<double>(kNoteLengthTable[i0]),
                   static_cast<double>(kNoteLengthTable[i1])};
  return beats * pair(60.0) * pair(44100.0) / tempo;
}

}  // namespace exemusic
