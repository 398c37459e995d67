// GSM 6.10 decoding of a song's samples, without the rest of the platform's services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace exemusic {

// GSM 6.10 data in 65-byte blocks (320 samples each, the WAV49 packing) to 16-bit PCM; a
// partial last block is ignored; empty when the data cannot be decoded.
std::vector<std::int16_t> decodeGsmBlocks(const std::uint8_t* data, std::size_t length);

}  // namespace exemusic
