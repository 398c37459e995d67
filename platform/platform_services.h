// The engine's services on Linux: GSM 6.10 decoding with libgsm; the sound bank and speech
// come with their own modules.
#pragma once

#include <string>

#include "engine/services.h"

namespace exemusic {

class PlatformServices : public EngineServices {
 public:
  std::vector<std::int16_t> decodeGsm(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace exemusic
