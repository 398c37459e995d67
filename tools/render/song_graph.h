// A validated song's graph as the tools show it: the descriptions reachable from the root,
// the voice templates, the channels' lists, constants and the trailer's contents.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/song_image.h"

namespace exemusic {

struct GraphNode {
  std::uint32_t index = 0;  // the word of its description
  int type = 0;
  bool global = true;
  std::vector<std::uint32_t> inputs;  // word indices of nodes or constants
  const std::uint16_t* params = nullptr;
  int voiceTemplate = -1;  // per-voice nodes: the first template that reaches it
};

struct VoiceTemplate {
  std::uint32_t manager = 0;
  std::uint32_t root = 0;
  std::vector<int> channels;         // the channels whose lists hold the manager
  std::vector<std::uint32_t> nodes;  // its per-voice nodes, by index
};

struct SongSample {
  std::uint32_t slot = 0;
  std::uint32_t rate = 0;
  std::uint32_t bytes = 0;  // GSM 6.10, 65 bytes per 320 frames
  std::uint64_t frames() const { return std::uint64_t{bytes} / 65 * 320; }
};

struct SongGraph {
  const SongImage* song = nullptr;
  // The descriptions the root and the extra data's receivers reach: what the song builds.
  std::map<std::uint32_t, GraphNode> nodes;
  std::vector<VoiceTemplate> templates;                 // in the order of their managers' indices
  std::array<std::uint32_t, kChannels> channelLists{};  // their words, reached or not
  std::map<std::uint32_t, std::string> extraData;       // by receiving node
  std::vector<SongSample> samples;
  std::uint32_t patterns = 0;

  bool isConstant(std::uint32_t index) const;
  // "0.25", or "0.5 | -0.5" for a stereo constant with different lanes.
  std::string constantText(std::uint32_t index) const;
};

// Reads the graph of a song that passed validation.
SongGraph readSongGraph(const SongImage& song);

}  // namespace exemusic
