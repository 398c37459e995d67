// Sample synthesis with plain arithmetic only (no library sine or exponent), so the song file
// comes out byte for byte the same on every machine.
#include "song/samples.h"

#include <algorithm>
#include <cmath>

namespace samples {
namespace {

constexpr double kPi = 3.14159265358979323846;

// sin(2 pi x) by a wrapped odd polynomial, accurate to about 1e-6.
double cycleSine(double x) {
  x -= std::floor(x);
  double sign = 1.0;
  if (x >= 0.5) {
    x -= 0.5;
    sign = -1.0;
  }
  if (x > 0.25) x = 0.5 - x;
  double t = 2 * kPi * x;
  double t2 = t * t;
  return sign * t * (1 - t2 / 6 * (1 - t2 / 20 * (1 - t2 / 42 * (1 - t2 / 72 * (1 - t2 / 110)))));
}

std::int16_t toPcm(double v) {
  return static_cast<std::int16_t>(std::clamp(v, -1.0, 1.0) * 32000.0);
}

// The gain of a formant resonance at frequency f: a bell curve around its centre.
double formantGain(double f, double centre, double width) {
  double d = (f - centre) / width;
  return 1.0 / (1.0 + d * d);
}

}  // namespace

std::vector<std::int16_t> vocalChop() {
  const int n = kRate * 7 / 10;
  std::vector<std::int16_t> out(n);
  const double f0 = 220.0;
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / kRate;
    double vibrato = 1.0 + 0.012 * cycleSine(5.5 * t) * std::min(1.0, t * 3);
    phase += f0 * vibrato / kRate;
    double v = 0;
    for (int h = 1; h * f0 < 4000; ++h) {
      double f = h * f0;
      double gain = formantGain(f, 800, 90) + 0.5 * formantGain(f, 1150, 100) +
                    0.1 * formantGain(f, 2900, 150);
      v += gain / h * cycleSine(h * phase);
    }
    double attack = std::min(1.0, t / 0.03);
    double release = std::min(1.0, (0.7 - t) / 0.12);
    out[i] = toPcm(0.55 * v * attack * release);
  }
  return out;
}

std::vector<std::int16_t> metalHit() {
  const int n = kRate;
  std::vector<std::int16_t> out(n);
  struct Partial {
    double ratio, level, decayPerSample;
  };
  const Partial partials[] = {{1.0, 0.5, 0.99965},
                              {2.76, 0.3, 0.99950},
                              {5.40, 0.2, 0.99920},
                              {8.93, 0.12, 0.99880},
                              {13.34, 0.08, 0.99820}};
  const double f0 = 440.0;
  double envelope[5] = {1, 1, 1, 1, 1};
  for (int i = 0; i < n; ++i) {
    double v = 0;
    for (int p = 0; p < 5; ++p) {
      v += partials[p].level * envelope[p] * cycleSine(f0 * partials[p].ratio * i / kRate);
      envelope[p] *= partials[p].decayPerSample;
    }
    double click = i < 40 ? (40 - i) / 40.0 * cycleSine(i * 0.37) * 0.3 : 0.0;
    out[i] = toPcm(0.9 * v + click);
  }
  return out;
}

}  // namespace samples
