// GSM 6.10 decoding in the 65-byte block packing: two frames per block, the first 33 bytes
// give 160 samples, the next 32 bytes the next 160.
#include "platform/gsm_decode.h"

#include <gsm.h>

#include "platform/platform_services.h"

namespace exemusic {

std::vector<std::int16_t> decodeGsmBlocks(const std::uint8_t* data, std::size_t length) {
  constexpr std::size_t kBlockBytes = 65;
  std::size_t blocks = length / kBlockBytes;
  std::vector<std::int16_t> pcm(blocks * 320);
  gsm handle = gsm_create();
  if (handle == nullptr) return {};
  int one = 1;
  gsm_option(handle, GSM_OPT_WAV49, &one);
  for (std::size_t b = 0; b < blocks; ++b) {
    // libgsm reads but never writes through these pointers.
    auto* block = const_cast<gsm_byte*>(data + b * kBlockBytes);
    if (gsm_decode(handle, block, pcm.data() + b * 320) != 0 ||
        gsm_decode(handle, block + 33, pcm.data() + b * 320 + 160) != 0) {
      gsm_destroy(handle);
      return {};
    }
  }
  gsm_destroy(handle);
  return pcm;
}

std::vector<std::int16_t> PlatformServices::decodeGsm(const std::uint8_t* data,
                                                      std::size_t length) {
  return decodeGsmBlocks(data, length);
}

}  // namespace exemusic
