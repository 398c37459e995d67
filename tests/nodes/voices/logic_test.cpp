// Compare, GateSwitch, Trigger and TriggerSequencer: lane-wise logic with 1.0 as true.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/math/primitives.h"
#include "tests/nodes/voices/voice_songs.h"

namespace exemusic::testing {
namespace {

using namespace songkit;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct CompareCase {
  std::string name;
  CompareMode mode;
  Stereo a;
  Stereo b;
  StereoPair expected;
  // A failure names the case rather than dumping its bytes.
  friend void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }
};

class Comparisons : public ::testing::TestWithParam<CompareCase> {};

TEST_P(Comparisons, GiveTruthValues) {
  const CompareCase& c = GetParam();
  Song song = emptySong();
  song.setOutput(compare(song.graph, c.a, c.b, c.mode), 1.0);
  SongRun run(song);
  StereoPair out = run.frame();
  EXPECT_EQ(out[0], c.expected[0]);
  EXPECT_EQ(out[1], c.expected[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Comparisons,
    ::testing::Values(
        CompareCase{"Greater", CompareMode::kGreater, {0.5f, 0.25f}, {0.25f, 0.25f}, {1.0, 0.0}},
        CompareCase{
            "GreaterEqual", CompareMode::kGreaterEqual, {0.5f, 0.25f}, {0.5f, 0.5f}, {1.0, 0.0}},
        CompareCase{"EqualNote", CompareMode::kEqual, {0.5f, 0.5f}, {0.5f, 0.5078125f}, {1.0, 0.0}},
        CompareCase{
            "NotEqual", CompareMode::kNotEqual, {0.5f, 0.5f}, {0.5f, 0.5078125f}, {0.0, 1.0}},
        // A NaN fails every test but "not equal".
        CompareCase{"NaNGreater", CompareMode::kGreater, {kNaN, kNaN}, {0.0f, kNaN}, {0.0, 0.0}},
        CompareCase{"NaNEqual", CompareMode::kEqual, {kNaN, kNaN}, {kNaN, 0.0f}, {0.0, 0.0}},
        CompareCase{"NaNNotEqual", CompareMode::kNotEqual, {kNaN, kNaN}, {kNaN, 0.0f}, {1.0, 1.0}}),
    ::testing::PrintToStringParamName());

// One template, one sound per key: the voice's note compared with key 64's note / 128.
TEST(GateSwitch, PicksASoundPerKey) {
  Song song = emptySong();
  Graph& g = song.graph;
  NodeRef voice;
  {
    VoiceScope scope(g);
    NodeRef isKey64 = compare(g, voiceNote(g, 1.0), 0.5, CompareMode::kEqual);
    NodeRef isOther = compare(g, voiceNote(g, 1.0), 0.5, CompareMode::kNotEqual);
    NodeRef signal = add(g, gateSwitch(g, 1.0, isKey64), gateSwitch(g, 10.0, isOther));
    voice = voiceOut(g, signal, 1.0, 1.0);
  }
  channelManager(song, voice, ManagerSettings{});
  song.noteOn(0, 0, 64, 100);
  song.noteOn(0, 1, 65, 100);
  SongRun run(song);
  EXPECT_EQ(run.frame()[0], 1.0);
  run.frames(kTickFrames - 1);
  EXPECT_EQ(run.frame()[0], 11.0);
}

// While the control is low the signal's sub-graph is not ticked at all; a high lane in either
// lane passes both lanes of the signal.
TEST(GateSwitch, SkipsItsSubGraphWhileLow) {
  Song song = emptySong();
  Graph& g = song.graph;
  NodeRef signal = add(g, Stereo{0.25f, 0.5f}, 1.0);
  NodeRef control = add(g, controller(g, 0, 1, 1.0), Stereo{0.2f, 0.0f});
  NodeRef gate = gateSwitch(g, signal, control);
  song.setOutput(gate, 1.0);
  song.controller(0, 1, 1, 64);  // control (0.7, 0.5)
  song.controller(0, 2, 1, 32);  // control (0.45, 0.25)
  SongRun run(song);
  for (std::size_t i = 0; i < kTickFrames; ++i) {
    StereoPair out = run.frame();
    ASSERT_EQ(out[0], 0.0);
    ASSERT_EQ(out[1], 0.0);
  }
  EXPECT_EQ(run.node(signal).stamp, 0);  // never ticked
  StereoPair on = run.frame();
  EXPECT_EQ(on[0], 1.25);
  EXPECT_EQ(on[1], 1.5);
  EXPECT_EQ(run.node(signal).stamp, static_cast<std::int32_t>(kTickFrames + 1));
  run.frames(kTickFrames - 1);
  EXPECT_EQ(run.frame()[0], 0.0);
  const std::int32_t lastTicked = run.node(signal).stamp;
  run.frames(10);
  EXPECT_EQ(run.node(signal).stamp, lastTicked);
}

// The input per tick (a controller value / 128) and the output in the tick's first two frames.
TEST(Trigger, FiresOnceWhenTheInputTurnsHigh) {
  Song song = emptySong();
  NodeRef trig = trigger(song.graph, controller(song.graph, 0, 1, 1.0));
  song.setOutput(trig, 1.0);
  const std::vector<int> values = {0, 64, 127, 63, 100, 80};
  const std::vector<double> first = {0.0, 1.0, 0.0, 0.0, 1.0, 0.0};
  for (std::size_t t = 0; t < values.size(); ++t) {
    song.controller(0, static_cast<std::uint32_t>(t), 1, values[t]);
  }
  SongRun run(song);
  for (std::size_t t = 0; t < values.size(); ++t) {
    EXPECT_EQ(run.frame()[0], first[t]) << "tick " << t;
    EXPECT_EQ(run.frame()[0], 0.0) << "tick " << t;
    run.frames(kTickFrames - 2);
  }
}

TEST(Trigger, HighAtTheFirstTickFiresAtOnce) {
  Song song = emptySong();
  song.setOutput(trigger(song.graph, Stereo{1.0f, 0.0f}), 1.0);
  SongRun run(song);
  StereoPair out = run.frame();
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(run.frame()[0], 0.0);
}

// Stepped by a clock that is high in every frame: frame f (from 1) shows step f. The first
// control frame sets step 0 and the clock advances it in the same frame.
TEST(TriggerSequencer, StepPatternsPerLane) {
  Song song = emptySong();
  TriggerPattern pattern;
  pattern.bytes = 2;
  pattern.left = {0x51, 0x54};   // steps 0, 4, 6, 10, 12, 14
  pattern.right = {0xFF, 0x01};  // steps 0..8
  NodeRef seq = triggerSequencer(song.graph, pattern, 1.0);
  song.setOutput(seq, 1.0);
  SongRun run(song);
  const std::vector<int> left = {0, 4, 6, 10, 12, 14};
  for (std::uint32_t f = 1; f <= 48; ++f) {
    StereoPair out = run.frame();
    const int step = static_cast<int>(f % 16);
    const bool leftOn = std::find(left.begin(), left.end(), step) != left.end();
    EXPECT_EQ(out[0], leftOn ? 1.0 : 0.0) << "frame " << f;
    EXPECT_EQ(out[1], step <= 8 ? 1.0 : 0.0) << "frame " << f;
    // Each byte's wrap is marked in the alive pair for that frame.
    const bool wrapped = f % 8 == 0;
    EXPECT_EQ(bitsOf(run.node(seq).alive)[0], wrapped ? ~0ULL : 0ULL) << "frame " << f;
  }
}

// With N = 0 every wrap sends the position back to 0, so byte 0 repeats.
TEST(TriggerSequencer, ZeroBytesRepeatByteZero) {
  Song song = emptySong();
  TriggerPattern pattern;
  pattern.bytes = 0;
  pattern.left = {0x03, 0xFF};
  pattern.right = pattern.left;
  song.setOutput(triggerSequencer(song.graph, pattern, 1.0), 1.0);
  SongRun run(song);
  for (std::uint32_t f = 1; f <= 40; ++f) {
    const int step = static_cast<int>(f % 8);
    EXPECT_EQ(run.frame()[0], step < 2 ? 1.0 : 0.0) << "frame " << f;
  }
}

// The engine's random generator is drawn exactly once per frame in which a lane wraps, random
// mode or not; in random mode the position jumps by |r| × N.
TEST(TriggerSequencer, DrawsOnlyWhenALaneWraps) {
  for (bool random : {false, true}) {
    Song song = emptySong();
    TriggerPattern pattern = TriggerPattern::both({0x01, 0x02, 0x04, 0x08});
    NodeRef seq = triggerSequencer(song.graph, pattern, 1.0, 0.0, 0.0, random ? 1.0 : 0.0);
    song.setOutput(seq, 1.0);
    SongRun run(song);
    RandomState expected;
    run.frames(7);
    EXPECT_EQ(run.engine().randomState.left, expected.left);
    run.frame();  // frame 8: the first wrap
    StereoPair r = randomPair(expected);
    EXPECT_EQ(run.engine().randomState.left, expected.left);
    EXPECT_EQ(run.engine().randomState.right, expected.right);
    const double position = stateOf<StereoPair[3]>(run.node(seq))[1][0];
    EXPECT_EQ(position, random ? std::fabs(r[0]) * 4 : 1.0);
    run.frames(7);
    EXPECT_EQ(run.engine().randomState.left, expected.left);
  }
}

// The internal clock steps once per note length: 1/4 beat (index 9) is 5512.5 frames at
// 120 bpm, so a byte of eight steps takes 44100 frames on average. Only step 0 of byte 0 is
// set. A restart with a position reset (at tick 1500, frame 96001) brings back step 0 of byte 0
// and restarts the clock's phase.
TEST(TriggerSequencer, InternalClockAndRestart) {
  Song song = emptySong();
  song.totalFrames = 44100 * 3;
  TriggerPattern pattern = TriggerPattern::both({0x01, 0x00}, 9);
  NodeRef restart = controller(song.graph, 0, 1, 1.0);
  NodeRef seq = triggerSequencer(song.graph, pattern, 0.0, restart, restart);
  song.setOutput(seq, 1.0);
  song.controller(0, 1500, 1, 127);
  song.controller(0, 1501, 1, 0);
  SongRun run(song);
  std::vector<std::uint32_t> wraps;
  std::vector<std::uint32_t> changes;
  double previous = 0.0;
  for (std::uint32_t f = 1; f <= 110000; ++f) {
    double out = run.frame()[0];
    if (bitsOf(run.node(seq).alive)[0] != 0) wraps.push_back(f);
    if (out != previous) changes.push_back(f);
    previous = out;
  }
  ASSERT_EQ(wraps.size(), 2u);
  EXPECT_NEAR(wraps[0], 44100.0, 1.0);
  EXPECT_NEAR(wraps[1], 88200.0, 1.0);
  // On at the start, off after one step; back on at the second wrap (position 2 = N falls back
  // to 0), off a step later; on again at the restart, off one full step after it.
  ASSERT_EQ(changes.size(), 6u);
  EXPECT_EQ(changes[0], 1u);
  EXPECT_NEAR(changes[1], 5513.0, 1.0);
  EXPECT_EQ(changes[2], wraps[1]);
  EXPECT_NEAR(changes[3], 88200.0 + 5512.5, 1.0);
  EXPECT_EQ(changes[4], 96001u);
  EXPECT_NEAR(changes[5], 96001.0 + 64 + 5512.5, 1.0);
}

}  // namespace
}  // namespace exemusic::testing
