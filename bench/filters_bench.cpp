// Per-node cost of the filters: one stage and the deepest cascades, and the formant's five
// resonators.
#include "bench/node_bench.h"
#include "songkit/filters.h"

using namespace songkit;

// By the mapping given in peer_song.cpp, a frequency control of 0.7 means 2^(10 (0.7 - 1)) x 22050
// Hz, about 2756 Hz.
NODE_BENCHMARK(BiquadLowpass, [](Graph& g, NodeRef in) {
  return biquad(g, BiquadMode::kLowpass, in, {.frequency = 0.7});
});
// stagePairs counts stages in twos, so 2 gives the four in the name; without the options a single
// stage runs.
NODE_BENCHMARK(BiquadHighShelf4Stages, [](Graph& g, NodeRef in) {
  return biquad(g, BiquadMode::kHighShelf, in, {.frequency = 0.7, .resonance = -0.05, .gain = 0.8},
                FilterOptions{.stagePairs = 2});
});
NODE_BENCHMARK(SvfLowpass, [](Graph& g, NodeRef in) { return svf(g, in, 0.7, 0.3, kSvfLowpass); });
// Three pairs make the six stages.
NODE_BENCHMARK(SvfNotch6Stages, [](Graph& g, NodeRef in) {
  return svf(g, in, 0.7, 0.3, kSvfNotch, FilterOptions{.stagePairs = 3});
});
NODE_BENCHMARK(OnePole, [](Graph& g, NodeRef in) { return onePole(g, in, 0.9); });
NODE_BENCHMARK(Formant, [](Graph& g, NodeRef in) {
  return formant(g, in, 0.5, FormantVoice::kSoprano, FormantVowel::kA);
});
