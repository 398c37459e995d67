// The SampleGlide node's state, kept in its state area.
#pragma once

#include "engine/node.h"

namespace exemusic {

// Zero at start: no rate and no samples until the first control frame.
struct SampleGlideState {
  StereoPair rate;       // cycles per frame, taken on control frames
  StereoPair countdown;  // in [0, 1), falls by rate every frame
  StereoPair sampleValue;
  StereoPair previousSample;
};

inline SampleGlideState& sampleGlideStateOf(Node& node) {
  return stateOf<SampleGlideState>(node);
}

}  // namespace exemusic
