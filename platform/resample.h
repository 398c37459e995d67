// Resampling to the engine's 44100 Hz with libsoxr in its double-precision mode, so that the
// same input gives the same bytes on every processor.
#pragma once

#include <cstddef>
#include <vector>

namespace exemusic {

// Mono samples at `rate` Hz to 44100 Hz; a 44100 Hz input comes back unchanged. Empty when
// the resampler fails.
std::vector<double> resampleTo44100(const double* samples, std::size_t count, double rate);

}  // namespace exemusic
