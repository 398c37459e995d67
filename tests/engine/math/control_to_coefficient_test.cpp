// The control-to-frequency mapping the filters share: its exponential and squared laws, their
// clamps, and key tracking.
#include "engine/math/control_to_coefficient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/render.h"

namespace exemusic::testing {
namespace {

TEST(ControlToCoefficient, ExponentialMappingAndItsClamp) {
  RenderModeScope mode;
  // 1.0 gives the clamp just below Nyquist, not 1.0; above 1 stays there.
  EXPECT_EQ(controlToCoefficient(pair(1.0), 0, pair(0.0))[0], 0.997650146484375);
  EXPECT_EQ(controlToCoefficient(pair(1.5), 0, pair(0.0))[0], 0.997650146484375);
  // 0 gives 2^-10 up to the power-of-two approximation (1 / (0.9999999999708962 · 1024)).
  EXPECT_EQ(controlToCoefficient(pair(0.0), 0, pair(0.0))[0], 0.0009765625000284217);
  // Each 0.1 is an octave, with no lower clamp: 0.5 → 2^-5, −0.5 → 2^-15.
  EXPECT_NEAR(controlToCoefficient(pair(0.5), 0, pair(0.0))[0], 0.03125, 1e-12);
  EXPECT_NEAR(controlToCoefficient(pair(-0.5), 0, pair(0.0))[0], std::exp2(-15.0), 1e-15);
  StereoPair lanes = controlToCoefficient(pair(1.0, 0.5), 0, pair(0.0));
  EXPECT_EQ(lanes[0], 0.997650146484375);
  EXPECT_NEAR(lanes[1], 0.03125, 1e-12);
}

TEST(ControlToCoefficient, SquaredMappingLosesTheSignAndClamps) {
  RenderModeScope mode;
  StereoPair fc = controlToCoefficient(pair(-0.5, 0.5), layout::kSquaredControl, pair(0.0));
  EXPECT_EQ(fc[0], 0.25);
  EXPECT_EQ(fc[1], 0.25);
  EXPECT_EQ(controlToCoefficient(pair(2.0), layout::kSquaredControl, pair(0.0))[0],
            0.997650146484375);
  EXPECT_EQ(controlToCoefficient(pair(0.0), layout::kSquaredControl, pair(0.0))[0], 0.0);
}

TEST(ControlToCoefficient, KeyTrackingFollowsTheVoiceUnclampedAndWins) {
  RenderModeScope mode;
  for (std::uint32_t flags : {std::uint32_t{layout::kKeyTracking},
                              std::uint32_t{layout::kKeyTracking | layout::kSquaredControl}}) {
    StereoPair fc = controlToCoefficient(pair(0.3), flags, pair(0.6, 0.01));
    EXPECT_EQ(fc[0], 1.2) << flags;  // twice the increment, above the usual clamp
    EXPECT_EQ(fc[1], 0.02) << flags;
  }
}

}  // namespace
}  // namespace exemusic::testing
