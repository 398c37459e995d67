// The parameter word of the filters (Biquad, Svf) and of the control input they share with the
// SampleGlide's rate: one layout for the nodes, their validation and songkit.
#pragma once

#include <cstdint>

namespace exemusic::layout {

// Biquad: the low four bits. The other values have no response.
enum class BiquadMode : std::uint16_t {
  kLowpass = 0,
  kBandpass = 3,  // constant 0 dB peak gain
  kPeaking = 6,
  kHighShelf = 8,
};
inline constexpr std::uint16_t kFilterModeBits = 0xF;

constexpr bool isBiquadMode(unsigned mode) {
  return mode == static_cast<unsigned>(BiquadMode::kLowpass) ||
         mode == static_cast<unsigned>(BiquadMode::kBandpass) ||
         mode == static_cast<unsigned>(BiquadMode::kPeaking) ||
         mode == static_cast<unsigned>(BiquadMode::kHighShelf);
}

// The frequency control: frequency = control², up to just below Nyquist...
inline constexpr std::uint16_t kSquaredControl = 0x40;
// ...or the playing note's frequency, the control input ignored.
inline constexpr std::uint16_t kKeyTracking = 0x80;

// The high byte: n pairs of stages in series (0 runs one stage).
inline constexpr int kStagePairsShift = 8;
constexpr unsigned stagePairs(std::uint16_t word) {
  return static_cast<unsigned>(word) >> kStagePairsShift;
}

}  // namespace exemusic::layout
