// Shaper, Drive and Pan: the curves' values, their clamps, and control-frame timing.
#include <gtest/gtest.h>

#include <cmath>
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
using songkit::Stereo;

// The render mode's quotient and square root (both round toward zero there).
double renderQuotient(double a, double b) {
  RenderModeScope mode;
  volatile double x = a;
  volatile double y = b;
  return x / y;
}
double renderSqrt(double a) {
  RenderModeScope mode;
  volatile double x = a;
  return std::sqrt(x);
}

StereoPair firstFrame(NodeRef (*make)(songkit::Graph&, In, In), In signal, In control) {
  songkit::Song song = emptySong();
  song.setOutput(make(song.graph, signal, control), 1.0);
  SongRun run(song);
  return run.frame();
}

struct CurveCase {
  std::string name;
  NodeRef (*make)(songkit::Graph&, In, In);
  double control;
  double input;
  double expected;
};

TEST(Shapers, ExactCurveValues) {
  const std::vector<CurveCase> cases = {
      {"shaper 0.5 bends 0.5 to 0.75", songkit::shaper, 0.5, 0.5, 0.75},
      {"shaper 0 is a straight line", songkit::shaper, 0.0, 0.3,
       static_cast<double>(static_cast<float>(0.3))},
      {"shaper passes 2.0 at 0.5", songkit::shaper, 0.5, 2.0, 2.0},
      {"shaper passes 2.0 at 1", songkit::shaper, 1.0, 2.0, 2.0},
      {"shaper passes -2.0 at -0.7", songkit::shaper, -0.7, -2.0, -2.0},
      {"drive 0.25 keeps 1", songkit::drive, 0.25, 1.0, 1.0},
      {"drive 0.25 takes 3 to 9/7", songkit::drive, 0.25, 3.0, renderQuotient(9.0, 7.0)},
      {"drive below 0 is a straight line", songkit::drive, -1.0, 0.7,
       static_cast<double>(static_cast<float>(0.7))},
      {"drive 0 is a straight line", songkit::drive, 0.0, -5.0, -5.0},
  };
  for (const CurveCase& c : cases) {
    SCOPED_TRACE(c.name);
    StereoPair out = firstFrame(c.make, c.input, c.control);
    EXPECT_EQ(out[0], c.expected);
    EXPECT_EQ(out[1], c.expected);
  }
}

TEST(Shapers, ApproximateCurveValues) {
  // Control 1 is held at 0.997650146484375: k is about 849.1.
  EXPECT_NEAR(firstFrame(songkit::shaper, 0.01, 1.0)[0], 0.896, 0.0005);
  // A negative control expands: k = -2/3 takes 0.5 to 0.25.
  EXPECT_NEAR(firstFrame(songkit::shaper, 0.5, -0.5)[0], 0.25, 1e-15);
  // Drive saturates towards (k + 1) / k without the shaper's linear continuation.
  EXPECT_NEAR(firstFrame(songkit::drive, 1000.0, 0.25)[0], 1.5, 0.001);
}

struct PanCase {
  std::string name;
  In control;
  double left;  // gains
  double right;
};

TEST(Pan, SquareRootLaw) {
  const std::vector<PanCase> cases = {
      {"0 is left", 0.0, 1.0, 0.0},
      {"0.5 is the centre", 0.5, renderSqrt(0.5), renderSqrt(0.5)},
      {"1 is right", 1.0, 0.0, 1.0},
      {"1.5 is held at right", 1.5, 0.0, 1.0},
      {"-1 is held at left", -1.0, 1.0, 0.0},
      // The left gain follows the control's right lane, the right gain its left lane.
      {"stereo control", Stereo{0.2f, 0.8f}, renderSqrt(1.0 - static_cast<double>(0.8f)),
       renderSqrt(static_cast<double>(0.2f))},
  };
  for (const PanCase& c : cases) {
    SCOPED_TRACE(c.name);
    StereoPair out = firstFrame(songkit::pan, Stereo{0.5f, -0.25f}, c.control);
    EXPECT_EQ(out[0], c.left * 0.5);
    EXPECT_EQ(out[1], c.right * -0.25);
  }
}

struct TimingCase {
  std::string name;
  NodeRef (*make)(songkit::Graph&, In, In);
  In signal;
  double control;  // reached at frame 5; 0 before
  StereoPair before;
  StereoPair after;
};

// A control that changes at frame 5 acts from the next control frame, frame 16.
TEST(Shapers, ControlsTakenOnControlFramesOnly) {
  const std::vector<TimingCase> cases = {
      {"shaper", songkit::shaper, 0.5, 0.5, pair(0.5), pair(0.75)},
      {"drive", songkit::drive, 1.0, 0.25, pair(1.0), pair(1.0)},
      {"drive", songkit::drive, 3.0, 0.25, pair(3.0), pair(renderQuotient(9.0, 7.0))},
      {"pan", songkit::pan, 1.0, 1.0, pair(1.0, 0.0), pair(0.0, 1.0)},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.name);
    songkit::Song song = emptySong();
    songkit::Graph& g = song.graph;
    song.setOutput(c.make(g, c.signal, songkit::multiply(g, stepAt(g, 5), c.control)), 1.0);
    SongRun run(song);
    std::vector<StereoPair> out = run.frames(20);
    for (int n = 0; n < 20; ++n) {
      StereoPair expected = n < 16 ? c.before : c.after;
      EXPECT_EQ(out[n][0], expected[0]) << "frame " << n;
      EXPECT_EQ(out[n][1], expected[1]) << "frame " << n;
    }
  }
}

// A Drive whose parameter word is not 0 ticks its inputs and leaves its output alone.
TEST(Drive, NonzeroParameterWordOnlyTicksInputs) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  NodeRef counter = frameCounter(g);
  song.setOutput(g.add(type::kDrive, {counter, 0.25}, {1}), 1.0);
  SongRun run(song);
  std::vector<StereoPair> out = run.frames(20);
  for (const StereoPair& p : out) {
    EXPECT_EQ(p[0], 0.0);
    EXPECT_EQ(p[1], 0.0);
  }
  EXPECT_EQ(run.node(counter).out[0], 20.0);
}

}  // namespace
}  // namespace exemusic::testing
