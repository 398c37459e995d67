// SamplePlayer, readSample and findRisingZeroCrossing on waves handed in by fake services, so
// every frame is known exactly.
#include <gtest/gtest.h>

#include "engine/render.h"
#include "nodes/generators/sample_source.h"
#include "songkit/samples.h"
#include "tests/support/fake_services.h"
#include "tests/support/song_fixture.h"

namespace exemusic::testing {
namespace {

using namespace songkit;

// Frames i / 1024 + offset: every position reads as a known value.
std::vector<double> ramp(std::size_t count, double offset) {
  std::vector<double> frames(count);
  for (std::size_t i = 0; i < count; ++i) frames[i] = static_cast<double>(i) / 1024 + offset;
  return frames;
}

// Renders a player of wave 0 and returns the left lane of each frame.
std::vector<double> play(FakeServices& services, In start, In pitch, In direction,
                         std::size_t frames) {
  Song song = emptySong();
  NodeRef player =
      samplePlayer(song.graph, SampleFrom::node(dlsWave(song.graph, 0)), start, pitch, direction);
  song.setOutput(player, 1.0);
  SongRun run(song, &services);
  std::vector<double> out;
  for (StereoPair p : run.frames(frames)) out.push_back(p[0]);
  return out;
}

std::size_t countSounding(const std::vector<double>& out) {
  std::size_t n = 0;
  while (n < out.size() && out[n] != 0.0) ++n;
  for (std::size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0) << "frame " << i;
  return n;
}

// The step exp2Pair(0) lies just below 1, so all ten frames of a 10-frame sample sound (a step
// of exactly 1.0 would silence the tenth); twelve semitones step just below 2.
TEST(SamplePlayer, PlaysEachFrameOnceThenStaysSilent) {
  FakeServices services;
  services.waves = {ramp(10, 0.5)};
  std::vector<double> out = play(services, 0.0, 0.0, kForward, 40);
  ASSERT_EQ(countSounding(out), 10u);
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(out[k], services.waves[0][k], 1e-9) << k;

  // Twelve semitones: (12/128 x 128) x 0.08333331346511841 is 0.9999997615814209, not 1, so
  // the step is exp2Pair of that fraction with n = 0, not exp2Pair(1) = 1.9999999999417923.
  double step;
  {
    RenderModeScope mode;
    step = exp2Pair(pair(12.0 / 128) * pair(128.0) * pair(k::kOneTwelfth))[0];
  }
  EXPECT_EQ(step, 1.9999890094066484);
  services.waves = {ramp(1000, 0.5)};
  out = play(services, 0.0, 12.0 / 128, kForward, 600);
  ASSERT_EQ(countSounding(out), 500u);
  for (int k = 0; k < 500; k += 7) EXPECT_NEAR(out[k], 0.5 + step * k / 1024, 1e-9) << k;
}

TEST(SamplePlayer, BackwardFromTheMiddle) {
  FakeServices services;
  services.waves = {ramp(1000, 0.5)};
  std::vector<double> out = play(services, 0.5, 0.0, kBackward, 700);
  ASSERT_EQ(countSounding(out), 500u);
  EXPECT_EQ(out[0], services.waves[0][500]);
  EXPECT_NEAR(out[499], services.waves[0][1], 1e-7);  // just above position 1
}

// The start point follows input 1 only on control frames, and the play position keeps its
// distance from it.
TEST(SamplePlayer, StartMovesAtTheNextControlFrame) {
  FakeServices services;
  std::vector<double> step(64, 0.0);
  for (std::size_t i = 20; i < step.size(); ++i) step[i] = 0.5;
  services.waves = {ramp(1000, 0.0), step};
  Song song = emptySong();
  Graph& g = song.graph;
  NodeRef startControl = samplePlayer(g, SampleFrom::node(dlsWave(g, 1)));
  NodeRef player = samplePlayer(g, SampleFrom::node(dlsWave(g, 0)), startControl);
  song.setOutput(player, 1.0);
  SongRun run(song, &services);
  std::vector<StereoPair> out = run.frames(40);
  // Frames 1..32 play from 0 although the control rose near frame 21; frame 33 (a control
  // frame) jumps by 500 frames.
  for (int frame = 1; frame <= 32; ++frame) {
    EXPECT_NEAR(out[frame - 1][0], (frame - 1) / 1024.0, 1e-9) << frame;
  }
  for (int frame = 33; frame <= 40; ++frame) {
    EXPECT_NEAR(out[frame - 1][0], (frame - 1 + 500) / 1024.0, 1e-9) << frame;
  }
}

// A pitch with different lanes reads lane by lane; a pitch the same in both lanes reads both at one
// position. Each lane of the first gives what the second gives with that lane's pitch in both,
// rendered in whole periods, past the end of the sample.
TEST(SamplePlayer, LanesReadAlikeWhetherTheirPositionsDifferOrNot) {
  FakeServices services;
  services.waves = {ramp(3000, 0.5)};
  auto render = [&](Stereo pitch) {
    Song song = emptySong();
    NodeRef player = samplePlayer(song.graph, SampleFrom::node(dlsWave(song.graph, 0)), 0.1, pitch);
    song.setOutput(player, 1.0);
    SongRun run(song, &services);
    return run.nodePeriods(player, 200);
  };
  const float low = 3.0f / 128;
  const float high = 7.0f / 128;
  const std::vector<StereoPair> apart = render(Stereo{low, high});
  expectEachLaneAsAlone(apart, render(Stereo{low, low}), render(Stereo{high, high}));
  EXPECT_NE(apart[100][0], apart[100][1]);
  EXPECT_EQ(apart.back()[1], 0.0);  // past the end
}

// Sample bank slots are sources too; an empty slot, an empty wave or an empty speech node is
// silence.
TEST(SamplePlayer, BankSlotsAndEmptySources) {
  FakeServices services;
  services.pcm = {16384, -8192, 4096};
  Song song = emptySong();
  Graph& g = song.graph;
  song.addSample(1, 44100, std::vector<std::int16_t>(320, 0));
  NodeRef fromSlot = samplePlayer(g, SampleFrom::slot(1));
  NodeRef emptySlot = samplePlayer(g, SampleFrom::slot(7));
  NodeRef emptyWave = samplePlayer(g, SampleFrom::node(dlsWave(g, 300)));
  NodeRef silentSpeech = samplePlayer(g, SampleFrom::node(speech(song, "nothing")));
  NodeRef quiet = sum(g, {emptySlot, emptyWave, silentSpeech});
  song.setOutput(add(g, fromSlot, quiet), 1.0);
  SongRun run(song, &services);
  std::vector<StereoPair> out = run.frames(8);
  EXPECT_EQ(out[0][0], 0.5);
  EXPECT_NEAR(out[1][0], -0.25, 1e-9);
  EXPECT_NEAR(out[2][1], 0.125, 1e-9);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(out[i][0], 0.0);
  EXPECT_EQ(run.node(quiet).out[0], 0.0);
  EXPECT_EQ(sampleSourceOf(run.node(emptyWave)).sampleFrames, nullptr);
  EXPECT_EQ(sampleSourceOf(run.node(emptySlot)).sampleLength[0], 0.0);
}

class SampleReads : public ::testing::Test {
 protected:
  SampleReads() {
    node_ = std::make_unique<Node>();
    sampleSourceOf(*node_) = SampleSource{pair(4.0), frames_};
  }
  StereoPair read(double left, double right) {
    RenderModeScope mode;
    return readSample(*node_, pair(left, right));
  }
  alignas(16) StereoPair frames_[4] = {pair(0.75, -1.0), pair(0.5, 1.0), pair(-0.5, 0.5),
                                       pair(0.25, -0.25)};
  std::unique_ptr<Node> node_;
};

TEST_F(SampleReads, InterpolatesAndWrapsLaneByLane) {
  EXPECT_EQ(read(3.5, 3.5)[0], 0.5);  // halfway from the last frame to frame 0
  EXPECT_EQ(read(3.5, 3.5)[1], -0.625);
  EXPECT_EQ(read(-0.5, 7.5)[0], 0.5);  // one wrap each way
  EXPECT_EQ(read(-0.5, 7.5)[1], -0.625);
  StereoPair mixed = read(1.25, 0.0);
  EXPECT_EQ(mixed[0], 0.25);
  EXPECT_EQ(mixed[1], -1.0);
  // Positions without meaning read frame 0 instead of reading outside the frames.
  EXPECT_EQ(read(100.0, -50.0)[0], 0.75);
  EXPECT_EQ(read(100.0, -50.0)[1], -1.0);
}

TEST_F(SampleReads, RisingZeroCrossings) {
  struct Case {
    StereoPair frames[5];
    std::int64_t from;
    bool found;
    std::int64_t at;
  };
  const Case cases[] = {
      // A rise from exactly 0 does not count; the next true one does.
      {{pair(-0.5), pair(0.0), pair(0.5), pair(-0.25), pair(0.25)}, 0, true, 3},
      // Either lane counts.
      {{pair(0.5, 0.5), pair(0.5, -0.5), pair(0.5, 0.5), pair(0.5), pair(0.5)}, 0, true, 1},
      // The search starts at the given frame and needs a frame after the crossing's start.
      {{pair(-0.5), pair(0.5), pair(0.5), pair(0.5), pair(-0.5)}, 1, false, 1},
      {{pair(0.5), pair(0.5), pair(0.5), pair(0.5), pair(0.5)}, 0, false, 0},
  };
  for (const Case& c : cases) {
    alignas(16) StereoPair frames[5];
    std::copy(std::begin(c.frames), std::end(c.frames), frames);
    sampleSourceOf(*node_) = SampleSource{pair(5.0), frames};
    std::int64_t position = c.from;
    EXPECT_EQ(findRisingZeroCrossing(*node_, position), c.found);
    EXPECT_EQ(position, c.at);
  }
}

}  // namespace
}  // namespace exemusic::testing
