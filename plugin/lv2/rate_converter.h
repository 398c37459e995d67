// The song at a host rate other than 44100 Hz: the engine keeps rendering at 44100 and libsoxr,
// streaming, resamples its frames to the host's rate. Everything is made when the converter is;
// render() only moves frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace exemusic::lv2 {

class LivePlayer;

class RateConverter {
 public:
  static constexpr double kEngineRate = 44100.0;
  // Throws std::runtime_error when libsoxr cannot make the resampler.
  explicit RateConverter(double hostRate);
  ~RateConverter();
  RateConverter(const RateConverter&) = delete;
  RateConverter& operator=(const RateConverter&) = delete;

  // The next n host frames, rendering as many of the player's frames as the resampler needs.
  // Allocates nothing.
  void render(LivePlayer& player, float* left, float* right, std::uint32_t n);
  // The resampler's delay, in host frames.
  double delay() const;
  double hostRate() const { return hostRate_; }

 private:
  static constexpr std::uint32_t kEngineChunk = 64;
  void pump(LivePlayer& player);

  double hostRate_;
  struct Resampler;
  std::unique_ptr<Resampler> resampler_;
  std::vector<float> left_, right_;  // one chunk of the player's frames
  std::vector<float> out_;           // resampled frames waiting, interleaved
  std::size_t outStart_ = 0;
  std::size_t outCount_ = 0;
};

}  // namespace exemusic::lv2
