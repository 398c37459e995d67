// UnisonOscillator: the pitched oscillator of a voice, one to eight detuned copies of one
// waveform summed.
#include <utility>

#include "engine/engine.h"
#include "engine/node_types.h"
#include "engine/voice_pairs.h"
#include "nodes/generators/waveform.h"

namespace exemusic {
namespace {

constexpr int kPitchedIncrementPair = 3;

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
  const StereoPair* gain = inputFrames(node, 5);
  for (int t = span.first; t < span.end; ++t) {
    node.alives[t] = maskPair(wrapped[t]);
    // Not divided by the voice count.
    node.outs[t] = gain[t] * sum[t];
  }
}

// unisonFrames of two steady saw unisons of Count voices, side by side, voice a's in the low half
// of each register, and the nodes' outputs from them. With steady inputs each unison voice's
// increment, offset and width stand through the span, so its frame's increment (extra plus its
// own) and the width bound (which says whether the saw rises or falls) are taken once; a frame's
// unison voices are summed in voice order, in registers.
template <int Count>
[[gnu::target("avx")]] bool sawUnisonPair(Node& a, Node& b, Span span) {
  OscillatorState& sa = oscillatorStateOf(a);
  OscillatorState& sb = oscillatorStateOf(b);
  const int first = span.first;
  const PairOfPairs one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0);
  const StereoPair extraA = inputFrames(a, 0)[first] * pair(0.5);
  const StereoPair extraB = inputFrames(b, 0)[first] * pair(0.5);
  const PairOfPairs extra = joinPairs(extraA, extraB);
  const PairOfPairs width = joinPairs(inputFrames(a, 2)[first], inputFrames(b, 2)[first]);
  const StereoPair offsetA = inputFrames(a, 1)[first], offsetB = inputFrames(b, 1)[first];
  const StereoPair detune = pair(k::kDetuneLeft, k::kDetuneRight);
  const PairOfPairs signBit = _mm256_set1_pd(-0.0);
  StereoPair incrementA = sa.increment, incrementB = sb.increment;
  PairOfPairs phase[Count], lastPhase[Count], h[Count], offset[Count], flip[Count];
  const PairOfPairs bound = _mm256_set1_pd(0x1p1000);
  PairOfPairs bounded = _mm256_cmp_pd(bound, bound, _CMP_EQ_OQ);
  for (int v = 0; v < Count; ++v) {
    if (v > 0) {
      const StereoPair factor = (v & 1) ? swapLanes(detune) : detune;
      incrementA = incrementA * factor;
      incrementB = incrementB * factor;
    }
    const StereoPair raised = static_cast<double>(v) * pair(k::kPoint1);
    offset[v] = v > 0 ? joinPairs(offsetA + raised, offsetB + raised) : joinPairs(offsetA, offsetB);
    h[v] = extra + joinPairs(incrementA, incrementB);
    // The width kept at least one increment away from 0 and 1.
    const PairOfPairs m = _mm256_max_pd(h[v], _mm256_min_pd(one - h[v], width));
    // A falling saw's 1 − 2g is its rising one's 2g − 1 with the sign turned: the sign bit where
    // the saw falls.
    flip[v] = _mm256_andnot_pd(_mm256_cmp_pd(m, _mm256_set1_pd(0.5), _CMP_GE_OQ), signBit);
    phase[v] = joinPairs(sa.voices[v].phase, sb.voices[v].phase);
    lastPhase[v] = joinPairs(sa.voices[v].lastPhase, sb.voices[v].lastPhase);
    for (const PairOfPairs x : {phase[v], offset[v], h[v]}) {
      bounded =
          _mm256_and_pd(bounded, _mm256_cmp_pd(_mm256_andnot_pd(signBit, x), bound, _CMP_LE_OQ));
    }
  }
  // Turning the sign is exact, but for a NaN it would also turn the NaN's sign: phases that could
  // reach infinity or NaN within the span take the voices' own ticks. (The +0 of 2g − 1 turns to
  // −0, which a sum that starts from +0 never keeps.)
  if (_mm256_movemask_pd(bounded) != 0xF) return false;
  sa.extraIncrement = extraA;
  sb.extraIncrement = extraB;
  const StereoPair* gainA = inputFrames(a, 5);
  const StereoPair* gainB = inputFrames(b, 5);
  for (int t = first; t < span.end; ++t) {
    // From 0.0 as a frame's sum starts (0.0 + -0.0 is 0.0).
    PairOfPairs sum = _mm256_setzero_pd();
    PairOfPairs wrapped = sum;  // of the last voice
    // Unrolled, so that the phases stay in registers from frame to frame.
#pragma GCC unroll 8
    for (int v = 0; v < Count; ++v) {
      const PairOfPairs shifted = phase[v] + offset[v];
      const PairOfPairs g = shifted - _mm256_floor_pd(shifted);
      if (v + 1 == Count) wrapped = _mm256_cmp_pd(g, lastPhase[v], _CMP_LT_OQ);
      lastPhase[v] = g;
      phase[v] = phase[v] + h[v];
      sum = sum + _mm256_xor_pd(two * g - one, flip[v]);
    }
    // Not divided by the voice count.
    storeFrame(a, b, t, joinPairs(gainA[t], gainB[t]) * sum, wrapped);
  }
  for (int v = 0; v < Count; ++v) {
    sa.voices[v] = OscillatorVoice{lowPair(phase[v]), lowPair(lastPhase[v])};
    sb.voices[v] = OscillatorVoice{highPair(phase[v]), highPair(lastPhase[v])};
  }
  return true;
}

EXEMUSIC_AVX512_BEGIN

// sawUnisonPair for four voices, one in each quarter of a 512-bit register.
template <int Count>
[[EXEMUSIC_AVX512]] bool sawUnisonQuad(Node* const (&n)[4], Span span) {
  OscillatorState* s[4];
  for (int q = 0; q < 4; ++q) s[q] = &oscillatorStateOf(*n[q]);
  const int first = span.first;
  const FourPairs one = _mm512_set1_pd(1.0), two = _mm512_set1_pd(2.0);
  StereoPair extras[4], offsets[4], increments[4];
  for (int q = 0; q < 4; ++q) {
    extras[q] = inputFrames(*n[q], 0)[first] * pair(0.5);
    offsets[q] = inputFrames(*n[q], 1)[first];
    increments[q] = s[q]->increment;
  }
  const FourPairs extra = joinFour(extras[0], extras[1], extras[2], extras[3]);
  const FourPairs width = joinFour(inputFrames(*n[0], 2)[first], inputFrames(*n[1], 2)[first],
                                   inputFrames(*n[2], 2)[first], inputFrames(*n[3], 2)[first]);
  const StereoPair detune = pair(k::kDetuneLeft, k::kDetuneRight);
  const FourPairs signBit = _mm512_set1_pd(-0.0);
  FourPairs phase[Count], lastPhase[Count], h[Count], offset[Count], flip[Count];
  const FourPairs bound = _mm512_set1_pd(0x1p1000);
  __mmask8 bounded = 0xFF;
  for (int v = 0; v < Count; ++v) {
    if (v > 0) {
      const StereoPair factor = (v & 1) ? swapLanes(detune) : detune;
      for (StereoPair& increment : increments) increment = increment * factor;
    }
    const StereoPair raised = static_cast<double>(v) * pair(k::kPoint1);
    StereoPair o[4];
    for (int q = 0; q < 4; ++q) o[q] = v > 0 ? offsets[q] + raised : offsets[q];
    offset[v] = joinFour(o[0], o[1], o[2], o[3]);
    h[v] = extra + joinFour(increments[0], increments[1], increments[2], increments[3]);
    const FourPairs m = _mm512_max_pd(h[v], _mm512_min_pd(one - h[v], width));
    // The sign bit where the saw falls: where m is not at least 0.5.
    flip[v] = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(m, _mm512_set1_pd(0.5), _CMP_NGE_UQ), signBit);
    phase[v] = joinFour(s[0]->voices[v].phase, s[1]->voices[v].phase, s[2]->voices[v].phase,
                        s[3]->voices[v].phase);
    lastPhase[v] = joinFour(s[0]->voices[v].lastPhase, s[1]->voices[v].lastPhase,
                            s[2]->voices[v].lastPhase, s[3]->voices[v].lastPhase);
    for (const FourPairs x : {phase[v], offset[v], h[v]}) {
      bounded &= _mm512_cmp_pd_mask(_mm512_andnot_pd(signBit, x), bound, _CMP_LE_OQ);
    }
  }
  // As for a pair: phases that could reach infinity or NaN take the voices' own ticks.
  if (bounded != 0xFF) return false;
  for (int q = 0; q < 4; ++q) s[q]->extraIncrement = extras[q];
  const StereoPair* gain[4];
  for (int q = 0; q < 4; ++q) gain[q] = inputFrames(*n[q], 5);
  for (int t = first; t < span.end; ++t) {
    FourPairs sum = _mm512_setzero_pd();
    __mmask8 wrapped = 0;
#pragma GCC unroll 8
    for (int v = 0; v < Count; ++v) {
      const FourPairs shifted = phase[v] + offset[v];
      const FourPairs g =
          shifted - _mm512_roundscale_pd(shifted, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      if (v + 1 == Count) wrapped = _mm512_cmp_pd_mask(g, lastPhase[v], _CMP_LT_OQ);
      lastPhase[v] = g;
      phase[v] = phase[v] + h[v];
      sum = sum + _mm512_xor_pd(two * g - one, flip[v]);
    }
    // The wrap's comparison as a pair whose bits are all set, as AVX's comparisons give.
    storeFrame(n, t, joinFour(gain[0][t], gain[1][t], gain[2][t], gain[3][t]) * sum,
               _mm512_castsi512_pd(_mm512_movm_epi64(wrapped)));
  }
  for (int v = 0; v < Count; ++v) {
    s[0]->voices[v] = OscillatorVoice{pairOf<0>(phase[v]), pairOf<0>(lastPhase[v])};
    s[1]->voices[v] = OscillatorVoice{pairOf<1>(phase[v]), pairOf<1>(lastPhase[v])};
    s[2]->voices[v] = OscillatorVoice{pairOf<2>(phase[v]), pairOf<2>(lastPhase[v])};
    s[3]->voices[v] = OscillatorVoice{pairOf<3>(phase[v]), pairOf<3>(lastPhase[v])};
  }
  return true;
}

EXEMUSIC_AVX512_END

template <int... Counts>
bool sawUnisonQuadOf(int count, Node* const (&n)[4], Span span,
                     std::integer_sequence<int, Counts...>) {
  bool done = false;
  ((done = count == Counts + 1 ? sawUnisonQuad<Counts + 1>(n, span) : done), ...);
  return done;
}

template <int... Counts>
bool sawUnisonPairOf(int count, Node& a, Node& b, Span span,
                     std::integer_sequence<int, Counts...>) {
  bool done = false;
  ((done = count == Counts + 1 ? sawUnisonPair<Counts + 1>(a, b, span) : done), ...);
  return done;
}

// Whether two nodes' saw unisons can run side by side: the same flags and steady inputs.
bool sawsAlike(const Engine& engine, const Node& a, const Node& b) {
  const std::uint32_t flags = a.params[0];
  const int count = layout::unisonCount(static_cast<std::uint16_t>(flags));
  return flags == b.params[0] && (flags & layout::kWaveformBits) == waveform::kSaw && count >= 1 &&
         count <= kUnisonVoices && steadyInputs(engine, a) && steadyInputs(engine, b);
}

// Two voices' nodes over the span, their controls taken: side by side where their saws are alike,
// else one at a time.
void computeFramesPair(Engine& engine, Node& a, Node& b, const VoiceRun& runA, const VoiceRun& runB,
                       Span span) {
  const int count = layout::unisonCount(static_cast<std::uint16_t>(a.params[0]));
  if (sawsAlike(engine, a, b) &&
      sawUnisonPairOf(count, a, b, span, std::make_integer_sequence<int, kUnisonVoices>{})) {
    return;
  }
  useVoice(engine, runA);
  computeFrames(engine, a, span);
  useVoice(engine, runB);
  computeFrames(engine, b, span);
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
  // The test and fallback of computeFramesPair written out: this way the paired tick measured
  // faster, as it was before the quad tick shared them.
  const std::uint32_t flags = a.params[0];
  const int count = layout::unisonCount(static_cast<std::uint16_t>(flags));
  if (flags == b.params[0] && (flags & layout::kWaveformBits) == waveform::kSaw && count >= 1 &&
      count <= kUnisonVoices && steadyInputs(engine, a) && steadyInputs(engine, b) &&
      sawUnisonPairOf(count, a, b, span, std::make_integer_sequence<int, kUnisonVoices>{})) {
    return;
  }
  useVoice(engine, runs[0]);
  computeFrames(engine, a, span);
  useVoice(engine, runs[1]);
  computeFrames(engine, b, span);
}

void tickUnisonOscillatorQuad(Engine& engine, Node* const (&n)[4], Span span,
                              const VoiceRun (&runs)[4]) {
  for (int v = 0; v < 4; ++v) {
    useVoice(engine, runs[v]);
    takeControls(engine, *n[v], span);
  }
  const int count = layout::unisonCount(static_cast<std::uint16_t>(n[0]->params[0]));
  if (sawsAlike(engine, *n[0], *n[1]) && sawsAlike(engine, *n[0], *n[2]) &&
      sawsAlike(engine, *n[0], *n[3]) &&
      sawUnisonQuadOf(count, n, span, std::make_integer_sequence<int, kUnisonVoices>{})) {
    return;
  }
  computeFramesPair(engine, *n[0], *n[1], runs[0], runs[1], span);
  computeFramesPair(engine, *n[2], *n[3], runs[2], runs[3], span);
}

bool unisonPhasesDrawn(const Node& node) {
  return anyBits(stateOf<OscillatorState>(node).started);
}

}  // namespace exemusic
