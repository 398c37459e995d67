// What the engine asks of the platform: decoding the song's samples, the sound bank's waves
// and speech. The engine links none of the libraries behind them; tests hand in fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace exemusic {

class EngineServices {
 public:
  virtual ~EngineServices() = default;

  // GSM 6.10 data in 65-byte blocks (320 samples each) to 16-bit PCM at the data's own
  // rate; empty when the data cannot be decoded.
  virtual std::vector<std::int16_t> decodeGsm(const std::uint8_t* data, std::size_t length) {
    (void)data;
    (void)length;
    return {};
  }

  // The General MIDI bank's wave `index` (below 512), mono, at 44100 Hz; nothing where the
  // bank has no such wave. Asked only for the waves a song refers to, each once.
  virtual std::optional<std::vector<double>> loadWave(std::uint32_t index) {
    (void)index;
    return std::nullopt;
  }

  // Speech markup to 16-bit mono PCM at 44100 Hz; empty when nothing can be spoken. The same
  // text must always give the same samples.
  virtual std::vector<std::int16_t> speak(const char* text) {
    (void)text;
    return {};
  }
};

}  // namespace exemusic
