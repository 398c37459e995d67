// The UnisonOscillator: fixed and pitch-following rates, unison offsets and detune, random
// start phases. A voice slot set by hand stands in for the voice manager's.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/render.h"
#include "nodes/generators/waveform.h"
#include "songkit/effects.h"
#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "tests/support/song_fixture.h"

namespace exemusic {
namespace {

using songkit::NodeRef;
using songkit::UnisonSettings;
using songkit::Waveform;
using testing::SongRun;

// Points the engine's current voice at a slot of the test's own while it lives.
class VoiceSlot {
 public:
  VoiceSlot(Engine& engine, double pitchedIncrement)
      : engine_(engine), saved_(engine.render.currentVoice) {
    voice_.pitchedIncrement = pair(pitchedIncrement);
    engine.render.currentVoice = &voice_;
  }
  ~VoiceSlot() { engine_.render.currentVoice = saved_; }
  VoiceSlot(const VoiceSlot&) = delete;
  VoiceSlot& operator=(const VoiceSlot&) = delete;

 private:
  Engine& engine_;
  Voice* saved_;
  Voice voice_{};
};

TEST(UnisonOscillator, FixedRateFromInputZero) {
  // 0.5 x 0.09075927734375 = 0.045379638671875 cycles per frame (about 2001 Hz), whatever the
  // voice's pitch: without pitch following the base increment is 0.
  constexpr double kRate = 0.045379638671875;
  songkit::Song song = testing::emptySong();
  NodeRef osc = songkit::unisonOscillator(song.graph, {.rate = 0.09075927734375}, {Waveform::kSaw});
  song.setOutput(osc, 1.0);
  SongRun run(song);
  VoiceSlot slot(run.engine(), 0.3);
  for (int frame = 1; frame <= 200; ++frame) {
    StereoPair out = run.frame();
    // The rate is dyadic, so the phase accumulates exactly.
    double phase = (frame - 1) * kRate;
    double g = phase - std::floor(phase);
    ASSERT_EQ(out[0], 2.0 * g - 1.0) << "frame " << frame;
    ASSERT_EQ(out[1], 2.0 * g - 1.0) << "frame " << frame;
  }
  const OscillatorState& s = oscillatorStateOf(run.node(osc));
  EXPECT_EQ(s.increment[0], 0.0);
  EXPECT_EQ(s.extraIncrement[0], kRate);
  EXPECT_EQ(s.voices[0].phase[0], 200 * kRate);
}

TEST(UnisonOscillator, FollowsTheVoicePitchWithTranspose) {
  struct Case {
    double coarse;
    double fine;
    double ratio;
  };
  const std::vector<Case> cases = {
      {0.0, 0.0, 1.0},         {0.09375, 0.0, 2.0},  // 12/128: an octave up
      {-0.09375, 0.0, 0.5},                          // an octave down
      {0.0, 9.375, 2.0},                             // fine 1.0 is 1.28 semitones
      {0.046875, 4.6875, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "coarse " << c.coarse << " fine " << c.fine);
    songkit::Song song = testing::emptySong();
    NodeRef osc = songkit::unisonOscillator(
        song.graph, {.coarse = c.coarse, .fine = c.fine, .gain = 0.5}, {Waveform::kSaw, 1, true});
    song.setOutput(osc, 1.0);
    SongRun run(song);
    VoiceSlot slot(run.engine(), 0.01);
    run.frame();
    double increment = oscillatorStateOf(run.node(osc)).increment[0];
    EXPECT_NEAR(increment, 0.01 * c.ratio, 0.01 * c.ratio * 2e-5);
    if (c.ratio == 1.0) {
      // exp2Pair(0) is 0.9999999999708962.
      RenderModeScope mode;
      volatile double exp2Zero = 0.9999999999708962;
      EXPECT_EQ(increment, 0.01 * exp2Zero);
    }
    // Output = gain x the rising saw at the voice's phase.
    StereoPair out = run.frame();
    RenderModeScope mode;
    volatile double g = increment;
    EXPECT_EQ(out[0], 0.5 * (2.0 * g - 1.0));
  }
}

// The transpose factor is kept while the transpose stays: a new transpose, or a new voice pitch
// under the same transpose, reaches the increment on the next control frame (33).
TEST(UnisonOscillator, ANewTransposeOrPitchTakesEffectOnTheNextControlFrame) {
  for (bool transposeMoves : {true, false}) {
    SCOPED_TRACE(transposeMoves ? "the transpose moves" : "the voice's pitch moves");
    songkit::Song song = testing::emptySong();
    songkit::Graph& g = song.graph;
    // 0 until frame 20, then an octave (12/128).
    NodeRef octaveFrom20 =
        songkit::multiply(g, songkit::delay(g, 1.0, 21.0, songkit::DelayTime::kFrames), 0.09375);
    songkit::In coarse = transposeMoves ? songkit::In(octaveFrom20) : songkit::In(0.0);
    NodeRef osc = songkit::unisonOscillator(g, {.coarse = coarse}, {Waveform::kSaw, 1, true});
    song.setOutput(osc, 1.0);
    SongRun run(song);
    VoiceSlot slot(run.engine(), 0.01);
    run.frames(20);
    const double before = oscillatorStateOf(run.node(osc)).increment[0];
    if (!transposeMoves) run.engine().render.currentVoice->pitchedIncrement = pair(0.02);
    run.frames(12);  // through frame 32
    EXPECT_EQ(oscillatorStateOf(run.node(osc)).increment[0], before);
    run.frame();  // frame 33
    EXPECT_NEAR(oscillatorStateOf(run.node(osc)).increment[0], 2.0 * before, 2.0 * before * 2e-5);
  }
}

TEST(UnisonOscillator, UnisonVoicesAreOffsetAndOddOnesDetuned) {
  songkit::Song song = testing::emptySong();
  NodeRef osc = songkit::unisonOscillator(song.graph, {}, {Waveform::kSaw, 4, true});
  song.setOutput(osc, 1.0);
  SongRun run(song);
  VoiceSlot slot(run.engine(), 0.01);
  StereoPair out = run.frame();

  double expected;
  double offsets[4];
  StereoPair rates[4];
  const StereoPair detune = pair(0.998845100402832, 1.0011562349324257);
  const OscillatorState& s = oscillatorStateOf(run.node(osc));
  {
    RenderModeScope mode;
    // Voice b reads its phase (0 in the first frame) shifted by b x 0.10000002384185791.
    expected = -1.0;
    offsets[0] = 0.0;
    for (int b = 1; b < 4; ++b) {
      offsets[b] = b * 0.10000002384185791;
      expected = expected + (2.0 * offsets[b] - 1.0);
    }
    // The detune accumulates: lanes swapped for odd voices.
    rates[0] = s.increment;
    for (int b = 1; b < 4; ++b) rates[b] = rates[b - 1] * ((b & 1) ? swapLanes(detune) : detune);
  }
  EXPECT_EQ(out[0], expected);
  EXPECT_EQ(out[1], expected);
  for (int b = 0; b < 4; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(s.voices[b].phase[0], rates[b][0]);
    EXPECT_EQ(s.voices[b].phase[1], rates[b][1]);
    EXPECT_EQ(s.voices[b].lastPhase[0], offsets[b]);
  }
  // The base increment is back for the next frame.
  EXPECT_NEAR(s.increment[0], 0.01, 1e-6);
  // Odd voices run about 2 cents up on the left and down on the right; even ones at the base.
  const double base = s.increment[0];
  for (int b : {1, 3}) {
    EXPECT_NEAR(rates[b][0] / base, 1.0011562349324257, 1e-15);
    EXPECT_NEAR(rates[b][1] / base, 0.998845100402832, 1e-15);
  }
  for (int b : {0, 2}) {
    EXPECT_NEAR(rates[b][0] / base, 1.0, 1e-15);
    EXPECT_NEAR(rates[b][1] / base, 1.0, 1e-15);
  }
  // A second frame starts from the restored base again.
  run.frame();
  EXPECT_EQ(s.voices[0].phase[0], 2 * base);
  EXPECT_EQ(s.voices[1].phase[0], rates[1][0] + rates[1][0]);
}

TEST(UnisonOscillator, RandomStartPhasesConsumeFiveDraws) {
  for (int voices : {1, 3, 8}) {
    SCOPED_TRACE(voices);
    songkit::Song song = testing::emptySong();
    NodeRef osc = songkit::unisonOscillator(song.graph, {}, {Waveform::kSaw, voices, false, true});
    song.setOutput(osc, 1.0);
    SongRun run(song);
    RandomState reference;
    StereoPair draws[5];
    for (StereoPair& r : draws) r = randomPair(reference);

    run.frames(20);  // two control frames: only the first draws
    EXPECT_EQ(run.engine().randomState.left, reference.left);
    EXPECT_EQ(run.engine().randomState.right, reference.right);
    const OscillatorState& s = oscillatorStateOf(run.node(osc));
    EXPECT_EQ(s.started[0], 1.0);
    // With a zero rate the phases stay where the draws put them.
    for (int b = 0; b < 5; ++b) {
      EXPECT_EQ(s.voices[b].phase[0], std::fabs(draws[b][0])) << b;
      EXPECT_EQ(s.voices[b].phase[1], std::fabs(draws[b][1])) << b;
    }
    for (int b = 5; b < 8; ++b) {
      EXPECT_EQ(s.voices[b].phase[0], 0.0) << b;
      EXPECT_EQ(s.voices[b].phase[1], 0.0) << b;
    }
  }
}

TEST(UnisonOscillator, NoRandomPhasesNoDraws) {
  songkit::Song song = testing::emptySong();
  NodeRef osc = songkit::unisonOscillator(song.graph, {}, {Waveform::kSaw, 5});
  song.setOutput(osc, 1.0);
  SongRun run(song);
  run.frames(20);
  RandomState fresh;
  EXPECT_EQ(run.engine().randomState.left, fresh.left);
  EXPECT_EQ(run.engine().randomState.right, fresh.right);
  EXPECT_EQ(oscillatorStateOf(run.node(osc)).voices[0].phase[0], 0.0);
}

TEST(UnisonOscillator, ExtraIncrementAddsToThePitchEveryFrame) {
  // A frequency-modulating input is taken every frame, not only on control frames: a pulse that
  // toggles every 8 frames changes the phase step at once.
  songkit::Song song = testing::emptySong();
  NodeRef modulator =
      songkit::unisonOscillator(song.graph, {.rate = 0.125, .gain = 0.03125}, {Waveform::kPulse});
  NodeRef fm = songkit::add(song.graph, modulator, 0.03125);  // 0.0625 or 0
  NodeRef osc = songkit::unisonOscillator(song.graph, {.rate = fm}, {Waveform::kSaw, 1, true});
  song.setOutput(osc, 1.0);
  SongRun run(song);
  VoiceSlot slot(run.engine(), 0.0);
  double previous = 0.0;
  for (int frame = 1; frame <= 32; ++frame) {
    run.frame();
    double phase = oscillatorStateOf(run.node(osc)).voices[0].phase[0];
    double step = run.node(fm).out[0] * 0.5;
    ASSERT_EQ(phase - previous, step) << "frame " << frame;
    previous = phase;
  }
}

// Constant rate, phase and width inputs are taken once per span (the voices two at a time); the
// same values coming from nodes are taken frame by frame. Every waveform gives the same doubles
// either way, with an even and an odd number of voices.
TEST(UnisonOscillator, ConstantInputsGiveWhatTheSameValuesFromNodesGive) {
  const Waveform waveforms[] = {Waveform::kSineBurst,    Waveform::kSaw,
                                Waveform::kPulse,        Waveform::kTriangle,
                                Waveform::kTwoTriangles, Waveform::kRampedPulses,
                                Waveform::kOctaveCascade};
  for (int count : {3, 4}) {
    for (Waveform waveform : waveforms) {
      SCOPED_TRACE(std::to_string(count) + " voices, waveform " +
                   std::to_string(static_cast<int>(waveform)));
      songkit::Song song = testing::emptySong();
      songkit::Graph& g = song.graph;
      const UnisonSettings settings{waveform, count, true};
      NodeRef constant =
          songkit::unisonOscillator(g, {.rate = 0.0078125, .phase = 0.05, .width = 0.3}, settings);
      NodeRef fromNodes = songkit::unisonOscillator(g,
                                                    {.rate = songkit::add(g, 0.0078125, 0.0),
                                                     .phase = songkit::add(g, 0.05, 0.0),
                                                     .width = songkit::add(g, 0.3, 0.0)},
                                                    settings);
      song.setOutput(songkit::add(g, constant, fromNodes), 1.0);
      SongRun run(song);
      VoiceSlot slot(run.engine(), 0.0123);
      for (int period = 0; period < 40; ++period) {
        run.stored(kPeriodFrames);  // whole periods, so each tick runs a span of 16 frames
        for (int t = 0; t < kPeriodFrames; ++t) {
          const StereoPair a = run.node(constant).outs[t];
          const StereoPair b = run.node(fromNodes).outs[t];
          ASSERT_EQ(bitsOf(a)[0], bitsOf(b)[0]) << "period " << period << " frame " << t;
          ASSERT_EQ(bitsOf(a)[1], bitsOf(b)[1]) << "period " << period << " frame " << t;
        }
      }
    }
  }
}

}  // namespace
}  // namespace exemusic
