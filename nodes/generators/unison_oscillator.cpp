// UnisonOscillator: the pitched oscillator of a voice, one to eight detuned copies of one
// waveform summed.
#include "engine/engine.h"
#include "engine/node_types.h"
#include "engine/voice_pairs.h"
#include "nodes/generators/waveform.h"

namespace exemusic {
namespace {

constexpr int kPitchedIncrementPair = 3;

}  // namespace

namespace {

// On control frames: the increment at the voice's pitch, and the random phases of a first tick.
void takeControls(Engine& engine, Node& node, Span span) {
  OscillatorState& s = oscillatorStateOf(node);
  const std::uint32_t flags = node.params[0];
  if (!isControlFrame(span)) return;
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

// Constant inputs hold one value in every frame: the first frame's stands for all (but for the
// reference, which takes every frame's).
bool steadyInputs(const Engine& engine, const Node& node) {
  return !engine.render.reference && node.inputs[0]->type == type::kConstant &&
         node.inputs[1]->type == type::kConstant && node.inputs[2]->type == type::kConstant;
}

// The node's outputs from its voices' sum and wraps.
void storeFrames(Node& node, const StereoPair* sum, const LaneMask* wrapped, Span span) {
  const StereoPair* gain = inputFrames(node, 5);
  for (int t = span.first; t < span.end; ++t) {
    node.alives[t] = maskPair(wrapped[t]);
    // Not divided by the voice count.
    node.outs[t] = gain[t] * sum[t];
  }
}

void computeFrames(Engine& engine, Node& node, Span span) {
  OscillatorState& s = oscillatorStateOf(node);
  const std::uint32_t flags = node.params[0];
  const int count = layout::unisonCount(static_cast<std::uint16_t>(flags));
  const bool steady = steadyInputs(engine, node);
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
  storeFrames(node, sum, wrapped, span);
}

using WrapPairs = std::int64_t __attribute__((vector_size(32)));

// One saw voice of two unisons a frame on, voice a's in the low half: unisonVoiceFrame's steps.
[[gnu::target("avx"), gnu::always_inline]] inline PairOfPairs sawFramePair(
    PairOfPairs& phase, PairOfPairs& lastPhase, PairOfPairs increment, PairOfPairs offset,
    PairOfPairs width, PairOfPairs extra, WrapPairs& wrapped) {
  const PairOfPairs one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0);
  const PairOfPairs shifted = phase + offset;
  const PairOfPairs g = shifted - _mm256_floor_pd(shifted);
  wrapped = g < lastPhase;
  lastPhase = g;
  const PairOfPairs h = extra + increment;
  phase = phase + h;
  // The width kept at least one increment away from 0 and 1.
  const PairOfPairs m = _mm256_max_pd(h, _mm256_min_pd(one - h, width));
  return _mm256_blendv_pd(one - two * g, two * g - one, (__m256d)(m >= _mm256_set1_pd(0.5)));
}

// unisonFrames of two steady saw unisons of the same voice count, side by side.
[[gnu::target("avx")]] void sawUnisonPair(Node& a, Node& b, int count, Span span) {
  OscillatorState& sa = oscillatorStateOf(a);
  OscillatorState& sb = oscillatorStateOf(b);
  const int first = span.first;
  const PairOfPairs extra =
      joinPairs(inputFrames(a, 0)[first] * pair(0.5), inputFrames(b, 0)[first] * pair(0.5));
  const PairOfPairs width = joinPairs(inputFrames(a, 2)[first], inputFrames(b, 2)[first]);
  const StereoPair offsetA = inputFrames(a, 1)[first], offsetB = inputFrames(b, 1)[first];
  const StereoPair detune = pair(k::kDetuneLeft, k::kDetuneRight);
  StereoPair incrementA = sa.increment, incrementB = sb.increment;
  PairOfPairs sum[kPeriodFrames];
  WrapPairs wrapped[kPeriodFrames];
  for (int v = 0; v < count; ++v) {
    if (v > 0) {
      const StereoPair factor = (v & 1) ? swapLanes(detune) : detune;
      incrementA = incrementA * factor;
      incrementB = incrementB * factor;
    }
    const StereoPair raised = static_cast<double>(v) * pair(k::kPoint1);
    const PairOfPairs increment = joinPairs(incrementA, incrementB);
    const PairOfPairs offset =
        v > 0 ? joinPairs(offsetA + raised, offsetB + raised) : joinPairs(offsetA, offsetB);
    OscillatorVoice& va = sa.voices[v];
    OscillatorVoice& vb = sb.voices[v];
    PairOfPairs phase = joinPairs(va.phase, vb.phase);
    PairOfPairs lastPhase = joinPairs(va.lastPhase, vb.lastPhase);
    for (int t = first; t < span.end; ++t) {
      WrapPairs passed;
      const PairOfPairs value =
          sawFramePair(phase, lastPhase, increment, offset, width, extra, passed);
      // From 0.0 as a frame's sum starts (0.0 + -0.0 is 0.0).
      sum[t] = (v == 0 ? _mm256_setzero_pd() : sum[t]) + value;
      if (v + 1 == count) wrapped[t] = passed;
    }
    va = OscillatorVoice{lowPair(phase), lowPair(lastPhase)};
    vb = OscillatorVoice{highPair(phase), highPair(lastPhase)};
  }
  sa.extraIncrement = inputFrames(a, 0)[first] * pair(0.5);
  sb.extraIncrement = inputFrames(b, 0)[first] * pair(0.5);
  StereoPair sumA[kPeriodFrames], sumB[kPeriodFrames];
  LaneMask wrappedA[kPeriodFrames], wrappedB[kPeriodFrames];
  for (int t = first; t < span.end; ++t) {
    sumA[t] = lowPair(sum[t]);
    sumB[t] = highPair(sum[t]);
    wrappedA[t] = (LaneMask)lowPair((PairOfPairs)wrapped[t]);
    wrappedB[t] = (LaneMask)highPair((PairOfPairs)wrapped[t]);
  }
  storeFrames(a, sumA, wrappedA, span);
  storeFrames(b, sumB, wrappedB, span);
}

}  // namespace

void tickUnisonOscillator(Engine& engine, Node& node, Span span) {
  takeControls(engine, node, span);
  computeFrames(engine, node, span);
}

void tickUnisonOscillatorPair(Engine& engine, Node& a, Node& b, Span span,
                              const VoiceRun (&runs)[2]) {
  useVoice(engine, runs[0]);
  takeControls(engine, a, span);
  useVoice(engine, runs[1]);
  takeControls(engine, b, span);
  const std::uint32_t flags = a.params[0];
  if (flags == b.params[0] && (flags & layout::kWaveformBits) == waveform::kSaw &&
      steadyInputs(engine, a) && steadyInputs(engine, b)) {
    sawUnisonPair(a, b, layout::unisonCount(static_cast<std::uint16_t>(flags)), span);
    return;
  }
  useVoice(engine, runs[0]);
  computeFrames(engine, a, span);
  useVoice(engine, runs[1]);
  computeFrames(engine, b, span);
}

bool unisonPhasesDrawn(const Node& node) {
  return anyBits(stateOf<OscillatorState>(node).started);
}

}  // namespace exemusic
