// UnisonOscillator: the pitched oscillator of a voice, one to eight detuned copies of one
// waveform summed.
#include "engine/engine.h"
#include "engine/node_types.h"
#include "nodes/generators/waveform.h"

namespace exemusic {
namespace {

constexpr int kPitchedIncrementPair = 3;

}  // namespace

void tickUnisonOscillator(Engine& engine, Node& node, Span span) {
  OscillatorState& s = oscillatorStateOf(node);
  const std::uint32_t flags = node.params[0];

  if (isControlFrame(span)) {
    if (flags & layout::kFollowPitch) {
      // Coarse in 1/128 per semitone; fine 1.0 = 1.28 semitones.
      StereoPair transpose = inputFrames(node, 4)[0] * pair(k::kPoint01) + inputFrames(node, 3)[0];
      // The factor is a function of the transpose alone, which mostly stays for a whole note.
      if (!anyBits(s.transposeFactor) || !sameBits(transpose, s.transposedBy)) {
        s.transposeFactor = exp2Pair(transpose * pair(128.0) * pair(k::kOneTwelfth));
        s.transposedBy = transpose;
      }
      s.increment = voicePair(engine, kPitchedIncrementPair, 0) * s.transposeFactor;
    } else {
      s.increment = pair(0.0);
    }
    if (!anyBits(s.started)) {
      s.started = pair(1.0);
      if (flags & layout::kRandomPhases) {
        for (int b = 0; b < layout::kRandomisedVoices; ++b) {
          s.voices[b].phase = absPair(randomPair(drawState(engine, 0)));
        }
      }
    }
  }

  const int count = layout::unisonCount(static_cast<std::uint16_t>(flags));
  // Constant inputs hold one value in every frame: the first frame's stands for all (but for the
  // reference, which takes every frame's).
  const bool steady = !engine.render.reference && node.inputs[0]->type == type::kConstant &&
                      node.inputs[1]->type == type::kConstant &&
                      node.inputs[2]->type == type::kConstant;
  const StereoPair* extraIn = inputFrames(node, 0);
  StereoPair extra[kPeriodFrames];
  const int extraEnd = steady ? span.first + 1 : span.end;
  for (int t = span.first; t < extraEnd; ++t) extra[t] = extraIn[t] * pair(0.5);
  StereoPair sum[kPeriodFrames];
  LaneMask wrapped[kPeriodFrames];
  withWaveformMode(flags, [&](auto mode) {
    unisonFrames<decltype(mode)::value>(s, count, inputFrames(node, 1), inputFrames(node, 2), extra,
                                        steady, span, sum, wrapped);
  });
  s.extraIncrement = extra[extraEnd - 1];
  const StereoPair* gain = inputFrames(node, 5);
  for (int t = span.first; t < span.end; ++t) {
    node.alives[t] = maskPair(wrapped[t]);
    // Not divided by the voice count.
    node.outs[t] = gain[t] * sum[t];
  }
}

bool unisonPhasesDrawn(const Node& node) {
  return anyBits(stateOf<OscillatorState>(node).started);
}

}  // namespace exemusic
