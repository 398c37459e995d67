// The event sequencer: delta decoding, stream walking, delivery timing and note routing.
#include "engine/sequencer.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/engine.h"
#include "songkit/nodes.h"
#include "tests/support/song_fixture.h"

namespace exemusic {
namespace {

using namespace songkit;
using testing::SongRun;

TEST(StreamArea, DeltaDecodingIsARunningSumAndSparesTheTerminator) {
  std::vector<std::uint8_t> block(16 + 6 + 4, 0);
  block[12] = 6;  // coded length
  // Each decoded byte is the sum of the stored bytes so far, modulo 256: 5, then 5 + 1 = 6, 6 +
  // 255 = 261 -> 5, 5 + 0 = 5, 5 + 10 = 15 and 15 + 250 = 265 -> 9.
  const std::uint8_t stored[6] = {5, 1, 255, 0, 10, 250};
  std::copy(stored, stored + 6, block.begin() + 16);
  // The terminator is stored uncoded, so the sum has to stop at the coded length; carried on, it
  // would turn the first 0xFF into 9 + 255 = 264 -> 8.
  for (int i = 0; i < 4; ++i) block[22 + i] = 0xFF;
  decodeStreamArea(block.data());
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 16, block.begin() + 22),
            (std::vector<std::uint8_t>{5, 6, 5, 5, 15, 9}));
  EXPECT_EQ(readU32(block.data() + 22), 0xFFFFFFFFu);

  std::vector<std::uint8_t> zeros(16 + 8 + 4, 0);
  // This nonzero header byte shows that the sum starts fresh at byte 16: if it took in the header,
  // the eight zeros would decode to 8.
  zeros[12] = 8;
  decodeStreamArea(zeros.data());
  for (int i = 16; i < 24; ++i) EXPECT_EQ(zeros[i], 0);
}

// Channel 0 lists two managers: a low one (keys 0..71) and, listed later, a high one (60..127).
struct RoutingSong {
  Song song;
  NodeRef low, high, channel;
  RoutingSong() {
    Graph& g = song.graph;
    NodeRef voice;
    {
      // Nodes added while the scope is alive are per-voice, which a manager's template has to be.
      VoiceScope scope(g);
      voice = multiply(g, 0.0, 0.0);
    }
    low = voiceManager(g, voice, ManagerSettings{.lowestKey = 0, .highestKey = 71});
    high = voiceManager(g, voice, ManagerSettings{.lowestKey = 60, .highestKey = 127});
    channel = song.channelOutput(0, song.channelList(0, {low, high}), 1.0);
    // Channel 1 has an empty list: its keys reach no manager.
    NodeRef other = song.channelOutput(1, song.channelList(1, {}), 1.0);
    // The root reads both channels because a channel with note events must be reachable from it,
    // and one test puts a note on channel 1.
    song.setOutput(add(g, channel, other), 1.0);
  }
};

TEST(Sequencer, TheLastListedManagerWhoseRangeHoldsTheKeyTakesIt) {
  RoutingSong s;
  s.song.noteOn(0, 0, 50, 90);   // only the low range
  s.song.noteOn(0, 0, 65, 100);  // both ranges: the later-listed high manager
  s.song.noteOn(0, 0, 100, 110);
  SongRun run(s.song);
  deliverEvents(run.engine(), 0);
  VoiceManagerState& low = managerStateOf(run.node(s.low));
  VoiceManagerState& high = managerStateOf(run.node(s.high));
  ASSERT_EQ(low.noteOnCount, 1);
  // A queued word holds the key in its low byte and the velocity above it: 50 | 90 << 8 is 23090.
  EXPECT_EQ(low.noteOnQueue[0], 50u | 90u << 8);
  ASSERT_EQ(high.noteOnCount, 2);
  EXPECT_EQ(high.noteOnQueue[0], 65u | 100u << 8);
  EXPECT_EQ(high.noteOnQueue[1], 100u | 110u << 8);
  // Press stamps count note-ons over the whole song in delivery order.
  EXPECT_EQ(voiceTableOf(run.node(s.low)).keyState[50], 1u);
  EXPECT_EQ(voiceTableOf(run.node(s.high)).keyState[65], 2u);
  EXPECT_EQ(voiceTableOf(run.node(s.high)).keyState[100], 3u);
  // Two note-ons reached this manager and the value is still 1: it is a flag, not a count.
  EXPECT_EQ(voiceTableOf(run.node(s.high)).keysChanged, 1);
  EXPECT_EQ(run.engine().noteOnSerial, 3u);
}

TEST(Sequencer, EventsArriveAtTheTickContainingTheirTime) {
  RoutingSong s;
  s.song.controller(0, 3, 7, 127);
  s.song.controller(0, 3, 8, 64);
  SongRun run(s.song);
  Engine& engine = run.engine();
  // Controller c of channel n has its value at index 1 + 128 * n + c.
  StereoPair& slot7 = engine.controllerTable[1 + 7];
  // A tick is 64 frames, so tick 3 begins at frame 192: neither tick 2's first frame, 128, nor its
  // last, 191, may deliver the events.
  deliverEvents(engine, 128);
  EXPECT_EQ(slot7[0], 0.0);
  deliverEvents(engine, 191);
  EXPECT_EQ(slot7[0], 0.0);
  deliverEvents(engine, 192);
  // Controller values are scaled by 1 / 128, not 1 / 127: 127 gives 0.9921875 and 64 gives exactly
  // 0.5.
  EXPECT_EQ(slot7[0], 0.9921875);
  EXPECT_EQ(slot7[1], 0.9921875);
  EXPECT_EQ(engine.controllerTable[1 + 8][0], 0.5);
}

TEST(Sequencer, RenderingDeliversBeforeTheTicksFirstFrame) {
  RoutingSong s;
  s.song.controller(2, 2, 1, 32);
  SongRun run(s.song);
  // These are frames 0 to 127, the whole of ticks 0 and 1, so the event of tick 2 must not show
  // yet.
  run.frames(128);
  EXPECT_EQ(run.engine().controllerTable[1 + 2 * 128 + 1][0], 0.0);
  run.frame();  // frame 128, SampleClock 129: the tick starting at 2 x 64
  EXPECT_EQ(run.engine().controllerTable[1 + 2 * 128 + 1][0], 0.25);
}

TEST(Sequencer, ChordNotesOfOneTickAllArriveInStoredOrder) {
  RoutingSong s;
  for (int key : {64, 67, 71}) s.song.noteOn(0, 5, key, 100);
  s.song.noteOn(0, 6, 74, 100);
  SongRun run(s.song);
  deliverEvents(run.engine(), 5 * 64);
  VoiceManagerState& high = managerStateOf(run.node(s.high));
  ASSERT_EQ(high.noteOnCount, 3);
  EXPECT_EQ(high.noteOnQueue[0] & 0xFF, 64u);
  EXPECT_EQ(high.noteOnQueue[1] & 0xFF, 67u);
  EXPECT_EQ(high.noteOnQueue[2] & 0xFF, 71u);
}

TEST(Sequencer, NoteOffsOfATickArriveBeforeItsNoteOns) {
  RoutingSong s;
  s.song.noteOn(0, 0, 64, 100);
  s.song.noteOff(0, 4, 64);
  s.song.noteOn(0, 4, 64, 80);
  SongRun run(s.song);
  Engine& engine = run.engine();
  deliverEvents(engine, 0);
  // Nothing renders between the two deliveries, so the queues are not drained and the note-on of
  // tick 0 is still part of noteOnCount below.
  deliverEvents(engine, 4 * 64);
  VoiceTable& table = voiceTableOf(run.node(s.high));
  // The note-off cleared the key first; the later note-on stamped it again.
  EXPECT_EQ(table.keyState[64], 2u);
  VoiceManagerState& state = managerStateOf(run.node(s.high));
  EXPECT_EQ(state.noteOffCount, 1);
  EXPECT_EQ(state.noteOnCount, 2);
}

TEST(Sequencer, EveryNoteEventWakesTheChannelEvenOutsideEveryRange) {
  RoutingSong s;
  s.song.noteOn(1, 1, 60, 100);  // channel 1 lists no manager
  s.song.noteOff(0, 2, 61);
  SongRun run(s.song);
  Engine& engine = run.engine();
  // nodeTable is indexed by a node's first graph word: the root takes words 0 to 2 and channel c's
  // AutoOff starts at 3 * (c + 1), so 6 is channel 1 and 3 is channel 0.
  auto& wake1 = stateOf<AutoOffState>(*engine.nodeTable[6]);
  auto& wake0 = stateOf<AutoOffState>(*engine.nodeTable[3]);
  EXPECT_FALSE(anyBits(wake1.runMask));
  deliverEvents(engine, 64);
  EXPECT_TRUE(anyBits(wake1.runMask));
  EXPECT_EQ(wake1.level[0], 0.125);
  EXPECT_EQ(engine.noteOnSerial, 0u);  // taken by no manager
  EXPECT_FALSE(anyBits(wake0.runMask));
  deliverEvents(engine, 128);
  // Key 61 was never pressed, yet its note-off alone wakes the channel, in both stereo lanes.
  EXPECT_EQ(bitsOf(wake0.runMask)[0], ~0ULL);
  EXPECT_EQ(bitsOf(wake0.runMask)[1], ~0ULL);
}

TEST(Sequencer, ControllerEventsDoNotWakeTheChannel) {
  RoutingSong s;
  s.song.controller(0, 0, 1, 100);
  SongRun run(s.song);
  deliverEvents(run.engine(), 0);
  EXPECT_FALSE(anyBits(stateOf<AutoOffState>(*run.engine().nodeTable[3]).runMask));
}

TEST(Sequencer, ArpeggiatingManagersRecordKeysButQueueNothing) {
  RoutingSong s;
  // Arpeggiator mode 1 with pattern 0 needs that pattern to exist for the song to be accepted.
  s.song.addPattern({ArpStep{0, 3, 100}});
  Graph& g = s.song.graph;
  NodeRef voice;
  {
    VoiceScope scope(g);
    voice = multiply(g, 0.0, 0.0);
  }
  NodeRef arp = voiceManager(g, voice, ManagerSettings{.arpMode = 1, .arpRestart = true});
  // The root is set again so that it reaches channel 2; channel 1 can drop out because it has no
  // notes here.
  s.song.setOutput(add(g, s.channel, s.song.channelOutput(2, s.song.channelList(2, {arp}), 1.0)),
                   1.0);
  s.song.noteOn(2, 0, 60, 100);
  s.song.noteOff(2, 1, 60);
  SongRun run(s.song);
  Engine& engine = run.engine();
  VoiceTable& table = voiceTableOf(run.node(arp));
  deliverEvents(engine, 0);
  EXPECT_EQ(table.keyState[60], 1u);
  EXPECT_EQ(table.arpKey, -1);  // restart on every note-on
  // Cleared by hand so that the 1 found after the next delivery can come only from the note-off.
  table.keysChanged = 0;
  deliverEvents(engine, 64);
  EXPECT_EQ(table.keyState[60], 0u);
  EXPECT_EQ(table.keysChanged, 1);
  EXPECT_EQ(managerStateOf(run.node(arp)).noteOnCount, 0);
  EXPECT_EQ(managerStateOf(run.node(arp)).noteOffCount, 0);
}

TEST(Sequencer, AFullQueueDropsFurtherWords) {
  RoutingSong s;
  for (int key = 72; key < 72 + 40; ++key) s.song.noteOn(0, 0, key, 100);
  SongRun run(s.song);
  deliverEvents(run.engine(), 0);
  VoiceManagerState& high = managerStateOf(run.node(s.high));
  EXPECT_EQ(high.noteOnCount, kQueueWords);
  // The 32nd word is still the 32nd key, 103: words that do not fit are dropped and do not
  // overwrite earlier ones.
  EXPECT_EQ(high.noteOnQueue[31] & 0xFF, 72u + 31u);
  // The keys are still recorded as held.
  EXPECT_NE(voiceTableOf(run.node(s.high)).keyState[72 + 39], 0u);
}

TEST(Sequencer, StreamsAdvanceByTheirOwnSizes) {
  RoutingSong s;
  s.song.note(0, 0, 1, 64, 100);  // note-off stream 4 + 4N, note-on stream 4 + 5N
  s.song.controller(0, 0, 3, 1);  // controller stream 4 + 4N
  s.song.controller(5, 0, 9, 2);
  SongRun run(s.song);
  Engine& engine = run.engine();
  // Two note streams per channel plus the two controller streams.
  EXPECT_EQ(engine.streamCount, 34u);
  deliverEvents(engine, 0);
  EXPECT_EQ(engine.controllerTable[1 + 3][0], 1.0 / 128);
  EXPECT_EQ(engine.controllerTable[1 + 5 * 128 + 9][0], 2.0 / 128);
  // After the walk the cursor stands just past the terminator.
  SequenceHeader header = run.engine().song->header();
  EXPECT_EQ(engine.streamCursor, 16 + header.codedLength + 4);
}

}  // namespace
}  // namespace exemusic
