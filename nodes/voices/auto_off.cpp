// AutoOff: a product that puts its whole input sub-graph to sleep once it has been silent for
// a while; the sequencer wakes it on every note event of its channel. Its sleep, its level and
// the sub-graph it skips are the schedule's (engine/schedule.cpp): this is its product.
#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

void tickAutoOff(Engine& engine, Node& node, Span span) {
  tickOutput(engine, node, span);
}

}  // namespace exemusic
