// The engine's one conversion from double to integer: truncation toward zero, as the processor's
// truncating conversion does it whatever the rounding mode. It is defined for every input: a
// value outside the integer's range, or a NaN, gives the integer's lowest value, where a plain
// cast would be undefined behaviour. Delay positions, trigger steps, grain and sample positions
// and the exponent of 2^x all go through it.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace exemusic {

template <typename Integer>
Integer truncateTo(double x);

template <>
inline std::int32_t truncateTo<std::int32_t>(double x) {
  return _mm_cvttsd_si32(_mm_set_sd(x));
}

template <>
inline std::int64_t truncateTo<std::int64_t>(double x) {
  return _mm_cvttsd_si64(_mm_set_sd(x));
}

}  // namespace exemusic
