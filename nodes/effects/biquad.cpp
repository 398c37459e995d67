// Biquad: a second-order filter (lowpass, bandpass, peaking, high shelf) run as a cascade of
// 1, 2 or 4 identical Direct Form I stages, its coefficients taken on control frames.
#include <algorithm>
#include <array>

#include "engine/engine.h"
#include "engine/math/control_to_coefficient.h"
#include "engine/node_types.h"
#include "engine/voice_pairs.h"

namespace exemusic {
namespace {

struct BiquadStage {
  StereoPair x1, x2, y1, y2;
};

struct BiquadState {
  StereoPair b0, b1, b2, a1, a2;
  // What the coefficients were computed from: the cutoff control (the note's increment under
  // key tracking), the resonance and the gain. All zero in a fresh node, as the coefficients.
  StereoPair computedFor[3];
  BiquadStage stages[4];
};

void computeCoefficients(Engine& engine, Node& node, BiquadState& s, std::uint32_t word) {
  auto control = [&](int i) { return inputFrames(node, i)[0]; };
  using layout::BiquadMode;
  // The other mode numbers have no response: their coefficients stay zero, so the node is
  // silent (and no 1/a0 of a never-set a0 can turn into NaN).
  if (!layout::isBiquadMode(word & layout::kFilterModeBits)) return;
  const auto mode = static_cast<BiquadMode>(word & layout::kFilterModeBits);

  StereoPair fc = controlToCoefficient(control(1), word, noteIncrement(engine));
  StereoPair w = fc * pair(k::kPi);
  StereoPair sine = sinePair(w);
  StereoPair cosine = sinePair(w + pair(k::kHalfPi));  // the cosine through the same sine
  StereoPair q = exp2Pair(pair(10.0) * control(2));
  StereoPair alpha = sine / (pair(2.0) * q);
  StereoPair one = pair(1.0);
  StereoPair a0;  // the others are divided by it

  if (mode == BiquadMode::kLowpass || mode == BiquadMode::kBandpass) {
    a0 = one + alpha;
    s.a1 = pair(-2.0) * cosine;
    s.a2 = one - alpha;
    if (mode == BiquadMode::kLowpass) {
      StereoPair oneMinusK = one - cosine;
      s.b0 = oneMinusK * pair(0.5);
      s.b1 = oneMinusK;
      s.b2 = oneMinusK * pair(0.5);
    } else {
      s.b0 = alpha;
      s.b1 = pair(0.0);
      s.b2 = negatePair(alpha);
    }
  } else {
    // 128·g − 96 stands for the gain in dB, a doubling counted as 6 dB; evaluated in this
    // order: ((g − 0.75) · 0.5 · 128) / 6.
    StereoPair a = exp2Pair((control(3) - pair(0.75)) * pair(0.5) * pair(128.0) / pair(6.0));
    if (mode == BiquadMode::kPeaking) {
      s.b0 = one + alpha * a;
      s.b1 = pair(-2.0) * cosine;
      s.b2 = one - alpha * a;
      a0 = one + alpha / a;
      s.a1 = pair(-2.0) * cosine;
      s.a2 = one - alpha / a;
    } else {
      StereoPair sqrtA = sqrtPair(a);
      StereoPair beta = sqrtA * sine / q;
      StereoPair aPlus = a + one;
      StereoPair aMinus = a - one;
      s.b0 = a * (aPlus + aMinus * cosine + beta);
      s.b1 = negatePair((aMinus + aPlus * cosine) * a * pair(2.0));
      s.b2 = a * (aPlus + aMinus * cosine - beta);
      a0 = aPlus - aMinus * cosine + beta;
      s.a1 = pair(2.0) * (aMinus - aPlus * cosine);
      s.a2 = aPlus - aMinus * cosine - beta;
    }
  }

  StereoPair r = one / a0;
  s.b0 = s.b0 * r;
  s.b1 = s.b1 * r;
  s.b2 = s.b2 * r;
  s.a1 = s.a1 * r;
  s.a2 = s.a2 * r;
}

// Runs the cascade over the frames a stage at a time, each stage's history kept in registers
// through the span (its feedback chain never waits on memory); every stage shares the one
// coefficient set. Each stage takes the frames of the one before in frame order, so every frame
// gets the same arithmetic as a frame-by-frame run. (The input is never the output: a filter
// fed by itself is pulled a frame at a time.)
template <int Stages>
void filterFrames(BiquadState& s, const StereoPair* in, StereoPair* out, Span span) {
  const StereoPair b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
  const StereoPair* from = in;
  for (int i = 0; i < Stages; ++i) {
    StereoPair x1 = s.stages[i].x1, x2 = s.stages[i].x2, y1 = s.stages[i].y1, y2 = s.stages[i].y2;
    for (int t = span.first; t < span.end; ++t) {
      const StereoPair x = from[t];
      // Summed in exactly this order: (((b0·x + b1·x1) + b2·x2) − a1·y1) − a2·y2.
      const StereoPair y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      out[t] = y;
    }
    s.stages[i] = BiquadStage{x1, x2, y1, y2};
    from = out;
  }
}

// Whether the coefficients still stand for these controls. They are a function of the controls
// alone, so the same controls (to the bit) give the same coefficients: most filters keep theirs
// for a whole note. Coefficients that are all zero are computed again, which also covers a
// fresh node and a mode without a response.
bool coefficientsHold(const BiquadState& s, const StereoPair (&controls)[3]) {
  const LaneBits coefficients =
      bitsOf(s.b0) | bitsOf(s.b1) | bitsOf(s.b2) | bitsOf(s.a1) | bitsOf(s.a2);
  if (!anyBits(fromBits(coefficients))) return false;
  for (int i = 0; i < 3; ++i) {
    if (!sameBits(controls[i], s.computedFor[i])) return false;
  }
  return true;
}

// Keeps the coefficients just computed, with what they were computed from.
void keep(CoefficientMemo& memo, std::uint32_t word, const StereoPair (&controls)[3],
          const BiquadState& s) {
  memo.kept = true;
  memo.word = word;
  for (int i = 0; i < 3; ++i) memo.controls[i] = controls[i];
  memo.coefficients[0] = s.b0;
  memo.coefficients[1] = s.b1;
  memo.coefficients[2] = s.b2;
  memo.coefficients[3] = s.a1;
  memo.coefficients[4] = s.a2;
}

// The kept coefficients when they were computed for the same word and controls (to the bit).
bool takeKept(const RenderState& render, std::uint32_t word, const StereoPair (&controls)[3],
              BiquadState& s) {
  const CoefficientMemo& memo = render.biquadMemo;
  if (render.reference || !memo.kept || memo.word != word) return false;
  for (int i = 0; i < 3; ++i) {
    if (!sameBits(memo.controls[i], controls[i])) return false;
  }
  s.b0 = memo.coefficients[0];
  s.b1 = memo.coefficients[1];
  s.b2 = memo.coefficients[2];
  s.a1 = memo.coefficients[3];
  s.a2 = memo.coefficients[4];
  return true;
}

// On control frames, the coefficients for the controls of this frame.
std::uint32_t takeCoefficients(Engine& engine, Node& node, BiquadState& s, Span span) {
  // Only the low 16 bits of the parameter area mean anything: read the one word.
  const std::uint32_t word = node.params[0];
  if (isControlFrame(span)) {
    const StereoPair controls[3] = {
        (word & layout::kKeyTracking) ? noteIncrement(engine) : inputFrames(node, 1)[0],
        inputFrames(node, 2)[0], inputFrames(node, 3)[0]};
    if (!coefficientsHold(s, controls)) {
      if (!takeKept(engine.render, word, controls, s)) {
        computeCoefficients(engine, node, s, word);
        if (!engine.render.reference) keep(engine.render.biquadMemo, word, controls, s);
      }
      for (int i = 0; i < 3; ++i) s.computedFor[i] = controls[i];
    }
  }
  return word;
}

// The cascade's stage count: validation keeps the stage-pair count at 2 or less; the min only
// guards the state's end.
int stageCount(std::uint32_t word) {
  return 1 << std::min(layout::stagePairs(static_cast<std::uint16_t>(word)), 2u);
}

void filterNode(Node& node, BiquadState& s, int stages, Span span) {
  switch (stages) {
    case 1:
      filterFrames<1>(s, inputFrames(node, 0), node.outs, span);
      break;
    case 2:
      filterFrames<2>(s, inputFrames(node, 0), node.outs, span);
      break;
    default:
      filterFrames<4>(s, inputFrames(node, 0), node.outs, span);
      break;
  }
}

// Where a paired stage takes its frames from and gives them to: the stages between the first and
// the last pass theirs on through a span of registers' worth of frames.
enum class StageEnd { kNodes, kFrames };

// One stage of filterFramesPair over the span, its history in registers.
template <StageEnd From, StageEnd To>
[[gnu::target("avx")]] inline void stagePair(const PairOfPairs (&c)[5], BiquadStage& ha,
                                             BiquadStage& hb, const StereoPair* inA,
                                             const StereoPair* inB, StereoPair* outA,
                                             StereoPair* outB, PairOfPairs* frames, Span span) {
  const PairOfPairs b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
  PairOfPairs x1 = joinPairs(ha.x1, hb.x1), x2 = joinPairs(ha.x2, hb.x2),
              y1 = joinPairs(ha.y1, hb.y1), y2 = joinPairs(ha.y2, hb.y2);
  for (int t = span.first; t < span.end; ++t) {
    const PairOfPairs x = From == StageEnd::kNodes ? joinPairs(inA[t], inB[t]) : frames[t];
    const PairOfPairs y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    if constexpr (To == StageEnd::kNodes) {
      outA[t] = lowPair(y);
      outB[t] = highPair(y);
    } else {
      frames[t] = y;
    }
  }
  ha = BiquadStage{lowPair(x1), lowPair(x2), lowPair(y1), lowPair(y2)};
  hb = BiquadStage{highPair(x1), highPair(x2), highPair(y1), highPair(y2)};
}

// filterFrames for two voices' filters of the same coefficients and stage count, voice a in the
// low half of each register. The first stage takes its frames straight from the inputs and the
// last one stores straight to the outputs.
template <int Stages>
[[gnu::target("avx")]] void filterFramesPair(BiquadState& sa, BiquadState& sb,
                                             const StereoPair* inA, const StereoPair* inB,
                                             StereoPair* outA, StereoPair* outB, Span span) {
  const PairOfPairs c[5] = {joinPairs(sa.b0, sb.b0), joinPairs(sa.b1, sb.b1),
                            joinPairs(sa.b2, sb.b2), joinPairs(sa.a1, sb.a1),
                            joinPairs(sa.a2, sb.a2)};
  PairOfPairs frames[kPeriodFrames];
  using enum StageEnd;
  if constexpr (Stages == 1) {
    stagePair<kNodes, kNodes>(c, sa.stages[0], sb.stages[0], inA, inB, outA, outB, frames, span);
  } else {
    stagePair<kNodes, kFrames>(c, sa.stages[0], sb.stages[0], inA, inB, outA, outB, frames, span);
    for (int i = 1; i + 1 < Stages; ++i) {
      stagePair<kFrames, kFrames>(c, sa.stages[i], sb.stages[i], inA, inB, outA, outB, frames,
                                  span);
    }
    stagePair<kFrames, kNodes>(c, sa.stages[Stages - 1], sb.stages[Stages - 1], inA, inB, outA,
                               outB, frames, span);
  }
}

EXEMUSIC_AVX512_BEGIN

// stagePair for four voices, one in each quarter of a 512-bit register.
template <StageEnd From, StageEnd To>
[[EXEMUSIC_AVX512]] inline void stageQuad(const FourPairs (&c)[5],
                                          const std::array<BiquadStage*, 4>& h,
                                          const StereoPair* const (&in)[4], Node* const (&n)[4],
                                          FourPairs* frames, Span span) {
  const FourPairs b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
  FourPairs x1 = joinFour(h[0]->x1, h[1]->x1, h[2]->x1, h[3]->x1),
            x2 = joinFour(h[0]->x2, h[1]->x2, h[2]->x2, h[3]->x2),
            y1 = joinFour(h[0]->y1, h[1]->y1, h[2]->y1, h[3]->y1),
            y2 = joinFour(h[0]->y2, h[1]->y2, h[2]->y2, h[3]->y2);
  for (int t = span.first; t < span.end; ++t) {
    const FourPairs x =
        From == StageEnd::kNodes ? joinFour(in[0][t], in[1][t], in[2][t], in[3][t]) : frames[t];
    const FourPairs y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    if constexpr (To == StageEnd::kNodes) {
      n[0]->outs[t] = pairOf<0>(y);
      n[1]->outs[t] = pairOf<1>(y);
      n[2]->outs[t] = pairOf<2>(y);
      n[3]->outs[t] = pairOf<3>(y);
    } else {
      frames[t] = y;
    }
  }
  *h[0] = BiquadStage{pairOf<0>(x1), pairOf<0>(x2), pairOf<0>(y1), pairOf<0>(y2)};
  *h[1] = BiquadStage{pairOf<1>(x1), pairOf<1>(x2), pairOf<1>(y1), pairOf<1>(y2)};
  *h[2] = BiquadStage{pairOf<2>(x1), pairOf<2>(x2), pairOf<2>(y1), pairOf<2>(y2)};
  *h[3] = BiquadStage{pairOf<3>(x1), pairOf<3>(x2), pairOf<3>(y1), pairOf<3>(y2)};
}

// filterFramesPair for four voices.
template <int Stages>
[[EXEMUSIC_AVX512]] void filterFramesQuad(BiquadState* const (&s)[4], Node* const (&n)[4],
                                          Span span) {
  const FourPairs c[5] = {joinFour(s[0]->b0, s[1]->b0, s[2]->b0, s[3]->b0),
                          joinFour(s[0]->b1, s[1]->b1, s[2]->b1, s[3]->b1),
                          joinFour(s[0]->b2, s[1]->b2, s[2]->b2, s[3]->b2),
                          joinFour(s[0]->a1, s[1]->a1, s[2]->a1, s[3]->a1),
                          joinFour(s[0]->a2, s[1]->a2, s[2]->a2, s[3]->a2)};
  const StereoPair* const in[4] = {inputFrames(*n[0], 0), inputFrames(*n[1], 0),
                                   inputFrames(*n[2], 0), inputFrames(*n[3], 0)};
  FourPairs frames[kPeriodFrames];
  using enum StageEnd;
  const auto stage = [&](int i) {
    return std::array<BiquadStage*, 4>{&s[0]->stages[i], &s[1]->stages[i], &s[2]->stages[i],
                                       &s[3]->stages[i]};
  };
  if constexpr (Stages == 1) {
    stageQuad<kNodes, kNodes>(c, stage(0), in, n, frames, span);
  } else {
    stageQuad<kNodes, kFrames>(c, stage(0), in, n, frames, span);
    for (int i = 1; i + 1 < Stages; ++i)
      stageQuad<kFrames, kFrames>(c, stage(i), in, n, frames, span);
    stageQuad<kFrames, kNodes>(c, stage(Stages - 1), in, n, frames, span);
  }
}

EXEMUSIC_AVX512_END

}  // namespace

void tickBiquad(Engine& engine, Node& node, Span span) {
  BiquadState& s = stateOf<BiquadState>(node);
  filterNode(node, s, stageCount(takeCoefficients(engine, node, s, span)), span);
}

void tickBiquadPair(Engine& engine, Node& a, Node& b, Span span, const VoiceRun (&runs)[2]) {
  BiquadState& sa = stateOf<BiquadState>(a);
  BiquadState& sb = stateOf<BiquadState>(b);
  useVoice(engine, runs[0]);
  const int stages = stageCount(takeCoefficients(engine, a, sa, span));
  useVoice(engine, runs[1]);
  const int stagesB = stageCount(takeCoefficients(engine, b, sb, span));
  if (stagesB != stages) {
    filterNode(a, sa, stages, span);
    filterNode(b, sb, stagesB, span);
    return;
  }
  const StereoPair* inA = inputFrames(a, 0);
  const StereoPair* inB = inputFrames(b, 0);
  switch (stages) {
    case 1:
      filterFramesPair<1>(sa, sb, inA, inB, a.outs, b.outs, span);
      break;
    case 2:
      filterFramesPair<2>(sa, sb, inA, inB, a.outs, b.outs, span);
      break;
    default:
      filterFramesPair<4>(sa, sb, inA, inB, a.outs, b.outs, span);
      break;
  }
}

void tickBiquadQuad(Engine& engine, Node* const (&n)[4], Span span, const VoiceRun (&runs)[4]) {
  BiquadState* const s[4] = {&stateOf<BiquadState>(*n[0]), &stateOf<BiquadState>(*n[1]),
                             &stateOf<BiquadState>(*n[2]), &stateOf<BiquadState>(*n[3])};
  int stages[4];
  for (int q = 0; q < 4; ++q) {
    useVoice(engine, runs[q]);
    stages[q] = stageCount(takeCoefficients(engine, *n[q], *s[q], span));
  }
  if (stages[1] != stages[0] || stages[2] != stages[0] || stages[3] != stages[0]) {
    for (int q = 0; q < 4; ++q) filterNode(*n[q], *s[q], stages[q], span);
    return;
  }
  switch (stages[0]) {
    case 1:
      filterFramesQuad<1>(s, n, span);
      break;
    case 2:
      filterFramesQuad<2>(s, n, span);
      break;
    default:
      filterFramesQuad<4>(s, n, span);
      break;
  }
}

}  // namespace exemusic
