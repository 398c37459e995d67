// AutoOff: a product that puts its whole input sub-graph to sleep once it has been silent for
// a while; the sequencer wakes it on every note event of its channel.
#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

void tickAutoOff(Engine& engine, Node& node) {
  AutoOffState& state = stateOf<AutoOffState>(node);
  if (!anyBits(state.runMask)) return;  // asleep: nothing below runs, the output holds
  tickOutput(engine, node);
  // No stamp test of its own: a node read twice per frame updates its level twice.
  StereoPair magnitude = absPair(node.out);
  state.level = (state.level - magnitude) * pair(k::kAutoOffDecay) + magnitude;
  state.runMask = maskPair(pair(k::kPoint00001) < state.level);
}

}  // namespace exemusic
