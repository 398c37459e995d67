// The voice manager: voice start values, slot choice and stealing, note-off matching, glide,
// pitch offset, freeing finished voices and the manager's alive pair.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/math/primitives.h"
#include "engine/render.h"
#include "tests/nodes/voices/voice_songs.h"

namespace exemusic::testing {
namespace {

using namespace songkit;

TEST(VoiceManager, StartFillsTheSlotExactly) {
  Song song = emptySong();
  NodeRef voice = gatedVoice(song.graph, 0.0);
  NodeRef manager = channelManager(song, voice, ManagerSettings{});
  song.noteOn(0, 0, 69, 100);
  song.noteOn(0, 0, 81, 64);
  SongRun run(song);
  run.frame();
  VoiceTable& table = voiceTableOf(run.node(manager));
  // The last queued word is drained first and takes the top slot.
  ASSERT_EQ(table.activeCount, 2);
  EXPECT_EQ(table.activeList[0], 63);
  EXPECT_EQ(table.activeList[1], 62);
  Voice& a = table.slots[62];
  Voice& b = table.slots[63];
  EXPECT_EQ(b.note, 81);
  EXPECT_EQ(b.order, 0u);
  EXPECT_EQ(a.note, 69);
  EXPECT_EQ(a.order, 1u);
  EXPECT_EQ(run.engine().voiceCounter, 2u);
  EXPECT_EQ(a.baseIncrement[0], 0.00997732426274817);
  EXPECT_EQ(a.baseIncrement[1], 0.00997732426274817);
  // Round-to-nearest gives 0.019954538869363388; the render thread truncates.
  EXPECT_EQ(b.baseIncrement[0], 0.019954538869363384);
  EXPECT_EQ(a.noteValue[0], 69 / 128.0);
  EXPECT_EQ(a.velocity[1], 100 / 128.0);
  EXPECT_EQ(b.velocity[0], 0.5);
  EXPECT_EQ(a.gate[0], 1.0);
  // The trigger lasts exactly the voice's first tick.
  EXPECT_EQ(a.trigger[0], 0.0);
  // No pitch offset: pitchFactor is 2^0 as the polynomial gives it.
  EXPECT_EQ(a.pitchedIncrement[0], 0.00997732426274817 * 0.9999999999708962);
}

TEST(VoiceManager, PitchOffsetOfOneOctaveDown) {
  Song song = emptySong();
  NodeRef voice = gatedVoice(song.graph, voiceNote(song.graph, 1.0));
  NodeRef manager = channelManager(song, voice, ManagerSettings{}, -0.09375);
  song.noteOn(0, 0, 64, 100);
  SongRun run(song);
  StereoPair out = run.frame();
  VoiceManagerState& state = managerStateOf(run.node(manager));
  EXPECT_EQ(state.pitchFactor[0], 0.5000091509831575);
  EXPECT_EQ(state.pitchFactor[1], 0.5000091509831575);
  EXPECT_EQ(out[0], 0.5 - 0.09375);
  Voice& v = voiceTableOf(run.node(manager)).slots[63];
  EXPECT_EQ(v.pitchedIncrement[0], v.baseIncrement[0] * 0.5000091509831575);
}

// Eight voices, limit 8: slot s plays key 67 - s. Their orders are rewritten to 3 + s (slot
// order), then at tick 8 the case's keys are released and key 90 pressed in the same tick, or
// one tick later when the released voices have had time to finish and free their slots.
struct StealCase {
  std::string name;
  std::vector<int> releasedSlots;
  bool pressAfterFreeing;
  int expectedSlot;
  // A failure names the case rather than dumping its bytes.
  friend void PrintTo(const StealCase& c, std::ostream* os) { *os << c.name; }
};

class VoiceStealing : public ::testing::TestWithParam<StealCase> {};

TEST_P(VoiceStealing, ChoosesTheSlot) {
  const StealCase& c = GetParam();
  Song song = emptySong();
  NodeRef voice = gatedVoice(song.graph, 1.0);
  NodeRef manager = channelManager(song, voice, ManagerSettings{.polyphony = 3});
  for (int i = 0; i < 8; ++i) song.noteOn(0, static_cast<std::uint32_t>(i), 60 + i, 100);
  for (int slot : c.releasedSlots) song.noteOff(0, 8, 67 - slot);
  song.noteOn(0, c.pressAfterFreeing ? 9 : 8, 90, 100);
  SongRun run(song);
  run.frames(8 * kTickFrames);
  VoiceTable& table = voiceTableOf(run.node(manager));
  for (int s = 0; s < 8; ++s) {
    ASSERT_EQ(table.slots[s].note, 67 - s);
    table.slots[s].order = static_cast<std::uint32_t>(3 + s);
  }
  run.frames(2 * kTickFrames);
  EXPECT_EQ(table.slots[c.expectedSlot].note, 90);
  EXPECT_EQ(table.slots[c.expectedSlot].order, 8u);  // the ninth start
  int sounding = 0;
  for (int s = 0; s < 64; ++s) {
    if (table.slots[s].root != nullptr) ++sounding;
    if (s >= 8) {
      EXPECT_EQ(table.slots[s].root, nullptr) << "slot " << s;
    }
  }
  EXPECT_EQ(sounding, table.activeCount);
}

INSTANTIATE_TEST_SUITE_P(LimitEight, VoiceStealing,
                         ::testing::Values(StealCase{"OldestHeldWhenNoneReleased", {}, false, 0},
                                           StealCase{"ReleasedBeforeOlderHeld", {5}, false, 5},
                                           StealCase{"OldestOfTheReleased", {5, 2, 6}, false, 2},
                                           StealCase{"FreeSlotFromTheTop", {2, 6}, true, 6}),
                         ::testing::PrintToStringParamName());

TEST(VoiceManager, StolenVoiceIsReplacedInPlace) {
  Song song = emptySong();
  NodeRef voice = gatedVoice(song.graph, voiceVelocity(song.graph, 128.0));
  NodeRef manager = channelManager(song, voice, ManagerSettings{.polyphony = 3});
  for (int i = 0; i < 9; ++i) song.noteOn(0, static_cast<std::uint32_t>(i), 60 + i, 1 + i);
  SongRun run(song);
  run.frames(8 * kTickFrames);
  StereoPair before = run.frame();
  // Nine velocities 1..9 summed, less the stolen oldest (velocity 1).
  EXPECT_EQ(before[0], 44.0);
  VoiceTable& table = voiceTableOf(run.node(manager));
  EXPECT_EQ(table.activeCount, 8);
  EXPECT_EQ(table.slots[7].note, 68);
}

TEST(VoiceManager, TwoNoteOnsOfOneKeyStartTwoVoices) {
  Song song = emptySong();
  NodeRef voice = gatedVoice(song.graph, voiceVelocity(song.graph, 128.0));
  NodeRef manager = channelManager(song, voice, ManagerSettings{});
  song.noteOn(0, 0, 60, 10);
  song.noteOn(0, 1, 60, 20);
  song.noteOff(0, 2, 60);
  song.noteOff(0, 3, 60);
  SongRun run(song);
  EXPECT_EQ(run.frames(2 * kTickFrames).back()[0], 30.0);
  VoiceTable& table = voiceTableOf(run.node(manager));
  // The first note-off releases the voice met first from the end of the active list: the
  // second one.
  run.frame();
  EXPECT_EQ(table.slots[62].note, -1);
  EXPECT_EQ(table.slots[63].note, 60);
  EXPECT_EQ(run.frame()[0], 10.0);
  EXPECT_EQ(table.activeCount, 1);
  run.frames(kTickFrames - 1);
  EXPECT_EQ(table.slots[63].note, -1);
  EXPECT_EQ(run.frame()[0], 0.0);
  EXPECT_EQ(table.activeCount, 0);
}

TEST(VoiceManager, NoteOffForAnUnplayedKeyIsDropped) {
  Song song = emptySong();
  NodeRef voice = gatedVoice(song.graph, 1.0);
  NodeRef manager = channelManager(song, voice, ManagerSettings{});
  song.noteOn(0, 0, 60, 100);
  song.noteOff(0, 1, 61);
  SongRun run(song);
  run.frames(3 * kTickFrames);
  VoiceTable& table = voiceTableOf(run.node(manager));
  EXPECT_EQ(table.activeCount, 1);
  EXPECT_EQ(table.slots[63].note, 60);
  EXPECT_EQ(table.slots[63].gate[0], 1.0);
}

// A voice whose root reports finished after its first tick is freed in that frame, and its
// first output still counts. A root alive in one lane only keeps the voice.
TEST(VoiceManager, FinishedVoicesAreFreed) {
  Song song = emptySong();
  NodeRef once;
  NodeRef oneLane;
  {
    VoiceScope scope(song.graph);
    once = voiceOut(song.graph, 0.5, 1.0, 0.0);
    oneLane = voiceOut(song.graph, 0.25, 1.0, Stereo{0.3f, 0.0f});
  }
  NodeRef m1 = voiceManager(song.graph, once, ManagerSettings{.lowestKey = 0, .highestKey = 63});
  NodeRef m2 =
      voiceManager(song.graph, oneLane, ManagerSettings{.lowestKey = 64, .highestKey = 127});
  NodeRef list = song.channelList(0, {m1, m2});
  song.setOutput(song.channelOutput(0, list, 1.0), 1.0);
  song.noteOn(0, 0, 60, 100);
  song.noteOn(0, 0, 70, 100);
  SongRun run(song);
  EXPECT_EQ(run.frame()[0], 0.75);
  EXPECT_EQ(voiceTableOf(run.node(m1)).activeCount, 0);
  EXPECT_EQ(voiceTableOf(run.node(m1)).slots[63].root, nullptr);
  EXPECT_EQ(voiceTableOf(run.node(m1)).slots[63].note, 60);  // kept when the voice finishes
  Node& root = *voiceTableOf(run.node(m2)).slots[63].root;
  EXPECT_EQ(bitsOf(root.alive)[0], ~0ULL);
  EXPECT_EQ(bitsOf(root.alive)[1], 0ULL);
  EXPECT_EQ(run.frame()[0], 0.25);
  EXPECT_EQ(voiceTableOf(run.node(m2)).activeCount, 1);
}

TEST(VoiceManager, AliveWhileAKeyIsHeld) {
  Song song = emptySong();
  NodeRef voice;
  {
    VoiceScope scope(song.graph);
    NodeRef envelope = adsr(song.graph, {.release = 1.0});  // a release of seconds
    voice = envelopedVoice(song.graph, 1.0, envelope);
  }
  NodeRef manager = channelManager(song, voice, ManagerSettings{});
  song.note(0, 0, 2, 60, 100);
  SongRun run(song);
  Node& node = run.node(manager);
  EXPECT_EQ(node.alive[0], 0.0);
  run.frame();
  EXPECT_EQ(node.alive[0], 1.0);
  EXPECT_EQ(node.alive[1], 1.0);
  run.frames(2 * kTickFrames);
  EXPECT_EQ(node.alive[0], 0.0);
  EXPECT_EQ(voiceTableOf(node).activeCount, 1);  // still sounding its release
  EXPECT_EQ(voiceTableOf(node).heldCount, 0);
}

// Glide: a glide control of 0.25 is 3/16 beat, 4134.375 frames at 120 bpm. The voice's output
// is its glided note number, plus 1000 in any frame with a trigger.
class Glide : public ::testing::Test {
 protected:
  void build(const std::vector<Event>& events) {
    song_ = emptySong();
    song_.totalFrames = 44100 * 4;
    Graph& g = song_.graph;
    NodeRef voice;
    {
      VoiceScope scope(g);
      NodeRef signal = add(g, voiceNote(g, 128.0), voiceTrigger(g, 1000.0));
      NodeRef envelope = adsr(g, {});
      voice = envelopedVoice(g, signal, envelope);
    }
    manager_ = channelManager(song_, voice, ManagerSettings{}, 0.0, 0.25);
    for (const Event& e : events) {
      if (e.kind == 1) song_.noteOn(0, e.tick, e.number, e.value);
      if (e.kind == 0) song_.noteOff(0, e.tick, e.number);
    }
    run_ = std::make_unique<SongRun>(song_);
  }
  double left() { return run_->frame()[0]; }
  VoiceTable& table() { return voiceTableOf(run_->node(manager_)); }
  // The next 4134 frames move strictly from `from` toward `to` without reaching it (the glide
  // lasts 4134.375 frames); the frame after lands on `to` exactly.
  void expectGlide(double from, double to) {
    double previous = from;
    for (int j = 1; j <= 4134; ++j) {
      double now = left();
      ASSERT_EQ(now > previous, to > from) << j;
      ASSERT_NE(now, previous) << j;
      ASSERT_EQ(now<to, to> from) << j;
      previous = now;
    }
    EXPECT_EQ(left(), to);
  }

  Song song_;
  NodeRef manager_;
  std::unique_ptr<SongRun> run_;
};

TEST_F(Glide, UpAndBackWithoutRetrigger) {
  build({{0, 1, 60, 40}, {10, 1, 72, 100}, {100, 0, 72, 0}, {200, 0, 60, 0}});
  EXPECT_EQ(left(), 1060.0);  // the only trigger
  for (std::size_t i = 1; i < 10 * kTickFrames; ++i) ASSERT_EQ(left(), 60.0);
  Voice* glider = table().glideVoice;
  ASSERT_NE(glider, nullptr);
  EXPECT_EQ(glider, &table().slots[63]);
  // The retarget's frame still plays the glide's start; then a linear rise to 72, reached
  // once 4134.375 frames have passed.
  EXPECT_EQ(left(), 60.0);
  expectGlide(60.0, 72.0);
  EXPECT_EQ(glider->velocity[0], 40 / 128.0);  // the first note's velocity stays
  EXPECT_EQ(glider->note, 72);
  // Releasing 72 while 60 is held glides back down.
  run_->frames(100 * kTickFrames - 1 - 10 * kTickFrames - 4135 - 1);
  EXPECT_EQ(left(), 72.0);
  EXPECT_EQ(left(), 72.0);  // tick 100: retargeted, starts from 72
  EXPECT_EQ(glider->note, 60);
  EXPECT_EQ(glider->gate[0], 1.0);
  expectGlide(72.0, 60.0);
  EXPECT_EQ(table().activeCount, 1);
  EXPECT_EQ(run_->engine().voiceCounter, 1u);  // one voice for the whole phrase
  // Releasing the last held key releases the voice and ends the glide voice.
  run_->frames(200 * kTickFrames - 100 * kTickFrames - 4135 - 1);
  EXPECT_EQ(left(), 0.0);  // tick 200: the one-frame release ends the voice at once
  EXPECT_EQ(table().glideVoice, nullptr);
  EXPECT_EQ(table().activeCount, 0);
}

TEST_F(Glide, ReleasingAnUnplayedKeyChangesNothing) {
  build({{0, 1, 60, 100}, {1, 1, 64, 100}, {2, 1, 67, 100}, {3, 0, 60, 0}});
  run_->frames(3 * kTickFrames + 1);
  Voice* glider = table().glideVoice;
  ASSERT_NE(glider, nullptr);
  EXPECT_EQ(glider->note, 67);
  EXPECT_EQ(glider->glideFrames[0], 65.0);  // the retarget of tick 2 is not restarted
  EXPECT_EQ(glider->glideFrom[0], glider->glideFrom[1]);
  EXPECT_EQ(table().activeCount, 1);
}

// Two note-ons drained in one frame with no glide voice yet: the last queued starts the voice
// and the other retargets it, gliding from the first voice's key (not from the slot's stale
// glide note, which would be 0 in a fresh slot).
TEST_F(Glide, TwoNoteOnsInOneFrameGlideFromTheFirstKey) {
  build({{0, 1, 60, 100}, {0, 1, 64, 100}});
  EXPECT_EQ(left(), 1064.0);
  Voice* glider = table().glideVoice;
  ASSERT_NE(glider, nullptr);
  EXPECT_EQ(glider->note, 60);
  EXPECT_EQ(glider->glideFrom[0], 64.0);
  EXPECT_EQ(glider->glideTo[0], 60.0);
  expectGlide(64.0, 60.0);
  EXPECT_EQ(table().activeCount, 1);
}

// Turning glide off while the glide voice sounds finishes the glide at the next frame; the
// voice stays the glide voice.
TEST(VoiceManager, GlideTimeZeroFinishesTheGlide) {
  Song song = emptySong();
  Graph& g = song.graph;
  NodeRef voice;
  {
    VoiceScope scope(g);
    voice = envelopedVoice(g, voiceNote(g, 128.0), adsr(g, {}));
  }
  // Glide 0.25 until controller 5 of channel 0 turns to 0, then glide time 0.
  NodeRef glide = controller(g, 0, 5, 1.0);
  NodeRef manager = channelManager(song, voice, ManagerSettings{}, 0.0, glide);
  song.controller(0, 0, 5, 32);
  song.noteOn(0, 0, 60, 100);
  song.noteOn(0, 1, 72, 100);
  song.controller(0, 2, 5, 0);
  SongRun run(song);
  run.frames(kTickFrames + 10);
  double mid = run.frame()[0];
  EXPECT_GT(mid, 60.0);
  EXPECT_LT(mid, 72.0);
  run.frames(kTickFrames - 11);
  EXPECT_EQ(run.frame()[0], 72.0);  // tick 2: glide time 0
  VoiceTable& table = voiceTableOf(run.node(manager));
  EXPECT_EQ(table.glideVoice, &table.slots[63]);
  EXPECT_EQ(managerStateOf(run.node(manager)).glideTime[0], 0.0);
}

}  // namespace
}  // namespace exemusic::testing
