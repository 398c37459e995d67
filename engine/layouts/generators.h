// The parameter words of the Oscillator and the UnisonOscillator: one layout for the nodes,
// their validation and songkit.
#pragma once

#include <cstdint>

namespace exemusic::layout {

// The waveform: the low byte of both oscillators' word. Other values are silent.
namespace waveform {
enum : std::uint8_t {
  kSineBurst = 0,  // a sine cycle in the first `width` of each period; width 1 is a plain sine
  kSaw = 1,        // rising with width 0.5 or more, falling below
  kPulse = 2,
  kTriangle = 3,       // peak at `width`
  kTwoTriangles = 5,   // one at the offset phase plus one at the phase without it, -2..2
  kRampedPulses = 6,   // likewise two pulses with ramped edges, mean level removed
  kOctaveCascade = 9,  // triangles at 2, 4 and 8 times the rate within one period
};
}  // namespace waveform
inline constexpr std::uint16_t kWaveformBits = 0xFF;

// Oscillator: the output range (0..1 when neither bit is set)...
inline constexpr std::uint16_t kNegativeUnipolar = 0x100;  // -1..0
inline constexpr std::uint16_t kBipolar = 0x200;           // -1..1
// ...and the rate as cycles per beat (0.5 is one per beat, each 1/128 a semitone) rather than
// 0.001 x rate^5 cycles per frame.
inline constexpr std::uint16_t kTempoSync = 0x800;

// UnisonOscillator: bits 8-10 hold the copy count less one...
inline constexpr int kUnisonCountShift = 8;
inline constexpr std::uint16_t kUnisonCountBits = 7;
constexpr int unisonCount(std::uint16_t word) {
  return static_cast<int>((word >> kUnisonCountShift) & kUnisonCountBits) + 1;
}
// ...running at the current voice's pitch...
inline constexpr std::uint16_t kFollowPitch = 0x800;
// ...with random start phases for the first five copies. Their phases are drawn whatever the
// copy count, so an instance always takes the same number of draws.
inline constexpr std::uint16_t kRandomPhases = 0x1000;
inline constexpr int kRandomisedVoices = 5;

}  // namespace exemusic::layout
