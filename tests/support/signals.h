// Test signals built from nodes and shared by the node tests.
#pragma once

#include "songkit/nodes.h"
#include "songkit/songkit.h"

namespace exemusic::testing {

// 1 on the first frame, 2 on the second, ...: an Add reading its own previous output.
inline songkit::NodeRef frameCounter(songkit::Graph& g) {
  songkit::NodeRef counter = songkit::add(g, 0.0, 1.0);
  g.setInput(counter, 0, counter);
  return counter;
}

}  // namespace exemusic::testing
