// Loudness report for a render: EBU R128 integrated loudness and range, sample and true peak,
// and the RMS level of every 8 bars.
#pragma once

#include <ebur128.h>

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
  double samplePeak_ = 0;
  std::uint64_t nonFinite_ = 0;
  bool lanesDiffer_ = false;
};

}  // namespace exemusic
