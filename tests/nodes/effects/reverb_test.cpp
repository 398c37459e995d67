// Reverb: the filters' lane lengths and spread, the input level, room decay, width, mix and
// the DC blocker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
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
using songkit::ReverbControls;
using songkit::Stereo;

constexpr double kAllpassGain = 0.6179995536804199;

double peak(const std::vector<StereoPair>& out, std::size_t from, std::size_t to) {
  double result = 0.0;
  for (std::size_t n = from; n < to; ++n) {
    result = std::max({result, std::abs(out[n][0]), std::abs(out[n][1])});
  }
  return result;
}

// The shortest comb is 1116 frames on the right lane and 1139 on the left; what comes out first
// has passed the four allpasses' direct paths, each a factor of -0.618.
TEST(Reverb, FirstReflectionArrivesAfterTheShortestCombPerLane) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  // Sum 0.75 into the room for three frames at gain 0.5^3.
  NodeRef in = songkit::multiply(g, pulse(g, 3), Stereo{0.25f, 0.5f});
  song.setOutput(
      songkit::reverb(g, in, {.level = 0.5, .room = 0.5, .damping = 0.0, .mix = 1.0, .width = 1.0}),
      1.0);
  SongRun run(song);
  std::vector<StereoPair> out = run.frames(1140);
  double first = 0.125 * 0.75 * std::pow(kAllpassGain, 4);
  for (int n = 3; n < 1116; ++n) ASSERT_EQ(out[n][1], 0.0) << "frame " << n;
  for (int n = 3; n < 1139; ++n) ASSERT_EQ(out[n][0], 0.0) << "frame " << n;
  EXPECT_NEAR(out[1116][1], first, 1e-15);
  EXPECT_NEAR(out[1139][0], first, 1e-15);
}

struct LevelCase {
  std::string name;
  In level;
};

// Input level 0 or below feeds nothing: the wet output stays exactly silent.
TEST(Reverb, LevelZeroOrNegativeFeedsNothing) {
  for (const LevelCase& c : std::vector<LevelCase>{{"zero", 0.0}, {"negative", -0.5}}) {
    SCOPED_TRACE(c.name);
    songkit::Song song = emptySong();
    songkit::Graph& g = song.graph;
    song.setOutput(songkit::reverb(g, frameCounter(g), {.level = c.level, .mix = 1.0}), 1.0);
    SongRun run(song);
    EXPECT_EQ(peak(run.frames(4000), 0, 4000), 0.0);
  }
}

// A short burst, then input level 0: the room rings out what it holds. Room 0 (feedback
// 0.703125) dies within a second, room 1 (0.984375) still rings.
TEST(Reverb, RoomSizeSetsTheRingOut) {
  struct Ring {
    double room;
    double early;  // peak in the first 0.1 s after the burst is at least this
    double late;   // peak around 1 s is at most (room 0) or at least (room 1) this
  };
  for (Ring c : {Ring{0.0, 0.01, 1e-4}, Ring{1.0, 0.01, 1e-2}}) {
    SCOPED_TRACE(c.room);
    songkit::Song song = emptySong();
    songkit::Graph& g = song.graph;
    // The signal never stops; the level does.
    NodeRef room =
        songkit::reverb(g, 1.0, {.level = pulse(g, 3), .room = c.room, .damping = 0.2, .mix = 1.0});
    song.setOutput(room, 1.0);
    SongRun run(song);
    std::vector<StereoPair> out = run.frames(44100);
    EXPECT_GT(peak(out, 1000, 5000), c.early);
    double late = peak(out, 40000, 44100);
    if (c.room == 0.0) {
      EXPECT_LT(late, c.late);
    } else {
      EXPECT_GT(late, c.late);
    }
    // The DC blocker's output is the node's alive pair: nonzero while the room rings.
    EXPECT_TRUE(anyBits(run.node(room).alive));
  }
}

// Width 0 gives both lanes the average wet signal; width 1 keeps the lanes' own reverberation.
TEST(Reverb, WidthZeroMakesTheLanesEqual) {
  for (double width : {0.0, 1.0}) {
    SCOPED_TRACE(width);
    songkit::Song song = emptySong();
    songkit::Graph& g = song.graph;
    NodeRef in = songkit::multiply(g, pulse(g, 40), Stereo{0.5f, -0.125f});
    song.setOutput(songkit::reverb(g, in, {.level = 1.0, .room = 0.7, .mix = 1.0, .width = width}),
                   1.0);
    SongRun run(song);
    std::vector<StereoPair> out = run.frames(6000);
    int differing = 0;
    for (const StereoPair& p : out) differing += p[0] != p[1];
    if (width == 0.0) {
      EXPECT_EQ(differing, 0);
      EXPECT_GT(peak(out, 1000, 6000), 0.01);
    } else {
      EXPECT_GT(differing, 4000);
    }
  }
}

// Mix 0 passes input 0 exactly, whatever the room holds.
TEST(Reverb, MixZeroPassesTheInput) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  NodeRef in = songkit::multiply(g, frameCounter(g), Stereo{0.25f, -3.0f});
  song.setOutput(songkit::reverb(g, in, {.level = 1.0, .room = 0.9, .mix = 0.0}), 1.0);
  SongRun run(song);
  std::vector<StereoPair> out = run.frames(5000);
  for (int n = 0; n < 5000; ++n) {
    ASSERT_EQ(out[n][0], 0.25 * (n + 1)) << "frame " << n;
    ASSERT_EQ(out[n][1], -3.0 * (n + 1)) << "frame " << n;
  }
}

// A constant input fills the combs with a constant; the DC blocker takes it out of the wet part.
TEST(Reverb, ConstantInputSettlesToSilence) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  song.totalFrames = 3 * 44100;
  song.setOutput(songkit::reverb(g, 0.5, {.level = 1.0, .room = 0.0, .damping = 0.3, .mix = 1.0}),
                 1.0);
  SongRun run(song);
  std::vector<StereoPair> out = run.frames(3 * 44100);
  EXPECT_GT(peak(out, 1000, 5000), 0.1);
  // The combs' step responses die by about 0.7 per pass: every quarter second takes the wet
  // part down by a large factor.
  for (int from = 11025; from + 2 * 11025 <= 3 * 44100; from += 11025) {
    EXPECT_LT(peak(out, from + 11025, from + 2 * 11025), peak(out, from, from + 11025) / 5)
        << "from frame " << from;
  }
  EXPECT_LT(peak(out, 11 * 11025, 12 * 11025), 1e-10);
}

// Constant controls are mapped once per span, computed ones frame by frame: the same values give
// the same frames either way, rendered in whole periods.
TEST(Reverb, ConstantAndComputedControlsGiveTheSameFrames) {
  std::vector<float> rendered[2];
  for (bool computed : {false, true}) {
    songkit::Song song = emptySong();
    songkit::Graph& g = song.graph;
    // x + 0.0 is x for these values, but the node is not a constant.
    auto control = [&](double value) {
      return computed ? In(songkit::add(g, value, 0.0)) : In(value);
    };
    NodeRef in = songkit::multiply(g, frameCounter(g), Stereo{0.001f, -0.002f});
    song.setOutput(songkit::reverb(g, in,
                                   {.level = control(0.8),
                                    .room = control(0.6),
                                    .damping = control(0.4),
                                    .mix = control(0.7),
                                    .width = control(0.3)}),
                   1.0);
    SongRun run(song);
    rendered[computed ? 1 : 0] = run.stored(6000);
  }
  ASSERT_EQ(rendered[0].size(), rendered[1].size());
  EXPECT_GT(*std::max_element(rendered[0].begin(), rendered[0].end()), 0.1f);
  EXPECT_EQ(std::memcmp(rendered[0].data(), rendered[1].data(), rendered[0].size() * sizeof(float)),
            0);
}

// The reverb's arithmetic written out plainly, a frame and a lane at a time: eight combs summed
// in order, four allpasses, the DC blocker, width and mix.
class PlainReverb {
 public:
  PlainReverb(double level, double room, double damping, double mix, double width)
      : gain_(level * level * level),
        feedback_(room * 0.28125 + 0.703125),
        damp_(damping),
        mix_(mix),
        width_(width) {
    static constexpr int kLengths[12] = {1617, 1557, 1491, 1422, 1356, 1277,
                                         1188, 1116, 556,  441,  341,  225};
    for (int f = 0; f < 12; ++f) {
      for (int lane = 0; lane < 2; ++lane) {
        // Even filters are 23 frames longer on the right lane, odd ones on the left.
        const bool longer = (f % 2 == 0) == (lane == 1);
        lines_[f][lane].assign(static_cast<std::size_t>(kLengths[f] + (longer ? 23 : 0)), 0.0);
      }
    }
  }

  StereoPair frame(StereoPair in) {
    const double x = gain_ * (in[0] + in[1]);
    double y[2];
    for (int lane = 0; lane < 2; ++lane) {
      double acc = 0.0;
      for (int c = 0; c < 8; ++c) {
        double& cell = at(c, lane);
        const double a = cell;
        acc = acc + a;
        const double v = a * feedback_ + x;
        combs_[c][lane] = (combs_[c][lane] - v) * damp_ + v;
        cell = combs_[c][lane];
      }
      for (int f = 8; f < 12; ++f) {
        double& cell = at(f, lane);
        const double a = cell;
        const double v = a * kAllpassGain + acc;
        cell = v;
        acc = a - v * kAllpassGain;
      }
      y[lane] = (acc - dcIn_[lane]) + dcOut_[lane] * 0.99432373046875;
      dcIn_[lane] = acc;
      dcOut_[lane] = y[lane];
    }
    for (int f = 0; f < 12; ++f) {
      for (int lane = 0; lane < 2; ++lane) {
        const std::size_t next = positions_[f][lane] + 1;
        positions_[f][lane] = next < lines_[f][lane].size() ? next : 0;
      }
    }
    StereoPair out;
    for (int lane = 0; lane < 2; ++lane) {
      const double wet = y[lane] * (1.0 + width_) * 0.5 + y[1 - lane] * (1.0 - width_) * 0.5;
      out[lane] = (wet - in[lane]) * mix_ + in[lane];
    }
    return out;
  }

 private:
  double& at(int f, int lane) { return lines_[f][lane][positions_[f][lane]]; }

  double gain_, feedback_, damp_, mix_, width_;
  std::vector<double> lines_[12][2];
  std::size_t positions_[12][2] = {};
  double combs_[8][2] = {};
  double dcIn_[2] = {}, dcOut_[2] = {};
};

// Rendered in whole periods, the node gives the plain frame-by-frame arithmetic's doubles to the
// bit, through every line's wrap.
TEST(Reverb, PeriodsGiveThePlainArithmeticToTheBit) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  NodeRef in = songkit::multiply(g, frameCounter(g), Stereo{0.0013f, -0.0007f});
  NodeRef room =
      songkit::reverb(g, in, {.level = 0.7, .room = 0.8, .damping = 0.3, .mix = 0.6, .width = 0.4});
  song.setOutput(room, 1.0);
  SongRun run(song);
  auto single = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  std::optional<PlainReverb> plain;
  {
    RenderModeScope mode;  // the gain and feedback are worked out as the node works them out
    plain.emplace(single(0.7), single(0.8), single(0.3), single(0.6), single(0.4));
  }
  for (int period = 0; period < 4 * 1640 / kPeriodFrames; ++period) {
    run.stored(kPeriodFrames);
    RenderModeScope mode;
    for (int t = 0; t < kPeriodFrames; ++t) {
      const StereoPair expected = plain->frame(run.node(in).outs[t]);
      const StereoPair got = run.node(room).outs[t];
      ASSERT_EQ(std::memcmp(&got, &expected, sizeof(StereoPair)), 0)
          << "frame " << period * kPeriodFrames + t << ": " << got[0] << " " << got[1]
          << " against " << expected[0] << " " << expected[1];
    }
  }
}

// Damping 1 freezes what the combs write; their constant outputs are blocked as DC.
TEST(Reverb, FullDampingDecaysToSilence) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  // Damping jumps from 0 to 1 once the room is full of sound.
  song.setOutput(
      songkit::reverb(g, songkit::multiply(g, frameCounter(g), 0.001),
                      {.level = 1.0, .room = 0.5, .damping = stepAt(g, 3000), .mix = 1.0}),
      1.0);
  SongRun run(song);
  std::vector<StereoPair> out = run.frames(44100);
  EXPECT_GT(peak(out, 2000, 3000), 0.1);
  EXPECT_LT(peak(out, 40000, 44100), 1e-6);
}

}  // namespace
}  // namespace exemusic::testing
