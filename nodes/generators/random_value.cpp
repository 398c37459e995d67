// RandomValue: one random value per instance, drawn at its first tick and held for its life.
#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

// No stamp test: the held output is the whole state. While it is zero in both lanes (all bits
// clear) every tick draws again; a -0.0 lane from a negative draw counts as held. Its input is
// ticked (by the schedule or the pull) only in the frames in which it draws.
void tickRandomValue(Engine& engine, Node& node, Span span) {
  const StereoPair* scale = inputFrames(node, 0);
  StereoPair held = latestOut(node);
  for (int t = span.first; t < span.end; ++t) {
    if (!anyBits(held)) held = randomPair(drawState(engine, t)) * scale[t];
    node.outs[t] = held;
  }
}

// A constant scale with a lane other than 0 makes the first draw a value held for good.
bool randomValueHoldsNextDraw(const Node& node) {
  const Node* scale = node.inputs[0];
  return isConstant(scale) && anyLane(scale->out != pair(0.0));
}

}  // namespace exemusic
