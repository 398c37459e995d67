// GSM 6.10 coding in the 65-byte block packing (two 160-sample frames per block).
#include <gsm.h>

#include <stdexcept>

#include "songkit/songkit.h"

namespace songkit {

std::vector<std::uint8_t> encodeGsm(const std::vector<std::int16_t>& pcm) {
  constexpr std::size_t kBlockSamples = 320;
  constexpr std::size_t kBlockBytes = 65;
  std::size_t blocks = (pcm.size() + kBlockSamples - 1) / kBlockSamples;
  std::vector<std::uint8_t> out(blocks * kBlockBytes);
  gsm handle = gsm_create();
  if (handle == nullptr) throw std::runtime_error("songkit: cannot create a GSM encoder");
  int one = 1;
  gsm_option(handle, GSM_OPT_WAV49, &one);
  for (std::size_t b = 0; b < blocks; ++b) {
    gsm_signal frames[kBlockSamples] = {};
    for (std::size_t i = 0; i < kBlockSamples && b * kBlockSamples + i < pcm.size(); ++i) {
      frames[i] = pcm[b * kBlockSamples + i];
    }
    gsm_byte* block = out.data() + b * kBlockBytes;
    // The first frame fills 32.5 bytes; the second starts in byte 32 and completes it.
    gsm_encode(handle, frames, block);
    gsm_encode(handle, frames + 160, block + 32);
  }
  gsm_destroy(handle);
  return out;
}

}  // namespace songkit
