// Loudness measurement with libebur128.
#include "tools/render/loudness.h"

#include <ebur128.h>

#include <cmath>
#include <stdexcept>

namespace exemusic {

namespace {
// Full scale 1.0 gives 0 dB and 0.5 about -6.0 dB. Silence gives minus infinity without taking the
// logarithm of zero.
double toDb(double amplitude) {
  return amplitude > 0 ? 20.0 * std::log10(amplitude) : -HUGE_VAL;
}
}  // namespace

// The tempo must be above zero. At 120 bpm a section is 32 * 60 / 120 = 16 s, or 705,600 frames.
LoudnessMeter::LoudnessMeter(double tempo)
    : state_(ebur128_init(2, 44100, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK)),
      // Eight bars of four beats.
      sectionFrames_(static_cast<std::uint64_t>(32.0 * 60.0 / tempo * 44100.0)) {
  if (state_ == nullptr) throw std::runtime_error("cannot start the loudness meter");
  // An extreme tempo can round the length down to zero, and add() divides by it.
  if (sectionFrames_ == 0) sectionFrames_ = 1;
}

LoudnessMeter::~LoudnessMeter() {
  ebur128_destroy(&state_);
}

// Takes interleaved stereo, two floats a frame. It may be called again and again with chunks of
// different sizes: frames_ runs on between calls, while f starts anew, so sections do not depend
// on where a chunk ends.
void LoudnessMeter::add(const float* frames, std::uint64_t count) {
  ebur128_add_frames_float(state_, frames, count);
  for (std::uint64_t f = 0; f < count; ++f, ++frames_) {
    std::uint64_t section = frames_ / sectionFrames_;
    // Sections are added as the song reaches them, so each one in the lists holds at least one
    // frame.
    if (section >= sectionSquares_.size()) {
      sectionSquares_.resize(section + 1, 0.0);
      sectionSums_.resize(section + 1, {0.0, 0.0});
    }
    for (int lane = 0; lane < 2; ++lane) {
      double v = static_cast<double>(frames[2 * f + lane]);
      // Such a sample is counted but kept out of the peak and the sums, since a single NaN would
      // turn the sums it enters into NaN.
      if (!std::isfinite(v)) {
        ++nonFinite_;
        continue;
      }
      samplePeak_ = std::max(samplePeak_, std::fabs(v));
      sectionSquares_[section] += v * v;
      sectionSums_[section][lane] += v;
    }
    if (frames[2 * f] != frames[2 * f + 1]) lanesDiffer_ = true;
  }
}

void LoudnessMeter::report(std::FILE* out) const {
  double integrated = 0, range = 0, peakLeft = 0, peakRight = 0;
  ebur128_loudness_global(state_, &integrated);
  ebur128_loudness_range(state_, &range);
  ebur128_true_peak(state_, 0, &peakLeft);
  ebur128_true_peak(state_, 1, &peakRight);
  std::fprintf(out, "integrated loudness: %.1f LUFS\n", integrated);
  std::fprintf(out, "loudness range:      %.1f LU\n", range);
  std::fprintf(out, "sample peak:         %.1f dBFS (%.6f)\n", toDb(samplePeak_), samplePeak_);
  std::fprintf(out, "true peak:           %.1f dBTP\n", toDb(std::max(peakLeft, peakRight)));
  std::fprintf(out, "non-finite samples:  %llu\n", static_cast<unsigned long long>(nonFinite_));
  std::fprintf(out, "stereo:              %s\n",
               lanesDiffer_ ? "yes (the lanes differ)" : "no (the lanes are equal)");
  std::array<double, 2> sums{0.0, 0.0};
  for (const auto& section : sectionSums_) {
    sums[0] += section[0];
    sums[1] += section[1];
  }
  // With no frames the divisor is 1, so the offsets print as zero.
  const double all = frames_ > 0 ? static_cast<double>(frames_) : 1.0;
  std::fprintf(out, "DC offset:           %+.6f left, %+.6f right\n", sums[0] / all, sums[1] / all);
  std::fprintf(out, "RMS and DC offset (left, right) per 8 bars:\n");
  for (std::size_t s = 0; s < sectionSquares_.size(); ++s) {
    // This cannot exceed frames_, since a section exists only once a frame has fallen into it; the
    // subtraction below therefore does not wrap.
    std::uint64_t first = s * sectionFrames_;
    std::uint64_t frames = std::min<std::uint64_t>(sectionFrames_, frames_ - first);
    double count = static_cast<double>(frames);
    // The squares of both lanes are in one sum, hence twice the frame count.
    double rms = std::sqrt(sectionSquares_[s] / (2.0 * count));
    // The last section may stop short: it names only the bars the render reached.
    const std::size_t bars =
        static_cast<std::size_t>((frames * 8 + sectionFrames_ - 1) / sectionFrames_);
    // With sections of 705,600 frames, a last one of 200,000 covers 2.27 bars, rounded up to 3; as
    // the second section (s = 1) it prints as bars 9-11.
    std::fprintf(out, "  bars %3zu-%3zu  %7.1f dBFS  DC %+.6f %+.6f\n", 8 * s + 1, 8 * s + bars,
                 toDb(rms), sectionSums_[s][0] / count, sectionSums_[s][1] / count);
  }
}

}  // namespace exemusic
