// Control logic on signals, lane by lane with 1.0 as true: Compare, GateSwitch and Trigger.
#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

namespace {
constexpr double kHigh = 0.5;  // a lane is high when 0.5 <= value
}

// Modes 0..2 are false for a NaN lane, mode 3 true.
void tickCompare(Engine&, Node& node, Span span) {
  const StereoPair* a = inputFrames(node, 0);
  const StereoPair* b = inputFrames(node, 1);
  const std::uint16_t mode = node.params[0];
  for (int t = span.first; t < span.end; ++t) {
    LaneMask holds;
    switch (mode) {
      case 0:
        holds = a[t] > b[t];
        break;
      case 1:
        holds = a[t] >= b[t];
        break;
      case 2:
        holds = a[t] == b[t];
        break;
      case 3:
        holds = a[t] != b[t];
        break;
      default:
        holds = LaneMask{0, 0};
        break;  // song validation admits no other mode
    }
    node.outs[t] = truthPair(holds);
  }
}

// The signal's sub-graph runs only in the frames in which the control is high in either lane;
// a low lane of the control does not mute its lane.
void tickGateSwitch(Engine& engine, Node& node, Span span) {
  const StereoPair* control = inputFrames(node, 1);
  for (int t = span.first; t < span.end; ++t) {
    if (gateOpen(control[t])) {
      pull(engine, node.inputs[0], t);
      prepareInput(engine, node.inputs[0], t);
      node.outs[t] = node.inputs[0]->outs[t];
    } else {
      node.outs[t] = pair(0.0);
    }
  }
}

// Fires for one frame when the input turns high; a NaN input neither fires nor re-arms.
void tickTrigger(Engine&, Node& node, Span span) {
  StereoPair armed = stateOf<StereoPair>(node);
  const StereoPair* in = inputFrames(node, 0);
  for (int t = span.first; t < span.end; ++t) {
    const LaneMask fire = (armed == pair(0.0)) & (in[t] >= pair(kHigh));
    armed = select(fire, pair(1.0), armed);
    node.outs[t] = truthPair(fire);
    armed = select(in[t] < pair(kHigh), pair(0.0), armed);
  }
  stateOf<StereoPair>(node) = armed;
}

}  // namespace exemusic
