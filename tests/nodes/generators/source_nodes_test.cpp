// Speech and DlsWave as sample sources, with fake services.
#include <gtest/gtest.h>

#include <algorithm>

#include "songkit/nodes.h"
#include "songkit/samples.h"
#include "songkit/voices.h"
#include "tests/support/fake_services.h"
#include "tests/support/song_fixture.h"

namespace exemusic::testing {
namespace {

using namespace songkit;

// The markup is part of the expected value: the speech service must receive this string unchanged,
// tags included.
constexpr const char* kText = "<lang langid=\"409\">Hello <emph>there</emph></lang>";

struct SpeechSong {
  Song song = emptySong();
  NodeRef speech;
  NodeRef player;
};

// The player takes the speech node as its sample source and is the song's output, so rendered
// frames show what was spoken, while the speech node stays reachable through its own reference.
SpeechSong speechSong() {
  SpeechSong s;
  s.speech = speech(s.song, kText);
  s.player = samplePlayer(s.song.graph, SampleFrom::node(s.speech));
  s.song.setOutput(s.player, 1.0);
  return s;
}

TEST(SpeechNode, RendersOnceOnItsFirstTick) {
  FakeServices services;
  services.speech = {16384, -16384, 8192, 0, 4096};
  SpeechSong s = speechSong();
  SongRun run(s.song, &services);
  EXPECT_EQ(services.speakCalls, 0);  // nothing is spoken before rendering
  std::vector<StereoPair> out = run.frames(100);
  EXPECT_EQ(services.speakCalls, 1);
  EXPECT_EQ(services.spokenText, kText);
  Node& node = run.node(s.speech);
  // Five PCM values give five frames. Each is scaled by 1/32768 and put in both lanes, so 8192 at
  // index 2 reads 0.25 on the right as well.
  EXPECT_EQ(sampleSourceOf(node).sampleLength[0], 5.0);
  EXPECT_EQ(sampleSourceOf(node).sampleFrames[2][1], 0.25);
  EXPECT_EQ(node.out[0], 0.0);
  EXPECT_EQ(out[0][0], 0.5);
  // The player steps by slightly less than 1 per frame, so its second read falls just short of
  // frame 1 and interpolates; only the first read is exact.
  EXPECT_NEAR(out[1][0], -0.5, 1e-9);
  // Index 10 is well past the five spoken frames, where the player stays silent.
  EXPECT_EQ(out[10][0], 0.0);
}

TEST(SpeechNode, FailureOrNoServicesGiveAnEmptySource) {
  FakeServices failing;
  SpeechSong s = speechSong();
  SongRun run(s.song, &failing);
  for (StereoPair p : run.frames(40)) EXPECT_EQ(p[0], 0.0);
  // One call over 40 frames shows that a failed request is not repeated, not even at the control
  // frame 33.
  EXPECT_EQ(failing.speakCalls, 1);
  EXPECT_EQ(sampleSourceOf(run.node(s.speech)).sampleFrames, nullptr);
  EXPECT_EQ(sampleSourceOf(run.node(s.speech)).sampleLength[0], 0.0);

  // The same song is run a second time, now with no services at all, and must still render
  // silence.
  SongRun bare(s.song, nullptr);
  for (StereoPair p : bare.frames(40)) EXPECT_EQ(p[0], 0.0);
}

TEST(DlsWave, ExposesItsTableEntry) {
  FakeServices services;
  services.waves = {{0.5, -0.5}, {}, {0.25, 0.125, 0.0625}};
  Song song = emptySong();
  Graph& g = song.graph;
  NodeRef first = dlsWave(g, 0);
  NodeRef emptyEntry = dlsWave(g, 1);
  NodeRef third = dlsWave(g, 2);
  NodeRef missing = dlsWave(g, 511);
  song.setOutput(sum(g, {first, emptyEntry, third, missing}), 1.0);
  SongRun run(song, &services);
  run.frame();
  EXPECT_EQ(sampleSourceOf(run.node(first)).sampleLength[0], 2.0);
  EXPECT_EQ(sampleSourceOf(run.node(first)).sampleFrames[1][1], -0.5);
  EXPECT_EQ(sampleSourceOf(run.node(emptyEntry)).sampleLength[0], 0.0);
  EXPECT_EQ(sampleSourceOf(run.node(third)).sampleFrames[2][0], 0.0625);
  // Entry 511 lies beyond the three waves supplied and gives a null frame pointer.
  EXPECT_EQ(sampleSourceOf(run.node(missing)).sampleFrames, nullptr);
  EXPECT_EQ(run.frame()[0], 0.0);  // sources output nothing themselves
}

// Only the waves that DlsWave nodes name are asked of the bank, those of voice templates
// included whether or not a voice ever starts; a song naming none asks for none.
TEST(DlsWave, OnlyTheWavesTheSongNamesAreLoaded) {
  FakeServices services;
  services.waves.assign(10, {0.5, 0.25});
  Song song = emptySong();
  Graph& g = song.graph;
  NodeRef voice;
  {
    // The braces end the scope before the manager and the global player are built, so only wave 3
    // is named inside the voice template.
    VoiceScope scope(g);
    voice = voiceOut(g, samplePlayer(g, SampleFrom::node(dlsWave(g, 3))), 1.0, 0.0);
  }
  NodeRef list = song.channelList(0, {voiceManager(g, voice, ManagerSettings{})});
  NodeRef global = samplePlayer(g, SampleFrom::node(dlsWave(g, 7)));
  song.setOutput(add(g, song.channelOutput(0, list, 1.0), global), 1.0);
  SongRun run(song, &services);
  // No frame has been rendered yet: the requests are made while the SongRun is constructed.
  std::vector<std::uint32_t> asked = services.wavesAsked;
  std::sort(asked.begin(), asked.end());
  // Sorting leaves the request order free but keeps duplicates, so asking twice for a wave would
  // fail here.
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{3, 7}));
  EXPECT_EQ(run.engine().waveTable[7].length, 2u);
  // Wave 5 is available from the service, yet its entry stays empty because no node names it.
  // Entries are indexed by wave number, not packed.
  EXPECT_EQ(run.engine().waveTable[5].frames, nullptr);

  FakeServices unused;
  unused.waves = services.waves;
  Song plain = emptySong();
  // Slot 0 belongs to the sample bank, so it must not count as naming wave 0.
  plain.setOutput(samplePlayer(plain.graph, SampleFrom::slot(0)), 1.0);
  SongRun none(plain, &unused);
  EXPECT_TRUE(unused.wavesAsked.empty());
}

}  // namespace
}  // namespace exemusic::testing
