// Delay and EchoDelay: delay times in every scaling, the fractional allpass, feedback, damping,
// ping-pong and the mix.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "songkit/effects.h"
#include "tests/nodes/effects/effect_signals.h"
#include "tests/support/song_fixture.h"

namespace exemusic::testing {
namespace {

using songkit::DelayTime;
using songkit::In;
using songkit::NodeRef;
using songkit::Stereo;

struct IntegerDelayCase {
  std::string name;
  DelayTime mode;
  In control;
  int d;  // frames; the net delay is d - 1
};

// With an integer d the allpass coefficient is 0: the ramp comes out exactly, d - 1 frames late.
TEST(Delay, IntegerTimesDelayByDMinusOneFrames) {
  const std::vector<IntegerDelayCase> cases = {
      {"frames", DelayTime::kFrames, 10.0, 10},
      {"frames control 0 is the shortest", DelayTime::kFrames, 0.0, 4},
      {"128 ms control 0 is the shortest", DelayTime::kUnit128Ms, 0.0, 4},
      {"2 s control 0 is the shortest", DelayTime::kUnit2s, 0.0, 4},
      {"negative counts as 0", DelayTime::kFrames, -7.0, 4},
      {"below 4 is raised to 4", DelayTime::kFrames, 2.0, 4},
      {"unused modes read frames", static_cast<DelayTime>(9), 37.0, 37},
  };
  for (const IntegerDelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    songkit::Song song = emptySong();
    song.setOutput(songkit::delay(song.graph, frameCounter(song.graph), c.control, c.mode), 1.0);
    SongRun run(song);
    std::vector<StereoPair> out = run.frames(c.d + 20);
    for (int n = 0; n < c.d + 20; ++n) {
      double expected = n < c.d - 1 ? 0.0 : n + 1.0 - (c.d - 1);
      ASSERT_EQ(out[n][0], expected) << "frame " << n;
      ASSERT_EQ(out[n][1], expected) << "frame " << n;
    }
  }
}

struct FractionalDelayCase {
  std::string name;
  DelayTime mode;
  In control;
  double left;  // d per lane, frames
  double right;
};

// The first-order allpass delays a ramp by exactly its fraction g once its transient has died,
// so a ramp comes out d - 1 frames late for any d.
TEST(Delay, FractionalTimesDelayARampByDMinusOneFrames) {
  const std::vector<FractionalDelayCase> cases = {
      {"4.7 and 4.3 frames", DelayTime::kFrames, Stereo{4.7f, 4.3f}, static_cast<double>(4.7f),
       static_cast<double>(4.3f)},
      {"128 ms scaling", DelayTime::kUnit128Ms, Stereo{1.0f, 0.5f}, 5644.796875, 2822.3984375},
      {"2 s scaling", DelayTime::kUnit2s, 0.0078125, 689.0625, 689.0625},
      // 1/32 beat at 120 beats per minute.
      {"note length control 0", DelayTime::kNoteLength, 0.0, 689.0625, 689.0625},
      // 1/2 beat.
      {"note length control 0.375", DelayTime::kNoteLength, 0.375, 11025.0, 11025.0},
  };
  for (const FractionalDelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    songkit::Song song = emptySong();
    song.setOutput(songkit::delay(song.graph, frameCounter(song.graph), c.control, c.mode), 1.0);
    SongRun run(song);
    int frames = static_cast<int>(std::max(c.left, c.right)) + 60;
    std::vector<StereoPair> out = run.frames(frames);
    for (int lane = 0; lane < 2; ++lane) {
      double d = lane == 0 ? c.left : c.right;
      // Nothing arrives before the read reaches the first written frame (at d - 2.5 at most).
      for (int n = 0; n < d - 2.5; ++n) ASSERT_EQ(out[n][lane], 0.0) << "frame " << n;
      for (int n = static_cast<int>(d) + 40; n < frames; ++n) {
        ASSERT_NEAR(out[n][lane], n + 1.0 - (d - 1), 1e-7) << "frame " << n << " lane " << lane;
      }
    }
  }
}

// d = 4.7 reads 3 whole frames back with g = 0.7; d = 4.3 reads 2 frames back with g = 1.3.
// The first value out is the allpass's first response, eta = (1 - g) / (1 + g).
TEST(Delay, FractionSplitsIntoWholeFramesAndAllpass) {
  songkit::Song song = emptySong();
  song.setOutput(songkit::delay(song.graph, frameCounter(song.graph), Stereo{4.7f, 4.3f}), 1.0);
  SongRun run(song);
  std::vector<StereoPair> out = run.frames(4);
  EXPECT_EQ(out[2][0], 0.0);
  EXPECT_NEAR(out[3][0], 0.3 / 1.7, 1e-6);
  EXPECT_EQ(out[1][1], 0.0);
  EXPECT_NEAR(out[2][1], -0.3 / 2.3, 1e-6);
}

// 2 s scaling: 1.0 gives 88,200 frames; 2.5 gives 220,500, held at the line's 176,399.
TEST(Delay, TwoSecondScalingClampsToTheLine) {
  songkit::Song song = emptySong();
  song.totalFrames = 176400;
  song.setOutput(
      songkit::delay(song.graph, frameCounter(song.graph), Stereo{1.0f, 2.5f}, DelayTime::kUnit2s),
      1.0);
  SongRun run(song);
  std::vector<StereoPair> out = run.frames(176400);
  EXPECT_EQ(out[88198][0], 0.0);
  EXPECT_EQ(out[88199][0], 1.0);
  EXPECT_EQ(out[176399][0], 176400.0 - 88199);
  EXPECT_EQ(out[176397][1], 0.0);
  EXPECT_EQ(out[176398][1], 1.0);
  EXPECT_EQ(out[176399][1], 2.0);
}

// A new time takes effect on the next control frame, then at once, without smoothing.
TEST(Delay, TimeChangesOnControlFramesOnly) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  // 10 frames until frame 20, then 5.
  NodeRef time = songkit::add(g, 10.0, songkit::multiply(g, stepAt(g, 20), -5.0));
  song.setOutput(songkit::delay(g, frameCounter(g), time), 1.0);
  SongRun run(song);
  std::vector<StereoPair> out = run.frames(40);
  // Frame 32 (a control frame) still gives what the old tap read on frame 31.
  for (int n = 9; n <= 32; ++n) EXPECT_EQ(out[n][0], n + 1.0 - 9) << "frame " << n;
  for (int n = 33; n < 40; ++n) EXPECT_EQ(out[n][0], n + 1.0 - 4) << "frame " << n;
}

struct EchoCase {
  std::string name;
  bool pingPong;
  double feedback;
  double damping;
  double mix;
  // Expected output per frame from frame 0; frames not listed are silent.
  std::vector<std::pair<int, StereoPair>> expected;
  int frames;
};

std::vector<std::pair<int, StereoPair>> at(std::vector<int> frames, StereoPair value) {
  std::vector<std::pair<int, StereoPair>> result;
  for (int f : frames) result.push_back({f, value});
  return result;
}

template <typename... Lists>
std::vector<std::pair<int, StereoPair>> join(Lists... lists) {
  std::vector<std::pair<int, StereoPair>> result;
  (result.insert(result.end(), lists.begin(), lists.end()), ...);
  return result;
}

// A three-frame pulse on the left lane through a 10-frame echo (9 frames net).
TEST(EchoDelay, FeedbackDampingPingPongAndMix) {
  const double b = 0.997650146484375;
  const std::vector<EchoCase> cases = {
      {"echoes stay on their lane", false, 0.5, 0.0, 1.0,
       join(at({9, 10, 11}, pair(1.0, 0.0)), at({18, 19, 20}, pair(0.5, 0.0)),
            at({27, 28, 29}, pair(0.25, 0.0))),
       36},
      {"ping-pong returns on the other lane first", true, 0.5, 0.0, 1.0,
       join(at({9, 10, 11}, pair(0.0, 1.0)), at({18, 19, 20}, pair(0.5, 0.0)),
            at({27, 28, 29}, pair(0.0, 0.25))),
       36},
      {"feedback 1 is held below 1", false, 1.0, 0.0, 1.0,
       join(at({9, 10, 11}, pair(1.0, 0.0)), at({18, 19, 20}, pair(b, 0.0)),
            at({27, 28, 29}, pair(b * b, 0.0))),
       36},
      {"damping low-passes what enters the loop",
       false,
       0.0,
       0.5,
       1.0,
       {{9, pair(0.5, 0.0)},
        {10, pair(0.75, 0.0)},
        {11, pair(0.875, 0.0)},
        {12, pair(0.4375, 0.0)},
        {13, pair(0.21875, 0.0)}},
       14},
      {"mix 0 is the dry signal", false, 0.5, 0.0, 0.0, at({0, 1, 2}, pair(1.0, 0.0)), 36},
      {"mix 0.5 blends", false, 0.0, 0.0, 0.5,
       join(at({0, 1, 2}, pair(0.5, 0.0)), at({9, 10, 11}, pair(0.5, 0.0))), 36},
  };
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.name);
    songkit::Song song = emptySong();
    songkit::Graph& g = song.graph;
    NodeRef leftPulse = songkit::multiply(g, pulse(g, 3), Stereo{1.0f, 0.0f});
    NodeRef echo = songkit::echoDelay(
        g, leftPulse, {.time = 10.0, .feedback = c.feedback, .damping = c.damping, .mix = c.mix},
        {.mode = DelayTime::kFrames, .pingPong = c.pingPong});
    song.setOutput(echo, 1.0);
    SongRun run(song);
    std::vector<StereoPair> out = run.frames(c.frames);
    std::vector<StereoPair> expected(c.frames, pair(0.0));
    for (const auto& [frame, value] : c.expected) expected[frame] = value;
    for (int n = 0; n < c.frames; ++n) {
      EXPECT_EQ(out[n][0], expected[n][0]) << "frame " << n;
      EXPECT_EQ(out[n][1], expected[n][1]) << "frame " << n;
    }
  }
}

// The echo's time goes through the same fractional tap as the plain delay.
TEST(EchoDelay, TempoSyncedTimeMatchesTheNoteLength) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  // 1/32 beat at 120 beats per minute: 689.0625 frames.
  song.setOutput(songkit::echoDelay(g, frameCounter(g), {.time = 0.0, .mix = 1.0}), 1.0);
  SongRun run(song);
  std::vector<StereoPair> out = run.frames(760);
  for (int n = 740; n < 760; ++n) EXPECT_NEAR(out[n][0], n + 1.0 - 688.0625, 1e-7);
}

struct ShortRingCase {
  std::string name;
  bool echo;
  DelayTime mode;
  Stereo time;
};

// A delay whose time is a constant keeps only the frames its reads reach; the same time coming
// from a node keeps the whole line. Both give the same bytes, past the line's wrap at 4 s.
TEST(Delay, AConstantTimeGivesWhatTheWholeLineGives) {
  const std::vector<ShortRingCase> cases = {
      {"frames, a different time per lane", false, DelayTime::kFrames, Stereo{11025.5f, 300.25f}},
      {"the shortest time", false, DelayTime::kFrames, Stereo{0.0f, 0.0f}},
      {"the longest time", false, DelayTime::kUnit2s, Stereo{2.5f, 1.99f}},
      {"echo at a tempo-synced time", true, DelayTime::kNoteLength, Stereo{0.3f, 0.3f}},
      {"echo at 128 ms units", true, DelayTime::kUnit128Ms, Stereo{0.7f, 0.2f}},
  };
  constexpr int kFrames = 200000;
  for (const ShortRingCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<float>> renders;
    for (bool fromNode : {false, true}) {
      songkit::Song song = emptySong();
      song.totalFrames = kFrames;
      songkit::Graph& g = song.graph;
      In time = fromNode ? In(songkit::add(g, c.time, 0.0)) : In(c.time);
      NodeRef out = c.echo ? songkit::echoDelay(g, frameCounter(g),
                                                {.time = time, .feedback = 0.6, .mix = 0.5},
                                                {.mode = c.mode, .pingPong = true})
                           : songkit::delay(g, frameCounter(g), time, c.mode);
      song.setOutput(out, 1.0);
      SongRun run(song);
      renders.push_back(run.stored(kFrames));
    }
    ASSERT_EQ(renders[0].size(), 2u * kFrames);
    EXPECT_EQ(renders[0], renders[1]);
  }
}

}  // namespace
}  // namespace exemusic::testing
