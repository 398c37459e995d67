// Song files: reading, complete validation and writing. A file that passes validation can be
// rendered without any read or write outside its own data.
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/layouts/samples.h"
#include "engine/node_types.h"
#include "engine/sequencer.h"
#include "engine/song_image.h"
#include "engine/utf8.h"

namespace exemusic {

namespace {

// The mark's last two characters are the layout's version: 01 the graph and sequence only, 02
// the same followed by the metadata block.
constexpr char kMagic[8] = {'E', 'X', 'S', 'O', 'N', 'G', '0', '1'};
constexpr char kMagicWithMetadata[8] = {'E', 'X', 'S', 'O', 'N', 'G', '0', '2'};
constexpr std::uint32_t kMaxStreams = 65536;

// Does not return, so the code after a failed check can rely on the condition that was checked.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw SongFileError(where + ": " + what);
}

std::string wordAt(std::uint32_t index) {
  return "graph word " + std::to_string(index);
}

// The offset of the first byte that is not part of valid UTF-8, or npos.
std::size_t invalidUtf8At(std::string_view text) {
  std::uint32_t code = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8SequenceAt(text, i, code);
    if (length == 0) return i;
    i += length;
  }
  return std::string_view::npos;
}

// An empty result means the text is acceptable. Otherwise the result is worded to follow "<name>
// is ", as both callers join it.
std::string textProblem(std::string_view text, std::size_t most) {
  if (text.size() > most) {
    return std::to_string(text.size()) + " bytes, more than " + std::to_string(most);
  }
  std::size_t bad = invalidUtf8At(text);
  if (bad != std::string_view::npos) {
    return "not valid UTF-8 at its byte " + std::to_string(bad);
  }
  return {};
}

// The metadata's texts in their stored order, with their names and limits.
struct MetadataField {
  std::string name;
  std::size_t most;
};
// The reader, the writer and the checks all go through this one visit order, so changing it
// changes the file layout. Metadata is a template parameter so that the same list serves both
// const and writable objects.
template <typename Metadata, typename Visit>
void forEachField(Metadata& metadata, Visit visit) {
  visit(MetadataField{"the title", SongMetadata::kMaxTitle}, metadata.title);
  visit(MetadataField{"the author", SongMetadata::kMaxAuthor}, metadata.author);
  visit(MetadataField{"the comment", SongMetadata::kMaxComment}, metadata.comment);
  for (int c = 0; c < kChannels; ++c) {
    visit(MetadataField{"channel " + std::to_string(c) + "'s name", SongMetadata::kMaxChannelName},
          metadata.channelNames[c]);
  }
}

// The metadata block: a 32-bit byte count, then each text as a 16-bit byte count and its
// bytes, in the order of forEachField. `checkTexts`: each text must be UTF-8 within its limit.
SongMetadata parseMetadata(std::span<const std::uint8_t> bytes, std::size_t offset,
                           bool checkTexts) {
  auto where = [&](std::size_t at) { return "byte " + std::to_string(offset + at); };
  if (bytes.size() < 4) fail(where(0), "the metadata block's length is missing");
  const std::uint32_t length = readU32(bytes.data());
  // The sum is made in 64 bits, since a length close to 2^32 would wrap in 32 bits and could match
  // a short block.
  if (std::uint64_t{length} + 4 != bytes.size()) {
    fail(where(0), "the metadata block announces " + std::to_string(length) + " bytes but " +
                       std::to_string(bytes.size() - 4) + " follow");
  }
  SongMetadata metadata;
  std::size_t at = 4;
  forEachField(metadata, [&](const MetadataField& field, std::string& text) {
    // `at` never passes the block's end, because each step first checks that the text fits, so
    // these unsigned subtractions cannot wrap.
    if (bytes.size() - at < 2) fail(where(at), field.name + " is missing");
    // The low byte comes first: bytes 5 and 1 mean 5 + 256 = 261 bytes of text.
    const std::size_t size = bytes[at] | bytes[at + 1] << 8;
    if (bytes.size() - at - 2 < size) fail(where(at), field.name + " runs past the file's end");
    text.assign(reinterpret_cast<const char*>(bytes.data() + at + 2), size);
    if (checkTexts) {
      std::string problem = textProblem(text, field.most);
      if (!problem.empty()) fail(where(at), field.name + " is " + problem);
    }
    at += 2 + size;
  });
  // All texts have been read by now, so bytes left over mean that the announced length and the
  // texts' own sizes disagree.
  if (at != bytes.size()) {
    fail(where(at), std::to_string(bytes.size() - at) + " bytes follow the metadata");
  }
  return metadata;
}

// Starts with four placeholder bytes and fills in the length once the texts are appended. Only 16
// bits of each text's size are stored, so writeSongFile checks the limits before it calls this.
std::vector<std::uint8_t> metadataBlock(const SongMetadata& metadata) {
  std::vector<std::uint8_t> block(4, 0);
  forEachField(metadata, [&](const MetadataField&, const std::string& text) {
    block.push_back(static_cast<std::uint8_t>(text.size()));
    block.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    block.insert(block.end(), text.begin(), text.end());
  });
  const std::size_t length = block.size() - 4;
  for (int b = 0; b < 4; ++b) block[b] = static_cast<std::uint8_t>(length >> (8 * b));
  return block;
}

SequenceHeader readSequenceHeader(const std::uint8_t* block) {
  SequenceHeader header;
  // Copying the bytes avoids reading a float through a pointer that may not be aligned for one.
  // Nothing is checked here, and the block must hold at least 16 bytes.
  std::memcpy(&header.tempo, block, 4);
  header.totalFrames = static_cast<std::int32_t>(readU32(block + 4));
  header.framesPerTick = readU32(block + 8);
  header.codedLength = readU32(block + 12);
  return header;
}

struct ChannelUse {
  bool hasNoteEvents[kChannels] = {};
};

// Takes the block by value because decodeStreamArea works in place: the copy is decoded and the
// song keeps its coded bytes. Returns the channels that have notes, which GraphValidator then
// checks against the graph.
ChannelUse validateSequence(std::vector<std::uint8_t> block) {
  const std::size_t size = block.size();
  if (size < 20) fail("sequence block", "shorter than its 16-byte header and terminator");
  const SequenceHeader header = readSequenceHeader(block.data());
  if (!std::isfinite(header.tempo) || header.tempo <= 0) {
    fail("sequence byte 0", "tempo " + std::to_string(header.tempo) + " is not a positive number");
  }
  if (header.totalFrames <= 0) {
    fail("sequence byte 4",
         "total frames " + std::to_string(header.totalFrames) + " is not above 0");
  }
  if (header.totalFrames > kMaxTotalFrames) {
    fail("sequence byte 4", "total frames " + std::to_string(header.totalFrames) +
                                " is more than a WAV file can hold (" +
                                std::to_string(kMaxTotalFrames) + ")");
  }
  // renderedFrameCount divides by this value.
  if (header.framesPerTick == 0) fail("sequence byte 8", "frames per tick is 0");
  if (std::uint64_t{header.codedLength} + 20 != size) {
    fail("sequence byte 12", "coded length " + std::to_string(header.codedLength) +
                                 " does not match the block's " + std::to_string(size) + " bytes");
  }
  // The terminator lies just behind the coded area and is itself not coded, so it can be tested
  // before decoding. With a coded length of 100 it starts at byte 116.
  const std::size_t end = 16 + std::size_t{header.codedLength};
  if (readU32(block.data() + end) != kStreamTerminator) {
    fail("sequence byte " + std::to_string(end), "the terminator 0xFFFFFFFF is missing");
  }
  // Must come after the length check, since decodeStreamArea takes the coded length from the block
  // and does not compare it with the block's size.
  decodeStreamArea(block.data());

  ChannelUse use;
  std::uint32_t streams = 0;
  std::size_t at = 16;
  while (at != end) {
    const std::string where = "sequence byte " + std::to_string(at);
    if (end - at < 4) fail(where, "a stream header runs past the coded area");
    std::uint32_t header32 = readU32(block.data() + at);
    // countStreams and the sequencer stop at the first terminator, so streams stored after an
    // early one would never be played.
    if (header32 == kStreamTerminator) fail(where, "the stream area ends before its coded length");
    if (++streams > kMaxStreams) fail(where, "more than 65536 streams");
    std::uint32_t count = header32 & 0xFFFF;
    std::uint32_t controller = (header32 >> 16) & 0xFF;
    std::uint32_t kind = (header32 >> 24) & 0xF;
    int channel = static_cast<int>(header32 >> 28);
    if (kind != 0 && kind != 1 && kind != 3) {
      fail(where, "stream kind " + std::to_string(kind) + " is not 0, 1 or 3");
    }
    // setController gives each channel 128 slots, so controller 128 of channel 0 would land on
    // controller 0 of channel 1.
    if (kind == 3 && controller > 127) {
      fail(where, "controller number " + std::to_string(controller) + " is above 127");
    }
    std::size_t planes = eventBytes(kind);
    // The header check above keeps `end - at - 4` from going below zero. Once this passes, all
    // planes of the stream lie inside the block.
    if ((end - at - 4) < planes * count) fail(where, "the stream runs past the coded area");
    const std::uint8_t* data = block.data() + at + 4;
    std::uint32_t previous = 0;
    for (std::uint32_t j = 0; j < count; ++j) {
      std::uint32_t time = data[j] + data[count + j] * 256u + data[2 * count + j] * 65536u;
      // The sequencer stops at the first event that is not yet due, so an earlier time stored
      // behind it would be delivered late. Equal times are allowed and play in stored order.
      if (time < previous) {
        fail(where, "event " + std::to_string(j) + " comes before the event stored ahead of it");
      }
      previous = time;
      // For note streams the fourth plane holds the key, which routeNote uses as an index into
      // keyState.
      if (kind != 3 && data[3 * count + j] > 127) {
        fail(where, "event " + std::to_string(j) + " has note " +
                        std::to_string(data[3 * count + j]) + ", above 127");
      }
    }
    // A note stream without events does not count, so its channel needs no AutoOff or list that
    // the root reaches.
    if (kind != 3 && count > 0) use.hasNoteEvents[channel] = true;
    at += 4 + planes * count;
  }
  return use;
}

// Checks the graph in two stages: first the areas that lie at known places, then each description
// that can be reached, by way of a list of pending requests. It holds references to the song,
// which must outlive it.
class GraphValidator {
 public:
  explicit GraphValidator(const SongImage& song) : song_(song), words_(song.graphWords) {}

  // The order matters. checkBounds makes the later reads possible, each area check returns where
  // the next area starts, and checkFixedPositions proves that word 0 is a global node before the
  // walk starts there.
  void run(const ChannelUse& channels) {
    checkBounds();
    std::uint32_t afterPatterns = checkPatterns();
    std::uint32_t sampleList = checkExtraData(afterPatterns);
    checkSampleList(sampleList);
    checkFixedPositions();

    // One flag byte for each word before the constants. Only indexes below firstConstant may be
    // passed to visit, and its callers test for that first.
    reached_.assign(song_.firstConstant, 0);
    visit(0, true);
    for (std::uint32_t index : extraTargets_) visit(index, true);
    drain();

    // The sequencer finds a channel's AutoOff and list in the node table from the first tick
    // on, so they must exist after initialisation: a global node that only voice templates
    // reach is created at the first voice that reaches it, possibly after the channel's first
    // note.
    const std::vector<bool> built = builtAtInit();
    for (int c = 0; c < kChannels; ++c) {
      if (!channels.hasNoteEvents[c]) continue;
      std::uint32_t autoOff = 3 * (c + 1);
      if (!built[autoOff]) {
        fail(wordAt(autoOff), "channel " + std::to_string(c) +
                                  " has note events but the root does not reach its AutoOff"
                                  " outside voice templates");
      }
      if (!built[channelLists_[c]]) {
        fail(wordAt(channelLists_[c]), "channel " + std::to_string(c) +
                                           " has note events but the root does not reach its "
                                           "list of voice managers outside voice templates");
      }
    }
  }

 private:
  static constexpr std::uint8_t kGlobal = 1;
  static constexpr std::uint8_t kPerVoice = 2;

  void checkBounds() {
    const std::size_t g = words_.size();
    const std::uint32_t fc = song_.firstConstant, fs = song_.firstStereoConstant,
                        tw = song_.totalWords;
    // totalWords must be strictly below the word count, because the word at that index holds the
    // number of arpeggio patterns.
    if (!(fc <= fs && fs <= tw && tw < g)) {
      fail("graph bounds", "first constant " + std::to_string(fc) + ", first stereo constant " +
                               std::to_string(fs) + " and total words " + std::to_string(tw) +
                               " are not in order within the " + std::to_string(g) + " words");
    }
    if ((fs - fc) % 2 != 0) fail("graph bounds", "the mono constants do not fill 2 words each");
    if ((tw - fs) % 4 != 0) fail("graph bounds", "the stereo constants do not fill 4 words each");
    if (tw > 65536) fail("graph bounds", "nodes and constants run past word 65535");
  }

  std::uint32_t checkPatterns() {
    std::uint32_t at = song_.totalWords;
    patternCount_ = words_[at];
    // A pattern takes 33 words, the first being its loop step. With totalWords 1000 and 2 patterns
    // the end is 1000 + 1 + 66 = 1067, and that word must exist too, as it holds the number of
    // extra-data entries.
    std::uint64_t end = std::uint64_t{at} + 1 + 33ull * patternCount_;
    if (end >= words_.size()) fail(wordAt(at), "the arpeggio patterns run past the graph words");
    for (std::uint32_t p = 0; p < patternCount_; ++p) {
      std::uint32_t loop = words_[at + 1 + 33 * p];
      if (loop >= 32) {
        fail(wordAt(at + 1 + 33 * p), "pattern " + std::to_string(p) + " loops to step " +
                                          std::to_string(loop) + ", not below 32");
      }
    }
    return static_cast<std::uint32_t>(end);
  }

  std::uint32_t checkExtraData(std::uint32_t at) {
    std::uint32_t entries = words_[at++];
    for (std::uint32_t e = 0; e < entries; ++e) {
      if (std::uint64_t{at} + 2 >= words_.size()) {
        fail(wordAt(at), "extra-data entry " + std::to_string(e) + " runs past the graph words");
      }
      std::uint32_t index = words_[at];
      std::uint32_t length = words_[at + 1];
      // The length is in bytes and is rounded up to whole words, so 5 bytes take 3 words after the
      // two header words. The word at `next` must exist even after the last entry, because the
      // sample list starts there.
      std::uint64_t next = std::uint64_t{at} + 2 + (length + 1) / 2;
      if (next >= words_.size()) {
        fail(wordAt(at), "extra-data entry " + std::to_string(e) + " runs past the graph words");
      }
      // The range test comes first so that words_[index] is read only for an index inside the
      // descriptions.
      if (index >= song_.firstConstant || (words_[index] >> 15) == 0) {
        fail(wordAt(at), "extra data goes to word " + std::to_string(index) +
                             ", which is not a global node description");
      }
      const NodeTypeInfo* info = nodeTypeInfo(words_[index] & 0x7F);
      if (info != nullptr && info->takesText) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(words_.data() + at + 2);
        // A length of 0 is refused before bytes[length - 1] is read, which would otherwise reach
        // in front of the text.
        if (length == 0 || bytes[length - 1] != 0) {
          fail(wordAt(at), "the speech text for node " + std::to_string(index) +
                               " does not end with a NUL byte");
        }
      }
      // The targets are kept as further starting points, because the walk in run and builtAtInit
      // both begin from them as well as from the root.
      extraTargets_.push_back(index);
      at = static_cast<std::uint32_t>(next);
    }
    return at;
  }

  void checkSampleList(std::uint32_t at) {
    for (;;) {
      if (at >= words_.size()) fail(wordAt(at), "the sample list has no end mark 0xDEAD");
      std::uint32_t slot = words_[at];
      if (slot == kSampleListEnd) break;
      if (slot > 31) fail(wordAt(at), "sample slot " + std::to_string(slot) + " is above 31");
      // An entry has one slot word and 12 header bytes, which is 7 words, and at least one more
      // word must follow for the next slot or the end mark.
      if (std::uint64_t{at} + 7 >= words_.size())
        fail(wordAt(at), "a sample entry runs past the graph words");
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(words_.data() + at + 1);
      std::uint32_t rate = readU32(bytes);
      std::uint32_t length = readU32(bytes + 8);
      if (rate != 11025 && rate != 22050 && rate != 44100) {
        fail(wordAt(at), "sample rate " + std::to_string(rate) + " is not 11025, 22050 or 44100");
      }
      if (widenedSampleFrames(length, rate) > kMaxSampleFrames) {
        fail(wordAt(at), "sample in slot " + std::to_string(slot) + " widens to " +
                             std::to_string(widenedSampleFrames(length, rate)) +
                             " frames at 44100 Hz, more than the limit of " +
                             std::to_string(kMaxSampleFrames));
      }
      // The 12 header bytes and the data are rounded up to words together: 5 data bytes give (12 +
      // 5 + 1) / 2 = 9 words, so the next entry is 10 words on. The 64-bit constant keeps a huge
      // length from wrapping.
      std::uint64_t next = std::uint64_t{at} + 1 + (12ull + length + 1) / 2;
      if (next >= words_.size()) fail(wordAt(at), "sample data runs past the graph words");
      at = static_cast<std::uint32_t>(next);
    }
    if (at + 1 != words_.size()) {
      fail(wordAt(at + 1),
           std::to_string(words_.size() - at - 1) + " words follow the end of the sample list");
    }
  }

  void checkFixedPositions() {
    const std::uint32_t fc = song_.firstConstant;
    // Guarantees that the root and the AutoOff descriptions read below lie inside the description
    // area.
    if (fc < kFirstChannelList) fail("graph bounds", "the node descriptions end before word 51");
    std::uint16_t root = words_[0];
    if ((root >> 15) == 0) fail(wordAt(0), "the root must be a global node");
    // Two inputs and no parameters make the root exactly three words long, so that channel 0's
    // AutoOff starts at word 3.
    if (((root >> 8) & 0x7F) != 2) fail(wordAt(0), "the root must have two inputs");
    const NodeTypeInfo* rootType = nodeTypeInfo(root & 0x7F);
    if (rootType != nullptr && rootType->paramWords != 0) {
      fail(wordAt(0), "the root must have no parameter words");
    }
    for (int c = 0; c < kChannels; ++c) {
      // AutoOffs stand three words apart: channel 0 at word 3, channel 15 at word 48. routeNote
      // uses the same formula to index the node table.
      std::uint32_t at = 3 * (c + 1);
      std::uint16_t word = words_[at];
      if ((word & 0x7F) != type::kAutoOff || (word >> 15) == 0 || ((word >> 8) & 0x7F) != 2) {
        fail(wordAt(at),
             "channel " + std::to_string(c) + " needs a global AutoOff with two inputs here");
      }
    }
    std::uint32_t at = kFirstChannelList;
    for (int c = 0; c < kChannels; ++c) {
      if (at >= fc)
        fail(wordAt(at), "channel " + std::to_string(c) + "'s list lies past the descriptions");
      // The lists lie back to back, each as long as one word plus its inputs: a list at word 51
      // with 2 inputs puts the next at 54. Parameter words would break this stepping, so they are
      // refused.
      std::uint16_t word = words_[at];
      std::uint32_t count = (word >> 8) & 0x7F;
      const NodeTypeInfo* info = nodeTypeInfo(word & 0x7F);
      if ((word >> 15) == 0 || info == nullptr || info->paramWords != 0) {
        fail(wordAt(at), "channel " + std::to_string(c) +
                             "'s list must be a global node without parameter words");
      }
      if (at + 1 + count > fc)
        fail(wordAt(at), "channel " + std::to_string(c) + "'s list runs past the descriptions");
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t input = words_[at + 1 + i];
        // routeNote treats each input of a list as a voice manager without looking at its type, so
        // any other node has to be refused here.
        if (input >= fc || (words_[input] & 0x7F) != type::kVoiceManager) {
          fail(wordAt(at), "channel " + std::to_string(c) + "'s list input " + std::to_string(i) +
                               " is not a VoiceManager");
        }
      }
      channelLists_[c] = at;
      at += 1 + count;
    }
  }

  // Accepts only the first word of a constant, which is 2 words long if mono and 4 if stereo. With
  // mono constants from 200 up to 206, indexes 200, 202 and 204 pass while 201 does not.
  bool isConstant(std::uint32_t index) const {
    if (index >= song_.firstConstant && index < song_.firstStereoConstant) {
      return (index - song_.firstConstant) % 2 == 0;
    }
    if (index >= song_.firstStereoConstant && index < song_.totalWords) {
      return (index - song_.firstStereoConstant) % 4 == 0;
    }
    return false;
  }

  // Records a request for a description, as the engine's instancing would make it.
  void visit(std::uint32_t index, bool global) {
    std::uint8_t flag = global ? kGlobal : kPerVoice;
    // Each description is queued at most once as global and once as per-voice. The flag is set
    // before the node is checked, so loops in the graph come to an end.
    if (reached_[index] & flag) return;
    reached_[index] |= flag;
    pending_.push_back({index, global});
  }

  // The descriptions that initialisation builds: global requests from the root and the
  // extra-data targets, through global descriptions only (a per-voice input of a global node,
  // a manager's voice template, stays empty). Runs after the graph is checked.
  std::vector<bool> builtAtInit() const {
    std::vector<bool> built(song_.firstConstant, false);
    std::vector<std::uint32_t> pending{0};
    pending.insert(pending.end(), extraTargets_.begin(), extraTargets_.end());
    while (!pending.empty()) {
      std::uint32_t index = pending.back();
      pending.pop_back();
      // An index may be queued several times before it is handled, so the test is made on taking
      // it out. This also ends the walk on loops.
      if (built[index]) continue;
      built[index] = true;
      const std::uint32_t count = (words_[index] >> 8) & 0x7F;
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t input = words_[index + 1 + i];
        if (input < song_.firstConstant && (words_[input] >> 15) != 0) pending.push_back(input);
      }
    }
    return built;
  }

  // checkNode adds further requests through visit, so this runs until nothing new is reached.
  // Using a list in place of recursion means that a deep graph does not use up the call stack.
  void drain() {
    while (!pending_.empty()) {
      // The entry is copied out before it is removed, since checkNode may add to pending_ and move
      // its storage.
      auto [index, global] = pending_.back();
      pending_.pop_back();
      checkNode(index, global);
    }
  }

  void checkNode(std::uint32_t index, bool global) {
    const std::string where = wordAt(index);
    const std::uint16_t word = words_[index];
    const int typeId = word & 0x7F;
    const std::uint32_t count = (word >> 8) & 0x7F;
    const NodeTypeInfo* info = nodeTypeInfo(typeId);
    if (info == nullptr || typeId == type::kConstant) {
      fail(where, "node type " + std::to_string(typeId) + " has no routine");
    }
    if (count > kMaxInputs) fail(where, std::to_string(count) + " inputs, more than 16");
    if (info->inputs != kVariableInputs && count != static_cast<std::uint32_t>(info->inputs)) {
      fail(where, std::string(info->name) + " takes " + std::to_string(info->inputs) +
                      " inputs, not " + std::to_string(count));
    }
    // Covers the type word, the inputs and the parameters together, and must come before the reads
    // of params and inputs below.
    if (std::uint64_t{index} + 1 + count + info->paramWords > song_.firstConstant) {
      fail(where, "the description runs past the node descriptions");
    }
    const std::uint16_t* params = words_.data() + index + 1 + count;
    // The node type checks its own parameters and returns an empty string if they are fine. It is
    // given the pattern count so that it can test values that refer to patterns.
    std::string problem = info->check(params, ParamContext{patternCount_});
    if (!problem.empty()) fail(where, problem);

    const bool manager = typeId == type::kVoiceManager;
    if (manager && !global) fail(where, "a VoiceManager must be a global node");
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t input = words_[index + 1 + i];
      const std::string which = "input " + std::to_string(i);
      // Constants have no description to walk, so they are accepted as they are, except as a voice
      // template.
      if (isConstant(input)) {
        if (manager && i == 0) fail(where, "the voice template (input 0) is a constant");
        continue;
      }
      if (input >= song_.firstConstant) {
        fail(where, which + " names word " + std::to_string(input) +
                        ", which is neither a node nor a constant");
      }
      bool describedGlobal = (words_[input] >> 15) != 0;
      // The template is the one place where a global node may name a per-voice node, so it is
      // handled before the general rule below refuses that.
      if (manager && i == 0) {
        if (describedGlobal) fail(where, "the voice template (input 0) must be a per-voice node");
        visit(input, false);
        continue;
      }
      if (global && !describedGlobal) {
        fail(where,
             which + " names per-voice node " + std::to_string(input) + " from a global node");
      }
      // The request follows the input's own global bit, not that of the node naming it, so a
      // per-voice node can share a global one.
      visit(input, describedGlobal);
    }
    if (info->sourceFromInput && (params[0] & layout::kSourceFromInputBits) != 0) {
      std::uint32_t source = words_[index + 1];
      // A constant has no node type here, so it gives a null sourceInfo and is refused just like a
      // node that is not a sample source.
      const NodeTypeInfo* sourceInfo =
          source < song_.firstConstant ? nodeTypeInfo(words_[source] & 0x7F) : nullptr;
      if (sourceInfo == nullptr || !sourceInfo->sampleSource) {
        fail(where,
             "input 0 must be a sample source (SamplePlayer, Speech, DlsWave or GrainTable)");
      }
    }
  }

  const SongImage& song_;
  const std::vector<std::uint16_t>& words_;
  std::uint32_t patternCount_ = 0;
  std::vector<std::uint32_t> extraTargets_;
  std::uint32_t channelLists_[kChannels] = {};
  std::vector<std::uint8_t> reached_;
  std::vector<std::pair<std::uint32_t, bool>> pending_;
};

}  // namespace

// True only if each text, channel names included, has no bytes. writeSongFile uses this to choose
// between the two layouts.
bool SongMetadata::empty() const {
  bool empty = true;
  forEachField(
      *this, [&](const MetadataField&, const std::string& text) { empty = empty && text.empty(); });
  return empty;
}

std::string metadataProblem(const SongMetadata& metadata) {
  std::string found;
  forEachField(metadata, [&](const MetadataField& field, const std::string& text) {
    std::string problem = textProblem(text, field.most);
    // Keeps the first problem in stored order. The visit cannot be cut short, so later fields are
    // still looked at but ignored.
    if (found.empty() && !problem.empty()) found = field.name + " is " + problem;
  });
  return found;
}

SequenceHeader SongImage::header() const {
  return readSequenceHeader(sequenceBlock.data());
}

// Rounds up to whole ticks: 1000 frames at 441 per tick give 3 ticks, or 1323 frames.
// framesPerTick must not be 0, and validateSequence makes sure of that.
std::uint64_t renderedFrameCount(const SequenceHeader& header) {
  std::uint64_t total = static_cast<std::uint64_t>(header.totalFrames);
  std::uint64_t ticks = (total + header.framesPerTick - 1) / header.framesPerTick;
  return ticks * header.framesPerTick;
}

namespace {

// The header, the two areas and the metadata, with the checks of the file's own layout (and of
// the metadata's texts when `checkTexts`).
SongImage readLayout(std::span<const std::uint8_t> bytes, bool checkTexts) {
  // All fixed header fields, up to byte 27, can be read without further checks after this.
  if (bytes.size() < kSongFileHeaderBytes) {
    fail("byte 0", "shorter than the 28-byte song file header");
  }
  const bool withMetadata = std::memcmp(bytes.data(), kMagicWithMetadata, 8) == 0;
  if (!withMetadata && std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    // A known mark with other version digits gets a message about the layout, so that it is not
    // reported as something other than a song file.
    const auto isDigit = [](std::uint8_t b) { return b >= '0' && b <= '9'; };
    if (std::memcmp(bytes.data(), kMagic, 6) == 0 && isDigit(bytes[6]) && isDigit(bytes[7])) {
      fail("byte 6", "song file layout " + std::string(bytes.begin() + 6, bytes.begin() + 8) +
                         " is not one this program reads (01 or 02)");
    }
    fail("byte 0", "not a song file (no EXSONG01 mark)");
  }
  SongImage song;
  song.firstConstant = readU32(bytes.data() + 8);
  song.firstStereoConstant = readU32(bytes.data() + 12);
  song.totalWords = readU32(bytes.data() + 16);
  std::uint64_t graphWordCount = readU32(bytes.data() + 20);
  std::uint64_t sequenceBytes = readU32(bytes.data() + 24);
  // Summed in 64 bits so that large announced counts cannot wrap. A sequence of 100 bytes and 50
  // graph words give 28 + 100 + 100 = 228.
  const std::uint64_t expected = kSongFileHeaderBytes + sequenceBytes + 2 * graphWordCount;
  // Without metadata the file must end exactly here. With metadata more bytes may follow, and
  // parseMetadata then checks that they match their own length. Passing this also limits the
  // allocations below to what the file really holds.
  if (withMetadata ? expected > bytes.size() : expected != bytes.size()) {
    fail("byte 20", "the header announces " + std::to_string(expected) +
                        (withMetadata ? " bytes before the metadata" : " bytes") +
                        " but the file has " + std::to_string(bytes.size()));
  }
  const std::uint8_t* sequence = bytes.data() + kSongFileHeaderBytes;
  song.sequenceBlock.assign(sequence, sequence + sequenceBytes);
  song.graphWords.resize(graphWordCount);
  const std::uint8_t* graph = sequence + sequenceBytes;
  for (std::size_t i = 0; i < graphWordCount; ++i) {
    // Built from single bytes, low byte first, so the result does not depend on the machine's byte
    // order.
    song.graphWords[i] = static_cast<std::uint16_t>(graph[2 * i] | graph[2 * i + 1] << 8);
  }

  if (withMetadata) song.metadata = parseMetadata(bytes.subspan(expected), expected, checkTexts);
  return song;
}

}  // namespace

// The layout comes first because the other checks work on the split areas, and the sequence comes
// before the graph because the graph check needs to know which channels have notes. A failure in
// any of them throws SongFileError.
SongImage parseSongFile(std::span<const std::uint8_t> bytes) {
  SongImage song = readLayout(bytes, true);
  ChannelUse channels = validateSequence(song.sequenceBlock);
  GraphValidator(song).run(channels);
  return song;
}

// Checks only the file's layout and the metadata's sizes, not the sequence, the graph or the
// texts' encoding and limits. The caller must therefore already know that the bytes would pass
// parseSongFile.
SongImage readVouchedSongFile(std::span<const std::uint8_t> bytes) {
  return readLayout(bytes, false);
}

// Writes the sequence and the graph as they are, without validating them. Unsuitable metadata
// throws std::invalid_argument, not SongFileError, before any output is built.
std::vector<std::uint8_t> writeSongFile(const SongImage& song) {
  const std::size_t sequenceBytes = song.sequenceBlock.size();
  // A song whose texts are all empty is written in layout 01, even if it was read from an 02 file.
  const bool withMetadata = !song.metadata.empty();
  if (std::string problem = metadataProblem(song.metadata); !problem.empty()) {
    throw std::invalid_argument("song metadata: " + problem);
  }
  std::vector<std::uint8_t> out(kSongFileHeaderBytes + sequenceBytes + 2 * song.graphWords.size());
  std::uint8_t* p = out.data();
  std::memcpy(p, withMetadata ? kMagicWithMetadata : kMagic, sizeof kMagic);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) p[at + b] = static_cast<std::uint8_t>(v >> (8 * b));
  };
  put32(8, song.firstConstant);
  put32(12, song.firstStereoConstant);
  put32(16, song.totalWords);
  put32(20, static_cast<std::uint32_t>(song.graphWords.size()));
  put32(24, static_cast<std::uint32_t>(sequenceBytes));
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (sequenceBytes != 0)
    std::memcpy(p + kSongFileHeaderBytes, song.sequenceBlock.data(), sequenceBytes);
  std::uint8_t* graph = p + kSongFileHeaderBytes + sequenceBytes;
  for (std::size_t i = 0; i < song.graphWords.size(); ++i) {
    graph[2 * i] = static_cast<std::uint8_t>(song.graphWords[i]);
    graph[2 * i + 1] = static_cast<std::uint8_t>(song.graphWords[i] >> 8);
  }
  if (withMetadata) {
    std::vector<std::uint8_t> block = metadataBlock(song.metadata);
    // Appending may move the buffer, so `p` and `graph` must not be used after this.
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

}  // namespace exemusic
