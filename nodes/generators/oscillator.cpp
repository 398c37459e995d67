// Oscillator: a single-phase periodic source at a free (fifth-power) or tempo-synced rate.
#include "engine/engine.h"
#include "engine/node_types.h"
#include "nodes/generators/waveform.h"

namespace exemusic {
namespace {

constexpr double kFramesPerMinute = 60.0 * 44100.0;

}  // namespace

void tickOscillator(Engine& engine, Node& node, Span span) {
  OscillatorState& s = oscillatorStateOf(node);
  const std::uint32_t flags = node.params[0];

  if (isControlFrame(span)) {
    const StereoPair x = inputFrames(node, 0)[0];
    if (flags & layout::kTempoSync) {
      // 0.5 is one cycle per beat; each 1/128 away from it one semitone.
      StereoPair semitones = (x - pair(0.5)) * pair(128.0) * pair(k::kOneTwelfth);
      s.increment = exp2Pair(semitones) * tempoPair(engine) / pair(kFramesPerMinute);
    } else {
      // Multiplied in this order: the fifth power, then the scale.
      StereoPair r = maxPair(x, pair(0.0));
      s.increment = r * r * r * r * r * pair(k::kPoint001);
    }
  }

  const StereoPair* offset = inputFrames(node, 1);
  const StereoPair* width = inputFrames(node, 2);
  const StereoPair* gain = inputFrames(node, 3);
  // The phase's recurrence runs in registers: the stores to the outputs could alias the record.
  OscillatorVoice voice = s.voices[0];
  const StereoPair increment = s.increment;
  const StereoPair extraIncrement = s.extraIncrement;
  withWaveformMode(flags, [&](auto mode) {
    for (int t = span.first; t < span.end; ++t) {
      LaneMask wrapped;
      StereoPair h;
      StereoPair g = advanceVoice(voice, offset[t], increment, extraIncrement, h, wrapped);
      StereoPair v = waveformValue<decltype(mode)::value>(g, h, width[t], offset[t]);
      node.alives[t] = maskPair(wrapped);
      if (!(flags & layout::kBipolar)) {
        v = (flags & layout::kNegativeUnipolar) ? (v - pair(1.0)) * pair(0.5)
                                                : (v + pair(1.0)) * pair(0.5);
      }
      node.outs[t] = v * gain[t];
    }
  });
  s.voices[0] = voice;
}

}  // namespace exemusic
