// The song's own recorded material, synthesized here deterministically: two short sounds at
// 11025 Hz stored in the sample bank.
#pragma once

#include <cstdint>
#include <vector>

namespace samples {

inline constexpr int kRate = 11025;

// A sung "ah" on A3 with a little vibrato, about 0.7 s.
std::vector<std::int16_t> vocalChop();
// A struck metal bar: inharmonic partials with their own decays, about 1 s.
std::vector<std::int16_t> metalHit();

}  // namespace samples
