// Start-up costs of the platform's services: loading the default General MIDI bank and
// decoding GSM samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/platform_services.h"
#include "platform/sound_bank.h"
#include "songkit/songkit.h"

namespace {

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
  std::vector<std::uint8_t> gsm = songkit::encodeGsm(pcm);
  exemusic::PlatformServices services(exemusic::BankChoice::none());
  for (auto _ : state) benchmark::DoNotOptimize(services.decodeGsm(gsm.data(), gsm.size()).data());
}
BENCHMARK(BM_DecodeGsmSample)->Unit(benchmark::kMicrosecond);

}  // namespace
