// The Formant node's resonator table: its layout, read by tests and tools that inspect a node.
#pragma once

#include <cstddef>

#include "engine/math/stereo_pair.h"

namespace exemusic {

inline constexpr int kFormantSets = 25;
inline constexpr int kFormantsPerSet = 5;

// One two-pole resonator: its coefficients and its last two outputs.
struct FormantRecord {
  StereoPair b0, a1, a2;
  StereoPair y1, y2;
};

// Every set's records, in set order, built once in a node's first tick into its buffer.
inline constexpr std::size_t kFormantTableBytes =
    sizeof(FormantRecord) * kFormantSets * kFormantsPerSet;
static_assert(kFormantTableBytes == 10000);

inline FormantRecord* formantRecords(void* buffer, int set) {
  return static_cast<FormantRecord*>(buffer) + set * kFormantsPerSet;
}

}  // namespace exemusic
