// Small test signals built from nodes for the effect tests: a pulse and a step (and, from the
// shared signals, the frame counter).
#pragma once

#include "songkit/effects.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"
#include "tests/support/signals.h"

namespace exemusic::testing {

// 0 before frame `at` (3 or later), 1 from it on: a constant through an integer delay.
inline songkit::NodeRef stepAt(songkit::Graph& g, int at) {
  return songkit::delay(g, 1.0, at + 1.0, songkit::DelayTime::kFrames);
}

// 1 for the first `frames` frames (3 or more), 0 afterwards.
inline songkit::NodeRef pulse(songkit::Graph& g, int frames) {
  return songkit::add(g, 1.0, songkit::negate(g, stepAt(g, frames)));
}

}  // namespace exemusic::testing
