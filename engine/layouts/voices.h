// The parameter words of the voice family: the Adsr's flags and the VoiceManager's 32-bit word
// (key range, arpeggiator settings, polyphony). One layout for the nodes, their validation and
// songkit.
#pragma once

#include <cstdint>

namespace exemusic::layout {

// Adsr: exponential decay and release (else linear)...
inline constexpr std::uint16_t kExponential = 0x40;
// ...and the gain input in 1/128 steps of about 1 dB, 0.75 being unity.
inline constexpr std::uint16_t kDecibelGain = 0x80;

// VoiceManager: two parameter words, the first the low half.
struct ManagerParams {
  std::uint32_t value;

  constexpr int lowestKey() const { return value & 0xFF; }
  constexpr int highestKey() const { return (value >> 8) & 0xFF; }
  constexpr int arpMode() const { return (value >> 16) & 0xF; }  // 0 off, 1 up, 2 down, 3 all
  constexpr int arpOctaves() const { return (value >> 20) & 0xF; }
  constexpr int arpPatternIndex() const { return (value >> 24) & 0x1F; }
  constexpr int polyphonySelector() const { return (value >> 29) & 3; }
  constexpr int voiceLimit() const { return 64 >> polyphonySelector(); }
  constexpr bool arpRestart() const { return (value >> 31) != 0; }

  static constexpr ManagerParams of(int lowestKey, int highestKey, int arpMode, int arpOctaves,
                                    int arpPattern, int polyphony, bool arpRestart) {
    return {static_cast<std::uint32_t>(lowestKey & 0xFF) |
            static_cast<std::uint32_t>(highestKey & 0xFF) << 8 |
            static_cast<std::uint32_t>(arpMode & 0xF) << 16 |
            static_cast<std::uint32_t>(arpOctaves & 0xF) << 20 |
            static_cast<std::uint32_t>(arpPattern & 0x1F) << 24 |
            static_cast<std::uint32_t>(polyphony & 3) << 29 | (arpRestart ? 0x80000000u : 0u)};
  }
  static constexpr ManagerParams of(const std::uint16_t* words) {
    return {std::uint32_t{words[0]} | std::uint32_t{words[1]} << 16};
  }
};

}  // namespace exemusic::layout
