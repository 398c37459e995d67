// Readers of voice and controller state, and the voice root that tells when a voice is done:
// VoiceParam, Controller, VoiceOut and AliveTest.
#include "engine/engine.h"
#include "engine/node_types.h"
#include "engine/voice_pairs.h"

namespace exemusic {

namespace {

// No stamp test and no tick of the scale: one instance shared by several voices gives each
// voice its own value while that voice is ticked. The scale is read as it stands.
void readVoice(Engine& engine, Node& node, Span span, int voicePairNumber) {
  const StereoPair scale = latestOut(*node.inputs[0]);
  if (engine.render.voiceTrack == nullptr) {
    // The slot's pair stands still for the call: one product for every frame.
    const StereoPair value = voicePair(engine, voicePairNumber, span.first) * scale;
    for (int t = span.first; t < span.end; ++t) node.outs[t] = value;
    return;
  }
  for (int t = span.first; t < span.end; ++t) {
    node.outs[t] = voicePair(engine, voicePairNumber, t) * scale;
  }
}

}  // namespace

void tickVoicePitchedIncrement(Engine& engine, Node& node, Span span) {
  readVoice(engine, node, span, 3);
}
void tickVoicePitchedNote(Engine& engine, Node& node, Span span) {
  readVoice(engine, node, span, 4);
}
void tickVoiceVelocity(Engine& engine, Node& node, Span span) {
  readVoice(engine, node, span, 5);
}
void tickVoiceTrigger(Engine& engine, Node& node, Span span) {
  readVoice(engine, node, span, 6);
}
void tickVoiceGate(Engine& engine, Node& node, Span span) {
  readVoice(engine, node, span, 7);
}
// A reader of the reserved pair: always 0.
void tickVoiceReserved(Engine& engine, Node& node, Span span) {
  readVoice(engine, node, span, 8);
}

// Slot 0 of the table is the tempo, so the parameter c × 128 + n reads slot 1 + c × 128 + n.
void tickController(Engine& engine, Node& node, Span span) {
  // The table and the scale stand still for the call: one product for every frame.
  const StereoPair value = engine.controllerTable[node.params[0] + 1] * latestOut(*node.inputs[0]);
  for (int t = span.first; t < span.end; ++t) node.outs[t] = value;
}

void tickVoiceOut(Engine&, Node& node, Span span) {
  const StereoPair* signal = inputFrames(node, 0);
  const StereoPair* envelope = inputFrames(node, 1);
  const StereoPair* aliveSource = inputFrames(node, 2);
  for (int t = span.first; t < span.end; ++t) {
    node.outs[t] = envelope[t] * signal[t];
    // A NaN lane counts as not equal to 0, so it keeps the voice alive.
    node.alives[t] = maskPair(aliveSource[t] != pair(0.0));
  }
}

// An all-bits-set mask lane reads as a NaN, which is not equal to 0: alive.
void tickAliveTest(Engine&, Node& node, Span span) {
  const StereoPair* alive = node.inputs[0]->alives;
  for (int t = span.first; t < span.end; ++t) node.outs[t] = truthPair(alive[t] != pair(0.0));
}

// The paired ticks run each voice's node on its own, two frames to a 256-bit register (each
// frame's lanes get the same operations), and a span's odd frame on its own.

namespace {

[[gnu::target("avx"), gnu::always_inline]] inline PairOfPairs loadTwo(const StereoPair* frames,
                                                                      int t) {
  return _mm256_loadu_pd(reinterpret_cast<const double*>(&frames[t]));
}
[[gnu::target("avx"), gnu::always_inline]] inline void storeTwo(StereoPair* frames, int t,
                                                                PairOfPairs p) {
  _mm256_storeu_pd(reinterpret_cast<double*>(&frames[t]), p);
}

// Returns whether every frame is alive (in either lane).
[[gnu::target("avx")]] bool voiceOutByTwo(Node& node, Span span) {
  const StereoPair* signal = inputFrames(node, 0);
  const StereoPair* envelope = inputFrames(node, 1);
  const StereoPair* aliveSource = inputFrames(node, 2);
  const PairOfPairs zero = _mm256_setzero_pd();
  PairOfPairs everyFrame = _mm256_cmp_pd(zero, zero, _CMP_EQ_OQ);
  int t = span.first;
  for (; t + 1 < span.end; t += 2) {
    storeTwo(node.outs, t, loadTwo(envelope, t) * loadTwo(signal, t));
    // Not equal or unordered, as != takes it: a NaN lane keeps the voice alive.
    const PairOfPairs alive = _mm256_cmp_pd(loadTwo(aliveSource, t), zero, _CMP_NEQ_UQ);
    storeTwo(node.alives, t, alive);
    everyFrame = _mm256_and_pd(everyFrame, _mm256_or_pd(alive, _mm256_permute_pd(alive, 0b0101)));
  }
  bool allAlive = _mm256_movemask_pd(everyFrame) == 0xF;
  if (t < span.end) {
    node.outs[t] = envelope[t] * signal[t];
    node.alives[t] = maskPair(aliveSource[t] != pair(0.0));
    allAlive = allAlive && anyBits(node.alives[t]);
  }
  return allAlive;
}

[[gnu::target("avx")]] void aliveTestByTwo(Node& node, Span span) {
  const StereoPair* alive = node.inputs[0]->alives;
  const PairOfPairs zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  int t = span.first;
  for (; t + 1 < span.end; t += 2) {
    const PairOfPairs m = _mm256_cmp_pd(loadTwo(alive, t), zero, _CMP_NEQ_UQ);
    storeTwo(node.outs, t, _mm256_and_pd(m, one));
  }
  if (t < span.end) node.outs[t] = truthPair(alive[t] != pair(0.0));
}

// A voice reader whose slot's pair stands still for the call: one value in every frame.
[[gnu::target("avx")]] void fillByTwo(Node& node, StereoPair value, Span span) {
  const PairOfPairs two = joinPairs(value, value);
  int t = span.first;
  for (; t + 1 < span.end; t += 2) storeTwo(node.outs, t, two);
  if (t < span.end) node.outs[t] = value;
}

// The same four frames to a 512-bit register, for four voices at a time.

EXEMUSIC_AVX512_BEGIN

[[EXEMUSIC_AVX512, gnu::always_inline]] inline FourPairs loadFour(const StereoPair* frames, int t) {
  return _mm512_loadu_pd(reinterpret_cast<const double*>(&frames[t]));
}
[[EXEMUSIC_AVX512, gnu::always_inline]] inline void storeFour(StereoPair* frames, int t,
                                                              FourPairs p) {
  _mm512_storeu_pd(reinterpret_cast<double*>(&frames[t]), p);
}

[[EXEMUSIC_AVX512]] bool voiceOutByFour(Node& node, Span span) {
  const StereoPair* signal = inputFrames(node, 0);
  const StereoPair* envelope = inputFrames(node, 1);
  const StereoPair* aliveSource = inputFrames(node, 2);
  const FourPairs zero = _mm512_setzero_pd();
  unsigned everyFrame = 0x55;  // a frame's low lane bit, set while it or its high lane lives
  int t = span.first;
  for (; t + 3 < span.end; t += 4) {
    storeFour(node.outs, t, loadFour(envelope, t) * loadFour(signal, t));
    const __mmask8 alive = _mm512_cmp_pd_mask(loadFour(aliveSource, t), zero, _CMP_NEQ_UQ);
    storeFour(node.alives, t, _mm512_castsi512_pd(_mm512_movm_epi64(alive)));
    everyFrame &= alive | (alive >> 1);
  }
  bool allAlive = (everyFrame & 0x55) == 0x55;
  for (; t < span.end; ++t) {
    node.outs[t] = envelope[t] * signal[t];
    node.alives[t] = maskPair(aliveSource[t] != pair(0.0));
    allAlive = allAlive && anyBits(node.alives[t]);
  }
  return allAlive;
}

[[EXEMUSIC_AVX512]] void aliveTestByFour(Node& node, Span span) {
  const StereoPair* alive = node.inputs[0]->alives;
  const FourPairs zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0);
  int t = span.first;
  for (; t + 3 < span.end; t += 4) {
    const __mmask8 m = _mm512_cmp_pd_mask(loadFour(alive, t), zero, _CMP_NEQ_UQ);
    storeFour(node.outs, t, _mm512_maskz_mov_pd(m, one));
  }
  for (; t < span.end; ++t) node.outs[t] = truthPair(alive[t] != pair(0.0));
}

[[EXEMUSIC_AVX512]] void fillByFour(Node& node, StereoPair value, Span span) {
  const FourPairs four = joinFour(value, value, value, value);
  int t = span.first;
  for (; t + 3 < span.end; t += 4) storeFour(node.outs, t, four);
  for (; t < span.end; ++t) node.outs[t] = value;
}

EXEMUSIC_AVX512_END

// The velocity reader of the voice of `run`, its frames filled by `fill` where its slot's pair
// stands still for the call.
template <typename Fill>
void readVelocity(Engine& engine, Node& node, const VoiceRun& run, Span span, Fill fill) {
  constexpr int kVelocityPair = 5;
  useVoice(engine, run);
  if (engine.render.voiceTrack != nullptr) {
    readVoice(engine, node, span, kVelocityPair);
  } else {
    fill(node, voicePair(engine, kVelocityPair, span.first) * latestOut(*node.inputs[0]), span);
  }
}

// The voice of `run` reported alive through the span where its root, `node`, found every frame
// alive.
void reportAlive(Engine& engine, Node& node, const VoiceRun& run, bool everyFrame, Span span) {
  Voice& voice = *run.voice;
  if (everyFrame && voice.root == &node) voice.aliveThrough = clockOf(engine, span.end - 1);
}

}  // namespace

// A voice's root reports a voice alive through the span, so that the manager's sums skip their
// checks.
void tickVoiceOutPair(Engine& engine, Node& a, Node& b, Span span, const VoiceRun (&runs)[2]) {
  reportAlive(engine, a, runs[0], voiceOutByTwo(a, span), span);
  reportAlive(engine, b, runs[1], voiceOutByTwo(b, span), span);
}

void tickAliveTestPair(Engine&, Node& a, Node& b, Span span, const VoiceRun (&)[2]) {
  aliveTestByTwo(a, span);
  aliveTestByTwo(b, span);
}

void tickVoiceVelocityPair(Engine& engine, Node& a, Node& b, Span span, const VoiceRun (&runs)[2]) {
  readVelocity(engine, a, runs[0], span, fillByTwo);
  readVelocity(engine, b, runs[1], span, fillByTwo);
}

void tickVoiceOutQuad(Engine& engine, Node* const (&n)[4], Span span, const VoiceRun (&runs)[4]) {
  for (int v = 0; v < 4; ++v)
    reportAlive(engine, *n[v], runs[v], voiceOutByFour(*n[v], span), span);
}

void tickAliveTestQuad(Engine&, Node* const (&n)[4], Span span, const VoiceRun (&)[4]) {
  for (Node* node : n) aliveTestByFour(*node, span);
}

void tickVoiceVelocityQuad(Engine& engine, Node* const (&n)[4], Span span,
                           const VoiceRun (&runs)[4]) {
  for (int v = 0; v < 4; ++v) readVelocity(engine, *n[v], runs[v], span, fillByFour);
}

}  // namespace exemusic
