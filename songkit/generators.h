// Node helpers for the generators of nodes/generators/ that need no samples: oscillators, noise,
// random values and sample glides.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "engine/layouts/generators.h"
#include "engine/node_types.h"
#include "songkit/songkit.h"
#include "songkit/units.h"

namespace songkit {

// The waveforms of both oscillators (the low byte of their parameter word).
namespace layout = exemusic::layout;

// The waveforms (what each looks like: engine/layouts/generators.h).
enum class Waveform : std::uint8_t {
  kSineBurst = layout::waveform::kSineBurst,
  kSaw = layout::waveform::kSaw,
  kPulse = layout::waveform::kPulse,
  kTriangle = layout::waveform::kTriangle,
  kTwoTriangles = layout::waveform::kTwoTriangles,
  kRampedPulses = layout::waveform::kRampedPulses,
  kOctaveCascade = layout::waveform::kOctaveCascade,
};

enum class OscillatorOutput : std::uint16_t {
  kUnipolar = 0,                                  // 0..1
  kNegativeUnipolar = layout::kNegativeUnipolar,  // -1..0
  kBipolar = layout::kBipolar,                    // -1..1
};

struct OscillatorSettings {
  Waveform waveform = Waveform::kSineBurst;
  OscillatorOutput output = OscillatorOutput::kUnipolar;
  // Rate as cycles per beat: 0.5 is one per beat, each 1/128 a semitone. Otherwise the rate is
  // 0.001 x rate^5 cycles per frame.
  bool tempoSync = false;
  std::uint16_t word() const {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(waveform) |
                                      static_cast<std::uint16_t>(output) |
                                      (tempoSync ? layout::kTempoSync : 0));
  }
};

// An oscillator's inputs: the rate (a control, hertz when free running, a period in beats when
// tempo-synced), the phase offset in cycles, the width or shape of the waveform, the gain.
struct OscillatorControls {
  Control<Hertz, Beats> rate = 0.0;
  In phase = 0.0;
  In width = 0.5;
  In gain = 1.0;
};

// The rate input: a control as it is, hertz by the free rate's law, beats by the tempo-synced.
inline In oscillatorRateInput(const Control<Hertz, Beats>& rate, bool tempoSync) {
  if (const In* control = rate.as<In>()) return *control;
  if (const Hertz* f = rate.as<Hertz>(); f && !tempoSync) return oscillatorRate(*f);
  if (const Beats* period = rate.as<Beats>(); period && tempoSync) return oscillatorPeriod(*period);
  throw std::invalid_argument(
      "songkit: an oscillator's rate is in hertz when free running, in beats when tempo-synced");
}

// A single-phase oscillator, mostly a modulation source.
inline NodeRef oscillator(Graph& g, const OscillatorControls& c,
                          const OscillatorSettings& settings = {}) {
  return g.add(exemusic::type::kOscillator,
               {oscillatorRateInput(c.rate, settings.tempoSync), c.phase, c.width, c.gain},
               {settings.word()});
}

struct UnisonSettings {
  Waveform waveform = Waveform::kSaw;
  int voices = 1;             // 1 to 8 copies, phase-offset by 0.1 and alternately detuned
  bool followPitch = false;   // run at the current voice's pitch
  bool randomPhases = false;  // random start phases for the first five copies
  std::uint16_t word() const {
    return static_cast<std::uint16_t>(
        static_cast<std::uint16_t>(waveform) |
        ((voices - 1) & layout::kUnisonCountBits) << layout::kUnisonCountShift |
        (followPitch ? layout::kFollowPitch : 0) | (randomPhases ? layout::kRandomPhases : 0));
  }
};

// A unison oscillator's inputs. rate adds half its value in cycles per frame to the voice's
// pitch (a fixed frequency in hertz, or linear frequency modulation); coarse transposes by
// semitones (1/128 each as a control), fine by semitones too (1.0 is 1.28 as a control).
struct UnisonControls {
  FrequencyControl rate = 0.0;
  In phase = 0.0;
  In width = 0.5;
  In coarse = 0.0;
  PitchControl fine = 0.0;
  In gain = 1.0;
};

// The pitched oscillator of a voice. The output is bipolar and the copies are summed, not
// averaged.
inline NodeRef unisonOscillator(Graph& g, const UnisonControls& c,
                                const UnisonSettings& settings = {}) {
  return g.add(exemusic::type::kUnisonOscillator,
               {c.rate.in([](Hertz f) { return fixedRate(f); }), c.phase, c.width, c.coarse,
                c.fine.in([](Semitones s) { return finePitch(s); }), c.gain},
               {settings.word()});
}

// White noise blended toward pink by pinkAmount (0 white, 1 pink).
inline NodeRef noise(Graph& g, In pinkAmount, In gain) {
  return g.add(exemusic::type::kNoise, {pinkAmount, gain});
}

// A random value in (-scale, scale) drawn once per instance and held.
inline NodeRef randomValue(Graph& g, In scale) {
  return g.add(exemusic::type::kRandomValue, {scale});
}

enum class GlideRate : std::uint16_t {
  kFree = 0,           // 2^(10 (rate - 1)) cycles per frame
  kSquared = 0x40,     // rate^2 cycles per frame
  kKeyTracked = 0xC0,  // the voice's pitch, transposed by (rate - 0.25) x 128 semitones
};

struct SampleGlideSettings {
  GlideRate rate = GlideRate::kSquared;
  // Follow the value while the rate input is below 0.5, hold it otherwise.
  bool gate = false;
  std::uint16_t word() const {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(rate) | (gate ? 0x10 : 0));
  }
};

// Samples value at a rate and glides from each sample to the next (glide 0 steps, 1 glides
// over the whole period).
inline NodeRef sampleGlide(Graph& g, In value, In rate, In glide,
                           const SampleGlideSettings& settings = {}) {
  return g.add(exemusic::type::kSampleGlide, {value, rate, glide}, {settings.word()});
}

}  // namespace songkit
