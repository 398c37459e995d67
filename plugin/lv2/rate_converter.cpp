// Streaming resampling of the player's 44100 Hz frames to the host's rate with libsoxr.
#include "plugin/lv2/rate_converter.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "plugin/lv2/live_player.h"

namespace exemusic::lv2 {

struct RateConverter::Resampler {
  soxr_t soxr = nullptr;
  ~Resampler() {
    if (soxr != nullptr) soxr_delete(soxr);
  }
};

namespace {

// Output room for one chunk's frames, with ample slack for the resampler's bursts.
std::size_t outputRoom(double hostRate) {
  return static_cast<std::size_t>(64.0 * hostRate / RateConverter::kEngineRate) + 4096;
}

}  // namespace

RateConverter::RateConverter(double hostRate)
    : hostRate_(hostRate), resampler_(std::make_unique<Resampler>()) {
  soxr_error_t error = nullptr;
  // Float samples, interleaved stereo; high quality; one thread, so nothing is started later.
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  resampler_->soxr = soxr_create(kEngineRate, hostRate, 2, &error, &io, &quality, &runtime);
  if (error != nullptr) {
    throw std::runtime_error(std::string("cannot resample to the host's rate: ") + error);
  }
  left_.resize(kEngineChunk);
  right_.resize(kEngineChunk);
  // Room for a host block of the largest usual size and what a chunk adds to it.
  out_.resize(2 * (16384 + outputRoom(hostRate)));
  // libsoxr sizes its buffers on its first calls: make them here, with silence, so that run()
  // never does; the silence it returns is dropped.
  // (Its buffers follow the output room offered and settle only after many calls, so these
  // offer what pump() does, for about six seconds of frames.)
  std::vector<float> silence(2 * kEngineChunk, 0.0f);
  for (int i = 0; i < 4096; ++i) {
    std::size_t used = 0;
    std::size_t made = 0;
    soxr_process(resampler_->soxr, silence.data(), kEngineChunk, &used, out_.data(),
                 out_.size() / 2, &made);
  }
}

RateConverter::~RateConverter() = default;

double RateConverter::delay() const {
  return soxr_delay(resampler_->soxr);
}

// One chunk of the player's frames through the resampler, onto the waiting frames.
void RateConverter::pump(LivePlayer& player) {
  player.render(left_.data(), right_.data(), kEngineChunk);
  float in[2 * kEngineChunk];
  for (std::uint32_t i = 0; i < kEngineChunk; ++i) {
    in[2 * i] = left_[i];
    in[2 * i + 1] = right_[i];
  }
  if (outStart_ > 0) {  // keep the waiting frames at the front
    std::memmove(out_.data(), out_.data() + 2 * outStart_, 2 * outCount_ * sizeof(float));
    outStart_ = 0;
  }
  const std::size_t room = out_.size() / 2 - outCount_;
  std::size_t used = 0;
  std::size_t made = 0;
  soxr_process(resampler_->soxr, in, kEngineChunk, &used, out_.data() + 2 * outCount_, room, &made);
  outCount_ += made;
}

void RateConverter::render(LivePlayer& player, float* left, float* right, std::uint32_t n) {
  std::uint32_t done = 0;
  while (done < n) {
    if (outCount_ == 0) pump(player);
    const auto take = static_cast<std::uint32_t>(std::min<std::size_t>(outCount_, n - done));
    for (std::uint32_t i = 0; i < take; ++i) {
      left[done + i] = out_[2 * (outStart_ + i)];
      right[done + i] = out_[2 * (outStart_ + i) + 1];
    }
    outStart_ += take;
    outCount_ -= take;
    done += take;
  }
}

}  // namespace exemusic::lv2
