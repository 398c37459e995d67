// Two voices computed ahead together, step by step, with paired ticks where a type has one.
#include "engine/voice_pairs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/node_types.h"

namespace exemusic {

namespace {

VoicePath pathWanted() {
  const std::vector<VoicePath> paths = voicePaths();
  const char* simd = std::getenv("EXEMUSIC_SIMD");
  if (simd != nullptr && std::strcmp(simd, "sse") == 0) return VoicePath::kOne;
  if (simd != nullptr && std::strcmp(simd, "avx") == 0) {
    return std::min(paths.back(), VoicePath::kPairs);
  }
  return paths.back();
}

PairTickFn pairTickOf(const Node& node) {
  switch (node.type) {
    case type::kBiquad:
      return tickBiquadPair;
    case type::kUnisonOscillator:
      return tickUnisonOscillatorPair;
    case type::kAdsr:
      return tickAdsrPair;
    case type::kVoiceOut:
      return tickVoiceOutPair;
    case type::kAliveTest:
      return tickAliveTestPair;
    case type::kVoiceVelocity:
      return tickVoiceVelocityPair;
    default:
      return nullptr;
  }
}

QuadTickFn quadTickOf(const Node& node) {
  switch (node.type) {
    case type::kBiquad:
      return tickBiquadQuad;
    case type::kUnisonOscillator:
      return tickUnisonOscillatorQuad;
    case type::kAdsr:
      return tickAdsrQuad;
    case type::kVoiceOut:
      return tickVoiceOutQuad;
    case type::kAliveTest:
      return tickAliveTestQuad;
    case type::kVoiceVelocity:
      return tickVoiceVelocityQuad;
    default:
      return nullptr;
  }
}

// Programs alike step for step (the same operations on nodes of the same types), made only of
// ticks and pulls, so that running them side by side a step at a time runs each as runSteps does.
// A voice computed ahead may still draw at its first control frame: with one such drawer a voice,
// the draws come voice after voice either way; with more, only the voices one at a time keep
// each voice's draws together.
// (Inlined into both runs, which compare their programs in every span.)
[[gnu::always_inline]] inline bool alike(const Program& a, const Program& b) {
  for (const Program* p : {&a, &b}) {
    if (!p->countedDraws || p->startDrawers.size() > 1) return false;
  }
  if (a.steps.size() != b.steps.size()) return false;
  for (std::size_t i = 0; i < a.steps.size(); ++i) {
    const Step& x = a.steps[i];
    const Step& y = b.steps[i];
    if (x.op != y.op || x.op > Step::kPull || x.node->type != y.node->type) return false;
  }
  return true;
}

}  // namespace

bool avxSupported() {
  __builtin_cpu_init();  // in case this runs before the library's own constructors
  return __builtin_cpu_supports("avx") != 0;  // also asks whether the system saves AVX state
}

bool avx512Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0;
}

std::vector<VoicePath> voicePaths() {
  std::vector<VoicePath> paths{VoicePath::kOne};
  if (avxSupported()) paths.push_back(VoicePath::kPairs);
  if (avxSupported() && avx512Supported()) paths.push_back(VoicePath::kQuads);
  return paths;
}

VoicePath voicePathAvailable() {
  static const VoicePath available = pathWanted();
  return available;
}

void useVoicePath(Engine& engine, VoicePath path) {
  engine.render.pairVoices = path != VoicePath::kOne;
  engine.render.quadVoices = path == VoicePath::kQuads;
}

bool runVoicePair(Engine& engine, const VoiceRun (&runs)[2], Span span) {
  const Program& a = runs[0].voice->program->program;
  const Program& b = runs[1].voice->program->program;
  if (a.frameOnly || b.frameOnly || !alike(a, b)) return false;
  const std::int32_t last = clockOf(engine, span.end - 1);
  const int count = static_cast<int>(a.steps.size());
  for (int i = 0; i < count; ++i) {
    const Step& x = a.steps[static_cast<std::size_t>(i)];
    if (x.op == Step::kPull) {
      useVoice(engine, runs[0]);
      runStepRange(engine, a, span, i, i + 1, nullptr);
      useVoice(engine, runs[1]);
      runStepRange(engine, b, span, i, i + 1, nullptr);
      continue;
    }
    Node& y = *b.steps[static_cast<std::size_t>(i)].node;
    if (const PairTickFn pairTick = pairTickOf(*x.node)) {
      pairTick(engine, *x.node, y, span, runs);
    } else {
      useVoice(engine, runs[0]);
      x.node->tick(engine, *x.node, span);
      useVoice(engine, runs[1]);
      y.tick(engine, y, span);
    }
    for (Node* node : {x.node, &y}) {
      if (x.op == Step::kTick) node->stamp = last;
      node->lastRun = last;
    }
  }
  return true;
}

bool runVoiceQuad(Engine& engine, const VoiceRun (&runs)[4], Span span) {
  const Program* programs[4];
  for (int v = 0; v < 4; ++v) {
    programs[v] = &runs[v].voice->program->program;
    if (programs[v]->frameOnly || (v > 0 && !alike(*programs[0], *programs[v]))) return false;
  }
  const std::int32_t last = clockOf(engine, span.end - 1);
  const VoiceRun low[2] = {runs[0], runs[1]};
  const VoiceRun high[2] = {runs[2], runs[3]};
  const int count = static_cast<int>(programs[0]->steps.size());
  for (int i = 0; i < count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const Step& x = programs[0]->steps[at];
    if (x.op == Step::kPull) {
      for (int v = 0; v < 4; ++v) {
        useVoice(engine, runs[v]);
        runStepRange(engine, *programs[v], span, i, i + 1, nullptr);
      }
      continue;
    }
    Node* const nodes[4] = {x.node, programs[1]->steps[at].node, programs[2]->steps[at].node,
                            programs[3]->steps[at].node};
    if (const QuadTickFn quadTick = quadTickOf(*x.node)) {
      quadTick(engine, nodes, span, runs);
    } else if (const PairTickFn pairTick = pairTickOf(*x.node)) {
      pairTick(engine, *nodes[0], *nodes[1], span, low);
      pairTick(engine, *nodes[2], *nodes[3], span, high);
    } else {
      for (int v = 0; v < 4; ++v) {
        useVoice(engine, runs[v]);
        nodes[v]->tick(engine, *nodes[v], span);
      }
    }
    for (Node* node : nodes) {
      if (x.op == Step::kTick) node->stamp = last;
      node->lastRun = last;
    }
  }
  return true;
}

[[gnu::target("avx")]] void sumFramesByTwo(const Node* const* roots, int count, Span frames,
                                           StereoPair* sums) {
  int t = frames.first;
  for (; t + 1 < frames.end; t += 2) {
    // From 0.0 as a frame's sum starts (0.0 + -0.0 is 0.0).
    PairOfPairs sum = _mm256_setzero_pd();
    for (int i = 0; i < count; ++i)
      sum = sum + _mm256_loadu_pd(reinterpret_cast<const double*>(&roots[i]->outs[t]));
    _mm256_storeu_pd(reinterpret_cast<double*>(&sums[t]), sum);
  }
  if (t < frames.end) {
    StereoPair sum = pair(0.0);
    for (int i = 0; i < count; ++i) sum = sum + roots[i]->outs[t];
    sums[t] = sum;
  }
}

EXEMUSIC_AVX512_BEGIN

[[EXEMUSIC_AVX512]] void sumFramesByFour(const Node* const* roots, int count, Span frames,
                                         StereoPair* sums) {
  int t = frames.first;
  for (; t + 3 < frames.end; t += 4) {
    // From 0.0 as a frame's sum starts (0.0 + -0.0 is 0.0).
    FourPairs sum = _mm512_setzero_pd();
    for (int i = 0; i < count; ++i)
      sum = sum + _mm512_loadu_pd(reinterpret_cast<const double*>(&roots[i]->outs[t]));
    _mm512_storeu_pd(reinterpret_cast<double*>(&sums[t]), sum);
  }
  if (t < frames.end) sumFramesByTwo(roots, count, Span{t, frames.end}, sums);
}

EXEMUSIC_AVX512_END

}  // namespace exemusic
