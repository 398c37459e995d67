// Two voices of one template computed ahead together: their programs run step by step side by
// side, and a type with a paired tick computes both of its nodes at once, one voice in each half
// of a 256-bit AVX register. Each lane's operations and their order stay those of the voice's own
// tick, so a pair renders to the same bytes as the voices one at a time (the SSE4.1 path, which
// a processor without AVX runs, and which EXEMUSIC_SIMD=sse forces).
#pragma once

#include <immintrin.h>

#include <vector>

#include "engine/engine.h"
#include "engine/schedule.h"

namespace exemusic {

// Whether the processor and the system support AVX.
bool avxSupported();

// The ways this processor can compute voices, for renders that compare them: one at a time
// (false) and, with AVX, in pairs (true).
inline std::vector<bool> voicePairings() {
  return avxSupported() ? std::vector<bool>{false, true} : std::vector<bool>{false};
}

// Whether this process computes voices in pairs: the processor and the system support AVX, and
// the environment does not ask for the SSE path (EXEMUSIC_SIMD=sse). Read once.
bool voicePairsAvailable();

// A voice as its nodes read it while computed ahead: the slot and its values frame by frame
// (null: the slot's own values stand for the whole span).
struct VoiceRun {
  Voice* voice;
  const VoiceTrack* track;
};

inline void useVoice(Engine& engine, const VoiceRun& run) {
  engine.render.currentVoice = run.voice;
  engine.render.voiceTrack = run.track;
}

// A type's tick for the same node of two voices over one span: what each voice's own tick would
// compute. It makes each voice the current one (useVoice) before reading it.
using PairTickFn = void (*)(Engine&, Node& a, Node& b, Span, const VoiceRun (&runs)[2]);

// Both voices computed for the span, as runVoice computes each (computed ahead: they draw
// nothing and read only globals already computed through the span). Returns false, with nothing
// done, when their programs are not alike step for step.
bool runVoicePair(Engine& engine, const VoiceRun (&runs)[2], Span span);

// Frames [first, end) of the sums of the voices with these roots, each frame's summed in the
// roots' order from 0.0, two frames to a register.
void sumFramesByTwo(const Node* const* roots, int count, Span frames, StereoPair* sums);

// Two voices' stereo pairs in one register, voice a in the low half, and back.
using PairOfPairs = double __attribute__((vector_size(32)));

[[gnu::target("avx"), gnu::always_inline]] inline PairOfPairs joinPairs(StereoPair a,
                                                                        StereoPair b) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(a), b, 1);
}
[[gnu::target("avx"), gnu::always_inline]] inline StereoPair lowPair(PairOfPairs p) {
  return _mm256_castpd256_pd128(p);
}
[[gnu::target("avx"), gnu::always_inline]] inline StereoPair highPair(PairOfPairs p) {
  return _mm256_extractf128_pd(p, 1);
}

// Frame t of two voices' nodes, voice a's in the low halves: their output and alive pairs.
[[gnu::target("avx"), gnu::always_inline]] inline void storeFrame(Node& a, Node& b, int t,
                                                                  PairOfPairs out,
                                                                  PairOfPairs alive) {
  a.outs[t] = lowPair(out);
  b.outs[t] = highPair(out);
  a.alives[t] = lowPair(alive);
  b.alives[t] = highPair(alive);
}

// The paired ticks.
void tickBiquadPair(Engine&, Node&, Node&, Span, const VoiceRun (&)[2]);
void tickUnisonOscillatorPair(Engine&, Node&, Node&, Span, const VoiceRun (&)[2]);
void tickAdsrPair(Engine&, Node&, Node&, Span, const VoiceRun (&)[2]);
void tickVoiceOutPair(Engine&, Node&, Node&, Span, const VoiceRun (&)[2]);
void tickAliveTestPair(Engine&, Node&, Node&, Span, const VoiceRun (&)[2]);
void tickVoiceVelocityPair(Engine&, Node&, Node&, Span, const VoiceRun (&)[2]);

}  // namespace exemusic
