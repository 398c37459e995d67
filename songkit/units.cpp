// The unit laws. Every value is computed with basic arithmetic (no maths library), so that a
// song file is the same on every machine whatever its maths library.
#include "songkit/units.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

#include "engine/math/primitives.h"

namespace songkit {

namespace {

constexpr double kRate = 44100;
constexpr double kNyquist = 22050;
constexpr double kLn2 = 0.69314718055994530942;
constexpr double kPi = 3.14159265358979323846;
// The engine's envelope time scale: a time control t lasts t^3 x 418381.75 + 1 frames.
constexpr double kEnvelopeScale = 418381.75;
// The engine's stored 1/12 and 1/100 of the pitch laws.
constexpr double kTwelfth = 0.08333331346511841;
constexpr double kHundredth = 0.009999997913837433;
// An oscillator's free rate: 0.001 x rate^5 cycles per frame, with the engine's stored 0.001.
constexpr double kOscillatorScale = 0.0010000001639127731;
// Decibels (20 log10) in the engine's scale of 6 per doubling: 6 / (20 log10 2).
constexpr double kDecibelsToLevelSteps = 0.99657842846620870436;
constexpr double kLog2Of10 = 3.32192809488736234787;

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

double positive(double value, const char* what) {
  if (!(value > 0) || !std::isfinite(value)) {
    throw std::invalid_argument(std::string("songkit: ") + what + " " + number(value) +
                                " is not a positive number");
  }
  return value;
}

// x^(1/n) by Newton's method from above.
double root(double x, int n) {
  double r = x > 1 ? x : 1;
  for (int i = 0; i < 200; ++i) {
    double power = 1;
    for (int k = 1; k < n; ++k) power *= r;
    r = ((n - 1) * r + x / power) / n;
  }
  return r;
}

double log2Of(double x) {
  int exponent;
  double m = std::frexp(x, &exponent);  // exact: x = m 2^e, m in [0.5, 1)
  if (m == 0.5) return exponent - 1;    // a power of two
  double z = (m - 1) / (m + 1), z2 = z * z, sum = 0, power = z;
  for (int k = 1; k < 60; k += 2, power *= z2) sum += power / k;
  return exponent + 2 * sum / kLn2;
}

double exp2Of(double x) {
  double whole = std::floor(x);
  double y = (x - whole) * kLn2, term = 1, sum = 1;
  for (int k = 1; k < 30; ++k) sum += term *= y / k;
  return std::ldexp(sum, static_cast<int>(whole));  // exact scaling by 2^whole
}

// sin x for 0 <= x <= pi/2 by its series.
double sineOf(double x) {
  double term = x, sum = x;
  for (int k = 1; k < 20; ++k) sum += term *= -x * x / ((2 * k) * (2 * k + 1));
  return sum;
}

double svfCoefficient(Hertz f) {
  double hz = positive(f.value, "frequency");
  if (hz >= kRate)
    throw std::invalid_argument("songkit: frequency " + number(hz) +
                                " Hz is too high for the filter");
  return 2 * sineOf(kPi * hz / (2 * kRate));
}

}  // namespace

Semitones::operator In() const {
  return In(pitch(*this));
}

double envelopeTime(Seconds time) {
  if (time.value < 0)
    throw std::invalid_argument("songkit: time " + number(time.value) + " s is negative");
  return root(time.value * kRate / kEnvelopeScale, 3);
}

double biquadFrequency(Hertz frequency) {
  return 1 + log2Of(positive(frequency.value, "frequency") / kNyquist) / 10;
}
double biquadSquaredFrequency(Hertz frequency) {
  return std::sqrt(positive(frequency.value, "frequency") / kNyquist);
}
double svfFrequency(Hertz frequency) {
  return 1 + log2Of(svfCoefficient(frequency)) / 10;
}
double svfSquaredFrequency(Hertz frequency) {
  return std::sqrt(svfCoefficient(frequency));
}

double fixedRate(Hertz frequency) {
  return 2 * frequency.value / kRate;
}

double pitch(Semitones interval) {
  return interval.value / 128;
}
double finePitch(Semitones interval) {
  return interval.value / 128 / kHundredth;
}

double noteLength(Beats length) {
  return (noteLengthIndex(length) + 0.5) / 32;
}

int noteLengthIndex(Beats length) {
  for (int i = 0; i < 33; ++i) {
    double beats = static_cast<double>(exemusic::kNoteLengthTable[i]);
    // The table holds thirds as singles: match to their precision.
    if (std::fabs(beats - length.value) <= 1e-6 * beats) return i;
  }
  std::set<double> distinct(std::begin(exemusic::kNoteLengthTable),
                            std::end(exemusic::kNoteLengthTable));
  std::string lengths;
  for (double beats : distinct) lengths += " " + number(beats) + ",";
  lengths.pop_back();
  throw std::invalid_argument("songkit: " + number(length.value) +
                              " beats is not a note length of the engine; it has" + lengths);
}

double oscillatorRate(Hertz frequency) {
  return root(positive(frequency.value, "frequency") / kRate / kOscillatorScale, 5);
}
double oscillatorPeriod(Beats period) {
  return 0.5 - log2Of(positive(period.value, "period")) / (128 * kTwelfth);
}

double delayFrames(Seconds time) {
  if (time.value < 0)
    throw std::invalid_argument("songkit: delay " + number(time.value) + " s is negative");
  return time.value * kRate + 1;
}
double delayIn128Ms(Seconds time) {
  return delayFrames(time) / 5644.796875;
}
double delayIn2s(Seconds time) {
  return delayFrames(time) / (2 * kRate);
}

double level(Decibels gain) {
  return 0.75 + gain.value * kDecibelsToLevelSteps / 128;
}
double amplitude(Decibels gain) {
  return exp2Of(gain.value / 20 * kLog2Of10);
}

Seconds duration(Beats length, double tempo) {
  return {length.value * 60 / positive(tempo, "tempo")};
}

std::uint32_t tickAt(const Song& song, Seconds time) {
  double tick = std::floor(time.value * kRate / song.framesPerTick);
  if (!(tick >= 0 && tick <= 0xFFFFFFFFu)) {
    throw std::invalid_argument("songkit: " + number(time.value) + " s is not a time in the song");
  }
  return static_cast<std::uint32_t>(tick);
}
std::uint32_t tickAt(const Song& song, Beats time) {
  return tickAt(song, duration(time, static_cast<double>(song.tempo)));
}

}  // namespace songkit
