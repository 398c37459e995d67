// The arpeggiator: note sequences of the up, down and all modes with octaves, step timing,
// gate lengths with rests and ties, restarts, and the legato glide voice.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/nodes/voices/voice_songs.h"

namespace exemusic::testing {
namespace {

using namespace songkit;

// 0.2890625 selects 1/4 beat: L = 5512.5 frames at 120 bpm, so steps are 5513 frames apart.
constexpr double kQuarterBeat = 0.2890625;

std::vector<ArpStep> repeated(ArpStep step) {
  return std::vector<ArpStep>(32, step);
}

struct ArpSong {
  Song song = emptySong();
  NodeRef manager;

  ArpSong(const std::vector<ArpStep>& steps, ManagerSettings settings, double glide = 0.0) {
    song.totalFrames = 44100 * 2;
    settings.arpPattern = song.addPattern(steps);
    NodeRef voice = gatedVoice(song.graph, 1.0);
    manager = channelManager(song, voice, settings, 0.0, glide, kQuarterBeat);
  }
};

struct ModeCase {
  std::string name;
  int mode;
  int octaves;
  std::vector<int> keys;
  int offset;
  std::vector<int> expected;
  // A failure names the case rather than dumping its bytes.
  friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
};

class ArpeggioModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ArpeggioModes, PlayTheNotes) {
  const ModeCase& c = GetParam();
  ArpSong arp(repeated({.offset = c.offset, .gate = 3, .velocity = 100}),
              ManagerSettings{.arpMode = c.mode, .arpOctaves = c.octaves});
  for (int key : c.keys) arp.song.note(0, 0, 1000, key, 100);
  SongRun run(arp.song);
  std::vector<VoiceStart> starts = renderVoiceStarts(run, run.node(arp.manager), 6 * 5513);
  std::vector<int> notes = notesOf(starts);
  notes.resize(std::min(notes.size(), c.expected.size()));
  EXPECT_EQ(notes, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Walks, ArpeggioModes,
    ::testing::Values(ModeCase{"UpTwoOctaves", 1, 2, {60, 64}, 0, {60, 64, 72, 76, 60, 64}},
                      ModeCase{"DownOneOctave", 2, 1, {60, 64}, 0, {64, 60, 64, 60, 64, 60}},
                      // The octave climbs upward in the down mode too.
                      ModeCase{"DownTwoOctaves", 2, 2, {60, 64}, 0, {64, 60, 76, 72, 64, 60}},
                      ModeCase{"UpSkipsUnheldKeys", 1, 1, {60, 63, 67}, -2, {58, 61, 65, 58}},
                      // Mode 5 acts as up; octave count 0 as one.
                      ModeCase{"OtherModesActAsUp", 5, 0, {60, 64}, 0, {60, 64, 60, 64}},
                      // All held keys at once, lowest first.
                      ModeCase{"AllHeldKeys", 3, 2, {60, 64, 67}, 12, {72, 76, 79, 72, 76, 79}}),
    ::testing::PrintToStringParamName());

// Steps play 5513 frames apart; a note starts on the first control frame at or after its step.
TEST(Arpeggiator, StepTimingAt120Bpm) {
  ArpSong arp(repeated({.offset = 0, .gate = 3, .velocity = 100}), ManagerSettings{.arpMode = 3});
  arp.song.note(0, 0, 1000, 60, 100);
  arp.song.note(0, 0, 1000, 67, 100);
  SongRun run(arp.song);
  Node& manager = run.node(arp.manager);
  std::vector<std::uint32_t> stepFrames;
  std::vector<VoiceStart> starts;
  std::int32_t step = 0;
  for (int i = 0; i < 17000; ++i) {
    std::uint32_t clock = run.engine().sampleClock;
    std::vector<VoiceStart> now = renderVoiceStarts(run, manager, 1);
    starts.insert(starts.end(), now.begin(), now.end());
    if (managerStateOf(manager).arpStep != step) {
      step = managerStateOf(manager).arpStep;
      stepFrames.push_back(clock);
    }
  }
  EXPECT_EQ(stepFrames, (std::vector<std::uint32_t>{1, 5514, 11027, 16540}));
  EXPECT_EQ(starts, (std::vector<VoiceStart>{{1, 60},
                                             {1, 67},
                                             {5521, 60},
                                             {5521, 67},
                                             {11041, 60},
                                             {11041, 67},
                                             {16545, 60},
                                             {16545, 67}}));
}

// A note of step 0 with the given gate selector, then rests (or a tie and rests): the frame in
// which the note's voice is released.
struct GateCase {
  std::string name;
  std::vector<ArpStep> steps;
  std::uint32_t releaseFrame;
  // A failure names the case rather than dumping its bytes.
  friend void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }
};

class ArpeggioGates : public ::testing::TestWithParam<GateCase> {};

TEST_P(ArpeggioGates, ReleaseTheNoteOnTime) {
  const GateCase& c = GetParam();
  ArpSong arp(c.steps, ManagerSettings{.arpMode = 1});
  arp.song.note(0, 0, 1000, 60, 100);
  SongRun run(arp.song);
  VoiceTable& table = voiceTableOf(run.node(arp.manager));
  run.frame();
  ASSERT_EQ(table.slots[63].note, 60);
  std::uint32_t released = 0;
  while (released == 0 && run.engine().sampleClock < 20000) {
    std::uint32_t clock = run.engine().sampleClock;
    run.frame();
    if (table.slots[63].note == -1) released = clock;
  }
  EXPECT_EQ(released, c.releaseFrame);
  EXPECT_EQ(run.engine().voiceCounter, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    RestsAndTies, ArpeggioGates,
    ::testing::Values(
        // A full-length note (divisor 1.0) is released by the rest in the rest's own frame.
        GateCase{"FullLengthThenRest", {{.gate = 3, .velocity = 90}, kRest}, 5514},
        // G = L / divisor: released floor(G) + 1 frames after the step.
        GateCase{"Third", {{.gate = 0, .velocity = 90}}, 1 + 1838},
        GateCase{"Half", {{.gate = 1, .velocity = 90}}, 1 + 2757},
        GateCase{"TwoThirds", {{.gate = 2, .velocity = 90}}, 1 + 3676},
        // A tie (no velocity, other bits set) restarts the gate with its own divisor.
        GateCase{"TieExtends", {{.gate = 3, .velocity = 90}, {.gate = 1, .velocity = 0}}, 8271}),
    ::testing::PrintToStringParamName());

// Step i plays offset i. Key 60 is held from tick 0, key 62 pressed at tick 30 (frame 1921).
TEST(Arpeggiator, RestartOnEveryNoteOnWhenAsked) {
  std::vector<ArpStep> steps;
  for (int i = 0; i < 32; ++i) steps.push_back({.offset = i, .gate = 3, .velocity = 100});
  for (bool restart : {false, true}) {
    ArpSong arp(steps, ManagerSettings{.arpMode = 1, .arpRestart = restart});
    arp.song.note(0, 0, 1000, 60, 100);
    arp.song.note(0, 30, 1000, 62, 100);
    SongRun run(arp.song);
    std::vector<VoiceStart> starts = renderVoiceStarts(run, run.node(arp.manager), 8000);
    if (restart) {
      EXPECT_EQ(starts, (std::vector<VoiceStart>{{1, 60}, {1921, 60}, {7441, 63}}));
    } else {
      EXPECT_EQ(starts, (std::vector<VoiceStart>{{1, 60}, {5521, 63}}));
    }
  }
}

// In the all-keys mode the walk position stays at its restart mark, so every change of the held
// keys restarts the pattern: the remaining chord is struck again at once. Releasing the last
// key releases every voice in that frame.
TEST(Arpeggiator, AllKeysModeRestrikesAndReleases) {
  ArpSong arp(repeated({.offset = 0, .gate = 3, .velocity = 100}), ManagerSettings{.arpMode = 3});
  arp.song.note(0, 0, 2, 60, 100);
  arp.song.note(0, 0, 3, 64, 100);
  SongRun run(arp.song);
  VoiceTable& table = voiceTableOf(run.node(arp.manager));
  run.frames(2 * kTickFrames);
  EXPECT_EQ(table.activeCount, 2);
  run.frame();
  EXPECT_EQ(run.engine().voiceCounter, 3u);
  ASSERT_EQ(table.activeCount, 1);
  EXPECT_EQ(table.slots[table.activeList[0]].note, 64);
  run.frames(kTickFrames - 1);
  EXPECT_EQ(table.activeCount, 1);
  run.frame();
  EXPECT_EQ(table.activeCount, 0);
  EXPECT_EQ(table.heldCount, 0);
}

// With glide on the arpeggio is one legato voice: releases spare the glide voice while keys
// are held, and every step retargets it.
TEST(Arpeggiator, GlideMakesOneLegatoVoice) {
  ArpSong arp(repeated({.offset = 0, .gate = 3, .velocity = 100}),
              ManagerSettings{.arpMode = 1, .arpOctaves = 2}, 0.25);
  arp.song.note(0, 0, 300, 60, 100);
  arp.song.note(0, 0, 300, 64, 100);
  SongRun run(arp.song);
  VoiceTable& table = voiceTableOf(run.node(arp.manager));
  run.frames(11041);
  ASSERT_NE(table.glideVoice, nullptr);
  EXPECT_EQ(table.glideVoice->note, 72);
  EXPECT_EQ(table.glideVoice->gate[0], 1.0);
  EXPECT_EQ(run.engine().voiceCounter, 1u);
  run.frames(300 * kTickFrames - 11041 + 1);
  EXPECT_EQ(table.glideVoice, nullptr);
  EXPECT_EQ(table.activeCount, 0);
}

}  // namespace
}  // namespace exemusic::testing
