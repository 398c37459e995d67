// UnisonOscillator: the pitched oscillator of a voice, one to eight detuned copies of one
// waveform summed.
#include "engine/engine.h"
#include "engine/node_types.h"
#include "nodes/generators/waveform.h"

namespace exemusic {
namespace {

constexpr std::uint32_t kFollowPitch = 0x800;
constexpr std::uint32_t kRandomPhases = 0x1000;
// Random start phases go to this many voices whatever the unison count, so an instance always
// consumes the same number of draws.
constexpr int kRandomisedVoices = 5;

}  // namespace

void tickUnisonOscillator(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInputs(engine, node, 6);
  OscillatorState& s = oscillatorStateOf(node);
  const std::uint32_t flags = node.params[0];

  s.extraIncrement = inputOut(node, 0) * pair(0.5);
  if (isControlFrame(engine.sampleClock)) {
    if (flags & kFollowPitch) {
      // Coarse in 1/128 per semitone; fine 1.0 = 1.28 semitones.
      StereoPair transpose = inputOut(node, 4) * pair(k::kPoint01) + inputOut(node, 3);
      s.increment = engine.currentVoice->pitchedIncrement *
                    exp2Pair(transpose * pair(128.0) * pair(k::kOneTwelfth));
    } else {
      s.increment = pair(0.0);
    }
    if (!anyBits(s.started)) {
      s.started = pair(1.0);
      if (flags & kRandomPhases) {
        for (int b = 0; b < kRandomisedVoices; ++b) {
          s.voices[b].phase = absPair(randomPair(engine.randomState));
        }
      }
    }
  }

  const int count = static_cast<int>((flags >> 8) & 7) + 1;
  const StereoPair sum = withWaveformMode(
      flags, [&](auto mode) { return unisonSum<decltype(mode)::value>(node, count); });
  // Not divided by the voice count.
  node.out = inputOut(node, 5) * sum;
}

}  // namespace exemusic
