// Engine services that hand out chosen samples, waves and speech, for exact tests.
#pragma once

#include <string>
#include <vector>

#include "engine/services.h"

namespace exemusic::testing {

class FakeServices : public EngineServices {
 public:
  std::vector<std::int16_t> pcm;  // what every GSM entry decodes to
  std::vector<std::vector<double>> waves;
  std::vector<std::int16_t> speech;
  int speakCalls = 0;
  std::string spokenText;
  std::vector<std::size_t> decodedLengths;

  std::vector<std::int16_t> decodeGsm(const std::uint8_t*, std::size_t length) override {
    decodedLengths.push_back(length);
    return pcm;
  }
  std::vector<std::uint32_t> wavesAsked;

  std::optional<std::vector<double>> loadWave(std::uint32_t index) override {
    wavesAsked.push_back(index);
    if (index >= waves.size()) return std::nullopt;
    return waves[index];
  }
  std::vector<std::int16_t> speak(const char* text) override {
    ++speakCalls;
    spokenText = text;
    return speech;
  }
};

}  // namespace exemusic::testing
