// SampleGlide: trigger timing, the glide between samples, gate mode and key tracking.
#include "nodes/generators/sample_glide.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/render.h"
#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "tests/support/song_fixture.h"

namespace exemusic {
namespace {

using songkit::GlideRate;
using songkit::NodeRef;
using testing::SongRun;

TEST(SampleGlide, QuarterRateTriggersEveryFourthFrame) {
  // Squared rate control 0.5 gives 0.25 per frame; glide 0 jumps to each new sample.
  songkit::Song song = testing::emptySong();
  NodeRef source = songkit::noise(song.graph, 0.0, 1.0);
  NodeRef glide = songkit::sampleGlide(song.graph, source, 0.5, 0.0, {GlideRate::kSquared});
  song.setOutput(glide, 1.0);
  SongRun run(song);
  const double countdowns[4] = {0.75, 0.5, 0.25, 0.0};
  StereoPair sampled = pair(0.0);
  StereoPair before = pair(0.0);
  for (int frame = 1; frame <= 64; ++frame) {
    StereoPair out = run.frame();
    const SampleGlideState& s = sampleGlideStateOf(run.node(glide));
    ASSERT_EQ(s.rate[0], 0.25);
    ASSERT_EQ(s.countdown[0], countdowns[(frame - 1) % 4]) << "frame " << frame;
    if ((frame - 1) % 4 == 0) {  // frames 1, 5, 9, ...: countdown -0.25 wrapped to 0.75
      before = sampled;
      sampled = run.node(source).out;
    }
    ASSERT_EQ(out[0], sampled[0]) << "frame " << frame;
    ASSERT_EQ(out[1], sampled[1]) << "frame " << frame;
    ASSERT_EQ(s.previousSample[0], before[0]) << "frame " << frame;
  }
}

TEST(SampleGlide, GlidesFromZeroToAConstantThenHoldsIt) {
  songkit::Song song = testing::emptySong();
  NodeRef glide = songkit::sampleGlide(song.graph, 0.375, 0.5, 1.0, {GlideRate::kSquared});
  song.setOutput(glide, 1.0);
  SongRun run(song);
  std::vector<StereoPair> out = run.frames(40);
  // The first period moves from the start value 0 toward the first sample, reaching it (up to
  // the sine's accuracy) just before the next trigger.
  double previous = 0.0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_GT(out[i][0], previous) << "frame " << i + 1;
    EXPECT_LE(out[i][0], 0.375) << "frame " << i + 1;
    previous = out[i][0];
  }
  EXPECT_NEAR(out[3][0], 0.375, 1e-11);
  // From the second trigger on both samples are the constant.
  for (int i = 4; i < 40; ++i) EXPECT_EQ(out[i][0], 0.375) << "frame " << i + 1;
}

TEST(SampleGlide, GateModeFollowsWhileLowAndHoldsWhileHigh) {
  // The gate: a pulse at 1/8 cycle per frame, +1 (hold) for 4 frames, then -1 (follow) for 4.
  songkit::Song song = testing::emptySong();
  NodeRef source = songkit::noise(song.graph, 0.0, 1.0);
  NodeRef gate = songkit::unisonOscillator(song.graph, {.rate = 0.25}, {songkit::Waveform::kPulse});
  NodeRef glide = songkit::sampleGlide(song.graph, source, gate, 0.0, {GlideRate::kFree, true});
  song.setOutput(glide, 1.0);
  SongRun run(song);
  StereoPair held = pair(0.0);
  for (int frame = 1; frame <= 64; ++frame) {
    StereoPair out = run.frame();
    bool follow = run.node(gate).out[0] < 0.5;
    ASSERT_EQ(follow, (frame - 1) % 8 >= 4) << "frame " << frame;
    if (follow) held = run.node(source).out;
    ASSERT_EQ(out[0], held[0]) << "frame " << frame;
    ASSERT_EQ(out[1], held[1]) << "frame " << frame;
    ASSERT_EQ(sampleGlideStateOf(run.node(glide)).countdown[0], 0.0);
  }
}

TEST(SampleGlide, GateHighFromTheStartHoldsZero) {
  songkit::Song song = testing::emptySong();
  NodeRef source = songkit::noise(song.graph, 0.0, 1.0);
  NodeRef glide = songkit::sampleGlide(song.graph, source, 0.5, 1.0, {GlideRate::kFree, true});
  song.setOutput(glide, 1.0);
  SongRun run(song);
  for (const StereoPair& out : run.frames(100)) {
    ASSERT_EQ(out[0], 0.0);
    ASSERT_EQ(out[1], 0.0);
  }
}

TEST(SampleGlide, KeyTrackingFollowsTheVoicePitch) {
  struct Case {
    double control;
    double ratio;
  };
  // 0.25 is the voice's own pitch; each 1/128 above it a semitone.
  const std::vector<Case> cases = {{0.25, 1.0}, {0.34375, 2.0}, {0.15625, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    songkit::Song song = testing::emptySong();
    NodeRef glide = songkit::sampleGlide(song.graph, 1.0, c.control, 0.0, {GlideRate::kKeyTracked});
    song.setOutput(glide, 1.0);
    SongRun run(song);
    Voice voice{};
    voice.pitchedIncrement = pair(0.25);
    Voice* saved = run.engine().render.currentVoice;
    run.engine().render.currentVoice = &voice;
    run.frame();
    run.engine().render.currentVoice = saved;
    double rate = sampleGlideStateOf(run.node(glide)).rate[0];
    EXPECT_NEAR(rate, 0.25 * c.ratio, 0.25 * c.ratio * 2e-5);
    // exp2Pair(0) x the increment, as twice the increment halved.
    if (c.ratio == 1.0) {
      EXPECT_EQ(rate, 0.9999999999708962 * 0.25);
    }
  }
}

}  // namespace
}  // namespace exemusic
