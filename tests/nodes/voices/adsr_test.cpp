// The Adsr envelope inside a voice: attack, decay to sustain, linear and exponential release,
// the decibel-like gain, the both-lanes sustain rule and the end of the voice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "engine/math/primitives.h"
#include "tests/nodes/voices/voice_songs.h"

namespace exemusic::testing {
namespace {

using namespace songkit;

// One voice whose output is its envelope; it ends with its envelope, or lives for ever.
struct EnvelopeSong {
  Song song = emptySong();
  NodeRef envelope;
  NodeRef manager;

  EnvelopeSong(In attack, In decay, In sustain, In release, AdsrSettings settings = {},
               In gain = 1.0, bool endsWithEnvelope = true) {
    song.totalFrames = 44100 * 4;
    Graph& g = song.graph;
    NodeRef voice;
    {
      VoiceScope scope(g);
      envelope = adsr(
          g,
          {.attack = attack, .decay = decay, .sustain = sustain, .release = release, .gain = gain},
          settings);
      voice = voiceOut(g, 1.0, envelope, endsWithEnvelope ? In(aliveTest(g, envelope)) : 1.0);
    }
    manager = channelManager(song, voice, ManagerSettings{});
  }
};

// 1 / (t^3 × 418381.75 + 1): a release control of 0.25 stands for 6538.21484375 frames.
constexpr double kQuarterFrames = 0.25 * 0.25 * 0.25 * 418381.75 + 1.0;

TEST(Adsr, AttackZeroReachesFullGainInTheFirstFrame) {
  EnvelopeSong env(0.0, 0.0, 0.5, 0.0, {}, 0.5);
  env.song.noteOn(0, 0, 60, 100);
  SongRun run(env.song);
  EXPECT_EQ(run.frame()[0], 0.5);  // gain × 1.0 at once
  Node& node = run.node(env.envelope);
  // In decay, with rate (1 - 0.5) × 1; the next frame reaches the sustain and enters it.
  EXPECT_EQ(stateOf<StereoPair>(node)[0], 1.0);
  EXPECT_EQ(run.frame()[0], 0.25);
  EXPECT_EQ(stateOf<StereoPair>(node)[0], 2.0);
  EXPECT_EQ(run.frame()[1], 0.25);
}

TEST(Adsr, DecibelGainOfUnity) {
  EnvelopeSong env(0.0, 0.0, 1.0, 0.0, {.decibelGain = true}, 0.75);
  env.song.noteOn(0, 0, 60, 100);
  SongRun run(env.song);
  EXPECT_EQ(run.frame()[0], 0.9999999999708962);  // 2^0 as the polynomial gives it
}

// A release started in the attack falls linearly from the level reached, to 0 in 1/r frames.
TEST(Adsr, LinearReleaseFromMidAttack) {
  EnvelopeSong env(0.5, 0.0, 1.0, 0.25, {}, 1.0, false);
  env.song.note(0, 0, 10, 60, 100);
  SongRun run(env.song);
  std::vector<StereoPair> attack = run.frames(10 * kTickFrames);
  const double start = attack.back()[0];
  EXPECT_GT(start, 0.0);
  EXPECT_LT(start, 0.02);
  for (std::size_t i = 1; i < attack.size(); ++i) ASSERT_GT(attack[i][0], attack[i - 1][0]);
  double previous = start;
  int frames = 0;
  while (previous > 0.0 && frames < 10000) {
    double now = run.frame()[0];
    ASSERT_LT(now, previous);
    ++frames;
    if (frames == 1) {
      EXPECT_NEAR(now, start - start / kQuarterFrames, 1e-15);
    }
    previous = now;
  }
  EXPECT_EQ(frames, static_cast<int>(std::ceil(kQuarterFrames)));
}

// Exponential release falls 60 dB in 1/r frames; the voice ends at 2^-16 (about -96 dB),
// after about 1.6/r frames.
TEST(Adsr, ExponentialReleaseEndsNearMinus96Decibels) {
  EnvelopeSong env(0.0, 0.0, 1.0, 0.25, {.exponential = true});
  env.song.note(0, 0, 1, 60, 100);
  SongRun run(env.song);
  run.frames(kTickFrames);
  VoiceTable& table = voiceTableOf(run.node(env.manager));
  double last = 1.0;
  double beforeLast = 1.0;
  int frames = 0;
  while (table.activeCount > 0 && frames < 20000) {
    beforeLast = last;
    last = run.frame()[0];
    ++frames;
  }
  EXPECT_LE(last, k::kTwoPowMinus16);
  EXPECT_GT(last, 0.0);
  EXPECT_GT(beforeLast, k::kTwoPowMinus16);
  EXPECT_NEAR(frames, 1.6 * kQuarterFrames, 0.002 * 1.6 * kQuarterFrames);
}

// With sustain 0 and exponential decay the envelope dies at the end of its decay, key held.
TEST(Adsr, ZeroSustainEndsTheVoiceAtTheEndOfDecay) {
  EnvelopeSong env(0.0, 0.25, 0.0, 0.0, {.exponential = true});
  env.song.note(0, 0, 1000, 60, 100);
  SongRun run(env.song);
  VoiceTable& table = voiceTableOf(run.node(env.manager));
  int frames = 0;
  while (frames < 20000) {
    run.frame();
    ++frames;
    if (table.activeCount == 0) break;
  }
  EXPECT_NEAR(frames, 1.6 * kQuarterFrames, 0.002 * 1.6 * kQuarterFrames);
  EXPECT_EQ(table.slots[63].gate[0], 1.0);  // still held
  EXPECT_EQ(table.heldCount, 1);
}

// A held key rises by r per frame to exactly 1, each lane at its own rate, and decays from the
// frame after its peak on; rendered in whole control periods.
TEST(Adsr, AttackRisesByItsRateAndPeaksExactlyAtOne) {
  // Left 0.2 (as a single): 1 / (t^3 x 418381.75 + 1) per frame; right 0.25: 1 / kQuarterFrames.
  const double left = 0.2f;
  const double rates[2] = {1.0 / (left * left * left * 418381.75 + 1.0), 1.0 / kQuarterFrames};
  EnvelopeSong env(Stereo{0.2f, 0.25f}, 0.25, 0.5, 0.0, {}, 1.0, false);
  env.song.note(0, 0, 1000, 60, 100);
  SongRun run(env.song);
  const std::vector<float> stored = run.stored(8000);
  for (int lane = 0; lane < 2; ++lane) {
    SCOPED_TRACE(lane == 0 ? "left" : "right");
    for (int k : {0, 1, 100, 3000}) {
      EXPECT_NEAR(stored[2 * k + lane], (k + 1) * rates[lane], 1e-6) << k;
    }
    int peak = 0;
    while (peak < 8000 && stored[2 * peak + lane] != 1.0f) ++peak;
    EXPECT_NEAR(peak, std::ceil(1.0 / rates[lane]) - 1, 2);
    // The next frame is the decay's first step: (1 - 0.5) x 1 / kQuarterFrames below 1.
    EXPECT_FLOAT_EQ(stored[2 * (peak + 1) + lane], static_cast<float>(1.0 - 0.5 / kQuarterFrames));
    if (lane == 0) {
      EXPECT_LT(stored[2 * (peak + 1) + 1], 1.0f);  // the right lane still rises
    }
  }
}

// A held key decays from the peak to the sustain level in steps of (1 - sustain) × r frames
// (linear) or with the distance to it falling by 2^(-10 r) per frame (exponential), rendered in
// whole control periods.
TEST(Adsr, DecayReachesTheSustainLevelAsItsStepsSay) {
  constexpr double kSustain = 0.5;
  constexpr double kRate = 1.0 / kQuarterFrames;
  for (bool exponential : {false, true}) {
    SCOPED_TRACE(exponential ? "exponential" : "linear");
    EnvelopeSong env(0.0, 0.25, kSustain, 0.0, {.exponential = exponential}, 1.0, false);
    env.song.note(0, 0, 1000, 60, 100);
    SongRun run(env.song);
    const std::vector<float> stored = run.stored(20000);
    // Frame 0 peaks at 1; frame k of the decay follows it.
    auto expected = [&](int k) {
      return exponential ? (1.0 - kSustain) * std::pow(std::exp2(-10.0 * kRate), k) + kSustain
                         : std::max(1.0 - k * (1.0 - kSustain) * kRate, kSustain);
    };
    EXPECT_EQ(stored[0], 1.0f);
    for (int k : {1, 100, 2000, 4000}) EXPECT_NEAR(stored[2 * k], expected(k), 1e-6) << k;
    int reached = 0;
    while (reached < 10000 && stored[2 * reached] != static_cast<float>(kSustain)) ++reached;
    // The stage ends within 2^-16 of the sustain level.
    const double distance = exponential ? -std::log2(0x1p-16 / (1.0 - kSustain)) / (10.0 * kRate)
                                        : (1.0 - kSustain - 0x1p-16) / ((1.0 - kSustain) * kRate);
    EXPECT_NEAR(reached, std::ceil(distance) + 1, 2);
  }
}

// The level follows the sustain input only while both lanes are in sustain: the left lane
// reaches it at once (decay 0), the right lane decays for about 420 frames.
TEST(Adsr, SustainFollowsItsInputOnlyWithBothLanesInSustain) {
  Song song = emptySong();
  Graph& g = song.graph;
  NodeRef envelope;
  NodeRef voice;
  {
    VoiceScope scope(g);
    envelope = adsr(g, {.decay = Stereo{0.0f, 0.1f}, .sustain = controller(g, 0, 7, 1.0)});
    voice = voiceOut(g, 1.0, envelope, 1.0);
  }
  channelManager(song, voice, ManagerSettings{});
  song.controller(0, 0, 7, 64);
  song.noteOn(0, 0, 60, 100);
  song.controller(0, 1, 7, 32);
  SongRun run(song);
  StereoPair early = run.frames(100).back();
  EXPECT_EQ(early[0], 0.5);
  EXPECT_GT(early[1], 0.5);
  StereoPair changed = run.frames(kTickFrames).back();
  EXPECT_EQ(changed[0], 0.5);  // the left lane holds its level while the right decays
  EXPECT_GT(changed[1], 0.25);
  EXPECT_LT(changed[1], early[1]);
  StereoPair settled = run.frames(1000).back();
  EXPECT_EQ(settled[0], 0.25);
  EXPECT_EQ(settled[1], 0.25);
}

}  // namespace
}  // namespace exemusic::testing
