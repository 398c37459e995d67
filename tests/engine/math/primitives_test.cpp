// The numeric primitives' exact values, in the render thread's rounding mode.
#include "engine/math/primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/render.h"

namespace exemusic {
namespace {

TEST(RandomPair, FirstDrawAfterSeedingIsExact) {
  RandomState state;
  StereoPair r = randomPair(state);
  EXPECT_EQ(r[0], 0.23358099116012454);
  EXPECT_EQ(r[1], 7.453840225934982e-06);
  EXPECT_EQ(r[0], 501611359 * 4.656612873077393e-10);
}

TEST(RandomPair, NeverZeroNorOne) {
  RandomState state;
  for (int i = 0; i < 100000; ++i) {
    StereoPair r = randomPair(state);
    for (int lane = 0; lane < 2; ++lane) {
      ASSERT_NE(r[lane], 0.0);
      ASSERT_GT(r[lane], -1.0 - 1e-12);
      ASSERT_LT(r[lane], 1.0);
    }
  }
}

TEST(SinePair, KnownValuesInRenderMode) {
  RenderModeScope mode;
  EXPECT_EQ(sinePair(pair(0.0))[0], 0.0);
  // The round-toward-zero result; round-to-nearest gives 0.9999999999866215.
  EXPECT_EQ(sinePair(pair(1.5707963267923333))[0], 0.99999999998662137);
  EXPECT_EQ(sinePair(pair(-1.5707963267923333))[0], -0.99999999998662137);
}

TEST(SinePair, LargeArgumentsStayAccurate) {
  RenderModeScope mode;
  for (double x : {1000.0, -1000.0, 12345.678, 3.0, -3.0}) {
    EXPECT_NEAR(sinePair(pair(x))[0], std::sin(x), 0.0011) << x;
  }
}

TEST(Exp2Pair, ExactValues) {
  RenderModeScope mode;
  EXPECT_EQ(exp2Pair(pair(0.0))[0], 0.9999999999708962);
  EXPECT_EQ(exp2Pair(pair(1.0))[0], 1.9999999999417923);
  // -0.5 truncates to n = 0 with f = -0.5, not n = -1 with f = 0.5.
  StereoPair half = exp2Pair(pair(-0.5));
  EXPECT_NEAR(half[0], std::exp2(-0.5), 2e-5);
  EXPECT_NEAR(exp2Pair(pair(10.3))[0], std::exp2(10.3), std::exp2(10.3) * 2e-5);
}

// The truncating conversion's answer for an argument beyond the 32-bit integers (or NaN) is
// n = -2^31, whose exponent field wraps to a scale of 1: the polynomial alone, at x + 2^31.
double exp2BeyondTheIntegers(double x) {
  double f = x - -2147483648.0;
  double p = 0.00015465324084118492 * f + 0.001339529154378738;
  for (double c : {0.009618039911742926, 0.05550340654008323, 0.24022651101404335,
                   0.693147200072417, 0.9999999999708962}) {
    p = p * f + c;
  }
  return p;
}

TEST(Exp2Pair, ArgumentsBeyondTheIntegersHaveADefinedResultInTheirLaneAlone) {
  // A filter control can be anything a graph computes; each lane's result is defined, and an
  // argument out of range in one lane leaves the other lane's exact value alone.
  RenderModeScope mode;
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  for (double constant : {2147483648.0, -2147483649.0, 1e300, -1e300, inf, -inf, nan}) {
    volatile double x = constant;  // computed here, in the render mode, never folded
    StereoPair left = exp2Pair(pair(x, 1.0));
    StereoPair right = exp2Pair(pair(0.0, x));
    double expected = exp2BeyondTheIntegers(x);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(left[0]) && std::isnan(right[1])) << x;
    } else {
      EXPECT_EQ(left[0], expected) << x;
      EXPECT_EQ(right[1], expected) << x;
    }
    EXPECT_EQ(left[1], 1.9999999999417923) << x;
    EXPECT_EQ(right[0], 0.9999999999708962) << x;
  }
}

TEST(Log2Pair, PowersOfTwoAreExactIntegers) {
  RenderModeScope mode;
  for (int e = -20; e <= 20; ++e) {
    EXPECT_EQ(log2Pair(pair(std::ldexp(1.0, e)))[0], static_cast<double>(e)) << e;
  }
  EXPECT_EQ(log2Pair(pair(0.0))[0], -1023.0);
  EXPECT_NEAR(log2Pair(pair(3.0))[0], std::log2(3.0), 1e-8);
}

TEST(TempoSyncedLength, NoteLengthsAt120Bpm) {
  RenderModeScope mode;
  StereoPair tempo = pair(120.0);
  EXPECT_EQ(tempoSyncedLength(pair(0.5), tempo)[0], 29400.00087618828);
  EXPECT_EQ(tempoSyncedLength(pair(1.0), tempo)[0], 154350.0);
  EXPECT_EQ(tempoSyncedLength(pair(2.0), tempo)[0], 154350.0);          // index 32: 7 beats
  EXPECT_EQ(tempoSyncedLength(pair(0.99), tempo)[0], 5 * 22050.0);      // index 31
  EXPECT_EQ(tempoSyncedLength(pair(-1.0), tempo)[0], 0.03125 * 22050);  // index 0
  StereoPair lanes = tempoSyncedLength(pair(0.0, 1.0), tempo);
  EXPECT_EQ(lanes[0], 0.03125 * 22050);
  EXPECT_EQ(lanes[1], 154350.0);
}

TEST(Constants, ShortenedMantissasAreKeptExactly) {
  for (double c :
       {k::kPi, k::kTwoPi, k::kHalfPi, k::kFourOverPi, k::kMinusFourOverPiSquared, k::kOneOverLn2,
        k::kLnOneHundredth, k::kSineCorrection, k::kPoint2, k::kPoint1, k::kPoint01, k::kPoint001,
        k::kPoint00001, k::kOneTwelfth, k::kBelowOne, k::kDetuneLeft, k::kAutoOffDecay}) {
    std::uint64_t bits;
    std::memcpy(&bits, &c, sizeof bits);
    EXPECT_EQ(bits & 0xFFFF, 0u) << c;
  }
  EXPECT_EQ(k::kDetuneRight, 1.0011562349324257);
  EXPECT_EQ(static_cast<double>(kNoteLengthTable[1]), 0.0416666679084301);
  EXPECT_EQ(static_cast<double>(kNoteLengthTable[10]), 0.3333333432674408);
  EXPECT_EQ(static_cast<double>(kNoteLengthTable[19]), 2.6666667461395264);
}

}  // namespace
}  // namespace exemusic
