// One libFuzzer program per target: EXEMUSIC_FUZZ_TARGET names the target's function.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  exemusic::fuzz::EXEMUSIC_FUZZ_TARGET(data, size);
  return 0;
}
