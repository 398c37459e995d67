// Adsr: the voice envelope, one stage machine per lane, driven by the voice's trigger and gate.
#include "engine/engine.h"
#include "engine/layouts/voices.h"
#include "engine/node_types.h"
#include "engine/voice_pairs.h"

namespace exemusic {

namespace {

struct AdsrState {
  StereoPair stage;  // 0 idle, 0.5 attack, 1 decay, 2 sustain, 10 release
  StereoPair level;
  StereoPair rate;
  StereoPair stepFactor;
  StereoPair decayFactor;
  StereoPair gain;
};

constexpr double kAttack = 0.5;
constexpr double kDecay = 1.0;
constexpr double kSustain = 2.0;
constexpr double kRelease = 10.0;
// The voice's trigger and gate pairs.
constexpr int kTriggerPair = 6;
constexpr int kGatePair = 7;

// A time control as a per-frame rate: 1 / (t^3 × 418381.75 + 1), the cube formed as (t·t)·t.
inline StereoPair timeRate(StereoPair control) {
  StereoPair t = maxPair(control, pair(0.0));
  return pair(1.0) / (t * t * t * pair(k::kLongLength) + pair(1.0));
}

enum class Steady { kNone, kSustaining, kReleasing, kDecaying, kAttacking };

// No trigger and the gate open or closed in both lanes through the span, with both lanes in one
// stage that stays (sustain, release) or stays until a lane reaches its sustain level (decay with
// the gate open) or its peak (attack with the gate open): that stage, in which each frame is the
// stage's one step, as the stage machine gives it. None for the reference, which steps every
// frame there.
Steady steadyStage(const Engine& engine, const AdsrState& s, Span span) {
  if (engine.render.reference) return Steady::kNone;
  Steady stage = Steady::kNone;
  if (allLanes(s.stage == pair(kSustain))) {
    stage = Steady::kSustaining;
  } else if (allLanes(s.stage == pair(kRelease))) {
    stage = Steady::kReleasing;
  } else if (allLanes(s.stage == pair(kDecay))) {
    stage = Steady::kDecaying;
  } else if (allLanes(s.stage == pair(kAttack))) {
    stage = Steady::kAttacking;
  } else {
    return Steady::kNone;
  }
  // Without a track the pairs are the slot's, which nothing changes during the call: one look.
  const int looks = engine.render.voiceTrack != nullptr ? span.end : span.first + 1;
  for (int t = span.first; t < looks; ++t) {
    if (anyLane(voicePair(engine, kTriggerPair, t) >= pair(0.5))) return Steady::kNone;
    const LaneMask gateLow = voicePair(engine, kGatePair, t) < pair(0.5);
    if (stage == Steady::kReleasing ? !allLanes(gateLow) : anyLane(gateLow)) return Steady::kNone;
  }
  return stage;
}

// The frames of a span in its steady stage (steadyStage). Returns the frame from which the stage
// machine takes over (the span's first when no stage is steady).
int steadyFrames(Node& node, AdsrState& s, Steady steady, Span span) {
  if (steady == Steady::kNone) return span.first;
  const bool sustaining = steady == Steady::kSustaining;
  const bool releasing = steady == Steady::kReleasing;
  const bool attacking = steady == Steady::kAttacking;
  const bool exponential = (node.params[0] & layout::kExponential) != 0;
  const StereoPair* sustainLevel = inputFrames(node, 2);
  const StereoPair gain = s.gain;
  StereoPair level = s.level;
  // Outside the attack a lane lives while its level is above 2^-16.
  auto store = [&](int t) {
    node.alives[t] = maskPair(pair(k::kTwoPowMinus16) < level);
    node.outs[t] = gain * level;
  };
  int t = span.first;
  if (sustaining) {
    for (; t < span.end; ++t) {
      level = maxPair(sustainLevel[t], pair(0.0));
      store(t);
    }
  } else if (releasing) {
    for (; t < span.end; ++t) {
      level = exponential ? level * s.stepFactor : maxPair(level - s.rate, pair(0.0));
      store(t);
    }
  } else if (attacking) {
    // Both lanes rise by their rates; the frame in which a lane peaks starts the decay, which
    // the stage machine does.
    const StereoPair alive = maskPair(s.stage == pair(kAttack));
    for (; t < span.end; ++t) {
      const StereoPair next = minPair(level + s.rate, pair(1.0));
      if (anyLane(next == pair(1.0))) break;
      level = next;
      node.alives[t] = alive;
      node.outs[t] = gain * level;
    }
  } else {
    while (t < span.end) {
      const StereoPair sustain = maxPair(sustainLevel[t], pair(0.0));
      if (exponential) {
        s.decayFactor = s.decayFactor * s.stepFactor;
        level = (pair(1.0) - sustain) * s.decayFactor + sustain;
      } else {
        level = maxPair(level - s.rate, sustain);
      }
      const LaneMask reached = level <= sustain + pair(k::kTwoPowMinus16);
      s.stage = select(reached, pair(kSustain), s.stage);
      store(t);
      ++t;
      if (anyLane(reached)) break;
    }
  }
  s.level = level;
  return t;
}

// On control frames, the gain.
void takeGain(const Node& node, AdsrState& s, Span span) {
  if (!isControlFrame(span)) return;
  const StereoPair g = inputFrames(node, 4)[0];
  s.gain = (node.params[0] & layout::kDecibelGain) != 0
               ? exp2Pair((g - pair(0.75)) * pair(128.0) / pair(6.0))
               : g;
}

// steadyFrames' sustain and release for two voices' envelopes in the same stage, voice a's in the
// low half of each register.
[[gnu::target("avx")]] void steadyFramesPair(Node& a, Node& b, AdsrState& sa, AdsrState& sb,
                                             Steady steady, bool exponential, Span span) {
  const PairOfPairs gain = joinPairs(sa.gain, sb.gain);
  const PairOfPairs threshold = _mm256_set1_pd(k::kTwoPowMinus16);
  const PairOfPairs zero = _mm256_setzero_pd();
  PairOfPairs level = joinPairs(sa.level, sb.level);
  const StereoPair* sustainA = inputFrames(a, 2);
  const StereoPair* sustainB = inputFrames(b, 2);
  const PairOfPairs stepFactor = joinPairs(sa.stepFactor, sb.stepFactor);
  const PairOfPairs rate = joinPairs(sa.rate, sb.rate);
  for (int t = span.first; t < span.end; ++t) {
    if (steady == Steady::kSustaining) {
      level = _mm256_max_pd(joinPairs(sustainA[t], sustainB[t]), zero);
    } else {
      level = exponential ? level * stepFactor : _mm256_max_pd(level - rate, zero);
    }
    // A lane lives while its level is above 2^-16.
    const PairOfPairs alive = _mm256_cmp_pd(threshold, level, _CMP_LT_OQ);
    storeFrame(a, b, t, gain * level, alive);
  }
  sa.level = lowPair(level);
  sb.level = highPair(level);
}

EXEMUSIC_AVX512_BEGIN

// steadyFramesPair for four voices' envelopes, one in each quarter of a 512-bit register.
[[EXEMUSIC_AVX512]] void steadyFramesQuad(Node* const (&n)[4], AdsrState (&s)[4], Steady steady,
                                          bool exponential, Span span) {
  const FourPairs gain = joinFour(s[0].gain, s[1].gain, s[2].gain, s[3].gain);
  const FourPairs threshold = _mm512_set1_pd(k::kTwoPowMinus16);
  const FourPairs zero = _mm512_setzero_pd();
  FourPairs level = joinFour(s[0].level, s[1].level, s[2].level, s[3].level);
  const StereoPair* sustain[4];
  for (int v = 0; v < 4; ++v) sustain[v] = inputFrames(*n[v], 2);
  const FourPairs stepFactor =
      joinFour(s[0].stepFactor, s[1].stepFactor, s[2].stepFactor, s[3].stepFactor);
  const FourPairs rate = joinFour(s[0].rate, s[1].rate, s[2].rate, s[3].rate);
  for (int t = span.first; t < span.end; ++t) {
    if (steady == Steady::kSustaining) {
      level =
          _mm512_max_pd(joinFour(sustain[0][t], sustain[1][t], sustain[2][t], sustain[3][t]), zero);
    } else {
      level = exponential ? level * stepFactor : _mm512_max_pd(level - rate, zero);
    }
    // A lane lives while its level is above 2^-16.
    const __mmask8 alive = _mm512_cmp_pd_mask(threshold, level, _CMP_LT_OQ);
    storeFrame(n, t, gain * level, _mm512_castsi512_pd(_mm512_movm_epi64(alive)));
  }
  s[0].level = pairOf<0>(level);
  s[1].level = pairOf<1>(level);
  s[2].level = pairOf<2>(level);
  s[3].level = pairOf<3>(level);
}

EXEMUSIC_AVX512_END

// The envelope over the span from state s, its gain taken, in the given steady stage (if any),
// stored back into the node.
void adsrFrames(const Engine& engine, Node& node, AdsrState& s, Steady steady, Span span) {
  const std::uint16_t flags = node.params[0];
  const bool exponential = (flags & layout::kExponential) != 0;
  const StereoPair* attackTime = inputFrames(node, 0);
  const StereoPair* decayTime = inputFrames(node, 1);
  const StereoPair* sustainLevel = inputFrames(node, 2);
  const StereoPair* releaseTime = inputFrames(node, 3);

  for (int t = steadyFrames(node, s, steady, span); t < span.end; ++t) {
    const StereoPair sustain = maxPair(sustainLevel[t], pair(0.0));

    // A retrigger restarts the attack from 0, not from the current level.
    const LaneMask triggered = voicePair(engine, kTriggerPair, t) >= pair(0.5);
    if (anyLane(triggered)) {
      s.stage = select(triggered, pair(kAttack), s.stage);
      s.rate = select(triggered, timeRate(attackTime[t]), s.rate);
      s.level = select(triggered, pair(0.0), s.level);
    }

    const LaneMask gateLow = voicePair(engine, kGatePair, t) < pair(0.5);
    if (anyLane(gateLow)) {
      const LaneMask releaseStart = gateLow & (s.stage <= pair(kSustain));
      if (anyLane(releaseStart)) {
        // Linear release reaches 0 in 1/r frames from any level; exponential falls by 2^-10
        // then.
        const StereoPair r = timeRate(releaseTime[t]);
        s.stage = select(releaseStart, pair(kRelease), s.stage);
        s.rate = select(releaseStart, s.level * r, s.rate);
        s.stepFactor = select(releaseStart, exp2Pair(r * pair(-10.0)), s.stepFactor);
      }
      const StereoPair released =
          exponential ? s.level * s.stepFactor : maxPair(s.level - s.rate, pair(0.0));
      s.level = select(gateLow, released, s.level);
    }

    // Only with both lanes in sustain does the level follow the sustain input.
    if (allLanes(s.stage == pair(kSustain))) {
      s.level = sustain;
    } else {
      const LaneMask decaying = s.stage == pair(kDecay);
      if (anyLane(decaying)) {
        StereoPair decayed;
        if (exponential) {
          s.decayFactor = select(decaying, s.decayFactor * s.stepFactor, s.decayFactor);
          decayed = (pair(1.0) - sustain) * s.decayFactor + sustain;
        } else {
          decayed = maxPair(s.level - s.rate, sustain);
        }
        s.level = select(decaying, decayed, s.level);
        const LaneMask reached = decaying & (s.level <= sustain + pair(k::kTwoPowMinus16));
        s.stage = select(reached, pair(kSustain), s.stage);
      }
      const LaneMask attacking = s.stage == pair(kAttack);
      if (anyLane(attacking)) {
        // The min with 1.0 makes the end of the attack exact.
        s.level = select(attacking, minPair(s.level + s.rate, pair(1.0)), s.level);
        const LaneMask peaked = attacking & (s.level == pair(1.0));
        if (anyLane(peaked)) {
          const StereoPair d = timeRate(decayTime[t]);
          s.stage = select(peaked, pair(kDecay), s.stage);
          s.rate = select(peaked, (pair(1.0) - sustain) * d, s.rate);
          s.stepFactor = select(peaked, exp2Pair(d * pair(-10.0)), s.stepFactor);
          s.decayFactor = select(peaked, pair(1.0), s.decayFactor);
        }
      }
    }
    node.alives[t] = maskPair((s.stage == pair(kAttack)) | (pair(k::kTwoPowMinus16) < s.level));
    node.outs[t] = s.gain * s.level;
  }
  stateOf<AdsrState>(node) = s;
}

}  // namespace

void tickAdsr(Engine& engine, Node& node, Span span) {
  AdsrState s = stateOf<AdsrState>(node);
  takeGain(node, s, span);
  adsrFrames(engine, node, s, steadyStage(engine, s, span), span);
}

void tickAdsrPair(Engine& engine, Node& a, Node& b, Span span, const VoiceRun (&runs)[2]) {
  AdsrState sa = stateOf<AdsrState>(a);
  AdsrState sb = stateOf<AdsrState>(b);
  takeGain(a, sa, span);
  takeGain(b, sb, span);
  useVoice(engine, runs[0]);
  const Steady steadyA = steadyStage(engine, sa, span);
  useVoice(engine, runs[1]);
  const Steady steadyB = steadyStage(engine, sb, span);
  const std::uint16_t flags = a.params[0];
  if ((steadyA == Steady::kSustaining || steadyA == Steady::kReleasing) && steadyB == steadyA &&
      b.params[0] == flags) {
    steadyFramesPair(a, b, sa, sb, steadyA, (flags & layout::kExponential) != 0, span);
    stateOf<AdsrState>(a) = sa;
    stateOf<AdsrState>(b) = sb;
    return;
  }
  useVoice(engine, runs[0]);
  adsrFrames(engine, a, sa, steadyA, span);
  useVoice(engine, runs[1]);
  adsrFrames(engine, b, sb, steadyB, span);
}

void tickAdsrQuad(Engine& engine, Node* const (&n)[4], Span span, const VoiceRun (&runs)[4]) {
  AdsrState s[4];
  Steady steady[4];
  for (int v = 0; v < 4; ++v) {
    s[v] = stateOf<AdsrState>(*n[v]);
    takeGain(*n[v], s[v], span);
    useVoice(engine, runs[v]);
    steady[v] = steadyStage(engine, s[v], span);
  }
  const std::uint16_t flags = n[0]->params[0];
  const bool exponential = (flags & layout::kExponential) != 0;
  // Voices v to last in the same stage, sustain or release, with the same flags.
  const auto together = [&](int v, int last) {
    bool same = steady[v] == Steady::kSustaining || steady[v] == Steady::kReleasing;
    for (int w = v + 1; w <= last; ++w) {
      same = same && steady[w] == steady[v] && n[w]->params[0] == flags;
    }
    return same && n[v]->params[0] == flags;
  };
  if (together(0, 3)) {
    steadyFramesQuad(n, s, steady[0], exponential, span);
    for (int v = 0; v < 4; ++v) stateOf<AdsrState>(*n[v]) = s[v];
    return;
  }
  // Else as two pairs, each together or one voice at a time.
  for (int v = 0; v < 4; v += 2) {
    if (together(v, v + 1)) {
      steadyFramesPair(*n[v], *n[v + 1], s[v], s[v + 1], steady[v], exponential, span);
      stateOf<AdsrState>(*n[v]) = s[v];
      stateOf<AdsrState>(*n[v + 1]) = s[v + 1];
      continue;
    }
    for (int w = v; w < v + 2; ++w) {
      useVoice(engine, runs[w]);
      adsrFrames(engine, *n[w], s[w], steady[w], span);
    }
  }
}

}  // namespace exemusic
