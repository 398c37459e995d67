// Sample and wave loading, at initialisation on the main thread.
#include "engine/sample_loading.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/engine.h"
#include "engine/node_types.h"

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

// The waves that the song's DlsWave nodes name, read from the descriptions: everything
// reached from the root and the extra-data targets through every input, voice templates
// included. Those are the descriptions validation checked and the only ones the engine builds:
// a channel that plays notes has its AutoOff and list reached from the root. A wave no node
// names is never read from the bank.
std::vector<bool> wavesReferredTo(const Engine& engine) {
  const std::uint16_t* words = engine.graphWords;
  std::vector<std::uint32_t> pending{0};
  std::uint32_t at = engine.totalWords;
  at += 1 + 33 * std::uint32_t{words[at]};  // the arpeggio patterns
  for (std::uint32_t entries = words[at++]; entries > 0; --entries) {
    pending.push_back(words[at]);
    at += 2 + (words[at + 1] + 1u) / 2;
  }
  std::vector<bool> seen(engine.firstConstant, false);
  std::vector<bool> referred(kWaveSlots, false);
  while (!pending.empty()) {
    std::uint32_t index = pending.back();
    pending.pop_back();
    if (index >= engine.firstConstant || seen[index]) continue;  // a constant, or done
    seen[index] = true;
    const std::uint32_t count = (words[index] >> 8) & 0x7F;
    if ((words[index] & 0x7F) == type::kDlsWave) {
      referred[words[index + 1 + count] & (kWaveSlots - 1)] = true;
    }
    for (std::uint32_t i = 0; i < count; ++i) pending.push_back(words[index + 1 + i]);
  }
  return referred;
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
  std::vector<bool> referred = wavesReferredTo(engine);
  for (std::uint32_t w = 0; w < kWaveSlots; ++w) {
    if (!referred[w]) continue;
    std::optional<std::vector<double>> loaded = engine.services->loadWave(w);
    if (!loaded) continue;  // the bank has no such wave: the entry stays without frames
    const std::vector<double>& mono = *loaded;
    Wave& wave = engine.waveTable[w];
    wave.length = static_cast<std::uint32_t>(mono.size());
    wave.frames = static_cast<StereoPair*>(allocate(sizeof(StereoPair) * (mono.size() + 1)));
    for (std::size_t i = 0; i < mono.size(); ++i) wave.frames[i] = pair(mono[i]);
  }
}

}  // namespace exemusic
