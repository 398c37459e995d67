// Loudness report for a render: EBU R128 integrated loudness and range, sample and true peak,
// the DC offset of each lane, and the RMS level and DC offset of every 8 bars.
#pragma once

#include <ebur128.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace exemusic {

class LoudnessMeter {
 public:
  explicit LoudnessMeter(double tempo);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  void add(const float* frames, std::uint64_t count);
  void report(std::FILE* out) const;

 private:
  ebur128_state* state_;
  std::uint64_t sectionFrames_;
  std::uint64_t frames_ = 0;
  std::vector<double> sectionSquares_;
  // The sum of each lane's samples, per section; their mean is the lane's DC offset.
  std::vector<std::array<double, 2>> sectionSums_;
  double samplePeak_ = 0;
  std::uint64_t nonFinite_ = 0;
  bool lanesDiffer_ = false;
};

}  // namespace exemusic
