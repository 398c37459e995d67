// Two voices of one template computed ahead together: their programs run step by step side by
// side, and a type with a paired tick computes both of its nodes at once, one voice in each half
// of a 256-bit AVX register. Where the processor has AVX-512, four voices run side by side the
// same way, the types with a quad tick computing all four in one 512-bit register, the others in
// two pairs. Each lane's operations and their order stay those of the voice's own tick, so pairs
// and quads render to the same bytes as the voices one at a time (the SSE4.1 path, which a
// processor without AVX runs, and which EXEMUSIC_SIMD=sse forces; EXEMUSIC_SIMD=avx stops at
// pairs).
#pragma once

#include <immintrin.h>

#include <vector>

#include "engine/engine.h"
#include "engine/schedule.h"

namespace exemusic {

// Whether the processor and the system support AVX, and AVX-512 (its foundation with its
// doubleword and quadword instructions).
bool avxSupported();
bool avx512Supported();

// How many voices of one template computed ahead run side by side, at most.
enum class VoicePath { kOne, kPairs, kQuads };

inline const char* describe(VoicePath path) {
  switch (path) {
    case VoicePath::kOne:
      return "voices one at a time";
    case VoicePath::kPairs:
      return "voices in pairs";
    default:
      return "voices four at a time";
  }
}

// The ways this processor can compute voices, for renders that compare them.
std::vector<VoicePath> voicePaths();

// The way this process computes voices: the widest the processor and the system support, unless
// the environment asks for a narrower one (EXEMUSIC_SIMD=sse: one at a time; EXEMUSIC_SIMD=avx:
// pairs at most). Read once.
VoicePath voicePathAvailable();

// Makes the engine compute its voices that way.
void useVoicePath(Engine& engine, VoicePath path);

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

// A type's tick for the same node of four voices over one span, as PairTickFn for two.
using QuadTickFn = void (*)(Engine&, Node* const (&nodes)[4], Span, const VoiceRun (&runs)[4]);

// runVoicePair for four voices.
bool runVoiceQuad(Engine& engine, const VoiceRun (&runs)[4], Span span);

// Frames [first, end) of the sums of the voices with these roots, each frame's summed in the
// roots' order from 0.0, two frames to a register (four with AVX-512).
void sumFramesByTwo(const Node* const* roots, int count, Span frames, StereoPair* sums);
void sumFramesByFour(const Node* const* roots, int count, Span frames, StereoPair* sums);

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

// Four voices' stereo pairs in one 512-bit register, voice 0 in the lowest quarter.
using FourPairs = double __attribute__((vector_size(64)));

#define EXEMUSIC_AVX512 gnu::target("avx512f,avx512dq")
// g++ 12's AVX-512 intrinsics leave the unused lanes of their results undefined through a
// variable that it then warns of as uninitialized: code that uses them sits between
// EXEMUSIC_AVX512_BEGIN and EXEMUSIC_AVX512_END, which silence that warning (it is given at the
// ends of the functions, which the silence must reach).
#if defined(__clang__)
#define EXEMUSIC_AVX512_BEGIN
#define EXEMUSIC_AVX512_END
#else
#define EXEMUSIC_AVX512_BEGIN                                                          \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"") \
      _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define EXEMUSIC_AVX512_END _Pragma("GCC diagnostic pop")
#endif

EXEMUSIC_AVX512_BEGIN

[[EXEMUSIC_AVX512, gnu::always_inline]] inline FourPairs joinFour(StereoPair a, StereoPair b,
                                                                  StereoPair c, StereoPair d) {
  return _mm512_insertf64x4(_mm512_castpd256_pd512(joinPairs(a, b)), joinPairs(c, d), 1);
}
template <int Voice>
[[EXEMUSIC_AVX512, gnu::always_inline]] inline StereoPair pairOf(FourPairs p) {
  if constexpr (Voice == 0) return _mm512_castpd512_pd128(p);
  return _mm512_extractf64x2_pd(p, Voice);
}

// Frame t of four voices' nodes: their output and alive pairs.
[[EXEMUSIC_AVX512, gnu::always_inline]] inline void storeFrame(Node* const (&n)[4], int t,
                                                               FourPairs out, FourPairs alive) {
  n[0]->outs[t] = pairOf<0>(out);
  n[1]->outs[t] = pairOf<1>(out);
  n[2]->outs[t] = pairOf<2>(out);
  n[3]->outs[t] = pairOf<3>(out);
  n[0]->alives[t] = pairOf<0>(alive);
  n[1]->alives[t] = pairOf<1>(alive);
  n[2]->alives[t] = pairOf<2>(alive);
  n[3]->alives[t] = pairOf<3>(alive);
}

EXEMUSIC_AVX512_END

// The quad ticks.
void tickBiquadQuad(Engine&, Node* const (&)[4], Span, const VoiceRun (&)[4]);
void tickUnisonOscillatorQuad(Engine&, Node* const (&)[4], Span, const VoiceRun (&)[4]);
void tickAdsrQuad(Engine&, Node* const (&)[4], Span, const VoiceRun (&)[4]);
void tickVoiceOutQuad(Engine&, Node* const (&)[4], Span, const VoiceRun (&)[4]);
void tickAliveTestQuad(Engine&, Node* const (&)[4], Span, const VoiceRun (&)[4]);
void tickVoiceVelocityQuad(Engine&, Node* const (&)[4], Span, const VoiceRun (&)[4]);

// The paired ticks.
void tickBiquadPair(Engine&, Node&, Node&, Span, const VoiceRun (&)[2]);
void tickUnisonOscillatorPair(Engine&, Node&, Node&, Span, const VoiceRun (&)[2]);
void tickAdsrPair(Engine&, Node&, Node&, Span, const VoiceRun (&)[2]);
void tickVoiceOutPair(Engine&, Node&, Node&, Span, const VoiceRun (&)[2]);
void tickAliveTestPair(Engine&, Node&, Node&, Span, const VoiceRun (&)[2]);
void tickVoiceVelocityPair(Engine&, Node&, Node&, Span, const VoiceRun (&)[2]);

}  // namespace exemusic
