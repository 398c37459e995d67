// Per-node cost of the generators: oscillators by waveform and unison count, noise, random
// values and sample glides.
#include "bench/node_bench.h"
#include "songkit/generators.h"

using namespace songkit;

NODE_BENCHMARK(OscillatorSine, [](Graph& g, NodeRef in) {
  return oscillator(g, {.rate = in, .width = 1.0, .gain = 0.5},
                    {Waveform::kSineBurst, OscillatorOutput::kBipolar});
});
NODE_BENCHMARK(OscillatorTriangle, [](Graph& g, NodeRef in) {
  return oscillator(g, {.rate = in, .width = 0.3, .gain = 0.5}, {Waveform::kTriangle});
});
NODE_BENCHMARK(OscillatorTempoSync, [](Graph& g, NodeRef in) {
  return oscillator(g, {.rate = in, .gain = 0.5},
                    {Waveform::kPulse, OscillatorOutput::kUnipolar, true});
});
// The input drives the rate through the additional increment (no voice in a global graph).
NODE_BENCHMARK(UnisonSaw1, [](Graph& g, NodeRef in) {
  return unisonOscillator(g, {.rate = in, .gain = 0.5}, {Waveform::kSaw, 1});
});
NODE_BENCHMARK(UnisonSaw5, [](Graph& g, NodeRef in) {
  return unisonOscillator(g, {.rate = in, .gain = 0.5}, {Waveform::kSaw, 5, false, true});
});
// Constant inputs, as in most voices: the steady path, its phases run side by side.
NODE_BENCHMARK(UnisonSaw4Steady, [](Graph& g, NodeRef) {
  return unisonOscillator(g, {.rate = 0.3, .gain = 0.5}, {Waveform::kSaw, 4});
});
NODE_BENCHMARK(UnisonRampedPulses3, [](Graph& g, NodeRef in) {
  return unisonOscillator(g, {.rate = in, .width = 0.4, .gain = 0.5}, {Waveform::kRampedPulses, 3});
});
NODE_BENCHMARK(UnisonOctaveCascade2, [](Graph& g, NodeRef in) {
  return unisonOscillator(g, {.rate = in, .width = 0.4, .gain = 0.5},
                          {Waveform::kOctaveCascade, 2});
});
NODE_BENCHMARK(NoiseWhite, [](Graph& g, NodeRef in) { return noise(g, 0.0, in); });
NODE_BENCHMARK(NoisePink, [](Graph& g, NodeRef in) { return noise(g, 1.0, in); });
NODE_BENCHMARK(RandomValue, [](Graph& g, NodeRef in) { return randomValue(g, in); });
NODE_BENCHMARK(SampleGlideSquared, [](Graph& g, NodeRef in) {
  return sampleGlide(g, noise(g, 0.0, 1.0), in, 1.0, {GlideRate::kSquared});
});
NODE_BENCHMARK(SampleGlideGate, [](Graph& g, NodeRef in) {
  return sampleGlide(g, in, 0.25, 1.0, {GlideRate::kFree, true});
});
