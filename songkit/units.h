// Units a musician thinks in (seconds, hertz, semitones, beats, decibels) and the laws that turn
// them into the control values the node types read. The laws are computed inside the library
// with basic arithmetic only, so a song file comes out the same on every machine.
#pragma once

#include <concepts>
#include <cstdint>
#include <variant>

#include "songkit/songkit.h"

namespace songkit {

struct Seconds {
  double value;
};
struct Hertz {
  double value;
};
struct Beats {  // a note length; a beat is a quarter note
  double value;
};
struct Decibels {  // 20 log10 of an amplitude ratio
  double value;
};
// A pitch interval. It is the engine's one pitch scale (note / 128, the scale of voiceNote and of
// every pitch input), so it may stand wherever an input takes a pitch.
struct Semitones {
  double value;
  operator In() const;  // NOLINT: a pitch reads naturally as an input
};

constexpr Seconds seconds(double s) {
  return {s};
}
constexpr Seconds milliseconds(double ms) {
  return {ms / 1000};
}
constexpr Hertz hertz(double hz) {
  return {hz};
}
constexpr Semitones semitones(double n) {
  return {n};
}
constexpr Beats beats(double n) {
  return {n};
}
constexpr Beats bars(double n, int beatsPerBar = 4) {
  return {n * beatsPerBar};
}
constexpr Decibels decibels(double d) {
  return {d};
}

// The laws, each named after what reads the value. They throw std::invalid_argument for a value
// that the law cannot express (a frequency of 0, a note length the engine does not have).

// An envelope time input (attack, decay, release: 1 / (t^3 x 418381.75 + 1) per frame): the
// stage lasts the time given, plus one frame.
double envelopeTime(Seconds time);
// A Biquad frequency input: each 0.1 an octave, 1.0 just below 22050 Hz.
double biquadFrequency(Hertz frequency);
// The same with FilterOptions::squaredControl: the input squared is the frequency / 22050.
double biquadSquaredFrequency(Hertz frequency);
// An Svf frequency input, whose coefficient is 2 sin(pi f / 88200) (two steps per frame); plain
// and squared mapping as for the biquad.
double svfFrequency(Hertz frequency);
double svfSquaredFrequency(Hertz frequency);
// A UnisonOscillator's rate input: it adds half its value in cycles per frame.
double fixedRate(Hertz frequency);
// A pitch input: 1/128 per semitone.
double pitch(Semitones interval);
// A UnisonOscillator's fine input: 1.0 is 1.28 semitones.
double finePitch(Semitones interval);
// A tempo-synced length input (glide, arpeggiator step, delays in kNoteLength mode): the
// engine's table of note lengths, 1/32 to 7 beats, at the song's tempo. Throws for a length
// the table does not hold.
double noteLength(Beats length);
// The length's index in the table (0..32), for a TriggerPattern's clock.
int noteLengthIndex(Beats length);
// A free-running Oscillator's rate input for a frequency (0.001 x rate^5 cycles per frame).
double oscillatorRate(Hertz frequency);
// A tempo-synced Oscillator's rate input for one cycle per `period`.
double oscillatorPeriod(Beats period);
// A delay time input in the given mode (see DelayTime in effects.h) for a delay of `time`: the
// delay line's read position lags by the control's length minus one frame.
double delayFrames(Seconds time);   // kFrames
double delayIn128Ms(Seconds time);  // kUnit128Ms
double delayIn2s(Seconds time);     // kUnit2s
// A level input in the engine's decibel-like scale, 0.75 the unity level and each 1/128 one
// step of 6 per doubling (Adsr with decibelGain, Biquad peak and shelf gain, Compressor
// threshold).
double level(Decibels gain);
// A plain gain factor.
double amplitude(Decibels gain);

// Time at the song's tempo.
Seconds duration(Beats length, double tempo);
// The tick in which a moment of the song falls (the song's framesPerTick), and the tick of a
// moment counted in beats at the song's tempo.
std::uint32_t tickAt(const Song& song, Seconds time);
std::uint32_t tickAt(const Song& song, Beats time);

// An input that takes a control value, a node, or a value in one of `Units`; the node helper
// that reads it converts the unit by the law of that input.
template <typename... Units>
class Control {
 public:
  Control(NodeRef node) : value_(In(node)) {}   // NOLINT: inputs read naturally
  Control(double mono) : value_(In(mono)) {}    // NOLINT
  Control(Stereo value) : value_(In(value)) {}  // NOLINT
  Control(In input) : value_(input) {}          // NOLINT
  template <typename Unit>
  requires(std::same_as<Unit, Units> || ...) Control(Unit unit) : value_(unit) {}  // NOLINT

  // The unit value, if one was given as `Unit`.
  template <typename Unit>
  const Unit* as() const {
    return std::get_if<Unit>(&value_);
  }
  // The input, with a unit converted by `law` (callable with each of Units).
  template <typename Law>
  In in(Law law) const {
    return std::visit(
        [&](const auto& v) -> In {
          if constexpr (std::same_as<std::decay_t<decltype(v)>, In>) {
            return v;
          } else {
            return In(law(v));
          }
        },
        value_);
  }

 private:
  std::variant<In, Units...> value_;
};

using TimeControl = Control<Seconds>;
using FrequencyControl = Control<Hertz>;
using PitchControl = Control<Semitones>;
using NoteLengthControl = Control<Beats>;
using GainControl = Control<Decibels>;
using DelayControl = Control<Seconds, Beats>;

}  // namespace songkit
