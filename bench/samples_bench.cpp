// Sample sources and players: per-tick cost of SamplePlayer and GrainTable over long waves, and
// the start-up cost of loading the default General MIDI bank and decoding GSM samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "bench/node_bench.h"
#include "platform/platform_services.h"
#include "platform/sound_bank.h"
#include "songkit/generators.h"
#include "songkit/samples.h"

namespace {

using namespace songkit;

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

// Start-up: reading TimGM6mb's headers, which is all a song without bank waves pays.
void BM_OpenDefaultBank(benchmark::State& state) {
  if (!std::filesystem::exists(exemusic::kDefaultBankPath)) {
    state.SkipWithError("no default bank");
    return;
  }
  for (auto _ : state) {
    exemusic::SoundBank bank = exemusic::loadSoundBank(exemusic::kDefaultBankPath);
    benchmark::DoNotOptimize(bank.waves.data());
  }
}
BENCHMARK(BM_OpenDefaultBank)->Unit(benchmark::kMicrosecond);

// Reading and resampling all of TimGM6mb's first 512 waves to 44100 Hz, as a song that used
// every one would.
void BM_LoadDefaultBank(benchmark::State& state) {
  if (!std::filesystem::exists(exemusic::kDefaultBankPath)) {
    state.SkipWithError("no default bank");
    return;
  }
  for (auto _ : state) {
    exemusic::SoundBank bank = exemusic::loadSoundBank(exemusic::kDefaultBankPath);
    for (std::size_t i = 0; i < bank.waves.size(); ++i) {
      benchmark::DoNotOptimize(bank.waveFrames(i).data());
    }
  }
}
BENCHMARK(BM_LoadDefaultBank)->Unit(benchmark::kMillisecond)->Iterations(3);

// Start-up: decoding one 2600-byte sample (40 GSM blocks).
void BM_DecodeGsmSample(benchmark::State& state) {
  std::vector<std::int16_t> pcm(12800);
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<std::int16_t>(9000 * std::sin(0.25 * static_cast<double>(i)));
  std::vector<std::uint8_t> gsm = encodeGsm(pcm);
  exemusic::PlatformServices services(exemusic::BankChoice::none());
  for (auto _ : state) benchmark::DoNotOptimize(services.decodeGsm(gsm.data(), gsm.size()).data());
}
BENCHMARK(BM_DecodeGsmSample)->Unit(benchmark::kMicrosecond);

}  // namespace
