// Node helpers for the sample sources and players of nodes/generators/: sample players, grain
// tables, wave-table waves and speech, with their parameter words packed as the types read them.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/layouts/samples.h"
#include "songkit/nodes.h"

namespace songkit {

// Where a player or grain table takes its frames: a sample-source node (a Speech, DlsWave,
// SamplePlayer or GrainTable) or a slot of the song's sample bank.
struct SampleFrom {
  static SampleFrom node(NodeRef source) { return {source, -1}; }
  static SampleFrom slot(int bankSlot) { return {{}, bankSlot}; }

  NodeRef source;
  int bankSlot;

  std::uint16_t flags() const {
    namespace layout = exemusic::layout;
    return bankSlot < 0 ? 1
                        : static_cast<std::uint16_t>((bankSlot & layout::kSampleSlotBits)
                                                     << layout::kSampleSlotShift);
  }
  In input() const { return bankSlot < 0 ? In(source) : In(0.0); }
};

// Direction input values of a sample player.
inline constexpr double kForward = 0.0;
inline constexpr double kBackward = 1.0;

// Plays a source once from `start` (a fraction of its length) at `pitch` (1/128 per semitone,
// 0 = as recorded), forward while `direction` is below 0.5, backward otherwise.
inline NodeRef samplePlayer(Graph& g, SampleFrom from, In start = 0.0, In pitch = 0.0,
                            In direction = kForward) {
  return g.add(t::kSamplePlayer, {from.input(), start, pitch, direction, 0.0, 0.0, 0.0},
               {from.flags()});
}

struct GrainOptions {
  bool declick = false;      // crossfade over 10 frames after every phase wrap
  bool fixedSlices = false;  // fixed slices instead of zero-crossing cycles
};

// The control value that a grain table turns into `count` frames or cycles (x 32 x 32).
inline double grainCount(int count) {
  return count / 1024.0;
}

// Cuts a source into cycles at its first tick and scans through them with `scan` (0..1).
// cycleLength: left lane the common cycle length, right lane the search distance; cycles: left
// lane the number of cycles, right lane the gap after each (all as grainCount values). pitch is
// read once, at the build.
inline NodeRef grainTable(Graph& g, SampleFrom from, In scan, In pitch, In cycleLength, In cycles,
                          GrainOptions options = {}) {
  std::uint16_t flags = from.flags();
  if (options.declick) flags |= exemusic::layout::kDeclick;
  if (options.fixedSlices) flags |= exemusic::layout::kFixedSlices;
  return g.add(t::kGrainTable, {from.input(), scan, pitch, cycleLength, cycles}, {flags});
}

// A source exposing wave `index` (0..511) of the General MIDI bank, in bank order.
inline NodeRef dlsWave(Graph& g, int index) {
  return g.add(t::kDlsWave, {}, {static_cast<std::uint16_t>(index)});
}

// A source that speaks `text` once, at its first tick: single-byte text with speech markup (a
// lang element with a Windows language id such as langid="409", emph elements). Always global.
inline NodeRef speech(Song& song, const std::string& text) {
  GlobalScope global(song.graph);
  NodeRef node = song.graph.add(t::kSpeech, {});
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  song.setExtraData(node, std::move(bytes));
  return node;
}

// Samples in [-1, 1] as 16-bit PCM for Song::addSample, rounded to nearest and kept in range.
inline std::vector<std::int16_t> pcm16(const std::vector<double>& samples) {
  std::vector<std::int16_t> pcm(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    double v = std::nearbyint(samples[i] * 32768.0);
    pcm[i] = static_cast<std::int16_t>(v < -32768.0 ? -32768.0 : v > 32767.0 ? 32767.0 : v);
  }
  return pcm;
}

}  // namespace songkit
