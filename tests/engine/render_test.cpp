// The render loop under the render mode: clock, whole ticks, truncating single-precision
// stores and flush to zero, and rendering a whole song on its own thread.
#include "engine/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "songkit/nodes.h"
#include "tests/support/song_fixture.h"

namespace exemusic {
namespace {

using namespace songkit;
using testing::SongRun;

constexpr double kTiny = 1.1102230246251565e-16;  // 2^-53

TEST(Render, TheFirstFrameHasClockOneAndIsAControlFrame) {
  Song song;
  song.setOutput(add(song.graph, 0.5, 0.25), 1.0);
  SongRun run(song);
  // The clock holds the number of the frame to be rendered next, so it already reads 1 before any
  // frame has run.
  EXPECT_EQ(run.engine().sampleClock, 1u);
  EXPECT_TRUE(isControlFrame(run.engine().sampleClock));
  run.frame();
  // The node keeps the clock value its frame was computed under (1), while the clock itself has
  // moved on to 2.
  EXPECT_EQ(run.engine().nodeTable[0]->stamp, 1);
  EXPECT_EQ(run.engine().sampleClock, 2u);
  run.frames(63);
  EXPECT_EQ(run.engine().sampleClock, 65u);  // the second tick starts with 65
}

TEST(Render, WholeTicksAreRenderedPastTheSongsEnd) {
  Song song;
  song.totalFrames = 100;
  song.framesPerTick = 64;
  song.setOutput(0.5, 1.0);
  SongRun run(song);
  std::vector<float> out = run.stored(1000);
  // 100 frames need two ticks of 64, so asking for 1000 yields 128 frames of two floats each.
  EXPECT_EQ(out.size(), 2u * 128);
  EXPECT_EQ(renderedFrameCount(run.engine().song->header()), 128u);
}

TEST(Render, StoresTruncateAndFlushToZero) {
  Song song;
  Graph& g = song.graph;
  // Left: (1 + 2^-23) x (2 - 2^-22) = 2 - 2^-45, the largest single below 2.0 when
  // truncated. Right: 2^-70 x 2^-70, a normal double below the smallest normal single.
  song.setOutput(multiply(g, Stereo{1.00000011920928955f, 8.470329472543003e-22f},
                          Stereo{1.99999976158142090f, 8.470329472543003e-22f}),
                 1.0);
  SongRun run(song);
  std::vector<float> out = run.stored(1);
  // Round-to-nearest would store 2.0 here; truncation keeps 2 - 2^-23.
  EXPECT_EQ(static_cast<double>(out[0]), 1.9999998807907104);
  // 2^-140 would still fit a single as a denormal, so an exact 0 shows the flush.
  EXPECT_EQ(out[1], 0.0f);
  // -0.0f compares equal to 0.0f, so the sign needs its own check.
  EXPECT_FALSE(std::signbit(out[1]));
}

TEST(RenderSong, RunsOnItsOwnThreadAndPublishesEveryFrame) {
  Song song;
  song.totalFrames = 10000;
  song.setOutput(add(song.graph, 0.5, Stereo{0.25f, 0.125f}), 1.0);
  SongImage image = parseSongFile(song.build());
  Engine engine;
  initEngine(engine, image, nullptr);
  // The -1 fill can't be mistaken for output: a frame the render skipped fails the 0.75 and 0.625
  // checks below.
  std::vector<float> buffer(2 * renderedFrameCount(image.header()), -1.0f);
  std::thread thread([&] { renderSong(engine, buffer.data()); });
  while (!isRenderDone(engine)) std::this_thread::yield();
  // The samples are read before the join, so they must be visible through the engine's atomics
  // alone. 10048 is 157 x 64, the first multiple of 64 past 10000.
  EXPECT_EQ(engine.renderedFrames.load(std::memory_order_acquire), 10048u);
  for (std::size_t f = 0; f < 10048; ++f) {
    ASSERT_EQ(buffer[2 * f], 0.75f);
    ASSERT_EQ(buffer[2 * f + 1], 0.625f);
  }
  thread.join();
}

TEST(RenderSong, TheSameSongGivesTheSameBytes) {
  auto renderOnce = [] {
    Song song;
    song.totalFrames = 5000;
    Graph& g = song.graph;
    NodeRef feedback = add(g, 0.0, 0.001);
    // The product needs the sum to exist first, so the sum starts with a 0.0 placeholder that is
    // replaced here. The loop computes 0.999 x previous + 0.001, which climbs towards 1.
    g.setInput(feedback, 0, multiply(g, feedback, 0.999));
    song.setOutput(feedback, 1.0);
    SongImage image = parseSongFile(song.build());
    Engine engine;
    initEngine(engine, image, nullptr);
    std::vector<float> buffer(2 * renderedFrameCount(image.header()));
    renderSong(engine, buffer.data());
    return buffer;
  };
  std::vector<float> first = renderOnce();
  EXPECT_EQ(first, renderOnce());
  // Index 2 * 4000 is the left lane of frame 4000. A constant output would pass the equality above
  // without exercising any state.
  EXPECT_NE(first[2 * 4000], first[0]);  // the feedback path moves
}

}  // namespace
}  // namespace exemusic
