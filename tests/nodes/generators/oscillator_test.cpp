// The Oscillator: waveform shapes, output mappings, wrap marks and rates, in the render mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/render.h"
#include "nodes/generators/waveform.h"
#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "tests/support/song_fixture.h"

namespace exemusic {
namespace {

using songkit::In;
using songkit::NodeRef;
using songkit::OscillatorOutput;
using songkit::OscillatorSettings;
using songkit::Waveform;
using testing::SongRun;

constexpr double kSineQuarter = 0.99999999998662137;  // sinePair(pi/2) in the render mode

bool allBits(StereoPair p) {
  LaneBits b = bitsOf(p);
  return b[0] == ~0ULL && b[1] == ~0ULL;
}

struct ShapeCase {
  Waveform waveform;
  double width;
  double phase;  // the wrapped phase g at the first frame
  double expected;
};

// A rate input of 1.0 gives an increment of 0.0010000001639127731 (so the width is kept that far
// from 0 and 1); the phase offset alone sets the first frame's phase.
TEST(Oscillator, WaveformShapesAtKnownPhases) {
  const std::vector<ShapeCase> cases = {
      {Waveform::kSineBurst, 1.0, 0.0, 0.0},
      {Waveform::kSineBurst, 1.0, 0.25, kSineQuarter},
      {Waveform::kSineBurst, 1.0, 0.75, -kSineQuarter},
      {Waveform::kSineBurst, 0.25, 0.0625, kSineQuarter},  // a whole cycle in the first quarter
      {Waveform::kSineBurst, 0.25, 0.1875, -kSineQuarter},
      {Waveform::kSineBurst, 0.25, 0.5, 0.0},  // silent for the rest
      {Waveform::kSaw, 0.5, 0.25, -0.5},       // rising
      {Waveform::kSaw, 0.5, 0.75, 0.5},
      {Waveform::kSaw, 0.25, 0.25, 0.5},  // falling
      {Waveform::kPulse, 0.5, 0.25, 1.0},
      {Waveform::kPulse, 0.5, 0.75, -1.0},
      {Waveform::kPulse, 0.0, 0.0, 1.0},  // width raised to one increment
      {Waveform::kPulse, 0.0, 0.25, -1.0},
      {Waveform::kPulse, 1.0, 0.998046875, 1.0},  // below 1 - increment
      {Waveform::kPulse, 1.0, 0.9999, -1.0},      // width lowered to 1 - increment
      {Waveform::kTriangle, 0.5, 0.25, 0.0},
      {Waveform::kTriangle, 0.5, 0.5, 1.0},
      {Waveform::kTriangle, 0.5, 0.75, 0.0},
      {Waveform::kTriangle, 0.25, 0.125, 0.0},
      {Waveform::kTriangle, 0.25, 0.625, 0.0},
      {Waveform::kTriangle, 0.25, 0.25, 1.0},
      // The second triangle reads the phase without the offset: 0 in the first frame.
      {Waveform::kTwoTriangles, 0.5, 0.5, 0.0},
      {Waveform::kTwoTriangles, 0.5, 0.25, -1.0},
      {Waveform::kRampedPulses, 0.5, 0.25, 0.0},
      {Waveform::kRampedPulses, 0.5, 0.75, -2.0},
      {Waveform::kRampedPulses, 0.25, 0.125, 1.0},  // mean level 0.5 added to both pulses
      {Waveform::kOctaveCascade, 0.5, 0.25, 1.0},   // twice the rate
      {Waveform::kOctaveCascade, 0.5, 0.375, 0.0},
      {Waveform::kOctaveCascade, 0.5, 0.625, 1.0},   // four times
      {Waveform::kOctaveCascade, 0.5, 0.8125, 1.0},  // eight times
      {Waveform::kOctaveCascade, 0.5, 0.875, -1.0},
      {static_cast<Waveform>(4), 0.5, 0.25, 0.0},  // no waveform
      {static_cast<Waveform>(7), 0.5, 0.25, 0.0},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.waveform) << " width "
                                      << c.width << " phase " << c.phase);
    songkit::Song song = testing::emptySong();
    NodeRef osc = songkit::oscillator(song.graph, {.rate = 1.0, .phase = c.phase, .width = c.width},
                                      {c.waveform, OscillatorOutput::kBipolar});
    song.setOutput(osc, 1.0);
    SongRun run(song);
    StereoPair out = run.frame();
    EXPECT_EQ(out[0], c.expected);
    EXPECT_EQ(out[1], c.expected);
    EXPECT_EQ(oscillatorStateOf(run.node(osc)).increment[0], 0.0010000001639127731);
  }
}

// Each lane computes on its own: with its phase and width in both lanes, an oscillator gives what
// that lane gives beside another lane on another slope or at another width.
TEST(Oscillator, EachLaneGivesWhatItsSettingsGiveInBothLanes) {
  const Waveform waveforms[] = {Waveform::kSineBurst, Waveform::kTriangle, Waveform::kTwoTriangles,
                                Waveform::kOctaveCascade};
  for (Waveform waveform : waveforms) {
    SCOPED_TRACE(static_cast<int>(waveform));
    auto render = [&](songkit::Stereo phase, songkit::Stereo width) {
      songkit::Song song = testing::emptySong();
      NodeRef osc = songkit::oscillator(song.graph, {.rate = 1.0, .phase = phase, .width = width},
                                        {waveform, OscillatorOutput::kBipolar});
      song.setOutput(osc, 1.0);
      SongRun run(song);
      return run.frames(3000);
    };
    testing::expectEachLaneAsAlone(render({0.1f, 0.6f}, {1.0f, 0.3f}),
                                   render({0.1f, 0.1f}, {1.0f, 1.0f}),
                                   render({0.6f, 0.6f}, {0.3f, 0.3f}));
  }
}

TEST(Oscillator, RampedPulseEdgeIsOneIncrementWide) {
  // Halfway down the falling ramp of one pulse, while the unshifted phase 0 reads -1.
  songkit::Song song = testing::emptySong();
  NodeRef osc = songkit::oscillator(song.graph, {.rate = 1.0, .phase = 0.5005},
                                    {Waveform::kRampedPulses, OscillatorOutput::kBipolar});
  song.setOutput(osc, 1.0);
  SongRun run(song);
  EXPECT_NEAR(run.frame()[0], -1.0, 1e-3);
}

TEST(Oscillator, OutputMappingsAndGain) {
  struct Case {
    OscillatorOutput output;
    double high;
    double low;
  };
  const std::vector<Case> cases = {
      {OscillatorOutput::kUnipolar, 1.0, 0.0},
      {OscillatorOutput::kNegativeUnipolar, 0.0, -1.0},
      {OscillatorOutput::kBipolar, 1.0, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.output));
    songkit::Song song = testing::emptySong();
    // The lanes take different branches: left in the high half, right in the low half.
    NodeRef osc = songkit::oscillator(
        song.graph, {.rate = 1.0, .phase = songkit::Stereo{0.25f, 0.75f}, .gain = 0.5},
        {Waveform::kPulse, c.output});
    song.setOutput(osc, 1.0);
    SongRun run(song);
    StereoPair out = run.frame();
    EXPECT_EQ(out[0], 0.5 * c.high);
    EXPECT_EQ(out[1], 0.5 * c.low);
  }
  // A mode without a waveform maps 0 like any other value.
  songkit::Song song = testing::emptySong();
  NodeRef osc = songkit::oscillator(song.graph, {.rate = 1.0}, {static_cast<Waveform>(4)});
  song.setOutput(osc, 1.0);
  SongRun run(song);
  EXPECT_EQ(run.frame()[0], 0.5);
}

TEST(Oscillator, PulseCycleReadsHighThenLow) {
  // Tempo-synced at one cycle per beat: 22050 frames at 120 bpm, high for the first half.
  songkit::Song song = testing::emptySong();
  NodeRef osc = songkit::oscillator(song.graph, {.rate = 0.5},
                                    {Waveform::kPulse, OscillatorOutput::kUnipolar, true});
  song.setOutput(osc, 1.0);
  SongRun run(song);
  std::vector<StereoPair> out = run.frames(22050);
  for (std::size_t i = 0; i < out.size(); ++i) {
    double expected = i < 11025 ? 1.0 : 0.0;
    if (i == 11025) continue;  // the edge lands within one increment of half a cycle
    ASSERT_EQ(out[i][0], expected) << "frame " << i + 1;
    ASSERT_EQ(out[i][1], expected) << "frame " << i + 1;
  }
}

TEST(Oscillator, AliveMarksExactlyTheWrapFrames) {
  songkit::Song song = testing::emptySong();
  NodeRef osc = songkit::oscillator(song.graph, {.rate = 1.0}, {Waveform::kSaw});
  song.setOutput(osc, 1.0);
  SongRun run(song);
  std::vector<int> wraps;
  double previous = 0.0;
  for (int frame = 1; frame <= 3500; ++frame) {
    run.frame();
    Node& node = run.node(osc);
    double g = oscillatorStateOf(node).voices[0].lastPhase[0];
    bool wrapped = g < previous;
    previous = g;
    if (wrapped) {
      ASSERT_TRUE(allBits(node.alive)) << "frame " << frame;
      wraps.push_back(frame);
    } else {
      ASSERT_FALSE(anyBits(node.alive)) << "frame " << frame;
    }
  }
  // An increment just above 0.001: the phase passes each whole cycle after 1000 steps.
  EXPECT_EQ(wraps, (std::vector<int>{1001, 2001, 3001}));
}

TEST(Oscillator, PhaseOffsetJumpSetsTheWrapMark) {
  // The phase offset steps from 0.75 down to 0.25 halfway through a slow pulse of the
  // offset's own oscillator: the wrapped phase falls without the accumulator wrapping.
  songkit::Song song = testing::emptySong();
  NodeRef step = songkit::oscillator(song.graph, {.rate = 0.5, .gain = 0.5},
                                     {Waveform::kPulse, OscillatorOutput::kUnipolar, true});
  NodeRef offset = songkit::add(song.graph, step, 0.25);
  NodeRef osc = songkit::oscillator(song.graph, {.phase = offset}, {Waveform::kSaw});
  song.setOutput(osc, 1.0);
  SongRun run(song);
  for (int frame = 1; frame <= 11030; ++frame) {
    run.frame();
    double g = oscillatorStateOf(run.node(osc)).voices[0].lastPhase[0];
    bool jumped = frame == 11027;  // the first frame of the pulse's low half
    ASSERT_EQ(g, frame < 11027 ? 0.75 : 0.25) << "frame " << frame;
    ASSERT_EQ(anyBits(run.node(osc).alive), jumped) << "frame " << frame;
  }
}

TEST(Oscillator, RateAtOrBelowZeroHoldsThePhase) {
  for (double rate : {0.0, -0.5}) {
    songkit::Song song = testing::emptySong();
    NodeRef osc = songkit::oscillator(song.graph, {.rate = rate, .phase = 0.125},
                                      {Waveform::kSaw, OscillatorOutput::kBipolar});
    song.setOutput(osc, 1.0);
    SongRun run(song);
    for (const StereoPair& out : run.frames(40)) ASSERT_EQ(out[0], -0.75);
    EXPECT_EQ(oscillatorStateOf(run.node(osc)).voices[0].phase[0], 0.0);
    EXPECT_FALSE(anyBits(run.node(osc).alive));
  }
}

TEST(Oscillator, TempoSyncAt120BpmIsOneCyclePer22050Frames) {
  songkit::Song song = testing::emptySong();
  song.totalFrames = 70000;
  NodeRef osc = songkit::oscillator(song.graph, {.rate = 0.5},
                                    {Waveform::kSaw, OscillatorOutput::kBipolar, true});
  song.setOutput(osc, 1.0);
  SongRun run(song);
  run.frame();
  double increment;
  {
    RenderModeScope mode;
    // exp2Pair(0) is 0.9999999999708962, so the increment is that much short of 120 / 2646000.
    volatile double exp2Zero = 0.9999999999708962;
    increment = exp2Zero * 120.0 / 2646000.0;
  }
  EXPECT_EQ(oscillatorStateOf(run.node(osc)).increment[0], increment);
  EXPECT_EQ(oscillatorStateOf(run.node(osc)).increment[1], increment);
  EXPECT_NEAR(increment * 22050, 1.0, 1e-10);

  std::vector<int> wraps;
  for (int frame = 2; frame <= 66200; ++frame) {
    run.frame();
    if (anyBits(run.node(osc).alive)) wraps.push_back(frame);
  }
  ASSERT_EQ(wraps.size(), 3u);
  // Just short of 1/22050 per frame: each whole cycle is passed one frame late.
  EXPECT_EQ(wraps[0], 22052);
  EXPECT_EQ(wraps[1] - wraps[0], 22050);
  EXPECT_EQ(wraps[2] - wraps[1], 22050);
}

TEST(Oscillator, RateIsTakenOnControlFramesOnly) {
  // A rate input that changes every frame: white noise lifted above zero.
  songkit::Song song = testing::emptySong();
  NodeRef rate = songkit::add(song.graph, songkit::noise(song.graph, 0.0, 0.25), 1.0);
  NodeRef osc = songkit::oscillator(song.graph, {.rate = rate}, {Waveform::kSaw});
  song.setOutput(osc, 1.0);
  SongRun run(song);
  auto expectedIncrement = [](double x) {
    RenderModeScope mode;
    volatile double r = x;
    return r * r * r * r * r * 0.0010000001639127731;
  };
  for (int block = 0; block < 3; ++block) {
    run.frame();
    double x = run.node(rate).out[0];
    double increment = expectedIncrement(x);
    ASSERT_EQ(oscillatorStateOf(run.node(osc)).increment[0], increment);
    for (int i = 1; i < 16; ++i) {
      run.frame();
      ASSERT_NE(run.node(rate).out[0], x);
      ASSERT_EQ(oscillatorStateOf(run.node(osc)).increment[0], increment);
    }
  }
}

}  // namespace
}  // namespace exemusic
