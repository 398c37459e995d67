// Node helpers for the filters of nodes/effects/: biquad, state-variable, one-pole and formant.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "engine/layouts/filters.h"
#include "engine/node_types.h"
#include "songkit/songkit.h"
#include "songkit/units.h"

namespace songkit {

// How a filter reads its frequency input, and how many stages it runs.
struct FilterOptions {
  int stagePairs = 0;           // 2·n stages in series; 0 runs one stage
  bool squaredControl = false;  // frequency = input², up to just below Nyquist
  bool keyTracking = false;     // frequency follows the playing note; the input is ignored
};

// A filter's parameter word: the low four bits (mode or outputs), the flags and the stages.
inline std::uint16_t filterWord(unsigned lowBits, const FilterOptions& options) {
  namespace layout = exemusic::layout;
  return static_cast<std::uint16_t>((lowBits & layout::kFilterModeBits) |
                                    (options.squaredControl ? layout::kSquaredControl : 0u) |
                                    (options.keyTracking ? layout::kKeyTracking : 0u) |
                                    static_cast<unsigned>(options.stagePairs & 0xFF)
                                        << layout::kStagePairsShift);
}

// A filter's frequency input: a control as the options read it, or hertz converted by the
// filter's law (`svf` for the state-variable filter's coefficient).
inline In filterFrequency(const FrequencyControl& frequency, const FilterOptions& options,
                          bool svf) {
  return frequency.in([&](Hertz f) {
    if (options.keyTracking) {
      throw std::invalid_argument("songkit: a key-tracking filter follows the note, not hertz");
    }
    if (svf) return options.squaredControl ? svfSquaredFrequency(f) : svfFrequency(f);
    return options.squaredControl ? biquadSquaredFrequency(f) : biquadFrequency(f);
  });
}

using BiquadMode = exemusic::layout::BiquadMode;

// A biquad's inputs. frequency: hertz, or a control 0..1, each 0.1 an octave up to just below
// Nyquist at 1 (see FilterOptions); resonance r: Q = 2^(10·r), 0 giving Q = 1 and -0.05 about
// 0.707 (no peak); gain (peaking and high shelf): decibels, or a control where 0.75 is unity and
// each 1/128 about a decibel.
struct BiquadControls {
  FrequencyControl frequency = 1.0;
  In resonance = 0.0;
  GainControl gain = 0.75;
};

inline NodeRef biquad(Graph& g, BiquadMode mode, In signal, const BiquadControls& c,
                      const FilterOptions& options = {}) {
  In gain = c.gain.in([](Decibels d) { return level(d); });
  return g.add(exemusic::type::kBiquad,
               {signal, filterFrequency(c.frequency, options, false), c.resonance, gain},
               {filterWord(static_cast<unsigned>(mode), options)});
}

// Which of the state-variable filter's signals are summed into its output.
struct SvfOutputs {
  bool low = false;
  bool high = false;
  bool band = false;
  bool minusHigh = false;
  unsigned bits() const {
    return (low ? 1u : 0u) | (high ? 2u : 0u) | (band ? 4u : 0u) | (minusHigh ? 8u : 0u);
  }
};
inline constexpr SvfOutputs kSvfLowpass{.low = true};
inline constexpr SvfOutputs kSvfHighpass{.high = true};
inline constexpr SvfOutputs kSvfBandpass{.band = true};
inline constexpr SvfOutputs kSvfNotch{.low = true, .high = true};

// frequency: hertz, or a control as for the biquad (used directly as the integration
// coefficient); resonance 0 is the strongest damping, 1 none. At most 3 stage pairs.
inline NodeRef svf(Graph& g, In signal, const FrequencyControl& frequency, In resonance,
                   SvfOutputs outputs, const FilterOptions& options = {}) {
  return g.add(exemusic::type::kSvf, {signal, filterFrequency(frequency, options, true), resonance},
               {filterWord(outputs.bits(), options)});
}

// coefficient c in (0, 1): a low-pass smoother, slower toward 1; 0 passes; c in (-1, 0):
// unity gain at Nyquist, lows attenuated.
inline NodeRef onePole(Graph& g, In signal, In coefficient) {
  return g.add(exemusic::type::kOnePole, {signal, coefficient});
}

enum class FormantVoice : unsigned { kSoprano, kAlto, kCountertenor, kTenor, kBass };
enum class FormantVowel : unsigned { kA, kE, kI, kO, kU };

// A sung vowel imposed on the signal: five resonators of one voice type's vowel, scaled by gain.
inline NodeRef formant(Graph& g, In signal, In gain, FormantVoice voice, FormantVowel vowel) {
  unsigned set = static_cast<unsigned>(voice) * 5 + static_cast<unsigned>(vowel);
  return g.add(exemusic::type::kFormant, {signal, gain}, {static_cast<std::uint16_t>(set)});
}

}  // namespace songkit
