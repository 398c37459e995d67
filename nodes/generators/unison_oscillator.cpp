// UnisonOscillator: the pitched oscillator of a voice, one to eight detuned copies of one
// waveform summed.
#include "engine/engine.h"
#include "engine/node_types.h"
#include "nodes/generators/waveform.h"

namespace exemusic {
namespace {

constexpr int kPitchedIncrementPair = 3;
// Random start phases go to this many voices whatever the unison count, so an instance always
// consumes the same number of draws.
constexpr int kRandomisedVoices = 5;

}  // namespace

void tickUnisonOscillator(Engine& engine, Node& node, Span span) {
  OscillatorState& s = oscillatorStateOf(node);
  const std::uint32_t flags = node.params[0];
  const StereoPair* extra = inputFrames(node, 0);

  if (isControlFrame(span)) {
    if (flags & kFollowPitchFlag) {
      // Coarse in 1/128 per semitone; fine 1.0 = 1.28 semitones.
      StereoPair transpose = inputFrames(node, 4)[0] * pair(k::kPoint01) + inputFrames(node, 3)[0];
      s.increment = voicePair(engine, kPitchedIncrementPair, 0) *
                    exp2Pair(transpose * pair(128.0) * pair(k::kOneTwelfth));
    } else {
      s.increment = pair(0.0);
    }
    if (!anyBits(s.started)) {
      s.started = pair(1.0);
      if (flags & kRandomPhasesFlag) {
        for (int b = 0; b < kRandomisedVoices; ++b) {
          s.voices[b].phase = absPair(randomPair(engine.randomState));
        }
      }
    }
  }

  const int count = static_cast<int>((flags >> 8) & 7) + 1;
  const StereoPair* offset = inputFrames(node, 1);
  const StereoPair* width = inputFrames(node, 2);
  const StereoPair* gain = inputFrames(node, 5);
  withWaveformMode(flags, [&](auto mode) {
    for (int t = span.first; t < span.end; ++t) {
      s.extraIncrement = extra[t] * pair(0.5);
      LaneMask wrapped;
      const StereoPair sum =
          unisonSum<decltype(mode)::value>(s, count, offset[t], width[t], wrapped);
      node.alives[t] = maskPair(wrapped);
      // Not divided by the voice count.
      node.outs[t] = gain[t] * sum;
    }
  });
}

}  // namespace exemusic
