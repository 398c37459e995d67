// Compressor and EnvelopeFollower: levels in decibels, ratios, thresholds, ducking and the
// time-to-coefficient mapping.
#include "nodes/effects/dynamics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/render.h"
#include "songkit/effects.h"
#include "tests/nodes/effects/effect_signals.h"
#include "tests/support/song_fixture.h"

namespace exemusic::testing {
namespace {

using songkit::In;
using songkit::NodeRef;
using songkit::Stereo;

double decibels(double x) {
  return 6.0 * std::log2(std::abs(x) + 0.000010000003385357559);
}

TEST(LevelToDb, SilenceIsAboutMinus99Point66) {
  RenderModeScope mode;
  StereoPair db = levelToDb(pair(0.0, -0.0));
  EXPECT_NEAR(db[0], -99.66, 0.005);
  EXPECT_EQ(db[0], db[1]);
  // Full scale is 0 dB up to the offset; a halving is 6 dB.
  EXPECT_NEAR(levelToDb(pair(1.0))[0], 0.0, 1e-4);
  EXPECT_NEAR(levelToDb(pair(-0.5))[0], -6.0, 1e-3);
}

struct CompressorCase {
  std::string name;
  double ratioControl;
  double thresholdControl;
  double level;  // the signal, also the detector
  bool changed;  // false: the gain is 1 exactly
};

// Steady state with the signal as its own detector: where the gain applies, the output level is
// thr + R (lvl - thr) dB; elsewhere the signal passes exactly.
TEST(Compressor, RatiosAboveAndBelowTheThreshold) {
  const std::vector<CompressorCase> cases = {
      {"-1/3 compresses 4:1 above", -1.0 / 3, 0.5625, 0.5, true},
      {"-1/3 leaves levels below alone", -1.0 / 3, 0.5625, 0.01, false},
      {"+1/6 expands 1:2 below", 1.0 / 6, 0.75, 0.5, true},
      {"+1/6 leaves levels above alone", 1.0 / 6, 0.5, 0.5, false},
      {"+1/6 expands a silent-ish signal", 1.0 / 6, 0.75, 0.001, true},
  };
  for (const CompressorCase& c : cases) {
    SCOPED_TRACE(c.name);
    songkit::Song song = emptySong();
    songkit::Graph& g = song.graph;
    NodeRef signal = songkit::add(g, c.level, 0.0);
    song.setOutput(songkit::compressor(g, signal, signal,
                                       {.threshold = c.thresholdControl, .ratio = c.ratioControl}),
                   1.0);
    SongRun run(song);
    std::vector<StereoPair> out = run.frames(48);
    double level = static_cast<double>(static_cast<float>(c.level));
    if (!c.changed) {
      EXPECT_EQ(out[47][0], level);
      EXPECT_EQ(out[47][1], level);
      continue;
    }
    double r = std::exp2(6.0 * static_cast<double>(static_cast<float>(c.ratioControl)));
    double thr = (static_cast<double>(static_cast<float>(c.thresholdControl)) - 0.75) * 128.0;
    double lvl = decibels(level);
    EXPECT_NEAR(6.0 * std::log2(out[47][0]), 6.0 * std::log2(level) + (r - 1) * (lvl - thr), 1e-3);
  }
}

// Each lane decides on its own whether the gain applies.
TEST(Compressor, LanesDecideSeparately) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  NodeRef signal = songkit::add(g, Stereo{0.5f, 0.01f}, 0.0);
  song.setOutput(songkit::compressor(g, signal, signal, {.threshold = 0.5625, .ratio = -1.0 / 3}),
                 1.0);
  SongRun run(song);
  StereoPair out = run.frames(48)[47];
  EXPECT_LT(out[0], 0.2);
  EXPECT_EQ(out[1], static_cast<double>(0.01f));
}

// Ducking: the gain follows the detector, not the signal. A silent detector reads about
// -99.66 dB, so 1:2 expansion below 0 dB brings the signal down by about 99.66 dB.
TEST(Compressor, SilentDetectorExpandsBy99Point66Db) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  song.setOutput(songkit::compressor(g, 1.0, 0.0, {.threshold = 0.75, .ratio = 1.0 / 6}), 1.0);
  SongRun run(song);
  double out = run.frames(32)[31][0];
  EXPECT_NEAR(6.0 * std::log2(out), -99.66, 0.01);
}

// env starts at 0 dB and falls to the detector level at the release rate: a release time makes
// a compressor clamp hard at first and let go slowly.
TEST(Compressor, EnvelopeStartsAtFullScaleAndReleases) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  // Threshold -60 dB, 4:1; the detector at about -40 dB is above it.
  song.setOutput(
      songkit::compressor(g, 1.0, 0.01,
                          {.threshold = 0.75 - 60.0 / 128, .ratio = -1.0 / 3, .release = 0.1}),
      1.0);
  SongRun run(song);
  std::vector<StereoPair> out = run.frames(16000);
  // Release 0.1: 5644.8 frames to within 1 % of the detector level.
  double settled = std::exp2((std::exp2(-2.0) - 1) * (decibels(0.01) + 60.0) / 6.0);
  EXPECT_LT(out[0][0], settled / 10);
  EXPECT_LT(out[2000][0], settled);
  EXPECT_NEAR(out[15999][0], settled, settled * 1e-3);
}

struct FollowerCase {
  std::string name;
  In attack;
  In release;
  double attackFrames;   // N of the attack coefficient
  double releaseFrames;  // N of the release coefficient
};

// A 200-frame pulse: the rise uses the attack coefficient 0.01^(1/N_a), the fall the release
// coefficient 0.01^(1/N_r); times at or below the minimum use the minimum.
TEST(EnvelopeFollower, AttackAndReleaseCoefficients) {
  const double m = 0.0010000001639127731 * 5644.796875;
  const std::vector<FollowerCase> cases = {
      {"given times", 0.01, 0.01, static_cast<double>(static_cast<float>(0.01)) * 5644.796875,
       static_cast<double>(static_cast<float>(0.01)) * 5644.796875 * 10},
      {"zero raised to the minimum", 0.0, 0.0, m, m * 10},
      {"negative raised to the minimum", -1.0, -0.5, m, m * 10},
  };
  for (const FollowerCase& c : cases) {
    SCOPED_TRACE(c.name);
    songkit::Song song = emptySong();
    songkit::Graph& g = song.graph;
    NodeRef in = songkit::multiply(g, pulse(g, 200), -0.5);  // |x| is followed
    song.setOutput(songkit::envelopeFollower(g, in, c.attack, c.release), 1.0);
    SongRun run(song);
    std::vector<StereoPair> out = run.frames(260);
    double a = std::pow(0.01, 1.0 / c.attackFrames);
    double r = std::pow(0.01, 1.0 / c.releaseFrames);
    EXPECT_NEAR(out[0][0], 0.5 * (1 - a), 1e-5);
    EXPECT_NEAR((out[1][0] - 0.5) / (out[0][0] - 0.5), a, 1e-4);
    EXPECT_NEAR(out[201][0] / out[200][0], r, 1e-4);
    EXPECT_NEAR(out[259][0] / out[258][0], r, 1e-4);
  }
}

// The follower's coefficients change on control frames only.
TEST(EnvelopeFollower, ReleaseTimeTakenOnControlFrames) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  // A long release until frame 20, then a short one.
  NodeRef release = songkit::add(g, 1.0, songkit::multiply(g, stepAt(g, 20), -0.999));
  song.setOutput(songkit::envelopeFollower(g, pulse(g, 3), 0.0, release), 1.0);
  SongRun run(song);
  std::vector<StereoPair> out = run.frames(40);
  double slow = out[10][0] / out[9][0];
  EXPECT_NEAR(out[25][0] / out[24][0], slow, 1e-12);
  EXPECT_NEAR(out[31][0] / out[30][0], slow, 1e-12);
  EXPECT_LT(out[33][0] / out[32][0], slow - 0.01);
}

}  // namespace
}  // namespace exemusic::testing
