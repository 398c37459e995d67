// Node helpers for the voice and control nodes of nodes/voices/: voice and controller readers,
// the voice root, the envelope, comparisons, gates, triggers and trigger patterns.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/layouts/voices.h"
#include "engine/node_types.h"
#include "songkit/songkit.h"
#include "songkit/units.h"

namespace songkit {

// Values of the voice being ticked, each times a constant scale (use them inside a voice).
inline NodeRef voicePitchedIncrement(Graph& g, In scale = 1.0) {
  return g.add(exemusic::type::kVoicePitchedIncrement, {scale});
}
inline NodeRef voiceNote(Graph& g, In scale = 1.0) {  // note / 128 plus the pitch offset
  return g.add(exemusic::type::kVoicePitchedNote, {scale});
}
inline NodeRef voiceVelocity(Graph& g, In scale = 1.0) {
  return g.add(exemusic::type::kVoiceVelocity, {scale});
}
inline NodeRef voiceTrigger(Graph& g, In scale = 1.0) {  // 1.0 in the voice's first frame
  return g.add(exemusic::type::kVoiceTrigger, {scale});
}
inline NodeRef voiceGate(Graph& g, In scale = 1.0) {
  return g.add(exemusic::type::kVoiceGate, {scale});
}

// Controller `number` of `channel` (value byte / 128) times a constant scale.
inline NodeRef controller(Graph& g, int channel, int number, In scale = 1.0) {
  return g.add(exemusic::type::kController, {scale},
               {static_cast<std::uint16_t>(channel * 128 + number)});
}

// A voice root: signal × envelope; the voice lives while aliveSource is not 0.
inline NodeRef voiceOut(Graph& g, In signal, In envelope, In aliveSource) {
  return g.add(exemusic::type::kVoiceOut, {signal, envelope, aliveSource});
}
// 1.0 in the lanes where the node's alive pair is set.
inline NodeRef aliveTest(Graph& g, NodeRef node) {
  return g.add(exemusic::type::kAliveTest, {node});
}

struct AdsrSettings {
  bool exponential = false;  // exponential decay and release, else linear
  bool decibelGain = false;  // gain input in 1/128 steps of about 1 dB, 0.75 = unity
  std::uint16_t word() const {
    return static_cast<std::uint16_t>((exponential ? exemusic::layout::kExponential : 0) |
                                      (decibelGain ? exemusic::layout::kDecibelGain : 0));
  }
};

// The envelope's inputs. Times are seconds, or controls: 0 is one frame, 1.0 about 9.5 s (cubic
// in between). Sustain is a level 0..1; the gain is a factor, decibels, or with decibelGain a
// level in the engine's scale.
struct AdsrControls {
  TimeControl attack = 0.0;
  TimeControl decay = 0.0;
  In sustain = 1.0;
  TimeControl release = 0.0;
  GainControl gain = 1.0;
};

inline NodeRef adsr(Graph& g, const AdsrControls& c, AdsrSettings settings = {}) {
  auto time = [](Seconds s) { return envelopeTime(s); };
  In gain = c.gain.in([&](Decibels d) { return settings.decibelGain ? level(d) : amplitude(d); });
  return g.add(exemusic::type::kAdsr,
               {c.attack.in(time), c.decay.in(time), c.sustain, c.release.in(time), gain},
               {settings.word()});
}

// The usual voice root: signal × envelope, alive while the envelope is.
inline NodeRef envelopedVoice(Graph& g, In signal, NodeRef envelope) {
  return voiceOut(g, signal, envelope, aliveTest(g, envelope));
}

enum class CompareMode : std::uint16_t {
  kGreater = 0,
  kGreaterEqual = 1,
  kEqual = 2,
  kNotEqual = 3
};
inline NodeRef compare(Graph& g, In a, In b, CompareMode mode) {
  return g.add(exemusic::type::kCompare, {a, b}, {static_cast<std::uint16_t>(mode)});
}

// The signal, computed only while the control is high (0.5 or more) in either lane.
inline NodeRef gateSwitch(Graph& g, In signal, In control) {
  return g.add(exemusic::type::kGateSwitch, {signal, control});
}

// 1.0 for one frame whenever the signal turns high.
inline NodeRef trigger(Graph& g, In signal) {
  return g.add(exemusic::type::kTrigger, {signal});
}

// Step patterns of a TriggerSequencer: `bytes` bytes per lane (eight steps each, least
// significant bit first) and an internal clock of one note length per step (index into the
// note length table, 0 = stepped by the clock input only).
struct TriggerPattern {
  int bytes = 0;
  int clockIndex = 0;
  std::array<std::uint8_t, 16> left{};
  std::array<std::uint8_t, 16> right{};

  // The same steps in both lanes.
  static TriggerPattern both(std::vector<std::uint8_t> steps, int clockIndex = 0) {
    TriggerPattern p;
    p.bytes = static_cast<int>(steps.size());
    p.clockIndex = clockIndex;
    for (std::size_t i = 0; i < steps.size() && i < 16; ++i) p.left[i] = p.right[i] = steps[i];
    return p;
  }
  std::vector<std::uint16_t> words() const {
    std::vector<std::uint16_t> w(17, 0);
    w[0] = static_cast<std::uint16_t>((bytes & 0xFF) | (clockIndex & 0xFF) << 8);
    for (int i = 0; i < 8; ++i) {
      w[1 + i] = static_cast<std::uint16_t>(left[2 * i] | left[2 * i + 1] << 8);
      w[9 + i] = static_cast<std::uint16_t>(right[2 * i] | right[2 * i + 1] << 8);
    }
    return w;
  }
};

// 1.0 while the current step is set. clock: one step per frame in which it is high (feed it a
// trigger); restart: back to the first step of the byte; reset: back to byte 0; random: jump
// by a random number of bytes after each byte.
inline NodeRef triggerSequencer(Graph& g, const TriggerPattern& pattern, In clock = 0.0,
                                In restart = 0.0, In reset = 0.0, In random = 0.0) {
  return g.add(exemusic::type::kTriggerSequencer, {clock, restart, reset, random}, pattern.words());
}

}  // namespace songkit
