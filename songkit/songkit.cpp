// Song building: lays out node descriptions at their fixed positions, deduplicates
// constants, codes the event streams and appends the trailer.
#include "songkit/songkit.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "engine/node_types.h"
#include "engine/song_image.h"

namespace songkit {

using exemusic::kNodeTypes;

// Every check comes before the append, so a call that throws leaves the graph as it was. The
// returned reference is the node's index in nodes_, the number that layout() and build() use to
// look it up.
NodeRef Graph::add(int type, std::vector<In> inputs, std::vector<std::uint16_t> params) {
  const exemusic::NodeTypeInfo* info = exemusic::nodeTypeInfo(type);
  if (info == nullptr) throw std::invalid_argument("songkit: no node type " + std::to_string(type));
  if (info->inputs != exemusic::kVariableInputs &&
      static_cast<int>(inputs.size()) != info->inputs) {
    throw std::invalid_argument(std::string("songkit: ") + info->name + " takes " +
                                std::to_string(info->inputs) + " inputs");
  }
  // This bounds the types with a variable number of inputs. build() stores the count from bit 8 of
  // the node's first word, below the global flag in bit 15.
  if (inputs.size() > 16) throw std::invalid_argument("songkit: more than 16 inputs");
  if (static_cast<int>(params.size()) != info->paramWords) {
    throw std::invalid_argument(std::string("songkit: ") + info->name + " takes " +
                                std::to_string(info->paramWords) + " parameter words");
  }
  // Whether the node is global is fixed here, from the scope in force during the call.
  nodes_.push_back(Description{type, !perVoice_, std::move(inputs), std::move(params)});
  return NodeRef{static_cast<std::uint32_t>(nodes_.size() - 1)};
}

// The input must already exist: at() throws std::out_of_range otherwise, also for a negative
// number, which turns into a huge index. The input count stays the same, so no node moves in the
// layout.
void Graph::setInput(NodeRef node, int input, In value) {
  description(node).inputs.at(static_cast<std::size_t>(input)) = value;
}

std::uint16_t ArpStep::word() const {
  // Bits 0..5 hold the offset plus 32, bits 6..7 the gate and bits 8..15 the velocity. Offset 0,
  // gate 1, velocity 100 gives 32 | 64 | 0x6400 = 0x6460. Offsets outside -32..31 wrap: 32 is
  // stored like -32.
  return static_cast<std::uint16_t>(((offset + 32) & 0x3F) | (gate & 3) << 6 |
                                    (velocity & 0xFF) << 8);
}

namespace {

// Returns its argument so that it can stand inside an index expression; callers then reuse the
// plain channel number, already checked.
int checkedChannel(int channel) {
  if (channel < 0 || channel > 15) {
    throw std::invalid_argument("songkit: channel " + std::to_string(channel) + " is not 0..15");
  }
  return channel;
}

// An event's fields must fit the bytes the streams store them in: a 24-bit tick, a number and
// a value byte each; anything wider would be cut and land somewhere else.
Event checkedEvent(std::uint32_t tick, int kind, int number, int value) {
  if (tick > 0xFFFFFF) {
    throw std::invalid_argument("songkit: tick " + std::to_string(tick) +
                                " does not fit the 24-bit event time");
  }
  if (number < 0 || number > 255 || value < 0 || value > 255) {
    throw std::invalid_argument("songkit: event number " + std::to_string(number) + " or value " +
                                std::to_string(value) + " is not a byte");
  }
  return Event{tick, kind, number, value};
}

}  // namespace

// Makes the nodes that layout() puts at fixed positions. They start with zero or no inputs, and
// the setters below replace those inputs in place, so the references kept here stay valid.
Song::Song() {
  GlobalScope global(graph);
  root_ = graph.add(exemusic::type::kOutput, {0.0, 0.0});
  for (int c = 0; c < 16; ++c) autoOffs_[c] = graph.add(exemusic::type::kAutoOff, {0.0, 0.0});
  for (int c = 0; c < 16; ++c) lists_[c] = graph.add(exemusic::type::kMix, {});
}

void Song::setOutput(In first, In second) {
  graph.description(root_).inputs = {first, second};
}

NodeRef Song::channelOutput(int channel, In signal, In level) {
  graph.description(autoOffs_[checkedChannel(channel)]).inputs = {signal, level};
  return autoOffs_[channel];
}

// Replaces the channel's earlier list instead of adding to it. The limit of 16 is tested again
// because writing the inputs directly bypasses Graph::add.
NodeRef Song::channelList(int channel, std::vector<NodeRef> managers) {
  if (managers.size() > 16) throw std::invalid_argument("songkit: more than 16 managers");
  std::vector<In> inputs(managers.begin(), managers.end());
  graph.description(lists_[checkedChannel(channel)]).inputs = std::move(inputs);
  return lists_[channel];
}

void Song::channelName(int channel, std::string name) {
  channelNames_[checkedChannel(channel)] = std::move(name);
}

const std::string& Song::channelName(int channel) const {
  return channelNames_[checkedChannel(channel)];
}

// Reads the managers back from the inputs of the channel's list node, in the order channelList was
// given; empty if it was never called.
std::vector<NodeRef> Song::channelManagers(int channel) const {
  std::vector<NodeRef> managers;
  for (const In& input : graph.descriptions().at(lists_[checkedChannel(channel)].id).inputs) {
    managers.push_back(input.node());
  }
  return managers;
}

void Song::noteOn(int channel, std::uint32_t tick, int key, int velocity) {
  // The kind is 1 for note-on, 0 for note-off and 3 for a controller move, and appendStreams
  // writes it into the stream header. Events may be added in any tick order, as they are sorted at
  // build time.
  events_[checkedChannel(channel)].push_back(checkedEvent(tick, 1, key, velocity));
}
void Song::noteOff(int channel, std::uint32_t tick, int key) {
  events_[checkedChannel(channel)].push_back(checkedEvent(tick, 0, key, 0));
}
void Song::note(int channel, std::uint32_t tick, std::uint32_t length, int key, int velocity) {
  // Both events are checked before either is kept.
  Event on = checkedEvent(tick, 1, key, velocity);
  // A 32-bit sum that wraps is smaller than tick: tick 16 plus length 0xFFFFFFF8 gives 8. Such a
  // sum is replaced by 0x1000000, one above the 24-bit limit, so that checkedEvent rejects it
  // instead of placing the note-off too early.
  Event off = checkedEvent(tick + length < tick ? 0x1000000 : tick + length, 0, key, 0);
  events_[checkedChannel(channel)].push_back(on);
  events_[channel].push_back(off);
}
void Song::controller(int channel, std::uint32_t tick, int number, int value) {
  events_[checkedChannel(channel)].push_back(checkedEvent(tick, 3, number, value));
}

int Song::addPattern(const std::vector<ArpStep>& steps, int loopStep) {
  if (steps.size() > 32) throw std::invalid_argument("songkit: a pattern has at most 32 steps");
  // A pattern takes 33 words whatever its length: the loop step, then 32 steps with the unused
  // ones zero. The trailer stores no length per pattern, so this size must not vary.
  std::vector<std::uint16_t> words(33, 0);
  words[0] = static_cast<std::uint16_t>(loopStep);
  for (std::size_t i = 0; i < steps.size(); ++i) words[1 + i] = steps[i].word();
  patterns_.push_back(std::move(words));
  return static_cast<int>(patterns_.size() - 1);
}

void Song::setExtraData(NodeRef node, std::vector<std::uint8_t> bytes) {
  // Only the reference is kept, since the node's word position can still move until build(), which
  // also checks the byte count.
  extraData_.emplace_back(node, std::move(bytes));
}

void Song::addSample(int slot, int rate, const std::vector<std::int16_t>& pcm) {
  // The samples are encoded at once, so the song keeps only the GSM bytes and not the PCM.
  samples_.push_back(Sample{slot, rate, encodeGsm(pcm)});
}

namespace {

void appendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
}

// Packs two bytes per word, low byte first. An odd last byte gets a zero high byte: 01 02 03
// becomes 0x0201, 0x0003.
void appendWords(std::vector<std::uint16_t>& words, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    std::uint16_t lo = bytes[i];
    std::uint16_t hi = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    words.push_back(static_cast<std::uint16_t>(lo | hi << 8));
  }
}

// Constants are compared by bit pattern, not by value, so 0.0 and -0.0 remain two constants and
// even a NaN can serve as a map key.
std::uint32_t floatBits(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// One stream per kind, in the stored order the sequencer serves: note-offs, note-ons, then
// each controller by number; every channel has its two note streams even when empty.
void appendStreams(std::vector<std::uint8_t>& area, int channel, std::vector<Event> events) {
  // Events on the same tick keep the order in which they were added. The sort works on this
  // function's own copy and must come before the lists below take pointers into it.
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.tick < b.tick; });
  auto emit = [&](int kind, int controller, const std::vector<const Event*>& list) {
    std::size_t start = 0;
    // The body runs at least once, so an empty list still writes a header with count 0. The count
    // has 16 bits, so longer lists are split: 70000 events become streams of 65535 and 4465.
    do {
      std::size_t n = std::min<std::size_t>(list.size() - start, 65535);
      // Count in bits 0..15, controller in 16..23, kind in 24..27, channel in 28..31. Five
      // note-ons on channel 2 give 0x21000005.
      std::uint32_t header =
          static_cast<std::uint32_t>(n) | static_cast<std::uint32_t>(controller) << 16 |
          static_cast<std::uint32_t>(kind) << 24 | static_cast<std::uint32_t>(channel) << 28;
      appendU32(area, header);
      // Bytes are stored by field, not by event: the low tick byte of every event in the stream,
      // then the middle ones, then the high ones, then the data. The differences taken in build()
      // are thus mostly between like bytes of neighbouring events.
      for (int plane = 0; plane < static_cast<int>(exemusic::eventBytes(kind)); ++plane) {
        for (std::size_t j = start; j < start + n; ++j) {
          const Event& e = *list[j];
          // A controller's number is already in the header, so its fourth plane holds the value;
          // for notes that plane holds the key.
          std::uint8_t byte = plane < 3 ? static_cast<std::uint8_t>(e.tick >> (8 * plane))
                              : plane == 3
                                  ? static_cast<std::uint8_t>(kind == 3 ? e.value : e.number)
                                  : static_cast<std::uint8_t>(e.value);
          area.push_back(byte);
        }
      }
      start += n;
    } while (start < list.size());
  };
  for (int kind : {0, 1}) {
    std::vector<const Event*> list;
    for (const Event& e : events) {
      if (e.kind == kind) list.push_back(&e);
    }
    emit(kind, 0, list);
  }
  // The map puts the controllers in ascending order and has entries only for those used, so an
  // unused controller gets no stream.
  std::map<int, std::vector<const Event*>> controllers;
  for (const Event& e : events) {
    if (e.kind == 3) controllers[e.number].push_back(&e);
  }
  for (auto& [number, list] : controllers) emit(3, number, list);
}

}  // namespace

// Returns the first word of each node, indexed by node id, with one extra entry at the end for the
// total.
std::vector<std::uint32_t> Song::layout() const {
  const auto& nodes = graph.descriptions();
  // Fixed positions first: the root, sixteen AutoOffs, sixteen channel lists; then the rest
  // in the order they were made.
  std::vector<std::uint32_t> order;
  order.push_back(root_.id);
  for (NodeRef r : autoOffs_) order.push_back(r.id);
  for (NodeRef r : lists_) order.push_back(r.id);
  std::vector<bool> placed(nodes.size(), false);
  for (std::uint32_t id : order) placed[id] = true;
  for (std::uint32_t id = 0; id < nodes.size(); ++id) {
    if (!placed[id]) order.push_back(id);
  }
  std::vector<std::uint32_t> wordOf(nodes.size() + 1);
  std::uint32_t at = 0;
  for (std::uint32_t id : order) {
    wordOf[id] = at;
    // A node takes one header word plus its inputs and parameters. The root fills words 0..2, the
    // AutoOffs words 3..50, and the lists start at 51; later positions depend on how many managers
    // the lists hold.
    at += 1 + static_cast<std::uint32_t>(nodes[id].inputs.size() + nodes[id].params.size());
  }
  wordOf[nodes.size()] = at;  // the first word after the descriptions
  return wordOf;
}

// Computes the whole layout on each call. Adding managers to a channel list can shift the result,
// so ask once the graph is complete.
std::uint32_t Song::wordIndex(NodeRef node) const {
  return layout().at(node.id);
}

std::vector<std::uint8_t> Song::build() const {
  const auto& nodes = graph.descriptions();
  const std::vector<std::uint32_t> wordOf = layout();
  const std::uint32_t at = wordOf.back();
  const std::uint32_t firstConstant = at;

  // The first pass collects the distinct constants with a placeholder word of 0; the loops below
  // assign the real positions in bit-pattern order, independent of node order.
  std::map<std::uint32_t, std::uint32_t> mono;  // bits -> word
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> stereo;
  for (const auto& node : nodes) {
    for (const In& in : node.inputs) {
      if (in.kind() == In::Kind::kMono) mono.emplace(floatBits(in.left()), 0);
      if (in.kind() == In::Kind::kStereo)
        stereo.emplace(std::pair{floatBits(in.left()), floatBits(in.right())}, 0);
    }
  }
  // Descriptions are reserved as zeros and filled in later, because their inputs need the
  // constants' positions.
  std::vector<std::uint16_t> words(firstConstant, 0);
  for (auto& [bits, word] : mono) {
    word = static_cast<std::uint32_t>(words.size());
    words.push_back(static_cast<std::uint16_t>(bits));
    words.push_back(static_cast<std::uint16_t>(bits >> 16));
  }
  const std::uint32_t firstStereoConstant = static_cast<std::uint32_t>(words.size());
  for (auto& [bits, word] : stereo) {
    word = static_cast<std::uint32_t>(words.size());
    for (std::uint32_t half : {bits.first, bits.second}) {
      words.push_back(static_cast<std::uint16_t>(half));
      words.push_back(static_cast<std::uint16_t>(half >> 16));
    }
  }
  const std::uint32_t totalWords = static_cast<std::uint32_t>(words.size());
  // Inputs refer to their targets by 16-bit word index, so descriptions and constants together
  // must stay within 65536 words. The trailer is not counted.
  if (totalWords > 65536) throw std::length_error("songkit: the graph needs more than 65536 words");

  for (std::uint32_t id = 0; id < nodes.size(); ++id) {
    const auto& node = nodes[id];
    std::uint32_t w = wordOf[id];
    words[w] = static_cast<std::uint16_t>(node.type | node.inputs.size() << 8 |
                                          (node.global ? 0x8000 : 0));
    for (std::size_t i = 0; i < node.inputs.size(); ++i) {
      const In& in = node.inputs[i];
      std::uint32_t target = 0;
      switch (in.kind()) {
        case In::Kind::kNode:
          // Graph::add and setInput store references unchecked, so a bad one is first caught here.
          if (!in.node().valid() || in.node().id >= nodes.size()) {
            throw std::invalid_argument("songkit: an input names no node");
          }
          target = wordOf[in.node().id];
          break;
        case In::Kind::kMono:
          target = mono.at(floatBits(in.left()));
          break;
        case In::Kind::kStereo:
          target = stereo.at({floatBits(in.left()), floatBits(in.right())});
          break;
      }
      words[w + 1 + i] = static_cast<std::uint16_t>(target);
    }
    for (std::size_t p = 0; p < node.params.size(); ++p)
      words[w + 1 + node.inputs.size() + p] = node.params[p];
  }

  // Trailer: patterns, extra data, samples, end mark.
  words.push_back(static_cast<std::uint16_t>(patterns_.size()));
  for (const auto& pattern : patterns_) words.insert(words.end(), pattern.begin(), pattern.end());
  words.push_back(static_cast<std::uint16_t>(extraData_.size()));
  for (const auto& [node, bytes] : extraData_) {
    if (bytes.size() > 65535) throw std::length_error("songkit: extra data above 65535 bytes");
    words.push_back(static_cast<std::uint16_t>(wordOf.at(node.id)));
    // The exact byte count is stored, which tells a padding byte in the last word from data.
    words.push_back(static_cast<std::uint16_t>(bytes.size()));
    appendWords(words, bytes);
  }
  // Samples have no count in front; the end mark after the loop closes the list.
  for (const Sample& sample : samples_) {
    words.push_back(static_cast<std::uint16_t>(sample.slot));
    std::vector<std::uint8_t> entry;
    appendU32(entry, static_cast<std::uint32_t>(sample.rate));
    // GSM blocks hold 320 samples in 65 bytes. Multiplying first keeps the precision: 44100 gives
    // 2866500 / 320 = 8957, rounded down.
    appendU32(entry, static_cast<std::uint32_t>(sample.rate) * 65 / 320);  // bytes per second
    appendU32(entry, static_cast<std::uint32_t>(sample.gsm.size()));
    entry.insert(entry.end(), sample.gsm.begin(), sample.gsm.end());
    appendWords(words, entry);
  }
  words.push_back(exemusic::kSampleListEnd);

  // Sequence block: header, delta-coded streams, terminator.
  std::vector<std::uint8_t> area;
  for (int c = 0; c < 16; ++c) appendStreams(area, c, events_[c]);
  // Runs from the end so that each byte is subtracted while its predecessor is still unchanged:
  // 10, 13, 12 becomes 10, 3, 255. The first byte stays as it is, and differences run across
  // headers and channel boundaries.
  for (std::size_t i = area.size(); i-- > 1;)
    area[i] = static_cast<std::uint8_t>(area[i] - area[i - 1]);
  std::vector<std::uint8_t> block;
  appendU32(block, floatBits(tempo));
  appendU32(block, static_cast<std::uint32_t>(totalFrames));
  appendU32(block, framesPerTick);
  appendU32(block, static_cast<std::uint32_t>(area.size()));
  block.insert(block.end(), area.begin(), area.end());
  // The terminator is added after the delta step, so it is stored as is and not counted in the
  // area size.
  appendU32(block, exemusic::kStreamTerminator);

  exemusic::SongImage image;
  image.sequenceBlock = std::move(block);
  image.graphWords = std::move(words);
  image.firstConstant = firstConstant;
  image.firstStereoConstant = firstStereoConstant;
  image.totalWords = totalWords;
  image.metadata.title = title;
  image.metadata.author = author;
  image.metadata.comment = comment;
  for (int c = 0; c < 16; ++c) image.metadata.channelNames[c] = channelNames_[c];
  if (std::string problem = exemusic::metadataProblem(image.metadata); !problem.empty()) {
    throw std::invalid_argument("songkit: " + problem);
  }
  return exemusic::writeSongFile(image);
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the test must follow it to see late write errors; a
  // failed open shows up there too.
  file.close();
  if (!file) throw std::runtime_error(path + ": cannot write the file");
}

}  // namespace songkit
