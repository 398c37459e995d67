// Noise and RandomValue: what each draws from the engine's one random generator, and when.
#include "nodes/generators/noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/render.h"
#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "tests/support/song_fixture.h"

namespace exemusic {
namespace {

using songkit::NodeRef;
using testing::SongRun;

bool sameState(const RandomState& a, const RandomState& b) {
  return a.left == b.left && a.right == b.right;
}

TEST(Noise, WhiteIsTheRawRandomPairs) {
  songkit::Song song = testing::emptySong();
  NodeRef n = songkit::noise(song.graph, 0.0, 1.0);
  song.setOutput(n, 1.0);
  SongRun run(song);
  RandomState reference;
  for (int frame = 1; frame <= 100; ++frame) {
    StereoPair out = run.frame();
    StereoPair r = randomPair(reference);
    ASSERT_EQ(out[0], r[0]) << "frame " << frame;
    ASSERT_EQ(out[1], r[1]) << "frame " << frame;
  }
}

// Per lane and straight from the difference equations, in the render mode.
struct PinkReference {
  double b0 = 0, b1 = 0, b2 = 0;
  double step(double w, double amount) {
    b0 = 0.997650146484375 * b0 + 0.09904599189758301 * w;
    b1 = 0.9629998207092285 * b1 + 0.29651640355587006 * w;
    b2 = 0.570000171661377 * b2 + 1.0526914596557617 * w;
    double pink = (b0 + b1 + b2 + 0.1847999095916748 * w) * 0.19999992847442627;
    pink = std::max(std::min(pink, 1.0), -1.0);
    return (pink - w) * amount + w;
  }
};

TEST(Noise, PinkFilterAndBlend) {
  // Left lane all pink, right lane half way between white and pink; output gain 0.5.
  songkit::Song song = testing::emptySong();
  NodeRef n = songkit::noise(song.graph, songkit::Stereo{1.0f, 0.5f}, 0.5);
  song.setOutput(n, 1.0);
  SongRun run(song);
  RandomState random;
  PinkReference left;
  PinkReference right;
  for (int frame = 1; frame <= 2000; ++frame) {
    StereoPair out = run.frame();
    RenderModeScope mode;
    StereoPair w = randomPair(random);
    volatile double expectedLeft = left.step(w[0], 1.0) * 0.5;
    volatile double expectedRight = right.step(w[1], 0.5) * 0.5;
    ASSERT_EQ(out[0], expectedLeft) << "frame " << frame;
    ASSERT_EQ(out[1], expectedRight) << "frame " << frame;
  }
}

TEST(Noise, PinkStaysWithinOne) {
  songkit::Song song = testing::emptySong();
  song.totalFrames = 441000;
  NodeRef n = songkit::noise(song.graph, 1.0, 1.0);
  song.setOutput(n, 1.0);
  SongRun run(song);
  double peak = 0.0;
  for (int frame = 1; frame <= 441000; ++frame) {
    StereoPair out = run.frame();
    for (int lane = 0; lane < 2; ++lane) {
      ASSERT_LE(std::fabs(out[lane]), 1.0) << "frame " << frame;
      peak = std::max(peak, std::fabs(out[lane]));
    }
  }
  EXPECT_GT(peak, 0.5);  // a real signal, not silence
}

TEST(Noise, MinusZeroAmountStillRunsTheFilter) {
  // -0.0 has a bit set, so it counts as non-zero: the filter advances, the blend adds nothing.
  songkit::Song song = testing::emptySong();
  NodeRef n = songkit::noise(song.graph, -0.0, 1.0);
  song.setOutput(n, 1.0);
  SongRun run(song);
  RandomState reference;
  StereoPair out = run.frame();
  StereoPair w = randomPair(reference);
  EXPECT_EQ(out[0], w[0]);
  EXPECT_EQ(out[1], w[1]);
  EXPECT_NE(noiseStateOf(run.node(n)).b0[0], 0.0);
}

TEST(Noise, ZeroAmountLeavesTheFilterAlone) {
  songkit::Song song = testing::emptySong();
  NodeRef n = songkit::noise(song.graph, 0.0, 1.0);
  song.setOutput(n, 1.0);
  SongRun run(song);
  run.frames(50);
  const NoiseState& s = noiseStateOf(run.node(n));
  for (const StereoPair& b : {s.b0, s.b1, s.b2}) EXPECT_FALSE(anyBits(b));
}

TEST(RandomValue, HoldsItsFirstDrawAndStopsTickingItsInput) {
  // The scale is white noise: its one draw comes first (inputs before the value's own draw),
  // and once the value is held neither node draws again.
  songkit::Song song = testing::emptySong();
  NodeRef scale = songkit::noise(song.graph, 0.0, 1.0);
  NodeRef value = songkit::randomValue(song.graph, scale);
  song.setOutput(value, 1.0);
  SongRun run(song);
  RandomState reference;
  StereoPair r1 = randomPair(reference);
  StereoPair r2 = randomPair(reference);
  // The product is stored through volatiles inside the scope: a compiler may otherwise compute
  // it after the scope has restored the default rounding, as nothing ties it to the mode.
  volatile double expectedLeft, expectedRight;
  {
    RenderModeScope mode;
    volatile double left = r1[0];
    volatile double right = r1[1];
    StereoPair product = r2 * pair(left, right);
    expectedLeft = product[0];
    expectedRight = product[1];
  }
  for (int frame = 1; frame <= 100; ++frame) {
    StereoPair out = run.frame();
    ASSERT_EQ(out[0], expectedLeft) << "frame " << frame;
    ASSERT_EQ(out[1], expectedRight) << "frame " << frame;
  }
  EXPECT_TRUE(sameState(run.engine().randomState, reference));
}

TEST(RandomValue, ZeroScaleDrawsUntilANegativeLaneLeavesMinusZero) {
  // Read twice per frame: a value of zero in both lanes draws again at every tick, even within
  // one frame. A negative draw times +0.0 leaves -0.0, which has a bit set and holds.
  songkit::Song song = testing::emptySong();
  NodeRef value = songkit::randomValue(song.graph, 0.0);
  song.setOutput(value, value);
  SongRun run(song);

  RandomState reference;
  int draws = 0;
  bool held = false;
  StereoPair last = pair(0.0);
  constexpr int kFrames = 40;
  for (int tick = 0; tick < 2 * kFrames && !held; ++tick) {
    last = randomPair(reference);
    ++draws;
    held = std::signbit(last[0]) || std::signbit(last[1]);
  }
  ASSERT_TRUE(held) << "no negative lane in the first draws: lengthen the run";
  ASSERT_GT(draws, 2);

  run.frames(kFrames);
  EXPECT_TRUE(sameState(run.engine().randomState, reference)) << draws << " draws expected";
  const StereoPair& out = run.node(value).out;
  for (int lane = 0; lane < 2; ++lane) {
    EXPECT_EQ(out[lane], 0.0);
    EXPECT_EQ(std::signbit(out[lane]), std::signbit(last[lane]));
  }
}

// RandomValues whose scales lead back to themselves through RandomValues alone: a value met again
// while it ticks its scale reads its previous output, so a loop of them computes each value once
// per frame, from the one before it on the loop, until it holds. Both the pull from the root and
// the scheduled render, in spans of a whole period.
TEST(RandomValue, ALoopOfValuesReadsTheirPreviousOutputs) {
  struct Case {
    const char* name;
    int loopLength;  // the root reads the first; each value's scale is the next, the last's the
                     // first
  };
  const Case cases[] = {{"scaled by itself", 1}, {"two scaling each other", 2}};
  for (const Case& c : cases) {
    for (bool reference : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.name << (reference ? ", pulled" : ", scheduled"));
      songkit::Song song = testing::emptySong();
      std::vector<NodeRef> loop;
      for (int i = 0; i < c.loopLength; ++i) loop.push_back(songkit::randomValue(song.graph, 0.0));
      for (int i = 0; i < c.loopLength; ++i) {
        song.graph.setInput(loop[i], 0, loop[(i + 1) % c.loopLength]);
      }
      song.setOutput(loop[0], 1.0);
      SongRun run(song);
      run.engine().render.reference = reference;

      // Pulled from the root, each value that holds nothing yet ticks its scale before it draws,
      // up to the first value that holds, or round to the first one again. Every product is a
      // zero, signed as its draw.
      constexpr int kFrames = 64;
      RandomState random;
      std::vector<StereoPair> values(c.loopLength, pair(0.0));
      std::vector<float> expected;
      for (int frame = 0; frame < kFrames; ++frame) {
        int ticking = 0;
        while (ticking < c.loopLength && !anyBits(values[ticking])) ++ticking;
        for (int i = ticking; i-- > 0;) {
          values[i] = randomPair(random) * values[(i + 1) % c.loopLength];
        }
        expected.push_back(static_cast<float>(values[0][0]));
        expected.push_back(static_cast<float>(values[0][1]));
      }
      ASSERT_TRUE(anyBits(values[0])) << "nothing held: lengthen the run";

      std::vector<float> out = run.stored(kFrames);
      ASSERT_EQ(out.size(), expected.size());
      for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i], 0.0f) << "frame " << i / 2;
        EXPECT_EQ(std::signbit(out[i]), std::signbit(expected[i])) << "frame " << i / 2;
      }
      EXPECT_TRUE(sameState(run.engine().randomState, random));
    }
  }
}

}  // namespace
}  // namespace exemusic
