// libsoxr one-shot resampling: very high quality, double input and output (the float engine of
// the lower qualities can differ between processors), one thread, in round-to-nearest.
#include "platform/resample.h"

#include <soxr.h>
#include <xmmintrin.h>

#include <cmath>

namespace exemusic {
namespace {

// The resampler's arithmetic must not depend on the caller's floating-point mode (the render
// thread truncates and flushes denormals).
class DefaultFloatMode {
 public:
  DefaultFloatMode() : saved_(_mm_getcsr()) { _mm_setcsr(0x1F80); }
  ~DefaultFloatMode() { _mm_setcsr(saved_); }
  DefaultFloatMode(const DefaultFloatMode&) = delete;
  DefaultFloatMode& operator=(const DefaultFloatMode&) = delete;

 private:
  unsigned saved_;
};

}  // namespace

std::vector<double> resampleTo44100(const double* samples, std::size_t count, double rate) {
  if (rate == 44100.0) return std::vector<double>(samples, samples + count);
  if (count == 0 || !(rate > 0.0) || !std::isfinite(rate)) return {};
  DefaultFloatMode mode;
  std::size_t capacity =
      static_cast<std::size_t>(std::ceil(static_cast<double>(count) * 44100.0 / rate)) + 16;
  std::vector<double> out(capacity);
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  std::size_t done = 0;
  soxr_error_t error = soxr_oneshot(rate, 44100.0, 1, samples, count, nullptr, out.data(), capacity,
                                    &done, &io, &quality, &runtime);
  if (error != nullptr) return {};
  out.resize(done);
  return out;
}

}  // namespace exemusic
