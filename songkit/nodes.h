// Node helpers for the arithmetic nodes of engine/ and for the AutoOffs and voice managers of
// nodes/voices/, with parameters packed as each type reads them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/layouts/voices.h"
#include "engine/node_types.h"
#include "songkit/songkit.h"
#include "songkit/units.h"

namespace songkit {

namespace t = exemusic::type;

// Arithmetic and mixing.
inline NodeRef output(Graph& g, In a, In b) {
  return g.add(t::kOutput, {a, b});
}
inline NodeRef multiply(Graph& g, In a, In b) {
  return g.add(t::kMultiply, {a, b});
}
inline NodeRef add(Graph& g, In a, In b) {
  return g.add(t::kAdd, {a, b});
}
// a where fade is 0, moving linearly to b where fade is 1.
inline NodeRef crossfade(Graph& g, In a, In b, In fade) {
  return g.add(t::kCrossfade, {a, b, fade});
}
inline NodeRef mix(Graph& g, std::vector<In> inputs) {
  return g.add(t::kMix, std::move(inputs));
}
inline NodeRef sum(Graph& g, std::vector<In> inputs) {
  return g.add(t::kSum, std::move(inputs));
}
inline NodeRef negate(Graph& g, In a) {
  return g.add(t::kNegate, {a});
}
inline NodeRef autoOff(Graph& g, In a, In b) {
  return g.add(t::kAutoOff, {a, b});
}

// A voice manager's parameter word.
struct ManagerSettings {
  int lowestKey = 0;
  int highestKey = 127;
  int arpMode = 0;  // 0 off, 1 up, 2 down, 3 all held keys
  int arpOctaves = 1;
  int arpPattern = 0;
  int polyphony = 0;  // selector k: at most 64 >> k voices
  bool arpRestart = false;
  std::uint32_t value() const {
    return exemusic::layout::ManagerParams::of(lowestKey, highestKey, arpMode, arpOctaves,
                                               arpPattern, polyphony, arpRestart)
        .value;
  }
};

// A global voice manager playing `voiceTemplate` (a per-voice node) for every note in range.
// pitchOffset is in semitones (or note/128 units); glide and arpStep are note lengths in beats
// or tempo-synced length controls (a glide of exactly 0 turns glide off).
inline NodeRef voiceManager(Graph& g, NodeRef voiceTemplate, const ManagerSettings& settings,
                            In pitchOffset = 0.0, const NoteLengthControl& glide = 0.0,
                            const NoteLengthControl& arpStep = 0.0) {
  GlobalScope global(g);
  std::uint32_t v = settings.value();
  auto length = [](Beats b) { return noteLength(b); };
  return g.add(t::kVoiceManager, {voiceTemplate, pitchOffset, glide.in(length), arpStep.in(length)},
               {static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(v >> 16)});
}

}  // namespace songkit
