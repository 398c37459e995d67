// A small song for live playing: two channels of voices (one with few voices, so that notes
// steal), a controller on each channel's level, an echo behind them; and the events a player
// might send it, written into the song's streams for the renderer to compare with.
#pragma once

#include <cstdint>
#include <vector>

#include "songkit/effects.h"
#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"
#include "songkit/voices.h"

namespace exemusic::testing {

struct PlayedEvent {
  enum Kind { kNoteOn, kNoteOff, kController };
  std::uint32_t tick;  // where it takes effect
  int channel;
  Kind kind;
  int number;  // key or controller
  int value;   // velocity or controller value
};

// The instruments; its own events (a few, at the start) are for the player to ignore.
inline songkit::Song liveSong(bool ownEvents = true, std::int32_t totalFrames = 64 * 400) {
  using namespace songkit;
  Song song;
  song.totalFrames = totalFrames;
  Graph& g = song.graph;
  NodeRef lead;
  {
    VoiceScope voice(g);
    NodeRef saw = unisonOscillator(g, {.gain = 0.3}, {.voices = 2, .followPitch = true});
    NodeRef env = adsr(
        g,
        {.attack = 0.01, .decay = 0.1, .sustain = 0.6, .release = 0.05, .gain = voiceVelocity(g)});
    lead = envelopedVoice(g, saw, env);
  }
  NodeRef pad;
  {
    VoiceScope voice(g);
    NodeRef tone =
        unisonOscillator(g, {.gain = 0.2}, {.waveform = Waveform::kTriangle, .followPitch = true});
    pad = envelopedVoice(g, tone, adsr(g, {.attack = 0.02, .sustain = 0.8, .release = 0.1}));
  }
  // Channel 0: eight voices below key 72, a second manager above it.
  NodeRef low = voiceManager(g, lead, {.lowestKey = 0, .highestKey = 71, .polyphony = 3});
  NodeRef high = voiceManager(g, pad, {.lowestKey = 60, .highestKey = 127});
  NodeRef ch0 = song.channelOutput(0, song.channelList(0, {low, high}), controller(g, 0, 7, 2.0));
  NodeRef ch1 = song.channelOutput(1, song.channelList(1, {voiceManager(g, pad, {})}),
                                   controller(g, 1, 7, 2.0));
  NodeRef echoed = echoDelay(g, add(g, ch0, ch1), {.time = 0.2, .feedback = 0.4});
  song.setOutput(echoed, 1.0);
  if (ownEvents) {  // which a live player never plays
    song.note(0, 2, 10, 50, 100);
    song.controller(0, 1, 7, 30);
  }
  return song;
}

// A player's events: chords past the voice limit, fast repeats, overlapping ranges, controller
// sweeps on both channels, notes on a channel without voices.
inline std::vector<PlayedEvent> livePerformance() {
  std::vector<PlayedEvent> events;
  auto on = [&](std::uint32_t tick, int channel, int key, int velocity) {
    events.push_back({tick, channel, PlayedEvent::kNoteOn, key, velocity});
  };
  auto off = [&](std::uint32_t tick, int channel, int key) {
    events.push_back({tick, channel, PlayedEvent::kNoteOff, key, 0});
  };
  auto cc = [&](std::uint32_t tick, int channel, int number, int value) {
    events.push_back({tick, channel, PlayedEvent::kController, number, value});
  };
  cc(0, 0, 7, 64);
  cc(0, 1, 7, 100);
  for (int k = 0; k < 12; ++k) on(3, 0, 48 + 2 * k, 60 + 5 * k);  // past the 8 voices, and above 72
  for (int k = 0; k < 12; ++k) off(40, 0, 48 + 2 * k);
  for (std::uint32_t r = 0; r < 30; ++r) {  // fast repeats of one key
    on(42 + 3 * r, 0, 57, 90);
    off(43 + 3 * r, 0, 57);
  }
  for (std::uint32_t t = 50; t < 150; ++t) cc(t, 0, 7, static_cast<int>((t * 7) % 128));
  on(60, 1, 64, 127);
  on(61, 1, 67, 1);
  on(70, 5, 60, 100);  // no manager on channel 5
  off(120, 1, 64);
  off(200, 1, 67);
  off(210, 1, 99);  // a key nothing plays
  return events;
}

// The song with its own events replaced by these, as the renderer should play them.
inline songkit::Song liveSongWith(const std::vector<PlayedEvent>& events,
                                  std::int32_t totalFrames = 64 * 400) {
  songkit::Song song = liveSong(false, totalFrames);
  for (const PlayedEvent& e : events) {
    // A song cannot store notes for a channel without a graph; played ones change nothing.
    if (e.channel > 1) continue;
    switch (e.kind) {
      case PlayedEvent::kNoteOn:
        song.noteOn(e.channel, e.tick, e.number, e.value);
        break;
      case PlayedEvent::kNoteOff:
        song.noteOff(e.channel, e.tick, e.number);
        break;
      case PlayedEvent::kController:
        song.controller(e.channel, e.tick, e.number, e.value);
        break;
    }
  }
  return song;
}

}  // namespace exemusic::testing
