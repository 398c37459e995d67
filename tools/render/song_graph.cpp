// Walking a validated song's graph the way its instancing does, for listings and pictures.
#include "tools/render/song_graph.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/node_types.h"

namespace exemusic {
namespace {

// Rebuilds a song's node graph from its flat array of 16-bit words. readSongGraph first reads the
// trailer, whose extra data names further starting points, then locates the channel lists,
// collects the nodes reachable from word 0 and those receivers, and last walks each voice
// manager's subgraph into a template. Offsets are followed without bounds checks, so the song must
// have passed validation. The result points into the song, which must outlive it unchanged.
float floatAt(const std::vector<std::uint16_t>& words, std::uint32_t at) {
  const std::uint32_t bits = std::uint32_t{words[at]} | std::uint32_t{words[at + 1]} << 16;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string shortNumber(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", static_cast<double>(value));
  return text;
}

// The first word packs the type in bits 0-6, the input count in bits 8-14 and the global flag in
// bit 15: 0x8203 is a global node of type 3 with 2 inputs. Inputs follow, then parameters.
GraphNode readNode(const SongImage& song, std::uint32_t index) {
  const std::uint16_t word = song.graphWords[index];
  GraphNode node;
  node.index = index;
  node.type = word & 0x7F;
  node.global = (word >> 15) != 0;
  const std::uint32_t count = (word >> 8) & 0x7F;
  for (std::uint32_t i = 0; i < count; ++i) node.inputs.push_back(song.graphWords[index + 1 + i]);
  node.params = song.graphWords.data() + index + 1 + count;
  return node;
}

void readTrailer(SongGraph& graph) {
  const auto& words = graph.song->graphWords;
  std::uint32_t at = graph.song->totalWords;
  graph.patterns = words[at];
  // Each pattern takes 33 words, so 2 patterns and their count skip 67.
  at += 1 + 33 * graph.patterns;
  const std::uint32_t entries = words[at++];
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::uint32_t length = words[at + 1];
    const auto* bytes = reinterpret_cast<const char*>(words.data() + at + 2);
    graph.extraData[words[at]] = std::string(bytes, length);
    // Bytes are padded to whole words: a length of 5 takes 3, plus 2 for the receiver and the
    // length.
    at += 2 + (length + 1) / 2;
  }
  while (words[at] != kSampleListEnd) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(words.data() + at + 1);
    SongSample sample{words[at], readU32(bytes), readU32(bytes + 8)};
    graph.samples.push_back(sample);
    // A slot word, a 12-byte header and the data, rounded up: 65 data bytes make 40 words.
    at += 1 + (12 + sample.bytes + 1) / 2;
  }
}

}  // namespace

bool SongGraph::isConstant(std::uint32_t index) const {
  return index >= song->firstConstant;
}

std::string SongGraph::constantText(std::uint32_t index) const {
  const float left = floatAt(song->graphWords, index);
  // Below this boundary a constant is one float in two words; from it on, a second float for the
  // right lane follows.
  if (index < song->firstStereoConstant) return shortNumber(left);
  const float right = floatAt(song->graphWords, index + 2);
  return left == right ? shortNumber(left) : shortNumber(left) + " | " + shortNumber(right);
}

SongGraph readSongGraph(const SongImage& song) {
  SongGraph graph;
  graph.song = &song;
  readTrailer(graph);

  std::uint32_t list = kFirstChannelList;
  for (int c = 0; c < kChannels; ++c) {
    graph.channelLists[c] = list;
    // The lists lie back to back, each one word plus its inputs.
    list += 1 + ((song.graphWords[list] >> 8) & 0x7F);
  }
  // What initialisation and the voices build: everything the root and the extra data's
  // receivers reach.
  std::vector<std::uint32_t> pending{0};
  for (const auto& [index, data] : graph.extraData) pending.push_back(index);
  while (!pending.empty()) {
    const std::uint32_t index = pending.back();
    pending.pop_back();
    // Tested on removal, since several parents can queue one index; this also ends cycles.
    if (graph.isConstant(index) || graph.nodes.count(index) != 0) continue;
    GraphNode node = readNode(song, index);
    pending.insert(pending.end(), node.inputs.begin(), node.inputs.end());
    graph.nodes.emplace(index, std::move(node));
  }

  for (auto& [index, manager] : graph.nodes) {
    if (manager.type != type::kVoiceManager) continue;
    VoiceTemplate voice{index, manager.inputs[0], {}, {}};
    for (int c = 0; c < kChannels; ++c) {
      auto channelList = graph.nodes.find(graph.channelLists[c]);
      if (channelList == graph.nodes.end()) continue;
      for (std::uint32_t input : channelList->second.inputs) {
        if (input == index) voice.channels.push_back(c);
      }
    }
    const int id = static_cast<int>(graph.templates.size());
    std::vector<std::uint32_t> walk{voice.root};
    std::map<std::uint32_t, bool> seen;
    while (!walk.empty()) {
      const std::uint32_t at = walk.back();
      walk.pop_back();
      if (graph.isConstant(at) || seen[at]) continue;
      seen[at] = true;
      GraphNode& node = graph.nodes.at(at);
      // Global nodes are not part of a voice, so the walk stops there without following their
      // inputs.
      if (node.global) continue;
      voice.nodes.push_back(at);
      // A node shared by templates keeps the first one's id, yet is listed in each.
      if (node.voiceTemplate < 0) node.voiceTemplate = id;
      walk.insert(walk.end(), node.inputs.begin(), node.inputs.end());
    }
    std::sort(voice.nodes.begin(), voice.nodes.end());
    graph.templates.push_back(std::move(voice));
  }
  return graph;
}

}  // namespace exemusic
