// Readers of voice and controller state (VoiceParam, Controller), the voice root (VoiceOut),
// AliveTest, and AutoOff's sleep and wake.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>

#include "engine/auto_off.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "tests/nodes/voices/voice_songs.h"

namespace exemusic::testing {
namespace {

using namespace songkit;

// Key 64 (note 0.5), velocity 96 (0.75), pressed at tick 0 and released at tick 1; the voice
// root passes value × 2 straight through and stays alive.
struct ParamCase {
  std::string name;
  int type;
  double firstFrame;
  double secondFrame;
  double afterRelease;
  // A failure names the case rather than dumping its bytes.
  friend void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }
};

class VoiceParams : public ::testing::TestWithParam<ParamCase> {};

TEST_P(VoiceParams, ReadTheCurrentVoice) {
  const ParamCase& c = GetParam();
  Song song = emptySong();
  NodeRef voice;
  {
    VoiceScope scope(song.graph);
    voice = voiceOut(song.graph, song.graph.add(c.type, {2.0}), 1.0, 1.0);
  }
  channelManager(song, voice, ManagerSettings{});
  song.note(0, 0, 1, 64, 96);
  SongRun run(song);
  EXPECT_EQ(run.frame()[0], c.firstFrame);
  EXPECT_EQ(run.frame()[1], c.secondFrame);
  run.frames(kTickFrames - 2);
  EXPECT_EQ(run.frame()[0], c.afterRelease);
}

INSTANTIATE_TEST_SUITE_P(Types65To70, VoiceParams,
                         ::testing::Values(ParamCase{"PitchedNote", 66, 1.0, 1.0, 1.0},
                                           ParamCase{"Velocity", 67, 1.5, 1.5, 1.5},
                                           ParamCase{"TriggerForExactlyOneFrame", 68, 2.0, 0.0,
                                                     0.0},
                                           ParamCase{"Gate", 69, 2.0, 2.0, 0.0},
                                           ParamCase{"ReservedIsAlwaysZero", 70, 0.0, 0.0, 0.0}),
                         ::testing::PrintToStringParamName());

TEST(VoiceParam, PitchedIncrementIsTheSlotsPair) {
  Song song = emptySong();
  NodeRef voice;
  {
    VoiceScope scope(song.graph);
    voice = voiceOut(song.graph, voicePitchedIncrement(song.graph, 2.0), 1.0, 1.0);
  }
  NodeRef manager = channelManager(song, voice, ManagerSettings{}, 0.0078125);
  song.noteOn(0, 0, 69, 100);
  SongRun run(song);
  StereoPair out = run.frame();
  const Voice& slot = voiceTableOf(run.node(manager)).slots[63];
  EXPECT_EQ(out[0], slot.pitchedIncrement[0] * 2.0);
  EXPECT_GT(slot.pitchedIncrement[0], slot.baseIncrement[0]);  // one semitone up
}

// A VoiceParam has no stamp test: one global instance read by two voices gives each voice its
// own note.
TEST(VoiceParam, SharedInstanceServesEveryVoice) {
  Song song = emptySong();
  Graph& g = song.graph;
  NodeRef voice;
  {
    VoiceScope scope(g);
    NodeRef note;
    {
      GlobalScope shared(g);
      note = voiceNote(g, 128.0);
    }
    voice = voiceOut(g, add(g, note, 0.0), 1.0, 1.0);
  }
  channelManager(song, voice, ManagerSettings{});
  song.noteOn(0, 0, 60, 100);
  song.noteOn(0, 0, 67, 100);
  SongRun run(song);
  EXPECT_EQ(run.frame()[0], 127.0);
}

TEST(Controller, ReadsChannelEightControllerOne) {
  Song song = emptySong();
  NodeRef reader = controller(song.graph, 8, 1, Stereo{1.0f, 2.0f});
  NodeRef other = controller(song.graph, 8, 2, 1.0);
  song.setOutput(add(song.graph, reader, other), 1.0);
  song.controller(8, 1, 1, 77);
  song.controller(7, 1, 1, 5);
  SongRun run(song);
  EXPECT_EQ(run.node(reader).params[0], 0x401);
  StereoPair before = run.frame();
  EXPECT_EQ(before[0], 0.0);  // no event yet
  run.frames(kTickFrames - 1);
  StereoPair after = run.frame();
  EXPECT_EQ(after[0], 77 / 128.0);
  EXPECT_EQ(after[1], 2 * 77 / 128.0);
}

// VoiceOut's alive pair is a lane mask of input 2 being non-zero (a NaN counts as non-zero);
// AliveTest reads mask lanes and 1.0 lanes alike, and a type that never writes it as 0.
TEST(AliveTest, ReadsMasksAndTruthValues) {
  Song song = emptySong();
  Graph& g = song.graph;
  NodeRef root = voiceOut(g, 0.5, 3.0, Stereo{0.3f, 0.0f});
  NodeRef nan = voiceOut(g, 1.0, 1.0, Stereo{std::numeric_limits<float>::quiet_NaN(), -0.0f});
  NodeRef rootAlive = aliveTest(g, root);
  NodeRef nanAlive = aliveTest(g, nan);
  NodeRef neverAlive = aliveTest(g, add(g, 1.0, 1.0));
  NodeRef manager = channelManager(song, gatedVoice(g, 0.0), ManagerSettings{});
  NodeRef managerAlive = aliveTest(g, manager);
  NodeRef probe = sum(g, {rootAlive, multiply(g, nanAlive, 2.0), multiply(g, neverAlive, 4.0),
                          multiply(g, managerAlive, 8.0)});
  song.setOutput(song.channelOutput(0, song.channelList(0, {manager}), 1.0), probe);
  song.note(0, 0, 1, 60, 100);
  SongRun run(song);
  run.frame();
  EXPECT_EQ(run.node(root).out[0], 1.5);
  EXPECT_EQ(bitsOf(run.node(root).alive)[0], ~0ULL);
  EXPECT_EQ(bitsOf(run.node(root).alive)[1], 0ULL);
  EXPECT_EQ(run.node(probe).out[0], 1.0 + 2.0 + 8.0);
  EXPECT_EQ(run.node(probe).out[1], 8.0);
  run.frames(kTickFrames);
  EXPECT_EQ(run.node(probe).out[0], 1.0 + 2.0);
}

// AutoOff: channel 0's output node, whose product is a manager's voices × 1.0.
class AutoOffSleep : public ::testing::Test {
 protected:
  void build(double voiceSignal) {
    song_ = emptySong();
    song_.totalFrames = 44100 * 10;
    manager_ = voiceManager(song_.graph, gatedVoice(song_.graph, voiceSignal), ManagerSettings{});
    channel_ = song_.channelOutput(0, song_.channelList(0, {manager_}), 1.0);
    song_.setOutput(channel_, 1.0);
  }
  // Frames rendered until the manager stops being ticked, up to `most`.
  std::uint32_t framesUntilAsleep(SongRun& run, std::uint32_t most) {
    Node& manager = run.node(manager_);
    for (std::uint32_t n = 1; n <= most; ++n) {
      run.frame();
      if (manager.stamp != static_cast<std::int32_t>(run.engine().sampleClock - 1)) return n;
    }
    return 0;
  }

  Song song_;
  NodeRef manager_;
  NodeRef channel_;
};

TEST_F(AutoOffSleep, AsleepUntilANoteEventNotAControllerEvent) {
  build(0.25);
  song_.controller(0, 1, 7, 100);
  song_.noteOn(0, 3, 60, 100);
  SongRun run(song_);
  Node& manager = run.node(manager_);
  for (int i = 0; i < 3 * static_cast<int>(kTickFrames); ++i) ASSERT_EQ(run.frame()[0], 0.0);
  EXPECT_EQ(manager.stamp, 0);  // nothing below the sleeping AutoOff ran
  EXPECT_EQ(run.engine().controllerTable[1 + 7][0], 100 / 128.0);
  EXPECT_EQ(run.frame()[0], 0.25);
  EXPECT_EQ(manager.stamp, 3 * 64 + 1);
}

// After a note-off with a silent product, the level falls from 0.125 to the threshold; the
// channel runs on for that long and then sleeps.
TEST_F(AutoOffSleep, SilentChannelRunsOnAfterItsLastNoteEvent) {
  build(0.0);
  song_.note(0, 0, 1, 60, 100);
  SongRun run(song_);
  run.frames(kTickFrames);  // up to the note-off, which re-arms at frame 65
  // 179,845 frames run from the note-off's frame on; the next one finds the channel asleep.
  EXPECT_EQ(framesUntilAsleep(run, 200000), 179845u + 1);
}

// Once asleep the output holds its last value, not 0; a later note event resumes it.
TEST_F(AutoOffSleep, HoldsItsLastOutputAndWakesAgain) {
  build(4e-6);
  song_.noteOn(0, 0, 60, 100);
  song_.noteOn(0, 4000, 61, 100);
  SongRun run(song_);
  ASSERT_NE(framesUntilAsleep(run, 4000 * 64), 0u);
  const double held = static_cast<double>(static_cast<float>(4e-6));
  EXPECT_EQ(run.node(channel_).out[0], held);
  StereoPair out = run.frame();
  EXPECT_EQ(out[0], held);
  while (run.engine().sampleClock <= 4000 * 64) run.frame();
  EXPECT_EQ(run.frame()[0], 2 * held);  // woken: both voices
}

// An asleep AutoOff writes its held output once a period holds it everywhere; waking starts
// that over, so a channel asleep again holds its new last output in every frame.
TEST(AutoOff, AsleepAgainHoldsItsNewLastOutput) {
  auto node = std::make_unique<Node>();
  Node& x = *node;
  holdFrames(x, Span{0, kPeriodFrames});  // asleep from the start, at 0
  wakeAutoOff(x);
  for (int t = 0; t < kPeriodFrames; ++t) x.outs[t] = pair(t + 1.0);
  x.lastRun = 6;                                 // frame 5 of the period, the newest computed
  stateOf<AutoOffState>(x).runMask = pair(0.0);  // its level fell to the threshold
  holdFrames(x, Span{6, kPeriodFrames});
  holdFrames(x, Span{0, 6});
  for (int t = 0; t < kPeriodFrames; ++t) EXPECT_EQ(x.outs[t][0], 6.0) << t;
}

// Steps 3 and 4 run on every call: an AutoOff read by both inputs of the root updates its level
// twice per frame while computing its product once.
TEST(AutoOff, ReadTwiceUpdatesItsLevelTwice) {
  for (bool twice : {false, true}) {
    Song song = emptySong();
    NodeRef channel = song.channelOutput(0, song.channelList(0, {}), 1.0);
    song.setOutput(channel, twice ? In(channel) : In(1.0));
    song.noteOn(0, 0, 60, 100);
    SongRun run(song);
    run.frame();
    const double q = 0.9999475479125977;
    double expected = 0.125 * q;
    {
      RenderModeScope mode;
      if (twice) expected = expected * q;
    }
    EXPECT_EQ(stateOf<AutoOffState>(run.node(channel)).level[0], expected) << twice;
  }
}

}  // namespace
}  // namespace exemusic::testing
