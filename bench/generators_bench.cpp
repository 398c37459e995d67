// Per-node cost of the generators: oscillators by waveform and unison count, noise, random
// values and sample glides; and SamplePlayer and GrainTable over long waves.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/node_bench.h"
#include "songkit/generators.h"
#include "songkit/samples.h"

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

namespace {

// Hands out one ten-second wave.
class WaveServices : public exemusic::EngineServices {
 public:
  std::optional<std::vector<double>> loadWave(std::uint32_t index) override {
    if (index != 0) return std::nullopt;
    std::vector<double> wave(441000);
    for (std::size_t i = 0; i < wave.size(); ++i)
      wave[i] = std::sin(0.0627 * static_cast<double>(i));
    return wave;
  }
};

// 64 nodes made by `make`, summed into the root, rendered in blocks of 4096 frames.
template <typename Make>
void runSources(benchmark::State& state, Make make) {
  constexpr int kCount = 64;
  Song song;
  song.totalFrames = 44100 * 60;
  Graph& g = song.graph;
  NodeRef wave = dlsWave(g, 0);
  std::vector<In> groups;
  for (int group = 0; group < kCount / 16; ++group) {
    std::vector<In> members;
    for (int i = 0; i < 16; ++i) members.push_back(make(g, wave, group * 16 + i));
    groups.push_back(sum(g, members));
  }
  song.setOutput(sum(g, groups), 1.0);
  WaveServices services;
  exemusic::bench::renderBlocks(state, song, &services);
  state.counters["ns/tick"] = exemusic::bench::timePer(kCount);
}

void BM_Node_SamplePlayer(benchmark::State& state) {
  runSources(state, [](Graph& g, NodeRef wave, int i) {
    return samplePlayer(g, SampleFrom::node(wave), 0.0, (i % 24) / 128.0);
  });
}
BENCHMARK(BM_Node_SamplePlayer)->Unit(benchmark::kMicrosecond);

void BM_Node_GrainTable(benchmark::State& state) {
  runSources(state, [](Graph& g, NodeRef wave, int i) {
    return grainTable(g, SampleFrom::node(wave), (i % 16) / 16.0, 0.0, grainCount(200),
                      grainCount(32), GrainOptions{.declick = true});
  });
}
BENCHMARK(BM_Node_GrainTable)->Unit(benchmark::kMicrosecond);

// The scan moved by a slow LFO, as a choir pad does: the crossfade's gains change every frame.
void BM_Node_GrainTableMovingScan(benchmark::State& state) {
  runSources(state, [](Graph& g, NodeRef wave, int i) {
    NodeRef scan = oscillator(g, {.rate = 0.3 + (i % 8) / 64.0}, {.waveform = Waveform::kTriangle});
    return grainTable(g, SampleFrom::node(wave), scan, 0.0, grainCount(200), grainCount(32),
                      GrainOptions{.declick = true});
  });
}
BENCHMARK(BM_Node_GrainTableMovingScan)->Unit(benchmark::kMicrosecond);

}  // namespace
