// RandomValue: one random value per instance, drawn at its first tick and held for its life.
#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

// No stamp test: the held output is the whole state. While it is zero in both lanes (all bits
// clear) every tick draws again; a -0.0 lane from a negative draw counts as held.
void tickRandomValue(Engine& engine, Node& node) {
  if (anyBits(node.out)) return;
  tickInput(engine, node, 0);
  node.out = randomPair(engine.randomState) * inputOut(node, 0);
}

}  // namespace exemusic
