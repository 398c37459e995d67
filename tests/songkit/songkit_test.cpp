// songkit: the layout it writes (fixed positions, shared constants, stream order) and a
// readable song that renders.
#include "songkit/songkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/sequencer.h"
#include "songkit/filters.h"
#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "songkit/units.h"
#include "songkit/voices.h"
#include "tests/support/song_fixture.h"

namespace exemusic {
namespace {

using namespace songkit;

TEST(Songkit, ConstantsAreSharedAndNodesLandAfterTheFixedPositions) {
  Song song;
  Graph& g = song.graph;
  NodeRef a = add(g, 0.5, Stereo{0.25f, 0.75f});
  NodeRef b = multiply(g, 0.5, Stereo{0.25f, 0.75f});
  song.setOutput(add(g, a, b), 1.0);
  SongImage image = parseSongFile(song.build());
  // Mono 0.0 (the unused channels' inputs), 0.5 and 1.0, and one stereo constant, however
  // often each is used; the mono ones in the order of their bits.
  EXPECT_EQ(image.firstStereoConstant - image.firstConstant, 6u);
  EXPECT_EQ(image.totalWords - image.firstStereoConstant, 4u);
  // The root, 16 AutoOffs and 16 empty channel lists take words 0..66; the rest follows.
  EXPECT_EQ(song.wordIndex(a), 67u);
  EXPECT_EQ(image.graphWords[67], type::kAdd | 2 << 8 | 0x8000);
  EXPECT_EQ(image.graphWords[68], image.firstConstant + 2);
  EXPECT_EQ(image.graphWords[69], image.firstStereoConstant);
}

TEST(Songkit, EachChannelStoresNoteOffsThenNoteOnsThenControllersByNumber) {
  Song song;
  song.setOutput(song.channelOutput(3, song.channelList(3, {}), 1.0), 1.0);
  song.controller(3, 10, 9, 1);
  song.controller(3, 5, 2, 1);
  song.note(3, 4, 2, 60, 90);
  SongImage image = parseSongFile(song.build());
  decodeStreamArea(image.sequenceBlock.data());
  std::vector<std::uint32_t> headers;
  std::size_t at = 16;
  for (std::uint32_t h = readU32(image.sequenceBlock.data() + at); h != kStreamTerminator;
       h = readU32(image.sequenceBlock.data() + at)) {
    if ((h >> 28) == 3) headers.push_back(h);
    at += 4 + (h & 0xFFFF) * (((h >> 24) & 0xF) == 1 ? 5 : 4);
  }
  EXPECT_EQ(headers, (std::vector<std::uint32_t>{0x30000001, 0x31000001, 0x33020001, 0x33090001}));
}

// Event fields are stored in bytes (the time in three); what does not fit is refused rather
// than cut into another event.
TEST(Songkit, EventsThatDoNotFitTheirBytesAreRefused) {
  Song song;
  const std::vector<std::function<void()>> refused = {
      [&] { song.noteOn(16, 0, 60, 100); },
      [&] { song.noteOn(-1, 0, 60, 100); },
      [&] { song.noteOn(0, 0x1000000, 60, 100); },
      [&] { song.note(0, 0xFFFFFF, 1, 60, 100); },
      [&] { song.noteOn(0, 0, 256, 100); },
      [&] { song.noteOn(0, 0, 60, 256); },
      [&] { song.noteOff(0, 0, -1); },
      [&] { song.controller(0, 0, 256, 0); },
      [&] { song.controller(0, 0, 1, 300); },
      [&] { song.channelList(16, {}); },
      [&] { song.channelOutput(16, 0.0, 1.0); },
  };
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_THROW(refused[i](), std::invalid_argument) << "case " << i;
  }
  // The largest time still fits, byte by byte in its three planes.
  song.setOutput(song.channelOutput(0, song.channelList(0, {}), 1.0), 1.0);
  song.controller(0, 0xFFFFFF, 7, 255);
  SongImage image = parseSongFile(song.build());
  decodeStreamArea(image.sequenceBlock.data());
  // Channel 0: two empty note streams, then the controller stream's header and planes.
  const std::uint8_t* stream = image.sequenceBlock.data() + 16 + 8;
  EXPECT_EQ(readU32(stream), 0x03070001u);
  EXPECT_EQ((std::vector<std::uint8_t>{stream + 4, stream + 8}),
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 255}));
}

TEST(Songkit, TheReadmeExampleRendersItsNote) {
  Song song;
  song.totalFrames = 44100;
  Graph& g = song.graph;
  NodeRef voice;
  {
    VoiceScope scope(g);
    NodeRef saw = unisonOscillator(g, {.fine = semitones(0.1), .gain = 0.5},
                                   {.waveform = Waveform::kSaw, .voices = 3, .followPitch = true});
    NodeRef warm = biquad(g, BiquadMode::kLowpass, saw, {.frequency = hertz(2000)});
    NodeRef env = adsr(g, {.attack = milliseconds(50),
                           .decay = seconds(0.3),
                           .sustain = 0.6,
                           .release = seconds(0.3),
                           .gain = voiceVelocity(g)});
    voice = envelopedVoice(g, warm, env);
  }
  NodeRef lead = voiceManager(g, voice, ManagerSettings{.lowestKey = 36, .highestKey = 96});
  song.setOutput(song.channelOutput(0, song.channelList(0, {lead}), 1.0), 0.8);
  song.note(0, tickAt(song, beats(0)), tickAt(song, beats(1)), 69, 100);
  testing::SongRun run(song);
  double energy = 0;
  for (const StereoPair& frame : run.frames(22050)) energy += frame[0] * frame[0];
  EXPECT_GT(std::sqrt(energy / 22050), 0.01);
  // After the note and its release the voice is gone and the channel falls silent.
  run.frames(22050);
  EXPECT_EQ(voiceTableOf(*run.engine().nodeTable[run.wordIndex(lead)]).activeCount, 0);
}

}  // namespace
}  // namespace exemusic
