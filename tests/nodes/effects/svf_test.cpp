// Svf and OnePole: output sums, stage counts and coefficient clamps, checked against twins
// in the same song and against the filters' gains at 0 Hz and Nyquist.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/render.h"
#include "songkit/filters.h"
#include "tests/nodes/effects/filter_test_support.h"

namespace exemusic::testing {
namespace {

using songkit::FilterOptions;
using songkit::NodeRef;
using songkit::SvfOutputs;

SvfOutputs outputsOf(unsigned bits) {
  return SvfOutputs{.low = (bits & 1) != 0,
                    .high = (bits & 2) != 0,
                    .band = (bits & 4) != 0,
                    .minusHigh = (bits & 8) != 0};
}

// Every combination of output bits is the sum, in bit order from zero, of the lowpass,
// highpass and bandpass signals that single-output twins produce.
TEST(Svf, OutputBitsSumTheirSignalsInOrder) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  NodeRef input = songkit::add(g, alternating(g), 0.25);
  std::vector<NodeRef> nodes;
  for (unsigned bits = 0; bits < 16; ++bits) {
    nodes.push_back(songkit::svf(g, input, 0.7, 0.3, outputsOf(bits)));
  }
  observe(song, nodes);
  SongRun run(song);
  auto out = trace(run, nodes, 64);
  RenderModeScope mode;
  for (unsigned bits = 0; bits < 16; ++bits) {
    for (int n = 0; n < 64; ++n) {
      StereoPair low = out[1][n], high = out[2][n], band = out[4][n];
      StereoPair y = pair(0.0);
      if (bits & 1) y = y + low;
      if (bits & 2) y = y + high;
      if (bits & 4) y = y + band;
      if (bits & 8) y = y - high;
      ASSERT_TRUE(samePair(out[bits][n], y)) << "bits " << bits << " frame " << n + 1;
    }
  }
  EXPECT_EQ(out[0][63][0], 0.0);
  EXPECT_EQ(out[10][63][0], 0.0);  // highpass minus highpass
  EXPECT_NE(out[9][63][0], 0.0);   // lowpass minus highpass
}

// A silent output feeds silence to the later stages.
TEST(Svf, LaterStagesOfSilentOutputsStaySilent) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  NodeRef input = songkit::add(g, alternating(g), 0.25);
  NodeRef none = songkit::svf(g, input, 0.7, 0.3, outputsOf(0), FilterOptions{.stagePairs = 3});
  NodeRef cancel =
      songkit::svf(g, input, 0.7, 0.3, outputsOf(2 | 8), FilterOptions{.stagePairs = 1});
  observe(song, {none, cancel});
  SongRun run(song);
  auto out = trace(run, {none, cancel}, 50);
  for (int n = 0; n < 50; ++n) {
    EXPECT_TRUE(samePair(out[0][n], pair(0.0)));
    EXPECT_TRUE(samePair(out[1][n], pair(0.0)));
  }
}

// Stage byte n runs 2n stages (one for 0): exactly a chain of single-stage filters.
TEST(Svf, StageBytesRunOneOrTwiceNStages) {
  for (int stagePairs : {0, 1, 3}) {
    expectStagesMatchAChain(stagePairs, [](songkit::Graph& g, NodeRef in, FilterOptions options) {
      return songkit::svf(g, in, 0.75, 0.4, outputsOf(1 | 4), options);
    });
  }
}

// Damping is 1 − r clamped to 0 .. 0.997650146484375: resonances beyond either end act as the
// end itself, and r = 0 damps exactly as much as r = 1 − 0.997650146484375.
TEST(Svf, ResonanceClampsAtBothEnds) {
  struct Case {
    double a, b;
    bool same;
  };
  const Case cases[] = {
      {1.0, 2.0, true},    {1.0, 1.5, true},
      {0.0, -1.0, true},   {0.0, 0.002349853515625, true},  // 1 − r is exactly the upper clamp
      {0.0, 0.003, false}, {1.0, 0.999, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " vs " << c.b);
    songkit::Song song = emptySong();
    songkit::Graph& g = song.graph;
    NodeRef input = songkit::add(g, alternating(g), 0.25);
    NodeRef a = songkit::svf(g, input, 0.7, c.a, songkit::kSvfBandpass);
    NodeRef b = songkit::svf(g, input, 0.7, c.b, songkit::kSvfBandpass);
    observe(song, {a, b});
    SongRun run(song);
    auto out = trace(run, {a, b}, 64);
    bool same = true;
    for (int n = 0; n < 64; ++n) same = same && samePair(out[0][n], out[1][n]);
    EXPECT_EQ(same, c.same);
  }
}

double peak(const std::vector<StereoPair>& frames, int from, int to) {
  double most = 0;
  for (int n = from; n < to; ++n) most = std::max(most, std::abs(frames[n][0]));
  return most;
}

// With q = 0 nothing damps the ringing that a step starts; with damping it dies away.
TEST(Svf, FullResonanceRingsOn) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  NodeRef undamped = songkit::svf(g, 1.0, 0.7, 1.0, songkit::kSvfBandpass);
  NodeRef damped = songkit::svf(g, 1.0, 0.7, 0.9, songkit::kSvfBandpass);
  observe(song, {undamped, damped});
  SongRun run(song);
  auto out = trace(run, {undamped, damped}, 20000);
  double early = peak(out[0], 0, 1000);
  EXPECT_GT(early, 0.5);
  EXPECT_NEAR(peak(out[0], 19000, 20000), early, 0.01 * early);
  EXPECT_LT(peak(out[1], 19000, 20000), 1e-6);
}

// The coefficient moves from c1 on frame 1 to `last` on frame 17 (c = α + β·n), so the filter
// has a history when the clamped value takes over.
NodeRef rampedCoefficient(songkit::Graph& g, double alpha, double beta) {
  return songkit::add(g, songkit::multiply(g, frameCounter(g), beta), alpha);
}

TEST(OnePole, CoefficientAboveOneHoldsTheLastOutput) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  // 0.5 on frame 1, exactly 1.5 on frame 17, more after: clamped to 1, so a = 0 and b = 1.
  NodeRef filter = songkit::onePole(g, frameCounter(g), rampedCoefficient(g, 0.4375, 0.0625));
  song.setOutput(filter, 1.0);
  SongRun run(song);
  std::vector<StereoPair> out = run.frames(100);
  EXPECT_EQ(out[0][0], 0.5);  // a = 0.5 times the counter's 1
  EXPECT_GT(out[15][0], 1.0);
  for (int n = 16; n < 100; ++n) EXPECT_TRUE(samePair(out[n], out[15])) << "frame " << n + 1;
}

TEST(OnePole, CoefficientMinusOneAlternatesTheSign) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  // −0.5 on frame 1, exactly −1 on frame 17: a = 0, b = −1.
  NodeRef filter = songkit::onePole(g, frameCounter(g), rampedCoefficient(g, -0.46875, -0.03125));
  song.setOutput(filter, 1.0);
  SongRun run(song);
  std::vector<StereoPair> out = run.frames(100);
  EXPECT_NE(out[15][0], 0.0);
  for (int n = 16; n < 100; ++n) {
    EXPECT_TRUE(samePair(out[n], negatePair(out[n - 1]))) << "frame " << n + 1;
  }
}

// Gains at 0 Hz and at Nyquist: a/(1 − b) and a/(1 + b). Coefficient 0 passes the input;
// 0.5 smooths (unity at 0 Hz, 1/3 at Nyquist); −0.5 emphasises (1/3 at 0 Hz, unity at Nyquist).
TEST(OnePole, GainsAtZeroAndNyquist) {
  struct Case {
    double c, dcGain, nyquistGain;
  };
  for (Case c : {Case{0.0, 1.0, 1.0}, Case{0.5, 1.0, 1.0 / 3}, Case{-0.5, 1.0 / 3, 1.0}}) {
    SCOPED_TRACE(c.c);
    songkit::Song song = emptySong();
    songkit::Graph& g = song.graph;
    NodeRef dc = songkit::onePole(g, 1.0, c.c);
    NodeRef nyquist = songkit::onePole(g, alternating(g), c.c);
    observe(song, {dc, nyquist});
    SongRun run(song);
    auto out = trace(run, {dc, nyquist}, 200);
    EXPECT_NEAR(out[0][199][0], c.dcGain, 1e-12);
    EXPECT_NEAR(std::abs(out[1][199][0]), c.nyquistGain, 1e-12);
  }
}

}  // namespace
}  // namespace exemusic::testing
