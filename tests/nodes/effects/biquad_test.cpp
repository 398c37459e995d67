// Biquad: cookbook responses on the engine's own sine, stage cascades, control-frame
// coefficients and key tracking.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "engine/math/control_to_coefficient.h"
#include "engine/render.h"
#include "engine/song_image.h"
#include "songkit/effects.h"
#include "songkit/filters.h"
#include "tests/nodes/effects/filter_test_support.h"

namespace exemusic::testing {
namespace {

using songkit::BiquadMode;
using songkit::FilterOptions;
using songkit::NodeRef;
using songkit::Stereo;

// A control as the song stores it: a single-precision constant.
double asStored(double x) {
  return static_cast<double>(static_cast<float>(x));
}

// The response an exact cookbook filter with these settings would have, computed here with
// the library's sine and cosine.
struct Cookbook {
  double b[3];
  double a[3];
  double magnitude(double w) const {
    std::complex<double> z1 = std::polar(1.0, -w);
    std::complex<double> z2 = z1 * z1;
    return std::abs(b[0] + b[1] * z1 + b[2] * z2) / std::abs(a[0] + a[1] * z1 + a[2] * z2);
  }
};

Cookbook cookbook(BiquadMode mode, double fc, double resonance, double gain) {
  double w0 = std::numbers::pi * fc;
  double c = std::cos(w0);
  double s = std::sin(w0);
  double q = std::exp2(10 * resonance);
  double alpha = s / (2 * q);
  double a = std::exp2((128 * gain - 96) / 12);
  double beta = 2 * std::sqrt(a) * alpha;
  switch (mode) {
    case BiquadMode::kLowpass:
      return {{(1 - c) / 2, 1 - c, (1 - c) / 2}, {1 + alpha, -2 * c, 1 - alpha}};
    case BiquadMode::kBandpass:
      return {{alpha, 0, -alpha}, {1 + alpha, -2 * c, 1 - alpha}};
    case BiquadMode::kPeaking:
      return {{1 + alpha * a, -2 * c, 1 - alpha * a}, {1 + alpha / a, -2 * c, 1 - alpha / a}};
    case BiquadMode::kHighShelf:
      return {{a * ((a + 1) + (a - 1) * c + beta), -2 * a * ((a - 1) + (a + 1) * c),
               a * ((a + 1) + (a - 1) * c - beta)},
              {(a + 1) - (a - 1) * c + beta, 2 * ((a - 1) - (a + 1) * c),
               (a + 1) - (a - 1) * c - beta}};
  }
  return {};
}

// The magnitude at w of the filter whose response to a unit step is `step`.
double measuredMagnitude(const std::vector<double>& step, double w) {
  std::complex<double> h = 0;
  double previous = 0;
  for (std::size_t n = 0; n < step.size(); ++n) {
    h += (step[n] - previous) * std::polar(1.0, -w * static_cast<double>(n));
    previous = step[n];
  }
  return std::abs(h);
}

struct ResponseCase {
  const char* name;
  BiquadMode mode;
  double frequency;  // control, before the exponential mapping
  double resonance;
  double gain;
  int stagePairs;
};

TEST(Biquad, MagnitudeFollowsTheCookbook) {
  const ResponseCase cases[] = {
      {"lowpass", BiquadMode::kLowpass, 0.7, 0.0, 0.75, 0},
      {"lowpass resonant", BiquadMode::kLowpass, 0.5, 0.0625, 0.75, 0},
      {"lowpass 2 stages", BiquadMode::kLowpass, 0.7, -0.05, 0.75, 1},
      {"lowpass 4 stages", BiquadMode::kLowpass, 0.75, -0.05, 0.75, 2},
      {"bandpass", BiquadMode::kBandpass, 0.6, 0.1, 0.75, 0},
      {"bandpass 2 stages", BiquadMode::kBandpass, 0.7, 0.0, 0.75, 1},
      {"peaking boost", BiquadMode::kPeaking, 0.6, 0.05, 0.84375, 0},
      {"peaking cut", BiquadMode::kPeaking, 0.7, 0.0, 0.6875, 0},
      {"high shelf boost", BiquadMode::kHighShelf, 0.7, -0.05, 0.84375, 0},
      {"high shelf cut 4 stages", BiquadMode::kHighShelf, 0.6, -0.05, 0.6875, 2},
  };
  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(c.name);
    songkit::Song song = emptySong();
    NodeRef filter =
        songkit::biquad(song.graph, c.mode, 1.0,
                        {.frequency = c.frequency, .resonance = c.resonance, .gain = c.gain},
                        FilterOptions{.stagePairs = c.stagePairs});
    song.setOutput(filter, 1.0);
    SongRun run(song);
    std::vector<double> step;
    for (StereoPair y : run.frames(8192)) step.push_back(y[0]);

    double fc = std::exp2(10 * (asStored(c.frequency) - 1));
    Cookbook reference = cookbook(c.mode, fc, asStored(c.resonance), asStored(c.gain));
    int stages = c.stagePairs == 0 ? 1 : 2 * c.stagePairs;
    // At 0 Hz the approximations cancel (lowpass, peaking and shelf pass DC at exactly unit
    // gain); elsewhere the engine's sine (error about 0.0011) moves each stage by up to 1%.
    EXPECT_NEAR(measuredMagnitude(step, 0.0), std::pow(reference.magnitude(0.0), stages), 1e-9);
    for (double relative : {0.25, 0.7, 1.0, 1.5, 3.0}) {
      double w = std::numbers::pi * fc * relative;
      double expected = std::pow(reference.magnitude(w), stages);
      EXPECT_NEAR(measuredMagnitude(step, w), expected, 0.01 * stages * expected) << relative;
    }
  }
}

// Stage byte n runs 2n stages (one for 0) of the one coefficient set: exactly a chain of
// single-stage filters with the same inputs.
TEST(Biquad, StageBytesRunOneTwoOrFourStages) {
  for (int stagePairs : {0, 1, 2}) {
    expectStagesMatchAChain(stagePairs, [](songkit::Graph& g, NodeRef in, FilterOptions options) {
      return songkit::biquad(g, BiquadMode::kLowpass, in, {.frequency = 0.8, .resonance = 0.05},
                             options);
    });
  }
}

// The control moves every frame, but the filters take it only on control frames (1, 17, ...):
// until frame 17 each matches a twin whose control is frame 1's value.
TEST(FilterCoefficients, ChangeOnlyOnControlFrames) {
  using Maker = NodeRef (*)(songkit::Graph&, NodeRef input, songkit::In control);
  const std::pair<const char*, Maker> filters[] = {
      {"Biquad",
       [](songkit::Graph& g, NodeRef in, songkit::In control) {
         return songkit::biquad(g, BiquadMode::kBandpass, in, {.frequency = control});
       }},
      {"Svf",
       [](songkit::Graph& g, NodeRef in, songkit::In control) {
         return songkit::svf(g, in, control, 0.5, songkit::kSvfLowpass);
       }},
      {"OnePole", [](songkit::Graph& g, NodeRef in,
                     songkit::In control) { return songkit::onePole(g, in, control); }},
  };
  for (auto [name, make] : filters) {
    SCOPED_TRACE(name);
    songkit::Song song = emptySong();
    songkit::Graph& g = song.graph;
    NodeRef moving = songkit::multiply(g, frameCounter(g), 0.015625);  // n / 64 on frame n
    NodeRef input = songkit::add(g, alternating(g), 0.25);
    NodeRef follower = make(g, input, moving);
    NodeRef held = make(g, input, 0.015625);
    observe(song, {follower, held});
    SongRun run(song);
    auto out = trace(run, {follower, held}, 17);
    for (int n = 0; n < 16; ++n) EXPECT_TRUE(samePair(out[0][n], out[1][n])) << "frame " << n + 1;
    EXPECT_FALSE(samePair(out[0][16], out[1][16]));
  }
}

// With key tracking the frequency input is ignored and the cutoff is twice the voice's
// increment, per lane: the same filter as a squared control of the matching value.
TEST(Biquad, KeyTrackingReadsTheCurrentVoice) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  NodeRef input = songkit::add(g, alternating(g), 0.5);
  NodeRef tracked = songkit::biquad(g, BiquadMode::kLowpass, input, {.frequency = 0.9},
                                    FilterOptions{.keyTracking = true});
  NodeRef squared =
      songkit::biquad(g, BiquadMode::kLowpass, input, {.frequency = Stereo{0.5f, 0.25f}},
                      FilterOptions{.squaredControl = true});
  observe(song, {tracked, squared});
  SongRun run(song);
  Voice voice{};
  voice.pitchedIncrement = pair(0.125, 0.03125);  // fc 0.25 and 0.0625
  run.engine().render.currentVoice = &voice;
  auto out = trace(run, {tracked, squared}, 64);
  for (int n = 0; n < 64; ++n) ASSERT_TRUE(samePair(out[0][n], out[1][n])) << "frame " << n + 1;
  EXPECT_NE(out[0][63][0], out[0][63][1]);  // the lanes have their own cutoffs
}

struct SteppedControlCase {
  std::string name;
  BiquadMode mode;
  int control;  // 0 the cutoff, 1 the resonance, 2 the gain
};

// The coefficients are computed again only when a control they come from changes: one control
// stepping on frame 20 reaches the filter on the next control frame, 33, whichever it is.
TEST(Biquad, EachControlItsCoefficientsComeFromTakesEffect) {
  const std::vector<SteppedControlCase> cases = {
      {"cutoff", BiquadMode::kLowpass, 0},
      {"resonance", BiquadMode::kBandpass, 1},
      {"gain of a high shelf", BiquadMode::kHighShelf, 2},
      {"gain of a peaking stage", BiquadMode::kPeaking, 2},
  };
  for (const SteppedControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    songkit::Song song = emptySong();
    songkit::Graph& g = song.graph;
    NodeRef input = songkit::add(g, alternating(g), 0.25);
    // 0 until frame 20, then 1.
    NodeRef step = songkit::delay(g, 1.0, 21.0, songkit::DelayTime::kFrames);
    const double held[3] = {0.6, 0.1, 0.8};
    songkit::In stepped[3] = {held[0], held[1], held[2]};
    stepped[c.control] = songkit::add(g, held[c.control], songkit::multiply(g, step, 0.125));
    NodeRef follower = songkit::biquad(
        g, c.mode, input, {.frequency = stepped[0], .resonance = stepped[1], .gain = stepped[2]});
    NodeRef twin = songkit::biquad(g, c.mode, input,
                                   {.frequency = held[0], .resonance = held[1], .gain = held[2]});
    observe(song, {follower, twin});
    SongRun run(song);
    auto out = trace(run, {follower, twin}, 33);
    for (int n = 0; n < 32; ++n) ASSERT_TRUE(samePair(out[0][n], out[1][n])) << "frame " << n + 1;
    EXPECT_FALSE(samePair(out[0][32], out[1][32]));
  }
}

// Under key tracking the coefficients come from the voice's increment: a new one (a glide, a
// pitch bend) reaches the filter on the next control frame though the frequency input stays.
TEST(Biquad, KeyTrackingTakesANewIncrementOnTheNextControlFrame) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  NodeRef input = songkit::add(g, alternating(g), 0.5);
  NodeRef tracked = songkit::biquad(g, BiquadMode::kLowpass, input, {.frequency = 0.9},
                                    FilterOptions{.keyTracking = true});
  NodeRef squared = songkit::biquad(g, BiquadMode::kLowpass, input, {.frequency = 0.5},
                                    FilterOptions{.squaredControl = true});
  observe(song, {tracked, squared});
  SongRun run(song);
  Voice voice{};
  voice.pitchedIncrement = pair(0.125);  // fc 0.25, as the squared control 0.5
  run.engine().render.currentVoice = &voice;
  auto before = trace(run, {tracked, squared}, 20);
  voice.pitchedIncrement = pair(0.0625);
  auto after = trace(run, {tracked, squared}, 13);
  for (int n = 0; n < 20; ++n) ASSERT_TRUE(samePair(before[0][n], before[1][n])) << n + 1;
  for (int n = 0; n < 12; ++n) ASSERT_TRUE(samePair(after[0][n], after[1][n])) << n + 21;
  EXPECT_FALSE(samePair(after[0][12], after[1][12]));  // frame 33
}

// Gain 0.75 makes A = exp2Pair(0), 1 within 3e-11: the peaking stage passes its input.
TEST(Biquad, PeakingAtUnityGainPassesTheInput) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  NodeRef input = songkit::add(g, alternating(g), 0.25);
  NodeRef filter =
      songkit::biquad(g, BiquadMode::kPeaking, input, {.frequency = 0.6, .resonance = 0.1});
  observe(song, {input, filter});
  SongRun run(song);
  auto out = trace(run, {input, filter}, 100);
  for (int n = 0; n < 100; ++n) EXPECT_NEAR(out[1][n][0], out[0][n][0], 1e-9) << n;
}

// Mode numbers without a response leave the coefficients at zero: silence, never NaN.
// Songs cannot name them (validation refuses), so the node's word is swapped in place.
TEST(Biquad, ModesWithoutResponseAreSilent) {
  for (int mode : {1, 2, 4, 5, 7, 9, 15}) {
    const auto word = static_cast<std::uint16_t>(mode);
    songkit::Song song = emptySong();
    NodeRef filter = songkit::biquad(song.graph, BiquadMode::kLowpass, 1.0, {.frequency = 0.7});
    song.setOutput(filter, 1.0);
    SongRun run(song);
    run.node(filter).params = &word;
    for (StereoPair y : run.frames(40)) {
      ASSERT_EQ(y[0], 0.0) << word;
      ASSERT_EQ(y[1], 0.0) << word;
    }
  }
}

TEST(FilterValidation, RefusesWordsOutsideWhatTheNodesAccept) {
  struct Case {
    int type;
    int inputs;
    std::uint16_t word;
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {type::kBiquad, 4, 0x0208, ""},
      {type::kBiquad, 4, 0x0300, "stage-pair count 3 is above 2"},
      {type::kBiquad, 4, 0x0001, "biquad mode 1 has no response"},
      {type::kBiquad, 4, 0x0007, "biquad mode 7 has no response"},
      {type::kSvf, 3, 0x03CF, ""},
      {type::kSvf, 3, 0x0401, "stage-pair count 4 is above 3"},
      {type::kFormant, 2, 24, ""},
      {type::kFormant, 2, 25, "vowel set 25 is above 24"},
  };
  for (const Case& c : cases) {
    songkit::Song song = emptySong();
    std::vector<songkit::In> inputs(static_cast<std::size_t>(c.inputs), songkit::In(0.5));
    song.setOutput(song.graph.add(c.type, inputs, {c.word}), 1.0);
    std::string error;
    try {
      parseSongFile(song.build());
    } catch (const SongFileError& e) {
      error = e.what();
    }
    if (*c.message == 0) {
      EXPECT_EQ(error, "") << c.type << " " << c.word;
    } else {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace exemusic::testing
