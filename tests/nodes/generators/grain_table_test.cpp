// GrainTable: the build (fixed slices and zero-crossing cycles), the scan through the cycles
// and the declick after phase wraps.
#include <gtest/gtest.h>

#include <cmath>

#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "songkit/samples.h"
#include "tests/support/fake_services.h"
#include "tests/support/song_fixture.h"

namespace exemusic::testing {
namespace {

using namespace songkit;

// Distinct, non-zero frames.
std::vector<double> distinct(std::size_t count) {
  std::vector<double> frames(count);
  for (std::size_t i = 0; i < count; ++i) frames[i] = 0.25 + static_cast<double>(i % 4096) / 8192;
  return frames;
}

struct GrainSong {
  Song song = emptySong();
  NodeRef table;
};

GrainSong grainSong(In scan, In cycleLength, In cycles, GrainOptions options) {
  GrainSong s;
  Graph& g = s.song.graph;
  s.table = grainTable(g, SampleFrom::node(dlsWave(g, 0)), scan, 0.0, cycleLength, cycles, options);
  s.song.setOutput(s.table, 1.0);
  return s;
}

// N = D = 256 and K = G = 4 copy the frames [0, 256), [260, 516), [520, 776), [780, 1036).
TEST(GrainTable, FixedSlicesCopyFramesUnchanged) {
  FakeServices services;
  services.waves = {distinct(10000)};
  GrainSong s = grainSong(0.0, 0.25, grainCount(4), GrainOptions{.fixedSlices = true});
  SongRun run(s.song, &services);
  run.frame();
  Node& node = run.node(s.table);
  EXPECT_EQ(sampleSourceOf(node).sampleLength[0], 1024.0);
  const auto* table = static_cast<const StereoPair*>(node.buffer);
  ASSERT_EQ(sampleSourceOf(node).sampleFrames, table);
  for (int c = 0; c < 4; ++c) {
    for (int k = 0; k < 256; ++k) {
      ASSERT_EQ(table[c * 256 + k][0], services.waves[0][260 * c + k]) << c << " " << k;
      ASSERT_EQ(table[c * 256 + k][1], services.waves[0][260 * c + k]);
    }
  }
}

// Scan 0 plays cycle 0 only, scan 1 the last cycle; a short source yields fewer cycles.
TEST(GrainTable, ScanSelectsCycles) {
  FakeServices services;
  services.waves = {distinct(10000)};
  for (double scan : {0.0, 1.0}) {
    GrainSong s = grainSong(scan, 0.25, grainCount(4), GrainOptions{.fixedSlices = true});
    SongRun run(s.song, &services);
    std::vector<StereoPair> out = run.frames(600);
    int first = scan == 0.0 ? 0 : 780;
    for (int frame = 0; frame < 600; frame += 13) {
      // The phase steps just below 1 per frame and wraps after 256 frames.
      int phase = frame <= 256 ? frame : frame - 256;
      if (frame > 512) phase -= 256;
      EXPECT_NEAR(out[frame][0], services.waves[0][first + phase], 1e-6) << scan << " " << frame;
    }
  }
  services.waves = {distinct(600)};
  GrainSong s = grainSong(1.0, 0.25, grainCount(4), GrainOptions{.fixedSlices = true});
  SongRun run(s.song, &services);
  run.frame();
  EXPECT_EQ(sampleSourceOf(run.node(s.table)).sampleLength[0], 512.0);  // [0,256), [260,516)
}

// Cycles between rising zero crossings, the search distance D from the right lane of input 3 and
// the gap from the right lane of input 4.
TEST(GrainTable, ZeroCrossingCycles) {
  FakeServices services;
  std::vector<double> wave(1000);
  for (std::size_t i = 0; i < wave.size(); ++i) {
    wave[i] = std::sin(6.283185307179586 * (static_cast<double>(i) + 0.5) / 100);
  }
  services.waves = {wave};
  // N = D = 100, K = 3 cycles, no gap: the crossings at 99, 199, 299 and 399 bound them.
  GrainSong s = grainSong(0.0, grainCount(100), Stereo{3 / 1024.0f, 0.0f}, {});
  SongRun run(s.song, &services);
  run.frame();
  Node& node = run.node(s.table);
  ASSERT_EQ(sampleSourceOf(node).sampleLength[0], 300.0);
  const auto* table = static_cast<const StereoPair*>(node.buffer);
  for (int k = 0; k < 300; ++k) ASSERT_EQ(table[k][0], wave[99 + k]) << k;

  // A source without rising crossings gives no cycle, and silence.
  services.waves = {std::vector<double>(1000, 0.5)};
  GrainSong none = grainSong(0.0, grainCount(100), grainCount(3), {});
  SongRun silent(none.song, &services);
  for (StereoPair p : silent.frames(50)) EXPECT_EQ(p[0], 0.0);
  EXPECT_EQ(sampleSourceOf(silent.node(none.table)).sampleLength[0], 0.0);
}

// With the declick flag the frame after a phase wrap repeats the value held at the wrap, then
// fades to the live signal over 10 frames; without it the jump is heard.
TEST(GrainTable, DeclickHoldsTheWrapValue) {
  FakeServices services;
  services.waves = {distinct(10000)};
  for (bool declick : {false, true}) {
    GrainSong s =
        grainSong(0.0, 0.25, grainCount(1), GrainOptions{.declick = declick, .fixedSlices = true});
    SongRun run(s.song, &services);
    std::vector<StereoPair> out = run.frames(300);
    // The phase reaches 256 (and wraps) after the output at index 256, which reads just below
    // position 256: the last frame interpolated toward frame 0.
    const std::vector<double>& w = services.waves[0];
    EXPECT_NEAR(out[256][0], w[0], 1e-6);
    if (declick) {
      EXPECT_EQ(out[257][0], out[256][0]);
      EXPECT_NEAR(out[258][0], w[2] + 0.9 * (out[256][0] - w[2]), 1e-9);
      EXPECT_NEAR(out[267][0], w[11], 1e-9);  // faded in after ten frames
    } else {
      EXPECT_NEAR(out[257][0], w[1], 1e-6);
    }
  }
}

// A scan with different lanes reads lane by lane; a scan the same in both lanes reads both at one
// position. Each lane of the first gives what the second gives with that lane's scan in both, for
// a fixed and a moving scan, rendered in whole periods (the declick and the gains included).
TEST(GrainTable, LanesReadAlikeWhetherTheirPositionsDifferOrNot) {
  FakeServices services;
  services.waves = {distinct(10000)};
  for (bool moving : {false, true}) {
    SCOPED_TRACE(moving ? "moving scan" : "fixed scan");
    auto render = [&](Stereo depth) {
      Song song = emptySong();
      Graph& g = song.graph;
      In scan = depth;
      if (moving) {
        scan = multiply(g, oscillator(g, {.rate = 0.05}, {.waveform = Waveform::kTriangle}), depth);
      }
      NodeRef table = grainTable(g, SampleFrom::node(dlsWave(g, 0)), scan, 0.03, 0.25,
                                 grainCount(8), GrainOptions{.declick = true, .fixedSlices = true});
      song.setOutput(table, 1.0);
      SongRun run(song, &services);
      return run.nodePeriods(table, 100);
    };
    const std::vector<StereoPair> apart = render(Stereo{0.3f, 0.8f});
    expectEachLaneAsAlone(apart, render(Stereo{0.3f, 0.3f}), render(Stereo{0.8f, 0.8f}));
    EXPECT_NE(apart[1000][0], apart[1000][1]);
  }
}

}  // namespace
}  // namespace exemusic::testing
