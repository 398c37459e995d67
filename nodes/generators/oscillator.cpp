// Oscillator: a single-phase periodic source at a free (fifth-power) or tempo-synced rate.
#include "engine/engine.h"
#include "engine/node_types.h"
#include "nodes/generators/waveform.h"

namespace exemusic {
namespace {

constexpr std::uint32_t kNegativeUnipolar = 0x100;
constexpr std::uint32_t kBipolar = 0x200;
constexpr std::uint32_t kTempoSync = 0x800;
constexpr double kFramesPerMinute = 60.0 * 44100.0;

}  // namespace

void tickOscillator(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInputs(engine, node, 4);
  OscillatorState& s = oscillatorStateOf(node);
  const std::uint32_t flags = node.params[0];

  if (isControlFrame(engine.sampleClock)) {
    const StereoPair& x = inputOut(node, 0);
    if (flags & kTempoSync) {
      // 0.5 is one cycle per beat; each 1/128 away from it one semitone.
      StereoPair semitones = (x - pair(0.5)) * pair(128.0) * pair(k::kOneTwelfth);
      s.increment = exp2Pair(semitones) * tempoPair(engine) / pair(kFramesPerMinute);
    } else {
      // Multiplied in this order: the fifth power, then the scale.
      StereoPair r = maxPair(x, pair(0.0));
      s.increment = r * r * r * r * r * pair(k::kPoint001);
    }
  }

  StereoPair v =
      withWaveformMode(flags, [&](auto mode) { return waveformStep<decltype(mode)::value>(node); });
  if (!(flags & kBipolar)) {
    v = (flags & kNegativeUnipolar) ? (v - pair(1.0)) * pair(0.5) : (v + pair(1.0)) * pair(0.5);
  }
  node.out = v * inputOut(node, 3);
}

}  // namespace exemusic
