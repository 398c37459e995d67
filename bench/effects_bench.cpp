// Per-node cost of the effects: the filters (one stage and the deepest cascades, and the
// formant's five resonators), delays, reverb, dynamics, shapers and the panner.
#include "bench/node_bench.h"
#include "songkit/effects.h"
#include "songkit/filters.h"

using namespace songkit;

NODE_BENCHMARK(BiquadLowpass, [](Graph& g, NodeRef in) {
  return biquad(g, BiquadMode::kLowpass, in, {.frequency = 0.7});
});
NODE_BENCHMARK(BiquadLowpass2Stages, [](Graph& g, NodeRef in) {
  return biquad(g, BiquadMode::kLowpass, in, {.frequency = 0.7}, FilterOptions{.stagePairs = 1});
});
NODE_BENCHMARK(BiquadHighShelf4Stages, [](Graph& g, NodeRef in) {
  return biquad(g, BiquadMode::kHighShelf, in, {.frequency = 0.7, .resonance = -0.05, .gain = 0.8},
                FilterOptions{.stagePairs = 2});
});
NODE_BENCHMARK(SvfLowpass, [](Graph& g, NodeRef in) { return svf(g, in, 0.7, 0.3, kSvfLowpass); });
NODE_BENCHMARK(SvfNotch6Stages, [](Graph& g, NodeRef in) {
  return svf(g, in, 0.7, 0.3, kSvfNotch, FilterOptions{.stagePairs = 3});
});
NODE_BENCHMARK(OnePole, [](Graph& g, NodeRef in) { return onePole(g, in, 0.9); });
NODE_BENCHMARK(Formant, [](Graph& g, NodeRef in) {
  return formant(g, in, 0.5, FormantVoice::kSoprano, FormantVowel::kA);
});

// Each delay owns a 2.8 MB line and each reverb a 315 kB one: fewer nodes keep the benchmark's
// memory reasonable (and closer to how a song uses them).
#define NODE_BENCHMARK_COUNT(name, count, maker)            \
  static void BM_Node_##name(benchmark::State& state) {     \
    exemusic::bench::runNodeBenchmark(state, maker, count); \
  }                                                         \
  BENCHMARK(BM_Node_##name)->Unit(benchmark::kMicrosecond)

NODE_BENCHMARK_COUNT(Delay, 16,
                     [](Graph& g, NodeRef in) { return delay(g, in, 0.3, DelayTime::kUnit128Ms); });
NODE_BENCHMARK_COUNT(EchoDelayPingPong, 16, [](Graph& g, NodeRef in) {
  return echoDelay(g, in, {.time = 0.375, .feedback = 0.6, .damping = 0.3, .mix = 0.4},
                   {.mode = DelayTime::kNoteLength, .pingPong = true});
});
NODE_BENCHMARK_COUNT(Reverb, 32, [](Graph& g, NodeRef in) {
  return reverb(g, in, {.level = 0.5, .room = 0.8, .damping = 0.4, .mix = 0.5, .width = 0.8});
});
NODE_BENCHMARK(Compressor, [](Graph& g, NodeRef in) {
  return compressor(g, in, in, {.threshold = 0.6, .ratio = -0.3, .attack = 0.05, .release = 0.2});
});
NODE_BENCHMARK(EnvelopeFollower,
               [](Graph& g, NodeRef in) { return envelopeFollower(g, in, 0.05, 0.2); });
NODE_BENCHMARK(Shaper, [](Graph& g, NodeRef in) { return shaper(g, in, 0.6); });
NODE_BENCHMARK(Drive, [](Graph& g, NodeRef in) { return drive(g, in, 0.3); });
NODE_BENCHMARK(Pan, [](Graph& g, NodeRef in) { return pan(g, in, 0.3); });
