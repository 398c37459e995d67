// Song file reading and validation: every rejection names where and what, and a valid file
// comes back as the image songkit wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/node_types.h"
#include "engine/song_image.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"

namespace exemusic {
namespace {

using namespace songkit;

// A valid song: channel 0 plays one note on a manager whose voice is a per-voice product.
struct BaseSong {
  Song song;
  NodeRef voice, manager, channel, globalAdd;
  BaseSong() {
    Graph& g = song.graph;
    globalAdd = add(g, 0.25, 0.5);
    {
      VoiceScope scope(g);
      // A per-voice node may read a global one, here globalAdd; the reverse is rejected, as the
      // GlobalReadsPerVoice case shows.
      voice = multiply(g, globalAdd, 0.5);
    }
    manager = voiceManager(g, voice, ManagerSettings{.lowestKey = 0, .highestKey = 127});
    channel = song.channelOutput(0, song.channelList(0, {manager}), 1.0);
    song.setOutput(channel, 1.0);
    song.note(0, 2, 10, 60, 100);
  }
};

// The bytes of a song file with accessors for its parts.
struct SongBytes {
  std::vector<std::uint8_t> bytes;
  explicit SongBytes(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  std::uint32_t u32(std::size_t at) const { return readU32(bytes.data() + at); }
  void setU32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  // The file header is 28 bytes: the 8-byte mark first, the graph word count at byte 20 and the
  // sequence block's size at byte 24.
  std::size_t sequenceBytes() const { return u32(24); }
  // Graph words are 16 bits wide and start right after the sequence block: with a block of 160
  // bytes, word 3 is at 28 + 160 + 6 = 194. The offset is worked out from the header at each call,
  // so it follows a change to the size at byte 24.
  std::size_t wordOffset(std::uint32_t w) const {
    return 28 + sequenceBytes() + 2 * std::size_t{w};
  }
  std::uint16_t word(std::uint32_t w) const {
    return static_cast<std::uint16_t>(bytes[wordOffset(w)] | bytes[wordOffset(w) + 1] << 8);
  }
  void setWord(std::uint32_t w, std::uint16_t v) {
    bytes[wordOffset(w)] = static_cast<std::uint8_t>(v);
    bytes[wordOffset(w) + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  std::uint32_t graphWordCount() const { return u32(20); }
};

// Gives the reader's error text, or a marker that contains none of the expected fragments, so that
// an accepted file fails the caller's search.
std::string rejection(const std::vector<std::uint8_t>& bytes) {
  try {
    parseSongFile(bytes);
  } catch (const SongFileError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(SongFile, ValidSongRoundTrips) {
  BaseSong base;
  std::vector<std::uint8_t> bytes = base.song.build();
  SongImage image = parseSongFile(bytes);
  EXPECT_EQ(writeSongFile(image), bytes);
  EXPECT_EQ(image.header().totalFrames, 44100);
  EXPECT_EQ(image.header().framesPerTick, 64u);
  EXPECT_EQ(image.header().tempo, 120.0f);
  // Root, sixteen AutoOffs, then the channel lists at word 51.
  EXPECT_EQ(image.graphWords[0] & 0x7F, type::kOutput);
  // The low seven bits of a node's first word are its type. An AutoOff takes three words, its head
  // and two inputs, so channel c's starts at 3 * (c + 1) and the sixteenth ends at word 50.
  for (int c = 0; c < 16; ++c) EXPECT_EQ(image.graphWords[3 * (c + 1)] & 0x7F, type::kAutoOff);
  EXPECT_EQ(image.graphWords[51] & 0x7F, type::kMix);
  EXPECT_EQ(image.graphWords.back(), kSampleListEnd);
}

struct Case {
  // Also the suffix of the test's name through PrintToStringParamName, so it must be unique and
  // made of letters, digits and underscores.
  const char* name;
  std::function<void(SongBytes&, BaseSong&)> corrupt;
  const char* message;  // a part of the expected error text
  // A failure names the case rather than dumping its bytes.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class SongFileRejects : public ::testing::TestWithParam<Case> {};

TEST_P(SongFileRejects, WithWhereAndWhat) {
  BaseSong base;
  SongBytes file(base.song.build());
  GetParam().corrupt(file, base);
  EXPECT_NE(rejection(file.bytes).find(GetParam().message), std::string::npos)
      << "got: " << rejection(file.bytes);
}

std::uint32_t nodeWord(BaseSong& base, NodeRef ref) {
  return base.song.wordIndex(ref);
}

// Sequence block offsets: header at 28, stream area at 44.
constexpr std::size_t kSequence = 28;

// Where an edit would trip an earlier check, such as the file size, the case also adjusts the
// fields tied to it. A new case needs the same care: its message has to come from the check it is
// named after.
INSTANTIATE_TEST_SUITE_P(
    Cases, SongFileRejects,
    ::testing::Values(
        Case{"Truncated", [](SongBytes& f, BaseSong&) { f.bytes.resize(20); },
             "byte 0: shorter than"},
        Case{"NoMagic", [](SongBytes& f, BaseSong&) { f.bytes[0] = 'X'; }, "no EXSONG01 mark"},
        Case{"SizeMismatch", [](SongBytes& f, BaseSong&) { f.bytes.push_back(0); },
             "the header announces"},
        Case{"ZeroTempo", [](SongBytes& f, BaseSong&) { f.setU32(kSequence, 0); },
             "sequence byte 0: tempo"},
        Case{"NoFrames", [](SongBytes& f, BaseSong&) { f.setU32(kSequence + 4, 0); },
             "total frames 0 is not above 0"},
        Case{"NegativeFrames",
             [](SongBytes& f, BaseSong&) { f.setU32(kSequence + 4, 0x80000000u); },
             "is not above 0"},
        Case{"TooLongForWav", [](SongBytes& f, BaseSong&) { f.setU32(kSequence + 4, 600000000); },
             "more than a WAV file can hold"},
        Case{"NoFramesPerTick", [](SongBytes& f, BaseSong&) { f.setU32(kSequence + 8, 0); },
             "frames per tick is 0"},
        Case{"CodedLength",
             [](SongBytes& f, BaseSong&) { f.setU32(kSequence + 12, f.u32(kSequence + 12) - 1); },
             "does not match the block"},
        Case{"NoTerminator",
             [](SongBytes& f, BaseSong&) { f.bytes[kSequence + f.sequenceBytes() - 1] = 0; },
             "the terminator 0xFFFFFFFF is missing"},
        Case{"StreamKind2",
             [](SongBytes& f, BaseSong&) {
               // The first stream header's top byte: channel 0, kind 0 -> 2. The stored byte
               // is the delta of the decoded one.
               f.bytes[kSequence + 16 + 3] =
                   static_cast<std::uint8_t>(f.bytes[kSequence + 16 + 3] + 2);
               // The stream area is a running sum, so the byte after the raised one gives the 2
               // back; without this the decoded bytes that follow would be 2 higher as well.
               f.bytes[kSequence + 16 + 4] =
                   static_cast<std::uint8_t>(f.bytes[kSequence + 16 + 4] - 2);
             },
             "stream kind 2 is not 0, 1 or 3"},
        Case{"StreamPastArea",
             [](SongBytes& f, BaseSong&) {
               // The first stream (channel 0's note-offs, one event) claims 200 events.
               f.bytes[kSequence + 16] = static_cast<std::uint8_t>(f.bytes[kSequence + 16] + 199);
               // The low byte of the stream header belongs to the event count: 1 + 199 = 200, and
               // the next byte takes the 199 off again. A note-off stream of 200 events needs 4 +
               // 4 * 200 = 804 bytes, far more than this one-note song's area holds.
               f.bytes[kSequence + 17] = static_cast<std::uint8_t>(f.bytes[kSequence + 17] - 199);
             },
             "the stream runs past the coded area"},
        Case{"NodeType11",
             [](SongBytes& f, BaseSong& b) {
               std::uint32_t w = nodeWord(b, b.globalAdd);
               // Replaces just the seven type bits, so the input count and the global bit stay as
               // they were and the type is what fails.
               f.setWord(w, static_cast<std::uint16_t>((f.word(w) & ~0x7F) | 11));
             },
             "node type 11 has no routine"},
        Case{"ConstantDescription",
             [](SongBytes& f, BaseSong& b) {
               std::uint32_t w = nodeWord(b, b.globalAdd);
               f.setWord(w, static_cast<std::uint16_t>((f.word(w) & ~0x7F) | 64));
             },
             "node type 64 has no routine"},
        Case{"InputCount",
             [](SongBytes& f, BaseSong& b) {
               std::uint32_t w = nodeWord(b, b.globalAdd);
               // The input count sits in the bits that 0x80FF clears, 8 to 14; the type below and
               // the global bit 15 are kept.
               f.setWord(w, static_cast<std::uint16_t>((f.word(w) & 0x80FF) | 1 << 8));
             },
             "Add takes 2 inputs, not 1"},
        Case{"InputNamesNothing",
             [](SongBytes& f, BaseSong& b) { f.setWord(nodeWord(b, b.globalAdd) + 1, 60000); },
             "input 0 names word 60000, which is neither a node nor a constant"},
        Case{"GlobalReadsPerVoice",
             [](SongBytes& f, BaseSong& b) {
               // The root's first input becomes the per-voice product.
               f.setWord(1, static_cast<std::uint16_t>(nodeWord(b, b.voice)));
             },
             "names per-voice node"},
        Case{"TemplateIsGlobal",
             [](SongBytes& f, BaseSong& b) {
               // Inputs follow the node's first word, so + 1 is input 0. globalAdd does exist as a
               // node; what fails is that it is global.
               f.setWord(nodeWord(b, b.manager) + 1,
                         static_cast<std::uint16_t>(nodeWord(b, b.globalAdd)));
             },
             "the voice template (input 0) must be a per-voice node"},
        Case{"ListedManagerIsPerVoice",
             [](SongBytes& f, BaseSong& b) {
               std::uint32_t w = nodeWord(b, b.manager);
               // Clears bit 15, the global mark, on the manager itself. The channel list that
               // names it is global and may not read a per-voice node.
               f.setWord(w, static_cast<std::uint16_t>(f.word(w) & 0x7FFF));
             },
             "input 0 names per-voice node"},
        Case{"ArpPatternMissing",
             [](SongBytes& f, BaseSong& b) {
               // Arpeggiator mode 1, pattern 0, and the song has no patterns.
               std::uint32_t w = nodeWord(b, b.manager);
               // The first word, four inputs and one parameter word come before it, so the
               // arpeggiator word is at 1 + 4 + 1 = 6. Its low byte is the mode and its high byte
               // the pattern, hence 1 means mode 1, pattern 0.
               f.setWord(w + 6, 1);
             },
             "arpeggio pattern 0 does not exist (the song has 0)"},
        Case{"NoAutoOff",
             [](SongBytes& f, BaseSong&) {
               // Word 6 is the head of channel 1's AutoOff, 3 * (1 + 1). The node is required at
               // this fixed place even though channel 1 has no notes.
               f.setWord(6, static_cast<std::uint16_t>((f.word(6) & ~0x7F) | 15));
             },
             "channel 1 needs a global AutoOff with two inputs here"},
        Case{"ListInputNotManager",
             [](SongBytes& f, BaseSong& b) {
               // Word 51 is the head of channel 0's list and 52 its first input. globalAdd is
               // global, so the input passes the per-voice check and fails on its type.
               f.setWord(52, static_cast<std::uint16_t>(nodeWord(b, b.globalAdd)));
             },
             "channel 0's list input 0 is not a VoiceManager"},
        Case{"ChannelNotReached",
             [](SongBytes& f, BaseSong& b) {
               // Word 1 is the root's first input. Naming globalAdd there leaves a well-formed
               // graph but cuts channel 0 off.
               f.setWord(1, static_cast<std::uint16_t>(nodeWord(b, b.globalAdd)));
             },
             "channel 0 has note events but the root does not reach its AutoOff"},
        Case{"SampleEndMissing",
             [](SongBytes& f, BaseSong&) {
               // The last two bytes are the end mark. The word count goes down with them, or the
               // size check would report first.
               f.bytes.resize(f.bytes.size() - 2);
               f.setU32(20, f.graphWordCount() - 1);
             },
             "the sample list has no end mark 0xDEAD"},
        Case{"ExtraWords",
             [](SongBytes& f, BaseSong&) {
               std::size_t offset = f.wordOffset(f.graphWordCount());
               f.bytes.insert(f.bytes.begin() + static_cast<std::ptrdiff_t>(offset), {0, 0});
               f.setU32(20, f.graphWordCount() + 1);
               // With the count raised, graphWordCount() - 2 is the old last word, so the end mark
               // stands in front of the one added word.
               f.setWord(f.graphWordCount() - 2, kSampleListEnd);
             },
             "1 words follow the end of the sample list"}),
    ::testing::PrintToStringParamName());

TEST(SongFile, RejectsAManagerInsideAVoice) {
  BaseSong base;
  Graph& g = base.song.graph;
  NodeRef inner, outer;
  {
    VoiceScope scope(g);
    inner = multiply(g, 0.5, 0.5);
    // Built straight through g.add, with four inputs and two parameter words, inside the scope,
    // which makes the manager per-voice.
    NodeRef nested = g.add(type::kVoiceManager, {inner, 0.0, 0.0, 0.0}, {0x7F00, 0});
    outer = add(g, nested, 0.0);
  }
  NodeRef manager = voiceManager(g, outer, ManagerSettings{});
  base.song.channelList(1, {manager});
  // base.channel stays under the root: channel 0 has a note, and cutting it off would be an error
  // of its own.
  base.song.setOutput(
      add(g, base.channel, base.song.channelOutput(1, base.song.channelList(1, {manager}), 1.0)),
      1.0);
  EXPECT_NE(rejection(base.song.build()).find("a VoiceManager must be a global node"),
            std::string::npos)
      << rejection(base.song.build());
}

// The sequencer needs a channel's AutoOff and list from the first tick on; a global node that
// only a voice template reaches is created at that voice's first note, too late.
TEST(SongFile, RejectsAChannelWhoseAutoOffOrListOnlyAVoiceReaches) {
  for (bool listOnlyInVoice : {false, true}) {
    BaseSong base;
    Graph& g = base.song.graph;
    NodeRef list0 = base.song.channelList(0, {base.manager});
    // Channel 0's AutoOff (or, in the second case, its list) is read only inside channel 1's
    // voices; the root reaches the other one directly.
    NodeRef reached = listOnlyInVoice ? base.song.channelOutput(0, 0.5, 1.0) : list0;
    // In the first round the AutoOff is hidden and the list reached. In the second the new AutoOff
    // reads the constant 0.5 in place of the list, so the only path to the list runs through
    // channel 1's voices.
    NodeRef hidden = listOnlyInVoice ? list0 : base.channel;
    NodeRef reader;
    {
      VoiceScope scope(g);
      reader = multiply(g, hidden, 0.5);
    }
    NodeRef other = voiceManager(g, reader, ManagerSettings{.lowestKey = 0, .highestKey = 127});
    NodeRef channel1 = base.song.channelOutput(1, base.song.channelList(1, {other}), 1.0);
    base.song.setOutput(add(g, channel1, reached), 1.0);
    // Word 3 is channel 0's AutoOff and word 51 its list, so the position in the message tells the
    // two refusals apart.
    const std::string expected = listOnlyInVoice
                                     ? "graph word 51: channel 0 has note events but the root "
                                       "does not reach its list of voice managers"
                                     : "graph word 3: channel 0 has note events but the root "
                                       "does not reach its AutoOff";
    EXPECT_NE(rejection(base.song.build()).find(expected), std::string::npos)
        << rejection(base.song.build());
  }
}

TEST(SongFile, RejectsTrailerProblems) {
  {
    BaseSong base;
    base.song.addPattern({ArpStep{0, 3, 100}}, 32);
    EXPECT_NE(rejection(base.song.build()).find("pattern 0 loops to step 32, not below 32"),
              std::string::npos);
  }
  {
    BaseSong base;
    // This node is per-voice, while extra data may be attached to global nodes alone.
    base.song.setExtraData(base.voice, {1, 2, 3});
    EXPECT_NE(rejection(base.song.build()).find("which is not a global node description"),
              std::string::npos);
  }
  {
    BaseSong base;
    base.song.addSample(32, 11025, std::vector<std::int16_t>(320, 0));
    EXPECT_NE(rejection(base.song.build()).find("sample slot 32 is above 31"), std::string::npos);
  }
  {
    BaseSong base;
    base.song.addSample(0, 8000, std::vector<std::int16_t>(320, 0));
    EXPECT_NE(rejection(base.song.build()).find("sample rate 8000 is not 11025, 22050 or 44100"),
              std::string::npos);
  }
}

TEST(SongFile, RejectsASampleTooLongToHoldFromItsHeaderAlone) {
  // One block of GSM data whose entry then announces a longer sample: up to the limit only the
  // missing data is wrong; one block more is refused for its length, before anything is read
  // or allocated. Just over 2^30 source frames at 11025 Hz once wrapped the widened size in 32
  // bits (to 1280 frames here) and the widening wrote far past its table.
  struct LengthCase {
    std::uint32_t rate;
    std::uint32_t blocks;
    const char* message;
  };
  // A block is 320 source frames. 33554432 / 320 rounds down to 104857 blocks or 33554240 frames,
  // within the limit; one more block gives 33554560, above it.
  const std::uint32_t atLimit44 = static_cast<std::uint32_t>(kMaxSampleFrames / 320);
  // At 11025 Hz each source frame widens to four at 44100 Hz, so a block counts 320 * 4 = 1280
  // frames: 26214 blocks make 33553920 and 26215 make 33555200.
  const std::uint32_t atLimit11 = static_cast<std::uint32_t>(kMaxSampleFrames / 1280);
  // The fifth row is 3355444 blocks: 1073742080 source frames, and four times that is 4294968320,
  // which does not fit in 32 bits. The last row is the largest block count whose byte length, 65
  // per block, still fits in the 32-bit length field.
  const LengthCase cases[] = {
      {44100, atLimit44, "sample data runs past the graph words"},
      {44100, atLimit44 + 1, "more than the limit of 33554432"},
      {11025, atLimit11, "sample data runs past the graph words"},
      {11025, atLimit11 + 1, "more than the limit of 33554432"},
      {11025, (1u << 30) / 320 + 1, "widens to 4294968320 frames at 44100 Hz"},
      {11025, 0xFFFFFFFFu / 65, "more than the limit"},
  };
  for (const LengthCase& c : cases) {
    BaseSong base;
    base.song.addSample(3, static_cast<int>(c.rate), std::vector<std::int16_t>(320, 100));
    SongBytes f(base.song.build());
    // The entry: slot word, rate, bytes per second, GSM length, 65 bytes of data, end mark.
    std::uint32_t slotWord = f.graphWordCount() - 1 - 1 - (12 + 65 + 1) / 2;
    // Confirms the count back from the end before anything is overwritten: 12 bytes of numbers, 65
    // of data and 1 of padding are 39 words, and the slot word and the end mark add two more.
    ASSERT_EQ(f.word(slotWord), 3);
    // The three 32-bit numbers follow the slot word, so the GSM length is 8 bytes in. Only the
    // announced length grows; the data stays one block.
    f.setU32(f.wordOffset(slotWord + 1) + 8, c.blocks * 65);
    EXPECT_NE(rejection(f.bytes).find(c.message), std::string::npos)
        << c.rate << " Hz, " << c.blocks << " blocks: " << rejection(f.bytes);
  }
}

TEST(SongFile, RejectsNotesAboveKey127AndTimesGoingBack) {
  BaseSong high;
  // songkit writes key 128 without complaint, so the refusal comes from the reader.
  high.song.noteOn(0, 5, 128, 100);
  EXPECT_NE(rejection(high.song.build()).find("has note 128, above 127"), std::string::npos);

  // Two events of one stream stored out of time order (songkit sorts, so reorder the planes).
  BaseSong base;
  // With the base song's note-on at tick 2 this makes two events in one stream, at times 2 and 9.
  base.song.noteOn(0, 9, 62, 100);
  SongBytes f(base.song.build());
  // Channel 0's note-on stream follows its note-off stream (header + 4 bytes x 2 events).
  std::vector<std::uint8_t> area(f.bytes.begin() + kSequence + 16,
                                 f.bytes.begin() + kSequence + f.sequenceBytes() - 4);
  // Undoes the delta coding on a copy, since the events can be edited only as plain bytes.
  for (std::size_t i = 1; i < area.size(); ++i)
    area[i] = static_cast<std::uint8_t>(area[i - 1] + area[i]);
  std::size_t onStream = 4 + 4 * 1;  // after the one-event note-off stream
  // The low 16 bits of a stream header are its event count; this confirms that the offset hits the
  // note-on stream before bytes are swapped.
  ASSERT_EQ(readU32(area.data() + onStream) & 0xFFFF, 2u);
  // An event's bytes are not stored together but in planes, so the two low time bytes are
  // neighbours; swapping them gives the times 9 and 2.
  std::swap(area[onStream + 4], area[onStream + 5]);  // plane 0: the low time bytes
  // Runs from the back so that area[i - 1] is still the decoded byte when it is subtracted; from
  // the front it would already be a delta. The first byte is its own delta and stays.
  for (std::size_t i = area.size(); i-- > 1;)
    area[i] = static_cast<std::uint8_t>(area[i] - area[i - 1]);
  std::copy(area.begin(), area.end(), f.bytes.begin() + kSequence + 16);
  EXPECT_NE(rejection(f.bytes).find("event 1 comes before the event stored ahead of it"),
            std::string::npos);
}

TEST(SongFile, RejectsMoreThan65536Streams) {
  SongImage image;
  // One more than the limit. A stream without events is just its 4-byte header, so the area is 4 *
  // 65537 = 262148 bytes.
  const std::uint32_t streams = 65537;
  std::vector<std::uint8_t> block(16 + 4 * streams + 4, 0);
  float tempo = 120.0f;
  std::memcpy(block.data(), &tempo, 4);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(4, 44100);
  put(8, 64);
  put(12, 4 * streams);
  put(16 + 4 * streams, kStreamTerminator);  // all headers 0: empty note-off streams
  BaseSong base;
  // A valid image supplies the graph and only its sequence block is replaced, so the stream count
  // is what the reader objects to.
  SongImage valid = parseSongFile(base.song.build());
  valid.sequenceBlock = block;
  EXPECT_NE(rejection(writeSongFile(valid)).find("more than 65536 streams"), std::string::npos);
}

// Parameter ranges of the node types that later families build, checked through the table.
TEST(NodeTypeTable, ParameterChecksRejectWhatHasNoMeaning) {
  struct Check {
    int type;
    std::vector<std::uint16_t> params;
    bool accepted;
  };
  // Two arpeggio patterns, 0 and 1, are taken to exist: a manager with 0x0101 passes and one with
  // 0x0201, which asks for pattern 2, does not.
  ParamContext context{2};
  // Many rows come in pairs, the last accepted value and the first refused one. A sample slot is
  // held above the low four bits, so 31 << 4 passes for a SamplePlayer and 32 << 4 does not.
  for (const Check& c : std::vector<Check>{
           {type::kController, {2047}, true},
           {type::kController, {2048}, false},
           {type::kFormant, {24}, true},
           {type::kFormant, {25}, false},
           {type::kDlsWave, {511}, true},
           {type::kDlsWave, {512}, false},
           {type::kSamplePlayer, {31 << 4}, true},
           {type::kSamplePlayer, {32 << 4}, false},
           {type::kSamplePlayer, {32 << 4 | 1}, true},  // the source is input 0: no slot
           {type::kGrainTable, {40 << 4}, false},
           {type::kBiquad, {0x0200}, true},
           {type::kBiquad, {0x0300}, false},
           {type::kSvf, {0x0300}, true},
           {type::kSvf, {0x0400}, false},
           {type::kCompare, {3}, true},
           {type::kCompare, {4}, false},
           {type::kTriggerSequencer,
            {0x2010, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            true},
           {type::kTriggerSequencer,
            {0x0011, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            false},
           {type::kTriggerSequencer,
            {0x2110, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            false},
           {type::kVoiceManager, {0, 0x0201}, false},  // arpeggiator on, pattern 2 of 2
           {type::kVoiceManager, {0, 0x0101}, true},   // pattern 1 of 2
           {type::kVoiceManager, {0, 0x0001}, true},
       }) {
    const NodeTypeInfo* info = nodeTypeInfo(c.type);
    ASSERT_NE(info, nullptr);
    // check() gets a bare pointer and no length, so a row that is too short has to stop the test
    // here, before it is read past its end.
    ASSERT_EQ(static_cast<int>(c.params.size()), info->paramWords) << info->name;
    std::string problem = info->check(c.params.data(), context);
    // check() answers with an empty string when it accepts the parameters, else with the reason.
    EXPECT_EQ(problem.empty(), c.accepted) << info->name << " " << c.params[0] << ": " << problem;
  }
}

// Metadata: a song without it keeps the first layout, byte for byte what older readers take;
// a song with it uses the second, which carries it through a round trip.
TEST(SongFileMetadata, TheLayoutFollowsTheMetadataAndRoundTrips) {
  BaseSong plain;
  std::vector<std::uint8_t> v1 = plain.song.build();
  EXPECT_EQ(std::string(v1.begin(), v1.begin() + 8), "EXSONG01");
  EXPECT_TRUE(parseSongFile(v1).metadata.empty());

  BaseSong named;
  named.song.title = "Tiny Tune";
  named.song.author = "Zoë & the Ü-Band";
  named.song.comment = "two lines\nof comment";
  named.song.channelName(0, "lead");
  // Channels 0 and 15 are the ends of the name list; channel 1 in between stays unnamed and must
  // come back empty rather than shift the others.
  named.song.channelName(15, "toms");
  std::vector<std::uint8_t> v2 = named.song.build();
  EXPECT_EQ(std::string(v2.begin(), v2.begin() + 8), "EXSONG02");
  SongImage image = parseSongFile(v2);
  EXPECT_EQ(image.metadata.title, "Tiny Tune");
  EXPECT_EQ(image.metadata.author, "Zoë & the Ü-Band");
  EXPECT_EQ(image.metadata.comment, "two lines\nof comment");
  EXPECT_EQ(image.metadata.channelNames[0], "lead");
  EXPECT_EQ(image.metadata.channelNames[1], "");
  EXPECT_EQ(image.metadata.channelNames[15], "toms");
  EXPECT_EQ(writeSongFile(image), v2);
  // The sound is the same: the sequence and the graph are those of the plain song.
  SongImage before = parseSongFile(v1);
  EXPECT_EQ(image.graphWords, before.graphWords);
  EXPECT_EQ(image.sequenceBlock, before.sequenceBlock);
  // The metadata follows the graph words unchanged in place.
  EXPECT_TRUE(std::equal(v1.begin() + 8, v1.end(), v2.begin() + 8));
}

TEST(SongFileMetadata, RejectsWhatCannotBeStoredOrRead) {
  struct TextCase {
    const char* name;
    std::function<void(Song&)> set;
    const char* message;
  };
  // The lengths are one above each limit. The UTF-8 rows report the index where the bad sequence
  // begins: 0xF6 starts no sequence, C0 AF is '/' spelled in two bytes, ED A0 80 encodes the
  // surrogate U+D800, and the last text ends after a lead byte.
  const TextCase texts[] = {
      {"long title", [](Song& s) { s.title = std::string(201, 'a'); },
       "the title is 201 bytes, more than 200"},
      {"long comment", [](Song& s) { s.comment = std::string(4001, 'a'); },
       "the comment is 4001 bytes, more than 4000"},
      {"long channel name", [](Song& s) { s.channelName(3, std::string(41, 'a')); },
       "channel 3's name is 41 bytes, more than 40"},
      {"Latin-1 author", [](Song& s) { s.author = "Bj\xf6rk"; },
       "the author is not valid UTF-8 at its byte 2"},
      {"overlong slash", [](Song& s) { s.title = "a\xc0\xaf"; },
       "the title is not valid UTF-8 at its byte 1"},
      {"surrogate", [](Song& s) { s.title = "\xed\xa0\x80"; },
       "the title is not valid UTF-8 at its byte 0"},
      {"cut short", [](Song& s) { s.title = "caf\xc3"; },
       "the title is not valid UTF-8 at its byte 3"},
  };
  for (const TextCase& c : texts) {
    SCOPED_TRACE(c.name);
    BaseSong base;
    c.set(base.song);
    try {
      base.song.build();
      ADD_FAILURE() << "songkit accepted it";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("songkit: ") + c.message);
    }
  }

  // The same checks on reading, with the byte where the text is stored.
  BaseSong base;
  base.song.title = "Tiny";
  base.song.author = "Band";
  const std::vector<std::uint8_t> good = base.song.build();
  // Counts back over the metadata: the 4-byte block length, title 2 + 4, author 2 + 4, an empty
  // comment of 2 and sixteen empty channel names of 2 each, 50 bytes together. A text is stored as
  // a 16-bit length and its bytes, so a longer title or author above changes this sum.
  const std::size_t block = good.size() - (4 + 2 + 4 + 2 + 4 + 2 + 16 * 2);
  struct FileCase {
    const char* name;
    std::function<void(SongBytes&)> corrupt;
    std::string message;
  };
  // The title's length field is at block + 4 and its text at block + 6; the UTF-8 error names the
  // former. A length of 200 is within the title's limit, so that row fails at the file's end and
  // not on the limit.
  const FileCase files[] = {
      {"invalid title byte", [&](SongBytes& f) { f.bytes[block + 6 + 1] = 0xff; },
       "byte " + std::to_string(block + 4) + ": the title is not valid UTF-8 at its byte 1"},
      {"block longer than announced", [](SongBytes& f) { f.bytes.push_back(0); },
       "byte " + std::to_string(block) + ": the metadata block announces"},
      {"fields past the block",
       [&](SongBytes& f) {
         f.bytes.resize(f.bytes.size() - 2);
         // The two bytes removed were the length field of channel 15's empty name. The announced
         // length goes down with them; otherwise that mismatch would be reported instead of the
         // missing name.
         f.setU32(block, f.u32(block) - 2);
       },
       "channel 15's name is missing"},
      {"text past the block", [&](SongBytes& f) { f.bytes[block + 4] = 200; },
       "the title runs past the file's end"},
      {"bytes after the fields",
       [&](SongBytes& f) {
         f.bytes.push_back(0);
         // Announcing the added byte moves the failure from the block's length to the byte left
         // over after the last name.
         f.setU32(block, f.u32(block) + 1);
       },
       "1 bytes follow the metadata"},
      {"no block", [&](SongBytes& f) { f.bytes.resize(block); },
       "the metadata block's length is missing"},
      {"graph past the file", [&](SongBytes& f) { f.bytes.resize(block - 2); },
       "byte 20: the header announces " + std::to_string(block) +
           " bytes before the metadata but the file has " + std::to_string(block - 2)},
      {"unknown layout", [](SongBytes& f) { f.bytes[7] = '3'; },
       "byte 6: song file layout 03 is not one this program reads (01 or 02)"},
  };
  for (const FileCase& c : files) {
    SCOPED_TRACE(c.name);
    SongBytes file(good);
    c.corrupt(file);
    EXPECT_NE(rejection(file.bytes).find(c.message), std::string::npos)
        << "got: " << rejection(file.bytes);
  }
}

}  // namespace
}  // namespace exemusic
