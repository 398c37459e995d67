// Sample and wave loading, at initialisation on the main thread.
#include "engine/sample_loading.h"

#include <algorithm>
#include <vector>

#include "engine/engine.h"

namespace exemusic {
namespace {

// Linear interpolation from the source rate up to 44100 Hz; the last source sample is held
// for its f frames. Sizes and indices are 64-bit: a long sample must not wrap them.
StereoPair* widen(const std::vector<std::int16_t>& pcm, std::uint32_t rate) {
  std::size_t f = 44100 / rate;
  std::size_t m = pcm.size();
  std::size_t n = f * m;
  auto* table = static_cast<StereoPair*>(allocate(sizeof(StereoPair) * (n + 1)));
  table[0] = pair(static_cast<double>(n));
  for (std::size_t i = 0; i < m; ++i) {
    double cur = pcm[i];
    double next = i + 1 < m ? pcm[i + 1] : cur;
    double a = 0;
    for (std::size_t k = 0; k < f; ++k) {
      table[1 + i * f + k] = pair(((next - cur) * a + cur) / 32768);
      a += 1.0 / static_cast<double>(f);
    }
  }
  return table;
}

}  // namespace

void loadSampleList(Engine& engine, std::uint32_t at) {
  const std::uint16_t* words = engine.graphWords;
  while (words[at] != kSampleListEnd) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(words + at + 1);
    std::uint32_t slot = words[at];
    std::uint32_t rate = readU32(bytes);
    std::uint32_t length = readU32(bytes + 8);
    std::vector<std::int16_t> pcm;
    if (engine.services != nullptr) pcm = engine.services->decodeGsm(bytes + 12, length);
    if (engine.sampleBank[slot] != nullptr) release(engine.sampleBank[slot]);
    engine.sampleBank[slot] = widen(pcm, rate);
    at += 1 + (12 + length + 1) / 2;
  }
}

void loadWaves(Engine& engine) {
  if (engine.services == nullptr) return;
  std::vector<std::vector<double>> waves = engine.services->loadWaves();
  std::size_t count = std::min<std::size_t>(waves.size(), kWaveSlots);
  for (std::size_t w = 0; w < count; ++w) {
    const std::vector<double>& mono = waves[w];
    Wave& wave = engine.waveTable[w];
    wave.length = static_cast<std::uint32_t>(mono.size());
    wave.frames = static_cast<StereoPair*>(allocate(sizeof(StereoPair) * (mono.size() + 1)));
    for (std::size_t i = 0; i < mono.size(); ++i) wave.frames[i] = pair(mono[i]);
  }
}

}  // namespace exemusic
