// Small songs for the voice tests: one channel whose voice manager feeds the root through the
// channel's AutoOff at level 1.0, so the root's output is the sum of the voices exactly.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"
#include "songkit/voices.h"
#include "tests/support/song_fixture.h"

namespace exemusic::testing {

inline constexpr std::size_t kTickFrames = 64;

// Wires a manager for `voiceTemplate` as channel 0's only manager; returns the manager.
inline songkit::NodeRef channelManager(songkit::Song& song, songkit::NodeRef voiceTemplate,
                                       const songkit::ManagerSettings& settings,
                                       songkit::In pitchOffset = 0.0, songkit::In glide = 0.0,
                                       songkit::In arpStep = 0.0) {
  songkit::NodeRef manager =
      songkit::voiceManager(song.graph, voiceTemplate, settings, pitchOffset, glide, arpStep);
  songkit::NodeRef list = song.channelList(0, {manager});
  song.setOutput(song.channelOutput(0, list, 1.0), 1.0);
  return manager;
}

// A voice that outputs `signal` while its gate is held and ends one frame after its release:
// an envelope at full level at once (attack 0, sustain 1) with a one-frame release.
inline songkit::NodeRef gatedVoice(songkit::Graph& g, songkit::In signal) {
  songkit::VoiceScope voice(g);
  songkit::NodeRef envelope = songkit::adsr(g, {});
  return songkit::envelopedVoice(g, signal, envelope);
}

// The slot whose voice started with the given order, or null.
inline Voice* voiceWithOrder(VoiceTable& table, std::uint32_t order) {
  for (Voice& slot : table.slots) {
    if (slot.root != nullptr && slot.order == order) return &slot;
  }
  return nullptr;
}

// A voice start seen while rendering: the frame (sampleClock) and the key.
struct VoiceStart {
  std::uint32_t frame;
  int note;
  bool operator==(const VoiceStart&) const = default;
};

// Renders `frames` frames and lists the voices started by `manager`, in start order.
inline std::vector<VoiceStart> renderVoiceStarts(SongRun& run, Node& manager, std::size_t frames) {
  std::vector<VoiceStart> starts;
  Engine& engine = run.engine();
  for (std::size_t i = 0; i < frames; ++i) {
    std::uint32_t before = engine.voiceCounter;
    std::uint32_t clock = engine.sampleClock;
    run.frame();
    for (std::uint32_t order = before; order < engine.voiceCounter; ++order) {
      Voice* voice = voiceWithOrder(voiceTableOf(manager), order);
      starts.push_back(VoiceStart{clock, voice != nullptr ? voice->note : -1000});
    }
  }
  return starts;
}

inline std::vector<int> notesOf(const std::vector<VoiceStart>& starts) {
  std::vector<int> notes;
  for (const VoiceStart& s : starts) notes.push_back(s.note);
  return notes;
}

}  // namespace exemusic::testing
