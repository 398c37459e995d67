// The Noise node's pink-filter state, kept in its state area.
#pragma once

#include "engine/node.h"

namespace exemusic {

// Zero at start; advances only in frames with a non-zero pink amount.
struct NoiseState {
  StereoPair b0;
  StereoPair b1;
  StereoPair b2;
};

inline NoiseState& noiseStateOf(Node& node) {
  return stateOf<NoiseState>(node);
}

}  // namespace exemusic
