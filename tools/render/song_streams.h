// The event streams of a validated song as the tools read them: per-channel counts, and a
// copy of the song that keeps the note events of some channels only.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "engine/song_image.h"

namespace exemusic {

using ChannelSet = std::bitset<kChannels>;

struct ChannelEvents {
  std::uint32_t noteOns = 0;
  std::uint32_t noteOffs = 0;
  std::uint32_t controllers = 0;
  bool hasNotes() const { return noteOns + noteOffs != 0; }
};

std::array<ChannelEvents, kChannels> channelEvents(const SongImage& song);

// The song with the note events (on and off) of the channels outside `keep` dropped; their
// controller events stay, as they may move effects that other channels pass through.
SongImage keepNotesOf(const SongImage& song, ChannelSet keep);

}  // namespace exemusic
